// The workload model in the binary encoding, its deep copy and its
// validation: presence, the required Timestamp value, unknown fields, and the
// descent of validation into nested messages.
#include <gtest/gtest.h>

#include "core/v1alpha1/deployment.pb.h"
#include "google/protobuf/descriptor.pb.h"
#include "google/protobuf/dynamic_message.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "google/protobuf/text_format.h"
#include "google/protobuf/util/message_differencer.h"
#include "pkg/utils/deepcopy/deepcopy.h"
#include "pkg/utils/validate/validator.h"
#include "staging/src/vorn.io/api/core/v1alpha1/deployment_testing.h"
#include "vorn.io/api/validate/validate.pb.h"

namespace vorn::io::api::core::v1alpha1 {
namespace {

namespace pb = google::protobuf;
namespace workloadtesting = ::vorn::api::core::workloadtesting;
namespace validate = vorn::utils::validate;
using google::protobuf::util::MessageDifferencer;

// Checks how the workload messages behave when they are serialized, copied and validated. Text
// builds a message from protobuf text and RoundTrip sends one through the binary form; the tests
// then compare presence, bytes or values. The generated model carries no rules, so WorkloadDescent
// rebuilds the schema in a private pool with a minimum length on two name fields, makes dynamic
// messages from it and reads the visiting order from the errors.
template <typename M>
M Text(const std::string& text) {
  M m;
  pb::TextFormat::Parser parser;
  // Lets text such as `creationTimestamp {}` through although its required timestamp is missing;
  // without this the parse would fail and the tests on incomplete messages could not be set up.
  parser.AllowPartialMessage(true);
  EXPECT_TRUE(parser.ParseFromString(text, &m)) << text;
  return m;
}

// Parsing back checks required fields, so `m` must be fully initialized; an incomplete message
// fails the expectation, though whatever was read is still returned.
template <typename M>
M RoundTrip(const M& m) {
  M back;
  EXPECT_TRUE(back.ParseFromString(m.SerializeAsString()));
  return back;
}

TEST(WorkloadWire, ZeroValuesKeepPresence) {
  auto meta = Text<ObjectMeta>(R"(generation: 0 name: "" ownerReferences { controller: false })");
  const ObjectMeta back = RoundTrip(meta);
  EXPECT_TRUE(back.has_generation());
  EXPECT_TRUE(back.has_name());
  EXPECT_TRUE(back.ownerreferences(0).has_controller());
  EXPECT_FALSE(back.has_uid());
  EXPECT_FALSE(back.has_creationtimestamp());
  meta.Clear();
  EXPECT_FALSE(meta.has_generation());
  EXPECT_EQ(meta.SerializeAsString(), "");

  // Getters through absent messages yield zero values.
  const Deployment empty;
  EXPECT_EQ(empty.spec().template_().spec().containers_size(), 0);
  EXPECT_EQ(empty.status().state(), ::quarn::io::api::types::WORKLOAD_STATE_UNSPECIFIED);
  EXPECT_FALSE(empty.metadata().has_creationtimestamp());
}

TEST(WorkloadWire, PresentTimestampNeedsItsValue) {
  ObjectMeta meta;
  // The mutable accessor alone makes the submessage present, and from then on its required
  // timestamp counts against the parent.
  meta.mutable_creationtimestamp();
  EXPECT_FALSE(meta.IsInitialized());
  EXPECT_EQ(meta.InitializationErrorString(), "creationTimestamp.timestamp");
  ObjectMeta parsed;
  // SerializePartialAsString skips the required check, so the bytes are well formed and the
  // failure comes from ParseFromString, which checks after reading.
  EXPECT_FALSE(parsed.ParseFromString(meta.SerializePartialAsString()));

  meta.mutable_creationtimestamp()->set_timestamp(0);
  EXPECT_TRUE(meta.IsInitialized());
  EXPECT_TRUE(RoundTrip(meta).creationtimestamp().has_timestamp());
  EXPECT_TRUE(ObjectMeta().IsInitialized());
}

TEST(WorkloadWire, SupplementalGroupsReadPackedWrittenUnpacked) {
  // Field 4 packed: key (4 << 3 | 2), length 4, then 1, 2, 300.
  const std::string packed("\x22\x04\x01\x02\xac\x02", 6);
  PodSecurityContext ctx;
  ASSERT_TRUE(ctx.ParseFromString(packed));
  ASSERT_EQ(ctx.supplementalgroups_size(), 3);
  EXPECT_EQ(ctx.supplementalgroups(2), 300);
  // Each value now gets its own key 0x20 (4 << 3 | 0): three keys plus 1, 1 and 2 value bytes make
  // 7. The last value is the varint ac 02, 44 + 2 * 128 = 300.
  EXPECT_EQ(ctx.SerializeAsString(), std::string("\x20\x01\x20\x02\x20\xac\x02", 7));
}

TEST(WorkloadWire, UnknownFieldsAndUnlistedStatesSurvive) {
  // Number 16 of ObjectMeta is not declared.
  ObjectMeta meta;
  meta.set_name("n");
  // The key bytes 82 01 are the varint 130, which is 16 << 3 | 2, followed by length 2 and the
  // text. Unknown fields are written after the known ones, so appending them here lets the output
  // match byte for byte.
  const std::string with_unknown = meta.SerializeAsString() + std::string("\x82\x01\x02hi", 5);
  ObjectMeta read;
  ASSERT_TRUE(read.ParseFromString(with_unknown));
  EXPECT_EQ(read.SerializeAsString(), with_unknown);

  // state 4 is a number WorkloadState does not list.
  DeploymentStatus status;
  // Key 0x48 is 9 << 3 | 0, so state is field 9, here with a varint value of 4.
  ASSERT_TRUE(status.ParseFromString(std::string("\x48\x04", 2)));
  EXPECT_EQ(status.SerializeAsString(), std::string("\x48\x04", 2));
}

TEST(WorkloadDeepCopy, CopiesEverythingAndSharesNothing) {
  EXPECT_EQ(utils::deepcopy::Copy<EnvVar>(nullptr), nullptr);

  // The source gathers cases a copy could lose: a revision set to zero, an empty Raw, and a
  // creationTimestamp without its required value, which the copy has to accept as it is.
  auto source = Text<Deployment>(R"(
    revision: 0
    metadata { labels { key: "b" value: "2" } labels { key: "a" value: "1" }
               managedFields { fieldsV1 { Raw: "" } } creationTimestamp {} }
    status { state: Running })");
  source.mutable_spec()->mutable_template_()->mutable_spec()->add_containers()->set_image("i1");
  source.mutable_spec()->mutable_template_()->mutable_spec()->add_containers()->set_image("i2");
  // ObjectMeta does not declare field 16, so this value lives only in the unknown field set, and a
  // copy made from declared fields alone would drop it.
  source.mutable_metadata()->mutable_unknown_fields()->AddVarint(16, 7);

  const auto copy = utils::deepcopy::Copy(&source);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(MessageDifferencer::Equals(*copy, source));
  EXPECT_TRUE(copy->has_revision());
  EXPECT_FALSE(copy->has_kind());
  EXPECT_TRUE(copy->metadata().managedfields(0).fieldsv1().has_raw());
  EXPECT_FALSE(copy->metadata().creationtimestamp().has_timestamp());
  EXPECT_EQ(copy->metadata().unknown_fields().field_count(), 1);
  EXPECT_EQ(copy->spec().template_().spec().containers(1).image(), "i2");

  // Changes on either side stay on that side.
  (*copy->mutable_metadata()->mutable_labels())["a"] = "changed";
  copy->mutable_spec()->mutable_template_()->mutable_spec()->mutable_containers(0)->set_image("other");
  source.mutable_metadata()->clear_managedfields();
  EXPECT_EQ(source.metadata().labels().at("a"), "1");
  EXPECT_EQ(source.spec().template_().spec().containers(0).image(), "i1");
  EXPECT_EQ(copy->metadata().managedfields_size(), 1);
}

TEST(WorkloadDeepCopy, IntoReplacesTheTargetWhole) {
  auto target = Text<Deployment>(R"(kind: "old" status { replicas: 3 })");
  const auto source = Text<Deployment>(R"(apiVersion: "apps/v1")");
  target = source;
  EXPECT_FALSE(target.has_status());
  EXPECT_FALSE(target.has_kind());
  EXPECT_EQ(target.apiversion(), "apps/v1");
  // Going through a reference makes this a self-assignment, where clearing the target before
  // reading the source would lose apiVersion.
  const Deployment& alias = target;
  target = alias;
  EXPECT_EQ(target.apiversion(), "apps/v1");
}

TEST(WorkloadDeepCopy, EnvironmentOverrideLeavesTheContainerAlone) {
  auto container = Text<Container>(R"(env { name: "A" value: "1" } env { name: "B" value: "2" })");
  const auto override_var = Text<EnvVar>(R"(name: "A" value: "9")");
  auto replaced = utils::deepcopy::Copy(&container.env(0));
  replaced->set_value(override_var.value());
  EXPECT_EQ(replaced->value(), "9");
  EXPECT_EQ(container.env(0).value(), "1");
}

// Every message of both versions validates, however it is filled: no field
// of the model carries a rule.
TEST(WorkloadValidation, EveryMessageAlwaysPasses) {
  for (const char* package : workloadtesting::kPackages) {
    const pb::FileDescriptor* file =
        pb::DescriptorPool::generated_pool()->FindMessageTypeByName(std::string(package) + ".Deployment")->file();
    for (int i = 0; i < file->message_type_count(); ++i) {
      const std::string name = file->message_type(i)->name();
      SCOPED_TRACE(std::string(package) + "." + name);
      auto empty = workloadtesting::New(package, name);
      ASSERT_NE(empty, nullptr);
      EXPECT_FALSE(validate::Validate(*empty));
      EXPECT_FALSE(validate::ValidateAll(*empty));
      auto full = workloadtesting::New(package, name);
      // Depth 4 fills the message and up to four levels below it. At depth 0 scalars are still set
      // but submessages are left out, which bounds the recursion.
      workloadtesting::FillAll(full.get(), 4);
      EXPECT_FALSE(validate::Validate(*full));
      EXPECT_FALSE(validate::ValidateAll(*full));
      EXPECT_TRUE(validate::CheckRequest(*full).ok());
    }
  }
  const auto odd = Text<Deployment>(R"(status { state: Running } metadata { creationTimestamp {} })");
  DeploymentStatus unlisted;
  unlisted.GetReflection()->SetEnumValue(&unlisted, unlisted.GetDescriptor()->FindFieldByName("state"), 99);
  EXPECT_FALSE(validate::ValidateAll(odd));
  EXPECT_FALSE(validate::ValidateAll(unlisted));
}

// The descent itself: a copy of the schema in a pool of its own, with a rule
// on two leaves, shows the visiting order and labels.
class WorkloadDescent : public testing::Test {
 protected:
  // Copies both file descriptors into editable protos, adds the rule there and builds them anew,
  // so the generated schema stays without rules. It relies on the objectmeta file being the
  // model's first import.
  void SetUp() override {
    pb::FileDescriptorProto objectmeta, model;
    Deployment::descriptor()->file()->dependency(0)->CopyTo(&objectmeta);
    Deployment::descriptor()->file()->CopyTo(&model);
    for (auto& m : *model.mutable_message_type()) {
      if (m.name() != "ConfigMapEnvSource" && m.name() != "EnvVar") continue;
      for (auto& f : *m.mutable_field()) {
        if (f.name() != "name") continue;
        f.mutable_options()->MutableExtension(vorn::io::api::validate::rules)->mutable_string()->set_min_len(1);
      }
    }
    // BuildFile resolves imports within this pool and returns null on failure, so the imported
    // file has to go in before the model.
    ASSERT_NE(pool_.BuildFile(objectmeta), nullptr);
    ASSERT_NE(pool_.BuildFile(model), nullptr);
  }

