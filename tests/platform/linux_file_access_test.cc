// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// What the checker is told of the files on the real disk: kinds, sizes and identities, names
// folded in byte order, locks as /proc/locks lists them, the right to remove an entry, the
// working directory and the user.

#include "platform/linux_file_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace talvorin {
namespace {

class LinuxFileAccessTest : public ::testing::Test {
 protected:
  LinuxFileAccessTest() {
    std::ofstream("ZORDAX.DAT") << "12345";
    std::filesystem::create_directory("SUB");
  }
  ScopedTempDir dir;
  LinuxFileAccess access;
};

TEST_F(LinuxFileAccessTest, ProbesWhatStandsUnderAPath) {
  ASSERT_EQ(mkfifo("PIPE", 0666), 0);
  const PathProbe file = access.ProbePath("ZORDAX.DAT");
  EXPECT_EQ(file.kind, EntryKind::kFile);
  EXPECT_EQ(file.size, 5);
  EXPECT_TRUE(file.readable && file.writable && !file.searchable);
  struct stat st;
  ASSERT_EQ(stat("ZORDAX.DAT", &st), 0);
  EXPECT_EQ(file.identity.inode, st.st_ino);
  EXPECT_EQ(file.identity.device, st.st_dev);
  EXPECT_TRUE(access.ProbePath("SUB").searchable);
  EXPECT_EQ(access.ProbePath("SUB/").kind, EntryKind::kDirectory);
  EXPECT_EQ(access.ProbePath("PIPE").kind, EntryKind::kFifo);
  EXPECT_EQ(access.ProbePath("NOPE").error, ENOENT);
  // A name ending in a separator names a directory.
  const PathProbe slashed = access.ProbePath("ZORDAX.DAT/");
  EXPECT_EQ(slashed.kind, EntryKind::kMissing);
  EXPECT_EQ(slashed.error, ENOTDIR);
  EXPECT_EQ(access.ProbePath("").kind, EntryKind::kMissing);
}

TEST_F(LinuxFileAccessTest, NamesFoldedInByteOrderAndListableDirectories) {
  std::ofstream("zordax.dat") << "";
  std::ofstream("SUB/Zordax.Dat") << "";
  EXPECT_EQ(access.EntriesFoldedAs("", "Zordax.dat"),
            (std::vector<std::string>{"ZORDAX.DAT", "zordax.dat"}));
  EXPECT_EQ(access.EntriesFoldedAs("SUB/", "ZORDAX.DAT"), std::vector<std::string>{"Zordax.Dat"});
  EXPECT_EQ(access.EntriesFoldedAs("NOPE/", "ZORDAX.DAT"), std::vector<std::string>{});
  EXPECT_TRUE(access.ListableDirectory(""));
  EXPECT_TRUE(access.ListableDirectory("SUB/"));
  EXPECT_FALSE(access.ListableDirectory("NOPE/"));
}

TEST_F(LinuxFileAccessTest, TheHolderOfALock) {
  const PathProbe file = access.ProbePath("ZORDAX.DAT");
  EXPECT_EQ(access.LockHolder(file.identity), 0);
  const int fd = open("ZORDAX.DAT", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_EQ(access.LockHolder(file.identity), getpid());
  close(fd);
  EXPECT_EQ(access.LockHolder(file.identity), 0);
}

TEST_F(LinuxFileAccessTest, RemovingAnEntryTheDirectoryAndTheUser) {
  EXPECT_TRUE(access.MayRemoveEntry("ZORDAX.DAT"));
  EXPECT_TRUE(access.MayRemoveEntry("SUB"));
  EXPECT_FALSE(access.MayRemoveEntry("NOPE"));
  EXPECT_EQ(access.CurrentDirectory(), std::filesystem::current_path().string());
  const passwd* entry = getpwuid(geteuid());
  EXPECT_EQ(access.EffectiveUserName(),
            entry != nullptr ? std::string(entry->pw_name) : std::to_string(geteuid()));
  if (geteuid() == 0) return;  // root removes entries of any directory
  std::ofstream("SUB/ZORDAX.DAT") << "";
  chmod("SUB", 0555);
  EXPECT_FALSE(access.MayRemoveEntry("SUB/ZORDAX.DAT"));
  EXPECT_FALSE(access.ProbePath("SUB").writable);
  chmod("SUB", 0755);
}

}  // namespace
}  // namespace talvorin
