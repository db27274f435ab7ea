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
#include "support/scene.h"
#include "support/temp_dir.h"
#include "swap/swap_set.h"

namespace update_patch {
namespace {

using test::FileOp;
using test::RecordedNotice;
using Names = std::vector<std::string>;
using namespace test::expected;

// A busy replace is tried once, then once after each wait.
constexpr int kReplaceAttempts = static_cast<int>(std::size(kRetryWaitsMs)) + 1;

struct Pack {
  const char* name;
  std::size_t new_size;
};
// Sizes around the copy buffer, so a failing read or write can fall between chunks.
constexpr std::size_t kCopyChunkSize = 8;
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
class UpdateScene {
 public:
  UpdateScene() {
    folders.RegisterGame();
    for (const Pack& pack : kPacks) {
      folders.Install(pack.name, OldBytes(pack));
      folders.Ship(pack.name, NewBytes(pack));
    }
    folders.Install("Setup.dat", kOldRecord);
    folders.Install("larkvane.exe", "MZ");
    folders.Place(fake.system);
    fake.files.SetCopyChunkSize(kCopyChunkSize);
  }

  // Runs the whole program; `arm` runs when execute is pressed.
  RunOutcome Run(const std::function<void()>& arm) {
    fake.ui.Reply(Answer::Yes).Execute(true).OnExecute(arm);
    return RunProgram(fake.platform(), state);
  }

  std::string Record() const { return folders.Game("Setup.dat"); }
  // Paths below the scene's folder, which differs from run to run.
  std::string Full(const std::string& below) const { return folders.root() + "/" + below; }
  std::string Below(const std::string& path) const {
    EXPECT_EQ(path.rfind(folders.root() + "/", 0), 0u) << "a call outside the scene: " << path;
    return path.substr(std::min(path.size(), folders.root().size() + 1));
  }

  test::Scene folders;
  test::FakePlatform fake;
  ProgramState state;
};

// Paths below a scene's folder.
std::string GamePath(const std::string& name) { return "game/" + name; }
std::string ShippedPath(const std::string& name) { return "shipped/" + name; }
const std::string kRecordPath = GamePath("Setup.dat");

// One call of the update: a file call (its op, its path below the scene's folder, and which
// of the calls that FailNth(op, nth, path) counts it is), or the free-space query. A replace
// may fail as one that stopped half-way (FaultyFiles::StopReplaceHalfWay).
struct Call {
  bool free_space = false;
  FileOp op = FileOp::Open;
  std::string path;
  int nth = 0;
  bool half_way = false;

