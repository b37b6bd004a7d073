// The system API as its clients see it: service and method names, REST
// bindings, permission codes and the JSON forms of the answers.
#include <gtest/gtest.h>

#include "google/api/annotations.pb.h"
#include "google/protobuf/descriptor.h"
#include "pkg/utils/protojson/codec.h"
#include "pkg/utils/validate/validator.h"
#include "system/v1alpha1/rpc.pb.h"
#include "system/v1alpha1/types/types.pb.h"
#include "system/v1alpha2/rpc.pb.h"
#include "system/v1alpha2/types/types.pb.h"

namespace {

using google::protobuf::DescriptorPool;
namespace t1 = vorn::io::api::system::v1alpha1::types;
namespace t2 = vorn::io::api::system::v1alpha2::types;
namespace protojson = vorn::utils::protojson;

// One RPC with its HTTP rule flattened. `get` is the path of the primary binding and `additional`
// holds those of the further ones; a binding to another HTTP verb would leave an empty string.
struct Route {
  std::string method;  // full gRPC name
  std::string file;
  std::string get;
  std::vector<std::string> additional;
};

// Looks the services up in the descriptors linked into the binary. Routes come out in the order of
// the given names, then in each service's declaration order, which lets callers address them by
// index.
std::vector<Route> RoutesOf(std::initializer_list<const char*> services) {
  std::vector<Route> out;
  for (const char* name : services) {
    const auto* s = DescriptorPool::generated_pool()->FindServiceByName(name);
    EXPECT_NE(s, nullptr) << name;
    // EXPECT does not stop the function, so an unknown service is recorded as a failure and
    // skipped; the result is then shorter.
    if (s == nullptr) continue;
    for (int i = 0; i < s->method_count(); ++i) {
      const auto* m = s->method(i);
      // A method without the option yields the extension's default, an empty rule, so its `get` is
      // "" and fails the path comparison later.
      const auto& rule = m->options().GetExtension(google::api::http);
      Route r{"/" + s->full_name() + "/" + m->name(), s->file()->name(), rule.get(), {}};
      for (const auto& b : rule.additional_bindings()) r.additional.push_back(b.get());
      EXPECT_TRUE(rule.body().empty()) << r.method;
      EXPECT_FALSE(m->client_streaming() || m->server_streaming()) << r.method;
      out.push_back(std::move(r));
    }
  }
  return out;
}

TEST(SystemApi, EveryMethodHasItsRestBinding) {
  auto routes = RoutesOf({"vorn.io.api.system.v1alpha1.Constants", "vorn.io.api.system.v1alpha1.AddonVersions",
                          "vorn.io.api.system.v1alpha1.User", "vorn.io.api.system.v1alpha1.FeatureGates",
                          "vorn.io.api.system.v1alpha2.User"});
  // Fatal, because the lines below index up to routes[4].
  ASSERT_EQ(routes.size(), 5u);
  const std::string f1 = "system/v1alpha1/rpc.proto", f2 = "system/v1alpha2/rpc.proto";
  EXPECT_EQ(routes[0].method, "/vorn.io.api.system.v1alpha1.Constants/Get");
  EXPECT_EQ(routes[0].get, "/apis/system.vorn.io/v1alpha1/consts");
  EXPECT_EQ(routes[1].method, "/vorn.io.api.system.v1alpha1.AddonVersions/KubeEdgeVersions");
  EXPECT_EQ(routes[1].get, "/apis/system.vorn.io/v1alpha1/kubeedge-versions");
  EXPECT_EQ(routes[2].method, "/vorn.io.api.system.v1alpha1.User/Permissions");
  EXPECT_EQ(routes[2].get, "/apis/system.vorn.io/v1alpha1/user-permissions");
  EXPECT_EQ(routes[3].method, "/vorn.io.api.system.v1alpha1.FeatureGates/List");
  EXPECT_EQ(routes[3].get, "/apis/system.vorn.io/v1alpha1/feature-gates");
  EXPECT_EQ(routes[4].method, "/vorn.io.api.system.v1alpha2.User/Permissions");
  EXPECT_EQ(routes[4].get, "/apis/system.vorn.io/v1alpha2/workspaces/{workspaceId}/user-permissions");
  // The path with a workspace is the primary binding; the one without it is kept as the additional
  // binding of the same method.
  EXPECT_EQ(routes[4].additional, std::vector<std::string>{"/apis/system.vorn.io/v1alpha2/user-permissions"});
  // Routes 0 to 3 are the v1alpha1 ones, each with a single binding.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(routes[i].file, f1);
    EXPECT_TRUE(routes[i].additional.empty());
  }
  EXPECT_EQ(routes[4].file, f2);
}

