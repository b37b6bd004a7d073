/*
 * Holds up to four open descriptors on /dev/null as placeholders, and takes or closes them
 * together. The destructor closes whatever is still held.
 */
#include "pkg/utils/httpserver/spare_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace vorn::utils::httpserver {

SpareDescriptors::SpareDescriptors(int count) : count_(std::clamp(count, 1, kMax)) { Take(); }

SpareDescriptors::~SpareDescriptors() { Release(); }

bool SpareDescriptors::Take() {
  if (held_) return true;
  for (int i = 0; i < count_; ++i) {
    fds_[i] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fds_[i] < 0) {
      // Slots not yet reached are still -1, so only those opened before the failure get closed.
      Release();
      return false;
    }
  }
  held_ = true;
  return true;
}

void SpareDescriptors::Release() {
  for (int& fd : fds_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  held_ = false;
}

}  // namespace vorn::utils::httpserver
