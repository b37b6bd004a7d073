// Navigation, proxy routes and configuration documents of the
// global-management product. The system reads and writes none of them.
#pragma once

#include "ombrix.io/api/crd/v1alpha1/common.h"

namespace ombrix::api::crd::v1alpha1 {

// Placement of a navigation entry; its text form is the value itself.
using PositionType = std::string;

// Always written as an object by the entry that holds it: with no permissions it becomes {} and
// does not disappear.
struct VisibleDependency {
  std::vector<std::string> permissions;
  friend bool operator==(const VisibleDependency&, const VisibleDependency&) = default;
};

// One navigation entry; nested menu entries are entries again, to any depth.
struct GProductNavigatorSpec {
  std::string name;
  std::string gproduct;
  std::string category;  // the name of a NavigatorCategory
  std::string url;
  std::string icon_name;
  std::string icon_url;
  std::string target;
  // Zero is written like any other value, so an entry without an order comes back out with
  // "order":0.
  int64_t order = 0;
  StringMap localized_name;
  // An entry whose JSON lacks the key decodes as false, and is then written with "visible":false.
  bool visible = false;
  std::string parent_gproduct;
  bool is_custom = false;
  // A vector may name the type that is still being defined here. Entries are held by value, so
  // copying an entry copies its whole subtree, and equality compares the subtrees in order.
  std::vector<GProductNavigatorSpec> menus;
  VisibleDependency visible_dependency;
  PositionType position_type;
  friend bool operator==(const GProductNavigatorSpec&, const GProductNavigatorSpec&) = default;
};

// Has no members, so any two compare equal and the JSON form is {}.
struct GProductNavigatorStatus {
  friend bool operator==(const GProductNavigatorStatus&, const GProductNavigatorStatus&) = default;
};

// The status member is there only so that "status":{} is written; removing it would change the
// JSON of the object.
struct GProductNavigator {
  kube::TypeMeta type_meta;
  kube::ObjectMeta metadata;
  GProductNavigatorSpec spec;
  GProductNavigatorStatus status;
  friend bool operator==(const GProductNavigator&, const GProductNavigator&) = default;
};
using GProductNavigatorList = kube::ObjectList<GProductNavigator>;

// Unlike the localized names in the product registry, the map here is not optional: null and empty
// are not told apart, and an empty map leaves no key.
struct NavigatorCategorySpec {
  std::string name;
  int64_t order = 0;
  StringMap localized_name;
  bool is_custom = false;
  friend bool operator==(const NavigatorCategorySpec&, const NavigatorCategorySpec&) = default;
};

// Written as {}, as for GProductNavigatorStatus.
struct NavigatorCategoryStatus {
  friend bool operator==(const NavigatorCategoryStatus&, const NavigatorCategoryStatus&) = default;
};

struct NavigatorCategory {
  kube::TypeMeta type_meta;
  kube::ObjectMeta metadata;
  NavigatorCategorySpec spec;
  NavigatorCategoryStatus status;
  friend bool operator==(const NavigatorCategory&, const NavigatorCategory&) = default;
};
using NavigatorCategoryList = kube::ObjectList<NavigatorCategory>;

// The two strings are independent, and an empty one means that its key is left out. Neither set
// gives {}, which the enclosing match still writes as "uri":{}.
struct ProxiesMatchUri {
  std::string prefix;
  std::string exact;
  friend bool operator==(const ProxiesMatchUri&, const ProxiesMatchUri&) = default;
};

struct ProxiesMatch {
  ProxiesMatchUri uri;
  friend bool operator==(const ProxiesMatch&, const ProxiesMatch&) = default;
};

struct ProxiesRewrite {
  std::string uri;
  friend bool operator==(const ProxiesRewrite&, const ProxiesRewrite&) = default;
};

// An empty host and port 0 both stand for "not given", since neither is written. A port of 0
// therefore cannot be expressed in the JSON.
struct ProxiesDestination {
  std::string host;
  int64_t port = 0;
  friend bool operator==(const ProxiesDestination&, const ProxiesDestination&) = default;
};

// One proxy route.
struct Proxies {
  std::string name;
  StringMap labels;
  ProxiesMatch match;
  ProxiesRewrite rewrite;
  ProxiesDestination destination;
  std::string token_to_cookie;
  bool authn_check = false;
  friend bool operator==(const Proxies&, const Proxies&) = default;
};

struct GProductProxySpec {
  // An entry may be null and keeps its index. A list of one null and one default route is written
  // as [null,{"match":{"uri":{}},"rewrite":{},"destination":{}}], so code that walks the list has
  // to test each entry before using it.
  std::vector<std::optional<Proxies>> proxies;
  std::string gproduct;
  friend bool operator==(const GProductProxySpec&, const GProductProxySpec&) = default;
};

struct GProductProxyStatus {
  std::string virtual_service;
  std::string authorization_policy;
  // Absent and empty are different values here and compare unequal; absent is written as null.
  std::optional<std::vector<Condition>> conditions;
  friend bool operator==(const GProductProxyStatus&, const GProductProxyStatus&) = default;
};

struct GProductProxy {
  kube::TypeMeta type_meta;
  kube::ObjectMeta metadata;
  GProductProxySpec spec;
  GProductProxyStatus status;
  friend bool operator==(const GProductProxy&, const GProductProxy&) = default;
};
using GProductProxyList = kube::ObjectList<GProductProxy>;

// The configuration itself sits in the untyped "spec" of OmbrixConfig, so conditions are the only
// typed content of the kind.
struct OmbrixConfigStatus {
  std::optional<std::vector<Condition>> conditions;
  friend bool operator==(const OmbrixConfigStatus&, const OmbrixConfigStatus&) = default;
};

struct OmbrixConfig {
  kube::TypeMeta type_meta;
  kube::ObjectMeta metadata;
  // The JSON value of "spec" as read, members in their order; absent for a
  // missing or null "spec".
  std::optional<kube::Json> spec;
  OmbrixConfigStatus status;
  friend bool operator==(const OmbrixConfig&, const OmbrixConfig&) = default;
};
using OmbrixConfigList = kube::ObjectList<OmbrixConfig>;

// The JsonFields overloads describe each record to the shared JSON code. The pointer argument only
// selects the overload and is never read. Each tuple entry ties a JSON key to a member, and the
// tuple order is the order of the keys in the output, so reordering entries changes the encoded
// text.
constexpr auto JsonFields(const VisibleDependency*) {
  return std::tuple{OmitEmpty("permissions", &VisibleDependency::permissions)};
}
constexpr auto JsonFields(const GProductNavigatorSpec*) {
  using T = GProductNavigatorSpec;
  // Always writes the key even for an empty value; OmitEmpty drops empty strings, lists and maps,
  // zero and false, but never a nested record. A default entry thus has "order":0 and
  // "visible":false, no "menus" and no "positionType", yet still "visibleDependency":{}.
  return std::tuple{Always("name", &T::name),
                    Always("gproduct", &T::gproduct),
                    Always("category", &T::category),
                    Always("url", &T::url),
                    Always("iconName", &T::icon_name),
                    Always("iconUrl", &T::icon_url),
                    Always("target", &T::target),
                    Always("order", &T::order),
                    OmitEmpty("localizedName", &T::localized_name),
                    Always("visible", &T::visible),
                    Always("parentGProduct", &T::parent_gproduct),
                    Always("isCustom", &T::is_custom),
                    OmitEmpty("menus", &T::menus),
                    OmitEmpty("visibleDependency", &T::visible_dependency),
                    OmitEmpty("positionType", &T::position_type)};
}
// An empty tuple makes the record encode as {}.
constexpr auto JsonFields(const GProductNavigatorStatus*) { return std::tuple{}; }
constexpr auto JsonFields(const NavigatorCategorySpec*) {
  using T = NavigatorCategorySpec;
  return std::tuple{Always("name", &T::name), Always("order", &T::order),
                    OmitEmpty("localizedName", &T::localized_name), Always("isCustom", &T::is_custom)};
}
constexpr auto JsonFields(const NavigatorCategoryStatus*) { return std::tuple{}; }
constexpr auto JsonFields(const ProxiesMatchUri*) {
  return std::tuple{OmitEmpty("prefix", &ProxiesMatchUri::prefix), OmitEmpty("exact", &ProxiesMatchUri::exact)};
}
// OmitEmpty has no effect on a record member, so "uri" is present even when both of its strings
// are empty.
constexpr auto JsonFields(const ProxiesMatch*) { return std::tuple{OmitEmpty("uri", &ProxiesMatch::uri)}; }
constexpr auto JsonFields(const ProxiesRewrite*) { return std::tuple{OmitEmpty("uri", &ProxiesRewrite::uri)}; }
constexpr auto JsonFields(const ProxiesDestination*) {
  return std::tuple{OmitEmpty("host", &ProxiesDestination::host), OmitEmpty("port", &ProxiesDestination::port)};
}
constexpr auto JsonFields(const Proxies*) {
  using T = Proxies;
  // A default route encodes as {"match":{"uri":{}},"rewrite":{},"destination":{}}. Since a false
  // "authnCheck" is dropped, a route that says false and one that says nothing look the same after
  // a round trip.
  return std::tuple{OmitEmpty("name", &T::name),
                    OmitEmpty("labels", &T::labels),
                    OmitEmpty("match", &T::match),
                    OmitEmpty("rewrite", &T::rewrite),
                    OmitEmpty("destination", &T::destination),
                    OmitEmpty("tokenToCookie", &T::token_to_cookie),
                    OmitEmpty("authnCheck", &T::authn_check)};
}
constexpr auto JsonFields(const GProductProxySpec*) {
  // The list is dropped only when it has no entries; a list holding just a null is still written.
  return std::tuple{OmitEmpty("proxies", &GProductProxySpec::proxies),
                    Always("gproduct", &GProductProxySpec::gproduct)};
}
constexpr auto JsonFields(const GProductProxyStatus*) {
  using T = GProductProxyStatus;
  // A default status is {"conditions":null}: both names vanish while empty, the conditions do not.
  return std::tuple{OmitEmpty("virtualService", &T::virtual_service),
                    OmitEmpty("authorizationPolicy", &T::authorization_policy),
                    Always("conditions", &T::conditions)};
}
constexpr auto JsonFields(const OmbrixConfigStatus*) {
  return std::tuple{Always("conditions", &OmbrixConfigStatus::conditions)};
}
// The object kinds share ObjectFields for their outer keys, so only specs and statuses list their
// fields by hand.
constexpr auto JsonFields(const GProductNavigator*) { return kube::ObjectFields<GProductNavigator>(); }
constexpr auto JsonFields(const NavigatorCategory*) { return kube::ObjectFields<NavigatorCategory>(); }
constexpr auto JsonFields(const GProductProxy*) { return kube::ObjectFields<GProductProxy>(); }
// With no spec the key is still written, as "spec":null. A present one keeps its member order, so
// {"zeta":1,"alpha":2} is not sorted on the way out.
constexpr auto JsonFields(const OmbrixConfig*) { return kube::ObjectFields<OmbrixConfig>(); }

}  // namespace ombrix::api::crd::v1alpha1

// GProductNavigator and NavigatorCategory carry a status but their clients
// have no status update.
OMBRIX_RESOURCE_TRAITS(ombrix::api::crd::v1alpha1, GProductNavigator, "v1alpha1", "gproductnavigators",
                       "gproductnavigator", false, false);
OMBRIX_RESOURCE_TRAITS(ombrix::api::crd::v1alpha1, NavigatorCategory, "v1alpha1", "navigatorcategories",
                       "navigatorcategory", false, false);
// The last two arguments are namespaced and has_status, both plain booleans that are easy to swap.
// This kind is cluster-wide and has its status written through the sub-resource.
OMBRIX_RESOURCE_TRAITS(ombrix::api::crd::v1alpha1, GProductProxy, "v1alpha1", "gproductproxies", "gproductproxy", false,
                       true);
OMBRIX_RESOURCE_TRAITS(ombrix::api::crd::v1alpha1, OmbrixConfig, "v1alpha1", "ombrixconfigs", "ombrixconfig", false,
                       true);
