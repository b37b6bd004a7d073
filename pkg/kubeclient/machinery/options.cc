/*
 * Turns request options into query parameters or a delete body, and reads both back. On the way
 * out, ToQuery collects the parameters in a list and EncodeQuery sorts, escapes and joins them. On
 * the way in, ParseQuery splits and unescapes the text, and ListOptionsFromQuery picks out the
 * keys it knows. The delete options travel as JSON instead, through the field helpers of the
 * metadata code.
 */
#include "pkg/kubeclient/machinery/options.h"

#include <algorithm>
#include <cctype>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "pkg/kubeclient/machinery/meta.h"

namespace vorn::kubeclient::inline machinery {
namespace {

void AddIf(QueryParams& q, const char* key, const std::string& v) {
  if (!v.empty()) q.emplace_back(key, v);
}
// A string literal passed as the value would select this overload, since pointer to bool is
// preferred over building a std::string; pass a std::string for text.
void AddIf(QueryParams& q, const char* key, bool v) {
  if (v) q.emplace_back(key, "true");
}
// Repeats the key for each value, so an empty list adds nothing.
void AddAll(QueryParams& q, const char* key, const std::vector<std::string>& v) {
  for (const auto& e : v) q.emplace_back(key, e);
}

int FromHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Lets QueryUnescape tell a non-hex character from the digit 0.
  return -1;
}

// As the API server reads a boolean parameter: only "0" and "false" in any
// case are false ("watch=True" from the python client watches).
bool QueryBool(std::string_view v) {
  // An empty value counts as true, so a bare "watch" in a query, which ParseQuery stores with "",
  // turns watching on.
  return v != "0" && !absl::EqualsIgnoreCase(absl::string_view(v.data(), v.size()), "false");
}

}  // namespace

std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // The unsigned type matters: a negative char is not a valid argument to isalnum and would give a
  // negative index into kHex.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // High four bits first, then the low four: "/" is 0x2F, giving digits 2 and 15, so "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string QueryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && FromHex(s[i + 1]) >= 0 && FromHex(s[i + 2]) >= 0) {
      // For "%2F" this is 2 * 16 + 15 = 47, the code of "/". The two digits are then skipped, and
      // the loop's own step passes the "%".
      out += static_cast<char>(FromHex(s[i + 1]) * 16 + FromHex(s[i + 2]));
      i += 2;
    } else {
      // A "%" not followed by two hex digits also ends up here and is kept as it stands: "50%"
      // stays "50%", with no error.
      out += s[i];
    }
  }
  return out;
}

std::string EncodeQuery(const QueryParams& params) {
  QueryParams sorted = params;
  // The sort must be stable so that values of a repeated key keep their order: b=2, a=1, b=1
  // becomes "a=1&b=2&b=1".
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : sorted) {
    if (!out.empty()) out += '&';
    out += QueryEscape(k);
    out += '=';
    out += QueryEscape(v);
  }
  return out;
}

QueryParams ParseQuery(std::string_view query) {
  QueryParams out;
  if (query.empty()) return out;
  // Splitting comes before unescaping, so an escaped "&" or "=" inside a value is not taken for a
  // separator. Empty parts are dropped: "a=1&&b=2" gives two entries.
  for (absl::string_view part : absl::StrSplit(absl::string_view(query.data(), query.size()), '&', absl::SkipEmpty())) {
    // Only the first "=" separates key from value, so "labelSelector=app=web" yields the value
    // "app=web".
    auto eq = part.find('=');
    if (eq == absl::string_view::npos) {
      out.emplace_back(QueryUnescape(std::string_view(part.data(), part.size())), "");
    } else {
      out.emplace_back(QueryUnescape(std::string_view(part.data(), eq)),
                       QueryUnescape(std::string_view(part.data() + eq + 1, part.size() - eq - 1)));
    }
  }
  return out;
}

std::optional<std::string> QueryValue(const QueryParams& params, std::string_view key) {
  for (const auto& [k, v] : params) {
    if (k == key) return v;
  }
  return std::nullopt;
}

