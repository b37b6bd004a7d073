// What a rule's answer tells of its two endpoints: their types and whether
// each lies in the cloud or at the edge, as one annotation holding a small
// JSON object. It is written into answers only, never into a cluster.
#pragma once

#include <map>
#include <string>

#include "common/v1alpha1/objectmeta.pb.h"

namespace vorn::portune::biz::rule {

// Endpoint name → its ruleEndpointType.
using EndpointTypes = std::map<std::string, std::string>;

// "edge" for "servicebus" and "eventbus", "cloud" for "rest", "" otherwise.
std::string RuleTypeLocation(const std::string& endpoint_type);

// {"sourcelocation","sourcetype","targetlocation","targettype"}; an endpoint
// the map lacks has an empty type and location.
std::string EndpointInfoJSON(const EndpointTypes& endpoints, const std::string& source, const std::string& target);

// Sets (or replaces) the annotation `key` on the rule's metadata.
template <class Rule>
void AddEndpointInfo(Rule& rule, const EndpointTypes& endpoints, const std::string& key) {
  (*rule.mutable_metadata()->mutable_annotations())[key] =
      EndpointInfoJSON(endpoints, rule.spec().source(), rule.spec().target());
}

}  // namespace vorn::portune::biz::rule
