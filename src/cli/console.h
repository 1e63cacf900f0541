// The standard streams as the commands use them: one-line messages on standard error and
// reports on standard output (or on standard error while standard output carries audio).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace er {

// Writes `text`, then `operand` verbatim, then a newline, to standard error.
void print_message(std::string_view text, std::string_view operand = {});

// Writes `report` to `stream`; exit status 0, or 1 after "cannot write -" when the stream
// did not take it all (a closed pipe, a full disk).
int finish_with_report(const std::string& report, std::FILE* stream = stdout);

}  // namespace er
