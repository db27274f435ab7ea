// Every call of the file and disk interfaces that a whole update makes is failed in turn, and
// the game folder, the record and the notices are checked after each run.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <tuple>

#include "flow/startup.h"
#include "support/expected_texts.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace update_patch {
namespace {

using testing::FileOp;
using testing::RecordedNotice;
using Names = std::vector<std::string>;
using namespace testing::expected;

constexpr int kReplaceAttempts = 5;

struct Pack {
  const char* name;
  std::size_t new_size;
};
// Sizes around the copy buffer, so a failing read or write can fall between chunks.
constexpr std::size_t kCopyBufferSize = 8;
const Pack kPacks[] = {{"csv.pac", 20}, {"data.pac", 16}, {"patch.pac", 5}};
constexpr std::size_t kPackCount = std::size(kPacks);

// Two lines of its own and one without a break, which the rewrite completes.
constexpr char kOldRecord[] = "F larkvane.exe;\r\nF save\\system.dat;\nD save";
constexpr char kUpdatedRecord[] =
    "F larkvane.exe;\r\nF save\\system.dat;\r\nD save\r\n"
    "F csv.pac;\r\nF data.pac;\r\nF patch.pac;\r\n";

std::string OldBytes(const Pack& pack) { return std::string("old ") + pack.name; }
std::string NewBytes(const Pack& pack) {
  std::string bytes;
  for (std::size_t i = 0; i < pack.new_size; ++i) {
    bytes.push_back(static_cast<char>(pack.name[i % 3] + i));
  }
  return bytes;
}

// A registered game whose three packs differ from the shipped ones, with its record, in a
// folder of its own; the user accepts the warning and executes.
class Scene {
 public:
  Scene() {
    const std::string app_data = dir_.MakeFolder("appdata");
    dir_.MakeFolder("appdata/Quenlith");
    game_ = dir_.MakeFolder("game");
    shipped_ = dir_.MakeFolder("shipped");
    testing::WriteFile(app_data + "/Quenlith/larkvane.ini",
                       "[INSTALL]\r\nIsInstall=1\r\nInstallFold=" + game_ + "\r\n");
    for (const Pack& pack : kPacks) {
      testing::WriteFile(Game(pack.name), OldBytes(pack));
      testing::WriteFile(Shipped(pack.name), NewBytes(pack));
    }
    testing::WriteFile(Game("Setup.dat"), kOldRecord);
    testing::WriteFile(Game("larkvane.exe"), "MZ");
    fake.system.per_user = app_data;
    fake.system.source_folder = shipped_;
    fake.files.SetCopyBufferSize(kCopyBufferSize);
  }

  // Runs the whole program; `arm` runs when execute is pressed.
  int Run(const std::function<void()>& arm) {
    fake.ui.Answer(kIdYes).Execute(true).OnExecute(arm);
    return RunProgram(fake.platform(), state);
  }

  std::string Game(const std::string& name) const { return game_ + "/" + name; }
  std::string Shipped(const std::string& name) const { return shipped_ + "/" + name; }
  std::string Record() const { return Game("Setup.dat"); }
  // Paths below the scene's folder, which differs from run to run.
  std::string Full(const std::string& below) const { return dir_.path() + "/" + below; }
  std::string Below(const std::string& path) const {
    EXPECT_EQ(path.rfind(dir_.path() + "/", 0), 0u) << "a call outside the scene: " << path;
    return path.substr(std::min(path.size(), dir_.path().size() + 1));
  }

 private:
  testing::TempDir dir_;
  std::string game_;
  std::string shipped_;

 public:
  testing::FakePlatform fake;
  ProgramState state;
};

// Paths below a scene's folder.
std::string GamePath(const std::string& name) { return "game/" + name; }
std::string ShippedPath(const std::string& name) { return "shipped/" + name; }
const std::string kRecordPath = GamePath("Setup.dat");

// One call of the update: a file call (its op, its path below the scene's folder, and which
// of the calls that FailNth(op, nth, path) counts it is), or the free-space query.
struct Call {
  bool free_space = false;
  FileOp op = FileOp::Open;
  std::string path;
  int nth = 0;

