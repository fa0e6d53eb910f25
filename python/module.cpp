// _vintrel: the fitting library's search and model, for the Python package vintrel.
//
// The search runs on a thread of its own while the calling thread waits with the GIL
// released, taking it back every kSignalPoll to let Python run its signal handlers; a
// handler that raises (Ctrl-C: KeyboardInterrupt) sets the search's stop flag, and the
// search ends at its next step with the best found so far. Signal handlers run on the
// main thread only: a fit on another thread is stopped by stop_all, which the package
// calls when the interpreter begins to shut down.
#include <cxxabi.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fit/column_data.h"
#include "fit/islands.h"
#include "fit/model.h"
#include "fit/names.h"
#include "fit/search.h"

namespace py = pybind11;

namespace vintrel {
namespace {

constexpr auto kSignalPoll = std::chrono::milliseconds(20);

using FloatColumns = py::array_t<float, py::array::f_style | py::array::forcecast>;

// A fitted model and how its search ended.
struct Fitted {
  Model model;
  bool interrupted = false;
};

// Where each column of a 2-D float32 array (Fortran order) begins.
std::vector<const float*> column_starts(const FloatColumns& x) {
  std::vector<const float*> starts;
  for (py::ssize_t c = 0; c < x.shape(1); ++c) starts.push_back(x.data() + c * x.shape(0));
  return starts;
}

// The columns of a 2-D float32 array, copied.
std::vector<std::vector<float>> columns_of(const FloatColumns& x) {
  std::vector<std::vector<float>> columns;
  for (const float* column : column_starts(x)) columns.emplace_back(column, column + x.shape(0));
  return columns;
}

// A search and what its thread and the waiting thread share. Owned by both: a waiting
// thread that the interpreter ends at exit (a daemon thread) leaves the search to end
// on its own, which its stop flag then asks for.
struct SearchJob {
  FitData data;
  FitOptions options;
  SearchResult result;
  std::exception_ptr failure;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
};

// The stop flags of the searches running now, for stop_all.
struct RunningSearches {
  std::mutex mutex;
  std::set<std::shared_ptr<SearchJob>> jobs;
  bool closing = false;  // stop_all was called: later searches stop at once
};

RunningSearches& running_searches() {
  // Never destroyed: searches may still end while the process exits.
  static auto* searches = new RunningSearches;
  return *searches;
}

// Stops every running search and every later one, and waits until their threads are
// done: the interpreter is shutting down, and a search thread still running when the
// process exits would meet its objects being destroyed.
void stop_all() {
  std::set<std::shared_ptr<SearchJob>> running;
  {
    RunningSearches& searches = running_searches();
    std::lock_guard lock(searches.mutex);
    searches.closing = true;
    running = searches.jobs;
  }
  py::gil_scoped_release released;
  for (const std::shared_ptr<SearchJob>& job : running) {
    job->stop.store(true);
    std::unique_lock lock(job->mutex);
    job->finished.wait(lock, [&] { return job->done; });
  }
}

// Keeps `job` among the running searches while it lives, and stops the search when it
// goes (also when the interpreter ends the waiting thread).
class Registered {
 public:
  explicit Registered(std::shared_ptr<SearchJob> job) : job_(std::move(job)) {
    RunningSearches& searches = running_searches();
    std::lock_guard lock(searches.mutex);
    searches.jobs.insert(job_);
    if (searches.closing) job_->stop.store(true);
  }
  ~Registered() {
    RunningSearches& searches = running_searches();
    std::lock_guard lock(searches.mutex);
    searches.jobs.erase(job_);
    job_->stop.store(true);
  }
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;

