/*
 * Replaces the program's global operator new and delete with malloc and free, and tallies calls in
 * shared atomics while an AllocationCounter lives.
 */
#include "tests/support/allocations.h"

#include <atomic>
#include <cassert>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> counting{false};
std::atomic<int64_t> made{0};

}  // namespace

// The replaced global allocation functions: malloc and free, counted while asked.
void* operator new(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) made.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be mistaken for exhausted memory, so at least one byte
  // is requested.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace vintrel::testing {

AllocationCounter::AllocationCounter() {
  assert(!counting.load());
  // Zeroed before counting starts, so that no allocation already counted is wiped out.
  made.store(0);
  counting.store(true);
}

AllocationCounter::~AllocationCounter() { counting.store(false); }

int64_t AllocationCounter::count() const { return made.load(); }

}  // namespace vintrel::testing
