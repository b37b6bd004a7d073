/*
 * Turns the two job structs into JSON text and back. Writing builds a Json tree through Put
 * helpers that skip empty values, and Text makes the final string. Reading runs inside Decode:
 * ReadTop parses the text and fills the metadata, then the Read helpers copy members into a fresh
 * job, passing along a dotted path for error messages. A wrong type throws DecodeError, which
 * Decode turns into an InvalidArgument status, so a caller gets either a complete job or an error.
 */
#include "pkg/portune/biz/nodetask/job_resources.h"

#include <limits>

#include "absl/strings/str_cat.h"
#include "pkg/kubeclient/machinery/json.h"
#include "pkg/utils/strings/json_text.h"

namespace vorn::portune::biz::nodetask {
namespace {

using kubeclient::Json;

// ---- writing ----

void PutText(Json& j, const char* key, const std::string& value) {
  // ReadText leaves its target alone when a key is missing, so a text dropped here reads back as
  // the same empty text.
  if (!value.empty()) j[key] = value;
}
void PutTexts(Json& j, const char* key, const std::vector<std::string>& values) {
  if (!values.empty()) j[key] = values;
}
void PutInt(Json& j, const char* key, int32_t value) {
  // Zero counts as not set: a concurrency of 0 writes no key and reads back as the struct's
  // default 0.
  if (value != 0) j[key] = value;
}
void PutSelector(Json& j, const std::optional<kubeclient::LabelSelector>& selector) {
  // Presence decides, not content: a selector that is set but has no terms is still written.
  if (selector) j["labelSelector"] = *selector;
}

Json NodeStatusJson(const NodeTaskStatusCR& s) {
  Json j = Json::object();
  PutText(j, "nodeName", s.node_name);
  PutText(j, "state", s.state);
  PutText(j, "event", s.event);
  PutText(j, "action", s.action);
  PutText(j, "reason", s.reason);
  PutText(j, "time", s.time);
  return j;
}

Json ImageEntryJson(const ImageNodeEntryCR& e) {
  Json j = Json::object();
  // A missing status is written as null and a present one with empty texts as {}. ReadImageEntry
  // keeps the two apart, since Member treats null as absent.
  j["nodeStatus"] = e.node_status ? NodeStatusJson(*e.node_status) : Json(nullptr);
  if (!e.image_status.empty()) {
    Json images = Json::array();
    for (const auto& i : e.image_status) {
      Json one = Json::object();
      PutText(one, "image", i.image);
      PutText(one, "state", i.state);
      PutText(one, "reason", i.reason);
      images.push_back(std::move(one));
    }
    j["imageStatus"] = std::move(images);
  }
  return j;
}

Json Top(std::string_view kind, const kubeclient::ObjectMeta& metadata) {
  Json j = Json::object();
  // Insertion order gives the key order, so the writers call this first and add spec and status
  // afterwards.
  j["kind"] = kind;
  j["apiVersion"] = kNodeTaskAPIVersion;
  j["metadata"] = metadata;
  return j;
}

std::string Text(const Json& j) {
  // -1 gives one line without indentation, and false keeps non-ASCII characters as they are. The
  // replace handler substitutes U+FFFD for invalid UTF-8; the default handler would throw, and the
  // writers catch nothing.
  std::string out = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Can run over the finished text because <, > and & occur in valid JSON only inside strings.
  utils::strings::EscapeHTMLInJSON(out);
  return out;
}

// ---- reading ----

struct DecodeError {
  // The type has no std::exception base, which is why Decode catches it separately.
  std::string text;
};

// A text "5" for the concurrency gives "cannot unmarshal string into spec.concurrency of type
// int32". Being noreturn, it lets callers use the value right after their type check.
[[noreturn]] void Mistyped(const Json& value, const std::string& path, const char* type) {
  throw DecodeError{absl::StrCat("cannot unmarshal ", value.type_name(), " into ", path, " of type ", type)};
}

// The member's value, or null when absent or JSON null (both read as empty).
const Json* Member(const Json& obj, const char* key) {
  // The returned pointer points into obj, so the parsed document must outlive it.
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// Top-level members have an empty parent: "" and "spec" give "spec", then "spec" and "version"
// give "spec.version".
std::string PathOf(const std::string& parent, const char* key) { return parent.empty() ? key : parent + "." + key; }

const Json* ObjectAt(const Json& obj, const char* key, const std::string& parent) {
  const Json* v = Member(obj, key);
  // After this check a non-null result is an object, so callers can look up members in it
  // directly.
  if (v != nullptr && !v->is_object()) Mistyped(*v, PathOf(parent, key), "object");
  return v;
}

void ReadText(const Json& obj, const char* key, const std::string& parent, std::string& out) {
  const Json* v = Member(obj, key);
  // The target keeps its value, which in a freshly built struct is the default.
  if (v == nullptr) return;
  if (!v->is_string()) Mistyped(*v, PathOf(parent, key), "string");
  out = v->get<std::string>();
}

template <class Int>
Int ReadWhole(const Json& v, const std::string& path, const char* type) {
  // The parser stores non-negative whole numbers as unsigned, so this branch takes them and the
  // next one takes negatives. For int32, 2147483647 passes and 3000000000 falls through to the
  // error.
  if (v.is_number_unsigned()) {
    const auto n = v.get<uint64_t>();
    if (n <= static_cast<uint64_t>(std::numeric_limits<Int>::max())) return static_cast<Int>(n);
  } else if (v.is_number_integer()) {
    const auto n = v.get<int64_t>();
    // Comparing as int64 keeps the sign: for uint32 the lower bound is 0, so -1 is refused instead
    // of wrapping to 4294967295.
    if (n >= static_cast<int64_t>(std::numeric_limits<Int>::min()) &&
        n <= static_cast<int64_t>(std::numeric_limits<Int>::max())) {
      return static_cast<Int>(n);
    }
  }
  // Reached by numbers out of range, by fractions, including 2.0, and by values that are not
  // numbers.
  Mistyped(v, path, type);
}

void ReadInt32(const Json& obj, const char* key, const std::string& parent, int32_t& out) {
  if (const Json* v = Member(obj, key)) out = ReadWhole<int32_t>(*v, PathOf(parent, key), "int32");
}

void ReadUint32(const Json& obj, const char* key, const std::string& parent, std::optional<uint32_t>& out) {
  // An explicit 0 sets the optional, while an absent or null member leaves it unset.
  if (const Json* v = Member(obj, key)) out = ReadWhole<uint32_t>(*v, PathOf(parent, key), "uint32");
}

// Calls `each` with every element of a list member.
template <class Fn>
void ReadList(const Json& obj, const char* key, const std::string& parent, Fn each) {
  const Json* v = Member(obj, key);
  if (v == nullptr) return;
  const std::string path = PathOf(parent, key);
  if (!v->is_array()) Mistyped(*v, path, "array");
  // Elements get the path of the list without an index, so an error does not tell which element
  // was wrong.
  for (const Json& item : *v) each(item, path);
}

void ReadTexts(const Json& obj, const char* key, const std::string& parent, std::vector<std::string>& out) {
  ReadList(obj, key, parent, [&](const Json& item, const std::string& path) {
    // A null element becomes an empty text and keeps its place, so ["a", null] reads as two
    // entries.
    if (item.is_null()) {
      out.emplace_back();
      return;
    }
    if (!item.is_string()) Mistyped(item, path, "string");
    out.push_back(item.get<std::string>());
  });
}

void ReadSelector(const Json& obj, const std::string& parent, std::optional<kubeclient::LabelSelector>& out) {
  const Json* v = ObjectAt(obj, "labelSelector", parent);
  if (v == nullptr) return;
  kubeclient::LabelSelector selector;
  // Parsed into a local first, so the target is set only on success; the failure text is prefixed
  // with the path, such as "spec.labelSelector: ".
  if (auto st = kubeclient::FromJson(*v, selector); !st.ok()) {
    throw DecodeError{absl::StrCat(PathOf(parent, "labelSelector"), ": ", st.message())};
  }
  out = std::move(selector);
}

NodeTaskStatusCR ReadNodeStatus(const Json& v, const std::string& path) {
  // Unlike a null text in a list, a null list entry is an error here, because Member's null
  // handling covers members and not elements.
  if (!v.is_object()) Mistyped(v, path, "object");
  NodeTaskStatusCR s;
  ReadText(v, "nodeName", path, s.node_name);
  ReadText(v, "state", path, s.state);
  ReadText(v, "event", path, s.event);
  ReadText(v, "action", path, s.action);
  ReadText(v, "reason", path, s.reason);
  ReadText(v, "time", path, s.time);
  return s;
}

ImageNodeEntryCR ReadImageEntry(const Json& v, const std::string& path) {
  if (!v.is_object()) Mistyped(v, path, "object");
  ImageNodeEntryCR e;
  if (const Json* node = Member(v, "nodeStatus")) e.node_status = ReadNodeStatus(*node, path + ".nodeStatus");
  ReadList(v, "imageStatus", path, [&](const Json& item, const std::string& list) {
    if (!item.is_object()) Mistyped(item, list, "object");
    ImageStatusCR i;
    ReadText(item, "image", list, i.image);
    ReadText(item, "state", list, i.state);
    ReadText(item, "reason", list, i.reason);
    e.image_status.push_back(std::move(i));
  });
  return e;
}

// The object text, and its metadata; null reads as an empty object.
Json ReadTop(std::string_view text, kubeclient::ObjectMeta& metadata) {
  auto parsed = kubeclient::ParseJson(text);
  if (!parsed.ok()) throw DecodeError{std::string(parsed.status().message())};
  // The metadata stays at its defaults, and the readers then find neither spec nor status.
  if (parsed->is_null()) return Json::object();
  if (!parsed->is_object()) Mistyped(*parsed, "the object", "object");
  if (const Json* meta = ObjectAt(*parsed, "metadata", "")) {
    if (auto st = kubeclient::FromJson(*meta, metadata); !st.ok()) {
      throw DecodeError{absl::StrCat("metadata: ", st.message())};
    }
  }
  // Moves the tree out of the StatusOr; without std::move the whole document would be copied.
  return std::move(*parsed);
}

// Runs a reader and keeps its exceptions from leaving. The result type follows the lambda's, so
// one helper serves both job types.
template <class Fn>
auto Decode(Fn fn) -> absl::StatusOr<decltype(fn())> {
  try {
    return fn();
  } catch (const DecodeError& e) {
    return absl::InvalidArgumentError(e.text);
  } catch (const std::exception& e) {
    return absl::InvalidArgumentError(e.what());
  }
}

}  // namespace

std::string WriteNodeUpgradeJobJSON(const NodeUpgradeJobCR& job) {
  Json j = Top("NodeUpgradeJob", job.metadata);
  const NodeUpgradeJobSpecCR& s = job.spec;
  Json spec = Json::object();
  PutText(spec, "version", s.version);
  // Tests whether a value is present, not whether it is non-zero, so PutInt would not do: it would
  // drop a timeout of 0.
  if (s.timeout_seconds) spec["timeoutSeconds"] = *s.timeout_seconds;
  PutTexts(spec, "nodeNames", s.node_names);
  PutSelector(spec, s.label_selector);
  PutText(spec, "image", s.image);
  // Assigned directly, since the Put helpers have no way to write a null.
  spec["imageDigestGatter"] = nullptr;
  PutInt(spec, "concurrency", s.concurrency);
  PutTexts(spec, "checkItems", s.check_items);
  PutText(spec, "failureTolerate", s.failure_tolerate);
  j["spec"] = std::move(spec);

  const NodeUpgradeJobStatusCR& st = job.status;
  Json status = Json::object();
  PutText(status, "state", st.state);
  PutText(status, "currentVersion", st.current_version);
  PutText(status, "historicVersion", st.historic_version);
  PutText(status, "event", st.event);
  PutText(status, "action", st.action);
  PutText(status, "reason", st.reason);
  PutText(status, "time", st.time);
  if (!st.node_status.empty()) {
    Json nodes = Json::array();
    for (const auto& n : st.node_status) nodes.push_back(NodeStatusJson(n));
    status["nodeStatus"] = std::move(nodes);
  }
  j["status"] = std::move(status);
  return Text(j);
}

std::string WriteImagePrePullJobJSON(const ImagePrePullJobCR& job) {
  Json j = Top("ImagePrePullJob", job.metadata);
  const ImagePrePullTemplateCR& t = job.image_pre_pull_template;
  Json tmpl = Json::object();
  PutTexts(tmpl, "images", t.images);
  PutTexts(tmpl, "nodeNames", t.node_names);
  PutSelector(tmpl, t.label_selector);
  PutTexts(tmpl, "checkItems", t.check_items);
  PutText(tmpl, "failureTolerate", t.failure_tolerate);
  PutInt(tmpl, "concurrency", t.concurrency);
  if (t.timeout_seconds) tmpl["timeoutSeconds"] = *t.timeout_seconds;
  PutText(tmpl, "imageSecrets", t.image_secrets);
  PutInt(tmpl, "retryTimes", t.retry_times);
  // The braces hold one key and value pair, which the JSON library turns into an object. The
  // template is written even when it has no members, as {"imagePrePullTemplate":{}}.
  j["spec"] = Json{{"imagePrePullTemplate", std::move(tmpl)}};

  const ImagePrePullJobStatusCR& st = job.status;
  Json status = Json::object();
  PutText(status, "state", st.state);
  PutText(status, "event", st.event);
  PutText(status, "action", st.action);
  PutText(status, "reason", st.reason);
  PutText(status, "time", st.time);
  if (!st.status.empty()) {
    Json nodes = Json::array();
    for (const auto& e : st.status) nodes.push_back(ImageEntryJson(e));
    // The list has the same key as the object around it, so entries sit at status.status.
    status["status"] = std::move(nodes);
  }
  j["status"] = std::move(status);
  return Text(j);
}

absl::StatusOr<NodeUpgradeJobCR> ReadNodeUpgradeJobJSON(std::string_view text) {
  return Decode([&] {
    NodeUpgradeJobCR job;
    // Must stay alive to the end of the lambda, because the spec and status pointers below point
    // into it.
    const Json top = ReadTop(text, job.metadata);
    if (const Json* spec = ObjectAt(top, "spec", "")) {
      NodeUpgradeJobSpecCR& s = job.spec;
      const std::string at = "spec";
      ReadText(*spec, "version", at, s.version);
      ReadUint32(*spec, "timeoutSeconds", at, s.timeout_seconds);
      ReadTexts(*spec, "nodeNames", at, s.node_names);
      ReadSelector(*spec, at, s.label_selector);
      ReadText(*spec, "image", at, s.image);
      ReadInt32(*spec, "concurrency", at, s.concurrency);
      ReadTexts(*spec, "checkItems", at, s.check_items);
      ReadText(*spec, "failureTolerate", at, s.failure_tolerate);
    }
    if (const Json* status = ObjectAt(top, "status", "")) {
      NodeUpgradeJobStatusCR& st = job.status;
      const std::string at = "status";
      ReadText(*status, "state", at, st.state);
      ReadText(*status, "currentVersion", at, st.current_version);
      ReadText(*status, "historicVersion", at, st.historic_version);
      ReadText(*status, "event", at, st.event);
      ReadText(*status, "action", at, st.action);
      ReadText(*status, "reason", at, st.reason);
      ReadText(*status, "time", at, st.time);
      ReadList(*status, "nodeStatus", at, [&](const Json& item, const std::string& path) {
        // A number in an entry's state is reported at "status.nodeStatus.state".
        st.node_status.push_back(ReadNodeStatus(item, path));
      });
    }
    return job;
  });
}

absl::StatusOr<ImagePrePullJobCR> ReadImagePrePullJobJSON(std::string_view text) {
  return Decode([&] {
    ImagePrePullJobCR job;
    const Json top = ReadTop(text, job.metadata);
    if (const Json* spec = ObjectAt(top, "spec", "")) {
      const std::string at = "spec.imagePrePullTemplate";
      // Both levels may be absent or null; either way the template keeps its defaults.
      if (const Json* tmpl = ObjectAt(*spec, "imagePrePullTemplate", "spec")) {
        ImagePrePullTemplateCR& t = job.image_pre_pull_template;
        ReadTexts(*tmpl, "images", at, t.images);
        ReadTexts(*tmpl, "nodeNames", at, t.node_names);
        ReadSelector(*tmpl, at, t.label_selector);
        ReadTexts(*tmpl, "checkItems", at, t.check_items);
        ReadText(*tmpl, "failureTolerate", at, t.failure_tolerate);
        ReadInt32(*tmpl, "concurrency", at, t.concurrency);
        ReadUint32(*tmpl, "timeoutSeconds", at, t.timeout_seconds);
        ReadText(*tmpl, "imageSecrets", at, t.image_secrets);
        ReadInt32(*tmpl, "retryTimes", at, t.retry_times);
      }
    }
    if (const Json* status = ObjectAt(top, "status", "")) {
      ImagePrePullJobStatusCR& st = job.status;
      const std::string at = "status";
      ReadText(*status, "state", at, st.state);
      ReadText(*status, "event", at, st.event);
      ReadText(*status, "action", at, st.action);
      ReadText(*status, "reason", at, st.reason);
      ReadText(*status, "time", at, st.time);
      // The outer status is an object and this inner one a list, so a wrongly typed inner value is
      // reported at "status.status".
      ReadList(*status, "status", at,
               [&](const Json& item, const std::string& path) { st.status.push_back(ReadImageEntry(item, path)); });
    }
    return job;
  });
}

}  // namespace vorn::portune::biz::nodetask
