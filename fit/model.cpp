/*
 * Carries the outcome of a search from memory to a JSON file and back, and computes a stored
 * formula's predictions. make_model gathers the data's names, the options and the search's result;
 * model_to_json and save_model write them; load_model parses the file and hands the tree to
 * model_from_json, which checks it piece by piece. Reading rebuilds the engine's vocabulary from
 * the operator names and constants (ModelTask) and turns each expression's text into nodes and
 * values, which predict then runs without going back to the text. Malformed content is reported as
 * a FitError of kind kModel. Several options are left out of the file at their default and tested
 * for on reading, so writer and reader have to change together.
 */
#include "fit/model.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "engine/run_params.h"
#include "fit/infix.h"
#include "fit/json_number.h"
#include "fit/output_file.h"

namespace vintrel {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kFormat = "vintrel-fit model";
// The reader takes this number alone. Keys that came later did not change it: options_from and
// model_from_json test for them with contains, so files that lack them still load.
constexpr int kVersion = 2;
// Version 1 models were searched with operators protected against every argument
// (div(a, 0) = 1, sqrt and log of |a|, results clamped to 1e30), which no operator
// computes now: read with today's they would predict otherwise, so they are refused.
constexpr const char* kVersion1 =
    "model version 1 was fitted with the protected operators of earlier releases, which "
    "this vintrel-fit does not have; fit it again";

// An integer of the model's as a T: a float, another type or a value beyond T is refused
// (never converted).
template <typename T>
T integer_at(const Json& json, const char* key) {
  // at() throws nlohmann's own exception when the key is missing; model_from_json turns that into
  // a model FitError, so absence needs no test here. A value of 3.0 is a float to json_integer and
  // is refused, though it is whole.
  std::optional<T> value = json_integer<T>(json.at(key));
  if (!value) {
    throw FitError(ErrorKind::kModel, std::string("'") + key + "' must be an integer from " +
                                          std::to_string(std::numeric_limits<T>::min()) + " to " +
                                          std::to_string(std::numeric_limits<T>::max()));
  }
  return *value;
}
// Only a missing key gives the fallback. A key that is there with a null, a float or an
// out-of-range value still throws, so a damaged entry does not pass for an older model.
template <typename T>
T integer_or(const Json& json, const char* key, T fallback) {
  return json.contains(key) ? integer_at<T>(json, key) : fallback;
}
// Each element is checked by itself, and one that does not fit refuses the whole list: skipping it
// would shift the later entries against the lists that run parallel to this one.
std::vector<int64_t> integers_at(const Json& json, const char* key) {
  std::vector<int64_t> values;
  for (const Json& each : json.at(key)) {
    std::optional<int64_t> value = json_integer<int64_t>(each);
    if (!value) throw FitError(ErrorKind::kModel, std::string("'") + key + "' must hold integers");
    values.push_back(*value);
  }
  return values;
}

// An error measured over no finite row is null.
Json number_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }
// The inverse of number_or_null, except that an infinity, also written as null, comes back as NaN.
double number_from(const Json& json) {
  return json.is_null() ? std::numeric_limits<double>::quiet_NaN() : json.get<double>();
}

Json metrics_json(const Metrics& m) {
  return Json{{"rmse", number_or_null(m.rmse)},
              {"r2", number_or_null(m.r2)},
              {"rows", m.rows},
              {"nonfinite", m.nonfinite}};
}

// The braces fill Metrics by position, so the order here must follow the order of its fields. A
// null is accepted for the two errors, not for the two counts.
Metrics metrics_from(const Json& json) {
  return Metrics{number_from(json.at("rmse")), number_from(json.at("r2")),
                 integer_at<int64_t>(json, "rows"), integer_at<int64_t>(json, "nonfinite")};
}

// Only the metrics may be null. a, b and score must be finite: nlohmann writes a non-finite number
// as null, which formula_from's get<double> refuses. The length repeats what the expression says,
// and formula_from compares the two.
Json formula_json(const FittedFormula& f) {
  return Json{{"length", f.length()},
              {"expression", f.expression},
              {"infix", f.infix},
              {"infix_full", f.infix_full},
              {"a", f.a},
              {"b", f.b},
              {"score", f.score},
              {"train", metrics_json(f.train)},
              {"validation", metrics_json(f.validation)},
              {"test", metrics_json(f.test)}};
}

