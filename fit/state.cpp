/*
 * Turns the state of a run's islands, the migrants between them and the prepared data into CBOR
 * byte strings and back. Floats travel as their bits, singly as integers and in bulk as byte
 * strings, so that what is read equals what was written bit for bit. Island::save copies a live
 * island into a plain IslandState, which pack_islands writes; unpack_islands reads it again and
 * Island::restore rebuilds the island from it. The checks are split the same way: decoding refuses
 * wrong types and ranges with a state FitError, restoring refuses states that make no sense with
 * std::invalid_argument. A separate checksum identifies the data.
 */
#include "fit/state.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "fit/json_number.h"
#include "fit/names.h"

namespace vintrel {
namespace {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Nodes are copied as raw memory, so their size is part of the stored format: a byte string of 10
// bytes is 5 nodes.
static_assert(sizeof(Node) == 2, "a node is its two bytes");

// The values as raw bytes in the machine's own byte order, with no count beside them: three floats
// give 12 bytes, and the reader gets the count back from the length. An empty span gives an empty
// byte string, without a memcpy, since its data pointer may be null.
template <typename T>
Json binary_of(std::span<const T> values) {
  Bytes bytes(values.size_bytes());
  if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return Json::binary(std::move(bytes));
}

// The inverse of binary_of. For floats, 12 bytes give 3 values, while 10 leave a remainder of 2
// and are refused. The bytes are copied rather than read in place because they need not be aligned
// for T. A `json` that is no byte string makes get_binary throw a Json exception, which decoded()
// turns into a FitError.
template <typename T>
std::vector<T> values_of(const Json& json) {
  const Bytes& bytes = json.get_binary();
  if (bytes.size() % sizeof(T) != 0)
    throw FitError(ErrorKind::kState, "a byte string of the wrong length");
  std::vector<T> values(bytes.size() / sizeof(T));
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), bytes.size());
  return values;
}

// The integer of `json` as a T; a float, another type or a value beyond T is a fault.
template <typename T>
T integer(const Json& json) {
  std::optional<T> value = json_integer<T>(json);
  if (!value) throw FitError(ErrorKind::kState, "a number of the wrong type or beyond its range");
  return *value;
}

// A float as an unsigned integer, 1.0f as 1065353216, so that -0, infinities and NaNs survive the
// trip unchanged.
uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }
float from_bits(const Json& json) { return std::bit_cast<float>(integer<uint32_t>(json)); }

// The positions are the format: nodes, score, values. scored_from reads them by index, so the two
// change together.
Json scored_json(const ScoredExpression& e) {
  return Json::array({binary_of<Node>(e.nodes), bits(e.score), binary_of<float>(e.values)});
}
// at() throws on a missing element, where operator[] on a const array would be undefined; elements
// after the third are ignored.
ScoredExpression scored_from(const Json& json) {
  return ScoredExpression{values_of<Node>(json.at(0)), values_of<float>(json.at(2)),
                          from_bits(json.at(1))};
}

// Decodes `bytes` with `decode`, turning every fault of the bytes into a state FitError.
template <typename Decode>
auto decoded(const std::string& bytes, const char* what, Decode decode) {
  try {
    // Parsing and walking the result share one try, so a missing key or a wrong type found midway
    // is reported just as truncated bytes are. from_cbor also refuses bytes left over after the
    // value.
    return decode(Json::from_cbor(bytes));
  } catch (const Json::exception&) {
    throw FitError(ErrorKind::kState, std::string("malformed ") + what);
  }
}

Json columns_json(const std::vector<std::vector<float>>& columns) {
  Json json = Json::array();
  for (const std::vector<float>& column : columns) json.push_back(binary_of<float>(column));
  return json;
}
std::vector<std::vector<float>> columns_from(const Json& json) {
  std::vector<std::vector<float>> columns;
  for (const Json& column : json) columns.push_back(values_of<float>(column));
  return columns;
}

