/*
 * Moves strings and round tallies between the processes of an MPI job. A string's length travels
 * ahead of its bytes, so that the receiver can size its buffer first. The constructor starts MPI
 * and learns the rank and the counts, and the destructor ends it. The exchanges between must come
 * in the same order on every rank, since they wait for their counterparts.
 */
#include "fit/mpi_ring.h"

#include <mpi.h>

#include <algorithm>
#include <cassert>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace vintrel {
namespace {

// MPI counts are ints: longer messages go in pieces of this many bytes.
constexpr size_t kPiece = size_t{1} << 30;

void send_bytes(const std::string& bytes, int to, int tag) {
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    int n = static_cast<int>(std::min(kPiece, bytes.size() - at));
    MPI_Send(bytes.data() + at, n, MPI_BYTE, to, tag, MPI_COMM_WORLD);
  }
}

// `bytes` must already have the sender's length: both loops then cut the same pieces, which MPI
// delivers in order. 2.5 GiB travels as 1, 1 and 0.5 GiB; an empty string sends no message.
void receive_bytes(std::string& bytes, int from, int tag) {
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    int n = static_cast<int>(std::min(kPiece, bytes.size() - at));
    MPI_Recv(bytes.data() + at, n, MPI_BYTE, from, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  }
}

constexpr int kGatherTag = 1;
constexpr int kRingTag = 2;

}  // namespace

bool MpiExchange::launched() {
  return std::getenv("OMPI_COMM_WORLD_SIZE") != nullptr || std::getenv("PMI_SIZE") != nullptr ||
         std::getenv("PMIX_RANK") != nullptr;
}

MpiExchange::MpiExchange(int& argc, char**& argv) {
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &provided);
  // The MPI thread levels are ordered, so a higher one passes too. MPI is finalised here because
  // the destructor does not run when a constructor throws.
  if (provided < MPI_THREAD_SERIALIZED) {
    MPI_Finalize();
    throw std::runtime_error("this MPI cannot be called from the islands' threads");
  }
  MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks_);
  MPI_Comm host;
  // Groups the ranks that can share memory, that is, those on one host; only the group's size is
  // kept.
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &host);
  MPI_Comm_size(host, &ranks_on_host_);
  MPI_Comm_free(&host);
  if (const char* hook = std::getenv("VINTREL_FIT_TEST_KILL_RANK")) {
    char* rest = nullptr;
    kill_rank_ = static_cast<int>(std::strtol(hook, &rest, 10));
    // Without ":N" the meeting stays 0, which `combine` never matches as it counts from 1.
    if (*rest == ':') kill_meeting_ = std::strtol(rest + 1, nullptr, 10);
  }
}

MpiExchange::~MpiExchange() { MPI_Finalize(); }

std::string MpiExchange::broadcast(const std::string& bytes) {
  uint64_t size = bytes.size();
  MPI_Bcast(&size, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
  std::string result = rank_ == 0 ? bytes : std::string(size, '\0');
  for (size_t at = 0; at < result.size(); at += kPiece) {
    int n = static_cast<int>(std::min(kPiece, result.size() - at));
    MPI_Bcast(result.data() + at, n, MPI_BYTE, 0, MPI_COMM_WORLD);
  }
  return result;
}

std::vector<std::string> MpiExchange::gather(const std::string& bytes) {
  uint64_t size = bytes.size();
  std::vector<uint64_t> sizes(rank_ == 0 ? static_cast<size_t>(ranks_) : 0);
  MPI_Gather(&size, 1, MPI_UINT64_T, sizes.data(), 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
  if (rank_ != 0) {
    send_bytes(bytes, 0, kGatherTag);
    return {};
  }
  // Rank 0's own string goes first without a message, so that the index in the result is the rank.
  std::vector<std::string> all{bytes};
  for (int from = 1; from < ranks_; ++from) {
    all.emplace_back(sizes[static_cast<size_t>(from)], '\0');
    receive_bytes(all.back(), from, kGatherTag);
  }
  return all;
}

std::string MpiExchange::pass_on(const std::string& bytes) {
  // Adding `ranks_` keeps the remainder from going negative: of 4 ranks, rank 0 has next 1 and
  // previous 3.
  int next = (rank_ + 1) % ranks_;
  int previous = (rank_ + ranks_ - 1) % ranks_;
  uint64_t size = bytes.size();
  uint64_t arriving = 0;
  // Sending and receiving in one call keeps the ring from deadlock, where every rank would block
  // in its send.
  MPI_Sendrecv(&size, 1, MPI_UINT64_T, next, kRingTag, &arriving, 1, MPI_UINT64_T, previous,
               kRingTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  std::string result(arriving, '\0');
  // Migrants are small: at most 16383 of at most 1000 nodes, far below an int's count.
  assert(size < kPiece && arriving < kPiece);
  MPI_Sendrecv(bytes.data(), static_cast<int>(size), MPI_BYTE, next, kRingTag, result.data(),
               static_cast<int>(arriving), MPI_BYTE, previous, kRingTag, MPI_COMM_WORLD,
               MPI_STATUS_IGNORE);
  return result;
}

RoundTally MpiExchange::combine(const RoundTally& mine) {
  ++meetings_;
  if (rank_ == kill_rank_ && meetings_ == kill_meeting_) std::raise(SIGKILL);
  int64_t counts[2] = {};
  int64_t mine_counts[2] = {mine.steps, mine.evaluations};
  double best = 0.0;
  // `done` goes in negated: the maximum is 0 only if every rank is done, while the other flags
  // hold if one rank sets them.
  int flags[5] = {mine.halt, mine.interrupted, mine.checkpoint, !mine.done, mine.paused};
  int any[5] = {};
  MPI_Allreduce(mine_counts, counts, 2, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(&mine.best_score, &best, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  MPI_Allreduce(flags, any, 5, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  RoundTally all;
  all.steps = counts[0];
  all.evaluations = counts[1];
  all.best_score = best;
  all.halt = any[0] != 0;
  all.interrupted = any[1] != 0;
  all.checkpoint = any[2] != 0;
  all.done = any[3] == 0;
  all.paused = any[4] != 0;
  return all;
}

}  // namespace vintrel
