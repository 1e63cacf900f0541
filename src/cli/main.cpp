#include <csignal>

#include "cli/cli.h"

int main(int argc, char** argv) {
  // A reader that goes away (a closed pipe, `head -c`) fails a write like any other, with
  // a message and status 1, instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  return er::run_cli(argc, argv);
}
