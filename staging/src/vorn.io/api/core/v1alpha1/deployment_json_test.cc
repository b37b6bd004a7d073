// The Kubernetes-style JSON form of the workload model, the text exchanged
// with the container-management service: keys and order, presence, value
// forms, the Timestamp text, lenient resource amounts and the reader's errors.
#include <gtest/gtest.h>

#include "core/v1alpha1/deployment.pb.h"
#include "google/protobuf/text_format.h"
#include "google/protobuf/util/message_differencer.h"
#include "pkg/utils/protojson/codec.h"
#include "staging/src/vorn.io/api/core/v1alpha1/deployment_testing.h"

namespace vorn::io::api::core::v1alpha1 {
namespace {

namespace pb = google::protobuf;
namespace workloadtesting = ::vorn::api::core::workloadtesting;
using google::protobuf::util::MessageDifferencer;
using utils::protojson::Decode;
using utils::protojson::Encode;
using utils::protojson::Profile;

// Builds a message from protobuf text. A parse failure is recorded but the message is still
// returned, so the caller's own checks run as well.
template <typename M>
M Text(const std::string& text) {
  M m;
  pb::TextFormat::Parser parser;
  // Without this the parser would refuse a text that leaves out a required field, such as the
  // value of a Timestamp.
  parser.AllowPartialMessage(true);
  EXPECT_TRUE(parser.ParseFromString(text, &m)) << text;
  return m;
}

// On failure the status text is returned in place of the JSON, so the caller's comparison shows
// the reason and the empty result is not dereferenced.
std::string Kube(const pb::Message& m) {
  auto out = Encode(m, Profile::kKube);
  EXPECT_TRUE(out.ok()) << out.status();
  return out.ok() ? *out : out.status().ToString();
}

// Uses EXPECT because gtest's fatal assertions need a function that returns void.
template <typename M>
M Read(std::string_view json) {
  M m;
  const absl::Status s = Decode(json, Profile::kKube, &m);
  EXPECT_TRUE(s.ok()) << s << " for " << json;
  return m;
}

// Gives the message without its status code, or "ok" when the text was read after all, which
// matches none of the expected errors.
template <typename M>
std::string ReadError(std::string_view json) {
  M m;
  const absl::Status s = Decode(json, Profile::kKube, &m);
  return s.ok() ? "ok" : std::string(s.message());
}

// The input sets fields out of order on purpose: revision comes second in the text but last in the
// JSON, and maxSurge's strategy comes before the template but is written after it.
TEST(WorkloadJson, WritesAKubernetesDeployment) {
  const auto d = Text<Deployment>(R"(
    kind: "Deployment" apiVersion: "apps/v1" revision: 0
    metadata {
      name: "web" namespace: "" generation: 9007199254740993 cluster: "edge-1"
      creationTimestamp { timestamp: 1700000000 }
      labels { key: "b" value: "x&<y" } labels { key: "a" value: "1" }
      managedFields { time { seconds: 5 nanos: 6 } fieldsV1 { Raw: "{}" } }
      managedFields { fieldsV1 { Raw: "" } }
    }
    spec {
      replicas: 0 paused: false selector {}
      strategy { rollingUpdate { maxSurge: "25%" } }
      template { spec {
        containers { name: "c" ports { containerPort: 80 } envFrom { prefix: "P" } env { name: "E" }
                     resources { limits { key: "cpu" value: "2" } } }
        initContainers { name: "i" }
        securityContext { supplementalGroups: 1 supplementalGroups: 2 }
      } }
    }
    status { readyReplicas: 1 replicas: 2 state: Running conditions { message: "m" type: "Available" } })");
  EXPECT_EQ(Kube(d),
            R"({"kind":"Deployment","apiVersion":"apps/v1","metadata":{"name":"web","namespace":"",)"
            R"("generation":9007199254740993,"creationTimestamp":"2023-11-14T22:13:20Z",)"
            R"("labels":{"a":"1","b":"x\u0026\u003cy"},"cluster":"edge-1",)"
            R"("managedFields":[{"time":{"seconds":5,"nanos":6},"fieldsV1":{"Raw":"e30="}},{"fieldsV1":{}}]},)"
            R"("spec":{"replicas":0,"selector":{},"template":{"spec":{"initContainers":[{"name":"i"}],)"
            R"("containers":[{"name":"c","ports":[{"containerPort":80}],"envFrom":[{"prefix":"P"}],)"
            R"("env":[{"name":"E"}],"resources":{"limits":{"cpu":"2"}}}],)"
            R"("securityContext":{"supplementalGroups":[1,2]}}},)"
            R"("strategy":{"rollingUpdate":{"maxSurge":"25%"}},"paused":false},)"
            R"("status":{"replicas":2,"readyReplicas":1,"conditions":[{"type":"Available","message":"m"}],)"
            R"("state":1},"revision":0})");
  // Nothing set, nothing written; an empty list or map is not written.
  EXPECT_EQ(Kube(Text<Deployment>(R"(spec { template { spec {} } })")), R"({"spec":{"template":{"spec":{}}}})");
}

// The Timestamp message holds whole seconds since 1970 but appears in JSON as one UTC text in
// place of an object.
TEST(WorkloadJson, TimestampText) {
  struct Case {
    int64_t seconds;
    std::string text;
  } cases[] = {{1700000000, "2023-11-14T22:13:20Z"}, {0, "1970-01-01T00:00:00Z"}, {-1, "1969-12-31T23:59:59Z"}};
  // Zero is a real date and not "unset", and -1 must borrow from the day before to give 23:59:59.
  for (const auto& c : cases) {
    ObjectMeta m;
    m.mutable_creationtimestamp()->set_timestamp(c.seconds);
    EXPECT_EQ(Kube(m), R"({"creationTimestamp":")" + c.text + R"("})");
  }
  // The offset is applied: 00:13:20 at +02:00 is 22:13:20 UTC on the previous day.
  EXPECT_EQ(Read<ObjectMeta>(R"({"creationTimestamp":"2023-11-15T00:13:20+02:00"})").creationtimestamp().timestamp(),
            1700000000);
  // The fraction is cut off, not rounded up to the next second.
  EXPECT_EQ(Read<ObjectMeta>(R"({"deletionTimestamp":"2023-11-14T22:13:20.999Z"})").deletiontimestamp().timestamp(),
            1700000000);
  // A null reads like a missing key and leaves the field unset.
  EXPECT_FALSE(Read<ObjectMeta>(R"({"creationTimestamp":null,"name":"n"})").has_creationtimestamp());
  // Although the field stores a number, the JSON form accepts a text and refuses the bare seconds.
  EXPECT_EQ(ReadError<ObjectMeta>(R"({"creationTimestamp":1700000000})"),
            "failed to parse src data: json: cannot unmarshal number into Go value of type string");
  EXPECT_EQ(ReadError<ObjectMeta>(R"({"creationTimestamp":"yesterday"})"),
            R"(failed to parse time yesterday: parsing time "yesterday" as "2006-01-02T15:04:05Z07:00": )"
            R"(cannot parse "yesterday" as "2006")");
  // A Timestamp without its value is refused, not written as some date.
  ObjectMeta empty;
  // The mutable accessor alone makes the field present, while its required value stays unset.
  empty.mutable_creationtimestamp();
  EXPECT_FALSE(Encode(empty, Profile::kKube).ok());
  // The messages' own JSON form writes the same text.
  ObjectMeta own;
  own.mutable_creationtimestamp()->set_timestamp(1700000000);
  EXPECT_EQ(*Encode(own, Profile::kOwn), R"({"creationTimestamp":"2023-11-14T22:13:20Z"})");
}

// Limits are a map of texts, yet the reader accepts numbers, booleans and null there and turns
// them into text.
TEST(WorkloadJson, ResourceAmountsReadLeniently) {
  const auto c = Read<Container>(
      R"({"resources":{"limits":{"cpu":2,"memory":"1Gi","a":0.5,"b":1e3,"t":true,"n":null,)"
      R"("big":9007199254740993}}})");
  const auto& limits = c.resources().limits();
  EXPECT_EQ(limits.at("cpu"), "2");
  EXPECT_EQ(limits.at("memory"), "1Gi");
  EXPECT_EQ(limits.at("a"), "0.5");
  // The exponent is written out, so 1e3 is stored as "1000".
  EXPECT_EQ(limits.at("b"), "1000");
  EXPECT_EQ(limits.at("t"), "true");
  // A null amount keeps its key and is stored as this text; it is not dropped as a null field is.
  EXPECT_EQ(limits.at("n"), "<nil>");
  // Numbers pass through a double here. 9007199254740993 is 2^53 + 1, which a double cannot hold,
  // so it ends one lower.
  EXPECT_EQ(limits.at("big"), "9007199254740992");
  EXPECT_TRUE(c.resources().requests().empty());

  // Errors about the shape of resources have a wording of their own, without the field name and
  // offset that other fields report.
  EXPECT_EQ(ReadError<Container>(R"({"resources":[]})"), "json: cannot unmarshal array into Go value of type struct");
  EXPECT_EQ(ReadError<Container>(R"({"resources":{"limits":[]}})"),
            "json: cannot unmarshal array into Go value of type map[string]interface {}");
  // Present and empty: {} both ways. The pod's overhead takes texts only.
  const auto present = Read<Container>(R"({"resources":{}})");
  EXPECT_TRUE(present.has_resources());
  EXPECT_EQ(Kube(present), R"({"resources":{}})");
  EXPECT_EQ(ReadError<PodSpec>(R"({"overhead":{"cpu":1}})"),
            R"(field "overhead[cpu]": cannot read number as string at offset 19)");
}

TEST(WorkloadJson, ReaderMatchesKeysAndRefusesWrongKinds) {
  // Keys match whatever their case, an unknown key is skipped together with its nested value, and
  // null is accepted for a list or a map.
  const auto d = Read<Deployment>(
      R"({"Kind":"Deployment","SPEC":{"Replicas":3,"unknown":{"a":[1,{}]}},"status":{"state":4},)"
      R"("metadata":{"labels":null,"finalizers":null}})");
  EXPECT_EQ(d.kind(), "Deployment");
  EXPECT_EQ(d.spec().replicas(), 3);
  EXPECT_FALSE(d.metadata().has_name());

  // Offsets count bytes from 0. A value of the wrong kind is reported where it starts, 12 for
  // {"replicas":"3"}, and a bad number just past its end, 15 for 3.0 and 22 for 2147483648. That
  // last value is 2^31, one above the int32 range, and 3.0 is refused although it is whole.
  struct Case {
    std::string type, json, want;
  } cases[] = {
      {"DeploymentSpec", R"({"replicas":"3"})", R"(field "replicas": cannot read string as int32 at offset 12)"},
      {"DeploymentSpec", R"({"replicas":3.0})", R"(field "replicas": invalid value for int32: "3.0" at offset 15)"},
      {"DeploymentSpec", R"({"replicas":2147483648})",
       R"(field "replicas": value 2147483648 out of range for int32 at offset 22)"},
      {"RollingUpdateDeployment", R"({"maxSurge":1})", R"(field "maxSurge": cannot read number as string at offset 12)"},
      {"HTTPGetAction", R"({"port":"http"})", R"(field "port": cannot read string as int32 at offset 8)"},
      {"EmptyDirVolumeSource", R"({"sizeLimit":"1Gi"})", R"(field "sizeLimit": cannot read string as int64 at offset 13)"},
      {"Deployment", R"({"kind":"a"} {})", "invalid character after top-level value at offset 13"},
  };
  for (const auto& c : cases) {
    // The type is known only at run time, so the message is created by name.
    auto m = workloadtesting::New("vorn.io.api.core.v1alpha1", c.type);
    const absl::Status s = Decode(c.json, Profile::kKube, m.get());
    // A successful read has an empty message, so it fails this comparison too.
    EXPECT_EQ(std::string(s.message()), c.want) << c.type << " " << c.json;
  }
  // The ephemeral container's settings live under ephemeralContainerCommon.
  const auto e = Read<EphemeralContainer>(
      R"({"name":"dbg","image":"busybox","targetContainerName":"c","ephemeralContainerCommon":{"name":"x"}})");
  // The outer name "dbg" and image match no field of EphemeralContainer and are skipped, so they
  // do not reach the nested settings.
  EXPECT_EQ(e.ephemeralcontainercommon().name(), "x");
  EXPECT_FALSE(e.ephemeralcontainercommon().has_image());
}

// The state is a plain number both ways. A 4 comes back as 4, and a 0 that was read counts as set
// and is written again.
TEST(WorkloadJson, StateKeepsNumbersTheEnumDoesNotList) {
  const auto status = Read<DeploymentStatus>(R"({"state":4})");
  EXPECT_EQ(Kube(status), R"({"state":4})");
  EXPECT_EQ(Kube(Read<DeploymentStatus>(R"({"state":0})")), R"({"state":0})");
}

// Kubernetes writes managed-field and container-state times as RFC 3339
// texts; reading a real object's metadata must not fail on them.
TEST(WorkloadJson, TimesReadFromObjectsOrTexts) {
  const auto meta = Read<ObjectMeta>(
      R"({"name":"web","managedFields":[{"manager":"kubectl","operation":"Update","apiVersion":"apps/v1",)"
      R"("time":"2023-11-14T22:13:20.25Z","fieldsType":"FieldsV1","fieldsV1":{"f:metadata":{"f:labels":{}}}},)"
      R"({"time":{"seconds":1,"nanos":2}}]})");
  // Fatal, because the entries are indexed below.
  ASSERT_EQ(meta.managedfields_size(), 2);
  EXPECT_EQ(meta.managedfields(0).time().seconds(), 1700000000);
  // Unlike a Timestamp, a Time keeps the fraction: .25 seconds is 250000000 nanos.
  EXPECT_EQ(meta.managedfields(0).time().nanos(), 250000000);
  EXPECT_TRUE(meta.managedfields(0).has_fieldsv1());
  // The keys inside fieldsV1, such as "f:metadata", match no field of the message. It is present
  // but empty, and the field set is not kept.
  EXPECT_FALSE(meta.managedfields(0).fieldsv1().has_raw());
  EXPECT_EQ(meta.managedfields(1).time().nanos(), 2);
  // Written back as the model's own object form.
  EXPECT_EQ(Kube(meta.managedfields(0).time()), R"({"seconds":1700000000,"nanos":250000000})");
  EXPECT_EQ(ReadError<ContainerStateRunning>(R"({"startedAt":"soon"})"),
            R"(failed to parse time soon: parsing time "soon" as "2006-01-02T15:04:05Z07:00": )"
            R"(cannot parse "soon" as "2006")");
  // A number is neither of the two accepted forms and is reported as a failed object read.
  EXPECT_EQ(ReadError<ContainerStateRunning>(R"({"startedAt":5})"),
            R"(field "startedAt": cannot read number as object at offset 13)");
}

// Fills a Deployment, writes it, reads it back and compares, once per package. A field that the
// writer or the reader handles wrongly shows up as a difference.
TEST(WorkloadJson, EveryFieldRoundTripsInBothVersions) {
  for (const char* package : workloadtesting::kPackages) {
    SCOPED_TRACE(package);
    auto full = workloadtesting::New(package, "Deployment");
    workloadtesting::FillAll(full.get(), 12);
    auto json = Encode(*full, Profile::kKube);
    // Fatal, since the text is dereferenced from here on.
    ASSERT_TRUE(json.ok()) << json.status();
    // Must be of the same package as the original, because MessageDifferencer compares messages of
    // one type.
    auto back = workloadtesting::New(package, "Deployment");
    ASSERT_TRUE(Decode(*json, Profile::kKube, back.get()).ok());
    EXPECT_TRUE(MessageDifferencer::Equals(*full, *back));
    // The twin writes the same text.
    auto other = workloadtesting::New(workloadtesting::kPackages[0], "Deployment");
    ASSERT_TRUE(Decode(*json, Profile::kKube, other.get()).ok());
    // The two messages can be of different types, so they are compared through their JSON text.
    EXPECT_EQ(*Encode(*other, Profile::kKube), *json);
  }
}

}  // namespace
}  // namespace vorn::io::api::core::v1alpha1
