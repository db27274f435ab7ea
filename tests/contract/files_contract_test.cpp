// What every layer's files promise the steps, and why each call fails.
#include <optional>
#include <string>
#include <vector>

#include "contract/contract_test.h"
#include "packs/compare_packs.h"

namespace update_patch::contract {
namespace {

using FilesContract = ContractTest;

// The things that stand at a name in the cases below.
enum class Thing { File, EmptyFile, Folder, Nothing, NothingInAMissingFolder, ReadOnlyFile };

struct Things {
  explicit Things(LayerUnderTest& layer) : layer(layer) {}

  // Makes `thing` at `name` and gives its path.
  std::string Make(Thing thing, const std::string& name, const std::string& bytes = "12345") {
    const std::string path = layer.Path(name);
    switch (thing) {
      case Thing::File:
        layer.WriteFile(path, bytes);
        break;
      case Thing::EmptyFile:
        layer.WriteFile(path, "");
        break;
      case Thing::Folder:
        layer.MakeFolder(path);
        break;
      case Thing::ReadOnlyFile:
        layer.WriteFile(path, bytes);
        layer.MakeReadOnly(path);
        break;
      case Thing::Nothing:
        break;
      case Thing::NothingInAMissingFolder:
        return layer.Path(std::string("missing") + layer.nature().separator + name);
    }
    return path;
  }

