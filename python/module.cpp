// _vintrel: the fitting library's search and model, for the Python package vintrel.
//
// The search runs on a thread of its own while the calling thread waits with the GIL
// released, taking it back every kSignalPoll to let Python run its signal handlers; a
// handler that raises (Ctrl-C: KeyboardInterrupt) sets the search's stop flag, and the
// search ends at its next step with the best found so far.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fit/column_data.h"
#include "fit/islands.h"
#include "fit/model.h"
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

// Runs the search on its own thread; returns the result and, when a signal handler
// raised meanwhile, its exception (else None).
std::pair<SearchResult, py::object> search_interruptibly(const FitData& data,
                                                         const FitOptions& options) {
  SearchResult result;
  std::exception_ptr failure;
  py::object raised = py::none();
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  {
    py::gil_scoped_release released;
    std::thread worker([&] {
      try {
        // One process: its islands form the whole ring.
        Exchange alone;
        IslandRun run;
        run.data = &data;
        run.options = options;
        run.exchange = &alone;
        run.stop = &stop;
        result = run_islands(run).search;
      } catch (...) {
        failure = std::current_exception();
      }
      std::lock_guard lock(mutex);
      done = true;
      finished.notify_one();
    });
    std::unique_lock lock(mutex);
    while (!finished.wait_for(lock, kSignalPoll, [&] { return done; })) {
      if (stop.load()) continue;
      lock.unlock();
      {
        py::gil_scoped_acquire held;
        if (PyErr_CheckSignals() != 0) {
          raised = py::error_already_set().value();
          stop.store(true);
        }
      }
      lock.lock();
    }
    lock.unlock();
    worker.join();
  }
  if (failure) std::rethrow_exception(failure);
  return {std::move(result), raised};
}

py::tuple fit(const FloatColumns& x, const py::array_t<float, py::array::forcecast>& y,
              std::vector<std::string> input_names, const std::vector<std::string>& ops,
              int population, int64_t steps, int32_t time, int max_length, int islands,
              uint32_t seed) {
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

  std::vector<std::vector<float>> columns = columns_of(x);
  columns.emplace_back(y.data(), y.data() + y.shape(0));
  FitData data = fit_data_from_columns(std::move(input_names), "y", std::move(columns), options);
  auto [result, raised] = search_interruptibly(data, options);
  Fitted fitted{make_model(data, options, result), result.stopped};
  return py::make_tuple(std::move(fitted), raised);
}

py::array_t<double> predict_rows(const Fitted& fitted, const FloatColumns& x) {
  const Model& model = fitted.model;
  if (x.ndim() != 2 || static_cast<size_t>(x.shape(1)) != model.inputs.size()) {
    throw py::value_error("X has " + std::to_string(x.ndim() == 2 ? x.shape(1) : 0) +
                          " columns; the model takes " + std::to_string(model.inputs.size()));
  }
  std::vector<const float*> inputs = column_starts(x);
  std::vector<double> values;
  {
    py::gil_scoped_release released;
    values = predict(model, inputs, x.shape(0));
  }
  return py::array_t<double>(static_cast<py::ssize_t>(values.size()), values.data());
}

py::tuple formula_tuple(const FittedFormula& f) {
  return py::make_tuple(f.length(), f.infix, f.train.rmse, f.train.r2);
}

Fitted from_json(const std::string& text) {
  nlohmann::ordered_json json;
  try {
    json = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception&) {
    throw FitError(ErrorKind::kModel, "not JSON");
  }
  return Fitted{model_from_json(json), false};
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
      .def_property_readonly("seed", [](const Fitted& f) { return f.model.seed; })
      .def_property_readonly("steps", [](const Fitted& f) { return f.model.steps; })
      .def_readonly("interrupted", &Fitted::interrupted,
                    "whether a signal handler raised and the search stopped early")
      .def("predict", &vintrel::predict_rows, py::arg("X"),
           "the model's value on every row of X (rows, inputs), as float64")
      .def("to_json", &vintrel::to_json, "the model file's text")
      .def_static("from_json", &vintrel::from_json, py::arg("text"),
                  "the model of a model file's text; raises ModelError")
      .def(py::pickle([](const Fitted& f) { return vintrel::to_json(f); },
                      [](const std::string& text) { return vintrel::from_json(text); }));

  m.def("fit", &vintrel::fit, py::arg("X"), py::arg("y"), py::arg("input_names"), py::arg("ops"),
        py::arg("population"), py::arg("steps"), py::arg("time"), py::arg("max_length"),
        py::arg("islands"), py::arg("seed"),
        "Searches for a formula of y in the columns of X; returns (Model, exception or None). "
        "X and y must be finite; raises DataError for data the search cannot use.");
}
