// What clients and peers see of the edge API files: file names, packages,
// type order (it fixes descriptor indexes), field numbers and JSON names, and
// the sameness of the v1beta1 and v1beta2 twins.
#include <gtest/gtest.h>

#include "absl/strings/str_join.h"
#include "core/v1beta1/edgeunit.pb.h"
#include "core/v1beta1/image.pb.h"
#include "core/v1beta2/edgeunit/edgeunit.pb.h"
#include "core/v1beta2/image/image.pb.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/descriptor.pb.h"
#include "vorn.io/api/validate/validate.pb.h"

namespace vorn::api::core {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// Looks a file up by its registered name. The pool owns the descriptor, so callers must not delete
// it, and a file that is not linked in gives null, which the tests check before use.
const FileDescriptor* File(const std::string& name) {
  return DescriptorPool::generated_pool()->FindFileByName(name);
}

// Renders the types of a file into strings and lists and compares them with a table. Order counts
// throughout, so moving a message or an import fails here even when nothing is added or removed.
TEST(CoreApiFiles, PackagesImportsAndTypeOrder) {
  // One row per proto file. Enums and messages are single strings joined by spaces, which keeps
  // the table short and makes a difference in order visible in the failure text.
  struct Want {
    std::string file, package;
    std::vector<std::string> imports;
    std::string enums;     // name{value=number,...} in file order
    std::string messages;  // in file order
    std::vector<std::string> map_entries;
  };
  const std::vector<std::string> message_imports = {"common/v1alpha1/objectmeta.proto", "common/v1alpha1/page.proto",
                                                    "vorn.io/api/validate/validate.proto"};
  // The edge unit files import the three common files and then the sensitive one. It has to be
  // appended last because imports are compared in declaration order.
  std::vector<std::string> edge_unit_imports = message_imports;
  edge_unit_imports.push_back("vorn.io/api/validate/sensitive.proto");
  // These strings are shared by the v1beta1 and v1beta2 rows, so the twins are held to the same
  // types in the same order. Renaming or moving a type in one version fails that version's row.
  const std::string edge_enums =
      "EdgeUnitManageType{internal=0,external=1} EdgeUnitProtocolType{websocket=0,quic=1} "
      "EdgeUnitPhase{Pending=0,Running=1,Failed=2,Terminated=3} EdgeConditionsStatus{True=0,False=1,Unknown=2}";
  const std::string edge_messages =
      "EdgeUnitSpec CustomizeRepository EdgeUnitCloudCoreProtocol ResourcePolicyRef EdgeUnitCondition "
      "EdgeUnitStatus EdgeUnit EdgeUnitCreateRequest EdgeUnitUpdateRequest EdgeUnitNameRequest "
      "EdgeUnitListRequest EdgeUnitListResponse GetAddonsRequest GetAddonsResponse AddonInfo "
      "EdgeUnitComponentsRepositoryResponse CloudCoreHostIPsListRequest CloudCoreHostIPsListResponse "
      "ResourcePolicyItem ResourcePolicyListResponse";
  const std::string image_messages =
      "DetectCorvaleRequest ListRegistriesRequest ListProjectsRequest ListRepositoriesRequest ListArtifactsRequest";
  // Empty entries are expectations too: the image files must have no imports, no enums and no map
  // fields.
  const std::vector<Want> wants = {
      {"core/v1beta1/edgeunit.proto", "vorn.io.api.core.v1beta1", edge_unit_imports, edge_enums, edge_messages,
       {"EdgeUnitStatus.AddonsEntry", "GetAddonsResponse.AddonsEntry"}},
      {"core/v1beta2/edgeunit/edgeunit.proto", "vorn.io.api.core.v1beta2.edgeunit", edge_unit_imports, edge_enums,
       edge_messages, {"EdgeUnitStatus.AddonsEntry", "GetAddonsResponse.AddonsEntry"}},
      {"core/v1beta1/device.proto", "vorn.io.api.core.v1beta1", message_imports,
       "Operation{OPERATOR_UNSPECIFIED=0,add=1,remove=2,replace=3}",
       "ListClusterDeviceRequest ListDeviceRequest ListDeviceResponse GetDeviceRequest CreateDeviceRequest "
       "UpdateDeviceRequest DeleteDeviceRequest BindNodeRequest DeviceProperty Device DeviceSpec DeviceModelRef "
       "DeviceStatus Twin TwinProperty PatchDevicesRequest Item",
       {"TwinProperty.MetadataEntry"}},
      {"core/v1beta1/devicemodel.proto", "vorn.io.api.core.v1beta1", message_imports,
       "AccessMode{ReadOnly=0,ReadWrite=1} "
       "ModelPropertyType{INT=0,FLOAT=1,DOUBLE=2,STRING=3,BOOLEAN=4,BYTES=5,STREAM=6}",
       "ListClusterDeviceModelRequest ListDeviceModelRequest GetDeviceModelRequest ListDeviceModelResponse "
       "CreateDeviceModelRequest DeviceModel DeviceModelSpec ModelProperty UpdateDeviceModelRequest "
       "DeleteDeviceModelRequest",
       {}},
      {"core/v1beta1/image.proto", "vorn.io.api.core.v1beta1", {}, "", image_messages, {}},
      {"core/v1beta2/image/image.proto", "vorn.io.api.core.v1beta2.image", {}, "", image_messages, {}},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.file);
    const FileDescriptor* f = File(w.file);
    // A missing file ends the whole test, not just this row, so the rows after it go unchecked
    // until it is found again.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->package(), w.package);
    EXPECT_EQ(f->syntax(), FileDescriptor::SYNTAX_PROTO3);
    std::vector<std::string> imports;
    for (int i = 0; i < f->dependency_count(); ++i) imports.push_back(f->dependency(i)->name());
    EXPECT_EQ(imports, w.imports);
    std::vector<std::string> enums;
    // Builds the text form of an enum from name and number, for example
    // "AccessMode{ReadOnly=0,ReadWrite=1}". The index j follows declaration order and may differ
    // from the number, which is why both the position and number() are covered.
    for (int i = 0; i < f->enum_type_count(); ++i) {
      std::vector<std::string> values;
      for (int j = 0; j < f->enum_type(i)->value_count(); ++j) {
        values.push_back(f->enum_type(i)->value(j)->name() + "=" + std::to_string(f->enum_type(i)->value(j)->number()));
      }
      enums.push_back(f->enum_type(i)->name() + "{" + absl::StrJoin(values, ",") + "}");
    }
    EXPECT_EQ(absl::StrJoin(enums, " "), w.enums);
    std::vector<std::string> messages, entries;
    for (int i = 0; i < f->message_type_count(); ++i) {
      const Descriptor* m = f->message_type(i);
      messages.push_back(m->name());
      EXPECT_EQ(m->full_name(), w.package + "." + m->name());
      // For a map field, protobuf generates a nested entry message: the field addons of
      // EdgeUnitStatus yields EdgeUnitStatus.AddonsEntry. The check requires a nested type to be
      // such an entry, so declaring an ordinary message inside another one fails here.
      for (int j = 0; j < m->nested_type_count(); ++j) {
        EXPECT_TRUE(m->nested_type(j)->options().map_entry()) << m->nested_type(j)->full_name();
        entries.push_back(m->name() + "." + m->nested_type(j)->name());
      }
    }
    EXPECT_EQ(absl::StrJoin(messages, " "), w.messages);
    EXPECT_EQ(entries, w.map_entries);
  }
}