  // Looks the type up in `pool_`, since the generated class of the same name does not carry the
  // added rules.
  std::unique_ptr<pb::Message> Make(const std::string& type, const std::string& text) {
    const pb::Descriptor* d = pool_.FindMessageTypeByName("vorn.io.api.core.v1alpha1." + type);
    std::unique_ptr<pb::Message> m(factory_.GetPrototype(d)->New());
    pb::TextFormat::Parser parser;
    parser.AllowPartialMessage(true);
    EXPECT_TRUE(parser.ParseFromString(text, m.get())) << text;
    return m;
  }

  pb::DescriptorPool pool_;
  // Declared after `pool_` and so destroyed first, because its prototypes refer to descriptors in
  // the pool. Messages from Make must be gone before the factory is, which holds for locals of a
  // test body.
  pb::DynamicMessageFactory factory_;
};

TEST_F(WorkloadDescent, FollowsDeclarationOrderWithFieldLabels) {
  const std::string leaf = "invalid ConfigMapEnvSource.Name: value length must be at least 1 runes";
  const std::string env = "invalid EnvVar.Name: value length must be at least 1 runes";
  // envFrom (19) is declared before env (7).
  auto container = Make("Container", R"(
      env { name: "" }
      envFrom { configMapRef { name: "ok" } } envFrom {} envFrom { configMapRef { name: "" } })");
  // Validate stops at the first failure. envFrom[0] has a name and envFrom[1] has nothing to
  // descend into, so envFrom[2] is reported, although env[0] is invalid as well.
  auto first = validate::Validate(*container);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->ErrorName(), "ContainerValidationError");
  EXPECT_EQ(first->Error(),
            "invalid Container.EnvFrom[2]: embedded message failed validation | caused by: "
            "invalid EnvFromSource.ConfigMapRef: embedded message failed validation | caused by: " + leaf);
  auto all = validate::ValidateAll(*container);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->errors.size(), 2u);
  EXPECT_EQ(all->errors[0].field, "EnvFrom[2]");
  EXPECT_EQ(all->errors[1].field, "Env[0]");
  EXPECT_EQ(all->errors[1].Error(), "invalid Container.Env[0]: embedded message failed validation | caused by: " + env);

