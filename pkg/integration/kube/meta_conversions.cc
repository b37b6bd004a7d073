/*
 * Translates object metadata and label selectors field by field in both directions. Towards
 * Kubernetes, a scalar is copied only when the message has it set; towards the API, some fields
 * are written even when empty, so a round trip can turn an unset field into a set, empty one.
 * Managed fields take a longer path, since the Kubernetes side holds them as JSON: their times
 * become RFC 3339 text and their raw field sets are parsed, then printed again on the way back.
 */
#include "pkg/integration/kube/meta_conversions.h"

#include "pkg/kubeclient/machinery/json.h"
#include "pkg/kubeclient/machinery/time.h"

namespace vorn::integration::kube {
namespace {

// 0001-01-01T00:00:00Z, the zero time, in Unix seconds.
constexpr int64_t kZeroTimeUnix = -62135596800;

kubeclient::Time ToMetaTime(int64_t seconds) { return kubeclient::Time::FromSeconds(seconds); }

// An unset flag stays nullopt, which is not the same as false: controller and block_owner_deletion
// keep three states.
std::vector<kubeclient::OwnerReference> OwnerReferencesToKube(
    const google::protobuf::RepeatedPtrField<common::OwnerReference>& refs) {
  std::vector<kubeclient::OwnerReference> out;
  out.reserve(refs.size());
  for (const auto& r : refs) {
    kubeclient::OwnerReference k;
    if (r.has_apiversion()) k.api_version = r.apiversion();
    if (r.has_kind()) k.kind = r.kind();
    if (r.has_name()) k.name = r.name();
    if (r.has_uid()) k.uid = r.uid();
    if (r.has_controller()) k.controller = r.controller();
    if (r.has_blockownerdeletion()) k.block_owner_deletion = r.blockownerdeletion();
    out.push_back(std::move(k));
  }
  return out;
}

// Kubernetes keeps managed fields as their JSON entries.
kubeclient::Json ManagedFieldsToKube(
    const google::protobuf::RepeatedPtrField<common::ManagedFieldsEntry>& entries) {
  kubeclient::Json out = kubeclient::Json::array();
  for (const auto& e : entries) {
    kubeclient::Json j = kubeclient::Json::object();
    // A key is added only for a field that is set, so the JSON entry has no empty placeholders.
    if (e.has_manager()) j["manager"] = e.manager();
    if (e.has_operation()) j["operation"] = e.operation();
    if (e.has_apiversion()) j["apiVersion"] = e.apiversion();
    // Only the seconds are used: 1700000001 s and 5 ns become "2023-11-14T22:13:21Z".
    if (e.has_time()) j["time"] = kubeclient::FormatRfc3339(*ToMetaTime(e.time().seconds()).value);
    if (e.has_fieldstype()) j["fieldsType"] = e.fieldstype();
    if (e.has_fieldsv1()) {
      // Raw text that does not parse becomes an empty object, so one bad entry does not fail the
      // whole conversion, which has no way to report an error.
      auto raw = kubeclient::ParseJson(e.fieldsv1().raw());
      j["fieldsV1"] = raw.ok() ? std::move(*raw) : kubeclient::Json::object();
    }
    if (e.has_subresource()) j["subresource"] = e.subresource();
    out.push_back(std::move(j));
  }
  return out;
}

// A missing key and a value that is not a string both give "", so callers need no type check of
// their own.
std::string TextOf(const kubeclient::Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

kubeclient::ObjectMeta ToKubeMetadata(const common::ObjectMeta* m) {
  kubeclient::ObjectMeta k;
  if (m == nullptr) return k;
  if (m->has_name()) k.name = m->name();
  if (m->has_generatename()) k.generate_name = m->generatename();
  if (m->has_namespace_()) k.namespace_ = m->namespace_();
  if (m->has_uid()) k.uid = m->uid();
  if (m->has_resourceversion()) k.resource_version = m->resourceversion();
  if (m->has_generation()) k.generation = m->generation();
  // Presence decides, not the value: a timestamp that is set to 0 is converted as 1970-01-01,
  // while an unset one leaves the default Time.
  if (m->has_creationtimestamp()) k.creation_timestamp = ToMetaTime(m->creationtimestamp().timestamp());
  if (m->has_deletiontimestamp()) k.deletion_timestamp = ToMetaTime(m->deletiontimestamp().timestamp());
  if (m->has_deletiongraceperiodseconds()) k.deletion_grace_period_seconds = m->deletiongraceperiodseconds();
  k.labels.insert(m->labels().begin(), m->labels().end());
  k.annotations.insert(m->annotations().begin(), m->annotations().end());
  k.owner_references = OwnerReferencesToKube(m->ownerreferences());
  k.finalizers.assign(m->finalizers().begin(), m->finalizers().end());
  // Without entries managed_fields keeps its default value instead of becoming an empty array.
  if (m->managedfields_size() > 0) k.managed_fields = ManagedFieldsToKube(m->managedfields());
  return k;
}

std::optional<common::ObjectMeta> ToProtoMetadata(const kubeclient::ObjectMeta* k) {
  if (k == nullptr) return std::nullopt;
  common::ObjectMeta m;
  FillProtoMetadata(*k, &m);
  return m;
}

// Name and uid are set even when empty, so has_name() holds afterwards; generate_name, namespace
// and resource version are set only when they have text. Lists are appended to, so entries already
// in *m would stay.
void FillProtoMetadata(const kubeclient::ObjectMeta& k, common::ObjectMeta* m) {
  m->set_name(k.name);
  if (!k.generate_name.empty()) m->set_generatename(k.generate_name);
  if (!k.namespace_.empty()) m->set_namespace_(k.namespace_);
  m->set_uid(k.uid);
  if (!k.resource_version.empty()) m->set_resourceversion(k.resource_version);
  // A generation of 0 counts as unset and is left out.
  if (k.generation > 0) m->set_generation(k.generation);
  // The creation time is always written, with kZeroTimeUnix for an unset one. The deletion time is
  // written only when there is one, so its presence tells that deletion was requested.
  m->mutable_creationtimestamp()->set_timestamp(k.creation_timestamp.IsZero() ? kZeroTimeUnix
                                                                              : k.creation_timestamp.UnixSeconds());
  if (!k.deletion_timestamp.IsZero()) m->mutable_deletiontimestamp()->set_timestamp(k.deletion_timestamp.UnixSeconds());
  if (k.deletion_grace_period_seconds) m->set_deletiongraceperiodseconds(*k.deletion_grace_period_seconds);
  m->mutable_labels()->insert(k.labels.begin(), k.labels.end());
  m->mutable_annotations()->insert(k.annotations.begin(), k.annotations.end());
  for (const std::string& f : k.finalizers) m->add_finalizers(f);
  for (const kubeclient::OwnerReference& r : k.owner_references) {
    auto* o = m->add_ownerreferences();
    o->set_apiversion(r.api_version);
    o->set_kind(r.kind);
    o->set_name(r.name);
    o->set_uid(r.uid);
    // This tests whether the optional holds a value, so an explicit false is passed on and only
    // nullopt is left out.
    if (r.controller) o->set_controller(*r.controller);
    if (r.block_owner_deletion) o->set_blockownerdeletion(*r.block_owner_deletion);
  }
  // Anything but an array, such as the null JSON of an object without managed fields, adds no
  // entries; array elements that are not objects are skipped.
  if (k.managed_fields.is_array()) {
    for (const kubeclient::Json& e : k.managed_fields) {
      if (!e.is_object()) continue;
      auto* f = m->add_managedfields();
      // The five text fields are set whether or not the key exists: an entry without "subresource"
      // comes back with that field present and empty.
      f->set_manager(TextOf(e, "manager"));
      f->set_operation(TextOf(e, "operation"));
      f->set_apiversion(TextOf(e, "apiVersion"));
      f->set_fieldstype(TextOf(e, "fieldsType"));
      f->set_subresource(TextOf(e, "subresource"));
      if (std::string t = TextOf(e, "time"); !t.empty()) {
        // A time that is missing or does not parse leaves the field unset, and the rest of the
        // entry is still kept.
        if (auto tp = kubeclient::ParseRfc3339(t); tp.ok()) {
          f->mutable_time()->set_seconds(kubeclient::Time{*tp}.UnixSeconds());
        }
      }
      // The JSON is printed anew, so the text can differ from the original raw text in spacing. A
      // null value counts as missing.
      if (auto it = e.find("fieldsV1"); it != e.end() && !it->is_null()) f->mutable_fieldsv1()->set_raw(it->dump());
    }
  }
}

// Null and empty stay apart: null gives nullopt, while an empty message gives a selector without
// any requirements.
std::optional<kubeclient::LabelSelector> ToKubeLabelSelector(const common::LabelSelector* s) {
  if (s == nullptr) return std::nullopt;
  kubeclient::LabelSelector k;
  k.match_labels.insert(s->matchlabels().begin(), s->matchlabels().end());
  for (const auto& r : s->matchexpressions()) {
    kubeclient::LabelSelectorRequirement kr;
    kr.key = r.key();
    switch (r.operator_()) {
      case common::In: kr.operator_ = "In"; break;
      case common::NotIn: kr.operator_ = "NotIn"; break;
      case common::Exists: kr.operator_ = "Exists"; break;
      case common::DoesNotExist: kr.operator_ = "DoesNotExist"; break;
      default: break;
    }
    kr.values.assign(r.values().begin(), r.values().end());
    k.match_expressions.push_back(std::move(kr));
  }
  return k;
}

std::optional<common::LabelSelector> ToProtoLabelSelector(const kubeclient::LabelSelector* k) {
  if (k == nullptr) return std::nullopt;
  common::LabelSelector s;
  s.mutable_matchlabels()->insert(k->match_labels.begin(), k->match_labels.end());
  for (const auto& kr : k->match_expressions) {
    auto* r = s.add_matchexpressions();
    r->set_key(kr.key);
    // The comparison is exact, case included: "NotIn" is recognised, but "notin" falls through to
    // the last branch and becomes In.
    if (kr.operator_ == "NotIn") r->set_operator_(common::NotIn);
    else if (kr.operator_ == "Exists") r->set_operator_(common::Exists);
    else if (kr.operator_ == "DoesNotExist") r->set_operator_(common::DoesNotExist);
    else r->set_operator_(common::In);
    for (const auto& v : kr.values) r->add_values(v);
  }
  return s;
}

}  // namespace vorn::integration::kube
