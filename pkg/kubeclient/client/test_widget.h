// A small custom kind for the client's tests: cluster-scoped, with status.
#pragma once

#include <string>

#include "pkg/kubeclient/machinery/meta.h"
#include "pkg/kubeclient/machinery/resource.h"

namespace vorn::kubeclient::inline client::testing {

struct Widget {
  TypeMeta type_meta;
  ObjectMeta metadata;
  std::string size;   // spec.size
  std::string phase;  // status.phase
};

inline void to_json(Json& j, const Widget& v) {
  j = Json::object();
  WriteTypeMeta(j, v.type_meta);
  j["metadata"] = v.metadata;
  j["spec"] = Json{{"size", v.size}};
  // An empty phase leaves out the whole status object, whereas spec is written even when size is
  // empty.
  if (!v.phase.empty()) j["status"] = Json{{"phase", v.phase}};
}

inline void from_json(const Json& j, Widget& v) {
  // Clears v first, so a field missing from j can't keep an earlier value.
  v = {};
  ReadTypeMeta(j, v.type_meta);
  ReadField(j, "metadata", v.metadata);
  if (auto s = j.find("spec"); s != j.end() && s->is_object()) ReadField(*s, "size", v.size);
  if (auto s = j.find("status"); s != j.end() && s->is_object()) ReadField(*s, "phase", v.phase);
}

// type_meta stays unset; TypedClient::Body supplies group-version and kind when the widget is
// sent.
inline Widget MakeWidget(std::string name, std::string size = "s") {
  Widget w;
  w.metadata.name = std::move(name);
  w.size = std::move(size);
  return w;
}

}  // namespace vorn::kubeclient::client::testing

template <>
struct vorn::kubeclient::ResourceTraits<vorn::kubeclient::testing::Widget> {
  // Since has_status is set, TypedClient<Widget> has UpdateStatus.
  static constexpr ResourceInfo kInfo{"test.vorn.io", "v1beta1", "Widget", "WidgetList", "widgets", "widget", false, true};
};
