#include "render/sound_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "render/output_file.h"
#include "render/sndfile_library.h"

namespace er {
namespace {

// FLAC's compression levels 0 to 2 predict with fixed polynomials, in integers only; the
// higher levels fit linear predictors in floating point, whose rounding (and with it the
// stream's bytes, though never its samples) may follow the processor's instruction set.
// Level 2, the best of the fixed ones, keeps a job's bytes the same everywhere. The
// library maps its setting from 0 to 1 onto the levels 0 to 8.
constexpr double kFlacCompression = 2.0 / 8.0;

int library_format(OutputFormat format) {
  switch (format) {
    case OutputFormat::S16:
      return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case OutputFormat::Flac:
      return SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    default:
      return SF_FORMAT_WAV | SF_FORMAT_PCM_24;
  }
}

SoundSink& sink_of(void* user) { return *static_cast<SoundSink*>(user); }

bool pwrite_all(int fd, const unsigned char* data, int64_t size, int64_t at) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, static_cast<size_t>(size), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= n;
    at += n;
  }
  return true;
}

// A FLAC stream's length: the 36-bit sample count at byte 21 of the file, behind the
// signature (4 bytes), the block header (4) and 13 bytes of the stream information, after
// the low four bits of the sample size less one (23, for 24 bits).
constexpr int64_t kFlacLengthAt = 21;
constexpr size_t kFlacLengthBytes = 5;

void put_flac_length(unsigned char* out, int32_t frames) {
  const uint64_t n = static_cast<uint64_t>(frames);
  out[0] = static_cast<unsigned char>(((24 - 1) & 0x0f) << 4 | ((n >> 32) & 0x0f));
  for (int i = 1; i < 5; ++i) out[i] = static_cast<unsigned char>(n >> (8 * (4 - i)));
}

// Sends bytes at the stream's end; those in the head's place go out as the head holds them.
bool send_forward(SoundSink& sink, const unsigned char* data, int64_t size) {
  const int64_t head_end = sink.head_at + static_cast<int64_t>(sink.head_size);
  while (size > 0) {
    const bool in_head = sink.end >= sink.head_at && sink.end < head_end;
    const int64_t until = in_head ? head_end : (sink.end < sink.head_at ? sink.head_at : sink.end + size);
    const int64_t n = std::min(size, until - sink.end);
    if (!write_all(sink.fd, in_head ? sink.head + (sink.end - sink.head_at) : data, static_cast<size_t>(n))) {
      return false;
    }
    data += n;
    size -= n;
    sink.end += n;
  }
  return true;
}

// A rewrite of bytes a forward stream sent already: the last rewrite of the head decides
// whether the head sent was the library's final one; anything else is dropped.
void note_rewrite(SoundSink& sink, const unsigned char* data, int64_t at, int64_t size) {
  const int64_t head_end = sink.head_at + static_cast<int64_t>(sink.head_size);
  if (at >= head_end || at + size <= sink.head_at) return;
  sink.head_confirmed = at == sink.head_at && size == static_cast<int64_t>(sink.head_size) &&
                        std::memcmp(data, sink.head, sink.head_size) == 0;
}

sf_count_t sink_length(void* user) { return sink_of(user).end; }

sf_count_t sink_seek(sf_count_t offset, int whence, void* user) {
  SoundSink& sink = sink_of(user);
  const int64_t from = whence == SEEK_CUR ? sink.pos : (whence == SEEK_END ? sink.end : 0);
  const int64_t to = from + offset;
  if (to < 0 || (!sink.seekable && to > sink.end)) return -1;
  sink.pos = to;
  return to;
}

sf_count_t sink_read(void*, sf_count_t, void*) { return 0; }  // a file being written is not read

