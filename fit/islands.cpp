#include "fit/islands.h"

#include <algorithm>
#include <barrier>
#include <cassert>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>

#include "platform/clock.h"
#include "platform/random.h"

namespace vintrel {
namespace {

// How often the calling thread looks at the clock and the stop flag while islands run.
constexpr auto kWatchInterval = std::chrono::milliseconds(100);

// What an island's thread publishes after every step for the watching thread. A cache
// line each, so that islands do not slow each other down.
struct alignas(64) IslandTally {
  std::atomic<int64_t> steps{0};
  std::atomic<float> best{DataTask::kWorstScore};
};

// The plain score (minus 1 - training R^2) of the island's best member, for progress.
float best_score(const Island& island) { return static_cast<float>(-island.best_unexplained()); }

// A fitness as a sort key: a NaN sorts below every number.
float sort_key(float fitness) { return std::isnan(fitness) ? -INFINITY : fitness; }

// Copies of the best `count` members of `population` scored so far, best first (the lower
// position first among equals). While a population seeds, the members not yet scored hold
// no score of their own, so a large population meeting before it has seeded sends none.
std::vector<ScoredExpression> best_members(const Population& population, int count) {
  std::vector<int16_t> order(population.seeding() != 0 ? population.next_to_seed()
                                                       : population.size());
  std::iota(order.begin(), order.end(), int16_t{0});
  auto k = std::min(order.size(), static_cast<size_t>(count));
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(),
                    [&](int16_t a, int16_t b) {
                      float fa = sort_key(population.member(a)->fitness());
                      float fb = sort_key(population.member(b)->fitness());
                      return fa > fb || (fa == fb && a < b);
                    });
  std::vector<ScoredExpression> best;
  for (size_t i = 0; i < k; ++i) {
    const Individual& member = *population.member(order[i]);
    best.push_back(ScoredExpression{{member.nodes(), member.nodes() + member.length()},
                                    {member.values(), member.values() + member.length()},
                                    member.fitness()});
  }
  return best;
}

// Places `migrants` in `island`, each where the island's victim rule chooses, and scores
// them there (the same data gives the same score they came with).
void place_migrants(Island& island, const std::vector<ScoredExpression>& migrants) {
  ScopedRandomSource installed(island.random());
  Population& population = island.population();
  DataTask& task = island.task();
  for (const ScoredExpression& migrant : migrants) {
    Individual arrival(island.params(), task.picker(), task.primitives(), migrant.nodes,
                       migrant.values);
    int16_t victim = population.pick_victim();
    population.member(victim)->copy_from(arrival);
    // The same data gives the same score; the local optimisation keeps only a better one.
    [[maybe_unused]] float score = population.evaluate_member(victim);
    assert(score >= migrant.score || (std::isnan(score) && std::isnan(migrant.score)));
  }
}

class Runner {
 public:
  explicit Runner(const IslandRun& run)
      : run_(run),
        options_(run.options),
        data_(*run.data),
        exchange_(*run.exchange),
        total_(options_.islands * exchange_.ranks()),
        first_(options_.islands * exchange_.rank()),
        tallies_(std::make_unique<IslandTally[]>(static_cast<size_t>(options_.islands))),
        threads_(options_.threads == 0 ? options_.islands
                                       : std::min(options_.threads, options_.islands)),
        barrier_(threads_, Completion{this}) {
    assert(options_.islands >= 1 && options_.migrate_every >= 1 && options_.threads >= 0);
    islands_ = grown_islands();
    for (int j = 0; j < options_.islands; ++j) {
      steps_.push_back(0);
      histories_.emplace_back();
      order_.push_back(static_cast<size_t>(j));
      round_time_.push_back(0);
    }
    outgoing_.resize(islands_.size());
    if (run.resumed != nullptr) {
      const Checkpoint& saved = *run.resumed;
      assert(saved.total_islands == total_);
      rounds_ = saved.rounds;
      elapsed_before_ = saved.elapsed;
      for (int j = 0; j < options_.islands; ++j) {
        const IslandRecord& record = saved.islands[static_cast<size_t>(first_ + j)];
        try {
          islands_[static_cast<size_t>(j)]->restore(record.state);
        } catch (const std::invalid_argument& error) {
          throw FitError(ErrorKind::kCheckpoint, options_.resume + ": corrupt checkpoint (island " +
                                                     std::to_string(record.number) + ": " +
                                                     error.what() + ")");
        }
        steps_[static_cast<size_t>(j)] = record.steps;
        histories_[static_cast<size_t>(j)].restore(record.history);
      }
    }
    for (size_t j = 0; j < islands_.size(); ++j) {
      publish(j);
      histories_[j].note(steps_[j], islands_[j]->task().evaluations(), best_score(*islands_[j]));
    }
    round_end_ = round_end(rounds_);
    checksum_ = data_checksum(data_);
  }

