/*
 * Puts one-line messages and finished reports on the standard streams, flushing each at once so
 * that a report that fails to get out becomes exit status 1.
 */
#include "cli/console.h"

#include "render/wav_writer.h"

namespace er {

void print_message(std::string_view text, std::string_view operand) {
  std::string line;
  line.reserve(text.size() + operand.size() + 1);
  line.append(text).append(operand).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

int finish_with_report(const std::string& report, std::FILE* stream) {
  const bool written = std::fwrite(report.data(), 1, report.size(), stream) == report.size();
  // A short report may still sit in the stream's buffer after fwrite, so a full disk can show up
  // only here.
  const bool flushed = std::fflush(stream) == 0;
  if (written && flushed) return 0;
  // Standard output is "-" wherever this program names it.
  if (stream == stdout) print_message("cannot write ", kStandardOutputPath);
  return 1;
}

}  // namespace er
