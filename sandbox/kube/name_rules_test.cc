/*
 * Pins down which rule applies to which kind and the exact text of each failure. The first test
 * runs a table of names through NameProblems and compares complete cause lists, so a missing,
 * extra or reordered cause fails it. The second covers what the table can't express: a
 * definition's name that depends on its spec, and objects that carry a generateName beside the
 * name.
 */
#include "sandbox/kube/name_rules.h"

#include <gtest/gtest.h>

namespace vorn::sandbox::kube {
namespace {

namespace k = kubeclient;
using k::Json;

// One type for each way a rule is chosen: ConfigMap stands for the kinds that take the default,
// the other three have a rule of their own.
const ResourceType kConfigMap = ResourceType::BuiltIn("", "v1", "ConfigMap", "configmaps", true, false, false);
const ResourceType kNamespace = ResourceType::BuiltIn("", "v1", "Namespace", "namespaces", false, true, false);
const ResourceType kService = ResourceType::BuiltIn("", "v1", "Service", "services", true, true, false);
const ResourceType kCrd = ResourceType::BuiltIn("apiextensions.k8s.io", "v1", "CustomResourceDefinition",
                                                "customresourcedefinitions", false, true, true);

// The expected texts are written out in full instead of being built from the rules, so a change of
// wording or pattern there shows up here.
constexpr char kSubdomainRule[] =
    "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or '.', and must start "
    "and end with an alphanumeric character (e.g. 'example.com', regex used for validation is "
    "'[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*')";
// The two blanks before "or" are intended: the first example ends in "', " and the joiner begins
// with another blank.
constexpr char kLabelRule[] =
    "a lowercase RFC 1123 label must consist of lower case alphanumeric characters or '-', and must start and end "
    "with an alphanumeric character (e.g. 'my-name',  or '123-abc', regex used for validation is "
    "'[a-z0-9]([-a-z0-9]*[a-z0-9])?')";
constexpr char kDNS1035Rule[] =
    "a DNS-1035 label must consist of lower case alphanumeric characters or '-', start with an alphabetic "
    "character, and end with an alphanumeric character (e.g. 'my-name',  or 'abc-123', regex used for validation "
    "is '[a-z]([-a-z0-9]*[a-z0-9])?')";

// Holds no kind, since the rule is chosen by the ResourceType passed beside the object.
Json Named(const std::string& name) { return Json{{"metadata", {{"name", name}}}}; }

TEST(NameRulesTest, EachKindChecksItsNameByItsOwnRuleInTheServersWords) {
  struct Case {
    const char* what;
    // A reference, so a case must name a type that outlives the table, as the constants above do.
    const ResourceType& type;
    std::string name;
    std::vector<std::string> problems;  // the causes' messages after "Invalid value: <name>: "
  };
  // 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253 characters, exactly the limit. One more letter keeps the
  // form valid, so that case expects the length problem alone.
  const std::string longest_subdomain = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                        std::string(63, 'c') + "." + std::string(61, 'd');
  // The NUL case passes its length of 3 explicitly; built from the bare literal, the string would
  // end at the NUL and be the valid name "a".
  const std::vector<Case> cases = {
      {"dotted subdomain", kConfigMap, "kube-root.ca-1", {}},
      {"digits first", kConfigMap, "1st", {}},
      {"253 characters", kConfigMap, longest_subdomain, {}},
      {"254 characters", kConfigMap, longest_subdomain + "e", {"must be no more than 253 characters"}},
      {"upper case", kConfigMap, "Config", {kSubdomainRule}},
      {"ends with a dash", kConfigMap, "config-", {kSubdomainRule}},
      {"empty label between dots", kConfigMap, "a..b", {kSubdomainRule}},
      {"slash", kConfigMap, "a/b", {kSubdomainRule}},
      {"NUL", kConfigMap, std::string("a\0b", 3), {kSubdomainRule}},
      {"right-to-left mark", kConfigMap, "a\u200fb", {kSubdomainRule}},
      {"emoji", kConfigMap, "unit-\U0001F600", {kSubdomainRule}},
      {"too long and upper case", kConfigMap, std::string(254, 'A'),
       {"must be no more than 253 characters", kSubdomainRule}},
      {"namespace label", kNamespace, "kubeedge", {}},
      {"namespace with a dot", kNamespace, "a.b", {"must not contain dots"}},
      {"namespace of 64 characters", kNamespace, std::string(64, 'n'), {"must be no more than 63 characters"}},
      {"namespace upper case", kNamespace, "Kube", {kLabelRule}},
      {"service", kService, "cloudcore", {}},
      {"service starting with a digit", kService, "1abc", {kDNS1035Rule}},
  };
  for (const Case& c : cases) {
    // Names the failing row in the output, as all rows share one assertion.
    SCOPED_TRACE(c.what);
    std::vector<k::StatusCause> want;
    for (const auto& p : c.problems) {
      want.push_back({"FieldValueInvalid", "Invalid value: " + k::Quote(c.name) + ": " + p, "metadata.name"});
    }
    EXPECT_EQ(NameProblems(c.type, Named(c.name)), want);
  }
}

TEST(NameRulesTest, DefinitionsAreNamedPluralDotGroupAndPrefixesMayEndInADash) {
  Json crd = Json{{"metadata", {{"name", "widgets.example.com"}}},
                  {"spec", {{"group", "example.com"}, {"names", {{"plural", "widgets"}}}}}};
  EXPECT_TRUE(NameProblems(kCrd, crd).empty());
  // Still a valid subdomain, so the mismatch with "widgets.example.com" from the spec is the only
  // cause expected.
  crd["metadata"]["name"] = "gadgets.example.com";
  EXPECT_EQ(NameProblems(kCrd, crd),
            (std::vector<k::StatusCause>{{"FieldValueInvalid",
                                          "Invalid value: \"gadgets.example.com\": must be "
                                          "spec.names.plural+\".\"+spec.group",
                                          "metadata.name"}}));

  // A generated name is checked as made, its prefix as a prefix.
  EXPECT_TRUE(NameProblems(kConfigMap, Json{{"metadata", {{"generateName", "job-"}, {"name", "job-x7k2p"}}}}).empty());
  // Masking the dash gives "Joba", which still fails for its capital letter, while the message
  // must quote "Job-" as it was sent.
  auto bad = NameProblems(kConfigMap, Json{{"metadata", {{"generateName", "Job-"}, {"name", "Job-x7k2p"}}}});
  // Stops the test on a wrong count, because the lines below index into the list. The prefix's
  // cause comes before the name's.
  ASSERT_EQ(bad.size(), 2u);
  EXPECT_EQ(bad[0].field, "metadata.generateName");
  EXPECT_EQ(bad[0].message, std::string("Invalid value: \"Job-\": ") + kSubdomainRule);
  EXPECT_EQ(bad[1].field, "metadata.name");
}

}  // namespace
}  // namespace vorn::sandbox::kube