 private:
  std::shared_ptr<SearchJob> job_;
};

// Takes the GIL back for `state`. Once the interpreter has begun to shut down it ends a
// daemon thread inside this call by unwinding the thread's stack; the frames above hold
// Python objects (pybind11's converted arguments) whose release would then touch a dying
// interpreter, so the thread waits here instead until the process ends.
void take_gil_back(PyThreadState* state) {
  try {
    PyEval_RestoreThread(state);
  } catch (abi::__forced_unwind&) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
}

// Runs the search of `job` on its own thread; returns, when a signal handler raised
// meanwhile, its exception (else None). The GIL is released and taken back by hand, not
// by pybind11's guards: at exit the interpreter ends a daemon thread inside the call
// that takes the GIL back (see take_gil_back).
py::object search_interruptibly(const std::shared_ptr<SearchJob>& job) {
  PyObject* raised = nullptr;
  Registered registered(job);
  PyThreadState* state = PyEval_SaveThread();
  std::thread([job] {
    try {
      // One process: its islands form the whole ring.
      Exchange alone;
      IslandRun run;
      run.data = &job->data;
      run.options = job->options;
      run.exchange = &alone;
      run.stop = &job->stop;
      job->result = run_islands(run).search;
    } catch (...) {
      job->failure = std::current_exception();
    }
    std::lock_guard lock(job->mutex);
    job->done = true;
    job->finished.notify_all();
  }).detach();
  std::unique_lock lock(job->mutex);
  while (!job->finished.wait_for(lock, kSignalPoll, [&] { return job->done; })) {
    if (raised != nullptr) continue;
    lock.unlock();
    take_gil_back(state);
    if (PyErr_CheckSignals() != 0) {
      PyObject* type = nullptr;
      PyObject* traceback = nullptr;
      PyErr_Fetch(&type, &raised, &traceback);
      PyErr_NormalizeException(&type, &raised, &traceback);
      Py_XDECREF(type);
      Py_XDECREF(traceback);
      if (raised == nullptr) raised = Py_NewRef(Py_None);
      job->stop.store(true);
    }
    state = PyEval_SaveThread();
    lock.lock();
  }
  lock.unlock();
  take_gil_back(state);
  if (job->failure) {
    Py_XDECREF(raised);
    std::rethrow_exception(job->failure);
  }
  return raised != nullptr ? py::reinterpret_steal<py::object>(raised) : py::none();
}

py::tuple fit(const FloatColumns& x, const py::array_t<float, py::array::forcecast>& y,
              std::vector<std::string> input_names, std::string target_name,
              const std::vector<std::string>& ops, int population, int64_t steps, int32_t time,
              int max_length, int islands, double validation_fraction, const std::string& select,
              int64_t evaluations, bool snap, bool rational_start, bool power_start,
              bool periodic_start, bool exponential_start, uint32_t seed) {
  if (x.ndim() != 2 || y.ndim() != 1 || x.shape(0) != y.shape(0)) {
    throw py::value_error("fit needs X of shape (rows, inputs) and y of shape (rows,)");
  }
  if (static_cast<size_t>(x.shape(1)) != input_names.size()) {
    throw py::value_error("one name is needed for each column of X");
  }
  FitOptions options;
  options.ops = ops;
  options.population = population;
  options.steps = steps;
  options.time = time;
  options.max_length = max_length;
  options.seed = seed;
  options.seed_given = true;
  options.test_fraction = 0.0;
  options.quiet = true;
  options.islands = islands;
  options.validation_fraction = validation_fraction;
  options.select = select;
  select_named(select);  // a rule the library knows
  options.evaluations = evaluations;
  options.snap = snap;
  options.rational_start = rational_start;
  options.power_start = power_start;
  options.periodic_start = periodic_start;
  options.exponential_start = exponential_start;

  std::vector<std::vector<float>> columns = columns_of(x);
  columns.emplace_back(y.data(), y.data() + y.shape(0));
  auto job = std::make_shared<SearchJob>();
  job->data = fit_data_from_columns(std::move(input_names), std::move(target_name),
                                    std::move(columns), options);
  job->options = options;
  py::object raised = search_interruptibly(job);
  Fitted fitted{make_model(job->data, options, job->result), job->result.stopped};
  return py::make_tuple(std::move(fitted), raised);
}

py::array_t<double> predict_rows(const Fitted& fitted, const FloatColumns& x, int entry) {
  const Model& model = fitted.model;
  if (entry < -1 || entry >= static_cast<int>(model.front.size())) {
    throw py::value_error("entry " + std::to_string(entry) + ": the front has " +
                          std::to_string(model.front.size()) + " entries");
  }
  const FittedFormula& formula = entry < 0 ? model.best : model.front[static_cast<size_t>(entry)];
  if (x.ndim() != 2 || static_cast<size_t>(x.shape(1)) != model.inputs.size()) {
    throw py::value_error("X has " + std::to_string(x.ndim() == 2 ? x.shape(1) : 0) +
                          " columns; the model takes " + std::to_string(model.inputs.size()));
  }
  std::vector<const float*> inputs = column_starts(x);
  std::vector<double> values;
  {
    py::gil_scoped_release released;
    values = predict(model, formula, inputs, x.shape(0));
  }
  return py::array_t<double>(static_cast<py::ssize_t>(values.size()), values.data());
}

py::tuple formula_tuple(const FittedFormula& f) {
  return py::make_tuple(f.length(), f.infix, f.train.rmse, f.train.r2, f.score);
}

Fitted from_json(const std::string& text) {
  std::istringstream in(text);
  return Fitted{model_from_json(parse_model_json(in)), false};
}

std::string to_json(const Fitted& fitted) { return model_to_json(fitted.model).dump(2) + "\n"; }

}  // namespace
}  // namespace vintrel

