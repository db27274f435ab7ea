#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "record/uninstall_info.h"
#include "support/expected_texts.h"
#include "support/fake_platform.h"
#include "support/guarded_bytes.h"
#include "support/swap_steps.h"
#include "support/temp_dir.h"
#include "swap/swap_set.h"

namespace update_patch {
namespace {

using test::FileOp;
using test::RecordedNotice;
using Lines = std::vector<std::string>;
using test::expected::kCannotCreate;

std::string Bytes(const char* data, std::size_t size) { return std::string(data, size); }

struct SplitCase {
  const char* what;
  std::string bytes;
  Lines expected;
};

TEST(SplitLinesTest, BreaksCharactersAndEndOfText) {
  const SplitCase cases[] = {
      {"empty", "", {}},
      {"LF", "a\nb\n", {"a\r\n", "b\r\n"}},
      {"LF CR", "a\n\rb\n\r", {"a\r\n", "b\r\n"}},
      {"CR LF", "a\r\nb\r\n", {"a\r\n", "b\r\n"}},
      {"lone CR", "a\rb\r", {"a\r", "b\r"}},
      {"CR CR LF", "a\r\r\n", {"a\r", "\r\n"}},
      {"LF CR LF", "a\n\r\n", {"a\r\n", "\r\n"}},
      {"two breaks enclose an empty line", "a\r\n\r\nb\r\n", {"a\r\n", "\r\n", "b\r\n"}},
      {"second byte CR", "\x82\r\n", {"\x82\r\r\n"}},
      {"second byte LF", "\xE0\n\n", {"\xE0\n\r\n"}},
      {"second byte 0x1A", "\x9F\x1A\r\n", {"\x9F\x1A\r\n"}},
      {"second byte NUL", Bytes("\xFC\0x\r\n", 5), {Bytes("\xFC\0x\r\n", 5)}},
      {"not lead bytes", "\x80\n\xA0\n\xFD\n", {"\x80\r\n", "\xA0\r\n", "\xFD\r\n"}},
      {"lead byte last", "ab\x82", {"ab\x82\r\r\n"}},
      {"lone CR last", "a\r", {"a\r"}},
      {"0x1A ends the text",
       "a\r\n\x1A"
       "b\r\n",
       {"a\r\n"}},
      {"NUL ends the text", Bytes("a\r\n\0b\r\n", 7), {"a\r\n"}},
      {"text before 0x1A is kept",
       "a\r\nb\x1A"
       "c\r\n",
       {"a\r\n", "b\r\n"}},
      {"text after the last break is kept", "a\r\nlast", {"a\r\n", "last\r\n"}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::GuardedBytes guarded(c.bytes);
    Lines lines;
    SplitLines(lines, guarded.data(), static_cast<std::int32_t>(guarded.size()));
    EXPECT_EQ(lines, c.expected);
  }
}

TEST(SplitLinesTest, ScansOnlyTheCountAndAppends) {
  test::GuardedBytes guarded("abc\r\n");
  Lines lines{"before\r\n"};
  SplitLines(lines, guarded.data(), 3);
  EXPECT_EQ(lines, (Lines{"before\r\n", "abc\r\n"}));
  SplitLines(lines, guarded.data(), 0);
  SplitLines(lines, guarded.data(), -5);
  EXPECT_EQ(lines.size(), 2u);
}

class RecordTest : public ::testing::Test {
 protected:
  std::string Record() const { return dir_ / "Setup.dat"; }
  void WriteRecord(const std::string& bytes) { test::WriteBytes(Record(), bytes); }
  std::string RecordBytes() const { return test::ReadBytes(Record()); }
  std::vector<RecordedNotice> CannotCreate() const {
    return {{NoticeKind::Warning, Record(), kCannotCreate}};
  }
  // Only the record is in the folder: no temporary file was left behind.
  void ExpectOnlyTheRecord() const { EXPECT_EQ(test::ListFolder(dir_.path()), Lines{"Setup.dat"}); }

  test::TempDir dir_;
  test::FakePlatform fake_;
};

TEST_F(RecordTest, MissingRecordIsCreatedWithTheAddedLines) {
  UnInstallInfo record(fake_.platform(), Record());
  EXPECT_FALSE(record.LoadedForTesting());
  EXPECT_TRUE(record.LinesForTesting().empty());
  record.AddLine("F csv.pac;\r\n");
  record.AddLine("F data.pac;\r\n");
  EXPECT_TRUE(test::SaveRecord(record, fake_.platform()));
  EXPECT_EQ(RecordBytes(), "F csv.pac;\r\nF data.pac;\r\n");
  EXPECT_TRUE(fake_.ui.notices().empty());
  ExpectOnlyTheRecord();
}

TEST_F(RecordTest, EmptyRecordStaysEmpty) {
  WriteRecord("");
  UnInstallInfo record(fake_.platform(), Record());
  EXPECT_TRUE(record.LoadedForTesting());
  EXPECT_TRUE(record.LinesForTesting().empty());
  EXPECT_TRUE(test::SaveRecord(record, fake_.platform()));
  EXPECT_EQ(RecordBytes(), "");
}

struct RoundTrip {
  const char* what;
  std::string stored;
  std::string saved;
};

TEST_F(RecordTest, SaveWritesTheLinesAsLoaded) {
  const RoundTrip cases[] = {
      {"LF becomes CR LF", "a\nb\n", "a\r\nb\r\n"},
      {"LF CR becomes CR LF", "a\n\rb\n\r", "a\r\nb\r\n"},
      {"CR LF stays", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"lone CR stays", "a\rb\r", "a\rb\r"},
      {"0x1A and what follows go", "a\r\n\x1A junk", "a\r\n"},
      {"NUL as second byte is written whole", Bytes("\x82\0x\r\ny\r\n", 7),
       Bytes("\x82\0x\r\ny\r\n", 7)},
      {"text after the last break gets one", "a\r\nb", "a\r\nb\r\n"},
      {"lone lead byte at the end reads back as written", "a\r\nb\x82", "a\r\nb\x82\r\r\n"},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.what);
    WriteRecord(c.stored);
    UnInstallInfo record(fake_.platform(), Record());
    EXPECT_TRUE(test::SaveRecord(record, fake_.platform()));
    EXPECT_EQ(RecordBytes(), c.saved);
  }
}

TEST_F(RecordTest, TextWithoutBreakNeverRunsIntoAnAddedLine) {
  WriteRecord("F a;\r\nF b;");
  UnInstallInfo record(fake_.platform(), Record());
  record.AddLine("F b;\r\n");  // equal to the kept text with its break
  record.AddLine("F c;\r\n");
  EXPECT_TRUE(test::SaveRecord(record, fake_.platform()));
  EXPECT_EQ(RecordBytes(), "F a;\r\nF b;\r\nF c;\r\n");
}

TEST_F(RecordTest, AddLineComparesBytesWithTheBreak) {
  const std::pair<const char*, bool> cases[] = {
      {"F data.pac;\r\n", false}, {"f data.pac;\r\n", true}, {"F  data.pac;\r\n", true},
      {"F data.pac\r\n", true},   {"F data.pac;\n", true},   {"F data.pac;\r", true},
      {"F data.pac;", true},      {"F csv.pac;\r\n", true},
  };
  for (const auto& [line, added] : cases) {
    SCOPED_TRACE(line);
    WriteRecord("F data.pac;\r\nF x;\r\nF data.pac;\r\n");
    UnInstallInfo record(fake_.platform(), Record());
    record.AddLine(line);
    Lines expected{"F data.pac;\r\n", "F x;\r\n", "F data.pac;\r\n"};
    if (added) expected.push_back(line);
    EXPECT_EQ(record.LinesForTesting(), expected);
    // Adding it again never adds a second one.
    record.AddLine(line);
    EXPECT_EQ(record.LinesForTesting(), expected);
  }
}

TEST_F(RecordTest, LineStoredWithLoneCrDiffersFromCrLf) {
  WriteRecord("F data.pac;\r");
  UnInstallInfo record(fake_.platform(), Record());
  record.AddLine("F data.pac;\r\n");
  EXPECT_TRUE(test::SaveRecord(record, fake_.platform()));
  EXPECT_EQ(RecordBytes(), "F data.pac;\rF data.pac;\r\n");
}

TEST_F(RecordTest, DestroyingWithoutSaveLeavesTheFile) {
  WriteRecord("a\nb");
  {
    UnInstallInfo record(fake_.platform(), Record());
    record.AddLine("F c;\r\n");
  }
  EXPECT_EQ(RecordBytes(), "a\nb");
}

TEST_F(RecordTest, EverySaveRewritesFromTheCurrentList) {
  UnInstallInfo record(fake_.platform(), Record());
  record.AddLine("1\r\n");
  EXPECT_TRUE(test::SaveRecord(record, fake_.platform()));
  record.AddLine("2\r\n");
  EXPECT_TRUE(test::SaveRecord(record, fake_.platform()));
  EXPECT_EQ(RecordBytes(), "1\r\n2\r\n");
  ExpectOnlyTheRecord();
}

struct SaveFault {
  const char* what;
  FileOp op;
  int nth;
  bool notice;  // cannot be replaced: the notice; a failed write: none
};

TEST_F(RecordTest, FailedSaveLeavesTheOldRecordAndNoTemporaryFile) {
  const SaveFault faults[] = {
      {"create", FileOp::Create, 1, true},       {"first write", FileOp::Write, 1, false},
      {"second write", FileOp::Write, 2, false}, {"last write", FileOp::Write, 3, false},
      {"flush", FileOp::Flush, 1, false},        {"close", FileOp::Close, 1, false},
  };
  const std::string old_bytes = "F csv.pac;\nF data.pac;\n";
  for (const SaveFault& fault : faults) {
    SCOPED_TRACE(fault.what);
    WriteRecord(old_bytes);
    test::FakePlatform fake;
    UnInstallInfo record(fake.platform(), Record());
    record.AddLine("F patch.pac;\r\n");
    fake.files.FailNth(fault.op, fault.nth);
    EXPECT_FALSE(test::SaveRecord(record, fake.platform()));
    EXPECT_EQ(RecordBytes(), old_bytes);
    ExpectOnlyTheRecord();
    EXPECT_EQ(fake.ui.notices(), fault.notice ? CannotCreate() : std::vector<RecordedNotice>{});
    EXPECT_EQ(fake.files.open_files, 0);
  }
}

TEST_F(RecordTest, ReplaceIsRetriedForAMomentThenReported) {
  WriteRecord("old\r\n");
  {
    UnInstallInfo record(fake_.platform(), Record());
    record.AddLine("new\r\n");
    fake_.files.FailNth(FileOp::Replace, 1).FailNth(FileOp::Replace, 2);
    EXPECT_TRUE(test::SaveRecord(record, fake_.platform()));
    EXPECT_EQ(RecordBytes(), "old\r\nnew\r\n");
    EXPECT_EQ(fake_.system.waits.size(), 2u);
  }
  test::FakePlatform fake;
  UnInstallInfo record(fake.platform(), Record());
  record.AddLine("newer\r\n");
  for (std::size_t attempt = 1; attempt <= std::size(kRetryWaitsMs) + 1; ++attempt) {
    fake.files.FailNth(FileOp::Replace, static_cast<int>(attempt));
  }
  EXPECT_FALSE(test::SaveRecord(record, fake.platform()));
  EXPECT_EQ(RecordBytes(), "old\r\nnew\r\n");
  EXPECT_EQ(fake.ui.notices(), CannotCreate());
  ExpectOnlyTheRecord();
  // Long enough for a scanner to let go of the file, and bounded.
  int waited = 0;
  for (int ms : fake.system.waits) waited += ms;
  EXPECT_EQ(waited, 4550);
}

TEST_F(RecordTest, UnreadableRecordIsNeverReplacedByTheAddedLines) {
  using Arm = std::function<void(test::FaultyFiles&)>;
  const std::pair<const char*, Arm> faults[] = {
      {"open", [](test::FaultyFiles& f) { f.FailNth(FileOp::Open, 1); }},
      {"size", [](test::FaultyFiles& f) { f.FailNth(FileOp::Size, 1); }},
      {"read", [](test::FaultyFiles& f) { f.FailNth(FileOp::Read, 1); }},
      // Split as though whole, a short read would cut the last line and write it back so.
      {"read short of the size", [](test::FaultyFiles& f) { f.ReportSize("Setup.dat", 30); }},
  };
  for (const auto& [what, arm] : faults) {
    SCOPED_TRACE(what);
    WriteRecord("F larkvane.exe;\r\n");
    test::FakePlatform fake;
    arm(fake.files);
    UnInstallInfo record(fake.platform(), Record());
    EXPECT_TRUE(record.LinesForTesting().empty());
    record.AddLine("F csv.pac;\r\n");
    EXPECT_FALSE(test::SaveRecord(record, fake.platform()));
    EXPECT_EQ(fake.ui.notices(), CannotCreate());
    EXPECT_EQ(RecordBytes(), "F larkvane.exe;\r\n");
    EXPECT_TRUE(fake.files.PathsOf(FileOp::Create).empty());
    // Once it can be read again, the record loads and saves normally.
    test::FakePlatform healed;
    UnInstallInfo again(healed.platform(), Record());
    EXPECT_TRUE(again.LoadedForTesting());
    EXPECT_TRUE(test::SaveRecord(again, healed.platform()));
  }
}

TEST_F(RecordTest, RecordOfTwoGibibytesIsRefused) {
  WriteRecord("x");
  ASSERT_EQ(::truncate(Record().c_str(), std::int64_t{1} << 31), 0);
  UnInstallInfo record(fake_.platform(), Record());
  EXPECT_TRUE(record.LinesForTesting().empty());
  EXPECT_TRUE(fake_.files.PathsOf(FileOp::Read).empty());
  EXPECT_FALSE(test::SaveRecord(record, fake_.platform()));
  EXPECT_EQ(fake_.ui.notices(), CannotCreate());
}

}  // namespace
}  // namespace update_patch
