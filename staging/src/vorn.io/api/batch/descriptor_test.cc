// Registered file facts of the batch message files: paths, packages, the
// order of messages and enums (their descriptor indexes), and the field
// numbers and JSON names that the wire and the stored objects depend on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "google/protobuf/descriptor.h"
#include "google/protobuf/descriptor.pb.h"

namespace vorn::api::batch {
namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;

// Compares the protobuf descriptors compiled into the test binary with tables written out by hand.
// One test looks files up by path and checks package, syntax and the ordered names of their
// top-level types. The other looks messages up by full name and checks field numbers and JSON
// names. No message is built or parsed; a renumbered, renamed or reordered definition fails here
// before it can break encoded data.
struct FileFacts {
  std::string path;
  std::string package;
  std::string syntax;
  std::vector<std::string> enums;
  std::vector<std::string> messages;
};

// Returns top-level names in declaration order, which is the order of the descriptor indexes.
// Nested types, such as the entry type generated for a map field, are not among them.
std::vector<std::string> Names(const FileDescriptor& f, bool enums) {
  std::vector<std::string> out;
  const int n = enums ? f.enum_type_count() : f.message_type_count();
  for (int i = 0; i < n; ++i) out.push_back(enums ? f.enum_type(i)->name() : f.message_type(i)->name());
  return out;
}

TEST(BatchDescriptors, FilesRegisterWithTheirMessagesInOrder) {
  // Used for both versions' files, which must therefore keep the same messages in the same order.
  // The image-pull messages and the task enums below are shared in the same way.
  const std::vector<std::string> batch_node = {"ListBatchNodeRequest",   "ListBatchNodeResponse", "GetBatchNodeRequest",
                                               "CreateBatchNodeRequest", "UpdateBatchNodeRequest", "DownloadCertResponse",
                                               "JoinHelpResponse",       "Command",               "BatchNode",
                                               "BatchNodeSpec"};
  const std::vector<std::string> image_pull = {
      "ImagePrePullJob",           "ImagePrePullJobSpec",          "ImagePrePullTemplate",
      "ImagePrePullJobStatus",     "ImagePrePullJobNodeTaskStatus", "ImagePrePullJobNodeImageStatus",
      "ImagePrePullJobCreateRequest", "ImagePrePullJobNameRequest", "ImagePrePullJobListRequest",
      "ImagePrePullJobListResponse"};
  const std::vector<std::string> task_enums = {"TaskState", "NodeState", "TaskAction"};
  // An empty list is a check too: the node_task and nodetask files must declare enums only, and
  // the upgrade file no enums.
  const std::vector<FileFacts> files = {
      {"batch/v1alpha1/joinconfig/join_config.proto", "vorn.io.api.batch.v1alpha1.joinconfig", "proto3",
       {"CgroupDriverType", "HubProtocolType"},
       {"ListSingleJoinConfigRequest", "ListSingleJoinConfigResponse", "GetSingleJoinConfigRequest",
        "CreateSingleJoinConfigRequest", "UpdateSingleJoinConfigRequest", "SingleJoinHelpResponse", "SingleJoinConfig",
        "SingleJoinConfigSpec"}},
      {"batch/v1alpha1/batch.proto", "vorn.io.api.batch.v1alpha1", "proto3",
       {"BatchNodeDriverType", "BatchNodeTransportProtocolType"}, batch_node},
      {"batch/v1alpha1/node_task.proto", "vorn.io.api.batch.v1alpha1", "proto3", task_enums, {}},
      {"batch/v1alpha1/node_task_imagepull.proto", "vorn.io.api.batch.v1alpha1", "proto3",
       {"CheckItem", "ImagePrePullJobNodeImageState"}, image_pull},
      {"batch/v1alpha1/node_task_upgrade.proto", "vorn.io.api.batch.v1alpha1", "proto3", {},
       {"NodeUpgradeJob", "NodeUpgradeJobSpec", "NodeUpgradeJobStatus", "NodeUpgradeJobNodeTaskStatus",
        "NodeUpgradeJobCreateRequest", "NodeUpgradeJobNameRequest", "NodeUpgradeJobListRequest",
        "NodeUpgradeJobListResponse"}},
      {"batch/v1alpha2/batchnode/batchnode.proto", "vorn.io.api.batch.v1alpha2.batchnode", "proto3",
       {"BatchNodeDriverType", "BatchNodeTransportProtocolType"}, batch_node},
      {"batch/v1alpha2/nodetask/nodetask.proto", "vorn.io.api.batch.v1alpha2.nodetask", "proto3", task_enums, {}},
      {"batch/v1alpha2/nodetask/nodetask_imagepull.proto", "vorn.io.api.batch.v1alpha2.nodetask", "proto3",
       {"CheckItem", "ImagePrePullJobNodeImageState"}, image_pull},
  };
  for (const FileFacts& want : files) {
    // Adds the path to any failure inside the loop, since the checks themselves do not say which
    // file they concern.
    SCOPED_TRACE(want.path);
    // The generated pool is filled by the generated code linked into the binary, and the path must
    // be the exact one the file was compiled under. A null result ends the test at once, as the
    // lines after it read through the pointer.
    const FileDescriptor* f = DescriptorPool::generated_pool()->FindFileByName(want.path);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->package(), want.package);
    EXPECT_EQ(FileDescriptor::SyntaxName(f->syntax()), want.syntax);
    // Vector equality covers order as well as names, so moving a message within its file fails
    // even when nothing is renamed.
    EXPECT_EQ(Names(*f, true), want.enums);
    EXPECT_EQ(Names(*f, false), want.messages);
    EXPECT_EQ(f->service_count(), 0);
  }
}

