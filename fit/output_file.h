// The files vintrel-fit writes (the model, checkpoints): whole or not at all, where the
// path the user gave actually leads, and nothing left behind by a write that was cut.
#pragma once

#include <string>

namespace vintrel {

// The file `path` leads to: symbolic links followed (a dangling one to the file it
// names), relative links taken from their own folder. Throws an I/O FitError for a loop.
std::string output_target(const std::string& path);

// Checks, before any work is done, that `path` can be written as write_file_atomically
// will write it: a regular file or none at all in a folder where a file can be created
// (tried with a file of its own, removed at once), or a character device or FIFO, which
// is written in place. Throws an I/O FitError "cannot write the <what> '<path>': <reason>"
// otherwise (a folder, a block device, a socket, a missing or read-only folder).
// Clears the leftovers of killed writes as write_file_atomically does.
void check_output(const std::string& path, const char* what);

// Whether `a` and `b` lead to the same file (links followed; for files not there yet,
// the same place).
bool same_file(const std::string& a, const std::string& b);

// Writes `text` to `path`'s target (output_target). A character device or FIFO is
// written in place. Otherwise the text goes to a temporary file "<name>.tmp-XXXXXX"
// beside it, held locked while written, synced, renamed over the target, and the
// folder is synced too, so that the target is always either the old file or the whole
// new one, after a power cut as well. Temporary files of that name that no process holds
// (left by a write that was killed) are removed first. Throws an I/O FitError "cannot
// write the <what> '<path>': <reason>" on failure, leaving no temporary file behind.
void write_file_atomically(const std::string& path, const std::string& text, const char* what);

}  // namespace vintrel
