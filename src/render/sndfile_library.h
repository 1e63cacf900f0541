// libsndfile, loaded when a job first writes an integer format. Most jobs write floats, and
// binding the library and its codecs at every start would about double the start-up time
// of a process, which counts for scripts that start one process per patch.
#pragma once

#include <sndfile.h>

namespace er {

struct SndfileLibrary {
  decltype(&sf_open_virtual) open_virtual;
  decltype(&sf_command) command;
  decltype(&sf_writef_int) writef_int;
  decltype(&sf_error) error;
  decltype(&sf_close) close;
};

// The library's functions, or nullptr when it cannot be loaded.
const SndfileLibrary* sndfile_library();

}  // namespace er