  auto Key() const { return std::tie(free_space, op, path, nth, half_way); }
  bool operator<(const Call& other) const { return Key() < other.Key(); }
  bool operator==(const Call& other) const { return Key() == other.Key(); }
};

const char* OpName(FileOp op) {
  switch (op) {
    case FileOp::Exists:
      return "exists";
    case FileOp::Open:
      return "open";
    case FileOp::Size:
      return "size";
    case FileOp::Read:
      return "read";
    case FileOp::CanReplace:
      return "can-replace";
    case FileOp::Create:
      return "create";
    case FileOp::Write:
      return "write";
    case FileOp::Flush:
      return "flush";
    case FileOp::Close:
      return "close";
    case FileOp::Replace:
      return "replace";
    case FileOp::MoveOver:
      return "move-over";
    case FileOp::MakeDurable:
      return "make-durable";
    case FileOp::Remove:
      return "remove";
    case FileOp::Hold:
      return "hold";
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
      out << OpName(call.op) << (call.half_way ? " half-way" : "") << " #" << call.nth << " of "
          << call.path;
    }
  }
  return out.str();
}

// Every call from the moment execute is pressed, in order, in a run without faults.
std::vector<Call> RecordCalls() {
  UpdateScene scene;
  std::size_t first = 0;
  std::optional<std::size_t> free_space_at;
  scene.fake.disk.on_query = [&](const std::string&) {
    free_space_at = scene.fake.files.calls().size();
  };
  EXPECT_EQ(scene.Run([&] { first = scene.fake.files.calls().size(); }), RunOutcome::Updated);
  EXPECT_EQ(scene.fake.ui.notices().back(),
            (RecordedNotice{NoticeKind::Plain, kCaption, kFinished}));
  EXPECT_EQ(test::ReadBytes(scene.Record()), kUpdatedRecord);

  const std::vector<test::FileCall>& calls = scene.fake.files.calls();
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

// The last notice of a run: one of the update run's closing notices.
enum class Closing { Finished, RecordFailed, StoppedBeforeAnyChange, Other };

Closing ClosingOf(const std::vector<RecordedNotice>& notices) {
  if (notices.empty()) return Closing::Other;
  const RecordedNotice& last = notices.back();
  if (last == RecordedNotice{NoticeKind::Plain, kCaption, kFinished}) return Closing::Finished;
  if (last == Warning(kRecordFailed)) return Closing::RecordFailed;
  for (const std::string& text :
       {kSourceMissing, kNoFreeSpaceAnswer, kNotEnoughSpace, kCopyFailed}) {
    if (last == Warning(text)) return Closing::StoppedBeforeAnyChange;
  }
  return Closing::Other;
}

// Runs the program in a fresh game folder with `faults` armed from the execute button on,
// and checks what must hold whatever failed: the packs are all old or all new, the record is
// old or complete and never ahead of a failed update's notice, every file put in place was
// put back when the update stopped, nothing is left behind but what a failed removal had to
// leave, and the last notice tells which of these came about.
void RunCase(const std::set<Call>& faults) {
  UpdateScene scene;
  SCOPED_TRACE(Describe(faults));
  std::size_t first = 0;
  const RunOutcome outcome = scene.Run([&] {
    first = scene.fake.files.calls().size();
    for (const Call& fault : faults) {
      if (fault.free_space) {
        scene.fake.disk.free_bytes.reset();
      } else if (fault.half_way) {
        scene.fake.files.StopReplaceHalfWay(fault.nth, scene.Full(fault.path));
      } else {
        scene.fake.files.FailNth(fault.op, fault.nth, scene.Full(fault.path));
      }
    }
  });
  EXPECT_EQ(ExitCode(outcome), 1);

  std::size_t new_packs = 0;
  std::size_t old_packs = 0;
  for (const Pack& pack : kPacks) {
    const std::string bytes = test::ReadBytes(scene.folders.Game(pack.name));
    if (bytes == NewBytes(pack)) ++new_packs;
    if (bytes == OldBytes(pack)) ++old_packs;
  }
  const bool all_new = new_packs == kPackCount;
  const bool all_old = old_packs == kPackCount;
  EXPECT_TRUE(all_new || all_old) << new_packs << " new, " << old_packs << " old";
  const std::string record = test::ReadBytes(scene.Record());
  const bool record_updated = record == kUpdatedRecord;
  EXPECT_TRUE(record_updated || record == kOldRecord) << record;

  const std::vector<RecordedNotice>& notices = scene.fake.ui.notices();
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.front(), (RecordedNotice{NoticeKind::Question, kCaption, kSaveDataWarning}));
  switch (ClosingOf(notices)) {
    case Closing::Finished:
      EXPECT_TRUE(all_new && record_updated);
      EXPECT_EQ(outcome, RunOutcome::Updated);
      break;
    case Closing::RecordFailed:
      EXPECT_TRUE(all_new && !record_updated);
      EXPECT_EQ(outcome, RunOutcome::RecordNotUpdated);
      break;
    case Closing::StoppedBeforeAnyChange:
      EXPECT_TRUE(all_old && !record_updated);
      // What the console tells a script as "failed, the game is as it was".
      EXPECT_EQ(outcome, RunOutcome::Failed);
      break;
    case Closing::Other:
      ADD_FAILURE() << "no closing notice of the update run";
      break;
  }
  // An update that did not finish says why in the debug output: the call, the path and the
  // kind of its failure.
  if (ClosingOf(notices) != Closing::Finished) {
    EXPECT_FALSE(scene.fake.ui.debug_failures().empty()) << "no debug line says why it failed";
  }

  // A run that stopped put back every file it had put in place.
  const std::vector<test::FileCall>& calls = scene.fake.files.calls();
  if (all_old) {
    std::set<std::string> put, put_back;
    for (std::size_t i = first; i < calls.size(); ++i) {
      if (calls[i].op == FileOp::Replace) put.insert(calls[i].path);
      if (calls[i].op == FileOp::MoveOver || calls[i].op == FileOp::Remove) {
        put_back.insert(calls[i].path);
      }
    }
    for (const std::string& path : put) {
      // A replace that failed for good put nothing in place.
      const bool failed_for_good =
          std::count_if(faults.begin(), faults.end(), [&](const Call& fault) {
            return fault.op == FileOp::Replace && scene.Full(fault.path) == path;
          }) >= kReplaceAttempts;
      if (!failed_for_good) {
        EXPECT_EQ(put_back.count(path), 1u) << "not put back: " << path;
      }
    }
  }

  // Only a removal that failed may leave its file behind, for the next run to clear.
  Names expected{"Setup.dat", "csv.pac", "data.pac", "larkvane.exe", "patch.pac"};
  for (const Call& fault : faults) {
    if (fault.op == FileOp::Remove && test::PathExists(scene.Full(fault.path))) {
      expected.push_back(fault.path.substr(fault.path.find('/') + 1));
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(test::ListFolder(scene.folders.game_folder()), expected);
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
    EXPECT_TRUE(made(FileOp::MakeDurable, installed));
    EXPECT_TRUE(made(FileOp::Remove, installed + ".old.tmp"));
  }
  EXPECT_TRUE(made(FileOp::Hold, "game"));
  for (FileOp op : {FileOp::Open, FileOp::Size, FileOp::Read, FileOp::CanReplace, FileOp::Replace,
                    FileOp::MakeDurable}) {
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
    RunCase({call});
    ++cases;
  }
  Count("single_fault_cases", cases);
}

TEST_F(FaultMatrixTest, ReplaceFailingAgainAndAgain) {
  int cases = 0;
  for (const Call& call : calls_) {
    if (call.op != FileOp::Replace) continue;
    // Two and four failures are recovered by the retries; kReplaceAttempts use them all up.
    for (int failures : {2, 4, kReplaceAttempts}) {
      std::set<Call> faults;
      for (int attempt = 0; attempt < failures; ++attempt) {
        faults.insert({false, FileOp::Replace, call.path, call.nth + attempt});
      }
      RunCase(faults);
      ++cases;
    }
  }
  Count("repeated_replace_cases", cases);
}

// The swap of a later pack fails for good, and putting back each earlier file fails once on
// top: the rollback is tried again, so the game still ends wholly old.
TEST_F(FaultMatrixTest, RollBackThatFailsOnceIsTriedAgain) {
  int cases = 0;
  for (std::size_t k = 1; k < kPackCount; ++k) {
    for (std::size_t earlier = 0; earlier <= k; ++earlier) {
      std::set<Call> faults;
      for (int attempt = 1; attempt <= kReplaceAttempts; ++attempt) {
        faults.insert({false, FileOp::Replace, GamePath(kPacks[k].name), attempt});
      }
      // The record is put in place before the packs, so it is put back last.
      const std::string put_back = earlier < k ? GamePath(kPacks[earlier].name) : kRecordPath;
      faults.insert({false, FileOp::MoveOver, put_back, 1});
      RunCase(faults);
      ++cases;
    }
  }
  Count("rollback_retry_cases", cases);
}

// The swap of the last pack fails for good, and so does putting back the first one: the run
// says so with a status of its own, since the game is not as it was, and the debug output
// names the file and how it is left. A rerun finishes the update and leaves nothing behind.
TEST(RollBackTest, RollBackThatFailsForGoodSaysWhatItLeftAndARerunFinishes) {
  UpdateScene scene;
  const std::string first = GamePath(kPacks[0].name);
  const std::string last = GamePath(kPacks[kPackCount - 1].name);
  const RunOutcome outcome = scene.Run([&] {
    for (int attempt = 1; attempt <= kReplaceAttempts; ++attempt) {
      scene.fake.files.FailNth(FileOp::Replace, attempt, scene.Full(last), FailureKind::Other);
      scene.fake.files.FailNth(FileOp::MoveOver, attempt, scene.Full(first));
    }
  });
  EXPECT_EQ(outcome, RunOutcome::RollBackUnfinished);
  EXPECT_EQ(test::ReadBytes(scene.folders.Game(kPacks[0].name)), NewBytes(kPacks[0]));
  EXPECT_EQ(test::ReadBytes(scene.folders.Game(kPacks[0].name) + ".old.tmp"), OldBytes(kPacks[0]));
  EXPECT_EQ(scene.fake.ui.notices().back(), Warning(kCopyFailed));
  const std::vector<std::string>& lines = scene.fake.ui.debug_failures();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "put " + scene.Full(last) + ": other (0)");
  // The rollback's tries, then what it left.
  EXPECT_EQ(lines.back(), "roll back " + scene.Full(first) + ": busy (0); left new, the old one " +
                              "kept as " + scene.Full(first) + ".old.tmp");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "roll back " + scene.Full(first) +
                          ": busy, tried 9 times over 4550 ms, then busy (0)"),
            lines.end());

  test::FakePlatform rerun;
  scene.folders.Place(rerun.system);
  rerun.ui.Reply(Answer::Yes).Execute(true);
  ProgramState state;
  EXPECT_EQ(RunProgram(rerun.platform(), state), RunOutcome::Updated);
  for (const Pack& pack : kPacks) {
    EXPECT_EQ(test::ReadBytes(scene.folders.Game(pack.name)), NewBytes(pack)) << pack.name;
  }
  EXPECT_EQ(test::ListFolder(scene.folders.game_folder()),
            (Names{"Setup.dat", "csv.pac", "data.pac", "larkvane.exe", "patch.pac"}));
}