  IslandResult run() {
    int32_t start = wall_seconds();
    watch(start, start);  // a spent time budget or a stop already asked for
    running_ = threads_;
    std::vector<std::thread> threads;
    for (int t = 0; t < threads_; ++t) threads.emplace_back([this] { work(); });
    int32_t last_report = start;
    int32_t last_checkpoint = start;
    {
      std::unique_lock lock(mutex_);
      while (!done_cv_.wait_for(lock, kWatchInterval, [&] { return running_ == 0; })) {
        lock.unlock();
        int32_t now = wall_seconds();
        watch(start, now);
        if (!options_.checkpoint.empty() && options_.checkpoint_every > 0 &&
            now - last_checkpoint >= options_.checkpoint_every) {
          // Due by the clock, not at the next meeting: the islands meet now, mid-round.
          checkpoint_due_.store(true);
          pause_.store(true);
          last_checkpoint = now;
        }
        if (now != last_report) {
          last_report = now;
          report();
        }
        lock.lock();
      }
    }
    for (std::thread& thread : threads) thread.join();
    watch(start, wall_seconds());
    report();
    if (failure_) std::rethrow_exception(failure_);
    return gather_result();
  }

 private:
  // The barrier's step once every island of this process has arrived: one thread runs it
  // while the others wait.
  struct Completion {
    Runner* runner;
    void operator()() noexcept {
      if (runner->placing_) {
        runner->complete_placing();
      } else {
        runner->complete_round();
      }
    }
  };

  // The islands, grown on the run's threads: each installs its own generator while it
  // grows, so which thread grows it changes nothing.
  std::vector<std::unique_ptr<Island>> grown_islands() {
    std::vector<std::unique_ptr<Island>> grown(static_cast<size_t>(options_.islands));
    working_time_.assign(grown.size(), 0);
    std::atomic<size_t> next{0};
    std::mutex failed;
    std::exception_ptr failure;
    auto grow = [&] {
      for (size_t j = next.fetch_add(1); j < grown.size(); j = next.fetch_add(1)) {
        try {
          auto begin = std::chrono::steady_clock::now();
          grown[j] = std::make_unique<Island>(data_, options_, options_.seed,
                                              first_ + static_cast<int32_t>(j));
          if (run_.resumed == nullptr) grown[j]->plant_starts(data_, options_);
          working_time_[j] = (std::chrono::steady_clock::now() - begin).count();
        } catch (...) {
          std::lock_guard lock(failed);
          failure = std::current_exception();
        }
      }
    };
    std::vector<std::thread> threads;
    for (int t = 1; t < threads_; ++t) threads.emplace_back(grow);
    grow();
    for (std::thread& thread : threads) thread.join();
    if (failure) std::rethrow_exception(failure);
    return grown;
  }

  int64_t round_end(int64_t rounds) const {
    int64_t end = (rounds + 1) * options_.migrate_every;
    return options_.steps != 0 ? std::min(end, options_.steps) : end;
  }

  // Whether the island has spent its evaluation budget.
  bool spent(Island& island) const {
    return options_.evaluations != 0 && island.task().evaluations() >= options_.evaluations;
  }

  void publish(size_t j) {
    tallies_[j].steps.store(steps_[j], std::memory_order_relaxed);
    tallies_[j].best.store(best_score(*islands_[j]), std::memory_order_relaxed);
  }