// These keys are written for every model. An option that needs a key only when it is off its
// default belongs in model_to_json instead, and options_from must read any new key through
// contains, or models already saved would stop loading. A separator of 0 is stored as a comma, so
// it reads back as ',' and not as 0.
Json options_json(const FitOptions& o) {
  return Json{{"data", o.data_path},
              {"target", o.target},
              {"inputs", o.inputs},
              {"ops", o.ops},
              {"population", o.population},
              {"steps", o.steps},
              {"time", o.time},
              {"seed", o.seed},
              {"max_length", o.max_length},
              {"test_fraction", o.test_fraction},
              {"test", o.test_path},
              {"validation_fraction", o.validation_fraction},
              {"select", o.select},
              {"separator", std::string(1, o.separator == 0 ? ',' : o.separator)},
              {"drop_invalid", o.drop_invalid},
              {"na_values", o.na_values},
              {"islands", o.islands},
              {"migrate_every", o.migrate_every},
              {"migrants", o.migrants},
              {"evaluations", o.evaluations},
              {"local_iterations", o.local_iterations},
              {"value_mutation_weight", o.value_mutation_weight},
              {"parsimony", o.parsimony},
              {"exact_ties", o.exact_ties},
              {"stop_when_exact", o.stop_when_exact},
              {"restart_after", o.restart_after},
              {"restart_keep", o.restart_keep},
              {"subtree_weight", o.subtree_weight},
              {"insert_weight", o.insert_weight},
              {"delete_weight", o.delete_weight},
              {"prune_weight", o.prune_weight},
              {"mutation_changes", o.mutation_changes},
              {"screen", o.screen},
              {"screen_against", o.screen_against},
              {"reuse_duplicates", o.reuse_duplicates},
              {"replacement", o.replacement},
              {"victim", o.victim},
              {"snap", o.snap}};
}

}  // namespace

// Spells the search's options as command-line flags, separated by single spaces. The first group
// is always there; of the later flags, all but --snap appear only when the option is off its
// default. Real numbers go through format_number because std::to_string keeps six decimals: a
// parsimony of 1e-7 would come out as 0.000000.
std::string search_options_text(const FitOptions& o) {
  std::string text =
      "--lm-iterations " + std::to_string(o.local_iterations) + " --perturb-weight " +
      std::to_string(o.value_mutation_weight) + " --subtree-weight " +
      std::to_string(o.subtree_weight) + " --insert-weight " + std::to_string(o.insert_weight) +
      " --delete-weight " + std::to_string(o.delete_weight) + " --prune-weight " +
      std::to_string(o.prune_weight) + " --screen " + format_number(o.screen) +
      " --screen-against " + o.screen_against + " --replacement " + o.replacement + " --victim " +
      o.victim + " --parsimony " + format_number(o.parsimony) + " --restart-after " +
      std::to_string(o.restart_after) + " --restart-keep " + std::to_string(o.restart_keep);
  // From here on each piece brings its own leading space, so any of them can be left out without
  // leaving a gap.
  text += std::string(" --snap ") + (o.snap ? "on" : "off");
  if (o.mutation_changes) text += " --mutation-changes";
  if (o.exact_ties) text += " --exact-ties";
  if (o.noise_ties > 0.0) text += " --noise-ties " + format_number(o.noise_ties);
  if (o.reuse_duplicates) text += " --reuse-duplicates";
  if (o.stop_when_exact) text += " --stop-when-exact";
  if (o.restart_share != 1.0) text += " --restart-share " + format_number(o.restart_share);
  if (o.restart_front) text += " --restart-front";
  if (o.rational_start) text += " --rational-start on";
  if (o.power_start) text += " --power-start on";
  if (o.periodic_start) text += " --periodic-start on";
  if (o.exponential_start) text += " --exponential-start on";
  // A weight of 0 drops the part and the replace flag as well, the same condition under which
  // model_to_json leaves their keys out.
  if (o.sum_weight != 0) {
    text += " --sum-weight " + std::to_string(o.sum_weight) + " --sum-part " + o.sum_part;
    if (o.sum_replace) text += " --sum-replace";
  }
  if (o.short_start > 0.0) text += " --short-start " + format_number(o.short_start);
  if (o.selection != "tournament") {
    text += " --selection " + o.selection + " --lexicase-pool " + std::to_string(o.lexicase_pool);
  }
  return text;
}