// A population put back as it was saved: its members, counters and best as they were.
class RestoredPopulation final : public Population {
 public:
  // Checks and fills in one pass, throwing std::invalid_argument at the first thing that does not
  // fit. The members come first, since the checks on the counters and the best read size_ and the
  // members' scores.
  RestoredPopulation(Task& task, RunParams& params, const IslandState& state)
      : Population(task, params) {
    if (state.members.size() < kMinSize || state.members.size() > kMaxSize) {
      throw std::invalid_argument("a population of " + std::to_string(state.members.size()) +
                                  " members");
    }
    PickTable& picker = task.prepare(params);
    for (const MemberState& saved : state.members) {
      // Throws std::invalid_argument for nodes that are not one expression of the task.
      auto member = std::make_unique<Individual>(params, picker, task.primitives(), saved.nodes,
                                                 saved.values);
      // The score is taken over, not computed again, so restoring needs no pass over the rows for
      // it.
      member->set_fitness(saved.fitness);
      member->set_birth(saved.birth);
      members_.push_back(std::move(member));
    }
    size_ = static_cast<uint16_t>(members_.size());
    // Only the states a run goes through: seeding from member 1 up, and the best among
    // the members scored so far and holding the best score.
    bool seeding = state.seeding == 1 && state.next_to_seed >= 1 && state.next_to_seed < size_;
    // Of 100 members, seeding 1 with next_to_seed 40 is a state midway and seeding 0 needs
    // next_to_seed 100; seeding 0 with 40 is refused.
    bool seeded = state.seeding == 0 && state.next_to_seed == size_;
    if (!seeding && !seeded) throw std::invalid_argument("seeding counters no run has");
    // With next_to_seed at 40, members 0 to 39 are scored and a best_index of 40 is refused. As
    // next_to_seed is at most size_ by now, this also keeps the index below within members_.
    if (state.best_index < 0 || state.best_index >= state.next_to_seed) {
      throw std::invalid_argument("the best outside the members scored");
    }
    float best = members_[static_cast<size_t>(state.best_index)]->fitness();
    // Compared as bits, because a NaN is unequal to itself as a float and -0 equals 0.
    if (bits(best) != bits(state.best_fitness)) {
      throw std::invalid_argument("a best score that is not the best member's");
    }
    step_count_ = state.step_count;
    start_time_ = state.start_time;
    best_fitness_ = state.best_fitness;
    best_index_ = state.best_index;
    seeding_ = state.seeding;
    next_to_seed_ = state.next_to_seed;
    // The victim rule reads the tables; migrants may arrive before the first step.
    refresh_tables();
  }
};

}  // namespace

// FNV-1a over the bytes, starting from `hash`, so a result passed back in continues it: hashing
// "a" and then "b" equals hashing "ab". The cast to uint8_t matters where char is signed: a byte
// of 0x80 or more would otherwise be sign-extended and flip the upper bits too. Empty input
// returns `hash` as it came.
uint64_t fnv1a(std::string_view bytes, uint64_t hash) {
  for (char c : bytes) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 0x100000001B3ULL;
  }
  return hash;
}

// Copies everything and changes nothing in the island. Members keep their order, since best_index
// and next_to_seed refer to them by position.
IslandState Island::save() const {
  IslandState state;
  const Population& population = *population_;
  state.generator = random_.state();
  state.step_count = population.step_count();
  state.start_time = population.start_time();
  state.best_fitness = population.best_fitness();
  state.best_index = population.best_index();
  state.seeding = population.seeding();
  state.next_to_seed = population.next_to_seed();
  for (int16_t i = 0; i < static_cast<int16_t>(population.size()); ++i) {
    const Individual& member = *population.member(i);
    const Node* nodes = member.nodes();
    const float* values = member.values();
    state.members.push_back(MemberState{{nodes, nodes + member.length()},
                                        {values, values + member.length()},
                                        member.fitness(),
                                        member.birth()});
  }
  // The count lives in the task, not the population, so restore() has to hand it back there
  // separately.
  state.evaluations = task_.evaluations();
  state.gain_mark = gain_mark_;
  state.stagnant_steps = stagnant_steps_;
  state.restarts = restarts_;
  // Going up by length and skipping the empty places gives strictly growing lengths, the order
  // restore() insists on.
  for (int16_t length = 1; length <= front_.max_length(); ++length) {
    const LengthFront::Entry& entry = front_.at(length);
    if (!entry.nodes.empty()) {
      state.front.push_back(ScoredExpression{entry.nodes, entry.values, entry.score});
    }
  }
  return state;
}