PYBIND11_MODULE(_vintrel, m) {
  using vintrel::Fitted;
  m.doc() = "vintrel's fitting library: the search for a formula and the fitted model";
  m.attr("__version__") = VINTREL_VERSION;
  // Faults of the data and of a model text have classes of their own (both ValueErrors);
  // any other FitError is a plain ValueError.
  static py::exception<vintrel::FitError> data_error(m, "DataError", PyExc_ValueError);
  static py::exception<vintrel::FitError> model_error(m, "ModelError", PyExc_ValueError);
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const vintrel::FitError& error) {
      switch (error.kind()) {
        case vintrel::ErrorKind::kData:
          data_error(error.what());
          break;
        case vintrel::ErrorKind::kModel:
          model_error(error.what());
          break;
        default:
          PyErr_SetString(PyExc_ValueError, error.what());
      }
    }
  });

  // The defaults of a fit, for the estimator's parameters.
  vintrel::FitOptions defaults;
  std::string ops;
  for (const std::string& op : defaults.ops) ops += (ops.empty() ? "" : ",") + op;
  py::dict fit_defaults;
  fit_defaults["population"] = defaults.population;
  fit_defaults["steps"] = defaults.steps;
  fit_defaults["time"] = defaults.time;
  fit_defaults["ops"] = ops;
  fit_defaults["max_length"] = defaults.max_length;
  fit_defaults["validation_fraction"] = defaults.validation_fraction;
  fit_defaults["select"] = defaults.select;
  fit_defaults["evaluations"] = defaults.evaluations;
  fit_defaults["snap"] = defaults.snap;
  fit_defaults["rational_start"] = defaults.rational_start;
  fit_defaults["power_start"] = defaults.power_start;
  fit_defaults["periodic_start"] = defaults.periodic_start;
  fit_defaults["exponential_start"] = defaults.exponential_start;
  m.attr("DEFAULTS") = fit_defaults;
  m.attr("MAX_STEPS") = vintrel::kMaxSteps;

  py::list names;
  for (const vintrel::Operator& op : vintrel::all_operators()) names.append(op.name);
  m.attr("OPERATORS") = names;

  py::class_<Fitted>(m, "Model", "A fitted formula with what it takes to apply it again")
      .def_property_readonly(
          "expression", [](const Fitted& f) { return f.model.best.infix; },
          "the best formula in infix, scaling folded in")
      .def_property_readonly(
          "front",
          [](const Fitted& f) {
            py::list front;
            for (const vintrel::FittedFormula& each : f.model.front) {
              front.append(vintrel::formula_tuple(each));
            }
            return front;
          },
          "(length, infix, training RMSE, training R^2) of every formula on the "
          "accuracy-versus-length front, shortest first")
      .def_property_readonly("inputs", [](const Fitted& f) { return f.model.inputs; })
      .def_property_readonly(
          "variables", [](const Fitted& f) { return f.model.variables; },
          "the inputs as the formulas name them")
      .def_property_readonly("seed", [](const Fitted& f) { return f.model.seed; })
      .def_property_readonly("steps", [](const Fitted& f) { return f.model.steps; })
      .def_readonly("interrupted", &Fitted::interrupted,
                    "whether a signal handler raised and the search stopped early")
      .def("predict", &vintrel::predict_rows, py::arg("X"), py::arg("entry") = -1,
           "the model's value on every row of X (rows, inputs), as float64: the chosen "
           "formula's, or with entry k that of the front's entry k (from 0)")
      .def("to_json", &vintrel::to_json, "the model file's text")
      .def_static("from_json", &vintrel::from_json, py::arg("text"),
                  "the model of a model file's text; raises ModelError")
      .def(py::pickle([](const Fitted& f) { return vintrel::to_json(f); },
                      [](const std::string& text) { return vintrel::from_json(text); }));

  m.def("stop_all", &vintrel::stop_all,
        "Stops every running fit, and every fit started later, at its next step (the "
        "interpreter is shutting down)");
  m.def("formula_names", &vintrel::formula_names, py::arg("columns"),
        "The names formulas give columns of these names: identifiers, each unique");
  m.def("fit", &vintrel::fit, py::arg("X"), py::arg("y"), py::arg("input_names"), py::arg("target"),
        py::arg("ops"), py::arg("population"), py::arg("steps"), py::arg("time"),
        py::arg("max_length"), py::arg("islands"), py::arg("validation_fraction"),
        py::arg("select"), py::arg("evaluations"), py::arg("snap"), py::arg("rational_start"),
        py::arg("power_start"), py::arg("periodic_start"), py::arg("exponential_start"),
        py::arg("seed"),
        "Searches for a formula of y in the columns of X; returns (Model, exception or None). "
        "X and y must be finite; raises DataError for data the search cannot use.");
}