QueryParams ToQuery(const ListOptions& o) {
  QueryParams q;
  AddIf(q, "labelSelector", o.label_selector);
  AddIf(q, "fieldSelector", o.field_selector);
  AddIf(q, "watch", o.watch);
  AddIf(q, "allowWatchBookmarks", o.allow_watch_bookmarks);
  AddIf(q, "resourceVersion", o.resource_version);
  AddIf(q, "resourceVersionMatch", o.resource_version_match);
  // Being optional, a timeout of 0 is still sent once set, whereas a limit of 0 means unset and is
  // left out.
  if (o.timeout_seconds) q.emplace_back("timeoutSeconds", std::to_string(*o.timeout_seconds));
  if (o.limit != 0) q.emplace_back("limit", std::to_string(o.limit));
  AddIf(q, "continue", o.continue_);
  // Sent as "false" too when set, which the bool form of AddIf would drop.
  if (o.send_initial_events) q.emplace_back("sendInitialEvents", *o.send_initial_events ? "true" : "false");
  return q;
}

QueryParams ToQuery(const GetOptions& o) {
  QueryParams q;
  AddIf(q, "resourceVersion", o.resource_version);
  return q;
}

QueryParams ToQuery(const CreateOptions& o) {
  QueryParams q;
  AddAll(q, "dryRun", o.dry_run);
  AddIf(q, "fieldManager", o.field_manager);
  AddIf(q, "fieldValidation", o.field_validation);
  return q;
}

QueryParams ToQuery(const PatchOptions& o) {
  QueryParams q;
  AddAll(q, "dryRun", o.dry_run);
  if (o.force) q.emplace_back("force", *o.force ? "true" : "false");
  AddIf(q, "fieldManager", o.field_manager);
  AddIf(q, "fieldValidation", o.field_validation);
  return q;
}

ListOptions ListOptionsFromQuery(const QueryParams& q) {
  ListOptions o;
  // Unknown keys are ignored. When a key repeats, later values overwrite earlier ones, while
  // QueryValue returns the first.
  for (const auto& [k, v] : q) {
    if (k == "labelSelector") o.label_selector = v;
    if (k == "fieldSelector") o.field_selector = v;
    if (k == "watch") o.watch = QueryBool(v);
    if (k == "allowWatchBookmarks") o.allow_watch_bookmarks = QueryBool(v);
    if (k == "resourceVersion") o.resource_version = v;
    if (k == "resourceVersionMatch") o.resource_version_match = v;
    int64_t n = 0;
    // Text that is not a whole number that fits leaves the field as it was, so
    // "timeoutSeconds=abc" alone keeps the timeout unset.
    if (k == "timeoutSeconds" && absl::SimpleAtoi(v, &n)) o.timeout_seconds = n;
    if (k == "limit" && absl::SimpleAtoi(v, &n)) o.limit = n;
    if (k == "continue") o.continue_ = v;
    if (k == "sendInitialEvents") o.send_initial_events = QueryBool(v);
  }
  return o;
}

Json DeleteOptionsBody(const DeleteOptions& o, std::string_view group_version) {
  Json j = Json::object();
  j["kind"] = "DeleteOptions";
  j["apiVersion"] = std::string(group_version);
  WriteOptional(j, "gracePeriodSeconds", o.grace_period_seconds);
  // Preconditions that are set but hold neither member are written as {}, and
  // DeleteOptionsFromJson reads that back as set.
  if (o.preconditions) {
    Json p = Json::object();
    WriteOptional(p, "uid", o.preconditions->uid);
    WriteOptional(p, "resourceVersion", o.preconditions->resource_version);
    j["preconditions"] = p;
  }
  WriteOptional(j, "orphanDependents", o.orphan_dependents);
  WriteOptional(j, "propagationPolicy", o.propagation_policy);
  SetIfNotEmpty(j, "dryRun", o.dry_run);
  return j;
}

DeleteOptions DeleteOptionsFromJson(const Json& j) {
  DeleteOptions o;
  // Anything but an object, such as null, gives options with nothing set instead of an error.
  // Inside an object, a member of the wrong type still makes ReadField throw WrongJsonType.
  if (!j.is_object()) return o;
  ReadField(j, "gracePeriodSeconds", o.grace_period_seconds);
  if (auto it = j.find("preconditions"); it != j.end() && it->is_object()) {
    Preconditions p;
    ReadField(*it, "uid", p.uid);
    ReadField(*it, "resourceVersion", p.resource_version);
    o.preconditions = p;
  }
  ReadField(j, "orphanDependents", o.orphan_dependents);
  ReadField(j, "propagationPolicy", o.propagation_policy);
  ReadField(j, "dryRun", o.dry_run);
  return o;
}

}  // namespace vorn::kubeclient::machinery
