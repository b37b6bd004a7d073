#include "pkg/kubeclient/machinery/json.h"

#include "pkg/utils/depthlimit/json_parse.h"

namespace vorn::kubeclient::inline machinery {

absl::StatusOr<Json> ParseJson(std::string_view text) { return utils::depthlimit::ParseJson<Json>(text); }

std::string DumpJson(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace vorn::kubeclient::machinery
