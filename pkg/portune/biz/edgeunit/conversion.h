// Between the API's EdgeUnit messages and the EdgeUnit custom resource. Both
// API versions have the same fields, so one template serves both: EdgeUnitMsg
// is the version's EdgeUnit message. Enum values go to the resource by name;
// a name coming back that the enum does not define reads as 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "google/protobuf/generated_enum_reflection.h"
#include "pkg/integration/kube/meta_conversions.h"
#include "staging/src/vorn.io/api/crds/core/v1beta1/types.h"

namespace vorn::portune::biz::edgeunit {

namespace cr = ::vorn::api::crds::core::v1beta1;

namespace internal {

// Looks the number up in the enum's descriptor. An undefined number gives an empty string, and the
// caller decides what that means: the manage type stores it as it is, a protocol type stores the
// number's digits instead.
template <class E>
std::string EnumName(int number) {
  const auto* value = google::protobuf::GetEnumDescriptor<E>()->FindValueByNumber(number);
  return value ? value->name() : std::string();
}

// The match is exact, so a name in another case also falls back to 0.
template <class E>
E EnumValue(const std::string& name) {
  const auto* value = google::protobuf::GetEnumDescriptor<E>()->FindValueByName(name);
  return static_cast<E>(value ? value->number() : 0);
}

// The seconds the API carries for a resource time; an unset time is year 1.
inline int64_t UnixSecondsOrYearOne(const kubeclient::Time& t) {
  constexpr int64_t kYearOne = -62135596800;
  return t.IsZero() ? kYearOne : t.UnixSeconds();
}

}  // namespace internal

// A null spec gives an all-empty resource spec.
template <class Spec>
cr::EdgeUnitSpec ConvEdgeUnitSpecToCR(const Spec* spec) {
  cr::EdgeUnitSpec out;
  // Returns before the replica default below, so a null spec does not get the one replica that an
  // empty spec gets.
  if (spec == nullptr) return out;
  using ManageType = std::remove_cvref_t<decltype(spec->managetype())>;
  out.cluster_ref = spec->clusterref();
  out.kubeedge_version = spec->kubeedgeversion();
  // An unset proto field reads as 0, so unset, zero and negative counts all become 1: -2 gives 1,
  // 3 stays 3.
  out.replicas = spec->replicas() > 0 ? spec->replicas() : 1;
  out.manage_type = internal::EnumName<ManageType>(spec->managetype());
  out.description = spec->description();
  // Assigned even when false, so the resource's optional holds a value. Reading back takes an
  // absent value as true, and a skipped false would turn into true there.
  out.kubeedge_mqtt_enable = spec->kubeedgemqttenable();
  out.delete_namespace = spec->deletenamespace();
  if (spec->has_cloudcoreprotocol()) {
    const auto& p = spec->cloudcoreprotocol();
    using ProtocolType = std::remove_cvref_t<decltype(p.protocoltypes(0))>;
    cr::EdgeUnitCloudCoreProtocol& to = out.cloud_core_protocol;
    to.cloudcore_host = p.cloudcorehost();
    // Makes the list present even when the message names no protocol, which differs from a
    // resource whose block was never filled.
    to.protocol_types.emplace();
    for (int t : p.protocoltypes()) {
      std::string name = internal::EnumName<ProtocolType>(t);
      // An undefined number keeps its digits: 9 is stored as "9". Read back, "9" is no enum name
      // and becomes 0.
      to.protocol_types->push_back(name.empty() ? std::to_string(t) : std::move(name));
    }
    to.websocket_port = p.websocketport();
    to.quic_port = p.quicport();
    to.http_server_port = p.httpserverport();
    to.cloud_stream_port = p.cloudstreamport();
    to.tunnel_port = p.tunnelport();
  }
  if (spec->has_customizerepository()) {
    const auto& r = spec->customizerepository();
    // Fields of the message not named here, such as vornImageRepository, are dropped. Designated
    // initializers must follow the order in which the struct declares its members.
    out.customize_repository = cr::CustomizeRepository{
        .helm_repo = r.helmrepo(),
        .registry = r.registry(),
        .username = r.username(),
        .password = r.password(),
        .kubeedge_image_repository = r.kubeedgeimagerepository(),
    };
  }
  if (spec->has_resourcepolicyref()) {
    out.resource_policy_ref = cr::ResourcePolicyRef{spec->resourcepolicyref().name(), spec->resourcepolicyref().version()};
  }
  return out;
}

// Writes the resource into *out, which must be empty: straight into the
// answer's own message (and arena), so a listed unit is copied once. Spec
// and status are always present.
template <class EdgeUnitMsg>
void FillEdgeUnitProto(const cr::EdgeUnit& unit, EdgeUnitMsg* out) {
  // Metadata goes through the shared Kubernetes conversion; the rest of the function handles only
  // spec and status.
  integration::kube::FillProtoMetadata(unit.metadata, out->mutable_metadata());

  // Taking the mutable reference is what marks the spec as present, even if no field below gets a
  // value other than its default.
  auto& spec = *out->mutable_spec();
  const cr::EdgeUnitSpec& from = unit.spec;
  using ManageType = std::remove_cvref_t<decltype(spec.managetype())>;
  spec.set_clusterref(from.cluster_ref);
  spec.set_kubeedgeversion(from.kubeedge_version);
  // The resource's count is wider than the message's, so only the low 32 bits survive: 4294967298
  // becomes 2.
  spec.set_replicas(static_cast<int32_t>(from.replicas));
  spec.set_managetype(internal::EnumValue<ManageType>(from.manage_type));
  spec.set_description(from.description);
  spec.set_deletenamespace(from.delete_namespace);

  // Created without a condition, so readers find this block even when the resource's own is empty.
  // The repository and policy blocks below appear only if the resource has them.
  auto& protocol = *spec.mutable_cloudcoreprotocol();
  using ProtocolType = std::remove_cvref_t<decltype(protocol.protocoltypes(0))>;
  const cr::EdgeUnitCloudCoreProtocol& p = from.cloud_core_protocol;
  protocol.set_cloudcorehost(p.cloudcore_host);
  // An absent list and an empty one look the same in the message, as a repeated field has no
  // presence.
  if (p.protocol_types) {
    // An unknown text still adds an entry, with value 0, so the number and order of entries match
    // the resource.
    for (const std::string& t : *p.protocol_types) protocol.add_protocoltypes(internal::EnumValue<ProtocolType>(t));
  }
  protocol.set_websocketport(static_cast<int32_t>(p.websocket_port));
  protocol.set_quicport(static_cast<int32_t>(p.quic_port));
  protocol.set_httpserverport(static_cast<int32_t>(p.http_server_port));
  protocol.set_cloudstreamport(static_cast<int32_t>(p.cloud_stream_port));
  protocol.set_tunnelport(static_cast<int32_t>(p.tunnel_port));

  // A resource without the field, for instance one written by another client, reads as enabled.
  spec.set_kubeedgemqttenable(from.kubeedge_mqtt_enable.value_or(true));
  if (const auto& r = from.customize_repository) {
    auto& to = *spec.mutable_customizerepository();
    to.set_helmrepo(r->helm_repo);
    to.set_registry(r->registry);
    to.set_username(r->username);
    to.set_password(r->password);
    to.set_kubeedgeimagerepository(r->kubeedge_image_repository);
  }
  if (const auto& ref = from.resource_policy_ref) {
    spec.mutable_resourcepolicyref()->set_name(ref->name);
    spec.mutable_resourcepolicyref()->set_version(ref->version);
  }

  auto& status = *out->mutable_status();
  const cr::EdgeUnitStatus& observed = unit.status;
  using Phase = std::remove_cvref_t<decltype(status.phase())>;
  status.set_phase(internal::EnumValue<Phase>(observed.phase));
  status.set_totalnodes(observed.total_nodes);
  status.set_availablenodes(observed.available_nodes);
  status.set_totaldeployments(observed.total_deployments);
  status.set_availabledeployments(observed.available_deployments);
  status.set_totalpods(observed.total_pods);
  status.set_availablepods(observed.available_pods);
  for (const auto& [name, info] : observed.addons) {
    // Indexing a protobuf map inserts the missing key, so each add-on of the resource gets an
    // entry, including those with exists false.
    auto& to = (*status.mutable_addons())[name];
    to.set_exists(info.exists);
    to.set_version(info.version);
  }
  for (const cr::EdgeUnitCondition& c : observed.conditions) {
    // Conditions are appended in the resource's order. This is one reason the target must be
    // empty: a message already holding conditions would keep them in front of these.
    auto& to = *status.add_conditions();
    using ConditionStatus = std::remove_cvref_t<decltype(to.status())>;
    to.set_status(internal::EnumValue<ConditionStatus>(c.status));
    // A heartbeat at second 20 is sent as 20, an unset one as -62135596800, so readers can't take
    // 0 for unset.
    to.set_lastheartbeattime(internal::UnixSecondsOrYearOne(c.last_heartbeat_time));
    to.set_lasttransitiontime(internal::UnixSecondsOrYearOne(c.last_transition_time));
    to.set_reason(c.reason);
    to.set_message(c.message);
  }
}

// A null resource gives nullopt.
template <class EdgeUnitMsg>
std::optional<EdgeUnitMsg> ConvEdgeUnitToProto(const cr::EdgeUnit* unit) {
  if (unit == nullptr) return std::nullopt;
  // Builds the message inside the optional, which gives the fill below the empty target it needs
  // without a temporary to move in.
  std::optional<EdgeUnitMsg> out(std::in_place);
  FillEdgeUnitProto(*unit, &*out);
  return out;
}

}  // namespace vorn::portune::biz::edgeunit
