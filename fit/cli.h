// The command line of vintrel-fit: options into FitOptions, the search or the
// prediction, the report and the exit status.
#pragma once

#include <atomic>
#include <ostream>

#include "fit/islands.h"
#include "fit/search.h"

namespace vintrel {

// Exit statuses of vintrel-fit.
enum FitExit : int {
  kExitOk = 0,       // done (also when stopped early: the best so far is reported)
  kExitFailure = 1,  // the model file could not be written, or an internal fault
  kExitUsage = 2,    // a bad command line, data file or model file; nothing was written
};

// Runs vintrel-fit on `argv` (argv[0] is the program's name). Results go to `out`;
// errors, as one line, and progress go to `err`, progress updating one line in place
// when `err_is_terminal`, else a plain line every few seconds. `stop` (may be null) ends
// a search early: the best so far is reported and saved, with a checkpoint when one is
// asked for. `exchange` (null: this process alone) spans the processes of an MPI job:
// rank 0 reads the data and the checkpoint and writes every result; the other ranks
// should be given streams that discard. Returns a FitExit status.
// Whether run_fit_cli has begun a search in this process. Nothing is written before:
// until then a stop signal may end the program at once (a FIFO that never opens, data
// that takes long to read). Lock-free, so a signal handler may ask.
bool search_begun();

int run_fit_cli(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                bool err_is_terminal, const std::atomic<bool>* stop, Exchange* exchange = nullptr);

}  // namespace vintrel
