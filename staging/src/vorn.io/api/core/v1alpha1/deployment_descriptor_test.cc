// What peers see of the workload model's schema: file facts, message order
// (it fixes descriptor indexes), field numbers against declaration order,
// types and presence, and the sameness of the v1alpha2 twin.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/descriptor.pb.h"

namespace vorn::api::core::v1alpha1 {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// The paths under which the generated pool registers the two copies of the model. The first is the
// reference for the detailed checks; the second is compared with it as a whole.
constexpr char kV1alpha1[] = "core/v1alpha1/deployment.proto";
constexpr char kV1alpha2[] = "core/v1alpha2/deployment/deployment.proto";

// Records a failure and still returns null for an unknown file, so callers must check the result
// before using it.
const FileDescriptor* File(const char* name) {
  const FileDescriptor* f = DescriptorPool::generated_pool()->FindFileByName(name);
  EXPECT_NE(f, nullptr) << name;
  return f;
}

// Top-level messages in declaration order, joined by single spaces. Each literal but the last ends
// in a space, because adjacent literals are glued together as they are. Inserting a message
// anywhere but at the end shifts the index of those after it.
const std::string kMessages =
    "Deployment ObjectMeta DeploymentCondition RollingUpdateDeployment DeploymentStrategy DeploymentSpec "
    "DeploymentStatus Time Timestamp OwnerReference ManagedFieldsEntry LabelSelector LabelSelectorRequirement "
    "FieldsV1 PodTemplateSpec PodDNSConfig PodDNSConfigOption Sysctl PodSecurityContext EphemeralContainer "
    "EphemeralContainerCommon NodeSelector NodeSelectorRequirement NodeSelectorTerm NodeAffinity "
    "PreferredSchedulingTerm PodAffinityTerm WeightedPodAffinityTerm PodAffinity PodAntiAffinity Affinity "
    "Toleration HostAlias PodReadinessGate PodSpec TopologySpreadConstraint PodOS Volume VolumeSource "
    "HostPathVolumeSource EmptyDirVolumeSource GCEPersistentDiskVolumeSource AWSElasticBlockStoreVolumeSource "
    "GitRepoVolumeSource SecretVolumeSource KeyToPath NFSVolumeSource ISCSIVolumeSource LocalObjectReference "
    "GlusterfsVolumeSource PersistentVolumeClaimVolumeSource RBDVolumeSource FlexVolumeSource CinderVolumeSource "
    "CephFSVolumeSource FlockerVolumeSource DownwardAPIVolumeSource DownwardAPIVolumeFile ObjectFieldSelector "
    "ResourceFieldSelector Quantity FCVolumeSource AzureFileVolumeSource ConfigMapVolumeSource "
    "VsphereVirtualDiskVolumeSource QuobyteVolumeSource AzureDiskVolumeSource PhotonPersistentDiskVolumeSource "
    "ProjectedVolumeSource VolumeProjection SecretProjection DownwardAPIProjection ConfigMapProjection "
    "ServiceAccountTokenProjection PortworxVolumeSource ScaleIOVolumeSource StorageOSVolumeSource CSIVolumeSource "
    "EphemeralVolumeSource PersistentVolumeClaimTemplate PersistentVolumeClaimSpec ResourceRequirements "
    "TypedLocalObjectReference Container Lifecycle LifecycleHandler Probe ProbeHandler GRPCAction "
    "TCPSocketAction HTTPGetAction HTTPHeader IntOrString ExecAction VolumeDevice VolumeMount EnvVar "
    "EnvVarSource SecretKeySelector ConfigMapKeySelector Capabilities SELinuxOptions "
    "WindowsSecurityContextOptions SecurityContext SeccompProfile EnvFromSource SecretEnvSource "
    "ConfigMapEnvSource ContainerImage ContainerPort ContainerState ContainerStateRunning "
    "ContainerStateTerminated ContainerStateWaiting ContainerStatus";

TEST(WorkloadModelFile, FactsOrderAndMapEntries) {
  for (const char* name : {kV1alpha1, kV1alpha2}) {
    SCOPED_TRACE(name);
    const FileDescriptor* f = File(name);
    ASSERT_NE(f, nullptr);
    // Compares addresses, not text. That works because the loop list holds pointers to these very
    // arrays.
    EXPECT_EQ(f->package(), name == kV1alpha1 ? "vorn.io.api.core.v1alpha1" : "vorn.io.api.core.v1alpha2.deployment");
    EXPECT_EQ(f->syntax(), FileDescriptor::SYNTAX_PROTO2);
    // Fatal, because the next line reads dependency 0.
    ASSERT_EQ(f->dependency_count(), 1);
    EXPECT_EQ(f->dependency(0)->name(), "quarn.io/api/types/objectmeta.proto");
    // The file has no enum of its own, so the type of DeploymentStatus.state has to come through
    // the import above.
    EXPECT_EQ(f->enum_type_count(), 0);
    EXPECT_EQ(f->service_count(), 0);
    EXPECT_EQ(f->extension_count(), 0);

    std::vector<std::string> names;
    std::vector<std::string> entries;
    for (int i = 0; i < f->message_type_count(); ++i) {
      const Descriptor* d = f->message_type(i);
      names.push_back(d->name());
      EXPECT_EQ(d->index(), i);
      EXPECT_EQ(d->full_name(), absl::StrCat(f->package(), ".", d->name()));
      // Alternatives such as those in VolumeSource or IntOrString are plain optional fields.
      // Setting one does not clear the others, and the schema does not stop several from being
      // set.
      EXPECT_EQ(d->oneof_decl_count(), 0) << d->name();
      EXPECT_EQ(d->enum_type_count(), 0) << d->name();
      for (int j = 0; j < d->nested_type_count(); ++j) {
        const Descriptor* e = d->nested_type(j);
        // protoc generates a nested message for each map field, "labels" giving "LabelsEntry".
        // Demanding the map_entry option therefore also rules out hand-written nested messages.
        EXPECT_TRUE(e->options().map_entry()) << e->full_name();
        entries.push_back(absl::StrCat(d->name(), ".", e->name()));
      }
    }
    // One comparison of the joined text covers the names, their number and their order.
    EXPECT_EQ(absl::StrJoin(names, " "), kMessages);
    EXPECT_EQ(absl::StrJoin(entries, " "),
              "ObjectMeta.LabelsEntry ObjectMeta.AnnotationsEntry LabelSelector.MatchLabelsEntry "
              "PodSpec.NodeSelectorEntry PodSpec.OverheadEntry FlexVolumeSource.OptionsEntry "
              "CSIVolumeSource.VolumeAttributesEntry ResourceRequirements.LimitsEntry "
              "ResourceRequirements.RequestsEntry");
  }
}

// Field numbers in declaration order. Every message not listed numbers its
// fields 1 to n in declaration order.
const std::map<std::string, std::vector<int>> kOddNumbers = {
    {"ObjectMeta", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17}},
    {"DeploymentCondition", {1, 2, 6, 7, 4, 5}},
    {"DeploymentSpec", {1, 2, 3, 4, 5, 6, 7, 9}},
    {"DeploymentStatus", {1, 2, 3, 7, 4, 5, 6, 8, 9}},
    {"OwnerReference", {5, 1, 3, 4, 6, 7}},
    {"ManagedFieldsEntry", {1, 2, 3, 4, 6, 7, 8}},
    {"PodSecurityContext", {1, 8, 2, 6, 3, 4, 5, 7, 9, 10}},
    {"EphemeralContainerCommon", {1, 2, 3, 4, 5, 6, 19, 7, 8, 9, 21, 10, 11, 22, 12, 13, 20, 14, 15, 16, 17, 18}},
    {"Container", {1, 2, 3, 4, 5, 6, 19, 7, 8, 9, 21, 10, 11, 22, 12, 13, 20, 14, 15, 16, 17, 18}},
    {"PodSpec", {1,  20, 2,  34, 3,  4,  5,  6,  7,  8,  9,  21, 10, 11, 12, 13, 27, 14,
                 15, 16, 17, 18, 19, 22, 23, 24, 25, 26, 28, 29, 30, 31, 32, 33, 35, 36}},
    {"VolumeSource", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 26, 24, 25,
                      27, 28, 29}},
    {"ISCSIVolumeSource", {1, 2, 3, 4, 5, 6, 7, 8, 11, 10, 12}},
    {"SecretProjection", {1, 2, 4}},
    {"ConfigMapProjection", {1, 2, 4}},
    {"PersistentVolumeClaimSpec", {1, 4, 2, 3, 5, 6, 7, 8}},
    {"SecurityContext", {1, 2, 3, 10, 4, 8, 5, 6, 7, 9, 11}},
};

