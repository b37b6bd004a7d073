/*
 * Pins down what the v1alpha1 override functions return and the exact error and warning texts they
 * produce. Overrides are written as text protos, applied to small maps from container name to
 * value, and the returned map is compared with the expected one. Operators that a step does not
 * support are not errors: the value stays as it was and a warning is logged, which the tests
 * observe through a glog sink. Type mismatches, missing containers and bad indexes come back as
 * error statuses instead.
 */
#include "pkg/portune/biz/edgeapp/overridemanager/override_manager.h"

#include <mutex>
#include <string>
#include <vector>

#include "glog/logging.h"
#include "gtest/gtest.h"
#include "pkg/portune/biz/edgeapp/overridemanager/test_messages.h"

namespace vorn::portune::biz::edgeapp::overridemanager {
namespace {
namespace batch = ::vorn::io::api::batch::v1alpha1;
namespace core = ::vorn::io::api::core::v1alpha1;
using TextList = Engine::Types::TextList;
using EnvList = Engine::Types::EnvList;
using Resources = Engine::Types::Resources;
using Nested = Engine::Types::Nested;

using test_messages::Proto;

// The order of names matters for image overrides, because containerIndex counts positions in this
// list.
Engine::Containers Containers(const std::vector<std::string>& names) { return test_messages::ContainersNamed<Engine>(names); }

core::EnvVar Env(const std::string& name, const std::string& value) {
  core::EnvVar e;
  e.set_name(name);
  e.set_value(value);
  return e;
}

// Collects warning lines for the cases that are ignored with a warning.
class WarningSink : public google::LogSink {
 public:
  // Lines are captured from here on, so a test must create the sink before the call whose warnings
  // it wants to count.
  WarningSink() { google::AddLogSink(this); }
  // glog keeps a bare pointer to the sink, so it has to be unregistered before the object goes
  // away.
  ~WarningSink() override { google::RemoveLogSink(this); }
  void send(google::LogSeverity severity, const char*, const char*, int, const struct ::tm*, const char* message,
            size_t length) override {
    // Log lines can be sent from whichever thread logs, so the mutex guards lines_ here and in
    // lines().
    std::lock_guard<std::mutex> lock(mu_);
    // The text is copied by pointer and length because glog's buffer is not kept after the call.
    // Other severities are dropped, so an info line does not disturb the counts.
    if (severity == google::GLOG_WARNING) lines_.emplace_back(message, length);
  }
  // Returns a copy made under the lock, so callers can index and compare it while logging goes on.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Runs the configurations in conf_text over a single image. Failures are folded into the returned
// text with an "error: " prefix, which lets one want column in a table cover both successes and
// errors.
std::string ImageAfter(const std::string& image, const std::string& conf_text) {
  auto conf = Proto<batch::ContainerImage>(conf_text);
  auto out = GetNewImage({image}, conf.imageconfigurations());
  if (!out.ok()) return "error: " + std::string(out.status().message());
  return out->at(0);
}

// Checks each component with its operators, one configuration per case. A registry is joined with
// a slash, a repository value is appended directly ("nginx" plus "-slim"), and a tag value is
// appended to an existing tag or becomes the tag if there was none. Replacing a tag without giving
// a value leaves "nginx:1.0" alone. The "Nginx" case combines a bad image with a bad component and
// expects the parse error, so the image is parsed before the component is judged.
TEST(GetNewImageTest, ChangesOneComponent) {
  // 64 hex characters is the length a sha256 digest must have; a shorter text would not parse as a
  // digest.
  const std::string digest = "sha256:" + std::string(64, 'c');
  struct {
    std::string image, conf, want;
  } cases[] = {
      {"nginx:1.0", "component: Registry operator: add value: 'reg.example'", "reg.example/nginx:1.0"},
      {"reg.example/nginx:1.0", "component: Registry operator: remove", "nginx:1.0"},
      {"reg.example/nginx:1.0", "component: Registry operator: replace value: 'r2:5000'", "r2:5000/nginx:1.0"},
      {"reg.example/nginx:1.0", "component: Repository operator: replace value: 'app'", "reg.example/app:1.0"},
      {"nginx", "component: Repository operator: add value: '-slim'", "nginx-slim"},
      // An emptied repository is answered as it is.
      {"reg.example/nginx:1.0", "component: Repository operator: remove", "reg.example/:1.0"},
      {"nginx", "component: Tag operator: add value: '1.0'", "nginx:1.0"},
      {"nginx:1.0", "component: Tag operator: add value: '-alpine'", "nginx:1.0-alpine"},
      {"nginx:1.0", "component: Tag operator: replace", "nginx:1.0"},
      {"nginx:1.0", "component: Tag operator: replace value: '" + digest + "'", "nginx@" + digest},
      {"nginx:1.0", "component: Tag operator: remove", "nginx"},
      // Of a tag and a digest only the tag survives any configuration.
      {"nginx:1.0@" + digest, "component: Registry operator: OPERATOR_UNSPECIFIED", "nginx:1.0"},
      {"nginx:1.0", "component: COMPONENT_UNSPECIFIED operator: add", "error: unsupported image component(COMPONENT_UNSPECIFIED)"},
      {"Nginx", "component: COMPONENT_UNSPECIFIED operator: add",
       "error: failed to parse image value(Nginx), error: repository name must be lowercase"},
      {"", "component: Tag operator: add value: '1'",
       "error: failed to parse image value(), error: repository name must have at least one component"},
  };
  // The image and configuration are printed on a mismatch, since the loop would otherwise not tell
  // which case failed.
  for (const auto& c : cases) {
    EXPECT_EQ(ImageAfter(c.image, "imageConfigurations { " + c.conf + " }"), c.want) << c.image << " / " << c.conf;
  }
}

// A configuration without containerIndex applies to each image, one with an index to that image
// alone, and later configurations work on what earlier ones produced.
TEST(GetNewImageTest, AppliesConfigurationsInOrderAndChecksTheIndex) {
  auto conf = Proto<batch::ContainerImage>(R"pb(
    imageConfigurations { component: Registry operator: replace value: "reg.example" }
    imageConfigurations { component: Tag operator: replace value: "2.0" containerIndex: 1 }
  )pb");
  // redis starts without a tag, which shows that replacing a tag also sets a missing one: the
  // first step gives "reg.example/redis", the second "reg.example/redis:2.0".
  std::vector<std::string> images = {"nginx:1.0", "redis"};
  auto out = GetNewImage(images, conf.imageconfigurations());
  ASSERT_TRUE(out.ok()) << out.status();
  EXPECT_EQ(*out, (std::vector<std::string>{"reg.example/nginx:1.0", "reg.example/redis:2.0"}));
  // The result is a new list; the template's images must still read as before.
  EXPECT_EQ(images[0], "nginx:1.0");

  // With two images the valid indexes are 0 and 1, so these are the nearest values outside on
  // either side.
  for (int index : {-1, 2}) {
    auto bad = Proto<batch::ContainerImage>("imageConfigurations { component: Tag operator: remove containerIndex: " +
                                            std::to_string(index) + " }");
    auto r = GetNewImage(images, bad.imageconfigurations());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().message(), "container index out of range");
  }
}

// Runs image overrides through the per-container map, where an index has to be turned into a
// container name by way of the container list.
TEST(GetNewTypeValueTest, ImagesOfEveryOrOneContainer) {
  ContainerValues current = {{"web", std::string("nginx:1.0")}, {"cache", std::string("redis")}};
  auto conf = Proto<batch::ContainerImage>(R"pb(
    imageConfigurations { component: Registry operator: replace value: "reg.example" }
    imageConfigurations { component: Tag operator: replace value: "7" containerIndex: 1 }
  )pb");
  // Index 1 means cache, the second name in the container list. web therefore gets only the
  // registry, while cache gets the registry and then the tag 7.
  auto out = GetNewTypeValue(current, &conf, batch::IMAGE, Containers({"web", "cache"}), "");
  ASSERT_TRUE(out.ok()) << out.status();
  EXPECT_EQ(std::get<std::string>(out->at("web")), "reg.example/nginx:1.0");
  EXPECT_EQ(std::get<std::string>(out->at("cache")), "reg.example/redis:7");
  // The map passed in is left alone, so a caller can show the values before and after side by
  // side.
  EXPECT_EQ(std::get<std::string>(current.at("web")), "nginx:1.0");

  // A value that is no image text is left as it is.
  ContainerValues mixed = {{"web", std::string("nginx")}, {"odd", TextList{"x"}}};
  // Index 1 now points at odd, whose text list is skipped without an error. The tag 7 thus lands
  // nowhere, and web shows the registry change only.
  auto mixed_out = GetNewTypeValue(mixed, &conf, batch::IMAGE, Containers({"web", "odd"}), "");
  ASSERT_TRUE(mixed_out.ok()) << mixed_out.status();
  EXPECT_EQ(std::get<std::string>(mixed_out->at("web")), "reg.example/nginx");
  EXPECT_EQ(std::get<TextList>(mixed_out->at("odd")), TextList{"x"});

  // The list has two containers, so index 2 is the first one past the end and fails the whole
  // call, not just this configuration.
  auto bad = Proto<batch::ContainerImage>("imageConfigurations { component: Tag operator: remove containerIndex: 2 }");
  auto r = GetNewTypeValue(current, &bad, batch::IMAGE, Containers({"web", "cache"}), "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "container index out of range");
}

// Covers add, remove, replace and an unset operator on environment variables. Each run starts
// again from A=1, B=2, so the expectations do not build on one another.
TEST(GetNewTypeValueTest, EnvOperators) {
  ContainerValues current = {{"app", EnvList{Env("A", "1"), Env("B", "2")}}};
  auto containers = Containers({"app"});
  auto run = [&](const std::string& text) {
    auto conf = Proto<batch::ContainerEnv>(text);
    auto out = GetNewTypeValue(current, &conf, batch::ENV, containers, "");
    // ASSERT_TRUE would need a function returning void, and this lambda returns a list.
    EXPECT_TRUE(out.ok()) << out.status();
    std::vector<std::string> got;
    for (const auto& e : std::get<EnvList>(out->at("app"))) {
      // The "+from" mark tells a variable with a valueFrom source apart from one whose value is
      // merely blank; "A=+from" below is such a case.
      got.push_back(e.name() + "=" + e.value() + (e.has_valuefrom() ? "+from" : ""));
    }
    return got;
  };
  using V = std::vector<std::string>;
  // Adding appends without looking for the name, so A ends up in the list twice, with the old
  // value first.
  EXPECT_EQ(run(R"pb(envConfigurations { containerName: "app" operator: add value { name: "A" value: "9" } })pb"),
            (V{"A=1", "B=2", "A=9"}));
  // Removal goes by name alone: A is dropped although the configured value "x" differs from "1",
  // and the unknown name Z has no effect.
  EXPECT_EQ(run(R"pb(envConfigurations { containerName: "app" operator: remove value { name: "A" value: "x" } value { name: "Z" } })pb"),
            (V{"B=2"}));
  // For a name already in the list the first configured entry wins, so A takes the valueFrom and
  // "second" is lost. Names not in the list are appended as given, which is why both N entries
  // survive. B has no entry and keeps its value and place.
  EXPECT_EQ(run(R"pb(envConfigurations {
                       containerName: "app" operator: replace
                       value { name: "A" valueFrom { fieldRef {} } }
                       value { name: "A" value: "second" }
                       value { name: "N" value: "n1" }
                       value { name: "N" value: "n2" }
                     })pb"),
            (V{"A=+from", "B=2", "N=n1", "N=n2"}));
  // Later configurations see the earlier ones' result.
  EXPECT_EQ(run(R"pb(envConfigurations { containerName: "app" operator: add value { name: "C" value: "3" } }
                     envConfigurations { containerName: "app" operator: remove value { name: "B" } })pb"),
            (V{"A=1", "C=3"}));

  // Created only now, so the count below covers the last run and none of the earlier ones.
  WarningSink sink;
  // No operator is set. The call still succeeds and the list is unchanged; the warning is the one
  // sign that a configuration was ignored.
  EXPECT_EQ(run(R"pb(envConfigurations { containerName: "app" value { name: "A" } })pb"), (V{"A=1", "B=2"}));
  auto lines = sink.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[overrideEnv], op: OPERATOR_UNSPECIFIED , op not supported, ignored.");
}

// Commands and args are plain text lists that support add and remove, but not replace.
TEST(GetNewTypeValueTest, CommandAndArgs) {
  ContainerValues current = {{"app", TextList{"run", "-v", "x", "-v"}}};
  auto containers = Containers({"app"});
  auto cmd = Proto<batch::ContainerCommand>(R"pb(
    commandConfigurations { containerName: "app" operator: remove value: "-v" }
    commandConfigurations { containerName: "app" operator: add value: "y" value: "z" }
  )pb");
  // Removing "-v" takes out both occurrences, leaving run, x. The second configuration then
  // appends y and z in the order given.
  auto out = GetNewTypeValue(current, &cmd, batch::COMMAND, containers, "");
  ASSERT_TRUE(out.ok()) << out.status();
  EXPECT_EQ(std::get<TextList>(out->at("app")), (TextList{"run", "x", "y", "z"}));

  // Registered before the replace call so that its warning is caught.
  WarningSink sink;
  auto replace = Proto<batch::ContainerArgs>(R"pb(argsConfigurations { containerName: "app" operator: replace value: "q" })pb");
  out = GetNewTypeValue(current, &replace, batch::ARGS, containers, "");
  ASSERT_TRUE(out.ok()) << out.status();
  // An unsupported replace leaves the args exactly as they were, and the status is still OK.
  EXPECT_EQ(std::get<TextList>(out->at("app")), std::get<TextList>(current.at("app")));
  ASSERT_EQ(sink.lines().size(), 1u);
  EXPECT_EQ(sink.lines()[0], "[overrideCommandArgs], op: replace , op not supported, ignored.");
}

// With COMMAND_ARGS each container holds a nested map, and the command and args configurations
// each change their own entry in it.
TEST(GetNewTypeValueTest, CommandArgsTogether) {
  // side has no command entry on purpose, to show what a command configuration does when there is
  // nothing to apply it to.
  ContainerValues current = {{"app", Nested{{"command", TextList{"run"}}, {"args", TextList{"-a"}}}},
                             {"side", Nested{{"args", TextList{"-b"}}}}};
  auto conf = Proto<batch::ContainerCommandArgs>(R"pb(
    commandConfigurations { containerName: "app" operator: add value: "now" }
    commandConfigurations { containerName: "side" operator: add value: "ignored" }
    argsConfigurations { containerName: "app" operator: remove value: "-a" }
    argsConfigurations { containerName: "side" operator: add value: "-c" }
  )pb");
  auto out = GetNewTypeValue(current, &conf, batch::COMMAND_ARGS, Containers({"app", "side"}), "");
  ASSERT_TRUE(out.ok()) << out.status();
  const auto& app = std::get<Nested>(out->at("app"));
  EXPECT_EQ(std::get<TextList>(app.at("command")), (TextList{"run", "now"}));
  // Removing the last argument leaves an empty list under "args"; the key itself stays.
  EXPECT_EQ(std::get<TextList>(app.at("args")), TextList{});
  const auto& side = std::get<Nested>(out->at("side"));
  // The add for side's command is ignored without an error and creates no entry, while its args
  // configuration still takes effect.
  EXPECT_FALSE(side.contains("command"));
  EXPECT_EQ(std::get<TextList>(side.at("args")), (TextList{"-b", "-c"}));
}

// The KubeEdge version decides how resources are applied: 1.19.3 replaces the container's whole
// value, 1.20 merges the configured entries into it key by key.
TEST(GetNewTypeValueTest, ResourcesReplaceBelow120AndMergeFrom120) {
  // app starts with cpu and memory requests and a cpu limit, so entries lost by a replace can be
  // told from entries kept by a merge. bare starts with no resources at all.
  auto reqs = Proto<core::ResourceRequirements>(R"pb(requests { key: "cpu" value: "1" } requests { key: "memory" value: "1Gi" } limits { key: "cpu" value: "2" })pb");
  ContainerValues current = {{"app", Resources(reqs)}, {"bare", Resources()}};
  auto conf = Proto<batch::ContainerResource>(R"pb(
    resourceConfigurations { containerName: "app" value { requests { key: "cpu" value: "500m" } limits { key: "memory" value: "" } } }
    resourceConfigurations { containerName: "bare" value { limits { key: "cpu" value: "1" } } }
  )pb");
  auto containers = Containers({"app", "bare"});

  // The leading "v" and the patch number are accepted as part of the version.
  auto replaced = GetNewTypeValue(current, &conf, batch::RESOURCE, containers, "v1.19.3");
  ASSERT_TRUE(replaced.ok()) << replaced.status();
  const auto& app = std::get<Resources>(replaced->at("app"));
  ASSERT_TRUE(app.has_value());
  // Only the configured cpu request is left; the earlier memory request went with the old value.
  EXPECT_EQ(app->requests().size(), 1u);
  EXPECT_EQ(app->limits().at("memory"), "");

  // The version has no patch number here and sits exactly on the border, which already counts as
  // merging.
  auto merged = GetNewTypeValue(current, &conf, batch::RESOURCE, containers, "1.20");
  ASSERT_TRUE(merged.ok()) << merged.status();
  const auto& m = std::get<Resources>(merged->at("app"));
  // The configured cpu request of 500m overrides 1, while memory, not named in the configuration,
  // keeps 1Gi.
  EXPECT_EQ(m->requests().at("cpu"), "500m");
  EXPECT_EQ(m->requests().at("memory"), "1Gi");
  EXPECT_EQ(m->limits().at("cpu"), "2");
  // The memory limit that a replace copied over as given is left out by a merge.
  EXPECT_FALSE(m->limits().contains("memory"));
  // Merging into a container without resources creates them from the configuration.
  EXPECT_EQ(std::get<Resources>(merged->at("bare"))->limits().at("cpu"), "1");

  // A container that holds text where resources belong stops the call with an error naming that
  // container.
  ContainerValues wrong = {{"app", std::string("nginx")}};
  auto bad = GetNewTypeValue(wrong, &conf, batch::RESOURCE, containers, "2.0.0");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().message(), "invalid resource format for container app");
}

// The version is checked even when there is no container, value or configuration to apply it to,
// so a resource preview fails on a bad version alone.
TEST(GetNewTypeValueTest, ResourcesNeedAVersionEvenWithoutConfigurations) {
  batch::ContainerResource empty;
  auto r = GetNewTypeValue({}, &empty, batch::RESOURCE, Containers({}), "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(r.status().message(), "Invalid version format");
}

// Fixes the error texts word for word, since callers get to see them. The cases cover overrides of
// the wrong message type, unknown override types, containers that cannot be found and values of
// the wrong kind.
TEST(GetNewTypeValueTest, Errors) {
  // app holds a text list and img a single text, so each can serve as the wrong kind of value for
  // some override type.
  ContainerValues current = {{"app", TextList{"run"}}, {"img", std::string("nginx")}};
  auto containers = Containers({"app", "img"});
  auto cmd = Proto<batch::ContainerCommand>(R"pb(commandConfigurations { containerName: "app" operator: add })pb");
  // Also used with COMMAND below, where the wrong message type is reported and not the missing
  // container "nope".
  auto env_missing = Proto<batch::ContainerEnv>(R"pb(envConfigurations { containerName: "nope" operator: add })pb");
  auto env_wrong = Proto<batch::ContainerEnv>(R"pb(envConfigurations { containerName: "app" operator: add })pb");
  auto args_wrong = Proto<batch::ContainerArgs>(R"pb(argsConfigurations { containerName: "img" operator: add })pb");
  auto cmd_wrong = Proto<batch::ContainerCommand>(R"pb(commandConfigurations { containerName: "img" operator: add })pb");
  // app's value is a text list and not a nested map, which COMMAND_ARGS reports as "container app
  // not found" and not as a wrong type.
  auto together = Proto<batch::ContainerCommandArgs>(R"pb(commandConfigurations { containerName: "app" operator: add })pb");
  // Without a containerName the blank name shows up in the message as two spaces in a row.
  auto nameless = Proto<batch::ContainerCommand>(R"pb(commandConfigurations { operator: add })pb");
  struct {
    const google::protobuf::Message* overrides;
    batch::OverriderType type;
    std::string want;
  } cases[] = {
      {&cmd, batch::ENV, "invalid env overrides type, vorn.io.api.batch.v1alpha1.ContainerCommand"},
      {nullptr, batch::IMAGE, "invalid image overrides type, none"},
      {&cmd, batch::ARGS, "invalid args overrides type, vorn.io.api.batch.v1alpha1.ContainerCommand"},
      {&cmd, batch::RESOURCE, "invalid resource overrides type, vorn.io.api.batch.v1alpha1.ContainerCommand"},
      {&cmd, batch::COMMAND_ARGS, "invalid commandArgs overrides type, vorn.io.api.batch.v1alpha1.ContainerCommand"},
      {&env_missing, batch::COMMAND, "invalid command overrides type, vorn.io.api.batch.v1alpha1.ContainerEnv"},
      {&cmd, batch::RESOURCE_UNSPECIFIED, "unsupported type: RESOURCE_UNSPECIFIED"},
      {&cmd, static_cast<batch::OverriderType>(42), "unsupported type: 42"},
      {&env_missing, batch::ENV, "container nope not found"},
      {&env_wrong, batch::ENV, "invalid container app envs type text list"},
      {&args_wrong, batch::ARGS, "invalid container img args type text"},
      {&cmd_wrong, batch::COMMAND, "invalid container img commands type text"},
      {&together, batch::COMMAND_ARGS, "container app not found"},
      {&nameless, batch::COMMAND, "container  not found"},
  };
  for (const auto& c : cases) {
    // A usable version is passed so that the RESOURCE case fails on its overrides and not on the
    // version.
    auto r = GetNewTypeValue(current, c.overrides, c.type, containers, "1.20.0");
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.status().message(), c.want);
  }

  // Here the nested map exists but its command is a single text, so the error names the inner
  // entry and its type.
  ContainerValues nested = {{"app", Nested{{"command", std::string("run")}}}};
  auto r = GetNewTypeValue(nested, &together, batch::COMMAND_ARGS, containers, "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "invalid container app command type text");
}

// An untouched request yields null, which GetNewTypeValue reports as overrides type "none".
TEST(OverridesOfTest, AnswersTheSetMember) {
  batch::GetEdgeAppCheckResultRequest r;
  EXPECT_EQ(OverridesOf(r), nullptr);
  // Touching the member is enough to set it; it needs no configurations to be found.
  r.mutable_envs();
  // Addresses are compared: the answer points into the request and is valid only as long as the
  // request is.
  EXPECT_EQ(OverridesOf(r), &r.envs());
  // Once commandargs is set it is the member returned, although envs was touched earlier.
  r.mutable_commandargs();
  EXPECT_EQ(OverridesOf(r), &r.commandargs());
}

}  // namespace
}  // namespace vorn::portune::biz::edgeapp::overridemanager
