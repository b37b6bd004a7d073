// Wire forms of the core, workload, Helm and custom-resource messages that
// peers rely on: field numbers with gaps, presence, unknown fields, open enums.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include "absl/strings/escaping.h"
#include "quarn.io/api/addon/v1alpha1/helmchart.pb.h"
#include "quarn.io/api/addon/v1alpha1/helmrelease.pb.h"
#include "quarn.io/api/addon/v1alpha1/helmrepo.pb.h"
#include "quarn.io/api/apps/v1alpha1/daemonset.pb.h"
#include "quarn.io/api/apps/v1alpha1/deployment.pb.h"
#include "quarn.io/api/apps/v1alpha1/replicaset.pb.h"
#include "quarn.io/api/apps/v1alpha1/request.pb.h"
#include "quarn.io/api/core/v1alpha1/namespace.pb.h"
#include "quarn.io/api/core/v1alpha1/pod.pb.h"

namespace {

namespace addon = ::quarn::io::api::addon::v1alpha1;
namespace apps = ::quarn::io::api::apps::v1alpha1;
namespace core = ::quarn::io::api::core::v1alpha1;

// Two lowercase hex digits for each serialized byte; a message with nothing to send gives an empty
// string.
std::string Hex(const google::protobuf::Message& m) { return absl::BytesToHexString(m.SerializeAsString()); }

struct Encoding {
  const char* what;
  std::function<std::string()> encode;
  const char* hex;
};

// A field starts with a varint key, number * 8 + wire type, where type 0 is a varint and type 2 is
// length-delimited. Field 24 holding a message gives 24 * 8 + 2 = 194, which takes two bytes, c2
// 01; the empty message adds length 00.
TEST(QuarnCoreWire, FieldsTravelUnderThePeersNumbers) {
  const std::vector<Encoding> cases = {
      {"pod spec tolerations are field 24", [] {
         core::PodSpec s;
         s.add_tolerations();
         return Hex(s);
       }, "c20100"},
      {"pod spec affinity is field 22", [] {
         core::PodSpec s;
         s.mutable_affinity();
         return Hex(s);
       }, "b20100"},
      {"pod spec node name 13, host network 14", [] {
         // 13 * 8 + 2 is 6a, followed by length 01 and 6e for "n"; 14 * 8 + 0 is 70, followed by
         // 01 for true.
         core::PodSpec s;
         s.set_node_name("n");
         s.set_host_network(true);
         return Hex(s);
       }, "6a016e7001"},
      {"config-map volume is field 20", [] {
         core::Volume v;
         v.mutable_configmap();
         return Hex(v);
       }, "a20100"},
      {"pod metadata, spec, status are 3, 4, 5", [] {
         core::Pod p;
         // Calling the mutable accessor is enough to make a submessage present, so each one is
         // written as its key and length 00.
         p.mutable_metadata();
         p.mutable_spec();
         p.mutable_status();
         return Hex(p);
       }, "1a0022002a00"},
      {"replica set metadata is field 3", [] {
         apps::ReplicaSet r;
         r.mutable_metadata();
         return Hex(r);
       }, "1a00"},
      {"namespace summary phase keeps number 12", [] {
         core::ListClusterNamespaceSummaryRequest r;
         r.set_phase(core::Active);
         return Hex(r);
       }, "6001"},
      {"cluster deployment list has no 6 and 7", [] {
         apps::ListClusterDeploymentsRequest r;
         // 28 is field 5 as a varint and 40 is field 8, so the expected bytes show the numbering
         // stepping over 6 and 7.
         r.set_phase(quarn::io::api::types::Running);
         r.set_sort_by(quarn::io::api::types::created_at);
         return Hex(r);
       }, "28014006"},
      {"replica set list has no 6", [] {
         apps::ListReplicaSetsRequest r;
         r.set_sort_by(quarn::io::api::types::created_at);
         r.set_page(1);
         return Hex(r);
       }, "38064801"},
      {"daemon-set pod list numbers phase 4, page 8", [] {
         apps::ListPodsByDaemonSetRequest r;
         // Page is set first but written last: the bytes follow field numbers, 20 for field 4 and
         // then 40 for field 8, not the order of the calls.
         r.set_page(1);
         r.set_phase(core::PodStatus::Running);
         return Hex(r);
       }, "20034001"},
      {"workload name is field 1", [] {
         apps::GetWorkloadRequest r;
         r.set_name("d");
         r.set_cluster("c");
         return Hex(r);
       }, "0a0164120163"},
      {"the default workload kind sends nothing", [] {
         apps::GetWorkloadJSONRequest r;
         // A field without presence is left out at its zero value, so the empty result also pins
         // this kind to number 0.
         r.set_kind(apps::deployments);
         return Hex(r);
       }, ""},
      {"upgrade has no field 12: max history is 13", [] {
         addon::UpdateHelmReleaseRequest r;
         r.set_max_history(3);
         return Hex(r);
       }, "6803"},
      {"install and upgrade number description and values apart", [] {
         addon::HelmChartInstall i;
         i.set_description("d");
         addon::HelmChartUpgrade u;
         u.set_description("d");
         // The slash only separates the two encodings. 22 is the key of field 4 and 32 that of
         // field 6, so the same setter name writes different numbers in the two messages.
         return Hex(i) + "/" + Hex(u);
       }, "220164/320164"},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the text names the one that failed.
  for (const auto& c : cases) EXPECT_EQ(c.encode(), c.hex) << c.what;
}

// A oneof member and a wrapper are present even at their zero value.
TEST(QuarnCoreWire, PresenceSurvivesZeroValues) {
  addon::ValidateHelmRepoResponse unset, empty;
  empty.set_error("");
  EXPECT_EQ(Hex(unset), "");
  // 12 is the key of field 2 and 00 the length of the empty string. Without presence the field
  // would vanish and look the same as unset.
  EXPECT_EQ(Hex(empty), "1200");
  EXPECT_EQ(empty.error_message_case(), addon::ValidateHelmRepoResponse::kError);

  addon::CreateHelmReleaseRequest absent, falsy;
  falsy.mutable_check_release_name()->set_value(false);
  EXPECT_EQ(Hex(absent), "");
  // 5a is the key of field 11. The wrapper itself is written with length 00, because the false
  // inside it is a default and is omitted.
  EXPECT_EQ(Hex(falsy), "5a00");
}

// Numbers the schema leaves out are kept as unknown fields and written again.
TEST(QuarnCoreWire, UndeclaredNumbersAreKept) {
  // The cases only point at the messages declared below, so the pod can still be examined after
  // the loop.
  struct Case {
    const char* what;
    google::protobuf::Message* msg;
    const char* hex;
  };
  core::Pod pod;
  addon::RepoStatus repo_status;
  addon::GetHelmChartResourcesResponse resources;
  addon::UpdateHelmReleaseRequest upgrade;
  // In the first case 0a00 is an empty field 1, and 12020801 is field 2 holding two bytes. A pod's
  // own metadata, spec and status use 3, 4 and 5, so neither number may land in them.
  const std::vector<Case> cases = {
      {"template bytes read as a pod", &pod, "0a0012020801"},  // PodTemplateSpec metadata, spec
      {"repo status field 4", &repo_status, "2001"},
      {"chart resources field 1", &resources, "0a0178"},
      {"upgrade field 12", &upgrade, "6001"},
  };
  for (const auto& c : cases) {
    const std::string wire = absl::HexStringToBytes(c.hex);
    // Stops the test on a parse failure, since the checks after it would then say nothing about
    // kept fields.
    ASSERT_TRUE(c.msg->ParseFromString(wire)) << c.what;
    EXPECT_EQ(c.msg->SerializeAsString(), wire) << c.what;
    // Equal bytes alone would also come from a declared field with that number; a non-empty
    // unknown set shows that the schema does not claim it.
    EXPECT_FALSE(c.msg->GetReflection()->GetUnknownFields(*c.msg).empty()) << c.what;
  }
  EXPECT_FALSE(pod.has_metadata());
  EXPECT_FALSE(pod.has_spec());
}

TEST(QuarnCoreWire, EnumNumbersWithoutNameRoundTrip) {
  apps::DeploymentStatus status;
  const std::string wire = absl::HexStringToBytes("2004");  // WorkloadState 4 has no name
  ASSERT_TRUE(status.ParseFromString(wire));
  // An open enum keeps a number it has no name for in the field itself, so it can be read back
  // here and is written again unchanged.
  EXPECT_EQ(static_cast<int>(status.state()), 4);
  EXPECT_EQ(status.SerializeAsString(), wire);
}

// Descriptors keep the declaration order where it differs from the numbering.
TEST(QuarnCoreWire, DeclarationOrderIsKept) {
  const auto* revisions = apps::ListRevisionsByDaemonSetRequest::descriptor();
  std::vector<int> numbers;
  // field(i) counts in declaration order, while number() gives the wire number, so the list shows
  // the one in terms of the other.
  for (int i = 0; i < revisions->field_count(); ++i) numbers.push_back(revisions->field(i)->number());
  EXPECT_EQ(numbers, (std::vector<int>{2, 3, 1, 4, 5}));

  const auto* pods = apps::ListPodsByDaemonSetRequest::descriptor();
  numbers.clear();
  for (int i = 0; i < pods->field_count(); ++i) numbers.push_back(pods->field(i)->number());
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 8, 9, 10, 4, 7, 11}));
}

}  // namespace