// "name:type" per field in declaration order; [] marks a list, {} a map.
std::string Signature(const Descriptor* d) {
  // ObjectMeta's labels come out as "labels:{}" and its ownerReferences as
  // "ownerReferences:OwnerReference[]". Field numbers are left out, so two messages with the same
  // fields under different numbers have equal signatures.
  std::vector<std::string> out;
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    std::string type;
    // Must be asked first: a map field also reports TYPE_MESSAGE, and would otherwise show the
    // name of its generated entry type.
    if (f->is_map()) {
      type = "{}";
    } else if (f->type() == FieldDescriptor::TYPE_MESSAGE) {
      // The simple name is enough, as the package is the same for the model's own messages.
      type = f->message_type()->name();
    } else if (f->type() == FieldDescriptor::TYPE_ENUM) {
      // The full name, because the enum lives in another package and that is part of what is
      // checked.
      type = f->enum_type()->full_name();
    } else {
      type = f->type_name();
    }
    // Maps count as repeated too, hence the second condition.
    if (f->is_repeated() && !f->is_map()) type += "[]";
    out.push_back(absl::StrCat(f->name(), ":", type));
  }
  return absl::StrJoin(out, " ");
}

// Looks at v1alpha1 alone; the twin test carries the result over to v1alpha2 by comparing the two
// files whole.
TEST(WorkloadModelFile, FieldNumbersTypesAndPresence) {
  const FileDescriptor* f = File(kV1alpha1);
  ASSERT_NE(f, nullptr);
  int fields = 0;
  // A set keeps each type name once and in alphabetical order, which is the order of the expected
  // text below.
  std::set<std::string> scalar_types;
  std::vector<std::string> unusual;  // enum, bytes and repeated number fields
  for (int i = 0; i < f->message_type_count(); ++i) {
    const Descriptor* d = f->message_type(i);
    SCOPED_TRACE(d->name());
    std::vector<int> numbers;
    for (int j = 0; j < d->field_count(); ++j) {
      const FieldDescriptor* fd = d->field(j);
      // Counted before the map branch leaves the loop body, so a map field counts as one. The key
      // and value of its entry type are not counted.
      ++fields;
      numbers.push_back(fd->number());
      EXPECT_FALSE(fd->has_default_value()) << fd->name();
      // Each map goes from string to string, with the key and value numbers that protobuf fixes
      // for entry messages.
      if (fd->is_map()) {
        const Descriptor* e = fd->message_type();
        EXPECT_EQ(e->map_key()->number(), 1);
        EXPECT_EQ(e->map_value()->number(), 2);
        EXPECT_EQ(e->map_key()->type(), FieldDescriptor::TYPE_STRING);
        EXPECT_EQ(e->map_value()->type(), FieldDescriptor::TYPE_STRING);
        // A map has no presence and no scalar type of its own, so the checks below do not apply to
        // it.
        continue;
      }
      if (fd->is_repeated()) {
        // Proto2 lists are unpacked unless an option says otherwise. Packing a number list such as
        // supplementalGroups would change the bytes peers receive.
        EXPECT_FALSE(fd->is_packed()) << fd->name();
      } else if (d->name() == "Timestamp") {
        // The required value means that a Timestamp present without it leaves its whole message
        // uninitialised.
        EXPECT_TRUE(fd->is_required());
      } else {
        // With presence, a peer can tell a field set to 0, false or "" from one that was not set.
        EXPECT_TRUE(fd->is_optional() && fd->has_presence()) << fd->name();
      }
      // Enums pass this test as well, which is why "enum" appears among the scalar types below.
      if (fd->type() != FieldDescriptor::TYPE_MESSAGE) {
        scalar_types.insert(fd->type_name());
        if (fd->type() == FieldDescriptor::TYPE_ENUM || fd->type() == FieldDescriptor::TYPE_BYTES ||
            (fd->is_repeated() && fd->type() != FieldDescriptor::TYPE_STRING)) {
          unusual.push_back(absl::StrCat(d->name(), ".", fd->name()));
        }
      }
    }
    auto odd = kOddNumbers.find(d->name());
    if (odd != kOddNumbers.end()) {
      // OwnerReference, for example, declares the field numbered 5 first and has no number 2. Such
      // gaps and jumps are part of the wire format and must survive any reordering of the
      // declarations.
      EXPECT_EQ(numbers, odd->second);
    } else {
      for (int j = 0; j < static_cast<int>(numbers.size()); ++j) EXPECT_EQ(numbers[j], j + 1) << d->field(j)->name();
    }
  }
  // A field appended with the next free number to an unlisted message passes the number check
  // above, so this total is what notices it.
  EXPECT_EQ(fields, 545);
  // The model has no floating-point and no unsigned fields.
  EXPECT_EQ(absl::StrJoin(scalar_types, " "), "bool bytes enum int32 int64 string");
  EXPECT_EQ(absl::StrJoin(unusual, " "),
            "DeploymentStatus.state FieldsV1.Raw PodSecurityContext.supplementalGroups");

  // The field tables where names, types or order are easy to get wrong.
  const std::pair<const char*, const char*> tables[] = {
      {"Deployment", "kind:string apiVersion:string metadata:ObjectMeta spec:DeploymentSpec "
                     "status:DeploymentStatus revision:int64"},
      {"ObjectMeta", "name:string generateName:string namespace:string selfLink:string uid:string "
                     "resourceVersion:string generation:int64 creationTimestamp:Timestamp "
                     "deletionTimestamp:Timestamp deletionGracePeriodSeconds:int64 labels:{} annotations:{} "
                     "ownerReferences:OwnerReference[] finalizers:string[] cluster:string "
                     "managedFields:ManagedFieldsEntry[]"},
      {"DeploymentStatus", "observedGeneration:int64 replicas:int32 updatedReplicas:int32 readyReplicas:int32 "
                           "availableReplicas:int32 unavailableReplicas:int32 conditions:DeploymentCondition[] "
                           "collisionCount:int32 state:quarn.io.api.types.WorkloadState"},
      {"Timestamp", "timestamp:int64"},
      {"Time", "seconds:int64 nanos:int32"},
      {"RollingUpdateDeployment", "maxUnavailable:string maxSurge:string"},
      {"EmptyDirVolumeSource", "medium:string sizeLimit:int64"},
      {"Toleration", "key:string operator:string value:string effect:string tolerationSeconds:int32"},
      {"EphemeralContainer", "ephemeralContainerCommon:EphemeralContainerCommon targetContainerName:string"},
      {"Probe", "initialDelaySeconds:int32 timeoutSeconds:int32 periodSeconds:int32 successThreshold:int32 "
                "failureThreshold:int32 terminationGracePeriodSeconds:int64 exec:ExecAction "
                "httpGet:HTTPGetAction tcpSocket:TCPSocketAction grpc:GRPCAction"},
      {"HTTPGetAction", "path:string port:int32 host:string scheme:string httpHeaders:HTTPHeader[]"},
      {"IntOrString", "type:int64 intVal:int32 strVal:string"},
      {"ResourceFieldSelector", "containerName:string resource:string divisor:string"},
      {"Quantity", "string:string"},
      {"SecretProjection", "localObjectReference:LocalObjectReference items:KeyToPath[] optional:bool"},
      {"ContainerStateTerminated", "exitCode:int32 signal:int32 reason:string message:string startedAt:Time "
                                   "finishedAt:Time containerID:string"},
      {"FieldsV1", "Raw:bytes"},
  };
  for (const auto& [name, want] : tables) {
    const Descriptor* d = f->FindMessageTypeByName(name);
    // Fatal, because Signature dereferences the descriptor.
    ASSERT_NE(d, nullptr) << name;
    EXPECT_EQ(Signature(d), want) << name;
  }

  // Container and the ephemeral container's settings are the same table;
  // Volume's sources and VolumeSource too, under other numbers.
  EXPECT_EQ(Signature(f->FindMessageTypeByName("Container")),
            Signature(f->FindMessageTypeByName("EphemeralContainerCommon")));
  // A Volume is a name followed by the fields of VolumeSource in the same order, so prefixing the
  // name makes the two signatures equal.
  EXPECT_EQ(absl::StrCat("name:string ", Signature(f->FindMessageTypeByName("VolumeSource"))),
            Signature(f->FindMessageTypeByName("Volume")));
  // Volume numbers its fields in declaration order while VolumeSource jumps, so the bytes of one
  // cannot be read as the other. Field 29 is csi in a Volume but ephemeral in a VolumeSource.
  const Descriptor* volume = f->FindMessageTypeByName("Volume");
  for (const auto& [source, in_volume, in_source] :
       std::vector<std::tuple<std::string, int, int>>{{"projected", 25, 26}, {"portworxVolume", 26, 24},
                                                      {"scaleIO", 27, 25}, {"storageos", 28, 27},
                                                      {"csi", 29, 28}, {"ephemeral", 30, 29}}) {
    EXPECT_EQ(volume->FindFieldByName(source)->number(), in_volume) << source;
    EXPECT_EQ(f->FindMessageTypeByName("VolumeSource")->FindFieldByName(source)->number(), in_source) << source;
  }
}

