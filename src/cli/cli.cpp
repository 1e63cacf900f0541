/*
 * Runs the command line: the first word picks a row of one command table, and that row's function
 * gets the remaining words and returns the exit status. The usage line and the help are built from
 * the same table, so a command added there can be run and is listed in both. The identity record
 * and the values report are assembled as JSON text by functions that only return strings; the
 * commands print or write them, and the Python module hands out the same text.
 */
#include "cli/cli.h"

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/check_command.h"
#include "cli/console.h"
#include "cli/render_command.h"
#include "cli/render_options.h"
#include "render/output_file.h"
#include "values/value_scaling.h"
#include "values/value_table.h"

namespace er {
namespace {

// Engine state size announced by both reports, whatever the size of the Engine record.
constexpr int kReportedStateBytes = 33696;
// Written as "version" in both reports, so the two agree on it.
constexpr int kReportVersion = 1;


// The text is copied as it stands, without JSON escaping, so it must hold no quote, backslash or
// control character, and must not be null.
void append_quoted(std::string& out, const char* text) {
  out.push_back('"');
  out.append(text);
  out.push_back('"');
}

// The separating comma goes before a name, not after a value, so only the object's first member
// has to say it is first and an optional last member needs no special care.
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

// Appends one value's object without a comma or line break after it; the caller adds those, as it
// knows which row is the last. "def" is the stored default, and "def_real" is the same number
// passed through value_to_real.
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
  // A value without choices has no "choices" member at all, rather than an empty list.
  if (row.choice_count > 0 && row.choices != nullptr) {
    append_member_name(out, "choices");
    append_choices(out, row);
  }
  out.push_back('}');
}

int run_version_command(std::span<const char* const> /*words*/) {
  return finish_with_report(build_identity_record());
}

// "-" names standard output, as it does for a job's "out".
int run_values_words(std::span<const char* const> words) {
  // The emptiness test must come first, since front() needs a word to return. Words after the
  // first are ignored.
  const bool to_stdout = words.empty() || std::string_view(words.front()) == "-";
  return run_values_command(to_stdout ? nullptr : words.front());
}

int run_help_command(std::span<const char* const> /*words*/) { return print_help(); }

// A bad option is reported before anything else; --help stands for the help.
int run_render_words(std::span<const char* const> words) {
  RenderOptions options;
  std::string error;
  if (!parse_render_options(words, options, error)) {
    print_message(error);
    return 1;
  }
  return options.help ? print_help() : run_render_command(options);
}

int run_check_words(std::span<const char* const> words) {
  return run_check_command(std::vector<std::string>(words.begin(), words.end()));
}

// One row of the command table. What run returns becomes the exit status of the program.
struct Command {
  const char* word;
  const char* alias;      // another spelling, or nullptr
  const char* synopsis;   // its part of the usage line
  const char* help_name;  // how the help lists it
  const char* summary;    // what the help says of it
  bool needs_operand;     // without a word after it the word is not recognised
  int (*run)(std::span<const char* const> words);  // the words after the command word
};

// The usage line and the help list the commands in this order.
constexpr Command kCommands[] = {
    {"--help", "-h", "--help", "--help, -h", "this help, on standard output", false, run_help_command},
    {"--version", nullptr, "--version", "--version", "the identity record, on standard output", false,
     run_version_command},
    {"--values-json", nullptr, "--values-json [OUT]", "--values-json [OUT]",
     "the value catalogue, on standard output or into OUT (\"-\": standard output)", false, run_values_words},
    {"render", nullptr, "render [OPTION]... JOB.json...", "render JOB.json...",
     "render each file's jobs in order (\"-\": standard input)", true, run_render_words},
    {"check", nullptr, "check JOB.json...", "check JOB.json...",
     "report what each file says that the renderer ignores or replaces", true, run_check_words},
};

// The column where the help's descriptions start.
constexpr size_t kHelpColumn = 23;

// The command word's row, or nullptr.
const Command* find_command(std::string_view word) {
  // A word must match in full, as no prefixes are accepted. The alias is tested for nullptr first
  // because a string view cannot be compared with a null pointer.
  for (const Command& command : kCommands) {
    if (word == command.word || (command.alias != nullptr && word == command.alias)) return &command;
  }
  return nullptr;
}

std::string help_text() {
  std::string text = usage_line() + "\n\nCommands:\n";
  for (const Command& command : kCommands) {
    std::string line = std::string("  ") + command.help_name;
    // Pads with spaces up to the column: "  render JOB.json..." is 20 characters long and gets 3
    // more. A line already 23 or longer still gets one space, so the name and its summary never
    // run together.
    line.resize(line.size() < kHelpColumn ? kHelpColumn : line.size() + 1, ' ');
    text += line + command.summary + "\n";
  }
  text += "\nOptions of render:\n";
  text += kRenderOptionsHelp;
  text +=
      "\nA job whose \"out\" is \"-\" writes its file to standard output; the report\n"
      "then goes to standard error.\n"
      "Exit status: 0 on success, 1 after a one-line message on standard error.\n";
  return text;
}

}  // namespace

// %g keeps six significant digits and drops trailing zeros: 0.5 gives "0.5" and 1234567 gives
// "1.23457e+06". The longest such text is far shorter than the buffer.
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
  // Only saves regrowing the string; a longer report still fits.
  out.reserve(16384);
  out.append("{\n");
  out.append("  \"uid\": \"korvante.engine\",\n");
  out.append("  \"name\": \"KORVANTE\",\n");
  out.append("  \"version\": ").append(std::to_string(kReportVersion)).append(",\n");
  out.append("  \"state_bytes\": ").append(std::to_string(kReportedStateBytes)).append(",\n");
  out.append("  \"values\": [\n");
  for (int id = 0; id < kValueCount; ++id) {
    append_value_line(out, kValueSpecs[id]);
    // JSON allows no comma after the last element, so the last row goes without.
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
  // Complete or not at all: a failed write leaves an earlier file as it was.
  if (!write_file_whole(out_path, report)) {
    print_message("cannot write ", out_path);
    return 1;
  }
  return 0;
}

std::string usage_line() {
  std::string line = "usage: engine-render [";
  for (const Command& command : kCommands) {
    // Comparing addresses tells the first row from the others, so " | " stands only between
    // synopses.
    if (&command != kCommands) line += " | ";
    line += command.synopsis;
  }
  return line + "]";
}

int print_help() { return finish_with_report(help_text()); }

int run_cli(int argc, const char* const* argv) {
  // This must come before the span is made: with argc 1, argc - 2 would become a huge size. For
  // "render a.json" argc is 3, and the span holds one word.
  if (argc < 2) {
    print_message(usage_line());
    return 1;
  }
  const std::string_view word = argv[1];
  const std::span<const char* const> words(argv + 2, static_cast<size_t>(argc - 2));
  const Command* command = find_command(word);
  // A command that needs an operand is refused here when it stands alone, with the same message as
  // an unknown word, so the render and check functions are called with at least one word.
  if (command == nullptr || (command->needs_operand && words.empty())) {
    print_message("unknown command: ", word);
    return 1;
  }
  return command->run(words);
}

}  // namespace er
