// The one error type of the fitting library: a one-line message and the kind of fault,
// which the front ends turn into an exit status or an exception class.
#pragma once

#include <stdexcept>
#include <string>

namespace vintrel {

enum class ErrorKind {
  kData,        // a data file or columns a fit cannot use
  kModel,       // a model file that does not read
  kCheckpoint,  // a checkpoint that cannot be used
  kState,       // bytes that do not decode (a corrupt checkpoint body or message)
  kIo,          // a file that could not be written
  kUsage,       // a command line that does not make sense
};

// what() is one line, naming the file (and line and column) where there is one.
class FitError : public std::runtime_error {
 public:
  FitError(ErrorKind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

}  // namespace vintrel
