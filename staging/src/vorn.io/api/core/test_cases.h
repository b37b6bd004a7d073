// Table-driven checks shared by the edge API message tests: a case names a
// message of a package, fills it from protobuf text and states what the two
// validation modes answer.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "google/protobuf/descriptor.h"
#include "google/protobuf/dynamic_message.h"
#include "google/protobuf/message.h"
#include "google/protobuf/text_format.h"
#include "pkg/utils/validate/validator.h"

namespace vorn::api::core::testcases {

// A message of `package` named `type`, filled from protobuf text.
inline std::unique_ptr<google::protobuf::Message> Parse(const std::string& package, const std::string& type,
                                                        const std::string& text) {
  const auto* d = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(package + "." + type);
  EXPECT_NE(d, nullptr) << package << "." << type;
  if (d == nullptr) return nullptr;
  std::unique_ptr<google::protobuf::Message> m(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(d)->New());
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, m.get())) << type << " { " << text << " }";
  return m;
}

struct RuleCase {
  std::string type;   // simple message name
  std::string text;   // the message in protobuf text form
  std::string first;  // Validate's text; "" when it passes
  std::string all;    // ValidateAll's text when it differs from `first`
};

inline void ExpectRuleCases(const std::string& package, const std::vector<RuleCase>& cases) {
  namespace validate = vorn::utils::validate;
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(package + "." + c.type + " { " + c.text.substr(0, 120) + " }");
    auto m = Parse(package, c.type, c.text);
    if (m == nullptr) continue;
    auto first = validate::Validate(*m);
    auto all = validate::ValidateAll(*m);
    EXPECT_EQ(first ? first->Error() : "", c.first);
    EXPECT_EQ(all ? all->Error() : "", c.all.empty() ? c.first : c.all);
    if (first) {
      EXPECT_EQ(first->ErrorName(), c.type + "ValidationError");
    }
    if (all) {
      EXPECT_EQ(all->ErrorName(), c.type + "MultiError");
    }
  }
}

}  // namespace vorn::api::core::testcases