  // A thread of the run: in every round it takes the next island not yet taken and
  // steps it up to the next meeting, until none is left; then it waits for the others.
  // After a meeting that migrates, the threads place the arrivals the same way.
  void work() {
    for (;;) {
      // order_, round_end_, placing_ and finished_ change only in the barrier's completion,
      // which it orders before every thread goes on.
      for (size_t k = next_.fetch_add(1); k < order_.size(); k = next_.fetch_add(1)) {
        evolve(order_[k]);
      }
      barrier_.arrive_and_wait();
      if (finished_) break;
      if (!placing_) continue;
      for (size_t k = next_.fetch_add(1); k < order_.size(); k = next_.fetch_add(1)) {
        receive(order_[k]);
      }
      barrier_.arrive_and_wait();
      if (finished_) break;
    }
    std::lock_guard lock(mutex_);
    if (--running_ == 0) done_cv_.notify_all();
  }

  // Island j's round: steps up to the next meeting, timed for the next round's order.
  void evolve(size_t j) {
    auto begin = std::chrono::steady_clock::now();
    Island& island = *islands_[j];
    // The count is kept here while the round runs: the islands' counts share cache
    // lines, and writing them at every step would make the threads slow each other down.
    int64_t steps = steps_[j];
    ScoreHistory& history = histories_[j];
    float noted = history.points().back().score;
    while (steps < round_end_ && !halt_.load(std::memory_order_relaxed) &&
           !pause_.load(std::memory_order_relaxed) && !spent(island)) {
      island.step();
      ++steps;
      float best = best_score(island);
      tallies_[j].steps.store(steps, std::memory_order_relaxed);
      tallies_[j].best.store(best, std::memory_order_relaxed);
      if (best > noted) {
        history.note(steps, island.task().evaluations(), best);
        noted = best;
      }
    }
    steps_[j] = steps;
    // What the island sends on at the meeting, taken on its own thread; the meeting uses
    // it only when every island has reached the round's end.
    if (steps >= round_end_ && migrating()) {
      outgoing_[j] = best_members(island.population(), options_.migrants);
    }
    round_time_[j] = (std::chrono::steady_clock::now() - begin).count();
    working_time_[j] += round_time_[j];
  }

  bool migrating() const { return total_ > 1 && options_.migrants > 0; }