  auto Key() const { return std::tie(free_space, op, path, nth); }
  bool operator<(const Call& other) const { return Key() < other.Key(); }
  bool operator==(const Call& other) const { return Key() == other.Key(); }
};

const char* OpName(FileOp op) {
  switch (op) {
    case FileOp::Exists: return "exists";
    case FileOp::Open: return "open";
    case FileOp::Size: return "size";
    case FileOp::Read: return "read";
    case FileOp::CanReplace: return "can-replace";
    case FileOp::Create: return "create";
    case FileOp::Write: return "write";
    case FileOp::Flush: return "flush";
    case FileOp::Close: return "close";
    case FileOp::Replace: return "replace";
    case FileOp::Remove: return "remove";
  }
  return "?";
}

std::string Describe(const std::set<Call>& faults) {
  std::ostringstream out;
  for (const Call& call : faults) {
    if (out.tellp() > 0) out << " + ";
    if (call.free_space) {
      out << "free-space query";
    } else {
      out << OpName(call.op) << " #" << call.nth << " of " << call.path;
    }
  }
  return out.str();
}

// Every call from the moment execute is pressed, in order, in a run without faults.
std::vector<Call> RecordCalls() {
  Scene scene;
  std::size_t first = 0;
  std::optional<std::size_t> free_space_at;
  scene.fake.disk.on_query = [&](const std::string&) {
    free_space_at = scene.fake.files.calls().size();
  };
  EXPECT_EQ(scene.Run([&] { first = scene.fake.files.calls().size(); }), 1);
  EXPECT_EQ(scene.fake.ui.notices().back(), (RecordedNotice{NoticeKind::Plain, kCaption, kFinished}));
  EXPECT_EQ(testing::ReadFile(scene.Record()), kUpdatedRecord);

  const std::vector<testing::FileCall>& calls = scene.fake.files.calls();
  std::vector<Call> recorded;
  for (std::size_t i = first; i <= calls.size(); ++i) {
    if (free_space_at == i) recorded.push_back({true, FileOp::Open, "", 1});
    if (i == calls.size()) break;
    // Counted the way FailNth counts: calls of the op whose path contains this one.
    int nth = 0;
    for (std::size_t j = first; j <= i; ++j) {
      if (calls[j].op == calls[i].op && calls[j].path.find(calls[i].path) != std::string::npos) {
        ++nth;
      }
    }
    recorded.push_back({false, calls[i].op, scene.Below(calls[i].path), nth});
  }
  return recorded;
}

// Where a call falls in the update.
enum class Phase { ShippedSizes, FreeSpace, RecordLoad, PackCopy, RecordSave };

struct Place {
  Phase phase;
  std::size_t pack = 0;  // for the shipped sizes and the copies
};

std::optional<std::size_t> PackOf(const std::string& path) {
  for (std::size_t k = 0; k < kPackCount; ++k) {
    const std::string name = kPacks[k].name;
    if (path == ShippedPath(name) || path == GamePath(name) || path == GamePath(name + ".tmp")) {
      return k;
    }
  }
  return std::nullopt;
}

Place PlaceOf(const std::vector<Call>& calls, std::size_t index) {
  const Call& call = calls[index];
  if (call.free_space) return {Phase::FreeSpace};
  const bool after_space_check = std::any_of(calls.begin(), calls.begin() + index,
                                             [](const Call& c) { return c.free_space; });
  const std::optional<std::size_t> pack = PackOf(call.path);
  if (!after_space_check) {
    EXPECT_TRUE(pack && call.path == ShippedPath(kPacks[*pack].name)) << call.path;
    return {Phase::ShippedSizes, pack.value_or(0)};
  }
  if (call.path == kRecordPath + ".tmp" ||
      (call.path == kRecordPath && call.op == FileOp::Replace)) {
    return {Phase::RecordSave};
  }
  if (call.path == kRecordPath) return {Phase::RecordLoad};
  EXPECT_TRUE(pack) << "a call outside the packs and the record: " << call.path;
  return {Phase::PackCopy, pack.value_or(0)};
}

// What the user must see and the folder must hold after a run.
struct Outcome {
  std::vector<RecordedNotice> notices;  // after the save-data warning
  std::size_t new_packs = 0;            // the packs in list order up to here are new
  bool record_updated = false;
  std::size_t waits = 0;                // pauses before a replace is tried again
};

const char* CopyFailureText(FileOp op) {
  switch (op) {
    case FileOp::Open: return kCannotOpenSource;
    case FileOp::Size:
    case FileOp::Read: return kReadFailed;
    case FileOp::Write:
    case FileOp::Flush:
    case FileOp::Close: return kWriteFailed;
    default: return kCannotCreate;
  }
}

// Walks the calls of a clean run in order, as the program meets them, with `faults` failing.
// A failing replace is tried again; later attempts are the following replaces of that path.
Outcome Expect(const Scene& scene, const std::vector<Call>& calls, const std::set<Call>& faults) {
  const RecordedNotice record_refused{NoticeKind::Warning, scene.Record(), kCannotCreate};
  Outcome outcome;
  bool record_unreadable = false;
  const auto fails = [&](const Call& call) { return faults.count(call) != 0; };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& call = calls[i];
    const Place place = PlaceOf(calls, i);
    // A failed load is silent; the save then refuses. Later load calls are not made.
    if (place.phase == Phase::RecordLoad) {
      record_unreadable = record_unreadable || fails(call);
      continue;
    }
    if (place.phase == Phase::RecordSave && record_unreadable) {
      outcome.notices = {record_refused, Warning(kRecordFailed)};
      outcome.new_packs = kPackCount;
      return outcome;
    }
    int failed_attempts = 0;
    if (call.op == FileOp::Replace) {
      while (failed_attempts < kReplaceAttempts &&
             fails({false, FileOp::Replace, call.path, call.nth + failed_attempts})) {
        ++failed_attempts;
      }
      outcome.waits += std::min(failed_attempts, kReplaceAttempts - 1);
      if (failed_attempts < kReplaceAttempts) continue;
    } else if (!fails(call)) {
      continue;
    }
    switch (place.phase) {
      case Phase::ShippedSizes:
        outcome.notices = {Warning(kSourceMissing)};
        return outcome;
      case Phase::FreeSpace:
        outcome.notices = {Warning(kNoFreeSpaceAnswer)};
        return outcome;
      case Phase::PackCopy:
        outcome.notices = {Warning(CopyFailureText(call.op)), Warning(kCopyFailed)};
        outcome.new_packs = place.pack;
        return outcome;
      case Phase::RecordSave:
        // A record that cannot be put in place is refused with a notice; a failed write is
        // reported by the update run alone.
        if (call.op == FileOp::Create || call.op == FileOp::Replace) {
          outcome.notices = {record_refused, Warning(kRecordFailed)};
        } else {
          outcome.notices = {Warning(kRecordFailed)};
        }
        outcome.new_packs = kPackCount;
        return outcome;
      case Phase::RecordLoad:
        break;
    }
  }
  outcome.notices = {{NoticeKind::Plain, kCaption, kFinished}};
  outcome.new_packs = kPackCount;
  outcome.record_updated = true;
  return outcome;
}