sf_count_t sink_write(const void* data, sf_count_t size, void* user) {
  SoundSink& sink = sink_of(user);
  if (sink.failed || size < 0) return 0;
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (sink.seekable) {
    if (!pwrite_all(sink.fd, bytes, size, sink.base + sink.pos)) {
      sink.failed = true;
      return 0;
    }
    sink.pos += size;
    sink.end = std::max(sink.end, sink.pos);
    return size;
  }
  const int64_t behind = std::min<int64_t>(size, std::max<int64_t>(sink.end - sink.pos, 0));
  if (behind > 0) note_rewrite(sink, bytes, sink.pos, behind);
  if (size > behind && !send_forward(sink, bytes + behind, size - behind)) {
    sink.failed = true;
    return 0;
  }
  sink.pos += size;
  return size;
}

sf_count_t sink_tell(void* user) { return sink_of(user).pos; }

SF_VIRTUAL_IO g_sink_io = {sink_length, sink_seek, sink_read, sink_write, sink_tell};

// A regular file is written where the library seeks, from where the descriptor stands
// (standard output may have written before); anything else, or a file that only appends,
// is a forward stream.
void start_sink(SoundSink& sink, int fd) {
  sink = SoundSink{};
  sink.fd = fd;
  struct stat info {};
  const int flags = ::fcntl(fd, F_GETFL);
  const off_t start = ::lseek(fd, 0, SEEK_CUR);
  sink.seekable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flags >= 0 && (flags & O_APPEND) == 0 &&
                  start >= 0;
  sink.base = sink.seekable ? start : 0;
}

}  // namespace

SoundFile::~SoundFile() {
  if (handle != nullptr) sound_close(*this);
}

bool sound_open(SoundFile& file, int fd, OutputFormat format, double rate, int32_t frames) {
  if (file.handle != nullptr) sound_close(file);
  const SndfileLibrary* library = sndfile_library();
  if (library == nullptr || format == OutputFormat::F32) return false;
  start_sink(file.sink, fd);
  if (!file.sink.seekable && format == OutputFormat::Flac) {
    put_flac_length(file.sink.head, frames);
    file.sink.head_at = kFlacLengthAt;
    file.sink.head_size = kFlacLengthBytes;
  } else if (!file.sink.seekable) {
    wav_pcm_header(file.sink.head, rate, frames, output_format_bits(format));
    file.sink.head_size = kWavHeaderBytes;
  }
  SF_INFO info{};
  info.samplerate = wav_sample_rate(rate);
  info.channels = 2;
  info.format = library_format(format);
  file.handle = library->open_virtual(&g_sink_io, SFM_WRITE, &info, &file.sink);
  if (file.handle == nullptr) return false;
  double level = kFlacCompression;
  const bool set = format != OutputFormat::Flac ||
                   library->command(file.handle, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) == SF_TRUE;
  // Writing the header now starts the encoder (and takes its memory) here rather than at
  // the first frames. An encoder that refuses the setting writes no header, and says
  // nothing else: the file fails here, before anything is rendered.
  library->command(file.handle, SFC_UPDATE_HEADER_NOW, nullptr, 0);
  const bool started = file.sink.end > 0 && library->error(file.handle) == SF_ERR_NO_ERROR;
  if (!set || !started || file.sink.failed) {
    sound_close(file);
    return false;
  }
  return true;
}

bool sound_write(SoundFile& file, const int32_t* frames, int32_t count) {
  if (file.handle == nullptr) return false;
  return sndfile_library()->writef_int(file.handle, frames, count) == count && !file.sink.failed;
}

bool sound_close(SoundFile& file) {
  if (file.handle == nullptr) return false;
  const bool closed = sndfile_library()->close(file.handle) == 0;
  file.handle = nullptr;
  SoundSink& sink = file.sink;
  const bool complete = closed && !sink.failed && (sink.head_size == 0 || sink.head_confirmed);
  // Later output on a shared descriptor goes after the file.
  if (complete && sink.seekable) ::lseek(sink.fd, static_cast<off_t>(sink.base + sink.end), SEEK_SET);
  return complete;
}

}  // namespace er
