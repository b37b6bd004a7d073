// Rebuilds one message into another of a different type, field by field under
// the same names: a request of a workspace-scoped API becomes the request of
// the container-management service it forwards to.
#pragma once

#include <string_view>
#include <vector>

#include <google/protobuf/message.h>

#include "absl/status/status.h"

namespace vorn::utils::protocopy {

struct CopyOptions {
  // Field names of the source that are left behind (at any depth).
  std::vector<std::string_view> skip = {"workspace_id"};
};

// Copies every set field of `from` into the field of `to` with the same
// name: scalars of the same type, enums by number, messages and map
// entries by recursion, repeated fields element by element. A source field
// the target lacks is left behind. A field whose kinds differ (a string
// into a number, a scalar into a message) is a programming error between
// two message definitions and fails with Internal naming the field; `to`
// may then be partly written. `to` is cleared first.
absl::Status CopyByName(const google::protobuf::Message& from, google::protobuf::Message& to,
                        const CopyOptions& options = {});

}  // namespace vorn::utils::protocopy
