// Islands on threads: repeatable whatever the threads, one island is the plain search, migrants go
// along the ring, a stopped run resumes to the end the unstopped one reaches.
#include "fit/islands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>

#include "fit/checkpoint.h"
#include "fit/cli.h"
#include "tests/fit/fit_fixture.h"
#include "tests/support/scripted.h"

namespace vintrel {
namespace {

using testing::formula_data;
using testing::small_options;

IslandResult run(const FitData& data, const FitOptions& options,
                 const Checkpoint* resumed = nullptr, const std::atomic<bool>* stop = nullptr,
                 ProgressFn progress = {}) {
  Exchange alone;
  IslandRun run;
  run.data = &data;
  run.options = options;
  run.exchange = &alone;
  run.resumed = resumed;
  run.stop = stop;
  run.progress = std::move(progress);
  return run_islands(run);
}

// What a search reports, as text: every formula of the front and the best.
std::string report(const SearchResult& result) {
  std::string text = result.best.infix + " @" + std::to_string(result.steps) + "\n";
  for (const FittedFormula& f : result.front) text += f.infix + "\n";
  return text;
}

// Every island's history, as text.
std::string history(const SearchResult& result) {
  std::string text;
  for (const std::vector<HistoryPoint>& island : result.history) {
    for (const HistoryPoint& p : island)
      text += std::to_string(p.steps) + "/" + std::to_string(p.evaluations) + ":" +
              std::to_string(p.score) + " ";
    text += "\n";
  }
  return text;
}

// Runs `options` stopped at its first progress report (the clock moves a second at every
// look, so that is the first look, after the watcher's first 100 ms of real time) with a
// checkpoint in `dir`, resumes that, and runs `options` whole: the resumed run must end as
// the whole one. A run that ends before its first report (a fast machine, quick steps) is
// made again with twice the steps, up to four times; `options.steps` says what was run.
// Returns the checkpoint the stop left.
Checkpoint expect_stopped_and_resumed_as_whole(const FitData& data, FitOptions& options,
                                               const testing::ScratchDir& dir) {
  FitOptions stopping = options;
  stopping.checkpoint = dir / "checkpoint";
  IslandResult stopped;
  for (int attempt = 0;; ++attempt) {
    testing::ScriptedClock clock(5000, 1);
    std::atomic<bool> stop{false};
    stopped = run(data, stopping, nullptr, &stop, [&](const Progress&) { stop.store(true); });
    if (stopped.search.stopped || attempt == 4) break;
    stopping.steps *= 2;
  }
  EXPECT_TRUE(stopped.search.stopped);
  EXPECT_LT(stopped.search.steps, stopping.steps * stopping.islands);
  options.steps = stopping.steps;
  SearchResult whole = run(data, options).search;
  Checkpoint saved = load_checkpoint(stopping.checkpoint);
  IslandResult resumed = run(data, stopping, &saved);
  EXPECT_FALSE(resumed.search.stopped);
  EXPECT_EQ(report(resumed.search), report(whole));
  EXPECT_EQ(history(resumed.search), history(whole));
  return saved;
}

// The value `flag` has among the course options of a run of `options` on `data` over
// `islands` islands; "" where it is not named.
std::string course_value(const FitOptions& options, const FitData& data, int32_t islands,
                         const std::string& flag) {
  for (const RunOption& o : course_options(options, data, islands)) {
    if (o.flag == flag) return o.value;
  }
  return "";
}

TEST(IslandsTest, OneIslandIsThePlainSearch) {
  FitData data = formula_data();
  FitOptions options = small_options();
  SearchResult plain = run_search(data, options, nullptr, {});
  IslandResult islands = run(data, options);
  EXPECT_EQ(report(islands.search), report(plain));
  EXPECT_EQ(islands.search.steps, options.steps);
}

TEST(IslandsTest, AnExactFitEndsTheSearchAtTheNextMeetingUnlessTheWholeBudgetIsAskedFor) {
  FitData data = formula_data();
  for (size_t r = 0; r < data.columns[2].size(); ++r) {
    data.columns[2][r] = data.columns[0][r] * data.columns[1][r];  // y = a*b, found at once
  }
  FitOptions options = small_options();
  options.steps = 5000;
  options.islands = 2;
  options.stop_when_exact = true;
  SearchResult early = run(data, options).search;
  EXPECT_LT(early.steps, 2 * options.steps);
  EXPECT_EQ(early.steps % (2 * options.migrate_every), 0);
  EXPECT_GT(early.best.train.r2, 1.0 - 1e-9);
  EXPECT_FALSE(early.stopped);
  // One island ends where the plain search does.
  options.islands = 1;
  SearchResult plain = run_search(data, options, nullptr, {});
  SearchResult one = run(data, options).search;
  EXPECT_LT(plain.steps, options.steps);
  EXPECT_EQ(one.steps, plain.steps);
  EXPECT_EQ(report(one), report(plain));
  options.islands = 2;
  options.stop_when_exact = false;
  EXPECT_EQ(run(data, options).search.steps, 2 * options.steps);
}

TEST(IslandsTest, ASeedAndAnIslandCountGiveOneResult) {
  FitData data = formula_data();
  FitOptions options = small_options();
  options.islands = 4;
  // The front as the search found it, for the histories' end below: snapping moves its
  // entries' errors.
  options.snap = false;
  SearchResult result = run(data, options).search;
  std::string first = report(result);
  EXPECT_EQ(report(run(data, options).search), first);
  // Each island's history climbs from its first step to its last, and from its first
  // members' evaluations to its last count: together, the run's.
  ASSERT_EQ(result.history.size(), 4u);
  int64_t evaluations = 0;
  for (const std::vector<HistoryPoint>& island : result.history) {
    ASSERT_GE(island.size(), 2u);
    EXPECT_EQ(island.front().steps, 0);
    EXPECT_GE(island.front().evaluations, 1);
    EXPECT_EQ(island.back().steps, options.steps);
    for (size_t k = 1; k < island.size(); ++k) {
      EXPECT_GE(island[k].steps, island[k - 1].steps);
      EXPECT_GT(island[k].evaluations, island[k - 1].evaluations);
      EXPECT_GE(island[k].score, island[k - 1].score);
    }
    evaluations += island.back().evaluations;
  }
  EXPECT_EQ(evaluations, result.evaluations);
  // The best island ends where the front's best entry is.
  float best = DataTask::kWorstScore;
  for (const std::vector<HistoryPoint>& island : result.history) {
    best = std::max(best, island.back().score);
  }
  EXPECT_NEAR(best, -(1.0 - result.front.back().train.r2), 1e-5);
  options.seed += 1;
  EXPECT_NE(report(run(data, options).search), first);
}

TEST(IslandsTest, TheThreadCountChangesNothingInTheResult) {
  // More islands than threads, one thread per island, and more threads than islands;
  // islands that grow apart take rounds of unequal length, so the threads take them in
  // changing orders.
  FitData data = formula_data();
  FitOptions options = small_options();
  options.islands = 5;
  options.migrate_every = 100;
  options.threads = 1;
  std::string one = report(run(data, options).search);
  for (int threads : {2, 3, 5, 8}) {
    options.threads = threads;
    auto begin = std::chrono::steady_clock::now();
    IslandResult result = run(data, options);
    std::chrono::duration<double> wall = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(report(result.search), one) << threads << " threads";
    // The threads' working time is real work, and no more than they had.
    EXPECT_GT(result.working_seconds, 0.0) << threads << " threads";
    EXPECT_LE(result.working_seconds, std::min(threads, options.islands) * wall.count())
        << threads << " threads";
  }
}

// Island n's members that changed at the migration after step M, and were scored then,
// are copies of island n-1's best at step M (island 0's of the last island's).
TEST(IslandsTest, MigrantsAreTheBestOfThePreviousIslandInTheRing) {
  // Of 200 members, half are not yet scored at the first meeting: only scored ones go.
  for (int population : {60, 200}) {
    testing::ScratchDir dir;
    FitData data = formula_data();
    FitOptions options = small_options();
    options.population = population;
    options.islands = 3;
    options.migrants = 4;
    options.checkpoint = dir / "at_m";
    options.steps = options.migrate_every;  // ends at the meeting, before any migration
    run(data, options);
    Checkpoint before = load_checkpoint(options.checkpoint);
    options.checkpoint = dir / "after";
    options.steps = options.migrate_every + 1;  // migrates at M, then one step more
    run(data, options);
    Checkpoint after = load_checkpoint(options.checkpoint);
    for (int n = 0; n < 3; ++n) {
      const IslandState& sender = before.islands[static_cast<size_t>((n + 2) % 3)].state;
      std::vector<MemberState> best = sender.members;
      if (sender.seeding != 0) best.resize(sender.next_to_seed);
      std::stable_sort(best.begin(), best.end(), [](const MemberState& a, const MemberState& b) {
        return a.fitness > b.fitness;
      });
      best.resize(static_cast<size_t>(options.migrants));
      const IslandState& was = before.islands[static_cast<size_t>(n)].state;
      const IslandState& is = after.islands[static_cast<size_t>(n)].state;
      int arrived = 0;
      for (size_t i = 0; i < is.members.size(); ++i) {
        const MemberState& member = is.members[i];
        if (member.nodes == was.members[i].nodes || member.birth != options.migrate_every) continue;
        ++arrived;
        EXPECT_TRUE(std::any_of(best.begin(), best.end(),
                                [&](const MemberState& b) { return b.nodes == member.nodes; }))
            << "population " << population << " island " << n << " member " << i;
      }
      EXPECT_GE(arrived, 1) << "population " << population << " island " << n;
      EXPECT_LE(arrived, options.migrants) << "population " << population << " island " << n;
    }
  }
}

TEST(IslandsTest, AStoppedRunResumedEndsAsTheRunNeverStopped) {
  testing::ScratchDir dir;
  FitOptions options = small_options();
  options.islands = 3;
  options.steps = 20000;
  Checkpoint saved = expect_stopped_and_resumed_as_whole(formula_data(400), options, dir);
  EXPECT_EQ(saved.option("--steps"), std::to_string(options.steps));
}

TEST(IslandsTest, IslandsThatRestartResumeExactlyAndKeepTheirCountersInTheCheckpoint) {
  testing::ScratchDir dir;
  FitOptions options = small_options();
  options.islands = 2;
  options.steps = 20000;
  options.restart_after = 150;
  // An eighth regrown at each restart, the front's entries first among them.
  options.restart_share = 0.125;
  options.restart_front = true;
  FitData data = formula_data(400);
  Checkpoint saved = expect_stopped_and_resumed_as_whole(data, options, dir);
  EXPECT_EQ(saved.option("--restart-after"), "150");
  EXPECT_EQ(saved.option("--restart-share"), "0.125");
  EXPECT_EQ(saved.option("--restart-front"), "on");
  options.checkpoint = dir / "checkpoint";
  int64_t restarts = 0;
  for (const IslandRecord& record : load_checkpoint(options.checkpoint).islands) {
    restarts += record.state.restarts;
  }
  EXPECT_GT(restarts, 0);
  // A run without restarts names no restart options, as runs before them did.
  options.restart_after = 0;
  for (const RunOption& o : course_options(options, data, 2)) {
    EXPECT_EQ(o.flag.find("--restart"), std::string::npos) << o.flag;
  }
}

// Two lexicase islands.
FitOptions lexicase_options() {
  FitOptions options = small_options();
  options.islands = 2;
  options.steps = 20000;
  options.selection = "lexicase";
  return options;
}

// The report of a run of `options` cut to 3000 steps an island.
std::string brief_report(const FitData& data, FitOptions options) {
  options.steps = 3000;
  return report(run(data, options).search);
}

// The rational and power-law starts come once, before an island's first step: runs with
// them repeat for a seed, a stopped run resumes to the end of the whole one (its islands
// have their members from the checkpoint), and the checkpoint names them.
TEST(IslandsTest, IslandsWithARationalStartRepeatResumeExactlyAndAreNamedInTheCheckpoint) {
  testing::ScratchDir dir;
  FitData data = formula_data(400);
  FitOptions options = small_options();
  options.islands = 2;
  options.steps = 20000;
  options.rational_start = false;
  EXPECT_EQ(course_value(options, data, 2, "--rational-start"), "");
  EXPECT_EQ(course_value(options, data, 2, "--power-start"), "");
  std::string plain = report(run(data, options).search);
  options.rational_start = true;
  options.power_start = true;
  std::string planted = report(run(data, options).search);
  EXPECT_NE(planted, plain);
  EXPECT_EQ(report(run(data, options).search), planted);
  Checkpoint saved = expect_stopped_and_resumed_as_whole(data, options, dir);
  EXPECT_EQ(saved.option("--rational-start"), "on");
  EXPECT_EQ(saved.option("--power-start"), "on");
}

// Lexicase selection's errors are not saved: a resumed island works them out afresh from
// its members, and goes on as the island that never stopped.
TEST(IslandsTest, LexicaseIslandsResumeExactlyAndAreNamedInTheCheckpoint) {
  testing::ScratchDir dir;
  FitOptions options = lexicase_options();
  FitData data = formula_data(400);
  FitOptions tournament = options;
  tournament.selection = "tournament";
  EXPECT_NE(brief_report(data, options), brief_report(data, tournament));
  Checkpoint saved = expect_stopped_and_resumed_as_whole(data, options, dir);
  EXPECT_EQ(saved.option("--selection"), "lexicase");
  EXPECT_EQ(saved.option("--lexicase-pool"), "");  // the whole window, as before the pools
  // A pool draws its candidates afresh at each selection, and lexicase for the mates only
  // keeps what lexicase keeps: nothing more to save.
  FitOptions pooled = lexicase_options();
  pooled.lexicase_pool = 8;
  FitOptions mates = pooled;
  mates.selection = "lexicase-mate";
  EXPECT_NE(brief_report(data, mates), brief_report(data, pooled));
  EXPECT_EQ(expect_stopped_and_resumed_as_whole(data, mates, dir).option("--selection"),
            "lexicase-mate");
  EXPECT_NE(brief_report(data, pooled), brief_report(data, lexicase_options()));
  EXPECT_EQ(expect_stopped_and_resumed_as_whole(data, pooled, dir).option("--lexicase-pool"), "8");
  // Tournament runs name no selection, as runs before it did.
  options.selection = "tournament";
  EXPECT_EQ(course_value(options, data, 2, "--selection"), "");
}

// A replacement rule keeps no state of its own (a child turned away stays only in the
// spare storage, which the next child overwrites): a resumed island goes on as the whole
// run, lexicase's errors of the members put back included.
TEST(IslandsTest, IslandsWithAReplacementRuleResumeExactlyAndAreNamedInTheCheckpoint) {
  testing::ScratchDir dir;
  FitOptions options = lexicase_options();
  options.replacement = "always";
  FitData data = formula_data(400);
  std::string always = brief_report(data, options);
  for (const char* rule : {"victim", "parent", "crowding"}) {
    options.replacement = rule;
    EXPECT_NE(brief_report(data, options), always) << rule;
  }
  options.replacement = "crowding";
  Checkpoint saved = expect_stopped_and_resumed_as_whole(data, options, dir);
  EXPECT_EQ(saved.option("--replacement"), "crowding");
  // The engine's rule is not named, as runs before the rules were.
  options.replacement = "always";
  EXPECT_EQ(course_value(options, data, 2, "--replacement"), "");
}

// The screen reads the scores of the moment, and the twin table is rebuilt from the
// members: neither keeps state of its own, and a resumed island goes on as the whole run,
// lexicase's errors of twins included.
TEST(IslandsTest, ScreenedIslandsWithTwinsResumeExactly) {
  testing::ScratchDir dir;
  FitOptions options = lexicase_options();
  options.screen = 0.5;
  options.screen_against = "victim";
  options.reuse_duplicates = true;
  Checkpoint saved = expect_stopped_and_resumed_as_whole(formula_data(400), options, dir);
  EXPECT_EQ(saved.option("--reuse-duplicates"), "on");
}

// The sum draws through the islands' generators as every variation does: each of its
// forms gives one result for a seed, and a resumed island goes on as the whole run.
TEST(IslandsTest, TheSumGivesOneResultPerFormResumesExactlyAndIsNamedOnlyWhenOn) {
  testing::ScratchDir dir;
  FitData data = formula_data(400);
  FitOptions options = lexicase_options();
  options.selection = "tournament";
  // The data's formula is a ratio, which the rational start plants outright: every form
  // would end on it.
  options.rational_start = false;
  const std::string without = brief_report(data, options);
  EXPECT_EQ(course_value(options, data, 2, "--sum-weight"), "");
  EXPECT_EQ(course_value(options, data, 2, "--sum-part"), "");
  options.sum_weight = 20;
  std::vector<std::string> seen{without};
  for (const char* part : {"mate", "subtree", "small"}) {
    for (bool replace : {false, true}) {
      options.sum_part = part;
      options.sum_replace = replace;
      std::string form = brief_report(data, options);
      EXPECT_EQ(brief_report(data, options), form) << part << replace;
      EXPECT_EQ(std::find(seen.begin(), seen.end(), form), seen.end()) << part << replace;
      seen.push_back(form);
    }
  }
  Checkpoint saved = expect_stopped_and_resumed_as_whole(data, options, dir);
  EXPECT_EQ(saved.option("--sum-weight"), "20");
  EXPECT_EQ(saved.option("--sum-part"), "small");
  EXPECT_EQ(saved.option("--sum-replace"), "on");
}

// The short start happens once, before the first step: a resumed island has its members
// and its evaluations from the checkpoint and goes on as the whole run, whose islands and
// threads change nothing in the result.
TEST(IslandsTest, IslandsWithAShortStartResumeExactlyAndAreNamedInTheCheckpoint) {
  testing::ScratchDir dir;
  FitOptions options = lexicase_options();
  options.selection = "tournament";
  options.short_start = 0.0625;
  FitData data = formula_data(400);
  FitOptions plain = options;
  plain.short_start = 0.0;
  std::string started = brief_report(data, options);
  EXPECT_NE(started, brief_report(data, plain));
  EXPECT_EQ(course_value(plain, data, 2, "--short-start"), "");
  FitOptions threaded = options;
  threaded.threads = 1;
  EXPECT_EQ(brief_report(data, threaded), started);
  Checkpoint saved = expect_stopped_and_resumed_as_whole(data, options, dir);
  EXPECT_EQ(saved.option("--short-start"), "0.0625");
}

TEST(IslandsTest, TheVariationOptionsChangeTheSearchAndAreNamedInTheCheckpointOnlyWhenOn) {
  FitData data = formula_data();
  FitOptions options = small_options();
  // From the search of checkpoints made before these options existed: all of them off.
  options.insert_weight = options.delete_weight = options.prune_weight = 0;
  options.screen = 0.0;
  options.replacement = "always";
  std::string plain = report(run(data, options).search);
  auto named = [&](const std::string& flag) { return course_value(options, data, 1, flag); };
  EXPECT_EQ(named("--subtree-weight"), "");
  EXPECT_EQ(named("--mutation-changes"), "");
  options.subtree_weight = 20;
  std::string subtree = report(run(data, options).search);
  EXPECT_NE(subtree, plain);
  EXPECT_EQ(named("--subtree-weight"), "20");
  options.mutation_changes = true;
  EXPECT_NE(report(run(data, options).search), subtree);
  EXPECT_EQ(named("--mutation-changes"), "on");
  // Each structural mutation alone, beside the defaults.
  options.subtree_weight = 0;
  options.mutation_changes = false;
  for (int FitOptions::*weight :
       {&FitOptions::insert_weight, &FitOptions::delete_weight, &FitOptions::prune_weight}) {
    const char* flag = weight == &FitOptions::insert_weight   ? "--insert-weight"
                       : weight == &FitOptions::delete_weight ? "--delete-weight"
                                                              : "--prune-weight";
    EXPECT_EQ(named(flag), "");
    options.*weight = 15;
    EXPECT_NE(report(run(data, options).search), plain) << flag;
    EXPECT_EQ(named(flag), "15");
    options.*weight = 0;
  }
  EXPECT_EQ(named("--victim"), "");
  options.victim = "worst";
  EXPECT_NE(report(run(data, options).search), plain);
  EXPECT_EQ(named("--victim"), "worst");
  options.victim = "tournament";
  EXPECT_EQ(named("--exact-ties"), "");
  options.exact_ties = true;
  EXPECT_EQ(named("--exact-ties"), "on");
  EXPECT_EQ(named("--noise-ties"), "");
  options.noise_ties = 1.5;
  EXPECT_EQ(named("--noise-ties"), "1.5");
  EXPECT_EQ(named("--screen"), "");
  options.screen = 2;
  options.screen_against = "victim";
  EXPECT_NE(report(run(data, options).search), subtree);
  EXPECT_EQ(named("--screen"), "2");
  EXPECT_EQ(named("--screen-against"), "victim");
  EXPECT_EQ(named("--reuse-duplicates"), "");
  options.reuse_duplicates = true;
  EXPECT_EQ(named("--reuse-duplicates"), "on");
}

// A checkpoint due by the clock comes within a step of each island, mid-round, not at
// the next migration; a run resumed from it ends as the run never stopped.
TEST(IslandsTest, ACheckpointDueByTheClockComesMidRoundAndResumesExactly) {
  testing::ScratchDir dir;
  FitData data = formula_data(400);
  FitOptions options = small_options();
  options.islands = 2;
  options.steps = 160000;
  options.migrate_every = 120000;  // the first meeting is far off, even at the quickest steps

  // The clock moves a second at every look: a checkpoint is due at the second look. The
  // first one written is kept, and the run stopped. Where it falls depends on how far the
  // islands' threads got by then: on a loaded machine one may not have started yet, or
  // both may have reached the meeting, so a few tries are allowed for one mid-round; where
  // the islands were through before the second look, the next try has twice the steps.
  auto mid_round = [&](const Checkpoint& c) {
    if (c.rounds != 0) return false;
    for (const IslandRecord& record : c.islands) {
      if (record.steps <= 0 || record.steps >= options.migrate_every) return false;
    }
    return true;
  };
  options.checkpoint = dir / "checkpoint";
  options.checkpoint_every = 1;
  std::optional<Checkpoint> found;
  for (int attempt = 0; attempt < 5 && !found; ++attempt) {
    std::filesystem::remove(options.checkpoint);
    testing::ScriptedClock clock(5000, 1);
    std::atomic<bool> stop{false};
    std::string first;
    run(data, options, nullptr, &stop, [&](const Progress&) {
      if (first.empty() && std::filesystem::exists(options.checkpoint)) {
        first = testing::file_text(options.checkpoint);
        stop.store(true);
      }
    });
    ASSERT_FALSE(first.empty());
    Checkpoint c = parse_checkpoint(first, "first");
    if (mid_round(c)) {
      found = std::move(c);
    } else if (c.rounds != 0) {
      options.steps *= 2;
      options.migrate_every *= 2;
    }
  }
  ASSERT_TRUE(found) << "no checkpoint of 5 fell mid-round";
  const Checkpoint& mid = *found;
  options.checkpoint.clear();
  IslandResult resumed = run(data, options, &mid);
  options.checkpoint_every = FitOptions{}.checkpoint_every;
  SearchResult whole = run(data, options).search;
  EXPECT_EQ(report(resumed.search), report(whole));
  EXPECT_EQ(history(resumed.search), history(whole));
}

// A checkpoint written before the evaluation counts were kept resumes: its points keep
// their counts unknown, and the points after them are counted.
TEST(IslandsTest, ACheckpointWithoutEvaluationCountsResumesWithThemUnknown) {
  testing::ScratchDir dir;
  FitData data = formula_data();
  FitOptions options = small_options();
  options.islands = 2;
  options.steps = 2 * options.migrate_every;
  SearchResult whole = run(data, options).search;
  options.steps = options.migrate_every;
  options.checkpoint = dir / "checkpoint";
  run(data, options);
  Checkpoint saved = load_checkpoint(options.checkpoint);
  for (IslandRecord& record : saved.islands) {
    ASSERT_FALSE(record.history.empty());
    for (HistoryPoint& p : record.history) p.evaluations = HistoryPoint::kUnknown;
  }
  Checkpoint older = parse_checkpoint(checkpoint_text(saved), "older");
  options.steps = 2 * options.migrate_every;
  options.checkpoint.clear();
  SearchResult resumed = run(data, options, &older).search;
  EXPECT_EQ(report(resumed), report(whole));
  ASSERT_EQ(resumed.history.size(), whole.history.size());
  for (size_t j = 0; j < whole.history.size(); ++j) {
    const std::vector<HistoryPoint>& was = older.islands[j].history;
    const std::vector<HistoryPoint>& is = resumed.history[j];
    ASSERT_EQ(is.size(), whole.history[j].size()) << "island " << j;
    for (size_t k = 0; k < is.size(); ++k) {
      EXPECT_EQ(is[k].steps, whole.history[j][k].steps) << "island " << j << " point " << k;
      EXPECT_EQ(is[k].evaluations,
                k < was.size() ? HistoryPoint::kUnknown : whole.history[j][k].evaluations)
          << "island " << j << " point " << k;
    }
  }
}

struct Refusal {
  std::vector<std::string> args;
  std::string message;
};

TEST(IslandsTest, BadIslandOptionsAreRefusedWithOneLineAndNothingWritten) {
  testing::ScratchDir dir;
  std::string csv = dir / "data.csv";
  std::ofstream(csv) << "x,y\n1,2\n2,4\n3,7\n4,8\n5,11\n";
  const Refusal cases[] = {
      {{"--islands", "-1"}, "--islands"},
      {{"--threads", "-1"}, "--threads"},
      {{"--migrate-every", "0"}, "--migrate-every"},
      {{"--migrants", "-2"}, "--migrants"},
      {{"--migrants", "21", "--population", "20"}, "--migrants: at most --population (20)"},
      {{"--checkpoint-every", "-5"}, "--checkpoint-every"},
  };
  for (const Refusal& c : cases) {
    std::vector<std::string> args{
        "vintrel-fit", csv, "-q", "-o", dir / "model.json", "--checkpoint", dir / "checkpoint"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    int status = run_fit_cli(static_cast<int>(argv.size()), argv.data(), out, err, false, nullptr);
    std::string line = err.str();
    EXPECT_EQ(status, kExitUsage) << c.message;
    EXPECT_THAT(line, ::testing::StartsWith("vintrel-fit: " + c.message));
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(std::filesystem::exists(dir / "model.json")) << c.message;
    EXPECT_FALSE(std::filesystem::exists(dir / "checkpoint")) << c.message;
  }
}

}  // namespace
}  // namespace vintrel
