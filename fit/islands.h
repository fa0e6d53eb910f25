// Islands: several populations evolving apart, that send copies of their best members
// along a ring at fixed step counts; across processes (MPI) the ring spans the islands of
// every process.
//
// A process runs its islands on --threads threads (at most one per island): in every
// round between meetings each thread takes the next island no thread has taken yet, the
// ones slowest in the last round first, until none is left. With more islands than
// threads, a thread that finishes a quick island takes another while a slow one runs.
//
// Island n of a run seeded with s draws from its own generator, started from
// island_generator_state(s, n). Every --migrate-every steps (of each island) the islands
// meet at a barrier; then each sends copies of its best --migrants members to island
// n + 1 (the last to island 0), and each places the ones it receives where its own victim
// rule chooses. Since islands only meet at those fixed step counts, and each installs
// its own generator while it steps, a run is repeatable for a given seed and island
// count whatever the number of threads and however they are scheduled, and R processes
// of k islands each give exactly the run of R*k islands in one process. With a --time
// budget a run stops wherever the clock says, so it is not repeatable.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fit/checkpoint.h"
#include "fit/search.h"

namespace vintrel {

// What the islands of one process share with those of the others at a barrier.
struct RoundTally {
  int64_t steps = 0;           // summed over the islands
  int64_t evaluations = 0;     // passes over the training rows, summed over the islands
  double best_score = -1e300;  // the highest best score
  bool halt = false;           // some process was asked to stop (time or signal)
  bool interrupted = false;    // ... by a signal
  bool done = false;           // every island has spent its step or evaluation budget (all
                               // processes agree)
  bool checkpoint = false;     // a checkpoint is due
  bool paused = false;         // some process met before its islands reached the round's end
                               // (a checkpoint due by the clock), so the round goes on
};

// The processes of a run, as the ring sees them. The one-process version below does
// nothing; MpiExchange (fit/mpi_ring.h) spans the ranks of an MPI job. Every process
// calls each operation at the same point of the run; only one thread of a process
// calls at a time.
class Exchange {
 public:
  virtual ~Exchange() = default;
  virtual int rank() const { return 0; }
  virtual int ranks() const { return 1; }
  // The ranks running on this rank's host, this one included.
  virtual int ranks_on_host() const { return 1; }
  // Rank 0's `bytes` on every rank (the others' argument is ignored).
  virtual std::string broadcast(const std::string& bytes) { return bytes; }
  // At rank 0, every rank's `bytes` in rank order; elsewhere, nothing.
  virtual std::vector<std::string> gather(const std::string& bytes) { return {bytes}; }
  // Sends `bytes` to the next rank of the ring and returns what the previous one sent.
  virtual std::string pass_on(const std::string& bytes) { return bytes; }
  // The tallies of every rank combined: steps summed, the best score the highest, the
  // flags set when any rank set them (done only when every rank set it).
  virtual RoundTally combine(const RoundTally& mine) { return mine; }
};

// A search on islands, as the command line runs it.
struct IslandRun {
  const FitData* data = nullptr;
  FitOptions options;  // islands > 0: this process's islands; seed final
  Exchange* exchange = nullptr;
  const Checkpoint* resumed = nullptr;           // go on from here (checked); null: a fresh run
  const std::atomic<bool>* stop = nullptr;       // may be null; set: stop soon and report
  ProgressFn progress;                           // may be empty; called on the calling thread
  std::function<void(const std::string&)> warn;  // one line; may be empty
};

// Result of a run: at rank 0 the search's result over every island; elsewhere only the
// counters. checkpoint_failed is set when the last checkpoint could not be written.
struct IslandResult {
  SearchResult search;
  bool checkpoint_failed = false;
  // Seconds this process's threads spent growing and stepping islands, summed over the
  // threads: against threads times the wall time, how busy the run kept them.
  double working_seconds = 0;
};

// Runs the search of `run`: options.islands islands on options.threads threads (0, or
// more than the islands: one per island), the calling thread watching the clock (through
// the clock seam) for the time budget, the checkpoint interval and progress. Ends when every island
// has spent the step budget, the time budget is spent, or `stop` is set (then within one migration
// round on every process; result.stopped). With options.checkpoint, writes a checkpoint (at rank 0)
// every options.checkpoint_every seconds, within a step of each island of its time (the
// islands meet for it mid-round, and go on to the round's end after), or at every
// migration round (0), and at the end.
IslandResult run_islands(const IslandRun& run);

}  // namespace vintrel
