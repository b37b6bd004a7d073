/*
 * Writes a container index into an image path and reads it back; the reader checks only the number
 * of parts and the index, not the words around it.
 */
#include "pkg/portune/biz/edgeapp/application/image_path.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"

namespace vorn::portune::biz::edgeapp {

std::string ContainerPath(int32_t index) { return absl::StrFormat("/spec/template/spec/containers/%d/image", index); }

namespace {

// A decimal signed 32-bit number with an optional sign, nothing else; the
// causes read as the number parser of the peers words them.
absl::StatusOr<int32_t> ParseIndex(const std::string& text) {
  auto fail = [&](const char* why) {
    return absl::UnknownError(absl::StrFormat("strconv.ParseInt: parsing %s: %s", absl::StrFormat("\"%s\"", text), why));
  };
  size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  // Empty text and a lone sign both stop here, since i then equals the size.
  if (i == text.size()) return fail("invalid syntax");
  for (size_t j = i; j < text.size(); ++j) {
    if (text[j] < '0' || text[j] > '9') return fail("invalid syntax");
  }
  // strtoll sets errno on overflow but never clears it, so a stale ERANGE would reject a good
  // number.
  errno = 0;
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return fail("value out of range");
  return static_cast<int32_t>(v);
}

}  // namespace

absl::StatusOr<int32_t> ContainerIndex(std::string_view path) {
  std::vector<std::string> parts = absl::StrSplit(std::string(path), '/');
  // The leading slash makes parts[0] empty, so "/spec/template/spec/containers/3/image" splits
  // into seven parts with "3" at parts[5].
  if (parts.size() <= 5) return absl::UnknownError(absl::StrFormat("invalid path format: %s", std::string(path)));
  absl::StatusOr<int32_t> index = ParseIndex(parts[5]);
  if (!index.ok()) {
    return absl::UnknownError(absl::StrFormat("error parsing container index: %s", index.status().message()));
  }
  return *index;
}

}  // namespace vorn::portune::biz::edgeapp