TEST(SystemApi, PermissionCodesAreTheSameThreeWordNamesInBothVersions) {
  const auto* e1 = t1::PermissionCode_descriptor();
  const auto* e2 = t2::PermissionCode_descriptor();
  // Fatal on a different count, since the loop reads values 0 to 22 of both enums by index.
  ASSERT_EQ(e1->value_count(), 23);
  ASSERT_EQ(e2->value_count(), 23);
  EXPECT_NE(e1->full_name(), e2->full_name());
  for (int i = 0; i < 23; ++i) {
    // Numbers must run from 0 without a gap, in declaration order. Only v1alpha1 is checked this
    // way; for v1alpha2 the loop compares names by position.
    EXPECT_EQ(e1->value(i)->number(), i);
    EXPECT_EQ(e1->value(i)->name(), e2->value(i)->name());
    // Two underscores make three words, as in vorn_edgeunit_get.
    EXPECT_EQ(std::count(e1->value(i)->name().begin(), e1->value(i)->name().end(), '_'), 2) << e1->value(i)->name();
    // rfind with position 0 can match at the start only, so this is a prefix test.
    EXPECT_EQ(e1->value(i)->name().rfind("vorn_", 0), 0u);
  }
  EXPECT_EQ(t1::PermissionCode_Name(t1::vorn_edgeunit_get), "vorn_edgeunit_get");
  // These pin numbers at a boundary between two resources, 10 and 11, and at the end: 22 is the
  // last of 23 values. Inserting a code earlier would shift them.
  EXPECT_EQ(t1::vorn_edgerouter_delete, 10);
  EXPECT_EQ(t1::vorn_edgeapp_get, 11);
  EXPECT_EQ(t2::vorn_edgenetwork_delete, 22);
}

TEST(SystemApi, OwnJsonFormWritesSetFieldsWithTheirDeclaredNames) {
  t1::UserPermissionsResponse none;
  EXPECT_EQ(*protojson::Encode(none, protojson::Profile::kOwn), "{}");
  t1::UserPermissionsResponse first;
  first.add_permissions(t1::vorn_edgeunit_get);
  // Enum values are written by name, not by number.
  EXPECT_EQ(*protojson::Encode(first, protojson::Profile::kOwn), R"({"permissions":["vorn_edgeunit_get"]})");

  t1::ConstsResponse c;
  // The generated C++ accessors are all lower case, while the JSON keys keep the capitals of the
  // declared field names. The response's other fields stay unset and must not appear in the
  // output.
  c.set_defaultporthttpserver(30002);
  c.set_defaultvornadmdownloadurl("http://x/vornadm");
  EXPECT_EQ(*protojson::Encode(c, protojson::Profile::kOwn),
            R"({"defaultPortHTTPServer":30002,"defaultVornadmDownloadURL":"http://x/vornadm"})");
  // The REST form writes every field, zero values included.
  auto rest = protojson::Encode(t1::ConstsResponse(), protojson::Profile::kRest);
  ASSERT_TRUE(rest.ok()) << rest.status();
  for (const char* key : {"defaultHelmRepo", "defaultOfflineRegistry", "defaultKubeEdgeImageRepo",
                          "defaultVornImageRepo", "defaultPortWebsocket", "defaultPortQuic", "defaultPortHTTPServer",
                          "defaultPortCloudStream", "defaultPortTunnel", "defaultVornadmDownloadURL"}) {
    // Searching for the quoted name with its colon matches a key, not a longer name or a value.
    EXPECT_NE(rest->find(std::string("\"") + key + "\":"), std::string::npos) << key;
  }
  // An empty repeated field is written as [] in this form, whereas the own form above leaves it
  // out.
  EXPECT_EQ(*protojson::Encode(t1::FeatureGatesResponse(), protojson::Profile::kRest), R"({"featureGates":[]})");
}

// Validation returns an optional that holds a value only on a violation. The inputs are ones a
// rule would be likely to reject: a list entry with no field set, a workspace id of -3 and an
// empty request.
TEST(SystemApi, NoMessageEverFailsValidation) {
  t1::FeatureGatesResponse gates;
  gates.add_featuregates();
  t2::UserPermissionsRequest negative;
  negative.set_workspaceid(-3);
  // ValidateAll is given the nested message; the other two calls go through Validate, so both
  // entry points are covered.
  EXPECT_FALSE(vorn::utils::validate::ValidateAll(gates).has_value());
  EXPECT_FALSE(vorn::utils::validate::Validate(negative).has_value());
  EXPECT_FALSE(vorn::utils::validate::Validate(t1::UserPermissionsRequest()).has_value());
}

}  // namespace