// Writes the file as data with the package taken out of every type name.
std::string WithoutPackage(const FileDescriptor* f) {
  // Works on a copy of the descriptor as a message. What is not cleared or rewritten below, such
  // as options, imports, numbers and order, stays in and has to be equal in both files.
  google::protobuf::FileDescriptorProto proto;
  f->CopyTo(&proto);
  // A copy and not a reference, since clear_package() below would empty the string it refers to.
  const std::string package = proto.package();
  proto.clear_name();
  proto.clear_package();
  for (auto& m : *proto.mutable_message_type()) {
    // Visits the fields of top-level messages. The nested map entries hold strings, which have no
    // type name; an entry with a message value would keep its package and make the twins differ.
    for (auto& field : *m.mutable_field()) {
      if (field.has_type_name()) {
        // ".vorn.io.api.core.v1alpha2.deployment.ObjectMeta" becomes ".ObjectMeta", while
        // ".quarn.io.api.types.WorkloadState" has no match and stays. The dots on both sides keep
        // the match to whole name parts.
        field.set_type_name(absl::StrReplaceAll(field.type_name(), {{absl::StrCat(".", package, "."), "."}}));
      }
    }
  }
  // The descriptor messages have no map fields, so equal contents serialize to equal bytes within
  // one program.
  return proto.SerializeAsString();
}

TEST(WorkloadModelFile, TwinMatchesFieldForField) {
  const FileDescriptor* v1 = File(kV1alpha1);
  const FileDescriptor* v2 = File(kV1alpha2);
  ASSERT_TRUE(v1 && v2);
  // Carries every check made on v1alpha1's numbers, types and labels over to the twin.
  EXPECT_EQ(WithoutPackage(v1), WithoutPackage(v2));
  // Distinct types: the twin's Deployment is not v1alpha1's.
  EXPECT_NE(v1->FindMessageTypeByName("Deployment"), v2->FindMessageTypeByName("Deployment"));
  // Map entry types are generated per message, so the twin has its own.
  EXPECT_EQ(v2->FindMessageTypeByName("ObjectMeta")->FindFieldByName("labels")->message_type()->full_name(),
            "vorn.io.api.core.v1alpha2.deployment.ObjectMeta.LabelsEntry");
}

}  // namespace
}  // namespace vorn::api::core::v1alpha1
