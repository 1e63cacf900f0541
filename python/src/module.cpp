// engine_render._engine: the Python face of the functions the command line calls. Jobs come
// in as JSON texts (bytes; the package turns dicts into text) and leave as float32 arrays of
// shape (frames, 2) that the engine renders into directly. The GIL is released while jobs
// are read and rendered, so Python threads render side by side; render_many spreads its jobs
// over threads of its own (job_batch.cpp says why renders on different threads never meet).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "cli/out_targets.h"
#include "job_batch.h"
#include "lanes/isa.h"
#include "render/job.h"
#include "render/job_check.h"
#include "render/job_file.h"
#include "render/render_driver.h"
#include "render/wav_writer.h"
#include "values/value_apply.h"
#include "values/value_scaling.h"
#include "values/value_table.h"

namespace py = pybind11;

namespace er::binding {
namespace {

// Raises `type` with the message, whose bytes (a job's "out", a path) need not be UTF-8.
[[noreturn]] void raise_message(PyObject* type, const std::string& message) {
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "backslashreplace");
  if (text != nullptr) {
    PyErr_SetObject(type, text);
    Py_DECREF(text);
  }
  throw py::error_already_set();
}

PyObject* exception_type_of(JobFailure failure) {
  return failure == JobFailure::OutOfMemory ? PyExc_MemoryError : PyExc_ValueError;
}

// The exception a render command's message stands for: files that cannot be read or written
// are the system's (OSError), memory is MemoryError, anything else a refused job.
PyObject* exception_type_of(const std::string& message) {
  if (message.starts_with("cannot read ") || message.starts_with("cannot write ")) return PyExc_OSError;
  return exception_type_of(failure_of_message(message));
}

std::string_view bytes_view(py::handle object) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (!PyBytes_Check(object.ptr()) || PyBytes_AsStringAndSize(object.ptr(), &data, &size) != 0) {
    throw py::type_error("a job text must be bytes");
  }
  return {data, static_cast<size_t>(size)};
}

// The result of one job, left and right interleaved: the bytes of its WAV file's data. It is
// made under the GIL, before the engine runs, which then writes straight into its buffer with
// the GIL released: no Python code can reach the array before the call returns it.
py::array_t<float> frames_array(int32_t frame_count) {
  return py::array_t<float>(std::vector<py::ssize_t>{frame_count, 2});
}

// for_each_job with the GIL released; a pending KeyboardInterrupt stops it between jobs.
bool run_released(size_t count, int threads, const std::function<void(size_t)>& work) {
  py::gil_scoped_release released;
  return for_each_job(count, threads, work, [] {
    py::gil_scoped_acquire held;
    return PyErr_CheckSignals() != 0;
  });
}

// Runs step(error) with the GIL released, raising the failure it returns with its message.
template <typename Step>
void run_step_or_raise(Step step) {
  std::string error;
  JobFailure failure;
  {
    py::gil_scoped_release released;
    failure = step(error);
  }
  if (failure != JobFailure::None) raise_message(exception_type_of(failure), error);
}

Job read_or_raise(const py::bytes& text, const JobDefaults& defaults) {
  const std::string_view view = bytes_view(text);
  Job job;
  run_step_or_raise([&](std::string& error) { return read_job_text(view, defaults, job, error); });
  return job;
}

// With strict, a job the check finds anything in renders nothing: ValueError with the lines.
void raise_findings(std::span<const CheckReport> reports, std::string_view name) {
  const std::string message = findings_message(reports, name);
  if (!message.empty()) raise_message(PyExc_ValueError, message);
}

void check_or_raise(const py::bytes& text, const JobDefaults& defaults) {
  const std::string_view view = bytes_view(text);
  CheckReport report;
  run_step_or_raise([&](std::string& error) { return check_job_text(view, defaults, "job", report, error); });
  raise_findings(std::span(&report, 1), "job");
}

py::array_t<float> render(const py::bytes& text, double rate, double bpm, bool raw_values, bool strict) {
  const JobDefaults defaults{rate, bpm, raw_values};
  if (strict) check_or_raise(text, defaults);
  const Job job = read_or_raise(text, defaults);
  py::array_t<float> frames = frames_array(job.frame_count);
  float* data = frames.mutable_data();
  bool rendered;
  {
    py::gil_scoped_release released;
    rendered = render_job_frames(job, data);
  }
  if (!rendered) raise_message(PyExc_MemoryError, "out of memory: " + job_name(job));
  return frames;
}

std::string job_index(size_t index) { return "jobs[" + std::to_string(index) + "]"; }
std::string job_label(size_t index) { return job_index(index) + ": "; }

