/*
 * Saves a run's state as one self-checking block of bytes and decides whether such a block may
 * continue the present run. checkpoint_text writes a marker line, a line with checksum and length,
 * then a CBOR body; parse_checkpoint undoes this in the same order, testing each part before it
 * uses the next. load_checkpoint reads a file only as far as its header claims and leaves the
 * verdict on its contents to parse_checkpoint. check_checkpoint then compares the result with the
 * present options and data, and needs a checkpoint that has already been parsed, since it relies
 * on the island list being complete.
 */
#include "fit/checkpoint.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

#include "fit/json_number.h"
#include "fit/model.h"
#include "fit/output_file.h"

namespace vintrel {
namespace {

using Json = nlohmann::json;

// The newline belongs to the marker, so the checksum line starts right after it. The number is
// part of it too: a file with another number there is refused like any foreign file.
constexpr const char* kMagic = "vintrel-fit checkpoint 1\n";

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
  return text;
}

// Leading zeros are kept, so 255 gives 00000000000000ff. The parser counts on this when it demands
// exactly 16 characters; with the terminator they fill the buffer.
std::string hex(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

// A double as text that reads back as exactly the same number.
std::string number_text(double value) {
  char text[32];
  // Seventeen significant digits are enough to tell any two doubles apart: 0.1 is written as
  // 0.10000000000000001. The longest result, with sign and exponent, is 24 characters and fits the
  // buffer.
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

}  // namespace

// Both sides of a resume go through this list: a run stores it in its checkpoint, and
// check_checkpoint builds it afresh and compares the values as text. Flag names and number formats
// are therefore part of the file format, and changing one makes existing checkpoints fail to
// match. A new option should be listed only when it differs from its default, as the later ones
// here are.
std::vector<RunOption> course_options(const FitOptions& options, const FitData& data,
                                      int32_t total_islands) {
  std::vector<RunOption> course{
      {"--target", data.target_name},
      {"--inputs", joined(data.input_names)},
      {"--ops", joined(options.ops)},
      {"--population", std::to_string(options.population)},
      {"--steps", std::to_string(options.steps)},
      {"--evaluations", std::to_string(options.evaluations)},
      {"--lm-iterations", std::to_string(options.local_iterations)},
      {"--perturb-weight", std::to_string(options.value_mutation_weight)},
      {"--time", std::to_string(options.time)},
      {"--seed", std::to_string(options.seed)},
      {"--max-length", std::to_string(options.max_length)},
      {"--parsimony", number_text(options.parsimony)},
      {"--stop-when-exact", options.stop_when_exact ? "on" : "off"},
      {"--islands", std::to_string(total_islands) + " in all"},
      {"--migrate-every", std::to_string(options.migrate_every)},
      {"--migrants", std::to_string(options.migrants)},
  };
  // These are named only when on, so that checkpoints from before they existed still resume.
  if (options.restart_after != 0) {
    course.push_back({"--restart-after", std::to_string(options.restart_after)});
    course.push_back({"--restart-keep", std::to_string(options.restart_keep)});
    if (options.restart_front) course.push_back({"--restart-front", "on"});
    if (options.restart_share != 1.0) {
      course.push_back({"--restart-share", number_text(options.restart_share)});
    }
  }
  if (options.subtree_weight != 0) {
    course.push_back({"--subtree-weight", std::to_string(options.subtree_weight)});
  }
  for (auto [flag, weight] : {std::pair{"--insert-weight", options.insert_weight},
                              std::pair{"--delete-weight", options.delete_weight},
                              std::pair{"--prune-weight", options.prune_weight}}) {
    if (weight != 0) course.push_back({flag, std::to_string(weight)});
  }
  if (options.sum_weight != 0) {
    course.push_back({"--sum-weight", std::to_string(options.sum_weight)});
    course.push_back({"--sum-part", options.sum_part});
    course.push_back({"--sum-replace", options.sum_replace ? "on" : "off"});
  }
  if (options.mutation_changes) course.push_back({"--mutation-changes", "on"});
  if (options.exact_ties) course.push_back({"--exact-ties", "on"});
  if (options.noise_ties > 0.0) course.push_back({"--noise-ties", number_text(options.noise_ties)});
  if (options.screen > 0.0) {
    course.push_back({"--screen", number_text(options.screen)});
    course.push_back({"--screen-against", options.screen_against});
  }
  if (options.reuse_duplicates) course.push_back({"--reuse-duplicates", "on"});
  if (options.rational_start) course.push_back({"--rational-start", "on"});
  if (options.power_start) course.push_back({"--power-start", "on"});
  if (options.periodic_start) course.push_back({"--periodic-start", "on"});
  if (options.exponential_start) course.push_back({"--exponential-start", "on"});
  if (options.short_start > 0.0) {
    course.push_back({"--short-start", number_text(options.short_start)});
  }
  if (options.selection != "tournament") course.push_back({"--selection", options.selection});
  if (options.lexicase_pool != 0) {
    course.push_back({"--lexicase-pool", std::to_string(options.lexicase_pool)});
  }
  if (options.replacement != "always") course.push_back({"--replacement", options.replacement});
  if (options.victim != "tournament") course.push_back({"--victim", options.victim});
  // The split and the rows dropped show in the data's checksum too; named here, they
  // give the clearer line.
  if (options.test_path.empty())
    course.push_back({"--test-fraction", number_text(options.test_fraction)});
  course.push_back({"--validation-fraction", number_text(options.validation_fraction)});
  course.push_back({"--drop-invalid", options.drop_invalid ? "on" : "off"});
  return course;
}

// An empty result means the flag is not listed, which check_checkpoint reports as "unset".
std::string Checkpoint::option(const std::string& flag) const {
  for (const RunOption& o : options) {
    if (o.flag == flag) return o.value;
  }
  return "";
}

std::string checkpoint_text(const Checkpoint& checkpoint) {
  Json options = Json::array();
  for (const RunOption& o : checkpoint.options) options.push_back(Json::array({o.flag, o.value}));
  Json body{{"options", options},
            {"data_checksum", checkpoint.data_checksum},
            {"total_islands", checkpoint.total_islands},
            {"rounds", checkpoint.rounds},
            {"elapsed", checkpoint.elapsed},
            {"islands", Json::binary({})}};
  // The islands go in as their own packed bytes: processes send them that way.
  std::string islands = pack_islands(checkpoint.islands);
  // Stored as a CBOR byte string, which carries its own length, so the packed islands may hold any
  // byte values.
  body["islands"] = Json::binary(std::vector<uint8_t>(islands.begin(), islands.end()));
  std::vector<uint8_t> cbor = Json::to_cbor(body);
  std::string bytes(cbor.begin(), cbor.end());
  // The checksum and length cover the CBOR bytes alone, not the two header lines. The parser
  // hashes the same span, from just after the second newline to the end.
  return std::string(kMagic) + hex(fnv1a(bytes)) + " " + std::to_string(bytes.size()) + "\n" +
         bytes;
}

Checkpoint parse_checkpoint(const std::string& text, const std::string& path) {
  // Builds the error without throwing it, so that each place that gives up shows its own throw.
  auto refuse = [&](const std::string& why) {
    return FitError(ErrorKind::kCheckpoint, path + ": " + why);
  };
  std::string magic(kMagic);
  // A text shorter than the marker also compares unequal here, so empty input gets this message.
  if (text.compare(0, magic.size(), magic) != 0) throw refuse("not a vintrel-fit checkpoint");
  size_t line_end = text.find('\n', magic.size());
  if (line_end == std::string::npos) throw refuse("truncated checkpoint (no checksum line)");
  std::istringstream line(text.substr(magic.size(), line_end - magic.size()));
  std::string checksum;
  uint64_t length = 0;
  if (!(line >> checksum >> length) || checksum.size() != 16) {
    throw refuse("corrupt checkpoint (bad checksum line)");
  }
  std::string bytes = text.substr(line_end + 1);
  // Length is tested before the checksum so that a file cut short gets the clearer message: with
  // 100 bytes stated, 60 present reports "60 of 100 bytes", while 101 falls to the mismatch below.
  if (bytes.size() < length) {
    throw refuse("truncated checkpoint (" + std::to_string(bytes.size()) + " of " +
                 std::to_string(length) + " bytes)");
  }
  if (bytes.size() > length || hex(fnv1a(bytes)) != checksum) {
    throw refuse("corrupt checkpoint (checksum mismatch)");
  }
  try {
    Json body = Json::from_cbor(bytes);
    Checkpoint checkpoint;
    for (const Json& o : body.at("options")) {
      checkpoint.options.push_back(
          RunOption{o.at(0).get<std::string>(), o.at(1).get<std::string>()});
    }
    // T is deduced from the field, so each number is checked against the range of the member it is
    // going into. A missing key makes at() throw a Json exception, which ends as "malformed body".
    auto integer = [&]<typename T>(const char* key, T& value) {
      std::optional<T> read = json_integer<T>(body.at(key));
      if (!read) throw refuse(std::string("corrupt checkpoint (") + key + " out of range)");
      value = *read;
    };
    integer("data_checksum", checkpoint.data_checksum);
    integer("total_islands", checkpoint.total_islands);
    integer("rounds", checkpoint.rounds);
    integer("elapsed", checkpoint.elapsed);
    const std::vector<uint8_t>& islands = body.at("islands").get_binary();
    checkpoint.islands = unpack_islands(std::string(islands.begin(), islands.end()));
    // A negative total_islands is caught here as well: the cast turns -1 into the largest size_t,
    // which no list size equals.
    if (checkpoint.islands.size() != static_cast<size_t>(checkpoint.total_islands)) {
      throw refuse("corrupt checkpoint (" + std::to_string(checkpoint.islands.size()) + " of " +
                   std::to_string(checkpoint.total_islands) + " islands)");
    }
    // Each island's number must equal its position, which also rules out duplicates and gaps:
    // numbers 0, 2, 1 fail at i = 1.
    for (size_t i = 0; i < checkpoint.islands.size(); ++i) {
      if (checkpoint.islands[i].number != static_cast<int32_t>(i)) {
        throw refuse("corrupt checkpoint (islands out of order)");
      }
    }
    return checkpoint;
  } catch (const Json::exception&) {
    throw refuse("corrupt checkpoint (malformed body)");
  } catch (const FitError& error) {
    // Refusals thrown inside the try block are kCheckpoint errors already and pass through
    // unchanged. Only a kState error, raised by the code called from here, is wrapped again so
    // that the message names the file.
    if (error.kind() != ErrorKind::kState) throw;
    throw refuse(std::string("corrupt checkpoint (") + error.what() + ")");
  }
}

void save_checkpoint(const Checkpoint& checkpoint, const std::string& path) {
  write_file_atomically(path, checkpoint_text(checkpoint), "checkpoint");
}

Checkpoint load_checkpoint(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FitError(ErrorKind::kCheckpoint, path + ": cannot open the checkpoint");
  // The header first, then no more than the length it states and one byte beyond (which
  // shows the file too long): any other file, /dev/zero or a large data file given by
  // mistake, is refused after a few bytes.
  const std::string magic(kMagic);
  std::string text(magic.size(), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the marker leaves just the bytes it had. The comparison then fails,
  // nothing more is read, and parse_checkpoint does the refusing.
  text.resize(static_cast<size_t>(in.gcount()));
  if (text == magic) {
    constexpr size_t kMostLine = 64;  // 16 hex digits, a space and a length
    // Stops at the newline, at the end of the file or after 64 characters. Without a newline in
    // that span the body is not read, and the parser finds no valid checksum line.
    for (char c = 0; text.size() - magic.size() < kMostLine && in.get(c);) {
      text.push_back(c);
      if (c == '\n') break;
    }
    std::istringstream line(text.substr(magic.size()));
    std::string checksum;
    uint64_t length = 0;
    // When nothing follows the marker, text.back() is the marker's own newline; the extraction
    // from the empty line then fails, so the body is still skipped.
    if (text.back() == '\n' && line >> checksum >> length) {
      constexpr uint64_t kChunk = uint64_t{1} << 20;  // grown as the bytes arrive, not at once
      // For a stated length of 2500000, left starts at 2500001 and the requests are 1048576,
      // 1048576 and 402849 bytes. A file of the right size comes up one byte short on the last,
      // which sets the stream's fail state and ends the loop. The largest possible length wraps
      // left to 0, so nothing is read and the parser reports a truncated file.
      for (uint64_t left = length + 1; left > 0 && in;) {
        size_t before = text.size();
        size_t want = static_cast<size_t>(std::min(left, kChunk));
        text.resize(before + want);
        in.read(text.data() + before, static_cast<std::streamsize>(want));
        // Trims the text back to what arrived; otherwise a short read would leave zero bytes that
        // count towards the length.
        text.resize(before + static_cast<size_t>(in.gcount()));
        left -= static_cast<uint64_t>(in.gcount());
      }
    }
  }
  // Reaching the end early sets only the eof and fail bits and is normal here. The bad bit marks a
  // real reading error, which would otherwise be reported as truncation.
  if (in.bad()) throw FitError(ErrorKind::kCheckpoint, path + ": cannot read the checkpoint");
  return parse_checkpoint(text, path);
}

void check_checkpoint(const Checkpoint& checkpoint, const std::string& path,
                      const FitOptions& options, const FitData& data, int32_t total_islands) {
  // Options are compared first, so a user who changed a flag is told which one. The counter checks
  // further down also depend on it, as they use this run's migrate_every and steps in place of the
  // checkpoint's.
  std::vector<RunOption> here = course_options(options, data, total_islands);
  for (const RunOption& o : here) {
    std::string there = checkpoint.option(o.flag);
    if (there != o.value) {
      throw FitError(ErrorKind::kCheckpoint, path + ": a checkpoint of a run with " + o.flag + " " +
                                                 (there.empty() ? "unset" : there) +
                                                 "; this run has " + o.flag + " " + o.value);
    }
  }
  // The loop above looks up only the flags this run has. If the checkpoint was made with
  // --restart-after and this run has it off, every lookup agrees, and only the longer list gives
  // the difference away.
  if (checkpoint.options.size() != here.size()) {
    throw FitError(ErrorKind::kCheckpoint, path + ": a checkpoint of a run with other options");
  }
  if (checkpoint.data_checksum != data_checksum(data)) {
    throw FitError(ErrorKind::kCheckpoint,
                   path + ": a checkpoint of other data (the data's checksum differs)");
  }
  auto corrupt = [&](const std::string& why) {
    return FitError(ErrorKind::kCheckpoint, path + ": corrupt checkpoint (" + why + ")");
  };
  // The counters as a run leaves them: every island's steps within the migration round
  // the rounds count reaches (it is one round ahead at most) and within the budget, and
  // its population's step count the same.
  if (checkpoint.elapsed < 0) throw corrupt("a negative running time");
  // The bound keeps (rounds + 1) * migrate_every below the 64-bit maximum, so the multiplication
  // that follows cannot overflow. With migrate_every 1000, rounds must be below 9223372036854774.
  // migrate_every has to be positive here, since it is the divisor.
  if (checkpoint.rounds < 0 ||
      checkpoint.rounds >= std::numeric_limits<int64_t>::max() / options.migrate_every - 1) {
    throw corrupt(std::to_string(checkpoint.rounds) + " migration rounds");
  }
  const int64_t round_start = checkpoint.rounds * options.migrate_every;
  for (const IslandRecord& record : checkpoint.islands) {
    std::string island = "island " + std::to_string(record.number) + ": ";
    // With 3 rounds and migrate_every 1000, round_start is 3000 and steps from 3000 to 4000 pass,
    // while 2999 and 4001 do not. The first comparison keeps the difference from being negative.
    bool in_round =
        record.steps >= round_start && record.steps - round_start <= options.migrate_every;
    // A steps option of 0 means there is no step budget.
    bool in_budget = options.steps == 0 || record.steps <= options.steps;
    if (!in_round || !in_budget) {
      throw corrupt(island + std::to_string(record.steps) + " steps after " +
                    std::to_string(checkpoint.rounds) + " migration rounds");
    }
    // Compared modulo 2^32, so a step count that has wrapped still matches: 4294967301 steps agree
    // with a count of 5.
    if (static_cast<uint32_t>(record.state.step_count) != static_cast<uint32_t>(record.steps)) {
      throw corrupt(island + "a step count other than its steps");
    }
  }
  // Every island put back once here, so that no process of a run meets a bad one later,
  // when the others could no longer be told.
  Island trial(data, options, options.seed);
  for (const IslandRecord& record : checkpoint.islands) {
    try {
      // The trial island exists only for this check and is dropped on return. What restore rejects
      // as an invalid argument becomes a checkpoint error that names the file and the island.
      trial.restore(record.state);
    } catch (const std::invalid_argument& error) {
      throw FitError(ErrorKind::kCheckpoint, path + ": corrupt checkpoint (island " +
                                                 std::to_string(record.number) + ": " +
                                                 error.what() + ")");
    }
  }
}

}  // namespace vintrel
