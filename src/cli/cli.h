// Command dispatch, reports and the render command.
#pragma once

#include <string>

namespace er {

// The whole command line; returns the exit status.
int run_cli(int argc, const char* const* argv);

// The one-line identity record, newline included.
std::string build_identity_record();

// The values report, newline included.
std::string build_values_report();

// `--values-json [OUT]`: out_path nullptr writes to standard output.
int run_values_command(const char* out_path);

// The usage line, without a newline.
std::string usage_line();

// `--help`: the usage line and the commands on standard output; the exit status.
int print_help();

// A float in the stream's default notation (6 significant digits).
std::string format_report_number(float value);

}  // namespace er
