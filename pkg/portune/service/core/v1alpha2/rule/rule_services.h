// The workspace-scoped Rules and RuleEndpoints services of
// vorn.io.api.core.v1alpha2.
#pragma once

#include "core/v1alpha2/rule/rule.pb.h"
#include "core/v1alpha2/ruleendpoint/ruleendpoint.pb.h"
#include "pkg/portune/biz/rule/rule_endpoint_service.h"
#include "pkg/portune/biz/rule/rule_service.h"
#include "pkg/portune/servicetable/service_table.h"

namespace vorn::portune::service::core::v1alpha2 {

namespace rulepb = ::vorn::io::api::core::v1alpha2::rule;
namespace endpointpb = ::vorn::io::api::core::v1alpha2::ruleendpoint;

// The endpoint messages have a package of their own here, apart from the rule messages, while in
// v1alpha1 both share one.
struct RuleEndpointMessages {
  using RuleEndpoint = endpointpb::RuleEndpoint;
  using CreateRuleEndpointRequest = endpointpb::CreateRuleEndpointRequest;
  using ListRuleEndpointRequest = endpointpb::ListRuleEndpointRequest;
  using ListRuleEndpointResponse = endpointpb::ListRuleEndpointResponse;
  using DeleteRuleEndpointRequest = endpointpb::DeleteRuleEndpointRequest;
  // Uses the services' common package, so the endpoint and rule services cannot get different
  // answers.
  static constexpr bool kWorkspaceScoped = servicetable::PackageChecksReach("vorn.io.api.core.v1alpha2");
};

// Takes its endpoint list response from the ruleendpoint package, so it is the very type that
// RuleEndpointMessages names and not a copy in the rule package.
struct RuleMessages {
  using Rule = rulepb::Rule;
  using CreateRuleRequest = rulepb::CreateRuleRequest;
  using GetRuleRequest = rulepb::GetRuleRequest;
  using ListRuleRequest = rulepb::ListRuleRequest;
  using ListRuleResponse = rulepb::ListRuleResponse;
  using DeleteRuleRequest = rulepb::DeleteRuleRequest;
  using ListRuleEndpointResponse = endpointpb::ListRuleEndpointResponse;
  // Differs from v1alpha1's "vorn.io/rule": an annotation under one key is not found by looking up
  // the other.
  static constexpr char kAnnotationKey[] = "vorn.io/newRule";
  // Follows the key above, as "rule" does in v1alpha1; change the two together.
  static constexpr char kRuleWord[] = "newRule";
  // Independent of the annotation key: the reach rule follows from the package name alone.
  static constexpr bool kWorkspaceScoped = servicetable::PackageChecksReach("vorn.io.api.core.v1alpha2");
};

using RuleEndpointService = biz::rule::RuleEndpointService<RuleEndpointMessages>;
using RuleService = biz::rule::RuleService<RuleMessages>;

}  // namespace vorn::portune::service::core::v1alpha2
