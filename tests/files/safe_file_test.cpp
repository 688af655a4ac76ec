/*
 * Tests SafeFile and the functions WriteWholeFile, OpenForAppending and MakeFolders on a real file
 * system. The usual course is to prepare a target, write to it, then check the error text, the
 * bytes under the final name and what else lies in the folder. A SafeFile goes through Open, Write
 * and a commit, in that order, and a new file appears under its name only with the commit. Checks
 * that need root, a second user or a mount skip when these cannot be had.
 */
#include "files/safe_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/other_user.h"
#include "tests/support/scratch_mount.h"

namespace velmir::files {
namespace {

namespace fs = std::filesystem;

class SafeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    // A parameterized test has slashes in its names, which would turn one folder into nested ones:
    // "SaysWhyWithTheSystemsReason/Folder" ends in "_Folder" here.
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    dir = fs::path(::testing::TempDir()) / ("velmir_files_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    // A test may have changed the folder's mode, so the owner's rights are restored first; without
    // them the removal could fail. The error_code forms keep a failed clean-up from throwing.
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, ec);
    fs::remove_all(dir, ec);
  }

  static std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void Put(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }
  // Everything in the folder, so a left-over temporary file shows.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    // directory_iterator promises no order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir;
};

TEST_F(SafeFileTest, ReplaceWritesTheFileAndLeavesNothingElse) {
  // Far longer than the new text, so writing over it without cutting it off would leave a tail
  // that Read shows.
  Put(dir / "a.log", std::string(5000, 'x'));
  ::chmod((dir / "a.log").c_str(), 0600);

  EXPECT_EQ(WriteWholeFile(dir / "a.log", "new text\r\n"), "");
  EXPECT_EQ(Read(dir / "a.log"), "new text\r\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"a.log"});
  // A private file stays private.
  struct stat st {};
  ASSERT_EQ(::stat((dir / "a.log").c_str(), &st), 0);
  // 07777 keeps the permission bits, with set-id and sticky, and drops the file type that st_mode
  // also holds.
  EXPECT_EQ(st.st_mode & 07777, 0600U);

  // No content is still a file: a target that was not there must exist afterwards with size 0.
  EXPECT_EQ(WriteWholeFile(dir / "b.bin", std::string()), "");
  EXPECT_TRUE(fs::is_regular_file(dir / "b.bin"));
  EXPECT_EQ(fs::file_size(dir / "b.bin"), 0U);
}

TEST_F(SafeFileTest, LargeWritesInPiecesArriveWhole) {
  std::string expected;
  SafeFile file;
  ASSERT_TRUE(file.Open(dir / "big.bin")) << file.Error();
  for (int i = 0; i < 3000; ++i) {
    // Lengths run from 1 to 97 and letters from a to z, so a lost or misplaced piece changes the
    // result: i = 0 gives "a", i = 100 gives "wwww".
    const std::string piece(static_cast<std::size_t>(i % 97) + 1, static_cast<char>('a' + i % 26));
    expected += piece;
    ASSERT_TRUE(file.Write(piece));
  }
  // This one call carries more than all the small ones together: 204800 bytes against 146685.
  const std::string block(200 * 1024, 'z');
  expected += block;
  ASSERT_TRUE(file.Write(block));
  EXPECT_FALSE(fs::exists(dir / "big.bin")) << "visible before Commit";
  ASSERT_TRUE(file.Commit()) << file.Error();
  EXPECT_EQ(Read(dir / "big.bin"), expected);
}

TEST_F(SafeFileTest, APlantedLinkIsReplacedNotFollowed) {
  const fs::path victim = dir / "victim";
  Put(victim, "precious");
  fs::create_symlink(victim, dir / "out.bin");

  // Replacing puts a new file under the name, so the link itself goes and the file it led to keeps
  // its bytes.
  EXPECT_EQ(WriteWholeFile(dir / "out.bin", "data"), "");
  EXPECT_EQ(Read(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(dir / "out.bin"));
  EXPECT_EQ(Read(dir / "out.bin"), "data");
}

TEST_F(SafeFileTest, AppendAddsToTheEndAndRefusesLinks) {
  Put(dir / "run.log", "first\r\n");
  SafeFile file;
  ASSERT_TRUE(file.Open(dir / "run.log", WriteMode::kAppend)) << file.Error();
  EXPECT_FALSE(file.Created());
  ASSERT_TRUE(file.Write("second\r\n"));
  ASSERT_TRUE(file.Commit()) << file.Error();
  EXPECT_EQ(Read(dir / "run.log"), "first\r\nsecond\r\n");

  SafeFile fresh;
  ASSERT_TRUE(fresh.Open(dir / "new.log", WriteMode::kAppend)) << fresh.Error();
  // Created() tells a file that was made by this Open from one that was already there, which is
  // how a caller can know that a header line is due.
  EXPECT_TRUE(fresh.Created());
  ASSERT_TRUE(fresh.Write("header\r\n"));
  ASSERT_TRUE(fresh.Commit());
  EXPECT_EQ(Read(dir / "new.log"), "header\r\n");

  // Unsynced: the bytes are there at once for every reader; a new file is put in place whole.
  SafeFile third;
  ASSERT_TRUE(third.Open(dir / "run.log", WriteMode::kAppend));
  ASSERT_TRUE(third.Write("third\r\n"));
  ASSERT_TRUE(third.CommitUnsynced()) << third.Error();
  EXPECT_EQ(Read(dir / "run.log"), "first\r\nsecond\r\nthird\r\n");
  SafeFile freshUnsynced;
  ASSERT_TRUE(freshUnsynced.Open(dir / "other.log", WriteMode::kAppend));
  ASSERT_TRUE(freshUnsynced.Write("header\r\n"));
  ASSERT_TRUE(freshUnsynced.CommitUnsynced());
  EXPECT_EQ(Read(dir / "other.log"), "header\r\n");

  const fs::path victim = dir / "victim";
  Put(victim, "precious");
  fs::create_symlink(victim, dir / "linked.log");
  SafeFile linked;
  // Replace mode puts a file in the link's place, but appending needs the bytes already there, and
  // through a link those belong to some other file. So here the link is refused.
  EXPECT_FALSE(linked.Open(dir / "linked.log", WriteMode::kAppend));
  EXPECT_NE(linked.Error().find("symbolic link"), std::string::npos) << linked.Error();
  EXPECT_EQ(Read(victim), "precious");

  ASSERT_EQ(::mkfifo((dir / "fifo.log").c_str(), 0600), 0);
  SafeFile fifo;
  // The FIFO has no reader, so the refusal has to come without a blocking open, which would hang
  // the test.
  EXPECT_FALSE(fifo.Open(dir / "fifo.log", WriteMode::kAppend));
  EXPECT_NE(fifo.Error().find("not a regular file"), std::string::npos) << fifo.Error();
}

TEST_F(SafeFileTest, AnAbandonedWriterLeavesTheEarlierFile) {
  Put(dir / "a.bin", "old");
  Put(dir / "b.log", "old\r\n");
  {
    // Both writers leave this scope without a commit. Whatever part of their 100 KB has reached
    // the disk by then must go again: a.bin keeps its three bytes, b.log its five, and no
    // temporary file remains.
    SafeFile replace;
    ASSERT_TRUE(replace.Open(dir / "a.bin"));
    ASSERT_TRUE(replace.Write(std::string(100 * 1024, 'n')));
    SafeFile append;
    ASSERT_TRUE(append.Open(dir / "b.log", WriteMode::kAppend));
    ASSERT_TRUE(append.Write(std::string(100 * 1024, 'n')));
  }
  EXPECT_EQ(Read(dir / "a.bin"), "old");
  EXPECT_EQ(Read(dir / "b.log"), "old\r\n");
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.bin", "b.log"}));
}

struct BadTarget {
  const char* name;
  const char* target;  // below the test folder
  const char* reason;
};

// SafeFileTest already derives from gtest's Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SafeFileBadTarget : public SafeFileTest, public ::testing::WithParamInterface<BadTarget> {};

TEST_P(SafeFileBadTarget, SaysWhyWithTheSystemsReason) {
  // The rows lean on these two: "sub" is a folder given as the target, "plain" a file used as a
  // folder. "missing" is left out on purpose of its row.
  fs::create_directories(dir / "sub");
  Put(dir / "plain", "x");
  const fs::path target = dir / GetParam().target;
  const std::string error = WriteWholeFile(target, "x");
  // Searching backwards from position 0 can match only at the very start, so this checks that the
  // message begins with the target and a colon.
  EXPECT_EQ(error.rfind(target.string() + ": ", 0), 0U) << error;
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
  // A failed write must not have removed or replaced the folder that stood under the name.
  EXPECT_TRUE(fs::is_directory(dir / "sub"));
}

INSTANTIATE_TEST_SUITE_P(
    Targets, SafeFileBadTarget,
    ::testing::Values(BadTarget{"Folder", "sub", "(Is a directory)"},
                      BadTarget{"FolderWithSlash", "sub/", "(Is a directory)"},
                      BadTarget{"MissingFolder", "missing/x.bin", "(No such file or directory)"},
                      BadTarget{"FileAsFolder", "plain/x.bin", "(Not a directory)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder others may write to: anybody could put a link or a file under the target's name
// between two of our steps.
TEST_F(SafeFileTest, AFolderOfAnotherUserThatOthersMayWriteIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  const fs::path shared = dir / "shared";
  fs::create_directories(shared);
  ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
  // The sticky bit, as on /tmp, keeps others from removing files that are not theirs but not from
  // creating new ones, so such a folder is refused all the same.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);

  const std::string error = WriteWholeFile(shared / "out.bin", "x");
  EXPECT_NE(error.find("belongs to another user and others may write to it"), std::string::npos)
      << error;
  EXPECT_FALSE(fs::exists(shared / "out.bin"));

  // The same folder kept to its owner is fine, and so is one of ours that others may write.
  ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
  EXPECT_EQ(WriteWholeFile(shared / "out.bin", "x"), "");
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  EXPECT_EQ(WriteWholeFile(dir / "ours.bin", "x"), "");
}

// Appending is only to a regular file of our own that nobody else may write: another user
// who could create the file, or may write it, would read and rewrite what we add.
TEST_F(SafeFileTest, AppendRefusesAFileOthersOwnOrMayWrite) {
  Put(dir / "open.log", "old\r\n");
  // The umask may have taken the write bits away when Put made the file; chmod sets them whatever
  // it is.
  ASSERT_EQ(::chmod((dir / "open.log").c_str(), 0666), 0);
  SafeFile open;
  EXPECT_FALSE(open.Open(dir / "open.log", WriteMode::kAppend));
  EXPECT_NE(open.Error().find("refused: others may write to the file"), std::string::npos)
      << open.Error();

  // What append mode creates is kept from others' writes, so it can be appended to again.
  SafeFile created;
  ASSERT_TRUE(created.Open(dir / "made.log", WriteMode::kAppend));
  ASSERT_TRUE(created.Write("a\r\n") && created.Commit());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "made.log").c_str(), &st), 0);
  // 022 picks the write bits of group and others: 0644 & 022 is 0, while 0666 & 022 is 022.
  EXPECT_EQ(st.st_mode & 022, 0U);
  SafeFile again;
  EXPECT_TRUE(again.Open(dir / "made.log", WriteMode::kAppend)) << again.Error();

  // The checks above run for any user; those below need a file that is really someone else's.
  testing_support::OtherUser other;
  if (!other.Made()) GTEST_SKIP() << other.Why();
  Put(dir / "theirs.log", "theirs\r\n");
  ASSERT_EQ(::chown((dir / "theirs.log").c_str(), other.Uid(), other.Gid()), 0);
  // With 0644 only the owner may write, so the refusal can rest on nothing but who the owner is.
  ASSERT_EQ(::chmod((dir / "theirs.log").c_str(), 0644), 0);
  SafeFile theirs;
  EXPECT_FALSE(theirs.Open(dir / "theirs.log", WriteMode::kAppend));
  EXPECT_NE(theirs.Error().find("refused: the file belongs to another user"), std::string::npos)
      << theirs.Error();
  EXPECT_EQ(Read(dir / "theirs.log"), "theirs\r\n");

  std::string why;
  // The same rule holds for the bare descriptor: -1 comes back and the reason goes into why.
  EXPECT_EQ(OpenForAppending(dir / "theirs.log", why), -1);
  EXPECT_NE(why.find("belongs to another user"), std::string::npos) << why;
}

// The folders on the way are opened one by one: a link another user planted in one of them
// is refused, ours are followed; missing folders are made the same way.
TEST_F(SafeFileTest, FoldersOnTheWayFollowOnlyOurOwnLinks) {
  fs::create_directories(dir / "keep");
  Put(dir / "keep" / "job.bin", "precious");
  // A link of our own on the way is followed, so the file written through "mine" lands in "keep".
  fs::create_symlink(dir / "keep", dir / "mine");
  EXPECT_EQ(WriteWholeFile(dir / "mine" / "other.bin", "x"), "");
  EXPECT_EQ(Read(dir / "keep" / "other.bin"), "x");

  EXPECT_EQ(MakeFolders(dir / "made" / "unit1"), "");
  EXPECT_TRUE(fs::is_directory(dir / "made" / "unit1"));
  EXPECT_EQ(MakeFolders(dir / "made" / "unit1"), "") << "an existing folder is fine";
  const std::string notFolder = MakeFolders(dir / "keep" / "job.bin" / "x");
  EXPECT_NE(notFolder.find("(Not a directory)"), std::string::npos) << notFolder;

  testing_support::OtherUser other;
  if (!other.Made()) GTEST_SKIP() << other.Why();
  // One link for each function tried below: "unit1" for WriteWholeFile, "dumps" for MakeFolders.
  // Both lead to our own folder, so only the link's owner speaks against them.
  for (const char* name : {"unit1", "dumps"}) {
    fs::create_symlink(dir / "keep", dir / name);
    // lchown changes the link itself; chown would follow it and give "keep" away instead.
    ASSERT_EQ(::lchown((dir / name).c_str(), other.Uid(), other.Gid()), 0);
  }
  const std::string error = WriteWholeFile(dir / "unit1" / "job.bin", "replaced");
  EXPECT_NE(error.find("refused: " + (dir / "unit1").string() +
                       " is a symbolic link that belongs to another user"),
            std::string::npos)
      << error;
  const std::string made = MakeFolders(dir / "dumps" / "unit2");
  EXPECT_NE(made.find("belongs to another user"), std::string::npos) << made;
  EXPECT_EQ(Read(dir / "keep" / "job.bin"), "precious");
  // Had the link been followed, the new folder would be here.
  EXPECT_FALSE(fs::exists(dir / "keep" / "unit2"));
}

TEST_F(SafeFileTest, AFullFileSystemKeepsTheEarlierFile) {
  // This object hides the namespace alias of the same name, yet fs::path below still works,
  // because the lookup of a name before :: passes over variables.
  testing_support::ScratchMount fs(dir / "small", "64k");
  if (!fs.Mounted()) GTEST_SKIP() << fs.Why();
  const fs::path target = fs.path() / "out.bin";
  Put(target, "earlier");
  Put(fs.path() / "run.log", "earlier\r\n");
  // Both files must be in place before the space is used up, or they could not be written at all.
  fs.Fill();

  // 256 KB is four times the size asked for the mount, so it cannot fit whatever the file system's
  // own overhead.
  const std::string error = WriteWholeFile(target, std::string(256 * 1024, 'n'));
  EXPECT_NE(error.find("(No space left on device)"), std::string::npos) << error;
  EXPECT_EQ(Read(target), "earlier");

  SafeFile append;
  ASSERT_TRUE(append.Open(fs.path() / "run.log", WriteMode::kAppend)) << append.Error();
  // The shortage may show in Write or only in Commit; either makes this false.
  const bool wrote = append.Write(std::string(256 * 1024, 'n')) && append.Commit();
  EXPECT_FALSE(wrote);
  EXPECT_EQ(append.ErrorNumber(), ENOSPC) << append.Error();
  // Any bytes that went in before the space ran out must have been taken back, or the log would
  // end in a broken piece.
  EXPECT_EQ(Read(fs.path() / "run.log"), "earlier\r\n");

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // "filler" is there from Fill(); a temporary file left by the failed replacement would be a
  // fourth name.
  EXPECT_EQ(names, (std::vector<std::string>{"filler", "out.bin", "run.log"}));
}

}  // namespace
}  // namespace velmir::files
