// Fuzzes the checkpoint loader followed by a resumed run of a few steps: the input is a
// checkpoint file of a small run on data made here. Every input is either refused with
// one line, or resumes and runs to the end of its budget. -write_seeds=DIR writes
// checkpoints of that run, taken at every migration round, as seeds.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fit/checkpoint.h"
#include "fit/column_data.h"
#include "fit/error.h"
#include "fit/islands.h"
#include "fit/state.h"
#include "fuzz/fit_fuzz.h"
#include "platform/random.h"

namespace vintrel {
namespace {

// Two islands of 12 members, 60 steps each, meeting every 20: a checkpoint of theirs
// holds every kind of record, and a resumed run ends within a few dozen steps.
FitOptions run_options() {
  FitOptions options;
  options.population = 12;
  options.steps = 60;
  options.seed = 5;
  options.seed_given = true;
  options.max_length = 12;
  options.migrate_every = 20;
  options.migrants = 2;
  options.islands = 2;
  options.quiet = true;
  options.test_fraction = 0.0;
  return options;
}

const FitData& run_data() {
  static const FitData data = [] {
    std::vector<std::vector<float>> columns(3);
    Pcg15 random(9);
    for (int r = 0; r < 40; ++r) {
      float a = static_cast<float>(random.next()) / 8192.0f - 2.0f;
      float b = static_cast<float>(random.next()) / 16384.0f + 0.5f;
      columns[0].push_back(a);
      columns[1].push_back(b);
      columns[2].push_back(a * b - 3.0f / b);
    }
    return fit_data_from_columns({"a", "b"}, "y", std::move(columns), run_options());
  }();
  return data;
}

IslandResult resumed_run(const Checkpoint* resumed, const std::string& checkpoint) {
  Exchange alone;
  IslandRun run;
  run.data = &run_data();
  run.options = run_options();
  run.options.checkpoint = checkpoint;
  run.options.checkpoint_every = 0;
  run.exchange = &alone;
  run.resumed = resumed;
  return run_islands(run);
}

// Checkpoints of the run: stopped after 0, 7 and 20 steps of each island (before the
// first migration), at its end, and the end again with its histories' points as older
// checkpoints kept them (without their evaluation counts).
void write_seeds(const std::string& dir) {
  std::filesystem::create_directories(dir);
  const FitOptions options = run_options();
  int files = 0;
  for (int steps : {0, 7, 20}) {
    Checkpoint checkpoint;
    checkpoint.options = course_options(options, run_data(), options.islands);
    checkpoint.data_checksum = data_checksum(run_data());
    checkpoint.total_islands = options.islands;
    for (int32_t n = 0; n < options.islands; ++n) {
      Island island(run_data(), options, options.seed, n);
      for (int i = 0; i < steps; ++i) island.step();
      checkpoint.islands.push_back(IslandRecord{n, steps, island.save()});
    }
    save_checkpoint(checkpoint, dir + "/seed-" + std::to_string(files++));
  }
  std::string end = dir + "/seed-" + std::to_string(files++);
  resumed_run(nullptr, end);
  Checkpoint older = load_checkpoint(end);
  for (IslandRecord& record : older.islands) {
    for (HistoryPoint& point : record.history) point.evaluations = HistoryPoint::kUnknown;
  }
  save_checkpoint(older, dir + "/seed-" + std::to_string(files++));
  std::printf("checkpoint_fuzzer: %d seeds in %s\n", files, dir.c_str());
}

}  // namespace
}  // namespace vintrel

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i) {
    std::string_view arg = (*argv)[i];
    if (arg.starts_with("-write_seeds=")) {
      vintrel::write_seeds(std::string(arg.substr(13)));
      std::exit(0);
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vintrel;
  using fuzz::require;
  const std::string& path = fuzz::scratch_path("checkpoint");
  fuzz::write_scratch(path, std::string_view(reinterpret_cast<const char*>(data), size));
  Checkpoint checkpoint;
  try {
    checkpoint = load_checkpoint(path);
    check_checkpoint(checkpoint, path, run_options(), run_data(), run_options().islands);
  } catch (const FitError& error) {
    require(error.kind() == ErrorKind::kCheckpoint,
            "the checkpoint loader: not a checkpoint error");
    std::string what = error.what();
    require(what.find('\n') == std::string::npos, "a message of more than one line");
    return 0;
  }
  IslandResult result = resumed_run(&checkpoint, "");
  require(result.search.steps == run_options().steps * run_options().islands,
          "a resumed run that did not spend its budget");
  require(!result.search.front.empty(), "a resumed run without a front");
  return 0;
}
