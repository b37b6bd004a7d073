// How deep a document read from outside may nest. Readers build trees and
// copy and free them recursively, so a deeper text is refused before any of
// it is built.
#pragma once

namespace vorn::utils::depthlimit {

inline constexpr int kMaxDepth = 512;

}  // namespace vorn::utils::depthlimit
