#include "fit/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "fit/error.h"

namespace vintrel {
namespace {

namespace fs = std::filesystem;

// The links a path may go through before it is taken as a loop, as the kernel counts.
constexpr int kMostLinks = 40;

FitError failure(const std::string& path, const char* what, const std::string& reason) {
  return FitError(ErrorKind::kIo,
                  std::string("cannot write the ") + what + " '" + path + "': " + reason);
}

// Whether a file of this type is written in place rather than replaced.
bool written_in_place(mode_t mode) { return S_ISCHR(mode) || S_ISFIFO(mode); }

// Why `mode` cannot be written at all, or empty.
std::string refusal(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder";
  if (S_ISREG(mode) || written_in_place(mode)) return "";
  return "it is neither a regular file nor a character device or FIFO";
}

// Writes all of `text` to `fd`; returns 0 or the errno of the failure.
int write_all(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    written += static_cast<size_t>(n);
  }
  return 0;
}

// Whether `name` is `base` + ".tmp-" + six characters of mkstemp's.
bool is_temporary_of(const std::string& name, const std::string& base) {
  const std::string stem = base + ".tmp-";
  if (name.size() != stem.size() + 6 || name.compare(0, stem.size(), stem) != 0) return false;
  for (size_t i = stem.size(); i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (!std::isalnum(c)) return false;
  }
  return true;
}

// Removes the temporary files of `target` that no process holds locked: a writer holds
// its own from creation to rename, so these are what writes that were killed left.
void clear_leftovers(const fs::path& target) {
  fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!is_temporary_of(it->path().filename().string(), target.filename().string())) continue;
    int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlink(it->path().c_str());
    }
    ::close(fd);
  }
}

// Syncs the folder of `target`, so that its rename survives a power cut. A file system
// that cannot sync folders (EINVAL) has nothing to sync.
int sync_folder(const fs::path& target) {
  fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return error;
}

}  // namespace

std::string output_target(const std::string& path) {
  fs::path target = path;
  for (int links = 0;; ++links) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(target, error))) return target.string();
    if (links == kMostLinks) throw failure(path, "file", "too many levels of symbolic links");
    fs::path link = fs::read_symlink(target, error);
    if (error) return target.string();
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
}

bool same_file(const std::string& a, const std::string& b) {
  const std::string first = output_target(a);
  const std::string second = output_target(b);
  struct stat one {};
  struct stat two {};
  if (::stat(first.c_str(), &one) == 0 && ::stat(second.c_str(), &two) == 0) {
    return one.st_dev == two.st_dev && one.st_ino == two.st_ino;
  }
  std::error_code error;
  return fs::weakly_canonical(first, error) == fs::weakly_canonical(second, error);
}

void check_output(const std::string& path, const char* what) {
  const std::string target = output_target(path);
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0) {
    std::string why = refusal(info.st_mode);
    if (!why.empty()) throw failure(path, what, why);
    if (written_in_place(info.st_mode)) {
      if (::access(target.c_str(), W_OK) != 0) throw failure(path, what, std::strerror(errno));
      return;
    }
  }
  clear_leftovers(target);
  // A file of our own in the folder shows that the temporary file can be made there.
  std::string probe = target + ".tmp-XXXXXX";
  int fd = ::mkstemp(probe.data());
  if (fd < 0) throw failure(path, what, std::strerror(errno));
  ::close(fd);
  ::unlink(probe.c_str());
}

void write_file_atomically(const std::string& path, const std::string& text, const char* what) {
  const std::string target = output_target(path);
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0) {
    std::string why = refusal(info.st_mode);
    if (!why.empty()) throw failure(path, what, why);
    if (written_in_place(info.st_mode)) {
      int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) throw failure(path, what, std::strerror(errno));
      int error = write_all(fd, text);
      if (::close(fd) != 0 && error == 0) error = errno;
      if (error != 0) throw failure(path, what, std::strerror(error));
      return;
    }
  }
  clear_leftovers(target);
  std::string temp = target + ".tmp-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) throw failure(path, what, std::strerror(errno));
  auto fail = [&](int error) {
    ::unlink(temp.c_str());
    ::close(fd);
    throw failure(path, what, std::strerror(error));
  };
  // Held until the rename: a later writer's clearing leaves a file in use alone.
  if (::flock(fd, LOCK_EX) != 0) fail(errno);
  // mkstemp makes the file private (0600); the file the user asked for gets the mode any
  // new file of theirs would have.
  mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0) fail(errno);
  if (int error = write_all(fd, text); error != 0) fail(error);
  if (::fsync(fd) != 0) fail(errno);
  if (std::rename(temp.c_str(), target.c_str()) != 0) fail(errno);
  if (::close(fd) != 0) throw failure(path, what, std::strerror(errno));
  if (int error = sync_folder(target); error != 0) throw failure(path, what, std::strerror(error));
}

}  // namespace vintrel