  LayerUnderTest& layer;
};

const char* NameOf(Thing thing) {
  switch (thing) {
    case Thing::File:
      return "a file";
    case Thing::EmptyFile:
      return "an empty file";
    case Thing::Folder:
      return "a folder";
    case Thing::Nothing:
      return "nothing";
    case Thing::NothingInAMissingFolder:
      return "nothing, in a missing folder";
    case Thing::ReadOnlyFile:
      return "a read-only file";
  }
  return "?";
}

// Only regular files open for reading; the others say why, and none of them is created.
TEST_F(FilesContract, OpenReadOpensFilesOnlyAndSaysWhyNot) {
  struct Case {
    Thing thing;
    bool exists;
    Expect open;
    std::optional<std::uint64_t> size;
  };
  const Case cases[] = {
      {Thing::File, true, kOk, 5},
      {Thing::EmptyFile, true, kOk, 0},
      {Thing::ReadOnlyFile, true, kOk, 5},
      {Thing::Folder, true, Fails(FailureKind::Denied), std::nullopt},
      {Thing::Nothing, false, Fails(FailureKind::Missing), std::nullopt},
      {Thing::NothingInAMissingFolder, false, Fails(FailureKind::Missing), std::nullopt},
  };
  Things things(*layer_);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(NameOf(c.thing));
    const std::string path = things.Make(c.thing, "data" + std::to_string(++n) + ".pac");
    EXPECT_EQ(files().Exists(path), c.exists);
    Result<std::unique_ptr<InputFile>> file = files().OpenRead(path);
    EXPECT_TRUE(Ends(file, c.open));
    EXPECT_EQ(QueryFileSize(files(), path), c.size);
    if (file) {
      EXPECT_EQ(test::ValueOf((*file)->Size()), c.size);
      // All of it, then nothing more.
      std::string buffer(16, '\0');
      EXPECT_EQ(test::ValueOf((*file)->Read(buffer.data(), buffer.size())), c.size);
      EXPECT_EQ(test::ValueOf((*file)->Read(buffer.data(), buffer.size())), 0u);
    } else {
      EXPECT_EQ(files().Exists(path), c.exists) << "a failed open made something";
    }
  }
}

// A delta's base is read where its copies point: the bytes asked for, whatever the reads before
// reached, fewer only at the end, and past 4 GiB as well.
TEST_F(FilesContract, ReadAtReadsWhereAskedWhateverCameBefore) {
  constexpr std::uint64_t kFar = (std::uint64_t{1} << 32) + 3;
  const std::string tail("tail\x83\x5C", 6);
  const std::string path = Path("base.pac");
  layer_->MakeSparse(path, kFar, tail);
  Result<std::unique_ptr<InputFile>> file = files().OpenRead(path);
  ASSERT_TRUE(file) << file.failure();
  EXPECT_EQ(test::ValueOf((*file)->Size()), kFar + tail.size());
  struct Case {
    const char* what;
    std::uint64_t offset;
    std::size_t size;
    std::string expected;
  };
  const Case cases[] = {
      {"from the start", 0, 3, std::string(3, '\0')},
      {"past 4 GiB", kFar + 1, 4, tail.substr(1, 4)},
      {"across the hole's end", kFar - 2, 4, std::string(2, '\0') + tail.substr(0, 2)},
      {"short at the end", kFar + 4, 16, tail.substr(4)},
      {"at the end", kFar + tail.size(), 8, ""},
      {"past the end", kFar + 100, 8, ""},
      {"back near the start", 1, 2, std::string(2, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string buffer(c.size, 'x');
    const Result<std::size_t> read = (*file)->ReadAt(c.offset, buffer.data(), c.size);
    ASSERT_TRUE(read) << read.failure();
    EXPECT_EQ(buffer.substr(0, *read), c.expected);
  }
  file = Result<std::unique_ptr<InputFile>>(std::unique_ptr<InputFile>());
  EXPECT_TRUE(files().Remove(path));
}

TEST_F(FilesContract, ReadDeliversTheBytesThenZero) {
  const std::string bytes(
      "pack\0\x83\x5C"
      "data\xFF",
      12);
  layer_->WriteFile(Path("data.pac"), bytes);
  Result<std::unique_ptr<InputFile>> file = files().OpenRead(Path("data.pac"));
  ASSERT_TRUE(file) << file.failure();
  std::string read;
  char buffer[5];
  for (;;) {
    const Result<std::size_t> count = (*file)->Read(buffer, sizeof buffer);
    ASSERT_TRUE(count) << count.failure();
    if (*count == 0) break;
    ASSERT_LE(*count, sizeof buffer);
    read.append(buffer, *count);
  }
  EXPECT_EQ(read, bytes);
  // At the end it stays at the end.
  EXPECT_EQ(test::ValueOf((*file)->Read(buffer, sizeof buffer)), 0u);
}

// A name the program spells in another case finds the file, as Windows finds it.
TEST_F(FilesContract, NamesAreFoundRegardlessOfCase) {
  layer_->WriteFile(Path("DATA.PAC"), "x");
  EXPECT_TRUE(files().Exists(Path("data.pac")));
  EXPECT_TRUE(Ends(files().OpenRead(Path("data.pac")), kOk));
  EXPECT_TRUE(files().SameFile(Path("data.pac"), Path("DATA.PAC")));
  EXPECT_FALSE(files().SameFile(Path("data.pac"), Path("csv.pac")));
}

TEST_F(FilesContract, CanReplaceSaysWhyNot) {
  struct Case {
    Thing thing;
    Expect can;
  };
  const Case cases[] = {
      {Thing::File, kOk},
      {Thing::Nothing, kOk},
      {Thing::Folder, Fails(FailureKind::Denied)},
      {Thing::ReadOnlyFile, Fails(FailureKind::Denied)},
  };
  Things things(*layer_);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(NameOf(c.thing));
    EXPECT_TRUE(
        Ends(files().CanReplace(things.Make(c.thing, "data" + std::to_string(++n))), c.can));
  }
}

// A file another program holds without sharing: busy, for as long as it is held.
TEST_F(FilesContract, HeldFileIsBusy) {
  const std::string path = Path("data.pac");
  layer_->WriteFile(path, "old");
  layer_->WriteFile(Path("data.pac.tmp"), "new");
  {
    const std::unique_ptr<Hold> hold = layer_->HoldExclusively(path);
    if (!nature().holds_keep_writers_out) GTEST_SKIP() << "holds keep no writer out here";
    EXPECT_TRUE(Ends(files().CanReplace(path), Fails(FailureKind::Busy)));
    EXPECT_TRUE(Ends(files().OpenRead(path), Fails(FailureKind::Busy)));
    EXPECT_TRUE(Ends(files().Replace(Path("data.pac.tmp"), path, Path("data.pac.old")),
                     Fails(FailureKind::Busy)));
    EXPECT_EQ(layer_->ReadFile(Path("data.pac.tmp")), "new");
    EXPECT_FALSE(files().Exists(Path("data.pac.old")));
  }
  EXPECT_TRUE(Ends(files().CanReplace(path), kOk));
  EXPECT_EQ(layer_->ReadFile(path), "old");
}

// Create writes a new file, whatever stood at the name before.
TEST_F(FilesContract, CreateMakesANewFileAtTheName) {
  layer_->WriteFile(Path("data.pac.tmp"), "left by an earlier run");
  for (const char* name : {"data.pac.tmp", "csv.pac.tmp"}) {
    SCOPED_TRACE(name);
    Result<std::unique_ptr<OutputFile>> file = files().Create(Path(name), Path("data.pac"));
    ASSERT_TRUE(file) << file.failure();
    EXPECT_TRUE((*file)->Write("new", 3));
    EXPECT_TRUE((*file)->Flush());
    EXPECT_TRUE((*file)->Close());
    EXPECT_EQ(layer_->ReadFile(Path(name)), "new");
  }
  EXPECT_TRUE(Ends(files().Create(Path("missing") + nature().separator + "x.tmp", Path("x")),
                   Fails(FailureKind::Missing)));
}

TEST_F(FilesContract, ReplaceKeepsTheOldFileOrSaysWhyNot) {
  struct Case {
    const char* what;
    Thing source;
    Thing target;
    Expect replace;
    std::optional<ReplaceOutcome> outcome;
  };
  const Case cases[] = {
      {"over a file", Thing::File, Thing::File, kOk, ReplaceOutcome::Replaced},
      {"where nothing is", Thing::File, Thing::Nothing, kOk, ReplaceOutcome::Created},
      {"without a source", Thing::Nothing, Thing::File, Fails(FailureKind::Missing), {}},
      {"without a source, where nothing is",
       Thing::Nothing,
       Thing::Nothing,
       Fails(FailureKind::Missing),
       {}},
      {"onto a folder", Thing::File, Thing::Folder, Fails(FailureKind::Denied), {}},
      {"onto a read-only file", Thing::File, Thing::ReadOnlyFile, Fails(FailureKind::Denied), {}},
  };
  Things things(*layer_);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "data" + std::to_string(++n);
    const std::string source = things.Make(c.source, name + ".tmp", "new");
    const std::string target = things.Make(c.target, name, "old");
    const std::string backup = Path(name + ".old");
    const Result<ReplaceOutcome> replaced = files().Replace(source, target, backup);
    EXPECT_TRUE(Ends(replaced, c.replace));
    if (replaced) {
      EXPECT_EQ(*replaced, c.outcome);
      EXPECT_EQ(layer_->ReadFile(target), "new");
      EXPECT_FALSE(files().Exists(source));
      if (*replaced == ReplaceOutcome::Replaced) {
        EXPECT_EQ(layer_->ReadFile(backup), "old");
      }
    } else {
      // The target is as it was, and there is no backup.
      if (c.target == Thing::File || c.target == Thing::ReadOnlyFile) {
        EXPECT_EQ(layer_->ReadFile(target), "old");
      }
      if (c.target == Thing::Nothing) {
        EXPECT_FALSE(files().Exists(target));
      }
      EXPECT_FALSE(files().Exists(backup));
    }
  }
}

TEST_F(FilesContract, MoveOverAndRemoveSayWhyNot) {
  layer_->WriteFile(Path("kept"), "old");
  layer_->WriteFile(Path("data.pac"), "new");
  layer_->MakeFolder(Path("folder"));
  EXPECT_TRUE(Ends(files().MoveOver(Path("kept"), Path("data.pac")), kOk));
  EXPECT_EQ(layer_->ReadFile(Path("data.pac")), "old");
  EXPECT_FALSE(files().Exists(Path("kept")));
  EXPECT_TRUE(Ends(files().MoveOver(Path("kept"), Path("data.pac")), Fails(FailureKind::Missing)));
  EXPECT_TRUE(Ends(files().MoveOver(Path("data.pac"), Path("folder")), Fails(FailureKind::Denied)));
  EXPECT_EQ(layer_->ReadFile(Path("data.pac")), "old");

  EXPECT_TRUE(Ends(files().Remove(Path("data.pac")), kOk));
  EXPECT_FALSE(files().Exists(Path("data.pac")));
  EXPECT_TRUE(Ends(files().Remove(Path("data.pac")), Fails(FailureKind::Missing)));
  EXPECT_TRUE(Ends(files().Remove(Path("folder")), Fails(FailureKind::Denied)));
  EXPECT_TRUE(files().Exists(Path("folder")));
}

// A read-only file is neither moved over nor removed, on either platform: a player's read-only
// pack must not vanish, whoever runs the program.
TEST_F(FilesContract, ReadOnlyFileIsNeitherMovedOverNorRemoved) {
  layer_->WriteFile(Path("kept"), "new");
  layer_->WriteFile(Path("data.pac"), "read-only");
  layer_->MakeReadOnly(Path("data.pac"));
  EXPECT_TRUE(Ends(files().MoveOver(Path("kept"), Path("data.pac")), Fails(FailureKind::Denied)));
  EXPECT_TRUE(Ends(files().Remove(Path("data.pac")), Fails(FailureKind::Denied)));
  EXPECT_EQ(layer_->ReadFile(Path("data.pac")), "read-only");
  EXPECT_EQ(layer_->ReadFile(Path("kept")), "new");
}

// One hold per folder at a time, also between two holds in one process; the second is busy.
TEST_F(FilesContract, FolderIsHeldOnceAndASecondHoldIsBusy) {
  {
    Result<std::unique_ptr<FolderHold>> first = files().HoldFolder(layer_->folder());
    ASSERT_TRUE(first) << first.failure();
    EXPECT_TRUE(Ends(files().HoldFolder(layer_->folder()), Fails(FailureKind::Busy)));
  }
  EXPECT_TRUE(Ends(files().HoldFolder(layer_->folder()), kOk));
  EXPECT_TRUE(Ends(files().HoldFolder(Path("missing")), Fails(FailureKind::Missing)));
}

}  // namespace
}  // namespace update_patch::contract