// Runs the program in a fresh game folder with `faults` armed from the execute button on,
// and checks what it leaves.
void RunCase(const std::vector<Call>& calls, const std::set<Call>& faults) {
  Scene scene;
  SCOPED_TRACE(Describe(faults));
  const Outcome expected = Expect(scene, calls, faults);
  const int exit_code = scene.Run([&] {
    for (const Call& fault : faults) {
      if (fault.free_space) {
        scene.fake.disk.free_bytes.reset();
      } else {
        scene.fake.files.FailNth(fault.op, fault.nth, scene.Full(fault.path));
      }
    }
  });

  EXPECT_EQ(exit_code, 1);
  std::vector<RecordedNotice> notices{{NoticeKind::Question, kCaption, kSaveDataWarning}};
  notices.insert(notices.end(), expected.notices.begin(), expected.notices.end());
  EXPECT_EQ(scene.fake.ui.notices(), notices);
  for (std::size_t k = 0; k < kPackCount; ++k) {
    const Pack& pack = kPacks[k];
    EXPECT_EQ(testing::ReadFile(scene.Game(pack.name)),
              k < expected.new_packs ? NewBytes(pack) : OldBytes(pack))
        << pack.name;
  }
  EXPECT_EQ(testing::ReadFile(scene.Record()),
            expected.record_updated ? kUpdatedRecord : kOldRecord);
  // No temporary file is left behind.
  EXPECT_EQ(testing::ListFolder(scene.Game("")),
            (Names{"Setup.dat", "csv.pac", "data.pac", "larkvane.exe", "patch.pac"}));
  EXPECT_EQ(scene.fake.system.waits.size(), expected.waits);
  EXPECT_EQ(scene.fake.files.open_files, 0);
}

