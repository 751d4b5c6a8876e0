// A text's bytes, from a file or a descriptor, with what went wrong worded
// as the messages that name the input say it.
#pragma once

#include <optional>
#include <string>

#include "core/reading/decoding.h"

namespace blockalign::reading {

struct ReadBytes {
  std::string bytes;
  std::optional<InputProblem> problem;
};

// The whole of the file at `path`: "no such file", "is a directory, not a
// text file", "permission denied", or "cannot be read (<the system's
// words>)".
ReadBytes read_file(const std::string& path);

// Everything left to read on descriptor `fd` (standard input).
ReadBytes read_descriptor(int fd);

}  // namespace blockalign::reading