  // Island j takes the migrants of the island before it in the ring: the one before it
  // here, or for the first, those that came from the process before.
  void receive(size_t j) {
    try {
      place_migrants(*islands_[j], j == 0 ? arriving_ : outgoing_[j - 1]);
      publish(j);
      histories_[j].note(steps_[j], islands_[j]->task().evaluations(), best_score(*islands_[j]));
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
  }

  // The islands that took longest in the last round go first in the next, so that no
  // thread starts a long one when the others are nearly done. Which thread runs an
  // island changes nothing in it: it installs its own generator at every step.
  void reorder() {
    std::stable_sort(order_.begin(), order_.end(),
                     [&](size_t a, size_t b) { return round_time_[a] > round_time_[b]; });
    next_.store(0);
  }

  // On the calling thread: the stop flag and the time budget, by the clock seam.
  void watch(int32_t start, int32_t now) {
    int32_t elapsed = elapsed_before_ + (now - start);
    elapsed_.store(elapsed);
    if (run_.stop != nullptr && run_.stop->load()) {
      interrupted_.store(true);
      halt_.store(true);
    }
    if (options_.time != 0 && elapsed >= options_.time) halt_.store(true);
  }

  void report() {
    if (!run_.progress) return;
    Progress p;
    p.elapsed = elapsed_.load();
    p.step_budget = options_.steps * total_;
    p.time_budget = options_.time;
    if (exchange_.ranks() == 1) {
      for (size_t j = 0; j < islands_.size(); ++j) {
        p.steps += tallies_[j].steps.load(std::memory_order_relaxed);
        p.best_score = std::max(p.best_score, tallies_[j].best.load(std::memory_order_relaxed));
      }
    } else {
      // Other processes' islands are known as of the last meeting.
      p.steps = agreed_steps_.load();
      p.best_score = agreed_best_.load();
    }
    double nmse = -static_cast<double>(p.best_score);
    p.train_r2 = 1.0 - nmse;
    p.train_rmse = std::sqrt(std::max(0.0, nmse * islands_[0]->task().target_variance()));
    std::lock_guard lock(output_mutex_);
    run_.progress(p);
  }

  void warn(const std::string& line) {
    if (!run_.warn) return;
    std::lock_guard lock(output_mutex_);
    run_.warn(line);
  }

  void complete_round() noexcept {
    try {
      RoundTally mine;
      mine.done = options_.steps != 0 || options_.evaluations != 0;
      for (size_t j = 0; j < islands_.size(); ++j) {
        mine.steps += steps_[j];
        mine.evaluations += islands_[j]->task().evaluations();
        mine.best_score = std::max(mine.best_score, static_cast<double>(best_score(*islands_[j])));
        mine.done = mine.done &&
                    ((options_.steps != 0 && steps_[j] >= options_.steps) || spent(*islands_[j]));
      }
      mine.halt = halt_.load();
      mine.interrupted = interrupted_.load();
      mine.checkpoint = !options_.checkpoint.empty() &&
                        (checkpoint_due_.exchange(false) || options_.checkpoint_every == 0);
      for (size_t j = 0; j < islands_.size(); ++j) {
        mine.paused = mine.paused || steps_[j] < round_end_;
      }
      pause_.store(false);
      RoundTally all = exchange_.combine(mine);
      tally_ = all;
      agreed_steps_.store(all.steps);
      agreed_best_.store(static_cast<float>(all.best_score));
      // Once a member is exact within float32 rounding, further steps only fit the rounding.
      // Only at a round's end, which comes at the same step whatever the clock says.
      bool exact = options_.stop_when_exact && !all.paused &&
                   -all.best_score <= islands_[0]->task().error_floor();
      finished_ = all.halt || all.done || exact;
      if (!finished_ && !all.paused) {
        // Every island has reached round_end_.
        if (migrating()) {
          // Island n sends to island n + 1: within this process directly, and the last
          // island's migrants to the next process's first island. The threads place them.
          arriving_ = unpack_migrants(exchange_.pass_on(pack_migrants(outgoing_.back())));
          placing_ = true;
        }
        ++rounds_;
        round_end_ = round_end(rounds_);
      }
      want_checkpoint_ = !options_.checkpoint.empty() && (all.checkpoint || finished_);
      if (placing_) {
        next_.store(0);
        return;
      }
      // A paused round goes on where each island stopped: islands meet only at the
      // round's end, so the run is the same.
      if (!finished_) reorder();
      if (want_checkpoint_) write_checkpoint();
    } catch (...) {
      failure_ = std::current_exception();
      finished_ = true;
    }
  }

  // The barrier's step once every island has placed its arrivals.
  void complete_placing() noexcept {
    placing_ = false;
    if (failure_) {
      finished_ = true;
      return;
    }
    try {
      reorder();
      if (want_checkpoint_) write_checkpoint();
    } catch (...) {
      failure_ = std::current_exception();
      finished_ = true;
    }
  }

  std::vector<IslandRecord> records(bool whole) const {
    std::vector<IslandRecord> mine;
    for (size_t j = 0; j < islands_.size(); ++j) {
      IslandRecord record{first_ + static_cast<int32_t>(j), steps_[j], islands_[j]->save(), {}};
      if (!whole) record.state.members.clear();  // the front is all that is wanted
      ScoreHistory history = histories_[j];
      // A result's history runs to the island's last step, improved there or not; a
      // checkpoint's goes on from its last improvement.
      if (!whole) {
        history.note(steps_[j], islands_[j]->task().evaluations(), best_score(*islands_[j]), true);
      }
      record.history = history.points();
      mine.push_back(std::move(record));
    }
    return mine;
  }

  // Every process's island records, at rank 0 in ring order.
  std::vector<IslandRecord> gathered(bool whole) {
    std::vector<std::string> parts = exchange_.gather(pack_islands(records(whole)));
    std::vector<IslandRecord> all;
    for (const std::string& part : parts) {
      for (IslandRecord& record : unpack_islands(part)) all.push_back(std::move(record));
    }
    return all;
  }

  void write_checkpoint() {
    std::vector<IslandRecord> all = gathered(true);
    if (exchange_.rank() != 0) return;
    Checkpoint checkpoint;
    checkpoint.options = course_options(options_, data_, total_);
    checkpoint.data_checksum = checksum_;
    checkpoint.total_islands = total_;
    checkpoint.rounds = rounds_;
    checkpoint.elapsed = elapsed_.load();
    checkpoint.islands = std::move(all);
    try {
      save_checkpoint(checkpoint, options_.checkpoint);
      checkpoint_failed_ = false;
    } catch (const FitError& error) {
      // The run goes on: the last checkpoint written is still whole.
      warn(error.what());
      checkpoint_failed_ = true;
    }
  }

  IslandResult gather_result() {
    IslandResult result;
    std::vector<IslandRecord> all = gathered(false);
    result.checkpoint_failed = checkpoint_failed_;
    for (auto time : working_time_) {
      result.working_seconds +=
          std::chrono::duration<double>(std::chrono::steady_clock::duration(time)).count();
    }
    if (exchange_.rank() != 0) return result;
    // The fronts merged in ring order: among equal scores the lower island's entry stays.
    Island& first = *islands_[0];
    LengthFront front(static_cast<int16_t>(options_.max_length));
    for (const IslandRecord& record : all) {
      for (const ScoredExpression& entry : record.state.front) {
        Individual expression(first.params(), first.task().picker(), first.task().primitives(),
                              entry.nodes, entry.values);
        front.offer(expression, static_cast<int16_t>(entry.nodes.size()), entry.score);
      }
    }
    result.search =
        result_from_front(first, data_, front, select_named(options_.select), options_.snap);
    for (IslandRecord& record : all) result.search.history.push_back(std::move(record.history));
    result.search.steps = tally_.steps;
    result.search.evaluations += tally_.evaluations;
    result.search.elapsed = elapsed_.load();
    result.search.stopped = tally_.interrupted;
    return result;
  }

  const IslandRun& run_;
  const FitOptions& options_;
  const FitData& data_;
  Exchange& exchange_;
  const int32_t total_;  // islands over every process
  const int32_t first_;  // ring number of this process's first island
  std::vector<std::unique_ptr<Island>> islands_;
  std::vector<int64_t> steps_;           // per island; its thread's while a round runs
  std::vector<ScoreHistory> histories_;  // likewise
  std::unique_ptr<IslandTally[]> tallies_;
  const int threads_;  // threads running the islands, at most one per island
  std::barrier<Completion> barrier_;
  // The order in which the threads take the islands in a round, the next place in it
  // to take, and each island's time in the last round (steady clock ticks).
  std::vector<size_t> order_;
  std::atomic<size_t> next_{0};
  std::vector<std::chrono::steady_clock::rep> round_time_;
  // Each island's time grown or stepped, over the run.
  std::vector<std::chrono::steady_clock::rep> working_time_;
  // Each island's migrants, taken at the end of its round, and those from the process
  // before, for the placing that follows a meeting.
  std::vector<std::vector<ScoredExpression>> outgoing_;
  std::vector<ScoredExpression> arriving_;
  uint64_t checksum_ = 0;

  // Set by the watching thread, read by the islands and at the meetings.
  std::atomic<bool> halt_{false};
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> checkpoint_due_{false};
  std::atomic<bool> pause_{false};  // meet now, before the round's end
  std::atomic<int32_t> elapsed_{0};
  int32_t elapsed_before_ = 0;

  // Changed only at the meetings.
  int64_t rounds_ = 0;
  int64_t round_end_ = 0;
  bool finished_ = false;
  bool placing_ = false;  // the threads place migrants before the next round
  bool want_checkpoint_ = false;
  RoundTally tally_;
  bool checkpoint_failed_ = false;
  std::exception_ptr failure_;
  std::atomic<int64_t> agreed_steps_{0};
  std::atomic<float> agreed_best_{DataTask::kWorstScore};

  std::mutex mutex_;  // running_
  std::condition_variable done_cv_;
  int running_ = 0;
  std::mutex output_mutex_;  // progress and warnings
};

}  // namespace

IslandResult run_islands(const IslandRun& run) {
  Runner runner(run);
  return runner.run();
}

}  // namespace vintrel
