#include "cli/cli.h"

#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "cli/check_command.h"
#include "json/json_value.h"
#include "render/job_file.h"
#include "render/render_driver.h"
#include "values/value_scaling.h"
#include "values/value_table.h"

namespace er {
namespace {

// Engine state size announced by both reports, whatever the size of the Engine record.
constexpr int kReportedStateBytes = 33696;
constexpr int kReportVersion = 1;

constexpr const char* kUsageLine =
    "usage: engine-render [--version | --values-json [OUT] | render [--strict] JOB.json | check JOB.json...]";

void print_message(std::string_view text, std::string_view operand) {
  std::string line;
  line.reserve(text.size() + operand.size() + 1);
  line.append(text).append(operand).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// False when standard output did not take the whole text.
bool print_report(const std::string& text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  const bool flushed = std::fflush(stdout) == 0;
  return written && flushed;
}

// Closing is part of writing: buffered bytes that cannot be stored fail there.
bool write_whole_file(const char* path, const std::string& text) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = std::fclose(file) == 0;
  return written && closed;
}

void append_quoted(std::string& out, const char* text) {
  out.push_back('"');
  out.append(text);
  out.push_back('"');
}

void append_member_name(std::string& out, const char* name, bool first = false) {
  if (!first) out.append(", ");
  append_quoted(out, name);
  out.append(": ");
}

void append_choices(std::string& out, const ValueSpec& row) {
  out.push_back('[');
  for (int i = 0; i < row.choice_count; ++i) {
    if (i > 0) out.append(", ");
    append_quoted(out, row.choices[i]);
  }
  out.push_back(']');
}

void append_value_line(std::string& out, const ValueSpec& row) {
  out.append("    {");
  append_member_name(out, "id", true);
  out.append(std::to_string(row.id));
  append_member_name(out, "key");
  append_quoted(out, row.key);
  append_member_name(out, "name");
  append_quoted(out, row.name);
  append_member_name(out, "label");
  append_quoted(out, row.label);
  append_member_name(out, "kind");
  append_quoted(out, value_kind_word(row.kind));
  append_member_name(out, "min");
  out.append(format_report_number(row.min));
  append_member_name(out, "max");
  out.append(format_report_number(row.max));
  append_member_name(out, "def");
  out.append(format_report_number(row.def));
  append_member_name(out, "def_real");
  out.append(format_report_number(value_to_real(row.id, row.def)));
  append_member_name(out, "curve");
  append_quoted(out, value_curve_word(row.curve));
  append_member_name(out, "unit");
  append_quoted(out, value_unit_word(row.unit));
  if (row.choice_count > 0 && row.choices != nullptr) {
    append_member_name(out, "choices");
    append_choices(out, row);
  }
  out.push_back('}');
}

std::string build_render_report(size_t rendered) {
  return "{\"ok\": true, \"rendered\": " + std::to_string(rendered) + "}\n";
}

int finish_with_report(const std::string& report) { return print_report(report) ? 0 : 1; }

// Jobs run in order; the first failure ends the command with its message and no report.
int render_jobs(JsonValue root) {
  const JobDefaults defaults = job_defaults_of(root);
  const JobList jobs = jobs_of(root);
  for (const JsonValue job : jobs) {
    std::string error;
    if (!render_job(job, defaults, error)) {
      print_message(error, "");
      return 1;
    }
  }
  return finish_with_report(build_render_report(jobs.size()));
}

int run_version_command(const char* /*operand*/) { return finish_with_report(build_identity_record()); }

// Memory that runs out while the job file is held or parsed ends the command with a message,
// never with an uncaught exception.
int render_guarded(const char* operand, bool strict) {
  try {
    return run_render_command(operand, strict);
  } catch (const std::bad_alloc&) {
    print_message("out of memory: ", operand);
    return 1;
  }
}

int run_render_operand(const char* operand) { return render_guarded(operand, false); }

struct Command {
  const char* word;
  bool needs_operand;  // without it the word is not recognised
  int (*run)(const char* operand);  // operand is nullptr when absent
};

constexpr Command kCommands[] = {
    {"--version", false, run_version_command},
    {"--values-json", false, run_values_command},
    {"render", true, run_render_operand},
};

}  // namespace

std::string format_report_number(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

std::string build_identity_record() {
  return "{\"uid\": \"korvante.engine\", \"version\": " + std::to_string(kReportVersion) +
         ", \"values\": " + std::to_string(kValueCount) +
         ", \"state_bytes\": " + std::to_string(kReportedStateBytes) + "}\n";
}

std::string build_values_report() {
  std::string out;
  out.reserve(16384);
  out.append("{\n");
  out.append("  \"uid\": \"korvante.engine\",\n");
  out.append("  \"name\": \"KORVANTE\",\n");
  out.append("  \"version\": ").append(std::to_string(kReportVersion)).append(",\n");
  out.append("  \"state_bytes\": ").append(std::to_string(kReportedStateBytes)).append(",\n");
  out.append("  \"values\": [\n");
  for (int id = 0; id < kValueCount; ++id) {
    append_value_line(out, kValueSpecs[id]);
    if (id + 1 < kValueCount) out.push_back(',');
    out.push_back('\n');
  }
  out.append("  ]\n");
  out.append("}\n");
  return out;
}

int run_values_command(const char* out_path) {
  const std::string report = build_values_report();
  if (out_path == nullptr) return finish_with_report(report);
  if (!write_whole_file(out_path, report)) {
    print_message("cannot write ", out_path);
    return 1;
  }
  return 0;
}

int run_render_command(const std::string& job_path, bool strict) {
  JobFile file;
  std::string error;
  if (!load_job_file(job_path, file, error)) {
    print_message(error, "");
    return 1;
  }
  if (strict && !passes_strict_check(file, job_path)) return 1;
  return render_jobs(file.root);
}

int run_cli(int argc, const char* const* argv) {
  if (argc < 2) {
    print_message(kUsageLine, "");
    return 1;
  }
  const std::string_view word = argv[1];
  const char* operand = argc > 2 ? argv[2] : nullptr;
  // `check` takes every word after it as a file; `render --strict` checks its file first.
  if (word == "check" && operand != nullptr) return run_check_command({argv + 2, argv + argc});
  if (word == "render" && operand != nullptr && std::string_view(operand) == "--strict") {
    if (argc > 3) return render_guarded(argv[3], true);
    operand = nullptr;
  }
  for (const Command& command : kCommands) {
    if (word != command.word) continue;
    if (command.needs_operand && operand == nullptr) break;
    return command.run(operand);
  }
  print_message("unknown command: ", word);
  return 1;
}

}  // namespace er
