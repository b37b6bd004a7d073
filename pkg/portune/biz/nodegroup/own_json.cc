#include "pkg/portune/biz/nodegroup/own_json.h"

#include "pkg/kubeclient/machinery/json.h"
#include "pkg/utils/protojson/codec.h"

namespace vorn::portune::biz::nodegroup {

absl::StatusOr<std::string> EncodeOwnJSON(const google::protobuf::Message& message) {
  return utils::protojson::Encode(message, utils::protojson::Profile::kOwn);
}

absl::Status DecodeOwnJSON(std::string_view json, google::protobuf::Message* message) {
  // Managed fields carry times as text where the message keeps seconds; a
  // cluster's bookkeeping must not make its objects unreadable.
  if (json.find("\"managedFields\"") != std::string_view::npos) {
    auto object = kubeclient::ParseJson(json);
    if (object.ok() && object->is_object() && object->contains("metadata") && (*object)["metadata"].is_object()) {
      (*object)["metadata"].erase("managedFields");
      return utils::protojson::Decode(kubeclient::DumpJson(*object), utils::protojson::Profile::kOwn, message);
    }
  }
  return utils::protojson::Decode(json, utils::protojson::Profile::kOwn, message);
}

}  // namespace vorn::portune::biz::nodegroup