TEST(CoreApiFiles, FieldNumbersAndJsonNames) {
  // The number identifies a field on the wire and the JSON name identifies it to JSON clients, so
  // changing either breaks existing peers even when the C++ code still compiles.
  struct Want {
    std::string message, field;
    int number;
    std::string json;
  };
  // The default JSON name drops underscores and capitalises the letter after them: page_size
  // becomes pageSize and host_ips becomes hostIps. Other letters are kept, so clusterRef stays as
  // it is and ReportToCloud keeps its leading capital.
  const std::vector<Want> wants = {
      {"vorn.io.api.core.v1beta1.EdgeUnitSpec", "clusterRef", 1, "clusterRef"},
      {"vorn.io.api.core.v1beta1.EdgeUnitSpec", "resourcePolicyRef", 10, "resourcePolicyRef"},
      {"vorn.io.api.core.v1beta1.CustomizeRepository", "vornImageRepository", 6, "vornImageRepository"},
      {"vorn.io.api.core.v1beta1.EdgeUnitCloudCoreProtocol", "tunnelPort", 7, "tunnelPort"},
      {"vorn.io.api.core.v1beta1.EdgeUnitStatus", "addons", 9, "addons"},
      {"vorn.io.api.core.v1beta1.EdgeUnitListRequest", "page_size", 2, "pageSize"},
      {"vorn.io.api.core.v1beta1.CloudCoreHostIPsListResponse", "host_ips", 1, "hostIps"},
      {"vorn.io.api.core.v1beta1.ResourcePolicyItem", "descZH", 3, "descZH"},
      {"vorn.io.api.core.v1beta2.edgeunit.EdgeUnitStatus", "vornNeedUpgrade", 10, "vornNeedUpgrade"},
      {"vorn.io.api.core.v1beta2.edgeunit.EdgeUnitUpdateRequest", "workspaceId", 4, "workspaceId"},
      {"vorn.io.api.core.v1beta2.edgeunit.EdgeUnitListRequest", "workspaceId", 5, "workspaceId"},
      {"vorn.io.api.core.v1beta1.ListClusterDeviceRequest", "fuzzy_name", 5, "fuzzyName"},
      {"vorn.io.api.core.v1beta1.ListDeviceRequest", "workspaceId", 7, "workspaceId"},
      {"vorn.io.api.core.v1beta1.DeviceStatus", "ReportToCloud", 4, "ReportToCloud"},
      {"vorn.io.api.core.v1beta1.DeviceStatus", "ReportCycle", 5, "ReportCycle"},
      {"vorn.io.api.core.v1beta1.Twin", "observedDesired", 2, "observedDesired"},
      {"vorn.io.api.core.v1beta1.Twin", "reported", 3, "reported"},
      {"vorn.io.api.core.v1beta1.PatchDevicesRequest", "data", 4, "data"},
      {"vorn.io.api.core.v1beta1.ModelProperty", "accessMode", 4, "accessMode"},
      {"vorn.io.api.core.v1beta1.UpdateDeviceModelRequest", "spec", 5, "spec"},
      {"vorn.io.api.core.v1beta1.ListRegistriesRequest", "page", 4, "page"},
      {"vorn.io.api.core.v1beta1.ListProjectsRequest", "page", 5, "page"},
      {"vorn.io.api.core.v1beta1.ListRepositoriesRequest", "show_artifacts", 9, "showArtifacts"},
      {"vorn.io.api.core.v1beta1.ListArtifactsRequest", "fuzzy_tag_name", 9, "fuzzyTagName"},
      {"vorn.io.api.core.v1beta2.image.DetectCorvaleRequest", "workspaceId", 1, "workspaceId"},
      {"vorn.io.api.core.v1beta2.image.ListRepositoriesRequest", "workspaceId", 10, "workspaceId"},
      {"vorn.io.api.core.v1beta2.image.ListArtifactsRequest", "workspaceId", 11, "workspaceId"},
  };
  for (const Want& w : wants) {
    const Descriptor* m = DescriptorPool::generated_pool()->FindMessageTypeByName(w.message);
    // Both lookups stop the test on null, because the next step dereferences the result. The
    // streamed name tells which row of the table is at fault.
    ASSERT_NE(m, nullptr) << w.message;
    const FieldDescriptor* f = m->FindFieldByName(w.field);
    ASSERT_NE(f, nullptr) << w.message << "." << w.field;
    EXPECT_EQ(f->number(), w.number) << w.message << "." << w.field;
    EXPECT_EQ(f->json_name(), w.json) << w.message << "." << w.field;
  }
}