namespace {

// `json[key]`, which must be one of `allowed`.
std::string one_of(const Json& json, const char* key, const std::vector<std::string>& allowed) {
  // The names passed over are collected on the way and used only if none matches, so the error
  // lists the complete set of choices, separated by commas.
  std::string value = json.at(key).get<std::string>();
  std::string names;
  for (const std::string& name : allowed) {
    if (value == name) return value;
    names += std::string(names.empty() ? "" : ", ") + name;
  }
  throw FitError(ErrorKind::kModel, std::string("'") + key + "' must be one of " + names);
}

// Starts from FitOptions' defaults and overwrites what the file holds. Keys read with at() are
// required and a missing one refuses the model; the others are guarded one by one or, for the
// group marked by "replacement", together. Texts that name a rule go through one_of, so an unknown
// rule is refused here.
FitOptions options_from(const Json& json) {
  FitOptions o;
  o.data_path = json.at("data").get<std::string>();
  o.target = json.at("target").get<std::string>();
  o.inputs = json.at("inputs").get<std::vector<std::string>>();
  o.ops = json.at("ops").get<std::vector<std::string>>();
  o.population = integer_at<int>(json, "population");
  o.steps = integer_at<int64_t>(json, "steps");
  o.time = integer_at<int32_t>(json, "time");
  o.seed = integer_at<uint32_t>(json, "seed");
  // The seed in a model is the one its run was given in its options, so it counts as chosen.
  o.seed_given = true;
  o.max_length = integer_at<int>(json, "max_length");
  o.test_fraction = json.at("test_fraction").get<double>();
  o.test_path = json.at("test").get<std::string>();
  o.validation_fraction = json.at("validation_fraction").get<double>();
  o.select = json.at("select").get<std::string>();
  std::string separator = json.at("separator").get<std::string>();
  // options_json writes exactly one character; an empty or longer text falls back to the comma
  // instead of refusing the model.
  o.separator = separator.size() == 1 ? separator[0] : ',';
  o.drop_invalid = json.at("drop_invalid").get<bool>();
  if (json.contains("na_values"))
    o.na_values = json.at("na_values").get<std::vector<std::string>>();
  // Models of one population lack these.
  o.islands = integer_or<int>(json, "islands", 1);
  // The field's own default is passed as the fallback, so a missing key leaves it as FitOptions
  // set it.
  o.migrate_every = integer_or<int64_t>(json, "migrate_every", o.migrate_every);
  o.migrants = integer_or<int>(json, "migrants", o.migrants);
  o.evaluations = integer_at<int64_t>(json, "evaluations");
  o.local_iterations = integer_at<int>(json, "local_iterations");
  o.value_mutation_weight = integer_at<int>(json, "value_mutation_weight");
  // Models from before these, or of runs of the engine's tournament, lack them.
  if (json.contains("selection")) o.selection = one_of(json, "selection", kSelectionRules);
  o.lexicase_pool = integer_or<int>(json, "lexicase_pool", o.lexicase_pool);
  // Models from before the option, or of runs without it, lack it.
  if (json.contains("noise_ties")) o.noise_ties = json.at("noise_ties").get<double>();
  // Models from before the search's options were recorded lack them all (search_recorded).
  if (json.contains("replacement")) {
    // The presence of "replacement" stands for the whole group: once it is there, each of the
    // other keys is required, and a file with part of the group is refused. model_from_json makes
    // the same test for search_recorded.
    o.parsimony = json.at("parsimony").get<double>();
    o.exact_ties = json.at("exact_ties").get<bool>();
    o.stop_when_exact = json.at("stop_when_exact").get<bool>();
    o.restart_after = integer_at<int64_t>(json, "restart_after");
    o.restart_keep = integer_at<int>(json, "restart_keep");
    o.subtree_weight = integer_at<int>(json, "subtree_weight");
    o.insert_weight = integer_at<int>(json, "insert_weight");
    o.delete_weight = integer_at<int>(json, "delete_weight");
    o.prune_weight = integer_at<int>(json, "prune_weight");
    o.mutation_changes = json.at("mutation_changes").get<bool>();
    o.screen = json.at("screen").get<double>();
    o.screen_against = one_of(json, "screen_against", kScreenReferences);
    o.reuse_duplicates = json.at("reuse_duplicates").get<bool>();
    o.replacement = one_of(json, "replacement", kReplacementRules);
    o.victim = one_of(json, "victim", kVictimRules);
  }
  // Models from before these, or of runs without them, lack them.
  if (json.contains("restart_share")) o.restart_share = json.at("restart_share").get<double>();
  // For these flags a missing key means false, whatever FitOptions' default is; && keeps at() from
  // running, and throwing, when the key is absent. restart_share above differs: without its key it
  // keeps the default.
  o.restart_front = json.contains("restart_front") && json.at("restart_front").get<bool>();
  o.rational_start = json.contains("rational_start") && json.at("rational_start").get<bool>();
  o.power_start = json.contains("power_start") && json.at("power_start").get<bool>();
  o.periodic_start = json.contains("periodic_start") && json.at("periodic_start").get<bool>();
  o.exponential_start =
      json.contains("exponential_start") && json.at("exponential_start").get<bool>();
  // model_to_json writes these three keys together, so the first one vouches for the other two.
  if (json.contains("sum_weight")) {
    o.sum_weight = integer_at<int>(json, "sum_weight");
    o.sum_part = one_of(json, "sum_part", kSumParts);
    o.sum_replace = json.at("sum_replace").get<bool>();
  }
  if (json.contains("short_start")) o.short_start = json.at("short_start").get<double>();
  // Models from before snapping have unsnapped constants.
  o.snap = json.contains("snap") && json.at("snap").get<bool>();
  return o;
}

// What each operator computes, in the order of `names` (known operators).
Json meanings_json(const std::vector<std::string>& names) {
  Json meanings = Json::array();
  for (const std::string& name : names) {
    const Operator* op = find_operator(name);
    // A name without an operator still gets an entry, an empty text: check_meanings pairs texts
    // and names by index, and a skipped entry would shift the rest.
    meanings.push_back(op != nullptr ? op->meaning : "");
  }
  return meanings;
}

// A model predicts as it did only when its operators mean what they mean here.
void check_meanings(const std::vector<std::string>& names, const Json& meanings) {
  // Relies on operators_named giving one operator per name in the same order, since the loop below
  // uses one index for ops, names and recorded texts.
  std::vector<const Operator*> ops = operators_named(names);
  std::vector<std::string> recorded = meanings.get<std::vector<std::string>>();
  // Checked before the loop, which would otherwise read past the end of a shorter list.
  if (recorded.size() != names.size()) {
    throw FitError(ErrorKind::kModel, "'operator_meanings' must hold one text per operator");
  }
  for (size_t i = 0; i < ops.size(); ++i) {
    if (recorded[i] != ops[i]->meaning) {
      throw FitError(ErrorKind::kModel, "operator '" + names[i] + "' computes " + ops[i]->meaning +
                                            " here, not " + recorded[i] + " as in the model");
    }
  }
}

// The engine's view of a model's vocabulary, enough to read and run its expressions.
struct ModelTask {
  // Built in two ways: model_from_json passes a view without rows and kMaxLength, to read
  // expressions; predict passes the caller's columns and the length of its one formula, to run it.
  // The same length limit goes to the task and to the parameters, which have to agree on it.
  ModelTask(const Model& model, const DataView& view, int16_t max_length)
      : operators(operators_named(model.operators)),
        task(view, operators, model.constants, max_length) {
    params.set_max_expr_len(max_length);
    params.primitive_count = task.primitive_count();
    task.refresh_picker();
  }

