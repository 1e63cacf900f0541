#include "render/sndfile_library.h"

#include <dlfcn.h>

#include <mutex>

namespace er {
namespace {

// The name the library's runtime package installs.
constexpr const char* kLibraryName = "libsndfile.so.1";

template <typename Function>
bool bind(void* handle, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(handle, name));
  return function != nullptr;
}

bool load(SndfileLibrary& library) {
  // Kept for the life of the process: the loaded code must not go while a file is open.
  void* handle = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return false;
  return bind(handle, "sf_open_virtual", library.open_virtual) && bind(handle, "sf_command", library.command) &&
         bind(handle, "sf_writef_int", library.writef_int) && bind(handle, "sf_error", library.error) &&
         bind(handle, "sf_close", library.close);
}

}  // namespace

const SndfileLibrary* sndfile_library() {
  static SndfileLibrary library{};
  static bool loaded = false;
  static std::once_flag once;
  std::call_once(once, [] { loaded = load(library); });
  return loaded ? &library : nullptr;
}

}  // namespace er
