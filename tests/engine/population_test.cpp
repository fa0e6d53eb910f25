#include "engine/population.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <span>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "demo/regression_task.h"
#include "engine/rnd.h"
#include "engine/run_params.h"
#include "tests/support/allocations.h"
#include "tests/support/expressions.h"
#include "tests/support/scripted.h"

namespace vintrel {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

using testing::raw_for;
using testing::ScriptedClock;
using testing::ScriptedRandom;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

float eval_operand(Individual& individual) {
  float value = individual.node().operand;
  if (individual.primitive(individual.node().op).arity == 2) {
    value += individual.eval_next();
    value += individual.eval_next();
  }
  return value;
}

// Leaf (a terminal with 256 operands) and Fork (two arguments). A member scores the
// next scripted score while there are any, else the operand of its root, so a test
// can label members through their root and know every score. Scoring draws nothing.
class LabelTask : public Task {
 public:
  LabelTask() {
    add_primitive(std::make_unique<Primitive>("Leaf", 0, 256, 100, &eval_operand));
    add_primitive(std::make_unique<Primitive>("Fork", 2, 0, 100, &eval_operand));
  }
  float fitness(Individual& individual) override {
    ++calls;
    float score = individual.nodes()[0].operand;
    if (!scores.empty()) {
      score = scores.front();
      scores.pop_front();
    }
    individual.set_fitness(score);
    return score;
  }
  // Notes the scores a screened child is given, and scores it as any other.
  float child_fitness(Individual& child, float victim, float parent) override {
    child_scores.push_back({victim, parent});
    return fitness(child);
  }
  // The value mutation relabels the root where `relabel` says so.
  void mutate_values(Individual& child) override {
    if (relabel >= 0) child.nodes()[0].operand = static_cast<uint8_t>(relabel);
  }

  std::deque<float> scores;
  int calls = 0;
  int relabel = -1;
  std::vector<std::pair<float, float>> child_scores;  // victim's and parent's, by call
};

// Reaches into the population for what a test has to arrange or inspect.
class OpenPopulation : public Population {
 public:
  using Population::births_;
  using Population::case_digests_;
  using Population::case_error;
  using Population::find_twin;
  using Population::Population;
  using Population::scores_;
  using Population::select_parent;
  using Population::twin_slots_;
  void set_step_count(int32_t steps) { step_count_ = steps; }
};

// A LabelTask with cases: a member's errors are the row of its label (modulo the rows).
class CaseTask : public LabelTask {
 public:
  int case_count() const override {
    return errors.empty() ? 0 : static_cast<int>(errors[0].size());
  }
  void case_errors(const Individual& individual, bool just_scored, std::span<float> out) override {
    const std::vector<float>& row = errors[key(individual)];
    std::copy(row.begin(), row.end(), out.begin());
    afresh += just_scored ? 0 : 1;
  }

  // The row of a member: its label, and its length too where there are more rows than labels.
  size_t key(const Individual& individual) const {
    return (individual.nodes()[0].operand + 256u * static_cast<size_t>(individual.length())) %
           errors.size();
  }

  std::vector<std::vector<float>> errors;  // by key
  int afresh = 0;                          // calls not right after a scoring
};

// A LabelTask (or CaseTask) population whose members are all the one node Leaf_0
// (init_depth 0), so that building it draws nothing.
template <class TaskType>
struct BasicWorld {
  BasicWorld() { params.slots[RunParams::kInitDepth] = 0; }
  OpenPopulation& start(uint16_t size, const std::vector<float>& scores = {}) {
    task.scores.assign(scores.begin(), scores.end());
    population = std::make_unique<OpenPopulation>(task, params, size);
    return *population;
  }
  // Gives member i the root Leaf_i, seeds every member (so member i scores i unless
  // scores are scripted) and leaves the population in the steady state.
  OpenPopulation& start_labelled(uint16_t size) {
    start(size);
    for (int16_t i = 0; i < static_cast<int16_t>(size); ++i) {
      population->member(i)->nodes()[0].operand = static_cast<uint8_t>(i);
    }
    while (population->seeding() != 0) population->step();
    return *population;
  }
  int label(int16_t i) const { return population->member(i)->nodes()[0].operand; }

