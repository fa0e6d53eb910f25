// The options of a fit, as the command line and the Python estimator set them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fit/table.h"

namespace vintrel {

// The largest step budget of one island (--steps): 2^40, so that the budget over every
// island of every process, and every count of steps, stays well inside 64 bits.
constexpr int64_t kMaxSteps = int64_t{1} << 40;

// The values of the rule options, as the command line and the model file accept them.
inline const std::vector<std::string> kScreenReferences{"parent", "victim"};
inline const std::vector<std::string> kSelectionRules{"tournament", "lexicase", "lexicase-mate"};
inline const std::vector<std::string> kReplacementRules{"always", "victim", "parent", "crowding"};
inline const std::vector<std::string> kVictimRules{"tournament", "worst"};
inline const std::vector<std::string> kSumParts{"mate", "subtree", "small"};

// Every option of a fit, with its default.
struct FitOptions {
  std::string data_path;            // the data file
  std::string target;               // empty: the last column
  std::vector<std::string> inputs;  // empty: every other column
  std::vector<std::string> ops{"add", "sub", "mul", "div"};
  int population = 4000;           // members, 2..16383
  int64_t steps = 200000;          // step budget of each island, 0..kMaxSteps; 0: none
  int64_t evaluations = 0;         // budget of passes over the training rows; 0: none
  int local_iterations = 3;        // Levenberg-Marquardt iterations per scoring; 0: off
  int value_mutation_weight = 10;  // of the constants' perturbation, beside 70/20/10
  int32_t time = 0;                // seconds; 0: none
  uint32_t seed = 0;               // 0..65535
  bool seed_given = false;         // false: seed from the clock
  int max_length = 40;             // nodes per expression, 1..1000
  double parsimony = 0.0;          // error price of each node (DataTask::set_parsimony), >= 0
  bool exact_ties = false;         // fits at the error floor rank by length (set_exact_ties)
  double noise_ties = 0.0;         // fits within this many times the noise rank by length
                                   // (DataTask::set_noise_ties); 0: off
  bool stop_when_exact = false;    // end at a meeting once a member's error is at the floor
  // Steps without a gain of the island's best (after its seeding) at which the island
  // regrows all but its best restart_keep members; 0: never.
  int64_t restart_after = 0;
  int restart_keep = 5;
  // The restart also keeps the length front's entries (one a length), unscored, beside
  // the best restart_keep.
  bool restart_front = false;
  // The share of the population a restart grows anew: 1, all but the best restart_keep;
  // below 1, only the last positions of that share (Population::regrow_last), the rest kept.
  double restart_share = 1.0;
  // Weight of subtree mutation beside crossover's 70, mutation's 20 and copies' 10
  // (RunParams::subtree_mutation_weight); 0: none.
  int subtree_weight = 0;
  // Weights, beside those, of the structural mutations (RunParams::insert_mutation_weight
  // and the two after it): a new node above a subexpression, a node replaced by one of its
  // arguments, a subexpression replaced by a new terminal; 0: none. The defaults, with
  // the screen and the replacement rule below, are the combination that found the most
  // formulas on the benchmark at no more time per evaluation (bench/README.md).
  int insert_weight = 5;
  int delete_weight = 5;
  int prune_weight = 5;
  // Weight, beside those, of the sum (RunParams::sum_weight): a copy e of a parent becomes
  // e + c * s, s a part of a second parent and c a constant the fit sets; 0: none.
  int sum_weight = 0;
  // Which part of the second parent s is: "mate" (all of it), "subtree" (a subexpression
  // at a uniform node) or "small" (the shorter of two such); and whether c * s replaces
  // one of e's terms rather than joining them.
  std::string sum_part = "mate";
  bool sum_replace = false;
  // How parents are chosen: "tournament" (the engine's), "lexicase" (epsilon-lexicase
  // on up to DataTask::kMostCases training rows, RunParams::lexicase_selection) or
  // "lexicase-mate" (only a crossover's mate so, RunParams::lexicase_mates_only).
  std::string selection = "tournament";
  // With lexicase: the candidates of each selection, that many draws from the parents'
  // window (RunParams::lexicase_pool); 0: the whole window.
  int lexicase_pool = 0;
  bool mutation_changes = false;  // a point mutation always changes a node
  // Where a scored child goes (RunParams::replacement): "always" over the victim (the
  // engine's), "victim" or "parent" over the victim only when it scores at least as well as
  // the victim or its first parent, "crowding" over its first parent when at least as good.
  std::string replacement = "victim";
  // How the victim is chosen: "tournament" (the engine's) or "worst", the worst of the
  // parents' window around a uniform draw (RunParams::victim_worst_of_window).
  std::string victim = "tournament";
  // A child whose first plain pass shows an error above this many times that of its
  // first parent ("parent") or of the member it replaces ("victim") gets no constants'
  // fit (DataTask::set_screening); 0: every child gets it.
  double screen = 0.5;
  std::string screen_against = "victim";
  // A child with the expression of a member takes its score without a scoring
  // (RunParams::reuse_duplicates).
  bool reuse_duplicates = false;
  double test_fraction = 0.25;  // of the rows, 0..<1, shuffled
  // Of the training rows, 0..<1: the last of them (after the shuffle) are kept from the
  // search and choose the reported formula (select "validation").
  double validation_fraction = 0.25;
  std::string select = "validation";  // the rule choosing the reported formula: "score",
                                      // "accuracy" or "validation" (search.h)
  std::string test_path;              // test rows from a file instead
  std::string output;                 // model file; empty: none
  std::string report;                 // HTML report file; empty: none
  char separator = 0;                 // 0: by file name (.tsv: tab)
  bool drop_invalid = false;          // skip rows with NaN/inf/empty
  std::vector<std::string> na_values = default_na_values();  // fields read as missing
  bool quiet = false;                                        // no progress on stderr
  // Constants of the front's formulas made simple (0.5 for 0.4871) where that costs no
  // accuracy by the information criterion (fit/snap.h); the search is the same either way.
  bool snap = true;
  // Sparse rational models of the inputs fitted before the first step and planted among
  // the first members (fit/rational_start.h).
  bool rational_start = true;
  // Power laws b + a x1^p1 x2^p2 ... of the inputs positive on every row, fitted before the
  // first step and planted ranked with the rational models (fit/power_start.h).
  bool power_start = true;
  // Models P(x) + c sin(Q(x)) fitted before the first step where the operators hold sin or
  // cos, planted after the rational start's where they fit better (fit/periodic_start.h).
  bool periodic_start = true;
  // Models exp(Q(x)) P(x) / D(x) fitted before the first step where the operators hold exp,
  // planted after the other starts' where they fit better (fit/exponential_start.h).
  bool exponential_start = true;
  // The share of the budget of passes (of --evaluations, else of --steps) that every short
  // formula, built up by length before the first step, may spend; the best of each length
  // are planted among the first members (fit/short_start.h). 0: none.
  double short_start = 0.0;

  // Islands (fit/islands.h) and checkpoints (fit/checkpoint.h).
  int islands = 0;                // per process; 0: one per core
  int threads = 0;                // running this process's islands; 0: one per island
  int64_t migrate_every = 2000;   // steps per island between migrations; 0: never
  int migrants = 5;               // best members each island sends on
  std::string checkpoint;         // checkpoint file; empty: none
  int32_t checkpoint_every = 60;  // seconds; 0: at every migration round
  std::string resume;             // checkpoint to resume from; empty: a fresh run
};

}  // namespace vintrel
