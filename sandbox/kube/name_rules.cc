#include "sandbox/kube/name_rules.h"

#include <functional>

#include "absl/strings/str_cat.h"
#include "re2/re2.h"

namespace vorn::sandbox::kube {
namespace k = kubeclient;
namespace {

constexpr char kLabelFormat[] = "[a-z0-9]([-a-z0-9]*[a-z0-9])?";
constexpr char kSubdomainFormat[] = "[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*";
constexpr char kDNS1035Format[] = "[a-z]([-a-z0-9]*[a-z0-9])?";
constexpr size_t kLabelMaxLength = 63;
constexpr size_t kSubdomainMaxLength = 253;

const RE2& Label() {
  static const RE2 re(kLabelFormat);
  return re;
}
const RE2& Subdomain() {
  static const RE2 re(kSubdomainFormat);
  return re;
}
const RE2& DNS1035() {
  static const RE2 re(kDNS1035Format);
  return re;
}

std::string MaxLengthError(size_t n) { return absl::StrCat("must be no more than ", n, " characters"); }

// The server's wording, its double space after a first example included.
std::string RegexError(const std::string& message, const char* format, std::vector<std::string> examples) {
  std::string out = message + " (e.g. ";
  for (size_t i = 0; i < examples.size(); ++i) {
    if (i > 0) out += " or ";
    absl::StrAppend(&out, "'", examples[i], "', ");
  }
  absl::StrAppend(&out, "regex used for validation is '", format, "')");
  return out;
}

using Rule = std::function<std::vector<std::string>(const std::string&)>;

// A generateName is checked as a prefix: a trailing '-' is fine there.
std::string MaskTrailingDash(std::string prefix) {
  if (prefix.size() > 1 && prefix.back() == '-') prefix.back() = 'a';
  return prefix;
}

Rule RuleOf(const ResourceType& t, const k::Json& object) {
  if (t.group.empty() && t.kind == "Namespace") return DNS1123LabelProblems;
  if (t.group.empty() && t.kind == "Service") return DNS1035LabelProblems;
  if (t.group == "apiextensions.k8s.io" && t.kind == "CustomResourceDefinition") {
    std::string required;
    if (auto spec = object.find("spec"); spec != object.end() && spec->is_object()) {
      const k::Json names = spec->value("names", k::Json::object());
      required = absl::StrCat(names.is_object() ? names.value("plural", "") : "", ".", spec->value("group", ""));
    }
    return [required](const std::string& name) {
      auto out = DNS1123SubdomainProblems(name);
      if (name != required) out.push_back("must be spec.names.plural+\".\"+spec.group");
      return out;
    };
  }
  return DNS1123SubdomainProblems;
}

std::string MetaText(const k::Json& object, const char* key) {
  auto meta = object.find("metadata");
  if (meta == object.end() || !meta->is_object()) return "";
  auto v = meta->find(key);
  return v != meta->end() && v->is_string() ? v->get<std::string>() : "";
}

}  // namespace

std::vector<std::string> DNS1123LabelProblems(const std::string& value) {
  std::vector<std::string> out;
  if (value.size() > kLabelMaxLength) out.push_back(MaxLengthError(kLabelMaxLength));
  if (!RE2::FullMatch(value, Label())) {
    if (RE2::FullMatch(value, Subdomain())) {
      out.push_back("must not contain dots");
    } else {
      out.push_back(RegexError("a lowercase RFC 1123 label must consist of lower case alphanumeric characters or '-', "
                               "and must start and end with an alphanumeric character",
                               kLabelFormat, {"my-name", "123-abc"}));
    }
  }
  return out;
}

std::vector<std::string> DNS1123SubdomainProblems(const std::string& value) {
  std::vector<std::string> out;
  if (value.size() > kSubdomainMaxLength) out.push_back(MaxLengthError(kSubdomainMaxLength));
  if (!RE2::FullMatch(value, Subdomain())) {
    out.push_back(RegexError("a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' "
                             "or '.', and must start and end with an alphanumeric character",
                             kSubdomainFormat, {"example.com"}));
  }
  return out;
}

std::vector<std::string> DNS1035LabelProblems(const std::string& value) {
  std::vector<std::string> out;
  if (value.size() > kLabelMaxLength) out.push_back(MaxLengthError(kLabelMaxLength));
  if (!RE2::FullMatch(value, DNS1035())) {
    out.push_back(RegexError("a DNS-1035 label must consist of lower case alphanumeric characters or '-', start with "
                             "an alphabetic character, and end with an alphanumeric character",
                             kDNS1035Format, {"my-name", "abc-123"}));
  }
  return out;
}

std::vector<k::StatusCause> NameProblems(const ResourceType& t, const k::Json& object) {
  Rule rule = RuleOf(t, object);
  std::vector<k::StatusCause> out;
  auto check = [&](const char* field, const std::string& value, const std::string& checked) {
    for (auto& problem : rule(checked)) {
      out.push_back(k::StatusCause{"FieldValueInvalid", absl::StrCat("Invalid value: ", k::Quote(value), ": ", problem),
                                   absl::StrCat("metadata.", field)});
    }
  };
  if (std::string prefix = MetaText(object, "generateName"); !prefix.empty()) {
    check("generateName", prefix, MaskTrailingDash(prefix));
  }
  check("name", MetaText(object, "name"), MetaText(object, "name"));
  return out;
}

}  // namespace vorn::sandbox::kube