  // The expression of `text` in the engine's text form, its nodes and their values
  // into `formula`; throws a model FitError.
  void read(const std::string& text, FittedFormula& formula) {
    // An Individual is made from nodes, so it starts from this one-node placeholder, and read()
    // then fills it from the text.
    const Node leaf{0, 0};
    Individual individual(params, task.picker(), task.primitives(), std::span(&leaf, 1));
    std::istringstream in(text);
    int16_t result = individual.read(in, 1);
    std::string rest;
    in >> rest;
    // The read's own code is tested before what is left in the stream: after a failed read the
    // leftover is just the unread part, and reporting that would hide the cause. The extraction
    // into rest skips blanks, so trailing spaces are accepted and any further word is not.
    if (result != kReadOk) {
      throw FitError(ErrorKind::kModel, "expression '" + text + "' does not read (code " +
                                            std::to_string(result) + ")");
    }
    if (!rest.empty()) {
      throw FitError(ErrorKind::kModel,
                     "expression '" + text + "' goes on after its end ('" + rest + "')");
    }
    // Copied out because the Individual ends with this call. Nodes and values are parallel, one
    // value per node, and predict rebuilds an Individual from exactly these two lists.
    formula.nodes.assign(individual.nodes(), individual.nodes() + individual.length());
    formula.values.assign(individual.values(), individual.values() + individual.length());
  }

