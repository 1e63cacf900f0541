// An output file that is complete or not there at all. A regular file (or a new one) is
// written unnamed and takes its name, over any earlier file, only once it is complete, so
// a failed, abandoned or stopped write leaves the directory as it was. Devices, FIFOs,
// standard output, and a writable file in a directory that takes no new file, are written
// in place.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace er {

enum class OutputPlace {
  None,     // not open
  Unnamed,  // a file without a name in the target's directory, linked in when complete
  Named,    // a hidden temporary beside the target (where the file system has no unnamed
            // files), renamed over it when complete and removed if INT, TERM or HUP stop the run
  InPlace,  // the target itself
};

struct OutputFile {
  int fd = -1;
  OutputPlace place = OutputPlace::None;
  std::string target;  // the file replaced (a link's target, the link kept)
  std::string temp;    // the named temporary, while there is one
  int cleanup_slot = -1;

  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // abandons a file not committed
};

// Opens `path` for writing; false (nothing created) when it cannot be written.
bool output_open(OutputFile& file, const std::string& path);

// True when output_open would write `path` in place (see OutputPlace::InPlace), which
// cannot be taken back: a device, a FIFO, a link to nothing, a writable file that no
// replacing file could take the name of. Told before anything is opened.
bool output_written_in_place(const std::string& path);

// Standard output, written in place.
bool output_open_stdout(OutputFile& file);

// Writes all of `data`; false when a write failed.
bool output_write(OutputFile& file, const void* data, size_t size);

// Writes all of `data` to the descriptor `fd`, going on after interruptions and short
// writes; false when a write failed.
bool write_all(int fd, const void* data, size_t size);

// Closes the file and gives it its name, with the replaced file's mode (and its owner and
// group where this user may give them). False when the close or the naming failed; the
// temporary is gone either way.
bool output_commit(OutputFile& file);

// Closes the file and drops it: a replacing file leaves the earlier one untouched.
void output_abandon(OutputFile& file);

// `bytes` as the whole content of `path`, complete or not at all; false when it could not
// be written.
bool write_file_whole(const std::string& path, std::string_view bytes);

// Whether unnamed files are tried (true by default): false makes every replacing file a
// named temporary, as on a file system without unnamed files. For tests.
void output_allow_unnamed(bool allowed);

}  // namespace er
