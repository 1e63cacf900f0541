// `render [OPTION]... JOB.json...`: every job of every file, in order.
#pragma once

#include "cli/render_options.h"

namespace er {

// The render of the options read from the words after `render` (their --help is the
// dispatch's); returns the exit status.
int run_render_command(const RenderOptions& options);

}  // namespace er