  // The order of these members matters: task is built from operators, and members are initialised
  // in the order they are declared, so operators must stay above task.
  std::vector<const Operator*> operators;
  DataTask task;
  RunParams params;
};

// The length limit for reading, when one ModelTask serves the best formula and the whole front and
// their lengths are not known yet.
constexpr int16_t kMaxLength = 1000;

// The infix texts are taken as they stand and not compared with the expression; predictions come
// from the nodes, the values, a and b. The stored length can be compared only after the read,
// which is what fills in the nodes and values.
FittedFormula formula_from(const Json& json, ModelTask& reader) {
  FittedFormula f;
  f.expression = json.at("expression").get<std::string>();
  f.infix = json.at("infix").get<std::string>();
  f.infix_full = json.at("infix_full").get<std::string>();
  f.a = json.at("a").get<double>();
  f.b = json.at("b").get<double>();
  f.score = json.at("score").get<double>();
  f.train = metrics_from(json.at("train"));
  f.validation = metrics_from(json.at("validation"));
  f.test = metrics_from(json.at("test"));
  reader.read(f.expression, f);
  if (integer_at<int>(json, "length") != f.length()) {
    throw FitError(ErrorKind::kModel,
                   "expression '" + f.expression + "' is not of the length the model gives");
  }
  return f;
}

}  // namespace

// Takes the steps and evaluations actually spent from the result, not the budgets in the options.
// Operators are kept by name, so a model holds no pointer to them. There must be at least one
// training row, as the mean and the variance divide by the row count.
Model make_model(const FitData& data, const FitOptions& options, const SearchResult& result) {
  Model model;
  model.inputs = data.input_names;
  model.variables = data.variables;
  model.target = data.target_name;
  for (const Operator* op : data.operators) model.operators.emplace_back(op->name);
  model.constants = data.constants;
  model.best = result.best;
  model.front = result.front;
  model.seed = options.seed;
  model.steps = result.steps;
  model.evaluations = result.evaluations;
  model.options = options;
  // Scores are minus the training MSE over the target's variance (its mean squared
  // deviation), as the search's task has it.
  DataView train = data.train();
  // Two passes in double: the mean, then the mean squared deviation, divided by the row count and
  // not by one less. Targets 1, 2, 3, 6 have mean 3 and squared deviations 4, 1, 0, 9, so the
  // variance is 14 / 4 = 3.5.
  double mean = 0.0;
  for (int64_t r = 0; r < train.rows; ++r) mean += train.target[r];
  mean /= static_cast<double>(train.rows);
  double variance = 0.0;
  for (int64_t r = 0; r < train.rows; ++r) {
    double d = static_cast<double>(train.target[r]) - mean;
    variance += d * d;
  }
  variance /= static_cast<double>(train.rows);
  for (const std::vector<HistoryPoint>& points : result.history) {
    // An island gets its entry even if none of its points is kept, so positions here still match
    // those in result.history.
    IslandHistory& island = model.history.emplace_back();
    bool counted = true;
    for (const HistoryPoint& p : points) {
      // Until an island has a formula at least as good as the target's mean (R^2 of 0),
      // its best is no formula worth drawing.
      if (!(p.score >= -1.0f)) continue;
      island.steps.push_back(p.steps);
      island.evaluations.push_back(p.evaluations);
      // Undoes the score's scaling: with a variance of 3.5, a score of -0.5 is a mean squared
      // error of 1.75 and an RMSE of about 1.323. The max keeps a score above 0 from giving the
      // root of a negative number. A NaN score never gets here, since it fails the negated test
      // above.
      island.rmse.push_back(std::sqrt(std::max(0.0, -static_cast<double>(p.score) * variance)));
      counted = counted && p.evaluations != HistoryPoint::kUnknown;
    }
    // One kept point without a known count drops the island's whole list, so the counts either
    // match the steps one for one or are absent. Points skipped above have no say in this.
    if (!counted) island.evaluations.clear();
  }
  return model;
}

