// vintrel-fit: symbolic regression on the user's own data, from the command line.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <iostream>

#include "fit/cli.h"

namespace {

// Set by Ctrl-C: the search stops at its next step and reports the best so far.
std::atomic<bool> stop_requested{false};

extern "C" void on_interrupt(int) { stop_requested.store(true); }

}  // namespace

int main(int argc, char** argv) {
  static_assert(std::atomic<bool>::is_always_lock_free);
  std::signal(SIGINT, on_interrupt);
  return vintrel::run_fit_cli(argc, argv, std::cout, std::cerr, isatty(STDERR_FILENO) != 0,
                              &stop_requested);
}