// Every job is checked, on the batch's threads, before any is read.
void check_all_or_raise(std::span<const std::string_view> views, const JobDefaults& defaults, int threads) {
  const size_t count = views.size();
  std::vector<std::string> names(count);
  for (size_t i = 0; i < count; ++i) names[i] = job_index(i);
  std::vector<CheckReport> reports(count);
  std::vector<std::string> errors(count);
  std::vector<JobFailure> failures(count, JobFailure::None);
  if (!run_released(count, threads, [&](size_t i) {
        failures[i] = check_job_text(views[i], defaults, names[i], reports[i], errors[i]);
      })) {
    throw py::error_already_set();
  }
  for (size_t i = 0; i < count; ++i) {
    if (failures[i] != JobFailure::None) raise_message(exception_type_of(failures[i]), job_label(i) + errors[i]);
  }
  raise_findings(reports, "jobs");
}

// Every job is read before any is rendered, so a refused job costs no render time.
py::list render_many(const py::list& texts, double rate, double bpm, bool raw_values, int threads, bool strict) {
  const size_t count = texts.size();
  std::vector<std::string_view> views(count);
  for (size_t i = 0; i < count; ++i) views[i] = bytes_view(texts[i]);

  const JobDefaults defaults{rate, bpm, raw_values};
  if (strict) check_all_or_raise(views, defaults, threads);
  std::vector<Job> jobs(count);
  std::vector<std::string> errors(count);
  std::vector<JobFailure> failures(count, JobFailure::None);
  if (!run_released(count, threads,
                    [&](size_t i) { failures[i] = read_job_text(views[i], defaults, jobs[i], errors[i]); })) {
    throw py::error_already_set();
  }
  for (size_t i = 0; i < count; ++i) {
    if (failures[i] != JobFailure::None) raise_message(exception_type_of(failures[i]), job_label(i) + errors[i]);
  }

  py::list results(count);
  std::vector<float*> buffers(count);
  for (size_t i = 0; i < count; ++i) {
    py::array_t<float> frames = frames_array(jobs[i].frame_count);
    buffers[i] = frames.mutable_data();
    results[i] = std::move(frames);
  }
  std::vector<char> rendered(count, 0);
  if (!run_released(count, threads, [&](size_t i) { rendered[i] = render_job_frames(jobs[i], buffers[i]); })) {
    throw py::error_already_set();
  }
  for (size_t i = 0; i < count; ++i) {
    if (!rendered[i]) raise_message(PyExc_MemoryError, job_label(i) + "out of memory: " + job_name(jobs[i]));
  }
  return results;
}

int32_t job_frames(const py::bytes& text, double rate, double bpm, bool raw_values) {
  return read_or_raise(text, JobDefaults{rate, bpm, raw_values}).frame_count;
}

// What the render command refuses before anything renders: a job whose "out" is the job file
// itself, and a second job writing to standard output. False with the command's message.
bool outs_allowed(const std::string& path, const JobList& jobs, std::string& error) {
  std::vector<FileIdentity> job_file;
  FileIdentity identity;
  if (job_file_identity(path, identity)) job_file.push_back(identity);
  RunOuts outs{job_file};
  for (const JsonValue job : jobs) {
    const JsonValue out = json_find(job, "out");
    if (json_type(out) == JsonType::String && !admit_out(outs, std::string(json_text(out)), error)) return false;
  }
  return true;
}

// With strict, as `render --strict`: a file the check finds anything in renders nothing.
void check_file_or_raise(const JobFile& file, const std::string& path) {
  Findings findings;
  {
    py::gil_scoped_release released;
    check_job_root(file.root, findings);
  }
  const CheckReport report = check_report(file.text, path, findings);
  raise_findings(std::span(&report, 1), path);
}

// The render command of one file without its printing: the jobs in order, each written by
// the same render_job, the first failure raised with its message.
size_t render_file(const std::string& path, bool strict) {
  JobFile file;
  std::string error;
  bool loaded;
  {
    py::gil_scoped_release released;
    try {
      loaded = load_job_file(path, file, error);
    } catch (const std::bad_alloc&) {
      loaded = false;
      error = "out of memory: " + path;
    }
  }
  if (!loaded) raise_message(exception_type_of(error), error);

  const JobDefaults defaults = job_defaults_of(file.root);
  const JobList jobs = jobs_of(file.root);
  if (!outs_allowed(path, jobs, error)) raise_message(PyExc_ValueError, error);
  if (strict) check_file_or_raise(file, path);
  size_t rendered = 0;
  bool failed = false;
  std::vector<std::string> warnings;
  // One thread, so the jobs run in file order and a failure stops the ones after it.
  const bool completed = run_released(jobs.size(), 1, [&](size_t i) {
    if (failed) return;
    std::string warning;
    if (render_job(jobs[i], defaults, error, warning)) {
      ++rendered;
      if (!warning.empty()) warnings.push_back(std::move(warning));
    } else {
      failed = true;
    }
  });
  if (!completed) throw py::error_already_set();
  // A clipped integer-format file is a warning, as the command prints it, not a failure.
  for (const std::string& warning : warnings) {
    if (PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 1) != 0) throw py::error_already_set();
  }
  if (failed) raise_message(exception_type_of(error), error);
  return rendered;
}

