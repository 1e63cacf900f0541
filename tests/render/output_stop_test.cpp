// A run stopped part way through writing a file, by any signal, leaves the directory as it
// was: the earlier file keeps its bytes and no temporary stays beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "cli/run_binary.h"
#include "render/output_file.h"
#include "render/output_test_support.h"
#include "render/wav_writer.h"

namespace er {
namespace {

using test::dir_names;
using test::read_file;
using test::ScratchDir;
using test::write_file;

// Eight supersaw voices for 2000 beats: far longer to render than any test waits.
std::string long_job(const std::string& out, const char* format) {
  std::string notes;
  for (int pitch = 48; pitch < 64; pitch += 2) {
    if (!notes.empty()) notes += ", ";
    notes += R"({"start": 0, "duration": 2000, "pitch": )" + std::to_string(pitch) + "}";
  }
  return R"({"out": ")" + out + R"(", "format": ")" + format + R"(", "beats": 2000,
             "values": {"osc1_type": 1, "osc1_detune": 40, "flt_type": 6, "flt_res": 50}, "notes": [)" +
         notes + "]}";
}

enum class Target { NewFile, ExistingFile, LinkToExistingFile };

const char* target_name(Target target) {
  switch (target) {
    case Target::NewFile:
      return "new file";
    case Target::ExistingFile:
      return "existing file";
    default:
      return "link to an existing file";
  }
}

// Lays out the directory for `target`; the file written is "out.wav".
void lay_out(const ScratchDir& dir, Target target) {
  if (target == Target::ExistingFile) {
    ASSERT_TRUE(write_file(dir.file("out.wav"), "earlier bytes"));
  }
  if (target == Target::LinkToExistingFile) {
    ASSERT_TRUE(write_file(dir.file("real.wav"), "earlier bytes"));
    ASSERT_EQ(::symlink("real.wav", dir.file("out.wav").c_str()), 0);
  }
}

// The directory after the stop: the same names, the earlier file's bytes, the link a link.
void expect_as_before(const ScratchDir& dir, Target target, const std::vector<std::string>& before) {
  EXPECT_EQ(dir_names(dir.path().string()), before);
  if (target == Target::ExistingFile) {
    EXPECT_EQ(read_file(dir.file("out.wav")), "earlier bytes");
  }
  if (target == Target::LinkToExistingFile) {
    EXPECT_EQ(read_file(dir.file("real.wav")), "earlier bytes");
    struct stat info {};
    ASSERT_EQ(::lstat(dir.file("out.wav").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
  }
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGKILL};
constexpr Target kTargets[] = {Target::NewFile, Target::ExistingFile, Target::LinkToExistingFile};

// The real binary, stopped once it has written part of its file.
TEST(OutputStop, EverySignalDuringARenderLeavesTheDirectoryAsItWas) {
  for (const char* format : {"f32", "flac"}) {
    for (const Target target : kTargets) {
      for (const int sig : kSignals) {
        SCOPED_TRACE(std::string(format) + ", " + target_name(target) + ", signal " + std::to_string(sig));
        ScratchDir jobs, dir;
        ASSERT_TRUE(write_file(jobs.file("job.json"), long_job(dir.file("out.wav"), format)));
        lay_out(dir, target);
        const std::vector<std::string> before = dir_names(dir.path().string());

        const pid_t pid = test::start_program(ENGINE_RENDER_BIN, {"render", jobs.file("job.json")}, jobs.path());
        ASSERT_GT(pid, 0);
        const bool writing = test::wait_until([&] { return test::writing_into(pid, dir.path().string()); }, 30.0);
        ::kill(pid, sig);
        const int wait_status = test::wait_at_most(pid, 30.0);
        ASSERT_TRUE(writing) << "the render never started writing";
        ASSERT_NE(wait_status, -1) << "the render did not stop";
        EXPECT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == sig) << "status " << wait_status;
        expect_as_before(dir, target, before);
      }
    }
  }
}

// Where a file system has no unnamed files, the file is written under a hidden name, which
// INT, TERM and HUP remove before they end the process. KILL cannot be caught: then only
// the temporary may stay, and the earlier file is still whole.
TEST(OutputStop, NamedTemporaryIsRemovedByTheStopSignals) {
  for (const Target target : kTargets) {
    for (const int sig : kSignals) {
      SCOPED_TRACE(std::string(target_name(target)) + ", signal " + std::to_string(sig));
      ScratchDir dir;
      lay_out(dir, target);
      const std::vector<std::string> before = dir_names(dir.path().string());
      const std::string out = dir.file("out.wav");
      // Writes slowly, and runs out of promised frames (failing) after some seconds.
      const pid_t pid = test::start_child([&] {
        output_allow_unnamed(false);
        const float silence[256] = {};
        WavStream stream;
        if (!wav_open(stream, out, 48000.0, 256 * 4000)) return false;
        while (wav_append(stream, silence, silence, 256)) ::usleep(1000);
        return false;
      });
      ASSERT_GT(pid, 0);
      const bool writing = test::wait_until([&] { return test::writing_into(pid, dir.path().string()); }, 30.0);
      ::kill(pid, sig);
      const int wait_status = test::wait_at_most(pid, 30.0);
      ASSERT_TRUE(writing);
      ASSERT_NE(wait_status, -1);
      EXPECT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == sig) << "status " << wait_status;
      if (sig == SIGKILL) {
        std::vector<std::string> after = dir_names(dir.path().string());
        ASSERT_EQ(after.size(), before.size() + 1);
        for (const std::string& name : after) {
          if (name.rfind(".", 0) == 0) ::unlink(dir.file(name).c_str());
        }
      }
      expect_as_before(dir, target, before);
    }
  }
}

// A stop signal the program ignores stays ignored: the write goes on and completes.
TEST(OutputStop, IgnoredSignalIsLeftToTheProgram) {
  ScratchDir dir;
  const std::string out = dir.file("out.wav");
  ASSERT_TRUE(write_file(out, "earlier bytes"));
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = test::start_child([&] {
    ::signal(SIGHUP, SIG_IGN);
    output_allow_unnamed(false);
    const float silence[64] = {};
    WavStream stream;
    if (!wav_open(stream, out, 48000.0, 64 * 1000) || !wav_append(stream, silence, silence, 64)) return false;
    if (::write(ready[1], "x", 1) != 1) return false;
    ::sleep(1);  // HUP arrives meanwhile
    for (int k = 1; k < 1000; ++k) {
      if (!wav_append(stream, silence, silence, 64)) return false;
    }
    return wav_finish(stream);
  });
  ASSERT_GT(pid, 0);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::kill(pid, SIGHUP);
  const int wait_status = test::wait_at_most(pid, 30.0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(test::status_of(wait_status), 0);
  EXPECT_EQ(read_file(out).size(), 44u + 8u * 64u * 1000u);
  EXPECT_EQ(dir_names(dir.path().string()), std::vector<std::string>{"out.wav"});
}

}  // namespace
}  // namespace er
