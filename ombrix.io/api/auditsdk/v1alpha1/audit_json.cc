/*
 * Turns an audit record into one compact JSON object by appending to a single string in a fixed
 * order. AuditJSON drives a small Writer that places commas and braces, while strings pass through
 * one escaping function and times through FormatTime. Unset optional values still get their key,
 * with null or, for times, a fixed zero time.
 */
#include "ombrix.io/api/auditsdk/v1alpha1/audit_json.h"

#include <cstdlib>

#include "absl/time/time.h"
#include "pkg/utils/jsonescape/json_escape.h"
#include "pkg/utils/protojson/json_text.h"

namespace ombrix::api::auditsdk::v1alpha1 {
namespace {

using types::Audit;

// As the audit service's other clients write strings: "<", ">", "&", U+2028
// and U+2029 as \u escapes, other control characters as \u00XX except \n, \r
// and \t, and each invalid UTF-8 byte as \ufffd.
constexpr vorn::utils::jsonescape::EscapeOptions kAuditStrings{.html_safe = true,
                                                              .replace_invalid = true,
                                                              .escape_replacement = true,
                                                              .short_backspace_formfeed = false};

void AppendString(std::string& out, std::string_view s) {
  vorn::utils::jsonescape::AppendJsonString(&out, s, kAuditStrings);
}

// Builds JSON text in call order without checking it: each Key must be followed by exactly one
// value, and each Open needs its Close.
class Writer {
 public:
  void Key(const char* key) {
    if (!first_) out_ += ',';
    first_ = false;
    Str(key);
    out_ += ':';
  }
  void Str(std::string_view s) { AppendString(out_, s); }
  void Open() {
    out_ += '{';
    // One flag serves all nesting levels: a new object has no member yet, so its first key takes
    // no comma.
    first_ = true;
  }
  void Close() {
    out_ += '}';
    // The object just closed was itself a member of the enclosing one, so the next key there needs
    // a comma.
    first_ = false;
  }
  // An unset list becomes null, an empty one []. Commas are placed here because first_ only tracks
  // object keys.
  void StrList(const std::optional<std::vector<std::string>>& list) {
    if (!list) {
      out_ += "null";
      return;
    }
    out_ += '[';
    for (size_t i = 0; i < list->size(); ++i) {
      if (i) out_ += ',';
      Str((*list)[i]);
    }
    out_ += ']';
  }
  // Appends without quotes or escaping, so the argument must already be valid JSON.
  void Raw(std::string_view s) { out_ += s; }
  // Moves the buffer out, so this is the last call on a Writer.
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
  bool first_ = true;
};

void WriteUser(Writer& w, const types::User& u) {
  w.Open();
  w.Key("username");
  w.Str(u.username);
  w.Key("groups");
  w.StrList(u.groups);
  w.Close();
}

}  // namespace

std::string FormatTime(const types::Time& t) {
  if (!t) return "0001-01-01T00:00:00Z";
  const absl::Time at = absl::FromChrono(*t);
  const absl::TimeZone zone = absl::LocalTimeZone();
  std::string out = absl::FormatTime("%Y-%m-%dT%H:%M:%E*S", at, zone);
  // The offset is the one in force at this instant, so it follows daylight saving time.
  const int offset = zone.At(at).offset;
  if (offset == 0) return out + "Z";
  // The sign is printed separately: -12600 seconds gives 210 minutes, hence "-03:30".
  const int minutes = std::abs(offset) / 60;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return out + buf;
}

std::string AuditJSON(const Audit& r) {
  Writer w;
  w.Open();
  // The comma operator runs Key before its value, and the order of these statements is the key
  // order of the output.
  w.Key("kind"), w.Str(r.kind);
  w.Key("apiVersion"), w.Str(r.api_version);
  w.Key("level"), w.Str(r.level);
  w.Key("auditID"), w.Str(r.audit_id);
  w.Key("stage"), w.Str(r.stage);
  w.Key("requestURI"), w.Str(r.request_uri);
  w.Key("verb"), w.Str(r.verb);
  w.Key("user"), WriteUser(w, r.user);
  w.Key("impersonatedUser"), WriteUser(w, r.impersonated_user);
  w.Key("sourceIPs"), w.StrList(r.source_ips);
  w.Key("userAgent"), w.Str(r.user_agent);
  w.Key("objectRef");
  w.Open();
  w.Key("name"), w.Str(r.object_ref.name);
  w.Key("resource"), w.Str(r.object_ref.resource);
  w.Key("namespace"), w.Str(r.object_ref.namespace_);
  w.Key("apiGroup"), w.Str(r.object_ref.api_group);
  w.Key("apiVersion"), w.Str(r.object_ref.api_version);
  w.Close();
  w.Key("responseStatus");
  w.Open();
  w.Key("metadata");
  if (!r.response_status.metadata) {
    w.Raw("null");
  } else {
    w.Open();
    // Each name becomes a key with an empty object: names a and b give {"a":{},"b":{}}, and an
    // empty set gives {}.
    for (const auto& name : *r.response_status.metadata) {  // a set: ascending byte order
      w.Key(name.c_str());
      w.Raw("{}");
    }
    w.Close();
  }
  w.Key("status"), w.Str(r.response_status.status);
  w.Key("reason"), w.Str(r.response_status.reason);
  w.Key("code"), w.Raw(std::to_string(r.response_status.code));
  w.Close();
  w.Key("requestReceivedTimestamp"), w.Str(FormatTime(r.request_received_timestamp));
  w.Key("stageTimestamp"), w.Str(FormatTime(r.stage_timestamp));
  w.Key("annotations");
  w.Open();
  w.Key("authorization.k8s.io/decision"), w.Str(r.annotations.authorization_k8s_io_decision);
  w.Key("authorization.k8s.io/reason"), w.Str(r.annotations.authorization_k8s_io_reason);
  w.Close();
  w.Key("clusterName"), w.Str(r.cluster_name);
  w.Key("extraExplain");
  // Unset gives null, while a map that is present but empty gives {}.
  if (!r.extra_explain) {
    w.Raw("null");
  } else {
    w.Open();
    for (const auto& [k, v] : *r.extra_explain) {
      w.Key(k.c_str());
      w.Str(v);
    }
    w.Close();
  }
  w.Close();
  return w.Take();
}

}  // namespace ombrix::api::auditsdk::v1alpha1