// A value named as a "values" object names it: its key, or its id (an int, or its decimal
// text).
int value_id_of(py::handle key_or_id) {
  PyObject* object = key_or_id.ptr();
  if (PyUnicode_Check(object)) {
    // Lone surrogates from decoded bytes stand for those bytes, as in a job's text.
    const auto utf8 =
        py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(object, "utf-8", "surrogateescape"));
    if (!utf8) throw py::error_already_set();
    const std::string key(bytes_view(utf8));
    const std::optional<int> id = lookup_value_id(key);
    if (!id) raise_message(PyExc_ValueError, "unknown value key: " + key + suggest_value_key(key));
    return *id;
  }
  if (PyBool_Check(object) || !PyIndex_Check(object)) {
    throw py::type_error(std::string("a value is named by its key (str) or id (int), not ") + Py_TYPE(object)->tp_name);
  }
  const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(object));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  const long long id = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow != 0 || id < 0 || id >= kValueCount) {
    raise_message(PyExc_ValueError, "unknown value id: " + py::str(index).cast<std::string>() +
                                        "; ids run from 0 to " + std::to_string(kValueCount - 1));
  }
  return static_cast<int>(id);
}

// `convert` of a value over a number or an array of them. A number becomes a float as a
// job's number does, so a result is what the reader would make of the same number.
template <float (*Convert)(int, float)>
py::object convert_value(py::handle key_or_id, py::handle given) {
  const int id = value_id_of(key_or_id);
  using Numbers = py::array_t<double, py::array::forcecast>;
  // numpy would read a text as the number it spells, and None as NaN; neither is a number.
  PyObject* object = given.ptr();
  const bool readable = !PyUnicode_Check(object) && !PyBytes_Check(object) && object != Py_None;
  const Numbers numbers = readable ? Numbers::ensure(given) : Numbers();
  if (!readable || !numbers) {
    throw py::type_error(std::string("a value must be a number or an array of numbers, not ") +
                         Py_TYPE(object)->tp_name);
  }
  return py::vectorize([id](double x) { return Convert(id, nearest_float(x)); })(numbers);
}

}  // namespace
}  // namespace er::binding

PYBIND11_MODULE(_engine, m) {
  using namespace er::binding;
  // The instruction set is chosen once, before any render, as the command chooses it; a set
  // ENGINE_RENDER_ISA names that this processor lacks fails the import with its message.
  std::string isa_error;
  if (!er::choose_lane_isa_from_environment(isa_error)) throw py::import_error(isa_error);
  m.attr("instruction_set") = er::lane_isa_name(er::lane_isa());
  m.doc() = "The engine behind engine_render; use the engine_render package, not this module.";
  m.attr("__version__") = ENGINE_RENDER_VERSION;
  m.def("render", &render, py::arg("text"), py::arg("rate"), py::arg("bpm"), py::arg("raw_values"),
        py::arg("strict"), "Renders one job's JSON text into a float32 array of shape (frames, 2).");
  m.def("render_many", &render_many, py::arg("texts"), py::arg("rate"), py::arg("bpm"), py::arg("raw_values"),
        py::arg("threads"), py::arg("strict"), "Renders a list of job texts on `threads` threads, in order.");
  m.def("job_frames", &job_frames, py::arg("text"), py::arg("rate"), py::arg("bpm"), py::arg("raw_values"),
        "Reads a job's text as render does and returns its frame count, without rendering.");
  m.def("render_file", &render_file, py::arg("path"), py::arg("strict"),
        "Renders every job of a job file into its WAV file; returns the number rendered.");
  m.def("value_to_real", &convert_value<er::value_to_real>, py::arg("key_or_id"), py::arg("stored"),
        "The real value the engine reads from a stored one (float32; an array for an array).");
  m.def("value_to_stored", &convert_value<er::value_to_norm>, py::arg("key_or_id"), py::arg("real"),
        "The stored value the job reader makes of a real one (float32; an array for an array).");
  m.def("values_report", &er::build_values_report, "The values report, as --values-json prints it.");
  m.def("identity_record", &er::build_identity_record, "The identity record, as --version prints it.");
}
