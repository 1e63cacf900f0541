#include "cli/progress_line.h"

#include <sys/ioctl.h>

#include <string_view>

#include "render/output_file.h"

namespace er {
namespace {

constexpr std::chrono::milliseconds kRedrawInterval{100};

// Back to the start of the line, then clear to its end.
constexpr std::string_view kEraseLine = "\r\x1b[K";

// A line longer than the terminal would wrap, and the carriage return would no longer
// reach its start.
size_t terminal_width(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 0;
  return size.ws_col;
}

}  // namespace

std::string progress_text(const RunView& view) {
  if (view.first >= view.total) return {};
  const size_t first = view.first + 1;
  const size_t last = view.last > view.first ? view.last : first;
  std::string text = last > first ? "jobs " + std::to_string(first) + "-" + std::to_string(last)
                                  : "job " + std::to_string(first);
  text += " of " + std::to_string(view.total);
  if (view.frames_total > 0) {
    text += ": " + std::to_string(view.frames_done) + " of " + std::to_string(view.frames_total) + " frames (" +
            std::to_string(view.frames_done * 100 / view.frames_total) + "%)";
  }
  return text;
}

void progress_show(ProgressLine& line, const RunView& view) {
  const auto now = std::chrono::steady_clock::now();
  if (line.shown && now - line.drawn < kRedrawInterval) return;
  std::string text = progress_text(view);
  if (text.empty()) return;
  const size_t width = terminal_width(line.fd);
  if (width > 1 && text.size() > width - 1) text.resize(width - 1);
  // A display that cannot be written is given up, not reported.
  const std::string drawn = std::string(kEraseLine) + text;
  write_all(line.fd, drawn.data(), drawn.size());
  line.shown = true;
  line.drawn = now;
}

void progress_erase(ProgressLine& line) {
  if (!line.shown) return;
  write_all(line.fd, kEraseLine.data(), kEraseLine.size());
  line.shown = false;
}

}  // namespace er
