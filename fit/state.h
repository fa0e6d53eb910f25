// The state of a run in bytes: what a checkpoint holds and what the processes of a run
// send each other (the data, migrants, fronts, islands). CBOR by nlohmann-json, floats
// as their bit patterns, so that everything comes back exactly as it went. Byte order is
// the machine's (every process of a run, and every reader of a checkpoint, is taken to
// be little-endian, as every host of a cluster today is).
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "engine/individual.h"
#include "fit/error.h"
#include "fit/search.h"

namespace vintrel {

// An expression in the engine's raw form with its score: a migrant, a front entry.
struct ScoredExpression {
  std::vector<Node> nodes;
  std::vector<float> values;  // one per node (the constants'), bit for bit
  float score = 0.0f;
};

// One member of a population as the population holds it.
struct MemberState {
  std::vector<Node> nodes;    // the expression, without the unused nodes behind it
  std::vector<float> values;  // one per node (the constants'), bit for bit
  float fitness = 0.0f;
  int32_t birth = 0;
};

// Everything an island is: its population's members and counters, its generator and
// its length front. Island::save() makes one and Island::restore() puts it back.
struct IslandState {
  uint64_t generator = 0;  // Pcg15::state()
  int32_t step_count = 0;
  int32_t start_time = 0;
  float best_fitness = 0.0f;
  int16_t best_index = 0;
  int16_t seeding = 0;
  uint16_t next_to_seed = 0;
  int64_t evaluations = 0;  // the task's passes over the training rows so far
  // The restart's count (--restart-after): the best's error at its last gain, the steps
  // since, and the restarts so far.
  double gain_mark = std::numeric_limits<double>::infinity();
  int64_t stagnant_steps = 0;
  int64_t restarts = 0;
  std::vector<MemberState> members;
  std::vector<ScoredExpression> front;  // the entries offered, shortest first
};

// An island's state and the steps the search has taken on it.
struct IslandRecord {
  int32_t number = 0;  // in the ring, over every process
  int64_t steps = 0;
  IslandState state;
  std::vector<HistoryPoint> history{};  // the island's best score over its steps
};

// The island records `records` in bytes, and back. unpack throws a state FitError.
std::string pack_islands(std::span<const IslandRecord> records);
std::vector<IslandRecord> unpack_islands(const std::string& bytes);

// Migrants in bytes, and back. unpack throws a state FitError.
std::string pack_migrants(std::span<const ScoredExpression> migrants);
std::vector<ScoredExpression> unpack_migrants(const std::string& bytes);

// The data of a fit in bytes, and back (operators by name). unpack throws a state FitError.
std::string pack_data(const FitData& data);
FitData unpack_data(const std::string& bytes);

// FNV-1a over the data a search sees: the names, the training and test columns as
// float bits and the split. Equal for equal data, and different, all but surely, for
// any other.
uint64_t data_checksum(const FitData& data);

// FNV-1a over `bytes`.
uint64_t fnv1a(std::string_view bytes, uint64_t hash = 0xCBF29CE484222325ULL);

}  // namespace vintrel
