// vintrel-fit: symbolic regression on the user's own data, from the command line.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iostream>

#include "fit/cli.h"
#ifdef VINTREL_FIT_MPI
#include "fit/mpi_ring.h"
#endif

namespace {

// Set by Ctrl-C or SIGTERM: the search stops soon, saves a checkpoint when asked for one,
// and reports and saves the best so far. A second signal ends the program at once, and
// so does the first before the search has begun.
std::atomic<bool> stop_requested{false};

extern "C" void on_stop(int signal) {
  stop_requested.store(true);
  std::signal(signal, SIG_DFL);
  // Before the search nothing has been written: end at once, as without a handler.
  if (!vintrel::search_begun()) std::raise(signal);
}

// A standard stream that is closed gets a descriptor that refuses writes, so that no
// file the program opens takes its number (and its report or messages).
void reserve_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      int reserved = open("/dev/null", O_RDONLY);
      if (reserved >= 0 && reserved != fd) {
        dup2(reserved, fd);
        close(reserved);
      }
    }
  }
}

void catch_stop_signals() {
  std::signal(SIGINT, on_stop);
  std::signal(SIGTERM, on_stop);
}

}  // namespace

int main(int argc, char** argv) {
  static_assert(std::atomic<bool>::is_always_lock_free);
  reserve_standard_streams();
#ifdef VINTREL_FIT_MPI
  if (vintrel::MpiExchange::launched()) {
    vintrel::MpiExchange mpi(argc, argv);
    catch_stop_signals();
    if (mpi.rank() == 0) {
      return vintrel::run_fit_cli(argc, argv, std::cout, std::cerr, isatty(STDERR_FILENO) != 0,
                                  &stop_requested, &mpi);
    }
    // Rank 0 speaks for the job; the others' lines would only repeat it.
    std::ostream quiet(nullptr);
    return vintrel::run_fit_cli(argc, argv, quiet, quiet, false, &stop_requested, &mpi);
  }
#endif
  catch_stop_signals();
  return vintrel::run_fit_cli(argc, argv, std::cout, std::cerr, isatty(STDERR_FILENO) != 0,
                              &stop_requested);
}