void Island::restore(const IslandState& state) {
  // Build everything first, so that a state that does not fit leaves the island whole.
  if (state.members.size() != population_->size()) {
    throw std::invalid_argument(std::to_string(state.members.size()) +
                                " members where the population has " +
                                std::to_string(population_->size()));
  }
  auto population = std::make_unique<RestoredPopulation>(task_, params_, state);
  LengthFront front(front_.max_length());
  size_t last_length = 0;
  for (const ScoredExpression& entry : state.front) {
    // One entry a length, shortest first, as save() gives them.
    size_t length = entry.nodes.size();
    if (length < 1 || length > static_cast<size_t>(front.max_length())) {
      throw std::invalid_argument("a front entry of " + std::to_string(length) + " nodes");
    }
    // Equal lengths are refused as well: 3, 5, 5 fails at the second 5.
    if (length <= last_length) throw std::invalid_argument("front entries out of order");
    last_length = length;
    // Building an Individual makes the same check of the nodes as for the members, before the
    // front is offered anything.
    Individual expression(params_, task_.picker(), task_.primitives(), entry.nodes, entry.values);
    front.offer(expression, static_cast<int16_t>(length), entry.score);
  }
  // An infinite gain_mark passes: it is what an island without restart counters holds.
  if (state.stagnant_steps < 0 || state.restarts < 0 || std::isnan(state.gain_mark)) {
    throw std::invalid_argument("restart counters no run has");
  }
  // New checks belong above this line: from here the island's fields change one by one, and a
  // throw in between would leave old and new state mixed.
  task_.set_evaluations(state.evaluations);
  gain_mark_ = state.gain_mark;
  stagnant_steps_ = state.stagnant_steps;
  restarts_ = state.restarts;
  population_ = std::move(population);
  front_ = std::move(front);
  // Put back after all the building, so that the run continues from the saved generator state
  // whatever the steps above may have drawn.
  random_.restore(state.generator);
}

std::string pack_islands(std::span<const IslandRecord> records) {
  // An explicit array, so that no islands are written as an empty list and not as null, a default
  // Json's value. The lists below do the same.
  Json islands = Json::array();
  for (const IslandRecord& record : records) {
    const IslandState& s = record.state;
    Json members = Json::array();
    for (const MemberState& m : s.members) {
      // The values stand last here, at index 3, but at index 2 in a front entry; unpack_islands
      // relies on both layouts.
      members.push_back(Json::array(
          {binary_of<Node>(m.nodes), bits(m.fitness), m.birth, binary_of<float>(m.values)}));
    }
    Json front = Json::array();
    for (const ScoredExpression& e : s.front) front.push_back(scored_json(e));
    Json history = Json::array();
    for (const HistoryPoint& p : record.history) {
      // The evaluation count, third, is missing from points an older checkpoint kept.
      Json point = Json::array({p.steps, bits(p.score)});
      // A point is thus two or three elements long, and the reader tells an unknown count by the
      // length alone.
      if (p.evaluations != HistoryPoint::kUnknown) point.push_back(p.evaluations);
      history.push_back(std::move(point));
    }
    Json island{{"number", record.number},
                {"steps", record.steps},
                {"generator", s.generator},
                {"step_count", s.step_count},
                {"start_time", s.start_time},
                {"best_fitness", bits(s.best_fitness)},
                {"best_index", s.best_index},
                {"seeding", s.seeding},
                {"next_to_seed", s.next_to_seed},
                {"evaluations", s.evaluations},
                {"members", members},
                {"front", front},
                {"history", history}};
    // Only runs that restart their islands have these (see unpack).
    if (s.stagnant_steps != 0 || s.restarts != 0 || !std::isinf(s.gain_mark)) {
      // gain_mark is a double, so it takes 64 bits where the scores take 32.
      island["restart"] =
          Json::array({std::bit_cast<uint64_t>(s.gain_mark), s.stagnant_steps, s.restarts});
    }
    islands.push_back(std::move(island));
  }
  Bytes cbor = Json::to_cbor(islands);
  return {cbor.begin(), cbor.end()};
}

