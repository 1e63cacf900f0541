/*
 * Checks that stereo float samples become a 44 byte header followed by interleaved left and right
 * values of 32 bits, and that a regular target is replaced completely or left as it was. The tests
 * cover wav_header alone, write_wav in one call, and the streaming order wav_open, wav_append,
 * wav_finish, which must give the same bytes. File tests work in a temporary directory of their
 * own, and listing it afterwards reveals any temporary file the writer left behind. Devices and
 * pipes follow another rule: they are written in place.
 */
#include "render/wav_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace er {
namespace {

using Bytes = std::vector<unsigned char>;

// Builds the value byte by byte, so the order of the host does not matter. The casts come before
// the shifts because a byte of 0x80 or more moved up 24 bits would overflow int. Nothing checks
// the bounds, so callers assert the size first.
uint32_t u32_at(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t u16_at(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// A file that cannot be opened reads as empty, the same as a file without contents.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& text) {
  // The stream is a temporary and closes at the end of the statement, so the text is on file
  // before the next line runs.
  std::ofstream(path, std::ios::binary) << text;
}

// readdir promises no order, so tests compare the list itself only when one name is expected and
// otherwise just its size.
std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  // The mask drops the file type and keeps the permission bits. A failed stat gives 0.
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class WavWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char name[] = "/tmp/wav_writer_test.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    // A test may end with the directory read-only, and unlink needs write permission on the
    // directory.
    chmod(dir_.c_str(), 0755);
    for (const std::string& n : list_dir(dir_)) unlink((dir_ + "/" + n).c_str());
    rmdir(dir_.c_str());
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

TEST_F(WavWriterTest, HeaderOfAnEightBeatJobAtFortyEightKilohertz) {
  const int32_t n = 192000;
  std::vector<float> left(n, 0.25f), right(n, -0.5f);
  ASSERT_TRUE(write_wav(path("a.wav"), 48000.0, n, left.data(), right.data()));
  const Bytes b = read_file(path("a.wav"));
  // 192000 frames of 8 bytes make 1536000, plus 44 for the header. The RIFF size leaves out its
  // own first 8 bytes, hence 1536036.
  ASSERT_EQ(b.size(), 1536044u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(u32_at(b, 4), 1536036u);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32_at(b, 16), 16u);
  // Format 3 is IEEE float.
  EXPECT_EQ(u16_at(b, 20), 3u);
  EXPECT_EQ(u16_at(b, 22), 2u);
  EXPECT_EQ(u32_at(b, 24), 48000u);
  EXPECT_EQ(u32_at(b, 28), 384000u);
  EXPECT_EQ(u16_at(b, 32), 8u);
  EXPECT_EQ(u16_at(b, 34), 32u);
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  EXPECT_EQ(u32_at(b, 40), 1536000u);
  // Last frame, across the internal buffer boundaries.
  EXPECT_EQ(u32_at(b, b.size() - 8), 0x3e800000u);
  // 0.25 is 0x3e800000 and -0.5 is 0xbf000000, so left is stored before right.
  EXPECT_EQ(u32_at(b, b.size() - 4), 0xbf000000u);
}

TEST(WavHeader, SampleRateAndByteRate) {
  struct Case {
    double rate;
    uint32_t sample_rate, byte_rate;
  };
  // The byte rate is 8 times the rounded rate: 44100.5 gives 44101 and then 352808, not 352804.
  // The last row lands 7 below the largest unsigned 32 bit value.
  const Case cases[] = {
      {44100.5, 44101, 352808},
      {44100.49, 44100, 352800},
      {0.0, 0, 0},
      {0.4, 0, 0},
      {536870911.0, 536870911u, 4294967288u},  // byte rate above INT32_MAX still fits its field
  };
  for (const Case& c : cases) {
    unsigned char h[44];
    wav_header(h, c.rate, 1);
    const Bytes b(h, h + 44);
    EXPECT_EQ(u32_at(b, 24), c.sample_rate) << c.rate;
    EXPECT_EQ(u32_at(b, 28), c.byte_rate) << c.rate;
    EXPECT_EQ(u32_at(b, 4), 44u);
    EXPECT_EQ(u32_at(b, 40), 8u);
  }
}

// Converting a NaN or an out-of-range double to an integer is undefined in C++, so the range must
// be settled before the cast. Negative infinity ends at the smallest int32, whose bits are
// 0x80000000.
TEST(WavHeader, OutOfRangeRatesSaturateWithoutUndefinedConversion) {
  unsigned char h[44];
  wav_header(h, std::numeric_limits<double>::quiet_NaN(), 1);
  EXPECT_EQ(u32_at(Bytes(h, h + 44), 24), 0u);
  wav_header(h, 1e300, 1);
  EXPECT_EQ(u32_at(Bytes(h, h + 44), 24), 2147483647u);
  wav_header(h, -std::numeric_limits<double>::infinity(), 1);
  EXPECT_EQ(u32_at(Bytes(h, h + 44), 24), 0x80000000u);
}

TEST_F(WavWriterTest, OneFrameFileAndRateZero) {
  const float l = 1.0f, r = -1.0f;
  // A rate of zero is not refused: the rate fields hold 0 and the file still has its 44 + 8 bytes.
  ASSERT_TRUE(write_wav(path("one.wav"), 0.0, 1, &l, &r));
  const Bytes b = read_file(path("one.wav"));
  ASSERT_EQ(b.size(), 52u);
  EXPECT_EQ(u32_at(b, 4), 44u);
  EXPECT_EQ(u32_at(b, 24), 0u);
  EXPECT_EQ(u32_at(b, 28), 0u);
  EXPECT_EQ(u32_at(b, 40), 8u);
  EXPECT_EQ(u32_at(b, 44), 0x3f800000u);
  EXPECT_EQ(u32_at(b, 48), 0xbf800000u);
}

TEST_F(WavWriterTest, SamplesAreStoredBitForBit) {
  // Among these are negative zero, the smallest subnormal, the largest finite value, an infinity
  // and a NaN with a payload. Arithmetic on the way to the file could change some of them.
  const uint32_t patterns[] = {0x00000000u, 0x80000000u, 0x00000001u, 0x7f7fffffu,
                               0xff800000u, 0x7fc01234u, 0x12345678u, 0xdeadbeefu};
  std::vector<float> left, right;
  for (uint32_t p : patterns) {
    float f;
    std::memcpy(&f, &p, 4);
    left.push_back(f);
    // The right channel gets the inverted bits, so swapped channels could not go unnoticed.
    uint32_t q = ~p;
    std::memcpy(&f, &q, 4);
    right.push_back(f);
  }
  ASSERT_TRUE(write_wav(path("bits.wav"), 48000.0, int32_t(left.size()), left.data(), right.data()));
  const Bytes b = read_file(path("bits.wav"));
  ASSERT_EQ(b.size(), 44u + 8u * left.size());
  for (size_t k = 0; k < left.size(); ++k) {
    EXPECT_EQ(u32_at(b, 44 + 8 * k), patterns[k]);
    EXPECT_EQ(u32_at(b, 48 + 8 * k), ~patterns[k]);
  }
}

TEST_F(WavWriterTest, ReplacesAnExistingFileWholeAndLeavesNoTemporary) {
  const std::string target = path("out.wav");
  // The old file is far longer than the new 44 + 80 bytes, so an overwrite without truncation
  // would show in the size.
  write_file(target, std::string(100000, 'x'));
  chmod(target.c_str(), 0640);
  std::vector<float> left(10, 0.5f), right(10, 0.5f);
  ASSERT_TRUE(write_wav(target, 48000.0, 10, left.data(), right.data()));
  const Bytes b = read_file(target);
  ASSERT_EQ(b.size(), 124u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(list_dir(dir_), std::vector<std::string>{"out.wav"});
  // The replacement takes over the mode of the file it replaces.
  EXPECT_EQ(mode_of(target), 0640u);
}

TEST_F(WavWriterTest, StreamInPiecesWritesTheSameBytesAsOneCall) {
  // Pieces straddle the writer's internal buffer (8192 frames) at odd places.
  const int32_t n = 20011;
  std::vector<float> left(n), right(n);
  for (int32_t k = 0; k < n; ++k) {
    left[k] = float(k) * 0.5f;
    right[k] = -float(k);
  }
  ASSERT_TRUE(write_wav(path("whole.wav"), 44100.0, n, left.data(), right.data()));
  WavStream out;
  ASSERT_TRUE(wav_open(out, path("pieces.wav"), 44100.0, n));
  // Pieces grow as 1, 4, 13, 40 and so on. The piece of 9841 frames runs from 4916 to 14757,
  // across the boundary at 8192 and longer than the buffer itself; the last is cut to the
  // remaining 5254 and crosses 16384.
  for (int32_t at = 0, piece = 1; at < n; at += piece, piece = piece * 3 + 1) {
    const int32_t count = std::min(piece, n - at);
    ASSERT_TRUE(wav_append(out, left.data() + at, right.data() + at, count));
  }
  ASSERT_TRUE(wav_finish(out));
  EXPECT_EQ(read_file(path("pieces.wav")), read_file(path("whole.wav")));
}

// A stream that ends short of its promised frames, gets too many, or is dropped unfinished
// leaves the earlier file as it was and no temporary beside it.
TEST_F(WavWriterTest, UnfinishedStreamsKeepTheOldFile) {
  const std::string target = path("out.wav");
  const float s[4] = {};
  enum Ending { Short, TooMany, Dropped };
  for (const Ending ending : {Short, TooMany, Dropped}) {
    SCOPED_TRACE(ending);
    write_file(target, "old");
    {
      // The inner block ends the stream's life before the directory is examined. For Dropped, the
      // destructor alone has to clean up.
      WavStream out;
      ASSERT_TRUE(wav_open(out, target, 48000.0, 3));
      ASSERT_TRUE(wav_append(out, s, s, 2));
      if (ending == Short) {
        EXPECT_FALSE(wav_finish(out));
      } else if (ending == TooMany) {
        // 2 + 2 exceeds the promised 3 frames. After the refusal, finishing must fail as well, so
        // the old file survives.
        EXPECT_FALSE(wav_append(out, s, s, 2));
        EXPECT_FALSE(wav_finish(out));
      }
    }
    EXPECT_EQ(read_file(target), Bytes({'o', 'l', 'd'}));
    EXPECT_EQ(list_dir(dir_), std::vector<std::string>{"out.wav"});
  }
}

TEST_F(WavWriterTest, NewFileGetsTheUsualModeNotAPrivateOne) {
  // A fixed mask makes the expected mode certain: 0666 without 022 is 0644. It is restored before
  // the assertion, which could leave the function early, because the mask belongs to the whole
  // process.
  const mode_t old_mask = umask(022);
  const float s = 0.0f;
  const bool ok = write_wav(path("new.wav"), 48000.0, 1, &s, &s);
  umask(old_mask);
  ASSERT_TRUE(ok);
  EXPECT_EQ(mode_of(path("new.wav")), 0644u);
}

TEST_F(WavWriterTest, RelativePathAndSymlinkTarget) {
  const float s = 0.0f;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  const bool relative_ok = write_wav("rel.wav", 48000.0, 1, &s, &s);
  // The working directory is shared by the process too, so it is put back before the result is
  // judged.
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_TRUE(relative_ok);
  EXPECT_EQ(read_file(path("rel.wav")).size(), 52u);

  // Writing through a link replaces the file it points to and keeps the link.
  write_file(path("real.wav"), "old");
  // A relative link target is resolved from the link's own directory, not from the working
  // directory.
  ASSERT_EQ(symlink("real.wav", path("link.wav").c_str()), 0);
  ASSERT_TRUE(write_wav(path("link.wav"), 48000.0, 1, &s, &s));
  struct stat st;
  ASSERT_EQ(lstat(path("link.wav").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(path("real.wav")).size(), 52u);
  EXPECT_EQ(list_dir(dir_).size(), 3u);
}

TEST_F(WavWriterTest, DevicesAreWrittenInPlace) {
  const float s = 0.0f;
  EXPECT_TRUE(write_wav("/dev/null", 48000.0, 1, &s, &s));
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  // Renaming a finished file over the path would have left a regular file here.
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(WavWriterTest, FifoIsWrittenInPlace) {
  const std::string fifo = path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  size_t received = 0;
  // Opening a pipe for writing normally waits for a reader, and 160044 bytes exceed the usual pipe
  // capacity, so the reading must go on in parallel.
  std::thread reader([&] {
    const int fd = open(fifo.c_str(), O_RDONLY);
    if (fd < 0) return;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) received += size_t(n);
    close(fd);
  });
  std::vector<float> left(20000, 0.1f), right(20000, 0.2f);
  const bool ok = write_wav(fifo, 48000.0, 20000, left.data(), right.data());
  // The join must precede any look at received: it ends the reader's writes, so a plain variable
  // is enough.
  reader.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(received, 44u + 8u * 20000u);
  EXPECT_EQ(list_dir(dir_), std::vector<std::string>{"pipe"});
}

TEST_F(WavWriterTest, UnopenablePathsFailAndCreateNothing) {
  const float s = 0.0f;
  EXPECT_FALSE(write_wav(path("missing/x.wav"), 48000.0, 1, &s, &s));
  // The explicit length of 6 keeps the zero byte in the name. Passed on as a C string, the path
  // would end there and a file called "a" would appear.
  EXPECT_FALSE(write_wav(std::string(path("a")) + std::string("\0b.wav", 6), 48000.0, 1, &s, &s));
  EXPECT_FALSE(write_wav(path("trailing/"), 48000.0, 1, &s, &s));
  EXPECT_FALSE(write_wav(dir_, 48000.0, 1, &s, &s));  // a directory
  EXPECT_FALSE(write_wav("", 48000.0, 1, &s, &s));
  EXPECT_TRUE(list_dir(dir_).empty());
}

TEST_F(WavWriterTest, ReadOnlyDirectoryAndReadOnlyFile) {
  write_file(path("locked.wav"), "old");
  chmod(path("locked.wav").c_str(), 0444);
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
  // Permissions do not bind a privileged user; detect that rather than assume it.
  const int probe = open(path("probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (probe >= 0) {
    close(probe);
    unlink(path("probe").c_str());
    chmod(dir_.c_str(), 0755);
    GTEST_SKIP() << "permissions are not enforced for this user";
  }
  const float s = 0.0f;
  EXPECT_FALSE(write_wav(path("new.wav"), 48000.0, 1, &s, &s));
  EXPECT_FALSE(write_wav(path("locked.wav"), 48000.0, 1, &s, &s));
  // Now the directory allows changes, so only the mode 0444 of the file itself can cause the
  // refusal.
  chmod(dir_.c_str(), 0755);
  // A writable directory must not let the rename bypass a read-only file.
  EXPECT_FALSE(write_wav(path("locked.wav"), 48000.0, 1, &s, &s));
  EXPECT_EQ(read_file(path("locked.wav")), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(list_dir(dir_), std::vector<std::string>{"locked.wav"});
}

TEST_F(WavWriterTest, FullDeviceFails) {
  struct stat st;
  if (stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
  const float s = 0.0f;
  // 52 bytes fit in the writer's buffer, so the error may surface only when that is flushed, and
  // it must still reach the result.
  EXPECT_FALSE(write_wav("/dev/full", 48000.0, 1, &s, &s));
}

TEST_F(WavWriterTest, WriteFailingPartWayKeepsTheOldFileAndLeavesNoTemporary) {
  const std::string target = path("keep.wav");
  write_file(target, "previous contents");
  const int32_t n = 100000;  // 800 kB against a 64 kB limit
  std::vector<float> left(n, 0.5f), right(n, 0.5f);
  // The limit is set in a child process, because it applies to the whole process and an ordinary
  // user cannot raise a lowered hard limit again.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default this signal kills the process; ignored, it lets the write call return an error
    // instead.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 65536;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    // The exit code is turned round: 0 means that write_wav reported failure. _exit skips the exit
    // handlers and stream buffers inherited from the parent.
    _exit(write_wav(target, 48000.0, n, left.data(), right.data()) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code to read, so that case is ruled out first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "write_wav must report the failed write";
  const std::string kept = "previous contents";
  EXPECT_EQ(read_file(target), Bytes(kept.begin(), kept.end()));
  EXPECT_EQ(list_dir(dir_), std::vector<std::string>{"keep.wav"});
}

}  // namespace
}  // namespace er
