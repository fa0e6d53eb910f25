// MpiExchange: the ranks of an MPI job as the islands' ring sees them (fit/islands.h).
#pragma once

#include <string>
#include <vector>

#include "fit/islands.h"

namespace vintrel {

// Every operation is collective: each rank calls it at the same point of the run, from
// one thread at a time (MPI_THREAD_SERIALIZED). A rank that dies is MPI's business: the
// launcher (mpirun) ends the whole job with a message and a non-zero status.
//
// For the tests, VINTREL_FIT_TEST_KILL_RANK=R:N makes rank R kill itself with SIGKILL at
// the N-th meeting (combine) of its islands, as a crashed host would.
class MpiExchange final : public Exchange {
 public:
  // Initialises MPI. Throws std::runtime_error when MPI cannot serve one thread at a time
  // from any thread.
  MpiExchange(int& argc, char**& argv);
  // Finalises MPI.
  ~MpiExchange() override;
  MpiExchange(const MpiExchange&) = delete;
  MpiExchange& operator=(const MpiExchange&) = delete;

  // Whether an MPI launcher started this process (it sets OMPI_COMM_WORLD_SIZE, or PMI
  // variables); alone, vintrel-fit does not start MPI at all.
  static bool launched();

  int rank() const override { return rank_; }
  int ranks() const override { return ranks_; }
  int ranks_on_host() const override { return ranks_on_host_; }
  std::string broadcast(const std::string& bytes) override;
  std::vector<std::string> gather(const std::string& bytes) override;
  std::string pass_on(const std::string& bytes) override;
  RoundTally combine(const RoundTally& mine) override;

 private:
  int rank_ = 0;
  int ranks_ = 1;
  int ranks_on_host_ = 1;
  int kill_rank_ = -1;  // the test hook above
  long kill_meeting_ = 0;
  long meetings_ = 0;
};

}  // namespace vintrel
