// The Rules and RuleEndpoints services of vorn.io.api.core.v1alpha1.
#pragma once

#include "core/v1alpha1/rule.pb.h"
#include "core/v1alpha1/ruleendpoint.pb.h"
#include "pkg/portune/biz/rule/rule_endpoint_service.h"
#include "pkg/portune/biz/rule/rule_service.h"
#include "pkg/portune/servicetable/service_table.h"

namespace vorn::portune::service::core::v1alpha1 {

namespace rulepb = ::vorn::io::api::core::v1alpha1;

// Message types for the shared RuleEndpointService template. RuleMessages names the same
// ListRuleEndpointResponse, so both services work with one endpoint list type.
struct RuleEndpointMessages {
  using RuleEndpoint = rulepb::RuleEndpoint;
  using CreateRuleEndpointRequest = rulepb::CreateRuleEndpointRequest;
  using ListRuleEndpointRequest = rulepb::ListRuleEndpointRequest;
  using ListRuleEndpointResponse = rulepb::ListRuleEndpointResponse;
  using DeleteRuleEndpointRequest = rulepb::DeleteRuleEndpointRequest;
  // Evaluated at compile time for the service's package; RuleMessages asks with the same name, so
  // both rule services get the same answer.
  static constexpr bool kWorkspaceScoped = servicetable::PackageChecksReach("vorn.io.api.core.v1alpha1");
};

// Besides its own messages, the rule service needs the endpoint list response, which is why that
// type appears here too.
struct RuleMessages {
  using Rule = rulepb::Rule;
  using CreateRuleRequest = rulepb::CreateRuleRequest;
  using GetRuleRequest = rulepb::GetRuleRequest;
  using ListRuleRequest = rulepb::ListRuleRequest;
  using ListRuleResponse = rulepb::ListRuleResponse;
  using DeleteRuleRequest = rulepb::DeleteRuleRequest;
  using ListRuleEndpointResponse = rulepb::ListRuleEndpointResponse;
  // The v1alpha2 struct has "vorn.io/newRule" here, so the two versions do not share an annotation
  // key. Changing the text would leave annotations already stored under it unmatched.
  static constexpr char kAnnotationKey[] = "vorn.io/rule";
  // The word matches the last part of the annotation key; keep the two in step.
  static constexpr char kRuleWord[] = "rule";
  static constexpr bool kWorkspaceScoped = servicetable::PackageChecksReach("vorn.io.api.core.v1alpha1");
};

using RuleEndpointService = biz::rule::RuleEndpointService<RuleEndpointMessages>;
using RuleService = biz::rule::RuleService<RuleMessages>;

}  // namespace vorn::portune::service::core::v1alpha1
