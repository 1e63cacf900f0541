// `render [OPTION]... JOB.json...`: every job of every file, in order.
#pragma once

#include <span>

namespace er {

// The words after `render`; returns the exit status.
int run_render_command(std::span<const char* const> words);

}  // namespace er