// v1beta2 holds every v1beta1 field unchanged (number, name, type, rules),
// plus exactly the added ones.
TEST(CoreApiFiles, VersionTwinsDifferOnlyByTheAddedFields) {
  // A pair of files and the fields the second one may have beyond the first, written as
  // Message.field.
  struct Twin {
    std::string v1_file, v2_file;
    std::vector<std::string> added;  // Message.field
  };
  // The added fields are listed in file order, by message and then by field, since the result is
  // compared as a list. A field newly added to v1beta2 needs an entry at the matching position.
  const std::vector<Twin> twins = {
      {"core/v1beta1/edgeunit.proto", "core/v1beta2/edgeunit/edgeunit.proto",
       {"EdgeUnitStatus.vornNeedUpgrade", "EdgeUnitCreateRequest.workspaceId", "EdgeUnitUpdateRequest.workspaceId",
        "EdgeUnitNameRequest.workspaceId", "EdgeUnitListRequest.workspaceId", "GetAddonsRequest.workspaceId",
        "CloudCoreHostIPsListRequest.workspaceId"}},
      {"core/v1beta1/image.proto", "core/v1beta2/image/image.proto",
       {"DetectCorvaleRequest.workspaceId", "ListRegistriesRequest.workspaceId", "ListProjectsRequest.workspaceId",
        "ListRepositoriesRequest.workspaceId", "ListArtifactsRequest.workspaceId"}},
  };
  for (const Twin& t : twins) {
    const FileDescriptor* f1 = File(t.v1_file);
    const FileDescriptor* f2 = File(t.v2_file);
    ASSERT_NE(f1, nullptr);
    ASSERT_NE(f2, nullptr);
    // The message at index i of one file is compared with the one at index i of the other, which
    // makes sense only when the counts agree and, as checked in the loop, the names do.
    ASSERT_EQ(f1->message_type_count(), f2->message_type_count());
    std::vector<std::string> added;
    for (int i = 0; i < f1->message_type_count(); ++i) {
      const Descriptor* m1 = f1->message_type(i);
      const Descriptor* m2 = f2->message_type(i);
      ASSERT_EQ(m1->name(), m2->name());
      for (int j = 0; j < m2->field_count(); ++j) {
        const FieldDescriptor* b = m2->field(j);
        // Fields are paired by declaration position, not by number. Once j passes the end of the
        // older message there is no partner and the field counts as added. Additions must
        // therefore follow the old fields; one inserted in the middle would shift the pairs and
        // fail on names and numbers.
        const FieldDescriptor* a = j < m1->field_count() ? m1->field(j) : nullptr;
        if (a == nullptr) {
          // An added field must not track presence. At its default value it is then absent from
          // the wire, and a reader cannot tell "not sent" from zero, empty or false.
          EXPECT_FALSE(b->has_presence()) << b->full_name();
          added.push_back(m2->name() + "." + b->name());
          continue;
        }
        SCOPED_TRACE(b->full_name());
        EXPECT_EQ(a->name(), b->name());
        EXPECT_EQ(a->number(), b->number());
        EXPECT_EQ(a->json_name(), b->json_name());
        EXPECT_EQ(a->type(), b->type());
        EXPECT_EQ(a->label(), b->label());
        // The pointer is null unless the field holds a message, so scalars and enums skip this
        // block.
        if (a->message_type() != nullptr) {
          // A type of the file itself has its twin; a common type is shared.
          const bool own = a->message_type()->file() == a->file();
          // The twins live in different packages, so the file's own types are compared by short
          // name: EdgeUnitSpec matches EdgeUnitSpec although the full names differ. Types from
          // other files must have the same full name, which means that both versions use the same
          // type.
          EXPECT_EQ(own ? a->message_type()->name() : a->message_type()->full_name(),
                    own ? b->message_type()->name() : b->message_type()->full_name());
          // Both sides must agree on whether the type is local. Without this, a v1beta2 field
          // could point to the v1beta1 type of the same short name and pass the name check.
          EXPECT_EQ(own, b->message_type()->file() == b->file());
        }
        if (a->enum_type() != nullptr) {
          EXPECT_EQ(a->enum_type()->name(), b->enum_type()->name());
          // Enums are held to a stricter rule than messages: the v1beta2 field has to use an enum
          // declared in its own file, so there is no case for a shared one.
          EXPECT_EQ(b->enum_type()->file(), b->file());
        }
        // Protobuf messages have no equality operator, so the validation rules are compared as
        // bytes. A field without rules gives the default instance, which serializes to an empty
        // string, so a rule present on one side alone shows up as a difference.
        EXPECT_EQ(a->options().GetExtension(vorn::io::api::validate::rules).SerializeAsString(),
                  b->options().GetExtension(vorn::io::api::validate::rules).SerializeAsString());
      }
      // The loop above runs over the v1beta2 fields, so a field missing from the end of a v1beta2
      // message would go unseen. The count catches that case.
      EXPECT_GE(m2->field_count(), m1->field_count());
    }
    EXPECT_EQ(added, t.added);
  }
}

