/*
 * Swaps a stream's buffer and keeps the old one for the destructor.
 */
#include <ostream>

#include "platform/text_window.h"

namespace vintrel {

ScopedStreamRedirect::ScopedStreamRedirect(std::ostream& stream, std::streambuf& buffer)
    : stream_(stream), previous_(stream.rdbuf(&buffer)) {}

ScopedStreamRedirect::~ScopedStreamRedirect() {
  // Must precede the swap, or the flush would reach the previous buffer.
  stream_.flush();
  stream_.rdbuf(previous_);
}

}  // namespace vintrel
