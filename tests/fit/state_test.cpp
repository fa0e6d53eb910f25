// Island states and the packed forms of states, migrants and data.
#include "fit/state.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "tests/fit/fit_fixture.h"
#include "tests/support/scripted.h"

namespace vintrel {
namespace {

using testing::error_kind;
using testing::formula_data;
using testing::small_options;

// Islands are built from the same small data and options, stepped and saved, and two states are
// compared by the bytes they pack to, so one string comparison covers whatever packing writes. The
// record around a state has number 0 and step count 0, which leaves the state as the one thing
// that can make the bytes differ. The island tests check that a restored state goes on exactly,
// across restarts too, and that a bad state leaves the island as it was. The later tests send
// records, migrants and data through pack and unpack, spoil the bytes to see them refused, and
// change the data to see its checksum move.
std::string packed(const IslandState& state) {
  IslandRecord record{0, 0, state};
  return pack_islands({&record, 1});
}

TEST(IslandStateTest, ARestoredIslandStepsExactlyAsTheOriginal) {
  FitData data = formula_data();
  FitOptions options = small_options();
  Island original(data, options, options.seed, 2);
  for (int i = 0; i < 300; ++i) original.step();  // seeding done, steady state begun
  // Another seed and another island number, so a match after restore has to come from the saved
  // state and not from two islands built alike.
  Island restored(data, options, options.seed + 1, 5);
  restored.restore(original.save());
  // Checked before any further step: saving what was just restored gives the same bytes. The same
  // check after 300 more steps would also catch something a step reads but save leaves out.
  EXPECT_EQ(packed(restored.save()), packed(original.save()));
  for (int i = 0; i < 300; ++i) {
    original.step();
    restored.step();
  }
  EXPECT_EQ(packed(restored.save()), packed(original.save()));
  // Read from the live populations and not from a saved state, so the running islands agree as
  // well.
  EXPECT_EQ(restored.population().best_fitness(), original.population().best_fitness());
}

TEST(IslandStateTest, AStagnantIslandRegrowsAndARestoredOneGoesOnExactly) {
  // Keeping the best few, those with the length front's entries beside them, and all but
  // the last quarter (the members before it as they were, the front's entries first in it).
  struct Case {
    bool front;
    double share;
  };
  for (Case c : {Case{false, 1.0}, Case{true, 1.0}, Case{true, 0.25}}) {
    const bool front = c.front;
    SCOPED_TRACE(std::string(front ? "front kept" : "best few kept") + ", share " +
                 std::to_string(c.share));
    FitData data = formula_data();
    FitOptions options = small_options();
    // A low limit, so that 1500 steps hold the two or more restarts asked for below.
    options.restart_after = 40;
    options.restart_front = front;
    options.restart_share = c.share;
    // Where the regrown members start: 45 of 60 kept with a quarter regrown.
    const size_t first = c.share < 1.0 ? 45 : static_cast<size_t>(options.restart_keep);
    // With a share of 1.0 the regrown members start at restart_keep, right behind the best few.
    // With 0.25 they are the last 15 of 60, so they start at 45.
    Island original(data, options, options.seed, 1);
    int64_t restarts = 0;
    int planted = 0;        // front entries found among the regrown members
    int regrown_steps = 0;  // steps that found the population seeding again
    IslandState mid;
    int mid_step = -1;
    std::string later;
    for (int i = 0; i < 1500; ++i) {
      std::vector<int16_t> lengths = original.front().front();  // the front a restart sees
      // A restart happens inside step(), so the members it should have left alone can only be
      // compared with a state saved before the step.
      IslandState before = original.save();
      original.step();
      IslandState state = original.save();
      // A restart shows only as a higher counter, so the last count seen is kept and updated at
      // the end of this block. That way the checks run once for a restart.
      if (state.restarts > restarts) {
        EXPECT_EQ(state.stagnant_steps, 0);
        EXPECT_EQ(state.seeding, 1);
        // The kept members count as seeded, so seeding resumes at the first regrown one and the
        // step that restarts has not seeded any of them yet.
        EXPECT_EQ(state.next_to_seed, first);
        if (c.share < 1.0) {
          // The members before the tail are as they were but for the one the step placed.
          int placed = 0;
          for (size_t k = 0; k < first; ++k) {
            const MemberState& now = state.members[k];
            const MemberState& then = before.members[k];
            // A member counts as changed when its expression, its values or its birth differ. The
            // restarting step may still have placed one new member before the restart, hence at
            // most one change among the first 45.
            placed +=
                now.nodes != then.nodes || now.values != then.values || now.birth != then.birth ? 1
                                                                                                : 0;
          }
          EXPECT_LE(placed, 1);
          // The best must be a member already seeded, and just after the restart those are the
          // ones below first. Restore refuses a state that breaks this, as a later test shows.
          EXPECT_LT(state.best_index, static_cast<int16_t>(first));
        } else {
          // When only the best few are kept they move to the start of the population with the best
          // one first.
          EXPECT_EQ(state.best_index, 0);
        }
        restarts = state.restarts;
        // Right after the kept members: the front's entries shortest first, or new ones.
        for (size_t k = 0; k < lengths.size(); ++k) {
          const MemberState& m = state.members[first + k];
          // Entries are looked up by length, so the k-th length of the front should be found at
          // member first + k.
          const LengthFront::Entry& entry = original.front().at(lengths[k]);
          bool same = m.nodes == entry.nodes && m.values == entry.values;
          // One check serves both ways: with the front kept each entry must match its slot,
          // without it no slot may hold the entry.
          EXPECT_EQ(same, front) << "entry " << k;
          planted += same ? 1 : 0;
        }
      }
      // The test on restarts leaves out the island's first seeding, so only seeding that follows a
      // restart is counted.
      regrown_steps += restarts > 0 && state.seeding == 1 ? 1 : 0;
      // Mid-way, with the steps since the last gain being counted.
      if (mid_step < 0 && i >= 700 && state.stagnant_steps > 0) {
        // Taken once, while stagnant_steps is above 0, so the restored island has to carry on a
        // running count and not start from zero.
        mid = state;
        mid_step = i;
      }
      // The state 400 steps after the snapshot: one taken at i = 700 is matched with the state at
      // i = 1100, which the restored island reaches in 400 steps of its own.
      if (i == mid_step + 400) later = packed(state);
    }
    // A restored island goes on as the original.
    ASSERT_GT(mid_step, 0);
    // Fatal checks, since without a snapshot and its later state the comparison below would say
    // nothing.
    ASSERT_FALSE(later.empty());
    Island restored(data, options, options.seed + 1, 5);
    restored.restore(mid);
    for (int k = 0; k < 400; ++k) restored.step();
    EXPECT_EQ(packed(restored.save()), later);
    // The restored island must restart again within its 400 steps, so the equality above covers a
    // whole restart and not just the counting towards one.
    EXPECT_GT(restored.save().restarts, mid.restarts);
    EXPECT_GE(restarts, 2);
    EXPECT_GT(regrown_steps, 0);
    if (front) {
      // The per-entry checks pass without comparing anything when the front is empty, so this
      // makes sure that entries were really found among the regrown members.
      EXPECT_GE(planted, 2);
    }
    // Without the option nothing restarts and nothing is counted.
    options.restart_after = 0;
    // The same seed, number and 1500 steps that gave restarts above, so the option alone makes the
    // difference.
    Island never(data, options, options.seed, 1);
    for (int i = 0; i < 1500; ++i) never.step();
    EXPECT_EQ(never.save().restarts, 0);
    EXPECT_EQ(never.save().stagnant_steps, 0);
  }
}

TEST(IslandStateTest, IslandsOfOneSeedDrawApart) {
  // A population keeps the second it was made in: the three are made in one.
  testing::ScriptedClock clock;
  FitData data = formula_data();
  FitOptions options = small_options();
  Island zero(data, options, options.seed, 0);
  Island one(data, options, options.seed, 1);
  Island zero_again(data, options, options.seed, 0);
  EXPECT_NE(packed(one.save()), packed(zero.save()));
  // This island is made after number 1, so islands drawing from one shared generator would fail
  // here. The start depends on seed and number, not on the order of making.
  EXPECT_EQ(packed(zero_again.save()), packed(zero.save()));
}

TEST(IslandStateTest, AStateThatDoesNotFitIsRefusedAndTheIslandStaysWhole) {
  FitData data = formula_data();
  FitOptions options = small_options();
  Island island(data, options, options.seed);
  for (int i = 0; i < 100; ++i) island.step();
  // A state restore would accept, from an island whose seeding is over. Each case below breaks it
  // in one place.
  const IslandState good = island.save();
  struct Case {
    const char* what;
    // Changes a copy of the good state in place.
    std::function<void(IslandState&)> spoil;
  };
  const Case cases[] = {
      {"an op beyond the primitives", [](IslandState& s) { s.members[3].nodes[0].op = 99; }},
      {"an expression cut short",
       [](IslandState& s) {
         s.members[0].nodes = {Node{4, 0}};
       }},
      {"one member", [](IslandState& s) { s.members.resize(1); }},
      {"the best outside the population", [](IslandState& s) { s.best_index = 60; }},
      {"a front entry too long",
       [](IslandState& s) {
         s.front.push_back({std::vector<Node>(31, Node{0, 0}), std::vector<float>(31), 0.0f});
       }},
      {"values not one per node", [](IslandState& s) { s.members[2].values.push_back(1.0f); }},
      {"seeding with every member seeded",
       [](IslandState& s) {
         // While seeding is 1, next_to_seed must name a member still waiting. With 60 members the
         // index 60 names none, and index 0 is refused as well.
         s.seeding = 1;
         s.next_to_seed = static_cast<uint16_t>(s.members.size());
       }},
      {"seeding from member 0", [](IslandState& s) { s.seeding = 1, s.next_to_seed = 0; }},
      {"a seeding flag no run sets", [](IslandState& s) { s.seeding = 2; }},
      {"seeding over with members unseeded", [](IslandState& s) { s.next_to_seed = 7; }},
      {"the best not yet seeded",
       [](IslandState& s) { s.seeding = 1, s.next_to_seed = 5, s.best_index = 5; }},
      {"a best score not the best member's", [](IslandState& s) { s.best_fitness = 0.5f; }},
      {"members other than the population's size", [](IslandState& s) { s.members.pop_back(); }},
      {"front entries out of order", [](IslandState& s) { std::swap(s.front[0], s.front[1]); }},
      {"a front entry twice", [](IslandState& s) { s.front.push_back(s.front.back()); }},
      {"negative steps since the last gain", [](IslandState& s) { s.stagnant_steps = -1; }},
      {"negative restarts", [](IslandState& s) { s.restarts = -2; }},
      {"an error mark that is no number",
       [](IslandState& s) { s.gain_mark = std::numeric_limits<double>::quiet_NaN(); }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so the damage of one case does not carry into the next.
    IslandState bad = good;
    c.spoil(bad);
    EXPECT_THROW(island.restore(bad), std::invalid_argument) << c.what;
    // Restore has to check the whole state before it changes anything. Had it copied members first
    // and then thrown, the island would no longer pack to the same bytes.
    EXPECT_EQ(packed(island.save()), packed(good)) << c.what;
  }
}

// Values are chosen so that a narrower or rounded form would show: integers past 32 bits, a
// negative zero, a NaN, a denormal. Unpacking judges form and not fit, so this two-member state
// comes back although an island of 60 would refuse to restore it.
TEST(PackTest, EveryPackComesBackExactly) {
  IslandRecord record;
  record.number = 7;
  record.steps = int64_t{1} << 40;
  // The top bit is set, so the number does not fit a signed 64-bit integer.
  record.state.generator = 0xFEDCBA9876543210ULL;
  record.state.step_count = -5;
  record.state.best_fitness = -0.0f;
  record.state.best_index = 1;
  // The smallest float above zero, which is lost if a conversion flushes denormals.
  const float denormal = std::numeric_limits<float>::denorm_min();
  record.state.evaluations = int64_t{3} << 33;
  // One third has no exact double, let alone a float: passing through float or a short decimal
  // text would change its bits.
  record.state.gain_mark = 1.0 / 3.0;
  record.state.stagnant_steps = int64_t{5} << 35;
  record.state.restarts = 17;
  record.state.members = {{{{4, 0}, {0, 1}, {1, 255}},
                           {0.0f, -0.0f, 0.1f},
                           std::numeric_limits<float>::quiet_NaN(),
                           -1},
                          {{{2, 9}}, {denormal}, DataTask::kWorstScore, 123456}};
  record.state.front = {{{{2, 9}}, {-1.5e-30f}, -0.25f}};
  // An older checkpoint's point without its evaluation count, then counted ones.
  record.history = {{0, HistoryPoint::kUnknown, -1.0f},
                    {9, 12, -0.5f},
                    {int64_t{1} << 40, int64_t{1} << 41, -0.0f}};
  std::vector<IslandRecord> back = unpack_islands(pack_islands({&record, 1}));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].number, 7);
  EXPECT_EQ(back[0].steps, record.steps);
  EXPECT_EQ(back[0].state.generator, record.state.generator);
  EXPECT_EQ(back[0].state.step_count, -5);
  // -0.0f equals 0.0f under ==, so the sign has to be asked for.
  EXPECT_TRUE(std::signbit(back[0].state.best_fitness));
  ASSERT_EQ(back[0].state.members.size(), 2u);
  EXPECT_EQ(back[0].state.members[0].nodes, record.state.members[0].nodes);
  EXPECT_EQ(back[0].state.evaluations, record.state.evaluations);
  EXPECT_EQ(std::bit_cast<uint64_t>(back[0].state.gain_mark),
            std::bit_cast<uint64_t>(record.state.gain_mark));
  EXPECT_EQ(back[0].state.stagnant_steps, record.state.stagnant_steps);
  EXPECT_EQ(back[0].state.restarts, 17);
  // An island that never restarted packs no counters, and reads back as one.
  IslandRecord plain;
  std::string plain_bytes = pack_islands({&plain, 1});
  // Field names are stored as text in the packed bytes, so a plain search shows whether the
  // restart counters were written. When they are absent, unpacking falls back to the values of a
  // fresh state: an infinite gain_mark and no restarts.
  EXPECT_EQ(plain_bytes.find("restart"), std::string::npos);
  IslandState unpacked = unpack_islands(plain_bytes)[0].state;
  EXPECT_TRUE(std::isinf(unpacked.gain_mark));
  EXPECT_EQ(unpacked.restarts, 0);
  for (size_t m = 0; m < 2; ++m) {
    const std::vector<float>& values = back[0].state.members[m].values;
    ASSERT_EQ(values.size(), record.state.members[m].values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      // Bits are compared because == would let 0.0f pass for -0.0f.
      EXPECT_EQ(std::bit_cast<uint32_t>(values[i]),
                std::bit_cast<uint32_t>(record.state.members[m].values[i]));
    }
  }
  EXPECT_EQ(back[0].state.front[0].values, record.state.front[0].values);
  // This fitness is NaN, which is unequal even to itself, so only the bits can be compared.
  EXPECT_EQ(std::bit_cast<uint32_t>(back[0].state.members[0].fitness),
            std::bit_cast<uint32_t>(record.state.members[0].fitness));
  EXPECT_EQ(back[0].state.members[0].birth, -1);
  EXPECT_EQ(back[0].state.members[1].birth, 123456);
  EXPECT_EQ(back[0].state.front[0].nodes, record.state.front[0].nodes);
  EXPECT_EQ(back[0].state.front[0].score, -0.25f);
  ASSERT_EQ(back[0].history.size(), 3u);
  EXPECT_EQ(back[0].history[1].steps, 9);
  EXPECT_EQ(back[0].history[1].score, -0.5f);
  EXPECT_EQ(back[0].history[2].steps, int64_t{1} << 40);
  EXPECT_EQ(back[0].history[0].evaluations, HistoryPoint::kUnknown);
  EXPECT_EQ(back[0].history[1].evaluations, 12);
  EXPECT_EQ(back[0].history[2].evaluations, int64_t{1} << 41);

