#include <csignal>
#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "lanes/isa.h"

int main(int argc, char** argv) {
  // A reader that goes away (a closed pipe, `head -c`) fails a write like any other, with
  // a message and status 1, instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::string error;
  if (!er::choose_lane_isa_from_environment(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return er::run_cli(argc, argv);
}