// Keys are looked up with at(), so a missing one is a fault unless tested for with contains(), and
// integer() refuses what the field cannot hold, such as a best_index of 40000 for an int16_t. One
// faulty island fails the whole call; no partial list is returned.
std::vector<IslandRecord> unpack_islands(const std::string& bytes) {
  return decoded(bytes, "island state", [](const Json& islands) {
    std::vector<IslandRecord> records;
    for (const Json& json : islands) {
      IslandRecord record;
      record.number = integer<int32_t>(json.at("number"));
      record.steps = integer<int64_t>(json.at("steps"));
      IslandState& s = record.state;
      s.generator = integer<uint64_t>(json.at("generator"));
      s.step_count = integer<int32_t>(json.at("step_count"));
      s.start_time = integer<int32_t>(json.at("start_time"));
      s.best_fitness = from_bits(json.at("best_fitness"));
      s.best_index = integer<int16_t>(json.at("best_index"));
      s.seeding = integer<int16_t>(json.at("seeding"));
      s.next_to_seed = integer<uint16_t>(json.at("next_to_seed"));
      s.evaluations = integer<int64_t>(json.at("evaluations"));
      for (const Json& m : json.at("members")) {
        // The indices run 0, 3, 1, 2 because MemberState has its values second, while the stored
        // array has them last.
        s.members.push_back(MemberState{values_of<Node>(m.at(0)), values_of<float>(m.at(3)),
                                        from_bits(m.at(1)), integer<int32_t>(m.at(2))});
      }
      for (const Json& e : json.at("front")) s.front.push_back(scored_from(e));
      // Without restarts (and before they were kept) an island has no such counters.
      if (json.contains("restart")) {
        const Json& restart = json.at("restart");
        s.gain_mark = std::bit_cast<double>(integer<uint64_t>(restart.at(0)));
        s.stagnant_steps = integer<int64_t>(restart.at(1));
        s.restarts = integer<int64_t>(restart.at(2));
      }
      // Checkpoints written before the history was kept have none.
      if (json.contains("history")) {
        for (const Json& p : json.at("history")) {
          int64_t evaluations = HistoryPoint::kUnknown;
          if (p.size() > 2) {
            evaluations = integer<int64_t>(p.at(2));
            // An unknown count is stored by leaving it out, so a negative one here is malformed,
            // not unknown.
            if (evaluations < 0) throw FitError(ErrorKind::kState, "malformed island history");
          }
          record.history.push_back(
              HistoryPoint{p.at(0).get<int64_t>(), evaluations, from_bits(p.at(1))});
        }
        // Steps and evaluations never go back; an older checkpoint's points (evaluations
        // unknown) come only before the others.
        auto back = std::adjacent_find(record.history.begin(), record.history.end(),
                                       [](const HistoryPoint& x, const HistoryPoint& y) {
                                         // Only a fall counts: steps 10, 10, 20 pass, while 10,
                                         // 20, 15 fail at the last pair.
                                         return y.steps < x.steps || y.evaluations < x.evaluations;
                                       });
        // With no point or a single one there is no pair to compare, so adjacent_find returns
        // end() and the history passes.
        if (record.history.size() > ScoreHistory::kMostPoints || back != record.history.end()) {
          throw FitError(ErrorKind::kState, "malformed island history");
        }
      }
      records.push_back(std::move(record));
    }
    return records;
  });
}

