#include "pkg/utils/boundedfile/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

namespace vorn::utils::boundedfile {
namespace {

// System error texts in the lower-case form operators know from other tools.
std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

absl::Status OpenError(const std::string& path, int err) {
  const std::string text = "open " + path + ": " + ErrnoText(err);
  switch (err) {
    case ENOENT: return absl::NotFoundError(text);
    case EACCES:
    case EPERM: return absl::PermissionDeniedError(text);
    default: return absl::InvalidArgumentError(text);
  }
}

absl::Status TooLarge(const std::string& path, size_t limit) {
  return absl::OutOfRangeError("read " + path + ": file too large (more than " + std::to_string(limit) + " bytes)");
}

// A descriptor, closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

struct Opened {
  Fd fd;
  size_t size = 0;  // as fstat saw it
};

// Opens `path` for reading once it is known to be a regular file of at most
// `limit` bytes as it stands.
absl::StatusOr<Opened> OpenRegular(const std::string& path, size_t limit) {
  // Without O_NONBLOCK the open of a FIFO waits for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return OpenError(path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return absl::InvalidArgumentError("read " + path + ": " + ErrnoText(errno));
  if (S_ISDIR(st.st_mode)) return absl::FailedPreconditionError("read " + path + ": is a directory");
  if (!S_ISREG(st.st_mode)) return absl::FailedPreconditionError("read " + path + ": not a regular file");
  if (static_cast<uint64_t>(st.st_size) > limit) return TooLarge(path, limit);
  return Opened{std::move(fd), static_cast<size_t>(st.st_size)};
}

}  // namespace

absl::StatusOr<std::string> ReadBoundedFile(const std::string& path, size_t limit) {
  auto opened = OpenRegular(path, limit);
  if (!opened.ok()) return opened.status();
  // Up to one byte past the bound, which tells a file that grew since the
  // check; room for the size seen and a byte more to start with.
  const size_t want = limit + 1;
  std::string text(std::min(opened->size + 1, want), '\0');
  size_t have = 0;
  while (have < want) {
    if (have == text.size()) text.resize(std::min(text.size() * 2, want));
    const ssize_t n = ::read(opened->fd.get(), text.data() + have, text.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return absl::InvalidArgumentError("read " + path + ": " + ErrnoText(errno));
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  if (have > limit) return TooLarge(path, limit);
  text.resize(have);
  return text;
}

absl::Status CheckBoundedFile(const std::string& path, size_t limit) { return OpenRegular(path, limit).status(); }

}  // namespace vorn::utils::boundedfile