  TaskType task;
  RunParams params;
  std::unique_ptr<OpenPopulation> population;
};
using World = BasicWorld<LabelTask>;

TEST(PopulationTest, ConstructorRefusesSizesAndLengthsOutOfRange) {
  struct Case {
    uint16_t size;
    int16_t max_expr_len;
    const char* refusal;  // part of the message, or null when the population is made
  };
  const char* size = "size must be 2 to 16383";
  const char* length = "max_expr_len is below 1";
  const Case cases[] = {
      {0, 70, size},       {1, 70, size},    {16384, 70, size}, {65535, 70, size}, {2, 70, nullptr},
      {16383, 1, nullptr}, {10, 1, nullptr}, {10, 0, length},   {10, -5, length},  {1, 0, size},
  };
  for (const Case& c : cases) {
    World world;
    world.params.slots[RunParams::kMaxExprLen] = c.max_expr_len;
    if (c.refusal != nullptr) {
      EXPECT_THAT([&] { world.start(c.size); },
                  ThrowsMessage<std::invalid_argument>(HasSubstr(c.refusal)))
          << "size " << c.size << ", max_expr_len " << c.max_expr_len;
    } else {
      EXPECT_EQ(world.start(c.size).size(), c.size);
    }
  }

  // Growth's own refusal reaches the caller too.
  Task no_primitives;
  RunParams params;
  EXPECT_THAT([&] { Population(no_primitives, params, 10); },
              ThrowsMessage<std::invalid_argument>(HasSubstr("can draw no terminal")));
}

TEST(PopulationTest, ConstructorCapsMaxExprLenAtOneThousand) {
  const int16_t cases[][2] = {{1200, 1000}, {1001, 1000}, {32767, 1000}, {1000, 1000}, {999, 999}};
  for (const auto& c : cases) {
    World world;
    world.params.slots[RunParams::kMaxExprLen] = c[0];
    OpenPopulation& population = world.start(3);
    EXPECT_EQ(world.params.max_expr_len(), c[1]) << c[0];
    EXPECT_EQ(population.member(2)->capacity(), c[1]) << c[0];
    EXPECT_EQ(world.params.primitive_count, 2);
  }
}

TEST(PopulationTest, SeedingScoresOneMemberPerStepThenTheBestIsTheLowestOfTheHighest) {
  struct Case {
    std::vector<float> scores;
    int16_t best;
  };
  const Case cases[] = {
      {{3, 7, 7, 1, 7}, 1},
      {{5, 5, 5, 5, 5}, 0},
      {{1, 2, 3, 4, 9}, 4},
      {{-2, kNaN, -1, kNaN, -1}, 2},
  };
  for (const Case& c : cases) {
    ScriptedClock clock(500);
    World world;
    ScriptedRandom random;
    OpenPopulation& population = world.start(5, c.scores);
    EXPECT_EQ(population.start_time(), 500);
    EXPECT_EQ(population.step_count(), 0);
    EXPECT_EQ(population.seeding(), 1);
    EXPECT_EQ(population.next_to_seed(), 1);
    EXPECT_EQ(world.task.calls, 1);
    EXPECT_EQ(population.best_index(), 0);
    for (int16_t k = 1; k <= 4; ++k) {
      Individual* scored = population.step();
      EXPECT_EQ(scored, population.member(k));
      EXPECT_EQ(population.step_count(), k);
      EXPECT_EQ(scored->birth(), k);
      EXPECT_EQ(world.task.calls, k + 1);
      EXPECT_EQ(population.seeding(), k < 4 ? 1 : 0) << "step " << k;
    }
    EXPECT_EQ(random.consumed(), 0);  // seeding chooses nothing
    EXPECT_EQ(population.best_index(), c.best);
    EXPECT_EQ(population.best_fitness(), c.scores[static_cast<size_t>(c.best)]);
    population.step();  // step `size` is a steady-state step
    EXPECT_GT(random.consumed(), 0);
  }
}

TEST(PopulationTest, RegrowKeepsTheBestFewFirstAndSeedsTheRestAnew) {
  World world;
  OpenPopulation& population = world.start_labelled(6);  // member i scores i
  population.member(5)->set_fitness(kNaN);               // a NaN is never kept
  population.refresh_member(5);
  population.member(1)->nodes()[0].operand = 9;  // regrown members are Leaf_0 again
  population.set_step_count(41);
  const int32_t steps = 41;
  ScriptedRandom random;
  population.regrow(3);
  EXPECT_EQ(random.consumed(), 0);  // growth of one-node members draws nothing
  std::vector<float> kept;
  for (int16_t i = 0; i < 3; ++i) kept.push_back(population.member(i)->fitness());
  EXPECT_THAT(kept, ::testing::ElementsAre(4.0f, 3.0f, 2.0f));
  for (int16_t i = 3; i < 6; ++i) {
    EXPECT_EQ(world.label(i), 0) << i;
    EXPECT_EQ(population.member(i)->fitness(), Population::kFloorFitness) << i;
    EXPECT_EQ(population.member(i)->birth(), steps) << i;
  }
  EXPECT_EQ(population.best_index(), 0);
  EXPECT_EQ(population.best_fitness(), 4.0f);
  EXPECT_EQ(population.seeding(), 1);
  EXPECT_EQ(population.next_to_seed(), 3);
  int calls = world.task.calls;
  for (int16_t k = 3; k < 6; ++k) {
    EXPECT_EQ(population.step(), population.member(k));
    EXPECT_EQ(population.member(k)->fitness(), 0.0f);  // Leaf_0's score
  }
  EXPECT_EQ(world.task.calls, calls + 3);
  EXPECT_EQ(population.seeding(), 0);
  EXPECT_EQ(random.consumed(), 0);
  EXPECT_EQ(population.best_index(), 0);
}

TEST(PopulationTest, RegrowPlantsExpressionsAtTheStartOfTheRegrownPartAndScoresThemFirst) {
  // Member i scores i, but member 0 a NaN (never the best); two expressions to plant,
  // labelled 7 and 8, with scores of their own that must not stay.
  struct Case {
    const char* name;
    bool last;       // regrow_last(count) instead of regrow(count)
    uint16_t count;  // kept, or regrown from the end
    std::vector<int> labels;
    int16_t best_before;  // the best until the regrown members are scored
    std::vector<float> seeded;
    int16_t best_after;
  };
  const Case cases[] = {
      // The best two first, the planted ones next, the rest grown anew (Leaf_0).
      {"regrow", false, 2, {5, 4, 7, 8, 0, 0}, 0, {7.0f, 8.0f, 0.0f, 0.0f}, 3},
      // The first three as they were; the best, member 5, was in the tail.
      {"regrow_last", true, 3, {0, 1, 2, 7, 8, 0}, 2, {7.0f, 8.0f, 0.0f}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    OpenPopulation& population = world.start_labelled(6);
    population.member(0)->set_fitness(kNaN);
    population.refresh_member(0);
    population.set_step_count(17);
    Individual seven(*population.member(1));
    seven.nodes()[0].operand = 7;
    seven.set_fitness(70.0f);
    Individual eight(seven);
    eight.nodes()[0].operand = 8;
    const Individual* planted[] = {&seven, &eight};
    ScriptedRandom random;
    if (c.last) {
      population.regrow_last(c.count, planted);
    } else {
      population.regrow(c.count, planted);
    }
    const auto first = static_cast<int16_t>(6 - c.seeded.size());
    std::vector<int> labels;
    for (int16_t i = 0; i < 6; ++i) {
      labels.push_back(world.label(i));
      if (i < first) continue;
      EXPECT_EQ(population.member(i)->fitness(), Population::kFloorFitness) << i;
      EXPECT_EQ(population.member(i)->birth(), 17) << i;
    }
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(population.next_to_seed(), first);
    EXPECT_EQ(population.best_index(), c.best_before);
    EXPECT_EQ(population.best_fitness(), static_cast<float>(c.labels[c.best_before]));
    std::vector<float> seeded;
    for (size_t k = 0; k < c.seeded.size(); ++k) seeded.push_back(population.step()->fitness());
    EXPECT_EQ(seeded, c.seeded);
    EXPECT_EQ(population.seeding(), 0);
    EXPECT_EQ(population.best_index(), c.best_after);
    EXPECT_EQ(population.best_fitness(), 8.0f);
    EXPECT_EQ(random.consumed(), 0);
  }
}

TEST(PopulationTest, BestAfterTheConstructorIsMemberZeroWhateverItScores) {
  for (float score : {kNaN, -kInf, Population::kFloorFitness, -3.0e38f, 4.0f}) {
    World world;
    OpenPopulation& population = world.start(3, {score});
    EXPECT_EQ(population.best_index(), 0);
    if (std::isnan(score)) {
      EXPECT_TRUE(std::isnan(population.best_fitness()));
    } else {
      EXPECT_EQ(population.best_fitness(), score);
    }
  }
}

TEST(PopulationTest, RescoringTheBestPositionLowerSearchesAgain) {
  World world;
  OpenPopulation& population = world.start(5, {1, 9, 4, 9, 4});
  for (int n = 0; n < 4; ++n) population.step();
  ASSERT_EQ(population.best_index(), 1);
  population.set_step_count(50);

  struct Rescore {
    int16_t member;
    float score;
    int16_t best;
    float best_fitness;
  };
  const Rescore rescores[] = {
      {1, 2, 3, 9},     // the best drops: member 3 takes over
      {2, 9, 3, 9},     // ties do not displace the best
      {4, 9, 3, 9},     //
      {3, 0, 2, 9},     // the search takes the lowest of the tied
      {2, kNaN, 4, 9},  // the best turns NaN: the search skips it
      {0, kNaN, 4, 9},  // a NaN elsewhere changes nothing
      {4, 12, 4, 12},   // the best rises in place
  };
  for (const Rescore& r : rescores) {
    world.task.scores.push_back(r.score);
    float returned = population.evaluate_member(r.member);
    EXPECT_TRUE(std::isnan(r.score) ? std::isnan(returned) : returned == r.score);
    EXPECT_EQ(population.member(r.member)->birth(), 50);
    EXPECT_EQ(population.best_index(), r.best) << "rescoring " << r.member;
    EXPECT_EQ(population.best_fitness(), r.best_fitness) << "rescoring " << r.member;
  }
}

TEST(PopulationTest, SearchWhileSeedingCoversOnlyTheMembersScoredSoFar) {
  World world;
  OpenPopulation& population = world.start(5, {-5, -1, -3});
  population.step();
  population.step();
  ASSERT_EQ(population.best_index(), 1);
  // Members 3 and 4 are unscored and hold the random constructor's fitness 0.
  world.task.scores.push_back(-10);
  population.evaluate_member(1);
  EXPECT_EQ(population.best_index(), 2);
  EXPECT_EQ(population.best_fitness(), -3);
}

TEST(PopulationTest, VictimRule) {
  struct Member {
    int16_t index;
    int32_t age;
    float fitness;
  };
  struct Case {
    const char* what;
    int16_t candidates;  // victim_tournament_size
    int16_t age_limit;
    std::vector<Member> members;  // every other member is 5000 steps old and scores 0
    std::vector<int16_t> draws;
    int16_t victim;
  };
  const Case cases[] = {
      {"old first candidate goes uncontested", 2, 1000, {{7, 0, 99}}, {3}, 3},
      {"age equal to the limit is old", 2, 1000, {{3, 1000, 0}, {7, 0, 99}}, {3}, 3},
      {"young second candidate wins", 2, 1000, {{3, 999, 10}, {7, 10, -10}}, {3, 7}, 7},
      {"fitter old second wins", 2, 1000, {{3, 500, 5}, {7, 2000, 6}}, {3, 7}, 7},
      {"equally fit old second loses", 2, 1000, {{3, 500, 5}, {7, 2000, 5}}, {3, 7}, 3},
      {"less fit old second loses", 2, 1000, {{3, 500, 5}, {7, 2000, 4}}, {3, 7}, 3},
      {"second candidate at the limit is old", 2, 1000, {{3, 500, 5}, {7, 1000, 4}}, {3, 7}, 3},
      {"NaN old second loses", 2, 1000, {{3, 500, 5}, {7, 2000, kNaN}}, {3, 7}, 3},
      {"nothing displaces a NaN", 2, 1000, {{3, 500, kNaN}, {7, 2000, 1e30f}}, {3, 7}, 3},
      {"one candidate", 1, 1000, {{3, 5, 0}}, {3}, 3},
      {"no candidates", 0, 1000, {{3, 5, 0}}, {3}, 3},
      {"negative candidates", -4, 1000, {{3, 5, 0}}, {3}, 3},
      {"age limit 0", 2, 0, {{3, 0, 0}}, {3}, 3},
      {"negative age limit", 2, -1, {{3, 0, 0}}, {3}, 3},
      {"three candidates, the fittest old one",
       3,
       1000,
       {{3, 500, 5}, {7, 2000, 4}, {8, 2000, 9}},
       {3, 7, 8},
       8},
      {"a young candidate ends the contest", 3, 1000, {{3, 500, 5}, {7, 10, 0}}, {3, 7}, 7},
      {"a young candidate ends a contest of 1002",
       1002,
       1000,
       {{3, 500, 5}, {7, 10, 0}},
       {3, 7},
       7},
      {"and one of any size", 32767, 1000, {{3, 500, 5}, {7, 2000, 9}, {8, 10, 0}}, {3, 7, 8}, 8},
  };
  for (const Case& c : cases) {
    World world;
    OpenPopulation& population = world.start(10);
    world.params.slots[RunParams::kVictimTournamentSize] = c.candidates;
    world.params.slots[RunParams::kVictimAgeLimit] = c.age_limit;
    population.set_step_count(5000);
    for (int16_t i = 0; i < 10; ++i) {
      population.member(i)->set_birth(0);
      population.member(i)->set_fitness(0);
      population.refresh_member(i);
    }
    for (const Member& m : c.members) {
      population.member(m.index)->set_birth(5000 - m.age);
      population.member(m.index)->set_fitness(m.fitness);
      population.refresh_member(m.index);
    }
    std::vector<int32_t> script;
    for (int16_t d : c.draws) script.push_back(raw_for(d, 10));
    ScriptedRandom random(script);
    EXPECT_EQ(population.pick_victim(), c.victim) << c.what;
    EXPECT_EQ(random.consumed(), static_cast<int64_t>(script.size())) << c.what;
  }
}

TEST(PopulationTest, TheWorstOfTheWindowIsTheVictimWhereAskedFor) {
  struct Case {
    const char* what;
    int16_t width;  // deme_width
    int16_t centre;
    std::vector<float> scores;  // of members 0..9
    int16_t victim;
  };
  const std::vector<float> plain{5, 3, 8, 1, 9, 2, 7, 0, 6, 4};
  const Case cases[] = {
      {"positions 3 to 7", 5, 5, plain, 7},
      {"a window that wraps: 8, 9, 0, 1, 2", 5, 0, plain, 1},
      {"the whole population", 0, 5, plain, 7},
      {"the first of equals in the window's order", 5, 0, {5, 3, 8, 1, 9, 2, 7, 0, 3, 4}, 8},
      {"a NaN below every score", 5, 5, {5, 3, 8, 1, 9, kNaN, -kInf, 0, 6, 4}, 5},
  };
  for (const Case& c : cases) {
    World world;
    OpenPopulation& population = world.start(10);
    world.params.victim_worst_of_window = 1;
    world.params.slots[RunParams::kDemeWidth] = c.width;
    population.set_step_count(5000);  // every member old: the age limit plays no part
    for (int16_t i = 0; i < 10; ++i) {
      population.member(i)->set_fitness(c.scores[static_cast<size_t>(i)]);
      population.refresh_member(i);
    }
    ScriptedRandom random({raw_for(c.centre, 10)});
    EXPECT_EQ(population.pick_victim(), c.victim) << c.what;
    EXPECT_EQ(random.consumed(), 1) << c.what;
  }
}

TEST(PopulationTest, TheStepCountWrapsAfterItsLargestValue) {
  // Ages are differences of 32-bit counts, so a run may go on past 2^31 steps.
  World world;
  OpenPopulation& population = world.start(4);
  population.set_step_count(std::numeric_limits<int32_t>::max());
  Individual* seeded = population.step();
  EXPECT_EQ(population.step_count(), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(seeded->birth(), std::numeric_limits<int32_t>::min());
}

TEST(PopulationTest, ParentWindowIsCentredOnTheVictimAndWraps) {
  struct Case {
    int16_t width;
    int16_t victim;
    int16_t draw;    // what rnd(window) returns
    int16_t window;  // the window's width after the fallbacks
    int16_t position;
  };
  const Case cases[] = {
      {100, 0, 0, 100, 1950},   {100, 0, 49, 100, 1999},  {100, 0, 50, 100, 0},
      {100, 0, 99, 100, 49},    {100, 1999, 99, 100, 48}, {5, 10, 0, 5, 8},
      {5, 10, 4, 5, 12},        {1, 7, 0, 1, 7},          {0, 0, 0, 2000, 1000},
      {0, 0, 1999, 2000, 999},  {-7, 0, 0, 2000, 1000},   {-32768, 3, 1, 2000, 1004},
      {2001, 0, 0, 2000, 1000}, {2000, 0, 0, 2000, 1000}, {1999, 0, 0, 1999, 1001},
  };
  World world;
  OpenPopulation& population = world.start(2000);
  world.params.slots[RunParams::kTournamentSize] = 1;
  for (const Case& c : cases) {
    world.params.slots[RunParams::kDemeWidth] = c.width;
    ScriptedRandom random({raw_for(c.draw, c.window)});
    EXPECT_EQ(population.select_parent(c.victim), population.member(c.position))
        << "width " << c.width << ", victim " << c.victim << ", draw " << c.draw;
    EXPECT_EQ(random.consumed(), 1);
  }
}

TEST(PopulationTest, TournamentKeepsTheEarlierOfEqualCandidates) {
  struct Case {
    int16_t tournament_size;
    std::vector<float> fitness;  // of the members drawn, in draw order
    int winner;                  // index into the draws
  };
  const Case cases[] = {
      {3, {5, 5, 3}, 0},          {3, {5, 7, 7}, 1}, {2, {kNaN, 9}, 0}, {2, {1, kNaN}, 0},
      {6, {1, 8, 3, 8, 2, 0}, 1}, {1, {4}, 0},       {0, {4}, 0},       {-3, {4}, 0},
  };
  for (const Case& c : cases) {
    World world;
    OpenPopulation& population = world.start(10);
    world.params.slots[RunParams::kTournamentSize] = c.tournament_size;
    world.params.slots[RunParams::kDemeWidth] = 0;  // victim 5: draw j is position j
    std::vector<int32_t> script;
    for (size_t d = 0; d < c.fitness.size(); ++d) {
      auto position = static_cast<int16_t>(d + 1);
      population.member(position)->set_fitness(c.fitness[d]);
      population.refresh_member(position);
      script.push_back(raw_for(position, 10));
    }
    ScriptedRandom random(script);
    EXPECT_EQ(population.select_parent(5), population.member(static_cast<int16_t>(c.winner + 1)))
        << "tournament of " << c.tournament_size;
    EXPECT_EQ(random.consumed(), static_cast<int64_t>(script.size()));
  }
}

TEST(PopulationTest, LexicaseKeepsThoseWithinEpsilonOfTheBestOnEachCaseInTheOrderDrawn) {
  struct Case {
    std::vector<std::vector<float>> errors;  // of members 0..3, by case
    std::vector<int16_t> order;              // the cases taken, in turn
    int16_t tie;                             // the draw among those left; -1: none
    int16_t winner;
  };
  const Case cases[] = {
      // Case 0 keeps 0 and 1 (median 0.5, epsilon 0.5), case 1 then 1 alone.
      {{{0, 5, 5}, {0, 0, 9}, {1, 0, 0}, {9, 9, 0}}, {0, 1}, -1, 1},
      // Another order, another winner: case 2 keeps 2 and 3, case 0 then 2.
      {{{0, 5, 5}, {0, 0, 9}, {1, 0, 0}, {9, 9, 0}}, {2, 0}, -1, 2},
      // No finite error on case 0 keeps all; an infinite one never passes.
      {{{kInf, 1, 1}, {kInf, 2, 0}, {kInf, 0, 3}, {kInf, kInf, kInf}}, {0, 1, 2}, -1, 0},
      // The same errors on every case: a draw among the two left, once that is so.
      {{{1, 1}, {1, 1}, {5, 5}, {5, 7}}, {0}, 1, 1},
      {{{1, 1}, {1, 1}, {5, 5}, {5, 7}}, {1}, 0, 0},
      {{{4, 1}, {4, 1}, {4, 1}, {4, 1}}, {}, 3, 3},
      // Equal on one case is not alike: the other case tells them apart.
      {{{1, 2}, {1, 1}, {5, 5}, {5, 5}}, {0, 1}, -1, 1},
      // Within epsilon (1.5) of the best stays: 0.4 beside 0.
      {{{0}, {0.4f}, {3}, {10}}, {0}, 1, 1},
      {{{0}, {0.4f}, {3}, {10}}, {0}, 0, 0},
  };
  for (const Case& c : cases) {
    BasicWorld<CaseTask> world;
    world.task.errors = c.errors;
    world.params.lexicase_selection = 1;
    OpenPopulation& population = world.start_labelled(4);
    world.params.slots[RunParams::kDemeWidth] = 0;  // victim 2: the window is positions 0..3
    // Each case is drawn among those not taken yet; a taken one's place gets the last.
    std::vector<int16_t> left(c.errors[0].size());
    std::iota(left.begin(), left.end(), int16_t{0});
    std::vector<int32_t> script;
    for (int16_t wanted : c.order) {
      auto at = std::find(left.begin(), left.end(), wanted);
      script.push_back(
          raw_for(static_cast<int16_t>(at - left.begin()), static_cast<int16_t>(left.size())));
      *at = left.back();
      left.pop_back();
    }
    if (c.tie >= 0) script.push_back(raw_for(c.tie, c.order.empty() ? 4 : 2));
    ScriptedRandom random(script);
    std::string what = ::testing::PrintToString(c.errors);
    EXPECT_EQ(population.select_parent(2), population.member(c.winner)) << what;
    EXPECT_EQ(random.consumed(), static_cast<int64_t>(script.size())) << what;
  }
}

// With a pool, only the members drawn compete: member 0, the best on every case, wins only
// when drawn; and one drawn twice counts twice in the last draw among those left.
TEST(PopulationTest, LexicaseWithAPoolChoosesAmongTheDrawnCandidatesOnly) {
  struct Case {
    std::vector<int16_t> drawn;  // window positions, the pool's draws in turn
    std::vector<int16_t> order;  // the case taken, if any (one decides every row here)
    int16_t tie;                 // the draw among the two left; -1: none
    int16_t winner;
  };
  const Case cases[] = {
      {{1, 2}, {0}, -1, 1},    // case 0: 1 and 5, epsilon 2, so 1 alone
      {{1, 2}, {1}, -1, 2},    // case 1: 5 and 1
      {{2, 0}, {0}, -1, 0},    // drawn, the best wins
      {{1, 3}, {}, 1, 3},      // alike: no case, a draw of the two
      {{1, 1, 2}, {0}, 0, 1},  // case 0 keeps the two draws of member 1: a draw of two
      {{3}, {}, -1, 3},        // one candidate, no case
      {{2, 1, 2}, {1}, 1, 2},  // case 1: 1, 5 and 1, epsilon 0: both draws of member 2
  };
  for (const Case& c : cases) {
    BasicWorld<CaseTask> world;
    world.task.errors = {{0, 0}, {1, 5}, {5, 1}, {1, 5}};
    world.params.lexicase_selection = 1;
    world.params.lexicase_pool = static_cast<int16_t>(c.drawn.size());
    OpenPopulation& population = world.start_labelled(4);
    world.params.slots[RunParams::kDemeWidth] = 0;  // victim 2: draw d is position d
    std::vector<int32_t> script;
    for (int16_t d : c.drawn) script.push_back(raw_for(d, 4));
    for (int16_t taken : c.order) script.push_back(raw_for(taken, 2));  // the first of two cases
    if (c.tie >= 0) script.push_back(raw_for(c.tie, 2));
    ScriptedRandom random(script);
    std::string what = ::testing::PrintToString(c.drawn);
    EXPECT_EQ(population.select_parent(2), population.member(c.winner)) << what;
    EXPECT_EQ(random.consumed(), static_cast<int64_t>(script.size())) << what;
  }
}

// With lexicase for the mates only, a crossover's first parent is a tournament's (two
// draws from the window, the better wins) and its mate lexicase's (a case drawn, no window
// draw); single-node parents give the child the mate's node.
TEST(PopulationTest, LexicaseForTheMatesOnlyLeavesTheFirstParentToTheTournament) {
  struct Case {
    int16_t entrants[2];  // the first parent's tournament, window positions
    int16_t taken;        // the case lexicase takes for the mate
    int16_t mate;
  };
  // Case 0 keeps member 0 alone (errors 0, 9, 5 and 9: epsilon 2), case 1 member 1.
  const Case cases[] = {{{3, 2}, 0, 0}, {{3, 2}, 1, 1}, {{1, 0}, 0, 0}, {{0, 0}, 1, 1}};
  for (const Case& c : cases) {
    BasicWorld<CaseTask> world;
    world.task.errors = {{0, 9}, {9, 0}, {5, 5}, {9, 9}};
    world.params.lexicase_selection = 1;
    world.params.lexicase_mates_only = 1;
    OpenPopulation& population = world.start_labelled(4);
    world.params.slots[RunParams::kVictimTournamentSize] = 1;
    world.params.slots[RunParams::kTournamentSize] = 2;
    world.params.slots[RunParams::kDemeWidth] = 0;  // victim 2: draw d is position d
    world.params.slots[RunParams::kXoverWeight] = 1;
    world.params.slots[RunParams::kMutationWeight] = 0;
    world.params.slots[RunParams::kCopyWeight] = 0;
    // The victim, the operator, the tournament, the mate's case, the cut points.
    ScriptedRandom random({raw_for(2, 4), 0, raw_for(c.entrants[0], 4), raw_for(c.entrants[1], 4),
                           raw_for(c.taken, 2), 0, 0, 0});
    population.step();
    EXPECT_EQ(random.consumed(), 8) << c.entrants[0] << c.entrants[1];
    EXPECT_EQ(world.label(2), c.mate) << c.entrants[0] << c.entrants[1];
  }
}

// Under every replacement rule too, where a child turned away leaves the errors of the
// member it would have replaced as they were.
TEST(PopulationTest, LexicaseErrorsFollowTheMembersThroughScoringCopiesTwinsAndRegrowth) {
  {
    BasicWorld<CaseTask> world;
    // Without cases, lexicase selection cannot start.
    world.params.lexicase_selection = 1;
    EXPECT_THAT([&] { world.start(4); }, ThrowsMessage<std::invalid_argument>(HasSubstr("cases")));
  }
  for (int16_t rule : {RunParams::kReplaceVictim, RunParams::kReplaceWorseVictim,
                       RunParams::kReplaceBelowParent, RunParams::kReplaceParent}) {
    int scorings[2] = {0, 0};
    for (int16_t reuse : {0, 1}) {
      SCOPED_TRACE("replacement rule " + std::to_string(rule) + ", twins " + std::to_string(reuse));
      BasicWorld<CaseTask> world;
      world.params.reuse_duplicates = reuse;  // twins keep their twins' rows
      world.params.lexicase_selection = 1;
      world.params.replacement = rule;
      for (int key = 0; key < 997; ++key) {
        world.task.errors.push_back({static_cast<float>(key % 7), static_cast<float>(key % 5),
                                     key % 11 == 0 ? kInf : static_cast<float>(key % 3)});
      }
      world.params.slots[RunParams::kInitDepth] = 3;
      world.params.slots[RunParams::kRescoreCopies] = 0;  // copies keep their parents' rows
      world.params.rescore_unchanged = 0;                 // so do unchanged children
      world.params.value_mutation_weight = 20;
      world.task.relabel = 7;
      ScriptedRandom random({}, 5);
      OpenPopulation& population = world.start(30);
      auto rows_match = [&](const char* when, int16_t members) {
        for (int16_t i = 0; i < members; ++i) {
          const std::vector<float>& row = world.task.errors[world.task.key(*population.member(i))];
          for (size_t c = 0; c < row.size(); ++c) {
            ASSERT_EQ(population.case_error(static_cast<size_t>(i), c), row[c])
                << when << ", member " << i << ", case " << c;
          }
          // Members alike by their digests are those with the same errors.
          for (int16_t j = 0; j < i; ++j) {
            bool same = world.task.errors[world.task.key(*population.member(j))] == row;
            EXPECT_EQ(population.case_digests_[static_cast<size_t>(j)] ==
                          population.case_digests_[static_cast<size_t>(i)],
                      same)
                << when << ", members " << j << " and " << i;
          }
        }
      };
      population.run_until(0, 500, kInf);
      rows_match("after 500 steps", 30);
      population.regrow(4);
      rows_match("the kept members, moved first", 4);
      population.run_until(0, 500, kInf);
      rows_match("500 steps after a regrowth", 30);
      testing::AllocationCounter counter;
      population.run_until(0, 500, kInf);
      EXPECT_EQ(counter.count(), 0);
      EXPECT_EQ(world.task.afresh, 0);  // every row came from its scoring or its parent
      scorings[reuse] = world.task.calls;
    }
    EXPECT_LT(scorings[1], scorings[0]) << "rule " << rule;  // there were twins
  }
}

TEST(PopulationTest, StepDrawsVictimOperatorParentsThenTheOperatorsOwn) {
  enum Op { kCrossover, kMutation, kCopy };
  struct Case {
    int16_t xover;
    int16_t mutation;
    int16_t copy;
    int16_t r;
    Op op;
    int16_t parent1;  // positions; the window is the whole population
    int16_t parent2;
  };
  const Case cases[] = {
      {70, 20, 10, 0, kCrossover, 2, 9}, {70, 20, 10, 69, kCrossover, 2, 9},
      {70, 20, 10, 70, kMutation, 2, 9}, {70, 20, 10, 89, kMutation, 2, 9},
      {70, 20, 10, 90, kCopy, 2, 9},     {70, 20, 10, 99, kCopy, 2, 9},
      {0, 0, 0, 0, kCopy, 2, 9},         {0, 5, 0, 4, kMutation, 2, 9},
      {1, 0, 0, 0, kCrossover, 2, 9},    {70, 20, 10, 0, kCrossover, 4, 4},  // the victim
      {70, 20, 10, 70, kMutation, 4, 9}, {70, 20, 10, 90, kCopy, 4, 9},
  };
  // Each operator draw is tried with the lowest and the highest raw value giving r.
  for (const Case& c : cases) {
    for (bool top : {false, true}) {
      World world;
      world.params.slots[RunParams::kMutationRate] = 0;
      OpenPopulation& population = world.start_labelled(10);
      world.params.slots[RunParams::kVictimTournamentSize] = 1;
      world.params.slots[RunParams::kTournamentSize] = 1;
      world.params.slots[RunParams::kDemeWidth] = 0;
      world.params.slots[RunParams::kXoverWeight] = c.xover;
      world.params.slots[RunParams::kMutationWeight] = c.mutation;
      world.params.slots[RunParams::kCopyWeight] = c.copy;
      const int16_t victim = 4;  // the window starts at position 9
      auto window_draw = [](int16_t position) {
        return raw_for(static_cast<int16_t>((position + 1) % 10), 10);
      };
      auto weights = static_cast<int16_t>(c.xover + c.mutation + c.copy);
      int32_t r_raw = weights == 0 ? (top ? 32767 : 0)
                      : top        ? raw_for(static_cast<int16_t>(c.r + 1), weights) - 1
                                   : raw_for(c.r, weights);
      std::vector<int32_t> script{raw_for(victim, 10), r_raw, window_draw(c.parent1)};
      int expected_label = c.parent1;
      if (c.op == kCrossover) {
        // Single-node parents: any-node cut points 0 and 0 give parent 2's node.
        script.insert(script.end(), {window_draw(c.parent2), 0, 0, 0});
        expected_label = c.parent2;
      } else if (c.op == kMutation) {
        script.push_back(32767);  // rate 0: the node stays
      }
      int calls = world.task.calls;
      ScriptedRandom random(script);
      Individual* placed = population.step();
      EXPECT_EQ(random.consumed(), static_cast<int64_t>(script.size()))
          << "r " << c.r << (top ? " (highest raw)" : "");
      EXPECT_EQ(placed, population.member(victim));
      EXPECT_EQ(world.label(victim), expected_label)
          << "r " << c.r << (top ? " (highest raw)" : "");
      EXPECT_EQ(placed->fitness(), expected_label);
      EXPECT_EQ(placed->birth(), population.step_count());
      EXPECT_EQ(world.task.calls, calls + 1);
    }
  }
}

TEST(PopulationTest, TheStructuralMutationsTakeTheOperatorDrawsAfterAllOthers) {
  enum Op { kCopy, kInsert, kDelete, kPrune };
  struct Case {
    int16_t insert;
    int16_t removal;
    int16_t prune;
    int16_t r;
    Op op;
  };
  // Beside crossover's 70, mutation's 20 and copies' 10.
  const Case cases[] = {
      {5, 5, 5, 99, kCopy},    {5, 5, 5, 100, kInsert}, {5, 5, 5, 104, kInsert},
      {5, 5, 5, 105, kDelete}, {5, 5, 5, 109, kDelete}, {5, 5, 5, 110, kPrune},
      {5, 5, 5, 114, kPrune},  {0, 5, 0, 100, kDelete}, {0, 0, 5, 100, kPrune},
      {5, 0, 0, 104, kInsert}, {0, 0, 0, 99, kCopy},
  };
  for (const Case& c : cases) {
    for (bool top : {false, true}) {
      World world;
      OpenPopulation& population = world.start_labelled(10);
      world.params.slots[RunParams::kVictimTournamentSize] = 1;
      world.params.slots[RunParams::kTournamentSize] = 1;
      world.params.slots[RunParams::kDemeWidth] = 0;
      world.params.insert_mutation_weight = c.insert;
      world.params.delete_mutation_weight = c.removal;
      world.params.prune_mutation_weight = c.prune;
      // The parent, member 2, is Fork(Leaf_5, Leaf_6).
      const std::vector<Node> fork{Node{1, 0}, Node{0, 5}, Node{0, 6}};
      population.member(2)->copy_from(
          Individual(world.params, world.task.picker(), world.task.primitives(), fork));
      auto weights = static_cast<int16_t>(100 + c.insert + c.removal + c.prune);
      int32_t r_raw =
          top ? raw_for(static_cast<int16_t>(c.r + 1), weights) - 1 : raw_for(c.r, weights);
      // Victim 4; the window starts at position 9, so draw 3 is member 2.
      std::vector<int32_t> script{raw_for(4, 10), r_raw, raw_for(3, 10)};
      const int32_t fork_pick = testing::raw_picking(world.task.picker(), 1);
      const int32_t leaf_pick = testing::raw_picking(world.task.picker(), 0);
      // Each at the root. Insertion: a Fork above it, Leaf_9 its first argument and the
      // old one its second. Deletion: its second argument. Pruning: Leaf_9.
      std::vector<Node> expected = fork;
      if (c.op == kInsert) {
        script.insert(script.end(),
                      {raw_for(0, 3), fork_pick, raw_for(1, 2), leaf_pick, 0, raw_for(9, 256)});
        expected = {Node{1, 0}, Node{0, 9}, Node{1, 0}, Node{0, 5}, Node{0, 6}};
      } else if (c.op == kDelete) {
        script.insert(script.end(), {raw_for(0, 3), raw_for(1, 2)});
        expected = {Node{0, 6}};
      } else if (c.op == kPrune) {
        script.insert(script.end(), {raw_for(0, 3), leaf_pick, raw_for(9, 256)});
        expected = {Node{0, 9}};
      }
      ScriptedRandom random(script);
      Individual* placed = population.step();
      EXPECT_EQ(random.consumed(), static_cast<int64_t>(script.size()))
          << "r " << c.r << (top ? " (highest raw)" : "");
      EXPECT_EQ(placed, population.member(4));
      EXPECT_EQ(testing::expression_of(*placed), expected)
          << "r " << c.r << (top ? " (highest raw)" : "");
    }
  }
}

// A LabelTask with a valued terminal, K (op 2), for the sum's constant; Fork stands for
// both the join and the product, which the engine knows by number only.
class SumLabelTask : public LabelTask {
 public:
  class Valued final : public Primitive {
   public:
    Valued() : Primitive("K", 0, 0, 100, &eval_operand) { has_value = true; }
  };
  SumLabelTask() { add_primitive(std::make_unique<Valued>()); }
};

TEST(PopulationTest, TheSumTakesTheOperatorDrawsAfterTheStructuralMutationsAndAMate) {
  enum Op { kPrune, kSum };
  struct Case {
    int16_t sum;
    int16_t r;
    Op op;
  };
  // Beside crossover's 70, mutation's 20, copies' 10 and the structural mutations' 5 each.
  const Case cases[] = {{5, 114, kPrune}, {5, 115, kSum}, {5, 119, kSum}, {0, 114, kPrune}};
  for (const Case& c : cases) {
    BasicWorld<SumLabelTask> world;
    OpenPopulation& population = world.start_labelled(10);
    world.params.slots[RunParams::kVictimTournamentSize] = 1;
    world.params.slots[RunParams::kTournamentSize] = 1;
    world.params.slots[RunParams::kDemeWidth] = 0;
    world.params.insert_mutation_weight = 5;
    world.params.delete_mutation_weight = 5;
    world.params.prune_mutation_weight = 5;
    world.params.sum_weight = c.sum;
    world.params.sum_add_op = 1;
    world.params.sum_mul_op = 1;
    world.params.sum_constant_op = 2;
    // The parent, member 2, is Fork(Leaf_5, Leaf_6); the mate, member 7, Leaf_7.
    const std::vector<Node> fork{Node{1, 0}, Node{0, 5}, Node{0, 6}};
    population.member(2)->copy_from(
        Individual(world.params, world.task.picker(), world.task.primitives(), fork));
    auto weights = static_cast<int16_t>(115 + c.sum);
    // Victim 4; the window starts at position 9, so draw 3 is member 2 and draw 8 member 7.
    std::vector<int32_t> script{raw_for(4, 10), raw_for(c.r, weights), raw_for(3, 10)};
    std::vector<Node> expected;
    if (c.op == kSum) {
      script.push_back(raw_for(8, 10));
      expected = {Node{1, 0}, Node{1, 0}, Node{0, 5}, Node{0, 6},
                  Node{1, 0}, Node{2, 0}, Node{0, 7}};
    } else {
      script.insert(script.end(),
                    {raw_for(0, 3), testing::raw_picking(world.task.picker(), 0), raw_for(9, 256)});
      expected = {Node{0, 9}};
    }
    ScriptedRandom random(script);
    Individual* placed = population.step();
    EXPECT_EQ(random.consumed(), static_cast<int64_t>(script.size())) << "r " << c.r;
    EXPECT_EQ(placed, population.member(4));
    EXPECT_EQ(testing::expression_of(*placed), expected) << "r " << c.r;
  }
}

TEST(PopulationTest, ParentsAreChosenByTournamentWhateverTheSelectionMethod) {
  for (int16_t method : {5, 0, 1, 4, 6, -1}) {
    World world;
    OpenPopulation& population = world.start_labelled(10);
    world.params.slots[RunParams::kSelectionMethod] = method;
    world.params.slots[RunParams::kVictimTournamentSize] = 1;
    world.params.slots[RunParams::kTournamentSize] = 2;
    world.params.slots[RunParams::kDemeWidth] = 0;
    // Victim 0 (window from position 5), copying, candidates at positions 3 and 7.
    ScriptedRandom random({0, raw_for(95, 100), raw_for(8, 10), raw_for(2, 10)});
    population.step();
    EXPECT_EQ(world.label(0), 7) << "method " << method;
    EXPECT_EQ(random.consumed(), 4);
  }
}

TEST(PopulationTest, CopiesKeepTheirParentsScoreAndBirthUnlessRescored) {
  for (int16_t rescore : {0, 1}) {
    World world;
    OpenPopulation& population = world.start_labelled(10);
    ASSERT_EQ(population.best_index(), 9);
    world.params.slots[RunParams::kRescoreCopies] = rescore;
    world.params.slots[RunParams::kVictimTournamentSize] = 1;
    world.params.slots[RunParams::kTournamentSize] = 1;
    world.params.slots[RunParams::kDemeWidth] = 0;
    world.params.slots[RunParams::kXoverWeight] = 0;
    world.params.slots[RunParams::kMutationWeight] = 0;
    world.params.slots[RunParams::kCopyWeight] = 0;
    int calls = world.task.calls;
    // Victim 9, the best; the window starts at position 4, so draw 8 is member 2.
    ScriptedRandom random({raw_for(9, 10), 0, raw_for(8, 10)});
    population.step();
    Individual* placed = population.member(9);
    EXPECT_EQ(world.label(9), 2);
    EXPECT_EQ(placed->fitness(), 2);
    if (rescore == 0) {
      EXPECT_EQ(placed->birth(), 2);
      EXPECT_EQ(world.task.calls, calls);
      // Unscored, the copy leaves the recorded best alone, stale as it is.
      EXPECT_EQ(population.best_index(), 9);
      EXPECT_EQ(population.best_fitness(), 9);
    } else {
      EXPECT_EQ(placed->birth(), population.step_count());
      EXPECT_EQ(world.task.calls, calls + 1);
      EXPECT_EQ(population.best_index(), 8);
      EXPECT_EQ(population.best_fitness(), 8);
    }
  }
}

// Every step the value mutation, the victim drawn alone and the first parent by one draw
// from the whole population.
void only_value_mutation(RunParams& params) {
  params.value_mutation_weight = 1;
  params.slots[RunParams::kVictimTournamentSize] = 1;
  params.slots[RunParams::kTournamentSize] = 1;
  params.slots[RunParams::kDemeWidth] = 0;
  params.slots[RunParams::kXoverWeight] = 0;
  params.slots[RunParams::kMutationWeight] = 0;
  params.slots[RunParams::kCopyWeight] = 0;
}

TEST(PopulationTest, AChildEqualToItsParentKeepsItsScoreWhereUnchangedChildrenAreNotRescored) {
  struct Case {
    int16_t rescore_unchanged;
    int relabel;  // of the child's root by the value mutation; -1 leaves it alone
    bool scored;
  };
  const Case cases[] = {
      {1, -1, true}, {0, -1, false}, {0, 2, false}, {0, 5, true}, {1, 5, true},
  };
  for (const Case& c : cases) {
    World world;
    OpenPopulation& population = world.start_labelled(10);
    world.params.rescore_unchanged = c.rescore_unchanged;
    only_value_mutation(world.params);
    world.task.relabel = c.relabel;
    int calls = world.task.calls;
    // Victim 9, the best; the value mutation; draw 8 of the window from position 4 is
    // member 2.
    ScriptedRandom random({raw_for(9, 10), 0, raw_for(8, 10)});
    population.step();
    int label = c.relabel >= 0 ? c.relabel : 2;
    EXPECT_EQ(world.label(9), label) << c.rescore_unchanged << " " << c.relabel;
    EXPECT_EQ(population.member(9)->fitness(), static_cast<float>(label));
    EXPECT_EQ(world.task.calls, calls + (c.scored ? 1 : 0)) << c.rescore_unchanged << c.relabel;
    EXPECT_EQ(population.member(9)->birth(), c.scored ? population.step_count() : 2);
    // Scored or not, the child took the best's place with its lower score.
    EXPECT_EQ(population.best_index(), 8);
    EXPECT_EQ(population.best_fitness(), 8);
  }
}

TEST(PopulationTest, AScreenedChildIsScoredGivenItsVictimsAndFirstParentsScores) {
  for (int16_t screen : {0, 1}) {
    World world;
    OpenPopulation& population = world.start_labelled(10);
    world.params.screen_children = screen;
    only_value_mutation(world.params);
    world.task.relabel = 5;
    int calls = world.task.calls;
    // Victim 7; the value mutation; draw 8 of the window from position 2 is member 0.
    ScriptedRandom random({raw_for(7, 10), 0, raw_for(8, 10)});
    population.step();
    EXPECT_EQ(random.consumed(), 3);
    EXPECT_EQ(population.member(7)->fitness(), 5.0f);
    EXPECT_EQ(population.member(7)->birth(), population.step_count());
    EXPECT_EQ(world.task.calls, calls + 1);
    using Scores = std::vector<std::pair<float, float>>;
    Scores expected;
    if (screen != 0) expected.push_back({7.0f, 0.0f});
    EXPECT_EQ(world.task.child_scores, expected);
  }
}

TEST(PopulationTest, AChildThatIsAMembersTwinTakesItsScoreUntilThatMemberIsReplaced) {
  for (int16_t reuse : {0, 1}) {
    World world;
    world.params.reuse_duplicates = reuse;
    OpenPopulation& population = world.start_labelled(10);
    only_value_mutation(world.params);
    // Each step: the victim, the value mutation, and a first parent the window's draw 8
    // gives (the window starts half a population before the victim).
    auto step = [&](int16_t victim, int relabel, int16_t parent) {
      world.task.relabel = relabel;
      world.task.scores.push_back(100.0f + static_cast<float>(relabel));
      int calls = world.task.calls;
      ScriptedRandom random(
          {raw_for(victim, 10), 0, raw_for(static_cast<int16_t>((parent - victim + 15) % 10), 10)});
      population.step();
      world.task.scores.clear();
      return world.task.calls - calls;
    };
    population.set_step_count(50);
    // Member 3's twin, from parent 0 into victim 7: member 3's score and birth (3), or a
    // scoring (the scripted 103).
    EXPECT_EQ(step(7, 3, 0), reuse != 0 ? 0 : 1);
    EXPECT_EQ(population.member(7)->fitness(), reuse != 0 ? 3.0f : 103.0f);
    EXPECT_EQ(population.member(7)->birth(), reuse != 0 ? 3 : population.step_count());
    // Member 3 becomes Leaf_20; one of 7 (Leaf_3) is still there, then none is.
    EXPECT_EQ(step(3, 20, 1), 1);
    EXPECT_EQ(step(8, 3, 1), reuse != 0 ? 0 : 1);
    EXPECT_EQ(step(7, 21, 1), 1);
    EXPECT_EQ(step(8, 22, 1), 1);
    EXPECT_EQ(step(5, 3, 1), 1);
    EXPECT_EQ(population.member(5)->fitness(), 103.0f);
    // The replaced member 3's new expression is found, and the victim's own.
    EXPECT_EQ(step(6, 20, 1), reuse != 0 ? 0 : 1);
    EXPECT_EQ(population.member(6)->fitness(), 120.0f);
    EXPECT_EQ(step(9, 9, 2), reuse != 0 ? 0 : 1);
    EXPECT_EQ(population.member(9)->fitness(), reuse != 0 ? 9.0f : 109.0f);
  }
}

TEST(PopulationTest, TheTwinTableFindsEveryMemberAndNothingElseAfterManyReplacements) {
  World world;
  world.params.reuse_duplicates = 1;
  world.params.slots[RunParams::kInitDepth] = 2;
  ScriptedRandom random({}, 3);
  OpenPopulation& population = world.start(60);  // 128 slots: runs of entries form
  // Parents and victims drawn alone, so that the members stay many and apart; copies
  // make twins.
  world.params.slots[RunParams::kTournamentSize] = 1;
  world.params.slots[RunParams::kVictimTournamentSize] = 1;
  population.run_until(0, 400, kInf);
  ASSERT_EQ(population.seeding(), 0);
  EXPECT_EQ(std::count_if(population.twin_slots_.begin(), population.twin_slots_.end(),
                          [](int16_t slot) { return slot >= 0; }),
            60);
  int twins = 0;
  int alone = 0;
  for (int16_t i = 0; i < 60; ++i) {
    alone += std::none_of(
                 population.twin_slots_.begin(), population.twin_slots_.end(),
                 [&](int16_t j) {
                   return j >= 0 && j != i &&
                          population.member(j)->length() == population.member(i)->length() &&
                          std::equal(population.member(i)->nodes(),
                                     population.member(i)->nodes() + population.member(i)->length(),
                                     population.member(j)->nodes());
                 })
                 ? 1
                 : 0;
    const Individual& m = *population.member(i);
    int16_t twin = population.find_twin(m);
    ASSERT_GE(twin, 0) << "member " << i;
    const Individual& found = *population.member(twin);
    ASSERT_EQ(found.length(), m.length());
    EXPECT_TRUE(std::equal(m.nodes(), m.nodes() + m.length(), found.nodes())) << i;
    twins += twin != i ? 1 : 0;
  }
  EXPECT_GT(twins, 0);   // members alike were found through one another
  EXPECT_GT(alone, 20);  // and many without a twin, each through its own entry
  Individual stranger(*population.member(0));
  stranger.nodes()[0].operand = 255;  // no member's label
  EXPECT_EQ(population.find_twin(stranger), -1);
}

TEST(PopulationTest, ChildThatReplacesTheBestLowerIsStillInTheSearch) {
  World world;
  OpenPopulation& population = world.start_labelled(10);
  world.params.slots[RunParams::kVictimTournamentSize] = 1;
  world.params.slots[RunParams::kTournamentSize] = 1;
  world.params.slots[RunParams::kCopyWeight] = 0;
  world.params.slots[RunParams::kXoverWeight] = 0;
  world.params.slots[RunParams::kMutationWeight] = 0;
  // Victim 9, the best at 9, is replaced by a copy of member 4 that scores 8.5: below
  // the recorded best, yet above every other member.
  world.task.scores.push_back(8.5f);
  ScriptedRandom random({raw_for(9, 10), 0, 0});
  population.step();
  EXPECT_EQ(population.best_index(), 9);
  EXPECT_EQ(population.best_fitness(), 8.5f);
}

TEST(PopulationTest, AReplacementRuleTurnsAwayAChildThatScoresBelowItsRival) {
  using R = RunParams;
  struct Case {
    int16_t rule;
    int16_t victim;
    float child;    // the scripted score of the child, a copy of member 4
    int16_t place;  // where the child enters; -1: turned away
  };
  const Case cases[] = {
      // The engine's rule: any child replaces the victim, the best or a NaN one too.
      {R::kReplaceVictim, 9, 3, 9},
      {R::kReplaceVictim, 2, kNaN, 2},
      // Against the victim: at least its score enters, below it or NaN does not.
      {R::kReplaceWorseVictim, 9, 3, -1},
      {R::kReplaceWorseVictim, 2, 3, 2},
      {R::kReplaceWorseVictim, 2, 2, 2},
      {R::kReplaceWorseVictim, 2, kNaN, -1},
      // Against the first parent (4), over the victim.
      {R::kReplaceBelowParent, 2, 3, -1},
      {R::kReplaceBelowParent, 2, 4, 2},
      // Crowding: against the first parent, over the first parent.
      {R::kReplaceParent, 2, 5, 4},
      {R::kReplaceParent, 2, 3, -1},
  };
  for (const Case& c : cases) {
    World world;
    OpenPopulation& population = world.start_labelled(10);
    world.params.replacement = c.rule;
    world.params.slots[RunParams::kVictimTournamentSize] = 1;
    world.params.slots[RunParams::kTournamentSize] = 1;
    world.params.slots[RunParams::kXoverWeight] = 0;
    world.params.slots[RunParams::kMutationWeight] = 0;
    world.params.slots[RunParams::kDemeWidth] = 0;
    world.task.scores.push_back(c.child);
    population.set_step_count(50);
    int calls = world.task.calls;
    // The victim, a copy, and member 4 as the parent from the window around the victim.
    ScriptedRandom random(
        {raw_for(c.victim, 10), 0, raw_for(static_cast<int16_t>((4 - c.victim + 15) % 10), 10)});
    Individual* returned = population.step();
    std::string what = "rule " + std::to_string(c.rule) + ", victim " + std::to_string(c.victim) +
                       ", child " + std::to_string(c.child);
    EXPECT_EQ(random.consumed(), 3) << what;
    EXPECT_EQ(world.task.calls, calls + 1) << what;  // scored, entering or not
    EXPECT_EQ(returned->nodes()[0].operand, 4) << what;
    EXPECT_TRUE(returned->fitness() == c.child || std::isnan(c.child)) << what;
    float best = 9;
    for (int16_t i = 0; i < 10; ++i) {
      bool entered = i == c.place;
      EXPECT_EQ(population.member(i) == returned, entered) << what << ", member " << i;
      EXPECT_EQ(world.label(i), entered ? 4 : i) << what << ", member " << i;
      float score = entered ? c.child : static_cast<float>(i);
      EXPECT_TRUE(population.member(i)->fitness() == score || (entered && std::isnan(score)))
          << what << ", member " << i;
      EXPECT_EQ(population.member(i)->birth(), entered ? 51 : i) << what << ", member " << i;
      // The tables the tournaments read agree with the members.
      EXPECT_EQ(std::bit_cast<uint32_t>(population.scores_[static_cast<size_t>(i)]),
                std::bit_cast<uint32_t>(population.member(i)->fitness()))
          << what << ", member " << i;
      EXPECT_EQ(population.births_[static_cast<size_t>(i)], population.member(i)->birth());
      if (entered && c.place == 9) best = 8;  // the best's place took a lower child
    }
    EXPECT_EQ(population.best_fitness(), best) << what;
    EXPECT_EQ(population.best_index(), static_cast<int16_t>(best)) << what;
  }
}

TEST(PopulationTest, RunUntilStopsOnDeadlineBudgetOrStopFlagAfterAtLeastOneStep) {
  struct Case {
    const char* what;
    int32_t clock_start;
    int32_t clock_advance;
    int32_t deadline;
    int32_t budget;
    int16_t stop_flag;
    int32_t steps;
    int64_t clock_reads;  // by run_until
  };
  const Case cases[] = {
      {"budget 1", 100, 0, 0, 1, 0, 1, 0},
      {"budget 3", 100, 0, 0, 3, 0, 3, 0},
      {"deadline passed", 2000, 0, 1999, 10, 0, 1, 1},
      {"deadline now", 2000, 0, 2000, 10, 0, 1, 1},
      {"deadline reached on the fourth reading", 100, 1, 104, 0, 0, 4, 4},
      {"deadline before the budget", 100, 1, 104, 9, 0, 4, 4},
      {"budget before the deadline", 100, 1, 104, 2, 0, 2, 2},
      {"stop flag", 100, 0, 0, 10, 1, 1, 0},
  };
  for (const Case& c : cases) {
    ScriptedClock clock(c.clock_start, c.clock_advance);
    World world;
    OpenPopulation& population = world.start(50);
    population.set_stop_flag(c.stop_flag);
    int64_t reads = clock.reads;
    Individual* last = population.run_until(c.deadline, c.budget, kInf);
    EXPECT_EQ(population.step_count(), c.steps) << c.what;
    EXPECT_EQ(last, population.member(static_cast<int16_t>(c.steps))) << c.what;
    EXPECT_EQ(clock.reads - reads, c.clock_reads) << c.what;
  }
}

TEST(PopulationTest, RunUntilComparesTheTargetWithTheLastScoredMember) {
  World world;
  // The best, 100, already beats the target; the steps then score NaN, 2 and 5.
  OpenPopulation& population = world.start(20, {100, kNaN, 2, 5, 9});
  Individual* last = population.run_until(0, 0, 5.0f);
  EXPECT_EQ(population.step_count(), 3);
  EXPECT_EQ(last, population.member(3));
  EXPECT_EQ(last->fitness(), 5.0f);
}

TEST(PopulationTest, SteadyStateStepsOfTheRegressionTaskAllocateNothing) {
  // The first steady-state step may set up the spare and the task's evaluator; after
  // that every child goes into the last victim's storage, the structural mutations'
  // children too.
  for (int16_t structural : {0, 10}) {
    RegressionTask task;
    RunParams params;
    params.insert_mutation_weight = structural;
    params.delete_mutation_weight = structural;
    params.prune_mutation_weight = structural;
    ScriptedRandom random({}, 21);
    Population population(task, params, 200);
    population.run_until(0, 200, kInf);
    ASSERT_EQ(population.seeding(), 0);
    testing::AllocationCounter counter;
    population.run_until(0, 3000, kInf);
    EXPECT_EQ(counter.count(), 0) << "structural weights " << structural;
  }
}

// Overrides every operation that run_until and step must reach through the virtual
// table, and logs the calls.
class LoggingPopulation : public Population {
 public:
  using Population::Population;
  Individual* step() override {
    ++steps;
    return Population::step();
  }
  int16_t stop_requested() override { return ++stop_checks >= stop_after ? 1 : 0; }
  float evaluate_member(int16_t i) override {
    evaluated.push_back(i);
    return Population::evaluate_member(i);
  }

  int steps = 0;
  int stop_checks = 0;
  int stop_after = 1000000;
  std::vector<int16_t> evaluated;
};

TEST(PopulationTest, DerivedOperationsAreCalledThroughTheVirtualTable) {
  LabelTask task;
  RunParams params;
  params.slots[RunParams::kInitDepth] = 0;
  LoggingPopulation population(task, params, 3);
  population.stop_after = 4;
  Individual* last = population.run_until(0, 0, kInf);
  EXPECT_EQ(population.steps, 4);
  EXPECT_EQ(population.stop_checks, 4);
  ASSERT_EQ(population.evaluated.size(), 4u);  // two seeding steps, two steady-state
  EXPECT_EQ(population.evaluated[0], 1);
  EXPECT_EQ(population.evaluated[1], 2);
  EXPECT_EQ(last, population.member(population.evaluated[3]));
}

// The regression task with the default parameters. Progress comes in jumps, when a
// child first finds the product of the target; over two dozen seeds that happens
// within 32000 steps for most, and with seed 1 the best improves about 1e5-fold.
TEST(PopulationTest, RegressionRunImprovesTheBestFarBeyondSeeding) {
  RegressionTask task;
  RunParams params;
  seed_random(1);
  Population population(task, params, 2000);
  population.run_until(0, 1999, kInf);
  ASSERT_EQ(population.seeding(), 0);
  float seeded = population.best_fitness();
  population.run_until(0, 32000, kInf);
  float evolved = population.best_fitness();
  EXPECT_LT(std::fabs(evolved) * 100.0f, std::fabs(seeded))
      << "after seeding " << seeded << ", 32000 steps later " << evolved;
  for (int16_t i = 0; i < 2000; ++i) {
    Individual& member = *population.member(i);
    int16_t length = Individual::checked_length(member.nodes(), member.capacity(),
                                                task.primitives(), task.primitive_count());
    ASSERT_GE(length, 1) << "member " << i;
  }
}

// Builds its members itself on the empty constructor: the labels 4, 9 and 2, each a
// one-node expression, none scored yet.
class HandMadePopulation : public Population {
 public:
  HandMadePopulation(LabelTask& task, RunParams& params) : Population(task, params) {
    empty_best_index = best_index();
    empty_best_fitness = best_fitness();
    empty_size = size();
    empty_primitive_count = params.primitive_count;
    empty_picker_count = task.picker().count();
    PickTable& picker = task.prepare(params);
    for (uint8_t label : {4, 9, 2}) {
      const Node leaf[] = {{0, label}};
      members_.push_back(std::make_unique<Individual>(params, picker, task.primitives(), leaf));
    }
    size_ = 3;
    seeding_ = 1;
    next_to_seed_ = 0;
  }

  int16_t empty_best_index;
  float empty_best_fitness;
  uint16_t empty_size;
  int16_t empty_primitive_count;
  int16_t empty_picker_count;
};

// A population seen as const hands out its members as const only.
static_assert(
    std::is_same_v<decltype(std::declval<const Population&>().member(0)), const Individual*>);
static_assert(
    std::is_same_v<decltype(std::declval<const Population&>().best()), const Individual*>);

TEST(PopulationTest, EmptyConstructorLeavesEverythingToTheDerivedPopulation) {
  LabelTask task;
  RunParams params;
  ScriptedClock clock;
  ScriptedRandom random;
  HandMadePopulation population(task, params);
  EXPECT_EQ(population.empty_best_index, -1);
  EXPECT_EQ(population.empty_best_fitness, Population::kFloorFitness);
  EXPECT_EQ(population.empty_size, 0);
  EXPECT_EQ(population.empty_primitive_count, 0);  // neither parameters nor picker touched
  EXPECT_EQ(population.empty_picker_count, 0);
  EXPECT_EQ(clock.reads, 0);
  EXPECT_EQ(random.consumed(), 0);
  EXPECT_EQ(task.calls, 0);  // nothing scored

  population.run_until(0, 3, kInf);  // three seeding steps score members 0, 1 and 2
  EXPECT_EQ(task.calls, 3);
  EXPECT_EQ(population.seeding(), 0);
  EXPECT_EQ(population.best_index(), 1);
  EXPECT_EQ(population.best_fitness(), 9.0f);
}

// LabelTask's Leaf and Fork grown at random, scored by the distance of their value from
// a fresh draw: growth, every operator and scoring all draw, and the task keeps no
// state outside itself (the regression task's inputs are shared by every instance).
class DrawingTask : public LabelTask {
 public:
  float fitness(Individual& individual) override {
    float score = -std::fabs(individual.evaluate() - static_cast<float>(rnd(3000)));
    individual.set_fitness(score);
    return score;
  }
};

// What a short run from seed 7 ends with; `between_steps` runs after every step.
struct RunOutcome {
  float best_fitness = 0.0f;
  std::vector<Node> best;
  friend bool operator==(const RunOutcome&, const RunOutcome&) = default;
};
template <typename BetweenSteps>
RunOutcome drawing_run(BetweenSteps between_steps) {
  DrawingTask task;
  RunParams params;
  seed_random(7);
  Population population(task, params, 200);
  for (int k = 0; k < 1500; ++k) {
    population.step();
    between_steps();
  }
  return RunOutcome{population.best_fitness(), testing::expression_of(*population.best())};
}

// Each thread draws from its own generator: two runs in lockstep on two threads, each
// seeded alike, come out as the same run alone would. Had they shared one generator,
// each would see only part of its draws.
TEST(PopulationTest, PopulationsOnTwoThreadsWithTheSameSeedRunAlike) {
  RunOutcome alone = drawing_run([] {});
  std::barrier lockstep(2);
  RunOutcome outcomes[2];
  {
    std::jthread first([&] { outcomes[0] = drawing_run([&] { lockstep.arrive_and_wait(); }); });
    std::jthread second([&] { outcomes[1] = drawing_run([&] { lockstep.arrive_and_wait(); }); });
  }
  EXPECT_EQ(outcomes[0], alone);
  EXPECT_EQ(outcomes[1], alone);
}

}  // namespace
}  // namespace vintrel
