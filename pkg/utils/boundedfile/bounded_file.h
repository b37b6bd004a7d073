// Reads a file that a configuration names: it must be a regular file, and
// no more than a bound is read. A FIFO cannot hang the open, and a device or
// a runaway file cannot grow the reader without end.
#pragma once

#include <cstddef>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace vorn::utils::boundedfile {

// The bound of files other than a program's own configuration file.
inline constexpr size_t kMaxFileBytes = 4u << 20;

// The text of the regular file at `path`, at most `limit` bytes. Errors, each
// naming the path: NotFound "open <path>: no such file or directory" (and
// other failures to open as "open <path>: <cause>"), FailedPrecondition
// "read <path>: is a directory" or "read <path>: not a regular file",
// OutOfRange "read <path>: file too large (more than <limit> bytes)".
absl::StatusOr<std::string> ReadBoundedFile(const std::string& path, size_t limit = kMaxFileBytes);

// The same checks without reading: a file `path` that ReadBoundedFile would
// refuse is refused here with its error.
absl::Status CheckBoundedFile(const std::string& path, size_t limit = kMaxFileBytes);

}  // namespace vorn::utils::boundedfile
