/*
 * Checks object names against the syntax of their kind and words each failure as the API server
 * does. A syntax pairs a pattern and a length limit with its message; the public rule functions
 * run a value through one syntax and return the problems as text. NameProblems picks the rule for
 * the resource type, applies it to the prefix and the name, and wraps each problem as a status
 * cause. The only shared state is the syntaxes, each built on first use and constant afterwards.
 */
#include "sandbox/kube/name_rules.h"

#include <functional>
#include <initializer_list>

#include "absl/strings/str_cat.h"
#include "re2/re2.h"

namespace vorn::sandbox::kube {
namespace k = kubeclient;
namespace {

// One name syntax as the server states it when a value breaks it.
struct Syntax {
  // Serves both as the pattern to compile and as the text quoted in the message. It must stay
  // declared before `re`, whose initializer reads it.
  const char* format;
  size_t max_length;
  const char* message;
  std::vector<std::string> examples;
  RE2 re{format};  // compiled once, with the syntax
};

const Syntax& Label() {
  static const Syntax s{"[a-z0-9]([-a-z0-9]*[a-z0-9])?", 63,
                        "a lowercase RFC 1123 label must consist of lower case alphanumeric characters or '-', and "
                        "must start and end with an alphanumeric character",
                        {"my-name", "123-abc"}};
  return s;
}
const Syntax& Subdomain() {
  // The 253 limit covers the whole name; single labels have no limit here, so 200 letters without
  // a dot pass.
  static const Syntax s{"[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*", 253,
                        "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or "
                        "'.', and must start and end with an alphanumeric character",
                        {"example.com"}};
  return s;
}
const Syntax& DNS1035() {
  static const Syntax s{"[a-z]([-a-z0-9]*[a-z0-9])?", 63,
                        "a DNS-1035 label must consist of lower case alphanumeric characters or '-', start with an "
                        "alphabetic character, and end with an alphanumeric character",
                        {"my-name", "abc-123"}};
  return s;
}

// The match must span the whole value, so "a/b" fails although "a" alone would fit.
bool Fits(const Syntax& syntax, const std::string& value) { return RE2::FullMatch(value, syntax.re); }

// The length first, then the form; the server's wording, its double space
// after a first example included.
std::vector<std::string> Problems(const Syntax& syntax, const std::string& value,
                                  const char* form_problem = nullptr) {
  std::vector<std::string> out;
  // Doesn't return yet: 254 capital letters break both the limit and the form, and both are
  // reported.
  if (value.size() > syntax.max_length) {
    out.push_back(absl::StrCat("must be no more than ", syntax.max_length, " characters"));
  }
  if (Fits(syntax, value)) return out;
  if (form_problem != nullptr) {
    out.push_back(form_problem);
    return out;
  }
  std::string text = absl::StrCat(syntax.message, " (e.g. ");
  for (size_t i = 0; i < syntax.examples.size(); ++i) {
    if (i > 0) text += " or ";
    absl::StrAppend(&text, "'", syntax.examples[i], "', ");
  }
  absl::StrAppend(&text, "regex used for validation is '", syntax.format, "')");
  out.push_back(std::move(text));
  return out;
}

// The text at a path of member names; "" where anything on the way is missing
// or of another type.
std::string TextAt(const k::Json& object, std::initializer_list<const char*> path) {
  const k::Json* at = &object;
  for (const char* key : path) {
    if (!at->is_object()) return "";
    auto next = at->find(key);
    if (next == at->end()) return "";
    at = &*next;
  }
  return at->is_string() ? at->get<std::string>() : "";
}

using Rule = std::function<std::vector<std::string>(const std::string&)>;

// A generateName is checked as a prefix: a trailing '-' is fine there.
std::string MaskTrailingDash(std::string prefix) {
  // "job-" is checked as "joba" and passes. A lone "-" is left as it is and fails, since a prefix
  // needs something before the dash.
  if (prefix.size() > 1 && prefix.back() == '-') prefix.back() = 'a';
  return prefix;
}

// Group and kind must both match, so a kind named "Service" in another group falls through to the
// subdomain rule.
Rule RuleOf(const ResourceType& t, const k::Json& object) {
  if (t.group.empty() && t.kind == "Namespace") return DNS1123LabelProblems;
  if (t.group.empty() && t.kind == "Service") return DNS1035LabelProblems;
  if (t.group == "apiextensions.k8s.io" && t.kind == "CustomResourceDefinition") {
    std::string required =
        absl::StrCat(TextAt(object, {"spec", "names", "plural"}), ".", TextAt(object, {"spec", "group"}));
    // Captured by value, because the returned rule outlives this function's locals. If the spec
    // lacks both parts, `required` is ".", which no valid name equals, so the definition is
    // refused.
    return [required](const std::string& name) {
      auto out = DNS1123SubdomainProblems(name);
      if (name != required) out.push_back("must be spec.names.plural+\".\"+spec.group");
      return out;
    };
  }
  return DNS1123SubdomainProblems;
}

}  // namespace

// "a.b" is a subdomain but no label and gets the short text about dots. "Kube" is neither and gets
// the full label message. 64 letters fit both forms, so only the length is reported.
std::vector<std::string> DNS1123LabelProblems(const std::string& value) {
  // A valid subdomain that is no label can only hold dots.
  if (Fits(Subdomain(), value)) return Problems(Label(), value, "must not contain dots");
  return Problems(Label(), value);
}

std::vector<std::string> DNS1123SubdomainProblems(const std::string& value) { return Problems(Subdomain(), value); }

std::vector<std::string> DNS1035LabelProblems(const std::string& value) { return Problems(DNS1035(), value); }

// Expects metadata.name to be filled in already, also for a generated name: a missing name is read
// as "" and breaks the rule.
std::vector<k::StatusCause> NameProblems(const ResourceType& t, const k::Json& object) {
  Rule rule = RuleOf(t, object);
  std::vector<k::StatusCause> out;
  // `value` is what the message quotes and `checked` is what the rule sees; they differ only for a
  // prefix with its dash masked.
  auto check = [&](const char* field, const std::string& value, const std::string& checked) {
    for (auto& problem : rule(checked)) {
      out.push_back(k::StatusCause{"FieldValueInvalid", absl::StrCat("Invalid value: ", k::Quote(value), ": ", problem),
                                   absl::StrCat("metadata.", field)});
    }
  };
  if (std::string prefix = TextAt(object, {"metadata", "generateName"}); !prefix.empty()) {
    check("generateName", prefix, MaskTrailingDash(prefix));
  }
  check("name", TextAt(object, {"metadata", "name"}), TextAt(object, {"metadata", "name"}));
  return out;
}

}  // namespace vorn::sandbox::kube
