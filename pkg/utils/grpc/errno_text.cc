#include "pkg/utils/grpc/errno_text.h"

#include <cstring>

namespace vorn::utils::grpc {

std::string ErrnoText(int err) {
  char buf[128];
  // The GNU form: the text may be a static one, not buf.
  std::string text = ::strerror_r(err, buf, sizeof(buf));
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] < 'A' || text[1] > 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace vorn::utils::grpc