// A replace stops half-way and cannot move the old file back, at each put in turn: the next try
// puts the new file in place, and the old one is still its backup. Alone, the update finishes
// and leaves no backup behind; with the last pack refused for good on top, every file is put
// back, that one too.
TEST_F(FaultMatrixTest, ReplaceThatStopsHalfWay) {
  const std::string last = GamePath(kPacks[kPackCount - 1].name);
  int cases = 0;
  for (const Call& call : calls_) {
    if (call.op != FileOp::Replace) continue;
    Call half_way = call;
    half_way.half_way = true;
    RunCase({half_way});
    ++cases;
    if (call.path == last) continue;
    std::set<Call> faults{half_way};
    for (int attempt = 1; attempt <= kReplaceAttempts; ++attempt) {
      faults.insert({false, FileOp::Replace, last, attempt});
    }
    RunCase(faults);
    ++cases;
  }
  Count("half_way_replace_cases", cases);
}

// A record that cannot be read is silent until the save; every other failure comes on top.
TEST_F(FaultMatrixTest, UnreadableRecordWithEachOtherCallFailing) {
  const Call unreadable{false, FileOp::Open, kRecordPath, 1};
  ASSERT_EQ(std::count(calls_.begin(), calls_.end(), unreadable), 1);
  int cases = 0;
  for (const Call& call : calls_) {
    if (call == unreadable) continue;
    RunCase({unreadable, call});
    ++cases;
  }
  Count("unreadable_record_cases", cases);
}

}  // namespace
}  // namespace update_patch
