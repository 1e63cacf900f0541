/*
 * Passes the arguments to run_cli and returns its exit status.
 */
#include "cli/cli.h"

int main(int argc, char** argv) { return er::run_cli(argc, argv); }