nlohmann::ordered_json model_to_json(const Model& model) {
  Json constants = Json::array();
  // A float32 widens to a double exactly, so narrowing it again on reading gives back the same
  // constant.
  for (float c : model.constants) constants.push_back(c);
  Json front = Json::array();
  for (const FittedFormula& f : model.front) front.push_back(formula_json(f));
  Json history = Json::array();
  for (const IslandHistory& island : model.history) {
    Json entry{{"steps", island.steps}, {"rmse", island.rmse}};
    // Without full counts the key is left out altogether: model_from_json accepts a missing list
    // but refuses one whose length differs from that of the steps.
    if (island.counted()) entry["evaluations"] = island.evaluations;
    history.push_back(std::move(entry));
  }
  Json options = options_json(model.options);
  // Named only when on, so that the models of runs without it stay as they were.
  if (model.options.noise_ties > 0.0) options["noise_ties"] = model.options.noise_ties;
  // Each of these conditions may leave out only the value options_from ends up with when the key
  // is missing; otherwise the option would change on a round trip. A restart_share of 1.0 is
  // omitted and must therefore be the default, while 0.5 is written and read back.
  if (model.options.selection != "tournament") options["selection"] = model.options.selection;
  if (model.options.lexicase_pool != 0) options["lexicase_pool"] = model.options.lexicase_pool;
  if (model.options.restart_share != 1.0) options["restart_share"] = model.options.restart_share;
  if (model.options.restart_front) options["restart_front"] = true;
  if (model.options.rational_start) options["rational_start"] = true;
  if (model.options.power_start) options["power_start"] = true;
  if (model.options.periodic_start) options["periodic_start"] = true;
  if (model.options.exponential_start) options["exponential_start"] = true;
  if (model.options.sum_weight != 0) {
    options["sum_weight"] = model.options.sum_weight;
    options["sum_part"] = model.options.sum_part;
    options["sum_replace"] = model.options.sum_replace;
  }
  if (model.options.short_start > 0.0) options["short_start"] = model.options.short_start;
  // The tree is an ordered_json, so keys appear in the file in the order given here. The
  // operators' meanings are looked up at the moment of writing; the Model itself holds only their
  // names.
  return Json{{"format", kFormat},
              {"version", kVersion},
              {"inputs", model.inputs},
              {"variables", model.variables},
              {"target", model.target},
              {"operators", model.operators},
              {"operator_meanings", meanings_json(model.operators)},
              {"constants", constants},
              {"best", formula_json(model.best)},
              {"front", front},
              {"seed", model.seed},
              {"steps", model.steps},
              {"evaluations", model.evaluations},
              {"options", options},
              {"history", history}};
}

