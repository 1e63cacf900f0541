#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "lanes/isa.h"

int main(int argc, char** argv) {
  std::string error;
  if (!er::choose_lane_isa_from_environment(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return er::run_cli(argc, argv);
}
