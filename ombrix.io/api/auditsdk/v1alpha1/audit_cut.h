// A record too large for one message of the audit service: the texts it took
// from the call's request and answer are cut to a bound, and the record says
// so under "extraExplain", so that it still goes out and holds no other back.
#pragma once

#include <cstddef>

#include "ombrix.io/api/auditsdk/v1alpha1/types/types.h"

namespace ombrix::api::auditsdk::v1alpha1 {

// The key under "extraExplain" that names each cut text, its JSON path, with
// its size before and after.
inline constexpr char kCutKey[] = "truncated";

// Cuts every text of the record longer than `bound` bytes to at most that (at
// a character's boundary) and notes it under kCutKey; false when none was.
bool CutRecordTexts(types::Audit& record, size_t bound);

}  // namespace ombrix::api::auditsdk::v1alpha1
