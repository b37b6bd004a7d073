/*
 * Checks the v1alpha2 side of the override engine, above all where it differs from v1alpha1:
 * resources are replaced whatever the KubeEdge version. Inside the unnamed namespace, Engine,
 * ContainerValues and GetNewTypeValue stand for the v1alpha2 ones and hide the v1alpha1 names from
 * the header, so code moved between the two test files changes meaning. The remaining steps run
 * through the same engine template and are only sampled.
 */
#include "pkg/portune/biz/edgeapp/overridemanager/override_manager.h"

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "gtest/gtest.h"
#include "pkg/portune/biz/edgeapp/overridemanager/test_messages.h"

namespace vorn::portune::biz::edgeapp::overridemanager {
namespace {
namespace api = ::vorn::io::api::batch::v1alpha2::edgeapp;
namespace core = ::vorn::io::api::core::v1alpha2::deployment;
using Engine = EngineV1alpha2;
using ContainerValues = Engine::Map;
using Resources = Engine::Types::Resources;
using EnvList = Engine::Types::EnvList;

// The types read off the request are the version's own messages.
static_assert(std::is_same_v<V1alpha2Api::EnvVar, core::EnvVar>);
static_assert(std::is_same_v<V1alpha2Api::ResourceRequirements, core::ResourceRequirements>);
static_assert(std::is_same_v<V1alpha2Api::ImageConfiguration, api::ImageConfiguration>);
static_assert(std::is_same_v<V1alpha2Api::CommandArgsOverrider, api::CommandArgsOverrider>);
static_assert(std::is_same_v<V1alpha2Api::Operator, api::Operator>);
static_assert(std::is_same_v<V1alpha2Api::OverriderType, api::OverriderType>);

// v1alpha2 reads no KubeEdge version.
absl::StatusOr<ContainerValues> GetNewTypeValue(const ContainerValues& current, const google::protobuf::Message* overrides,
                                                api::OverriderType type, const Engine::Containers& containers) {
  // No version at all is different from a version that cannot be parsed: nullopt selects plain
  // replacing, whereas v1alpha1 always hands over a text that must be valid for resources.
  return Engine::GetNewTypeValue(current, overrides, type, containers, std::nullopt);
}

using test_messages::Proto;

Engine::Containers Containers(const std::vector<std::string>& names) { return test_messages::ContainersNamed<Engine>(names); }

// Both containers start with a memory request, so anything carried over from the old value would
// show.
TEST(GetNewTypeValueV1alpha2Test, ResourcesAreAlwaysReplaced) {
  auto reqs = Proto<core::ResourceRequirements>(R"pb(requests { key: "memory" value: "1Gi" })pb");
  ContainerValues current = {{"app", Resources(reqs)}, {"other", Resources(reqs)}};
  auto conf = Proto<api::ContainerResource>(R"pb(
    resourceConfigurations { containerName: "app" value { requests { key: "cpu" value: "1" } } }
    resourceConfigurations { containerName: "other" }
  )pb");
  auto out = GetNewTypeValue(current, &conf, api::RESOURCE, Containers({"app", "other"}));
  ASSERT_TRUE(out.ok()) << out.status();
  const auto& app = std::get<Resources>(out->at("app"));
  ASSERT_TRUE(app.has_value());
  // The old memory request is gone; a merge would have kept it next to cpu.
  EXPECT_FALSE(app->requests().contains("memory"));
  EXPECT_EQ(app->requests().at("cpu"), "1");
  // A configuration without a value clears the container's resources altogether, leaving no value
  // rather than an empty message.
  EXPECT_FALSE(std::get<Resources>(out->at("other")).has_value());

  // The name is looked up even though this configuration has no value to set, so an unknown
  // container is still an error.
  auto missing = Proto<api::ContainerResource>(R"pb(resourceConfigurations { containerName: "gone" })pb");
  auto r = GetNewTypeValue(current, &missing, api::RESOURCE, Containers({"app"}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "container gone not found");
}

// Samples env, image and request lookup to show that the template works with this version's
// messages.
TEST(GetNewTypeValueV1alpha2Test, SharesTheOtherSteps) {
  core::EnvVar a;
  a.set_name("A");
  a.set_value("1");
  ContainerValues current = {{"app", EnvList{a}}};
  auto env = Proto<api::ContainerEnv>(R"pb(envConfigurations { containerName: "app" operator: replace value { name: "A" value: "2" } })pb");
  auto out = GetNewTypeValue(current, &env, api::ENV, Containers({"app"}));
  ASSERT_TRUE(out.ok()) << out.status();
  EXPECT_EQ(std::get<EnvList>(out->at("app"))[0].value(), "2");

  // The error carries the full v1alpha2 message name, which tells it apart from the v1alpha1
  // message of the same short name.
  auto wrong = GetNewTypeValue(current, &env, api::IMAGE, Containers({"app"}));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.status().message(), "invalid image overrides type, vorn.io.api.batch.v1alpha2.edgeapp.ContainerEnv");

  auto images = Proto<api::ContainerImage>(R"pb(imageConfigurations { component: Registry operator: add value: "reg.example" })pb");
  // Called on the engine directly, because the header's GetNewImage takes v1alpha1 configurations.
  auto got = Engine::GetNewImage({"nginx:1.0"}, images.imageconfigurations());
  ASSERT_TRUE(got.ok()) << got.status();
  EXPECT_EQ(got->at(0), "reg.example/nginx:1.0");

  api::GetEdgeAppCheckResultRequest req;
  req.mutable_images();
  EXPECT_EQ(OverridesOf(req), &req.images());
}

}  // namespace
}  // namespace vorn::portune::biz::edgeapp::overridemanager