class FaultMatrixTest : public ::testing::Test {
 protected:
  void SetUp() override { calls_ = RecordCalls(); }

  void Count(const char* matrix, int cases) {
    RecordProperty(matrix, cases);
    std::cout << matrix << ": " << cases << " cases\n";
  }

  std::vector<Call> calls_;
};

// The clean run makes every kind of call the matrix is meant to fail, for every pack and for
// the record, so no kind of failure goes untried.
TEST_F(FaultMatrixTest, CleanRunMakesEveryCallOfTheUpdate) {
  const auto made = [&](FileOp op, const std::string& path) {
    return std::any_of(calls_.begin(), calls_.end(), [&](const Call& call) {
      return !call.free_space && call.op == op && call.path == path;
    });
  };
  for (const Pack& pack : kPacks) {
    SCOPED_TRACE(pack.name);
    const std::string shipped = ShippedPath(pack.name);
    const std::string installed = GamePath(pack.name);
    const std::string temporary = installed + ".tmp";
    for (FileOp op : {FileOp::Open, FileOp::Size, FileOp::Read}) {
      EXPECT_TRUE(made(op, shipped)) << OpName(op);
    }
    EXPECT_TRUE(made(FileOp::CanReplace, installed));
    for (FileOp op : {FileOp::Create, FileOp::Write, FileOp::Flush, FileOp::Close}) {
      EXPECT_TRUE(made(op, temporary)) << OpName(op);
    }
    EXPECT_TRUE(made(FileOp::Replace, installed));
  }
  for (FileOp op : {FileOp::Open, FileOp::Size, FileOp::Read, FileOp::Replace}) {
    EXPECT_TRUE(made(op, kRecordPath)) << OpName(op);
  }
  for (FileOp op : {FileOp::Create, FileOp::Write, FileOp::Flush, FileOp::Close}) {
    EXPECT_TRUE(made(op, kRecordPath + ".tmp")) << OpName(op);
  }
  EXPECT_EQ(std::count_if(calls_.begin(), calls_.end(), [](const Call& c) { return c.free_space; }),
            1);
  // The packs go through the small buffer, so a failure can fall between two chunks.
  EXPECT_NE(std::find(calls_.begin(), calls_.end(),
                      Call{false, FileOp::Write, GamePath("csv.pac.tmp"), 3}),
            calls_.end());
}

TEST_F(FaultMatrixTest, EachCallFailingAlone) {
  int cases = 0;
  for (const Call& call : calls_) {
    RunCase(calls_, {call});
    ++cases;
  }
  Count("single_fault_cases", cases);
}

TEST_F(FaultMatrixTest, ReplaceFailingAgainAndAgain) {
  int cases = 0;
  for (const Call& call : calls_) {
    if (call.op != FileOp::Replace) continue;
    // Two and four failures are recovered by the retries; five use them all up.
    for (int failures : {2, 4, kReplaceAttempts}) {
      std::set<Call> faults;
      for (int attempt = 0; attempt < failures; ++attempt) {
        faults.insert({false, FileOp::Replace, call.path, call.nth + attempt});
      }
      RunCase(calls_, faults);
      ++cases;
    }
  }
  Count("repeated_replace_cases", cases);
}

// A record that cannot be read is silent until the save; every other failure comes on top.
TEST_F(FaultMatrixTest, UnreadableRecordWithEachOtherCallFailing) {
  const Call unreadable{false, FileOp::Open, kRecordPath, 1};
  ASSERT_EQ(std::count(calls_.begin(), calls_.end(), unreadable), 1);
  int cases = 0;
  for (const Call& call : calls_) {
    if (call == unreadable) continue;
    RunCase(calls_, {unreadable, call});
    ++cases;
  }
  Count("unreadable_record_cases", cases);
}

}  // namespace
}  // namespace update_patch
