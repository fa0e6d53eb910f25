// What the fitting library's fuzz targets share: inputs written to a scratch file of the
// process's own (the readers take paths), and a fault that ends the run as a finding.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace vintrel::fuzz {

// A scratch file of this process's, removed when the process exits: in the folder
// VINTREL_FUZZ_SCRATCH names (fuzz/run.sh makes one, and removes it with what the
// fuzzers it stops leave behind), else in memory where there is a /dev/shm.
inline const std::string& scratch_path(const char* name) {
  struct Scratch {
    std::string path;
    ~Scratch() { std::remove(path.c_str()); }
  };
  static const Scratch scratch{[&] {
    const char* given = std::getenv("VINTREL_FUZZ_SCRATCH");
    std::string folder = given != nullptr && *given != '\0' ? given
                         : access("/dev/shm", W_OK) == 0    ? "/dev/shm"
                                                            : "/tmp";
    return folder + "/vintrel-" + name + "-" + std::to_string(getpid());
  }()};
  return scratch.path;
}

// Writes `bytes` to `path` whole.
inline void write_scratch(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "fuzz: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// A broken promise of the code under test: a finding.
[[noreturn]] inline void fault(const std::string& what) {
  std::fprintf(stderr, "fuzz: %s\n", what.c_str());
  std::abort();
}

inline void require(bool holds, const std::string& what) {
  if (!holds) fault(what);
}

}  // namespace vintrel::fuzz