  // initContainers (20) before containers (2); the deployment names each level.
  auto deployment = Make("Deployment", R"(spec { template { spec {
      containers { env { name: "" } }
      initContainers {} initContainers { env { name: "x" } env { name: "" } } } } })");
  // Five wrapping messages lead to the leaf, one per level. initContainers[0] is empty and the
  // first env of the second is named "x", which leaves index 1 in both lists; the bad entry under
  // containers comes later and is not reported.
  EXPECT_EQ(validate::Validate(*deployment)->Error(),
            "invalid Deployment.Spec: embedded message failed validation | caused by: "
            "invalid DeploymentSpec.Template: embedded message failed validation | caused by: "
            "invalid PodTemplateSpec.Spec: embedded message failed validation | caused by: "
            "invalid PodSpec.InitContainers[1]: embedded message failed validation | caused by: "
            "invalid Container.Env[1]: embedded message failed validation | caused by: " + env);
  auto pod = Make("PodSpec", R"(containers { env { name: "" } } initContainers {} initContainers { env { name: "" } })");
  auto pod_all = validate::ValidateAll(*pod);
  ASSERT_TRUE(pod_all);
  // The collected error takes its name from the root message type, while `errors` holds one entry
  // for each failing child in visiting order.
  EXPECT_EQ(pod_all->ErrorName(), "PodSpecMultiError");
  ASSERT_EQ(pod_all->errors.size(), 2u);
  EXPECT_EQ(pod_all->errors[0].field, "InitContainers[1]");
  EXPECT_EQ(pod_all->errors[1].field, "Containers[0]");
}

}  // namespace
}  // namespace vorn::io::api::core::v1alpha1