// name:number:json name, in declaration order.
std::vector<std::string> Fields(const std::string& full_name) {
  const auto* d = DescriptorPool::generated_pool()->FindMessageTypeByName(full_name);
  // EXPECT is used because ASSERT cannot appear in a function that returns a value. The early
  // return below then gives an empty list, so the caller's comparison fails as well instead of
  // reading through null.
  EXPECT_NE(d, nullptr) << full_name;
  std::vector<std::string> out;
  if (d == nullptr) return out;
  for (int i = 0; i < d->field_count(); ++i) {
    const auto* f = d->field(i);
    // The JSON name is printed separately because it can differ from the field name:
    // "node_name_prefix" with number 3 gives "node_name_prefix:3:nodeNamePrefix".
    out.push_back(f->name() + ":" + std::to_string(f->number()) + ":" + f->json_name());
  }
  return out;
}

TEST(BatchDescriptors, FieldNumbersAndJsonNamesHold) {
  for (const char* pkg : {"vorn.io.api.batch.v1alpha1.", "vorn.io.api.batch.v1alpha2.batchnode."}) {
    // The numbers go from 1 to 3. Encoded messages identify fields by number, so closing the gap
    // would change how existing data is read.
    EXPECT_EQ(Fields(std::string(pkg) + "CreateBatchNodeRequest"),
              (std::vector<std::string>{"edgeunit:1:edgeunit", "metadata:3:metadata", "spec:4:spec",
                                        "workspaceId:5:workspaceId"}));
    EXPECT_EQ(Fields(std::string(pkg) + "ListBatchNodeRequest"),
              (std::vector<std::string>{"edgeunit:1:edgeunit", "name:2:name", "node_name_prefix:3:nodeNamePrefix",
                                        "page:4:page", "page_size:5:pageSize", "workspaceId:6:workspaceId"}));
    // A map field is encoded as a repeated nested message that the protobuf compiler generates,
    // named after the field. Finding it with the map_entry option set shows that the node labels
    // are a real map and not a handwritten list of pairs.
    const auto* entry =
        DescriptorPool::generated_pool()->FindMessageTypeByName(std::string(pkg) + "BatchNodeSpec.NodeLabelsEntry");
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->options().map_entry());
  }
  // The join-config request uses the same numbers as the batch-node one for edgeunit, metadata and
  // spec, but has no workspaceId.
  EXPECT_EQ(Fields("vorn.io.api.batch.v1alpha1.joinconfig.CreateSingleJoinConfigRequest"),
            (std::vector<std::string>{"edgeunit:1:edgeunit", "metadata:3:metadata", "spec:4:spec"}));
  EXPECT_EQ(Fields("vorn.io.api.batch.v1alpha1.joinconfig.GetSingleJoinConfigRequest"),
            (std::vector<std::string>{"edgeunit:1:edgeunit", "name:2:name", "node_name:3:nodeName"}));
  // These fields are declared in camel case already, so the JSON name equals the field name.
  EXPECT_EQ(Fields("vorn.io.api.batch.v1alpha1.NodeUpgradeJobSpec"),
            (std::vector<std::string>{"version:1:version", "timeoutSeconds:2:timeoutSeconds", "nodeNames:3:nodeNames",
                                      "labelSelector:4:labelSelector", "image:5:image", "concurrency:6:concurrency",
                                      "checkItems:7:checkItems", "failureTolerate:8:failureTolerate"}));
  // Pins a single field. Index 6 is the position in declaration order, counted from 0, and happens
  // to go with field number 7.
  EXPECT_EQ(Fields("vorn.io.api.batch.v1alpha1.NodeUpgradeJobStatus")[6], "time:7:time");
  // Only the number of fields is held here, not their names.
  EXPECT_EQ(Fields("vorn.io.api.batch.v1alpha1.NodeUpgradeJobCreateRequest").size(), 3u);
  for (const char* pkg : {"vorn.io.api.batch.v1alpha1.", "vorn.io.api.batch.v1alpha2.nodetask."}) {
    // The order differs from ListBatchNodeRequest: page is number 1 here and edgeunit 3, whereas
    // there edgeunit is 1 and page 4. The two requests are not interchangeable on the wire.
    EXPECT_EQ(Fields(std::string(pkg) + "ImagePrePullJobListRequest"),
              (std::vector<std::string>{"page:1:page", "page_size:2:pageSize", "edgeunit:3:edgeunit", "search:4:search",
                                        "workspaceId:5:workspaceId"}));
    const auto* state = DescriptorPool::generated_pool()->FindEnumTypeByName(std::string(pkg) + "NodeState");
    ASSERT_NE(state, nullptr);
    // Number 2 has no name in this enum, and the next value stays at 3. Giving 2 a meaning, or
    // moving "rollingback" down to it, fails here.
    EXPECT_EQ(state->FindValueByNumber(2), nullptr);
    EXPECT_EQ(state->FindValueByNumber(3)->name(), "rollingback");
  }
}

}  // namespace
}  // namespace vorn::api::batch