// Writes a v1beta1 message and parses the bytes as its v1beta2 twin. The chosen fields cover an
// enum, a repeated message and a map, which are encoded differently.
TEST(CoreApiFiles, OneVersionReadsTheOthersBytes) {
  vorn::io::api::core::v1beta1::EdgeUnitStatus s1;
  s1.set_phase(vorn::io::api::core::v1beta1::Running);
  s1.add_conditions()->set_lastheartbeattime(9);
  (*s1.mutable_addons())["edgemesh"].set_exists(true);
  vorn::io::api::core::v1beta2::edgeunit::EdgeUnitStatus s2;
  ASSERT_TRUE(s2.ParseFromString(s1.SerializeAsString()));
  EXPECT_EQ(s2.phase(), vorn::io::api::core::v1beta2::edgeunit::Running);
  EXPECT_EQ(s2.conditions(0).lastheartbeattime(), 9);
  EXPECT_TRUE(s2.addons().at("edgemesh").exists());
  // v1beta1 has no such field, so its bytes hold nothing for it and the value reads as false. Code
  // that gets a status from an older peer cannot tell this from a real false.
  EXPECT_FALSE(s2.vornneedupgrade());

  // Number 10 of the v1beta2 artifacts request is unused: it stays unknown.
  vorn::io::api::core::v1beta2::image::ListRepositoriesRequest with10;
  with10.set_workspaceid(4);
  vorn::io::api::core::v1beta2::image::ListArtifactsRequest artifacts;
  // Unknown fields do not make parsing fail. The value is kept aside and does not land in
  // workspaceid, which stays 0 because fields are matched by number and not by name.
  ASSERT_TRUE(artifacts.ParseFromString(with10.SerializeAsString()));
  EXPECT_EQ(artifacts.workspaceid(), 0);
  const auto& unknown = artifacts.GetReflection()->GetUnknownFields(artifacts);
  // Checked with ASSERT because field(0) below needs an element. The value 4 is read as a varint,
  // the wire type used for integers.
  ASSERT_EQ(unknown.field_count(), 1);
  EXPECT_EQ(unknown.field(0).number(), 10);
  EXPECT_EQ(unknown.field(0).varint(), 4u);
}

}  // namespace
}  // namespace vorn::api::core