// Uses the layout of the front entries, so a change to scored_json alters this format and the
// islands' alike.
std::string pack_migrants(std::span<const ScoredExpression> migrants) {
  Json json = Json::array();
  for (const ScoredExpression& m : migrants) json.push_back(scored_json(m));
  Bytes cbor = Json::to_cbor(json);
  return {cbor.begin(), cbor.end()};
}

std::vector<ScoredExpression> unpack_migrants(const std::string& bytes) {
  return decoded(bytes, "migrants", [](const Json& json) {
    std::vector<ScoredExpression> migrants;
    for (const Json& m : json) migrants.push_back(scored_from(m));
    return migrants;
  });
}

// Operators go by name, as their pointers mean nothing in another process. Their order must
// survive, because a node's op byte is derived from the operator's position in the list. The
// formula variables are not stored: unpack_data derives them from the input names.
std::string pack_data(const FitData& data) {
  Json operators = Json::array();
  for (const Operator* op : data.operators) operators.push_back(op->name);
  Json json{{"inputs", data.input_names},
            {"target", data.target_name},
            {"columns", columns_json(data.columns)},
            {"test_columns", columns_json(data.test_columns)},
            {"train_rows", data.train_rows},
            {"validation_rows", data.validation_rows},
            {"dropped_rows", data.dropped_rows},
            {"constants", binary_of<float>(data.constants)},
            {"operators", operators}};
  Bytes cbor = Json::to_cbor(json);
  return {cbor.begin(), cbor.end()};
}

FitData unpack_data(const std::string& bytes) {
  return decoded(bytes, "data", [](const Json& json) {
    FitData data;
    data.input_names = json.at("inputs").get<std::vector<std::string>>();
    data.variables = formula_names(data.input_names);
    data.target_name = json.at("target").get<std::string>();
    data.columns = columns_from(json.at("columns"));
    data.test_columns = columns_from(json.at("test_columns"));
    data.train_rows = integer<int64_t>(json.at("train_rows"));
    data.validation_rows = integer<int64_t>(json.at("validation_rows"));
    data.dropped_rows = integer<int64_t>(json.at("dropped_rows"));
    std::vector<float> constants = values_of<float>(json.at("constants"));
    // The destination has a fixed size, so the counts must agree before the copy, which would
    // otherwise write past its end or leave some constants unset.
    if (constants.size() != data.constants.size())
      throw FitError(ErrorKind::kState, "malformed data");
    std::copy(constants.begin(), constants.end(), data.constants.begin());
    try {
      data.operators = operators_named(json.at("operators").get<std::vector<std::string>>());
    } catch (const FitError&) {
      // Replaces the lookup's own error, so that a bad operator name in the bytes is reported as a
      // state fault like the rest.
      throw FitError(ErrorKind::kState, "malformed data");
    }
    return data;
  });
}

// Covers the names, the training and validation row counts and the bytes of all columns.
// Operators, constants and dropped_rows are left out, so data that differ only there share a
// checksum. The order of the add calls is part of the result.
uint64_t data_checksum(const FitData& data) {
  uint64_t hash = fnv1a("vintrel-fit data");
  auto add = [&](std::string_view bytes) {
    // The length first, so that the pieces' borders count too.
    uint64_t size = bytes.size();
    // Without the length, the names "ab", "c" and "a", "bc" would feed the same bytes and hash
    // alike.
    hash = fnv1a({reinterpret_cast<const char*>(&size), sizeof size}, hash);
    hash = fnv1a(bytes, hash);
  };
  auto add_columns = [&](const std::vector<std::vector<float>>& columns) {
    for (const std::vector<float>& column : columns) {
      // The float bytes are hashed as they are, so 0 and -0 count as different data.
      add({reinterpret_cast<const char*>(column.data()), column.size() * sizeof(float)});
    }
  };
  for (const std::string& name : data.input_names) add(name);
  add(data.target_name);
  add(std::to_string(data.train_rows));
  add(std::to_string(data.validation_rows));
  add_columns(data.columns);
  add_columns(data.test_columns);
  return hash;
}

}  // namespace vintrel
