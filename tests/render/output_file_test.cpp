// What replacing a file keeps of the file it replaces (mode, owner, group), and where a
// file is written in place instead. Rows that need files of other users run only as
// root; the rows of an ordinary user run as root too, in a child that has become one.
#include "render/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/run_binary.h"
#include "render/output_test_support.h"
#include "render/wav_writer.h"

namespace er {
namespace {

using test::read_file;
using test::ScratchDir;
using test::write_file;

constexpr const char* kOldBytes = "earlier bytes";

// Who a row's files belong to. As root, the writing user is nobody (65534), with group
// 65534 and the supplementary group 100; the other user is root. As an ordinary user,
// the writing user is that user.
enum class Who { Writer, WriterInExtraGroup, Other };
enum class Writes { AsRoot, AsUser };
enum class Outcome { Replaced, InPlace, Refused };

struct Ids {
  uid_t user;
  gid_t group;
  gid_t extra_group;
};

Ids ids() {
  if (::geteuid() == 0) return {65534, 65534, 100};
  return {::getuid(), ::getgid(), ::getgid()};
}

uid_t uid_of(Who who) { return who == Who::Other ? 0 : ids().user; }
gid_t gid_of(Who who) {
  if (who == Who::Other) return 0;
  return who == Who::WriterInExtraGroup ? ids().extra_group : ids().group;
}

struct Row {
  const char* what;
  bool needs_root;
  Writes writes;
  mode_t dir_mode;
  Who dir_owner;
  bool file_exists;
  mode_t file_mode;
  Who file_owner;
  mode_t umask;
  Outcome outcome;
  mode_t result_mode;
  Who result_owner;
};

const Row kRows[] = {
    {"root keeps another user's owner, group and mode", true, Writes::AsRoot, 0755, Who::Other, true, 0640,
     Who::WriterInExtraGroup, 022, Outcome::Replaced, 0640, Who::WriterInExtraGroup},
    {"root keeps set-group-id and execute bits", true, Writes::AsRoot, 0755, Who::Other, true, 02754, Who::Writer,
     022, Outcome::Replaced, 02754, Who::Writer},
    {"a user's own file keeps its mode, not the umask's", false, Writes::AsUser, 0755, Who::Writer, true, 0600,
     Who::Writer, 022, Outcome::Replaced, 0600, Who::Writer},
    {"a user's own file keeps a group the user is a member of", true, Writes::AsUser, 0755, Who::Writer, true, 0664,
     Who::WriterInExtraGroup, 022, Outcome::Replaced, 0664, Who::WriterInExtraGroup},
    {"another user's writable file keeps its mode; the owner becomes the writer", true, Writes::AsUser, 0777,
     Who::Other, true, 0666, Who::Other, 022, Outcome::Replaced, 0666, Who::Writer},
    {"a new file takes the umask's mode", false, Writes::AsUser, 0755, Who::Writer, false, 0, Who::Writer, 027,
     Outcome::Replaced, 0640, Who::Writer},
    {"a directory without write permission, a writable file: written in place", false, Writes::AsUser, 0555,
     Who::Writer, true, 0644, Who::Writer, 022, Outcome::InPlace, 0644, Who::Writer},
    {"a directory without write permission, a read-only file: refused", false, Writes::AsUser, 0555, Who::Writer,
     true, 0444, Who::Writer, 022, Outcome::Refused, 0444, Who::Writer},
    {"a directory without write permission, no file: refused", false, Writes::AsUser, 0555, Who::Writer, false, 0,
     Who::Writer, 022, Outcome::Refused, 0, Who::Writer},
    {"a sticky directory, another user's writable file: written in place", true, Writes::AsUser, 01777, Who::Other,
     true, 0666, Who::Other, 022, Outcome::InPlace, 0666, Who::Other},
    {"a sticky directory, the writer's own file: replaced", true, Writes::AsUser, 01777, Who::Other, true, 0604,
     Who::Writer, 022, Outcome::Replaced, 0604, Who::Writer},
};

struct stat stat_of(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info;
}

// Runs `work` in a child as the row's user, with the row's umask: 0 when it returned true.
template <typename Work>
int as_row_user(const Row& row, Work work) {
  return test::in_child([&] {
    if (row.writes == Writes::AsUser && ::geteuid() == 0 &&
        !test::become_user(ids().user, ids().group, {ids().group, ids().extra_group})) {
      return false;
    }
    ::umask(row.umask);
    return work();
  });
}

// The row's write: 0 when the file was written.
int write_as(const Row& row, const std::string& path) {
  return as_row_user(row, [&] {
    const float frame[2] = {0.25f, -0.25f};
    return write_wav(path, 48000.0, 1, frame, frame + 1);
  });
}

// 0 when output_written_in_place, asked before the write, foretells whether it is in place.
int foretell_as(const Row& row, const std::string& path) {
  return as_row_user(row, [&] { return output_written_in_place(path) == (row.outcome == Outcome::InPlace); });
}

TEST(OutputFile, ReplacingKeepsWhatItReplacesOrWritesInPlace) {
  const bool root = ::geteuid() == 0;
  ScratchDir base;
  ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
  int index = 0;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    if ((row.needs_root || row.writes == Writes::AsRoot) && !root) continue;
    const std::string dir = base.file("row" + std::to_string(index++));
    const std::string path = dir + "/out.wav";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    if (row.file_exists) {
      ASSERT_TRUE(write_file(path, kOldBytes));
      if (root) {
        ASSERT_EQ(::chown(path.c_str(), uid_of(row.file_owner), gid_of(row.file_owner)), 0);
      }
      ASSERT_EQ(::chmod(path.c_str(), row.file_mode), 0);
    }
    if (root) {
      ASSERT_EQ(::chown(dir.c_str(), uid_of(row.dir_owner), gid_of(row.dir_owner)), 0);
    }
    ASSERT_EQ(::chmod(dir.c_str(), row.dir_mode), 0);
    const ino_t old_inode = row.file_exists ? stat_of(path).st_ino : 0;

    EXPECT_EQ(foretell_as(row, path), 0) << "in place: " << (row.outcome == Outcome::InPlace);
    const int status = write_as(row, path);
    ::chmod(dir.c_str(), 0755);  // lets the scratch directory be removed

    EXPECT_EQ(test::dir_names(dir), row.file_exists || row.outcome != Outcome::Refused
                                        ? std::vector<std::string>{"out.wav"}
                                        : std::vector<std::string>{});
    if (row.outcome == Outcome::Refused) {
      EXPECT_EQ(status, 1);
      if (row.file_exists) {
        EXPECT_EQ(read_file(path), kOldBytes);
      }
      continue;
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(path).size(), 52u);
    const struct stat now = stat_of(path);
    if (row.file_exists) {
      EXPECT_EQ(now.st_ino == old_inode, row.outcome == Outcome::InPlace) << "inode " << now.st_ino;
    }
    EXPECT_EQ(now.st_mode & 07777, row.result_mode);
    EXPECT_EQ(now.st_uid, uid_of(row.result_owner));
    EXPECT_EQ(now.st_gid, gid_of(row.result_owner));
  }
}

// Named temporaries (a file system without unnamed files) follow the same rules.
TEST(OutputFile, NamedTemporariesKeepTheModeToo) {
  ScratchDir dir;
  const std::string path = dir.file("out.wav");
  ASSERT_TRUE(write_file(path, kOldBytes));
  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  const int status = test::in_child([&] {
    output_allow_unnamed(false);
    return write_file_whole(path, "new bytes");
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(path), "new bytes");
  EXPECT_EQ(stat_of(path).st_mode & 07777, 0604u);
  EXPECT_EQ(test::dir_names(dir.path().string()), std::vector<std::string>{"out.wav"});
}

// A write that fails part way, or a file that cannot be committed, leaves the earlier file
// and nothing beside it, whether the file was unnamed or named.
TEST(OutputFile, FailedWholeWriteKeepsTheEarlierFile) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    ScratchDir dir;
    const std::string path = dir.file("values.json");
    ASSERT_TRUE(write_file(path, kOldBytes));
    const int status = test::in_child([&] {
      output_allow_unnamed(unnamed);
      return test::limit_file_size(4096) && write_file_whole(path, std::string(10000, 'x'));
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(read_file(path), kOldBytes);
    EXPECT_EQ(test::dir_names(dir.path().string()), std::vector<std::string>{"values.json"});
  }
}

TEST(OutputFile, AbandonedFileLeavesNothing) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    ScratchDir dir;
    const std::string path = dir.file("out.wav");
    const int status = test::in_child([&] {
      output_allow_unnamed(unnamed);
      OutputFile file;
      if (!output_open(file, path) || !output_write(file, "partial", 7)) return false;
      if (unnamed != (file.place == OutputPlace::Unnamed)) return false;
      output_abandon(file);
      return true;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(test::dir_names(dir.path().string()).empty());
  }
}

}  // namespace
}  // namespace er
