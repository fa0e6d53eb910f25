// Checkpoint: the whole state of a search in a file, so that a run stopped or killed
// goes on from it (--checkpoint, --resume).
//
// The file is one line "vintrel-fit checkpoint 1", one line with the FNV-1a checksum of
// the body (16 hex digits) and its length in bytes, then the body (CBOR): the options
// that decide the run's course, the data's checksum, the counters and every island's
// state.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fit/error.h"
#include "fit/search.h"
#include "fit/state.h"

namespace vintrel {

// An option that decides a run's course, as the command line spells it.
struct RunOption {
  std::string flag;  // "--population"
  std::string value;
  friend bool operator==(const RunOption&, const RunOption&) = default;
};

// The options of `options` and `data` that decide the course of a search of
// `total_islands` islands over every process: the ones a resumed run must share.
std::vector<RunOption> course_options(const FitOptions& options, const FitData& data,
                                      int32_t total_islands);

struct Checkpoint {
  std::vector<RunOption> options;     // course_options of the run
  uint64_t data_checksum = 0;         // data_checksum() of its data
  int32_t total_islands = 0;          // over every process
  int64_t rounds = 0;                 // migration rounds done
  int32_t elapsed = 0;                // seconds the run had taken
  std::vector<IslandRecord> islands;  // every island, in ring order

  // The value of option `flag`, or empty.
  std::string option(const std::string& flag) const;
};

// The checkpoint in the file's form (header and body), and back. parse throws a
// checkpoint FitError naming `path` (unreadable, truncated or corrupt).
std::string checkpoint_text(const Checkpoint& checkpoint);
Checkpoint parse_checkpoint(const std::string& text, const std::string& path);

// Writes `checkpoint` to `path` by a temporary file and a rename: `path` is always the
// last whole checkpoint. Throws an I/O FitError on failure.
void save_checkpoint(const Checkpoint& checkpoint, const std::string& path);
// Reads the checkpoint at `path`; throws a checkpoint FitError.
Checkpoint load_checkpoint(const std::string& path);

// Checks that `checkpoint` (read from `path`) belongs to a run of `options` on `data`
// with `total_islands`, and that every island in it can be put back; throws a
// checkpoint FitError naming the first difference or fault otherwise.
void check_checkpoint(const Checkpoint& checkpoint, const std::string& path,
                      const FitOptions& options, const FitData& data, int32_t total_islands);

}  // namespace vintrel
