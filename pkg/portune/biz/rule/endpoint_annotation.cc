/*
 * Derives where a rule's two endpoints lie from their types and writes types and locations as one
 * JSON text. A name is looked up in the caller's map for its type, then the type in a fixed table
 * for its location, so a miss in the first lookup leaves both values empty.
 */
#include "pkg/portune/biz/rule/endpoint_annotation.h"

#include "pkg/kubeclient/machinery/json.h"
#include "pkg/portune/biz/device/object_json.h"

namespace vorn::portune::biz::rule {
namespace {

// Built once on first use and deliberately never freed, so lookups still work while other static
// objects are being destroyed at exit.
const std::map<std::string, std::string>& RuleTypeMap() {
  static const auto* table = new std::map<std::string, std::string>{
      {"servicebus", "edge"},
      {"eventbus", "edge"},
      {"rest", "cloud"},
  };
  return *table;
}

std::string TypeOf(const EndpointTypes& endpoints, const std::string& name) {
  auto it = endpoints.find(name);
  return it == endpoints.end() ? "" : it->second;
}

}  // namespace

std::string RuleTypeLocation(const std::string& endpoint_type) {
  auto it = RuleTypeMap().find(endpoint_type);
  return it == RuleTypeMap().end() ? "" : it->second;
}

// With {"a": "rest"}, source "a" and target "b", the source gives "cloud" and "rest" while both
// target values are "". All four keys are written either way.
std::string EndpointInfoJSON(const EndpointTypes& endpoints, const std::string& source, const std::string& target) {
  const std::string source_type = TypeOf(endpoints, source);
  const std::string target_type = TypeOf(endpoints, target);
  kubeclient::Json info = kubeclient::Json::object();
  info["sourcelocation"] = RuleTypeLocation(source_type);
  info["sourcetype"] = source_type;
  info["targetlocation"] = RuleTypeLocation(target_type);
  info["targettype"] = target_type;
  return device::WriteJSON(info);
}

}  // namespace vorn::portune::biz::rule