// The order of the checks matters. Format and version come first, so that a foreign or older file
// gets a message about that and not about some missing key; then the names, meanings and
// constants, which ModelTask is built from; only then the formulas, which it reads.
Model model_from_json(const nlohmann::ordered_json& json) {
  try {
    // value() throws on anything but an object, hence the question before it; an array at the top
    // is then reported as not being a model.
    if (!json.is_object() || json.value("format", "") != kFormat) {
      throw FitError(ErrorKind::kModel, "not a vintrel-fit model");
    }
    const Json& version = json.at("version");
    if (version == 1) throw FitError(ErrorKind::kModel, kVersion1);
    // A version of another type, such as the text "2", is unequal to the number and ends here too,
    // which is why the message uses dump() and not a conversion to an integer.
    if (version != kVersion) {
      throw FitError(ErrorKind::kModel, "model version " + version.dump() +
                                            " is not known (this vintrel-fit reads version " +
                                            std::to_string(kVersion) + ")");
    }
    Model model;
    model.inputs = json.at("inputs").get<std::vector<std::string>>();
    if (model.inputs.empty()) throw FitError(ErrorKind::kModel, "the model has no inputs");
    model.variables = json.at("variables").get<std::vector<std::string>>();
    if (model.variables.size() != model.inputs.size()) {
      throw FitError(ErrorKind::kModel, "'variables' must name each of the " +
                                            std::to_string(model.inputs.size()) + " inputs");
    }
    model.target = json.at("target").get<std::string>();
    model.operators = json.at("operators").get<std::vector<std::string>>();
    // Compared before any expression is read, so a changed operator is reported as such.
    check_meanings(model.operators, json.at("operator_meanings"));
    const Json& constants = json.at("constants");
    // The loop below indexes the array once per slot of model.constants, and nlohmann does not
    // check an index into a const array, so the size has to be right beforehand.
    if (!constants.is_array() || constants.size() != model.constants.size()) {
      throw FitError(ErrorKind::kModel, "'constants' must hold 256 numbers");
    }
    for (size_t i = 0; i < model.constants.size(); ++i) {
      // Read as a double so that the range can be tested before narrowing. An integer such as 3 is
      // accepted as well. The comparison is negated so that a NaN fails it along with values that
      // are too large.
      double value = constants[i].get<double>();
      // Beyond float32, a conversion would be undefined; no table holds such a value.
      if (!(std::fabs(value) <= std::numeric_limits<float>::max())) {
        throw FitError(ErrorKind::kModel, "'constants' must hold 256 float32 numbers");
      }
      model.constants[i] = static_cast<float>(value);
    }
    // Reading needs the vocabulary only: a view with no rows.
    DataView none;
    // One null column per input gives the task the right number of inputs; no column is read, as
    // nothing is evaluated while loading.
    none.inputs.assign(model.inputs.size(), nullptr);
    // Must come after the operators, inputs and constants are in place, because the task is built
    // from them.
    ModelTask reader(model, none, kMaxLength);
    model.best = formula_from(json.at("best"), reader);
    for (const Json& entry : json.at("front")) model.front.push_back(formula_from(entry, reader));
    model.seed = integer_at<uint32_t>(json, "seed");
    model.steps = integer_at<int64_t>(json, "steps");
    model.evaluations = integer_at<int64_t>(json, "evaluations");
    model.options = options_from(json.at("options"));
    // Tells recorded search options from mere defaults, by the same key that options_from goes by.
    model.search_recorded = json.at("options").contains("replacement");
    // Models written before the search's history was kept have none.
    if (json.contains("history")) {
      for (const Json& entry : json.at("history")) {
        // Filled by position: steps, RMSE, and an evaluations list that stays empty unless the
        // entry has one.
        IslandHistory island{
            integers_at(entry, "steps"), entry.at("rmse").get<std::vector<double>>(), {}};
        if (island.steps.size() != island.rmse.size()) {
          throw FitError(ErrorKind::kModel, "a history's 'steps' and 'rmse' differ in length");
        }
        // Models written before the evaluation counts were kept have none.
        if (entry.contains("evaluations")) {
          island.evaluations = integers_at(entry, "evaluations");
          if (!island.counted()) {
            throw FitError(ErrorKind::kModel,
                           "a history's 'steps' and 'evaluations' differ in length");
          }
        }
        model.history.push_back(std::move(island));
      }
    }
    return model;
  } catch (const FitError& error) {
    // Thrown again under the kind kModel, whatever kind it had, since here the model is what is at
    // fault; the text stays the same.
    throw FitError(ErrorKind::kModel, error.what());
  } catch (const std::length_error& error) {
    throw FitError(ErrorKind::kModel, "too many inputs and operators for one task");
  } catch (const nlohmann::json::exception& error) {
    // nlohmann's messages begin with "[json.exception.type_error.302] "; the rest is
    // the part worth reading.
    std::string what = error.what();
    // For a missing key, "[json.exception.out_of_range.403] key 'seed' not found" becomes "key
    // 'seed' not found". A message without the bracket is passed on whole.
    size_t cut = what.find("] ");
    throw FitError(ErrorKind::kModel, cut == std::string::npos ? what : what.substr(cut + 2));
  }
}

