// Counting the heap allocations a stretch of code makes.
#pragma once

#include <cstdint>

namespace vintrel::testing {

// Counts every operator new of the program (all threads) from its construction until
// its destruction. Only a test program linked with allocations.cpp has the counting
// operator new; one counter at a time.
class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;
  // Allocations made since construction.
  int64_t count() const;
};

}  // namespace vintrel::testing
