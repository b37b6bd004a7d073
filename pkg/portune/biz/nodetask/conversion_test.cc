/*
 * Checks the conversions between the job messages and the JSON stored for KubeEdge, from the
 * bottom up: time texts, then the tables of state names, then whole upgrade and image pre-pull
 * jobs. Job tests compare exact JSON text, because key order and left-out keys are part of the
 * form, and then read it back to see what survives. Status times are written in the process's
 * local zone, so tests that compare written times pin TZ through ScopedZone first.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "absl/strings/match.h"
#include "batch/v1alpha1/node_task_imagepull.pb.h"
#include "batch/v1alpha2/nodetask/nodetask_imagepull.pb.h"
#include "google/protobuf/text_format.h"
#include "google/protobuf/util/message_differencer.h"
#include "pkg/portune/biz/nodetask/prepull_job_conversion.h"
#include "pkg/portune/biz/nodetask/task_texts.h"
#include "pkg/portune/biz/nodetask/task_time.h"
#include "pkg/portune/biz/nodetask/upgrade_job_conversion.h"

namespace vorn::portune::biz::nodetask {
namespace {

namespace batch2 = ::vorn::io::api::batch::v1alpha2::nodetask;

// Sets TZ for one scope and puts the old value back.
class ScopedZone {
 public:
  // TZ belongs to the whole process, so two of these must not overlap in different threads. Nested
  // ones on one thread unwind correctly, because each restores the value it found.
  explicit ScopedZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
  }
  ~ScopedZone() {
    if (old_.empty()) {
      ::unsetenv("TZ");
    } else {
      ::setenv("TZ", old_.c_str(), 1);
    }
  }

 private:
  // Stays empty when TZ was not set, which tells the destructor to remove the variable again.
  std::string old_;
};

template <class M>
M Parse(const std::string& text) {
  M m;
  // A bad text only records a failure; the test goes on with whatever was parsed, so look at this
  // message first when later checks fail too.
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &m)) << text;
  return m;
}

// 2026-01-02T08:00:00Z
constexpr int64_t kJan2At8 = 1767340800;

// The offset is subtracted to reach UTC: 13:30 at +05:30 and 03:00 at -05:00 are both 08:00Z.
// Fractions round down to the earlier second, which shows before 1970, where half a second before
// the epoch gives -1 and not 0.
TEST(TaskTimeTest, ReadsEveryOffsetAsTheInstantItNames) {
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {
      {"2026-01-02T08:00:00Z", kJan2At8},
      {"2026-01-02T08:00:00.5Z", kJan2At8},
      {"2026-01-02T08:00:00.999999999Z", kJan2At8},
      {"2026-01-02T16:00:00+08:00", kJan2At8},
      {"2026-01-02T08:00:00+00:00", kJan2At8},
      {"2026-01-02T03:00:00-05:00", kJan2At8},
      {"2026-01-02T13:30:00+05:30", kJan2At8},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59.5Z", -1},
  };
  for (const auto& c : cases) {
    auto got = ParseTaskTime(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.status();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // In turn: no offset at all, an offset one digit short, a space where the T belongs, and a text
  // that is no time.
  for (const char* bad : {"2026-01-02T08:00:00", "2026-01-02T16:00:00+08:0", "2026-01-02 08:00:00Z", "yesterday"}) {
    EXPECT_FALSE(ParseTaskTime(bad).ok()) << bad;
  }
}

// The offset must be the one in force at that instant, not a fixed one per zone. 182 days after 2
// January is 3 July, when New York is on daylight time, so 08:00Z becomes 04:00-04:00 instead of
// 03:00-05:00.
TEST(TaskTimeTest, WritesTheLocalZoneAndReadsItBackUnchanged) {
  struct Case {
    const char* zone;
    int64_t time;
    const char* want;
  } cases[] = {
      {"UTC", kJan2At8, "2026-01-02T08:00:00Z"},
      {"UTC", 0, "1970-01-01T00:00:00Z"},
      {"Asia/Shanghai", kJan2At8, "2026-01-02T16:00:00+08:00"},
      {"America/New_York", kJan2At8, "2026-01-02T03:00:00-05:00"},
      {"America/New_York", kJan2At8 + 182 * 86400, "2026-07-03T04:00:00-04:00"},
  };
  for (const auto& c : cases) {
    // Made inside the loop, so each case puts TZ back before the next one sets it.
    ScopedZone zone(c.zone);
    const std::string text = FormatTaskTime(c.time);
    EXPECT_EQ(text, c.want) << c.zone;
    // Reading uses the offset in the text, so the same instant must come back whatever the zone.
    auto back = ParseTaskTime(text);
    ASSERT_TRUE(back.ok()) << back.status();
    EXPECT_EQ(*back, c.time) << c.zone;
  }
}

// Each row pairs a number-to-text function with its inverse and is tested in both directions.
// Because unknown text reads as 0, a misspelt state cannot be told from the first entry of its
// table.
TEST(TaskTextsTest, TablesBothWays) {
  struct Case {
    std::string (*to_cr)(int);
    int (*to_view)(std::string_view);
    std::vector<std::pair<int, std::string>> table;
  } cases[] = {
      {ConvTaskStateToCR,
       ConvTaskStateToView,
       {{0, "Init"}, {1, "Checking"}, {2, "Successful"}, {3, "Failed"}, {4, "Pause"}}},
      {ConvNodeStateToCR,
       ConvNodeStateToView,
       {{0, "Available"}, {1, "Upgrading"}, {3, "RollingBack"}, {4, "ConfigUpdating"}}},
      {ConvActionToCR, ConvActionToView, {{0, "Success"}, {1, "Failure"}}},
      {ConvImageStatusToCR, ConvImageStatusToView, {{0, "Successful"}, {1, "Failed"}}},
  };
  for (const auto& c : cases) {
    for (const auto& [number, text] : c.table) {
      EXPECT_EQ(c.to_cr(number), text);
      EXPECT_EQ(c.to_view(text), number) << text;
    }
    // Outside the table: no text, and value 0; texts match case and all.
    EXPECT_EQ(c.to_cr(9), "");
    EXPECT_EQ(c.to_cr(-1), "");
    for (const char* other : {"", "successful", "FAILED", "Failure ", "x"}) EXPECT_EQ(c.to_view(other), 0) << other;
  }
  // The node states skip 2: it lies between Upgrading (1) and RollingBack (3) but has no text.
  EXPECT_EQ(ConvNodeStateToCR(2), "");

  EXPECT_EQ(ConvCheckItemToCR(0), "cpu");
  EXPECT_EQ(ConvCheckItemToCR(2), "disk");
  // Check items differ from the other tables: an unknown number is written as its digits. Reading
  // does not undo that, since unknown text, digits included, gives 0, the same value as cpu.
  EXPECT_EQ(ConvCheckItemToCR(7), "7");
  EXPECT_EQ(ConvCheckItemToView("mem"), 1);
  EXPECT_EQ(ConvCheckItemToView("gpu"), 0);
  EXPECT_EQ(ConvCheckItemToView("Disk"), 0);
}

TEST(NodeUpgradeJobConversionTest, WritesTheResourceInKubeEdgesOrderAndForm) {
  // A create: no status; zero concurrency, no check items and no tolerance
  // leave their keys out, a zero timeout does not.
  auto job = Parse<batch1::NodeUpgradeJob>(R"pb(
    metadata {
      name: "up-1"
      labels { key: "a" value: "<b>" }
    }
    spec {
      version: "v1.17.0"
      timeoutSeconds: 0
      nodeNames: "n1"
      nodeNames: "n0"
      image: "kubeedge/installation-package"
      labelSelector { matchExpressions { key: "k" operator: Exists } }
    })pb");
  EXPECT_EQ(ConvNodeUpgradeJobToCRJSON(&job),
            R"({"kind":"NodeUpgradeJob","apiVersion":"operations.kubeedge.io/v1alpha1",)"
            R"("metadata":{"name":"up-1","creationTimestamp":null,"labels":{"a":"\u003cb\u003e"}},)"
            R"("spec":{"version":"v1.17.0","timeoutSeconds":0,"nodeNames":["n1","n0"],)"
            R"("labelSelector":{"matchExpressions":[{"key":"k","operator":"Exists"}]},)"
            R"("image":"kubeedge/installation-package","imageDigestGatter":null},"status":{}})");

  // The stored field is an unsigned 32-bit number while the message's is signed, so -1 is written
  // as 2^32 - 1 = 4294967295 and must read back as -1.
  job.mutable_spec()->set_timeoutseconds(-1);
  job.mutable_spec()->set_concurrency(3);
  job.mutable_spec()->add_checkitems("any text");
  job.mutable_spec()->set_failuretolerate("0.1");
  const std::string text = ConvNodeUpgradeJobToCRJSON(&job);
  EXPECT_NE(text.find(R"("timeoutSeconds":4294967295)"), std::string::npos) << text;
  // The closing brace in the expected text pins these keys to the end of the spec.
  EXPECT_NE(text.find(R"("imageDigestGatter":null,"concurrency":3,"checkItems":["any text"],"failureTolerate":"0.1"})"),
            std::string::npos)
      << text;
  auto back = ConvNodeUpgradeJobToView(text);
  ASSERT_TRUE(back.ok()) << back.status();
  EXPECT_EQ(back->spec().timeoutseconds(), -1);
  EXPECT_EQ(back->kind(), "NodeUpgradeJob");
  EXPECT_EQ(back->apiversion(), "operations.kubeedge.io/v1alpha1");
  // The empty status object that was written still counts as a status that is present.
  EXPECT_TRUE(back->has_status());

  batch1::NodeUpgradeJob empty;
  // A null job gives an empty string, while an empty job gives a full skeleton. That skeleton has
  // no timeoutSeconds because the job has no spec; the first job above had one, so its 0 was
  // written.
  EXPECT_EQ(ConvNodeUpgradeJobToCRJSON(nullptr), "");
  EXPECT_EQ(ConvNodeUpgradeJobToCRJSON(&empty),
            R"({"kind":"NodeUpgradeJob","apiVersion":"operations.kubeedge.io/v1alpha1",)"
            R"("metadata":{"creationTimestamp":null},"spec":{"imageDigestGatter":null},"status":{}})");
}

// Node n2 is listed before n1 to show that entries are not sorted. The zone is eight hours ahead,
// so 1767340800, which is 08:00Z, is written as 16:00:00+08:00.
TEST(NodeUpgradeJobConversionTest, StatusRoundTripsInOrder) {
  ScopedZone zone("Asia/Shanghai");
  auto job = Parse<batch1::NodeUpgradeJob>(R"pb(
    metadata { name: "up-2" }
    spec { version: "v1.17.0" }
    status {
      state: failed
      currentVersion: "v1.16.0"
      event: "Upgrade"
      action: failure
      reason: "r"
      time: 1767340800
      status { nodeName: "n2" state: upgrading action: success time: 1767340801 }
      status { nodeName: "n1" state: 2 event: "e" action: failure reason: "x" time: 0 }
    })pb");
  const std::string text = ConvNodeUpgradeJobToCRJSON(&job);
  // State 2 of n1 leaves out the state key altogether, and empty event and reason texts are left
  // out too. A time of 0 is still written, as the epoch in local time: 08:00 on 1 January 1970.
  EXPECT_NE(
      text.find(
          R"("status":{"state":"Failed","currentVersion":"v1.16.0","event":"Upgrade","action":"Failure",)"
          R"("reason":"r","time":"2026-01-02T16:00:00+08:00","nodeStatus":[)"
          R"({"nodeName":"n2","state":"Upgrading","action":"Success","time":"2026-01-02T16:00:01+08:00"},)"
          R"({"nodeName":"n1","event":"e","action":"Failure","reason":"x","time":"1970-01-01T08:00:00+08:00"}]})"),
      std::string::npos)
      << text;
  auto back = ConvNodeUpgradeJobToView(text);
  ASSERT_TRUE(back.ok()) << back.status();
  // State 2 has no text and reads back as available.
  job.mutable_status()->mutable_status(1)->set_state(batch1::available);
  // Fills in what reading adds to the original, so that the comparison can cover the entire
  // message. The creation timestamp is copied from the result itself and is therefore not tested
  // here.
  job.set_kind("NodeUpgradeJob");
  job.set_apiversion("operations.kubeedge.io/v1alpha1");
  job.mutable_metadata()->set_uid("");
  job.mutable_metadata()->mutable_creationtimestamp()->set_timestamp(back->metadata().creationtimestamp().timestamp());
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*back, job)) << back->DebugString();
}

// Type errors name the JSON path and the expected type, and come from unmarshalling, before times
// are looked at. The last case shows what is tolerated: unknown members, nulls in place of values,
// and an empty time.
TEST(NodeUpgradeJobConversionTest, ReadFailuresInTheirOrder) {
  struct Case {
    const char* stored;
    const char* want;  // the whole message, or "" for success
  } cases[] = {
      {R"({"spec":{"version":1}})",
       "failed to unmarshal the json string to the NodeUpgradeJob: cannot unmarshal number into spec.version of type "
       "string"},
      {R"({"spec":{"timeoutSeconds":-1}})",
       "failed to unmarshal the json string to the NodeUpgradeJob: cannot unmarshal number into spec.timeoutSeconds of "
       "type uint32"},
      {R"({"spec":{"concurrency":1.5}})",
       "failed to unmarshal the json string to the NodeUpgradeJob: cannot unmarshal number into spec.concurrency of "
       "type int32"},
      {R"({"status":{"nodeStatus":{}}})",
       "failed to unmarshal the json string to the NodeUpgradeJob: cannot unmarshal object into status.nodeStatus of "
       "type array"},
      {R"([1])",
       "failed to unmarshal the json string to the NodeUpgradeJob: cannot unmarshal array into the object of type "
       "object"},
      // A bad node time is found before a bad job time.
      {R"({"status":{"time":"bad","nodeStatus":[{"nodeName":"n","time":"2026-01-02T08:00:00"}]}})",
       "failed to convert the node task status to the view: parsing time"},
      {R"({"status":{"time":"2026-01-02T16:00:00+08:0"}})", "failed to parse status time 2026-01-02T16:00:00+08:0: "},
      {R"({"unknown":{"x":1},"spec":{"version":null,"nodeNames":null},"status":{"time":""}})", ""},
  };
  for (const auto& c : cases) {
    auto got = ConvNodeUpgradeJobToView(c.stored);
    if (std::string(c.want).empty()) {
      EXPECT_TRUE(got.ok()) << c.stored << ": " << got.status();
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.stored;
    EXPECT_EQ(got.status().code(), absl::StatusCode::kInternal);
    // Only the beginning is compared, which leaves the detail that follows a time failure open.
    EXPECT_TRUE(absl::StartsWith(got.status().message(), c.want)) << got.status().message();
  }
  // Keys missing from a stored object read as zero values, so an absent timeout and an explicit 0
  // look alike in the view.
  auto bare = ConvNodeUpgradeJobToView(R"({"metadata":{"name":"old"},"spec":{},"status":{}})");
  ASSERT_TRUE(bare.ok()) << bare.status();
  EXPECT_EQ(bare->metadata().name(), "old");
  EXPECT_EQ(bare->spec().timeoutseconds(), 0);
  EXPECT_EQ(bare->status().time(), 0);
}

template <class Job>
class ImagePrePullJobConversionTest : public ::testing::Test {};
using Versions = ::testing::Types<batch1::ImagePrePullJob, batch2::ImagePrePullJob>;
// Runs each test below once per API version, so both message types must yield the same JSON and
// the same view. Reading needs the type spelled out, as in ConvImagePrePullJobToView<Job>, since a
// string argument cannot tell which version is wanted.
TYPED_TEST_SUITE(ImagePrePullJobConversionTest, Versions);

TYPED_TEST(ImagePrePullJobConversionTest, WritesTheResourceInKubeEdgesOrderAndForm) {
  using Job = TypeParam;
  auto job = Parse<Job>(R"pb(
    metadata { name: "pull-1" }
    spec {
      imagePrePullTemplate {
        images: "nginx:1"
        images: "redis"
        nodeNames: "n1"
        checkItems: disk
        checkItems: cpu
        checkItems: 7
        failureTolerate: "0.2"
        concurrency: 2
        timeoutSeconds: -1
        imageSecret: "default/pull"
        retryTimes: 3
      }
    })pb");
  const std::string text = ConvImagePrePullJobToCRJSON(&job);
  // The message's imageSecret is stored under the key imageSecrets, and the unnamed check item 7
  // as the text "7". The timeout of -1 again appears as its unsigned 32-bit value.
  EXPECT_EQ(text, R"({"kind":"ImagePrePullJob","apiVersion":"operations.kubeedge.io/v1alpha1",)"
                  R"("metadata":{"name":"pull-1","creationTimestamp":null},"spec":{"imagePrePullTemplate":{)"
                  R"("images":["nginx:1","redis"],"nodeNames":["n1"],"checkItems":["disk","cpu","7"],)"
                  R"("failureTolerate":"0.2","concurrency":2,"timeoutSeconds":4294967295,)"
                  R"("imageSecrets":"default/pull","retryTimes":3}},"status":{}})");
  auto back = ConvImagePrePullJobToView<Job>(text);
  ASSERT_TRUE(back.ok()) << back.status();
  const auto& t = back->spec().imageprepulltemplate();
  EXPECT_EQ(t.timeoutseconds(), -1);
  EXPECT_EQ(t.imagesecret(), "default/pull");
  ASSERT_EQ(t.checkitems_size(), 3);
  // The order of check items is kept: disk was given first and comes back first, as 2.
  EXPECT_EQ(t.checkitems(0), 2);
  EXPECT_EQ(t.checkitems(2), 0);  // "7" is no name

  // Without a template: an empty one, and so no timeout.
  Job bare = Parse<Job>(R"pb(metadata { name: "pull-2" }
                             spec {})pb");
  EXPECT_EQ(ConvImagePrePullJobToCRJSON(&bare),
            R"({"kind":"ImagePrePullJob","apiVersion":"operations.kubeedge.io/v1alpha1",)"
            R"("metadata":{"name":"pull-2","creationTimestamp":null},"spec":{"imagePrePullTemplate":{}},"status":{}})");
  // Merely touching the template makes it present, and a present template writes its timeout even
  // when that is 0.
  bare.mutable_spec()->mutable_imageprepulltemplate();
  EXPECT_NE(ConvImagePrePullJobToCRJSON(&bare).find(R"("imagePrePullTemplate":{"timeoutSeconds":0})"),
            std::string::npos);
}

// The input mixes offsets and a fraction within one object: 16:00+08:00 for the job and
// 08:00:00.5Z for the node must both give kJan2At8. It also holds names outside the tables, which
// must not make the read fail.
TYPED_TEST(ImagePrePullJobConversionTest, ReadsStoredStatusesWithTheirOwnOffsets) {
  using Job = TypeParam;
  auto job = ConvImagePrePullJobToView<Job>(R"({
    "metadata": {"name": "pull-3", "creationTimestamp": "2026-01-02T08:00:00Z"},
    "spec": {"imagePrePullTemplate": {"checkItems": ["cpu", "gpu", "disk"]}},
    "status": {"state": "Successful", "action": "Success", "time": "2026-01-02T16:00:00+08:00", "status": [
      {"nodeStatus": {"nodeName": "n1", "state": "Available", "action": "Failure", "time": "2026-01-02T08:00:00.5Z"},
       "imageStatus": [{"image": "nginx", "state": "Failed", "reason": "pull"}, {"image": "redis", "state": "ok"}]},
      {"imageStatus": [{"image": "busybox", "state": "Successful"}]}]}})");
  ASSERT_TRUE(job.ok()) << job.status();
  const auto& t = job->spec().imageprepulltemplate();
  ASSERT_EQ(t.checkitems_size(), 3);
  EXPECT_EQ(t.checkitems(0), 0);
  // "gpu" is not a known item and becomes 0 like cpu, yet it keeps its place, so disk stays third.
  EXPECT_EQ(t.checkitems(1), 0);
  EXPECT_EQ(t.checkitems(2), 2);
  EXPECT_EQ(t.timeoutseconds(), 0);
  EXPECT_EQ(job->metadata().creationtimestamp().timestamp(), kJan2At8);
  const auto& st = job->status();
  EXPECT_EQ(st.state(), 2);
  EXPECT_EQ(st.time(), kJan2At8);
  ASSERT_EQ(st.status_size(), 2);
  EXPECT_EQ(st.status(0).nodename(), "n1");
  EXPECT_EQ(st.status(0).action(), 1);
  EXPECT_EQ(st.status(0).time(), kJan2At8);
  ASSERT_EQ(st.status(0).imagestatus_size(), 2);
  EXPECT_EQ(st.status(0).imagestatus(0).state(), 1);
  EXPECT_EQ(st.status(0).imagestatus(0).reason(), "pull");
  // "ok" is not in the image status table and falls to 0, the number that stands for Successful.
  EXPECT_EQ(st.status(0).imagestatus(1).state(), 0);
  // An entry without its node's status: empty node fields, its images kept.
  EXPECT_EQ(st.status(1).nodename(), "");
  EXPECT_EQ(st.status(1).time(), 0);
  ASSERT_EQ(st.status(1).imagestatus_size(), 1);
  EXPECT_EQ(st.status(1).imagestatus(0).image(), "busybox");

  // The message must carry the node's name and the time text as stored, so that the bad entry can
  // be found among many.
  auto bad_node = ConvImagePrePullJobToView<Job>(
      R"({"status":{"status":[{"nodeStatus":{"nodeName":"n7","time":"2026-01-02T16:00:00+08:0"}}]}})");
  ASSERT_FALSE(bad_node.ok());
  EXPECT_EQ(bad_node.status().code(), absl::StatusCode::kInternal);
  EXPECT_TRUE(
      absl::StartsWith(bad_node.status().message(),
                       "failed to convert the node task status to the view: failed to parse node n7 status time "
                       "2026-01-02T16:00:00+08:0: "))
      << bad_node.status().message();
  // The path stops at the array's name and gives no index for the wrong element.
  auto mistyped = ConvImagePrePullJobToView<Job>(R"({"spec":{"imagePrePullTemplate":{"images":[1]}}})");
  ASSERT_FALSE(mistyped.ok());
  EXPECT_EQ(mistyped.status().message(),
            "failed to unmarshal the json string to the ImagePrePullJob: cannot unmarshal number into "
            "spec.imagePrePullTemplate.images of type string");
}

// The second node and the second image leave their fields unset to show the defaults that writing
// makes visible.
TYPED_TEST(ImagePrePullJobConversionTest, StatusRoundTrips) {
  using Job = TypeParam;
  ScopedZone zone("America/New_York");
  auto job = Parse<Job>(R"pb(
    metadata {
      name: "pull-4"
      creationTimestamp { timestamp: 1767340800 }
    }
    spec { imagePrePullTemplate { images: "a" } }
    status {
      state: checking
      event: "Pull"
      reason: "r"
      time: 1767340800
      status {
        nodeName: "n1"
        state: upgrading
        event: "e"
        action: failure
        reason: "x"
        time: 1767340900
        imageStatus { image: "a" state: imagestate_failed reason: "no" }
        imageStatus { image: "b" }
      }
      status { nodeName: "n0" }
    })pb");
  const std::string text = ConvImagePrePullJobToCRJSON(&job);
  // Unset states and actions are 0 and so get the first text of their tables: Available, Success,
  // Successful. Node n1's time is 100 seconds after the job's, hence 03:01:40 against 03:00:00.
  // Node n0 has no images and gets no imageStatus key, and its time of 0 falls on the evening
  // before the epoch in New York.
  EXPECT_NE(
      text.find(R"("status":{"state":"Checking","event":"Pull","action":"Success","reason":"r",)"
                R"("time":"2026-01-02T03:00:00-05:00","status":[{"nodeStatus":{"nodeName":"n1","state":"Upgrading",)"
                R"("event":"e","action":"Failure","reason":"x","time":"2026-01-02T03:01:40-05:00"},)"
                R"("imageStatus":[{"image":"a","state":"Failed","reason":"no"},{"image":"b","state":"Successful"}]},)"
                R"({"nodeStatus":{"nodeName":"n0","state":"Available","action":"Success",)"
                R"("time":"1969-12-31T19:00:00-05:00"}}]})"),
      std::string::npos)
      << text;
  auto back = ConvImagePrePullJobToView<Job>(text);
  ASSERT_TRUE(back.ok()) << back.status();
  job.set_kind("ImagePrePullJob");
  job.set_apiversion("operations.kubeedge.io/v1alpha1");
  // Unlike in the upgrade job's round trip, the creation timestamp is set in the input and not
  // copied over, so this comparison does test it.
  job.mutable_metadata()->set_uid("");
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*back, job)) << back->DebugString();
}

}  // namespace
}  // namespace vorn::portune::biz::nodetask