  std::vector<ScoredExpression> migrants{{{{1, 2}, {3, 4}, {0, 0}}, {0.0f, 0.0f, 2.5f}, 1.5f},
                                         {{{0, 7}}, {0.0f}, -2.0f}};
  std::vector<ScoredExpression> arrived = unpack_migrants(pack_migrants(migrants));
  ASSERT_EQ(arrived.size(), 2u);
  EXPECT_EQ(arrived[0].nodes, migrants[0].nodes);
  EXPECT_EQ(arrived[0].values, migrants[0].values);
  EXPECT_EQ(arrived[1].score, -2.0f);

  FitData data = formula_data(40);
  // One test row over three columns, each inner list being a column.
  data.test_columns = {{1.0f}, {2.0f}, {3.0f}};
  data.dropped_rows = 3;
  FitData copy = unpack_data(pack_data(data));
  EXPECT_EQ(copy.input_names, data.input_names);
  EXPECT_EQ(copy.target_name, data.target_name);
  EXPECT_EQ(copy.columns, data.columns);
  EXPECT_EQ(copy.test_columns, data.test_columns);
  EXPECT_EQ(copy.train_rows, data.train_rows);
  EXPECT_EQ(copy.dropped_rows, 3);
  EXPECT_EQ(copy.constants, data.constants);
  EXPECT_EQ(copy.operators, data.operators);
  // Equal checksums tie the round trip to the checksum: data that was packed and unpacked is still
  // recognised as the same data.
  EXPECT_EQ(data_checksum(copy), data_checksum(data));
}

TEST(PackTest, BytesOfTheWrongShapeAreRefused) {
  IslandRecord record;
  std::string islands = pack_islands({&record, 1});
  std::string migrants = pack_migrants(std::vector<ScoredExpression>{{{{1, 1}}, {0.0f}, 1.0f}});
  std::string data = pack_data(formula_data(10));
  // Nothing at all, single stray bytes and a pack cut in half. All three readers get each of them
  // and must answer with kState.
  const std::string wrong[] = {"", "\x01", islands.substr(0, islands.size() / 2), "\xff\xff\xff"};
  for (const std::string& bytes : wrong) {
    EXPECT_EQ(error_kind([&] { unpack_islands(bytes); }), ErrorKind::kState);
    EXPECT_EQ(error_kind([&] { unpack_migrants(bytes); }), ErrorKind::kState);
    EXPECT_EQ(error_kind([&] { unpack_data(bytes); }), ErrorKind::kState);
  }
  // A whole, well-formed pack of another kind. This and the two checks further down give each
  // reader a pack meant for a different one.
  EXPECT_EQ(error_kind([&] { unpack_islands(migrants); }), ErrorKind::kState);
  // Steps and evaluations may not go back from one point to the next. An unknown count may stand
  // before counted points, as in the round trip above, but not after one.
  const std::vector<HistoryPoint> histories[] = {
      {{5, 10, -1.0f}, {4, 11, -0.5f}},                      // steps going back
      {{4, 11, -1.0f}, {5, 10, -0.5f}},                      // evaluations going back
      {{4, 11, -1.0f}, {5, HistoryPoint::kUnknown, -0.5f}},  // a count, then none
      {{4, -5, -1.0f}},                                      // a count below zero
  };
  for (const std::vector<HistoryPoint>& history : histories) {
    record.history = history;
    EXPECT_EQ(error_kind([&] {
                unpack_islands(pack_islands({&record, 1}));
              }),
              ErrorKind::kState)
        << history[0].steps << " " << history[0].evaluations;
  }
  record.history.clear();
  EXPECT_EQ(error_kind([&] { unpack_migrants(data); }), ErrorKind::kState);
  EXPECT_EQ(error_kind([&] { unpack_data(islands); }), ErrorKind::kState);
  // Numbers of the wrong type or beyond their field's range, the file's checksum and all.
  FitData small = formula_data();
  Island island(small, small_options(), 3);
  IslandRecord whole{0, 10, island.save()};
  // A pack is CBOR, so it can be opened as JSON, changed in one field and encoded again. The bytes
  // stay well-formed and only that field can be the cause of the refusal.
  const nlohmann::json good = nlohmann::json::from_cbor(pack_islands({&whole, 1}));
  struct Case {
    const char* field;
    nlohmann::json value;
  };
  // best_fitness is held as an unsigned 32-bit whole number, so -1, 1.0 and 2^32 are all refused.
  // The others pass a limit or have the wrong type: 2^31 is one more than a 32-bit step_count
  // holds, 40000 is over the 32767 of a 16-bit index, and the last steps value is above the signed
  // 64-bit range.
  const Case numbers[] = {
      {"best_fitness", 1e300},
      {"best_fitness", -1},
      {"best_fitness", 1.0},
      {"best_fitness", int64_t{1} << 32},
      {"step_count", int64_t{1} << 31},
      {"step_count", 2.5},
      {"best_index", 40000},
      {"next_to_seed", -1},
      {"seeding", "1"},
      {"generator", -1},
      {"number", 1e10},
      {"steps", 18446744073709551615ULL},
  };
  for (const Case& c : numbers) {
    nlohmann::json bad = good;
    // The pack is an array of records, and the state's fields lie beside number and steps in one
    // object.
    bad[0][c.field] = c.value;
    std::vector<uint8_t> cbor = nlohmann::json::to_cbor(bad);
    EXPECT_EQ(error_kind([&] {
                unpack_islands({cbor.begin(), cbor.end()});
              }),
              ErrorKind::kState)
        << c.field << " " << c.value.dump();
  }
  nlohmann::json float_fitness = good;
  // Inside a member the parts are found by position and not by name, so this range check is
  // separate from the one on named fields.
  float_fitness[0]["members"][0][1] = 1e300;
  std::vector<uint8_t> cbor = nlohmann::json::to_cbor(float_fitness);
  EXPECT_EQ(error_kind([&] { unpack_islands({cbor.begin(), cbor.end()}); }), ErrorKind::kState);
}

TEST(DataChecksumTest, AnyChangeToWhatTheSearchSeesChangesIt) {
  const FitData data = formula_data();
  const uint64_t checksum = data_checksum(data);
  // The first change moves one value to the next float above it, so the checksum must take in
  // every bit. Lowering train_rows alters no value at all, only where the training rows end, and
  // must count too.
  std::vector<std::function<void(FitData&)>> changes{
      [](FitData& d) { d.columns[1][17] = std::nextafter(d.columns[1][17], 10.0f); },
      [](FitData& d) { d.columns[2].back() += 1.0f; },  // a test row's target
      [](FitData& d) { d.input_names[0] = "A"; },
      [](FitData& d) { d.train_rows -= 1; },
      [](FitData& d) {
        d.test_columns = {{1.0f}, {1.0f}, {1.0f}};
      },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    // Each change starts from the unchanged data, so two changes cannot cancel out.
    FitData other = data;
    changes[i](other);
    EXPECT_NE(data_checksum(other), checksum) << "change " << i;
  }
}

}  // namespace
}  // namespace vintrel
