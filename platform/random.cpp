#include "platform/random.h"

#include <cassert>

namespace vintrel {

namespace detail {

constinit thread_local ThreadRandom thread_random{Pcg15::seeded_state(1), nullptr};

}  // namespace detail

void seed_random(uint32_t seed_value) {
  detail::thread_random.builtin_state = Pcg15::seeded_state(seed_value);
}

ScopedRandomSource::ScopedRandomSource(RandomSource& source)
    : source_(&source), previous_(detail::thread_random.installed) {
  detail::thread_random.installed = &source;
}

ScopedRandomSource::~ScopedRandomSource() {
  // Scopes nest, each on its own thread: the source removed is the one installed here.
  assert(detail::thread_random.installed == source_);
  detail::thread_random.installed = previous_;
}

}  // namespace vintrel
