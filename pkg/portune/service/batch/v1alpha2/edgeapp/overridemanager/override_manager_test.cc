/*
 * Checks the v1alpha2 override wrappers on small text-format protos: resource replacement,
 * environment and image overrides, and picking the override member of a request. Protos are
 * parsed, passed to the wrapper, and the typed value is read back per container.
 */
#include "pkg/portune/service/batch/v1alpha2/edgeapp/overridemanager/override_manager.h"

#include <string>
#include <vector>

#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"

namespace vorn::portune::service::batch::v1alpha2::edgeapp::overridemanager {
namespace {
namespace api = ::vorn::io::api::batch::v1alpha2::edgeapp;
namespace core = ::vorn::io::api::core::v1alpha2::deployment;
using Resources = Engine::Types::Resources;
using EnvList = Engine::Types::EnvList;

// Uses EXPECT because ASSERT cannot return from a function with a non-void result; malformed text
// fails the test but the caller still gets a message.
template <class M>
M Proto(const std::string& text) {
  M m;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &m)) << text;
  return m;
}

Engine::Containers Containers(std::vector<std::string> names) {
  Engine::Containers out;
  for (auto& n : names) out.Add()->set_name(n);
  return out;
}

TEST(GetNewTypeValueV1alpha2Test, ResourcesAreAlwaysReplaced) {
  auto reqs = Proto<core::ResourceRequirements>(R"pb(requests { key: "memory" value: "1Gi" })pb");
  ContainerValues current = {{"app", Resources(reqs)}, {"other", Resources(reqs)}};
  // "app" gets cpu only, while "other" is named without a value, which covers replacing and
  // clearing in one call.
  auto conf = Proto<api::ContainerResource>(R"pb(
    resourceConfigurations { containerName: "app" value { requests { key: "cpu" value: "1" } } }
    resourceConfigurations { containerName: "other" }
  )pb");
  auto out = GetNewTypeValue(current, &conf, api::RESOURCE, Containers({"app", "other"}));
  ASSERT_TRUE(out.ok()) << out.status();
  const auto& app = std::get<Resources>(out->at("app"));
  ASSERT_TRUE(app.has_value());
  // Merging would have kept memory beside cpu.
  EXPECT_FALSE(app->requests().contains("memory"));
  EXPECT_EQ(app->requests().at("cpu"), "1");
  // An entry without a value leaves the container with no resources, rather than its old 1Gi.
  EXPECT_FALSE(std::get<Resources>(out->at("other")).has_value());

  // A container name outside the given list fails the whole call.
  auto missing = Proto<api::ContainerResource>(R"pb(resourceConfigurations { containerName: "gone" })pb");
  auto r = GetNewTypeValue(current, &missing, api::RESOURCE, Containers({"app"}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "container gone not found");
}

TEST(GetNewTypeValueV1alpha2Test, SharesTheOtherSteps) {
  core::EnvVar a;
  a.set_name("A");
  a.set_value("1");
  ContainerValues current = {{"app", EnvList{a}}};
  auto env = Proto<api::ContainerEnv>(R"pb(envConfigurations { containerName: "app" operator: replace value { name: "A" value: "2" } })pb");
  auto out = GetNewTypeValue(current, &env, api::ENV, Containers({"app"}));
  ASSERT_TRUE(out.ok()) << out.status();
  EXPECT_EQ(std::get<EnvList>(out->at("app"))[0].value(), "2");

  // The environment message is passed under the image type; the error names the full proto type it
  // received.
  auto wrong = GetNewTypeValue(current, &env, api::IMAGE, Containers({"app"}));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.status().message(), "invalid image overrides type, vorn.io.api.batch.v1alpha2.edgeapp.ContainerEnv");

  auto images = Proto<api::ContainerImage>(R"pb(imageConfigurations { component: Registry operator: add value: "reg.example" })pb");
  auto got = GetNewImage({"nginx:1.0"}, images.imageconfigurations());
  ASSERT_TRUE(got.ok()) << got.status();
  // nginx:1.0 has no registry, so adding one puts reg.example and a slash in front.
  EXPECT_EQ(got->at(0), "reg.example/nginx:1.0");

  api::GetEdgeAppCheckResultRequest req;
  // Touching the member selects it, even though it stays empty.
  req.mutable_images();
  // Compares addresses: the member itself is returned, not a copy.
  EXPECT_EQ(OverridesOf(req), &req.images());
}

}  // namespace
}  // namespace vorn::portune::service::batch::v1alpha2::edgeapp::overridemanager