// The complete text is built before the writer is called, so an exception while making it leaves
// an existing file untouched.
void save_model(const Model& model, const std::string& path) {
  write_file_atomically(path, model_to_json(model).dump(2) + "\n", "model file");
}

// Limits the keys of each single object while the text is still being parsed. An ordered_json
// object keeps its keys in a vector and searches it from the start for each new one, so the time
// to build an object grows with the square of its key count.
nlohmann::ordered_json parse_model_json(std::istream& in) {
  // The keys of each object open at the moment, innermost last.
  std::vector<int> keys;
  // Called by the parser at each event. For {"a": {"b": 1, "c": 2}, "d": 3} the stack goes from
  // [0] to [1] at "a", [1, 0] at the inner brace, [1, 2] after "c", back to [1] when it closes,
  // and [2] at "d": inner keys do not count against the outer object.
  auto count = [&](int depth, Json::parse_event_t event, Json&) {
    (void)depth;
    if (event == Json::parse_event_t::object_start) keys.push_back(0);
    if (event == Json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
    // The count goes up inside the condition, and && lets that happen for key events only. Exactly
    // kMostModelKeys keys are allowed; the next one throws.
    if (event == Json::parse_event_t::key && !keys.empty() && ++keys.back() > kMostModelKeys) {
      throw FitError(ErrorKind::kModel,
                     "an object of more than " + std::to_string(kMostModelKeys) + " keys");
    }
    // True keeps the parsed value; false would make the parser drop it from the tree.
    return true;
  };
  try {
    // The FitError thrown by the callback is not an nlohmann exception, so it passes the handler
    // below with its own message.
    return Json::parse(in, count);
  } catch (const nlohmann::json::exception&) {
    throw FitError(ErrorKind::kModel, "not a JSON file");
  }
}

Model load_model(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FitError(ErrorKind::kModel, path + ": cannot open the model file");
  try {
    return model_from_json(parse_model_json(in));
  } catch (const FitError& error) {
    // The inner functions do not know the file, so its path is put in front here, as in "m.json:
    // not a JSON file".
    throw FitError(ErrorKind::kModel, path + ": " + error.what());
  }
}

std::vector<double> predict(const Model& model, const std::vector<const float*>& inputs,
                            int64_t rows) {
  return predict(model, model.best, inputs, rows);
}

// Gives one value per row. The columns must come in the order of model.inputs and hold at least
// `rows` floats each, and rows must not be negative. The assert on their number is gone in builds
// with NDEBUG, so callers have to make sure of it themselves.
std::vector<double> predict(const Model& model, const FittedFormula& formula,
                            const std::vector<const float*>& inputs, int64_t rows) {
  assert(inputs.size() == model.inputs.size());
  DataView view;
  view.inputs = inputs;
  view.rows = rows;
  ModelTask runner(model, view, formula.length());
  // Made from the stored nodes and values, so the expression's text is not parsed again.
  Individual individual(runner.params, runner.task.picker(), runner.task.primitives(),
                        formula.nodes, formula.values);
  // The engine computes the raw formula into float32 values; a and b are applied afterwards, row
  // by row, to give the prediction on the target's scale.
  std::vector<float> f(static_cast<size_t>(rows));
  runner.task.evaluate(individual, view, f);
  std::vector<double> out(f.size());
  for (size_t r = 0; r < f.size(); ++r) out[r] = scaled_value(formula.a, formula.b, f[r]);
  return out;
}

}  // namespace vintrel
