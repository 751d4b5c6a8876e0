#include "core/reading/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace blockalign::reading {

namespace {

InputProblem problem_of(int error) {
  switch (error) {
    case ENOENT: return {"no such file"};
    case EISDIR: return {"is a directory, not a text file"};
    case EACCES:
    case EPERM: return {"permission denied"};
    default: return {std::string("cannot be read (") + std::strerror(error) + ")"};
  }
}

// Reads to the end; 0, or the error that stopped it.
int read_all(int fd, std::string& bytes, std::size_t expected) {
  std::size_t room = expected > 0 ? expected + 1 : 65536;
  while (true) {
    const std::size_t at = bytes.size();
    bytes.resize(at + room);
    const ssize_t got = ::read(fd, bytes.data() + at, room);
    if (got < 0) {
      bytes.resize(at);
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.resize(at + static_cast<std::size_t>(got));
    if (got == 0) return 0;
    if (static_cast<std::size_t>(got) == room) room *= 2;
  }
}

}  // namespace

ReadBytes read_file(const std::string& path) {
  ReadBytes result;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    result.problem = problem_of(errno);
    return result;
  }
  struct stat status;
  int error = ::fstat(fd, &status) < 0 ? errno : 0;
  // A directory opens for reading; Python's open() refuses it.
  if (error == 0 && S_ISDIR(status.st_mode)) error = EISDIR;
  if (error == 0) {
    const std::size_t size = S_ISREG(status.st_mode) ? static_cast<std::size_t>(status.st_size) : 0;
    result.bytes.reserve(size + 1);
    error = read_all(fd, result.bytes, size);
  }
  ::close(fd);
  if (error != 0) {
    result.bytes.clear();
    result.problem = problem_of(error);
  }
  return result;
}

ReadBytes read_descriptor(int fd) {
  ReadBytes result;
  if (const int error = read_all(fd, result.bytes, 0)) {
    result.bytes.clear();
    result.problem = problem_of(error);
  }
  return result;
}

}  // namespace blockalign::reading
