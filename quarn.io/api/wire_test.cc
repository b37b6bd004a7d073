// Wire forms that peers rely on byte for byte.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <gtest/gtest.h>

#include "absl/strings/escaping.h"
#include "quarn.io/api/clusters/v1alpha1/cluster.pb.h"
#include "quarn.io/api/types/objectmeta.pb.h"

namespace {

namespace clusters = ::quarn::io::api::clusters::v1alpha1;

std::string Hex(const std::string& bytes) { return absl::BytesToHexString(bytes); }

TEST(QuarnWire, WholeListRequestIsSeventeenBytes) {
  clusters::ListClustersRequest req;
  req.set_page(-1);
  req.set_page_size(std::numeric_limits<int32_t>::max());
  EXPECT_EQ(Hex(req.SerializeAsString()), "10ffffffffffffffffff0118ffffffff07");
}

TEST(QuarnWire, ClusterLookupCarriesTheNameAlone) {
  clusters::GetClusterRequest req;
  req.set_name("c1");
  EXPECT_EQ(Hex(req.SerializeAsString()), "0a026331");
}

// Numbers and fields the schema does not know survive a decode and re-encode.
TEST(QuarnWire, UnknownNumbersAndFieldsRoundTrip) {
  {
    clusters::ClusterStatus status;
    const std::string wire = absl::HexStringToBytes("302a");  // phase = 42
    ASSERT_TRUE(status.ParseFromString(wire));
    EXPECT_EQ(static_cast<int>(status.phase()), 42);
    EXPECT_EQ(status.SerializeAsString(), wire);
  }
  {
    clusters::ListClusterPreferredResourcesResponse resp;
    const std::string wire = absl::HexStringToBytes("0a0378797a");  // field 1, not the list
    ASSERT_TRUE(resp.ParseFromString(wire));
    EXPECT_EQ(resp.resources_size(), 0);
    EXPECT_EQ(resp.SerializeAsString(), wire);
  }
}

// WorkloadState has no value 4; a peer that sends it gets it back unchanged.
// No message of its own file holds the enum, so a holder is built on the fly.
TEST(QuarnWire, WorkloadStateFourRoundTripsAsFour) {
  using namespace google::protobuf;
  const FileDescriptor* types = quarn::io::api::types::WorkloadState_descriptor()->file();
  FileDescriptorProto holder;
  holder.set_name("workload_state_holder.proto");
  holder.set_syntax("proto3");
  holder.add_dependency(types->name());
  auto* msg = holder.add_message_type();
  msg->set_name("Holder");
  auto* field = msg->add_field();
  field->set_name("state");
  field->set_number(1);
  field->set_type(FieldDescriptorProto::TYPE_ENUM);
  field->set_type_name(".quarn.io.api.types.WorkloadState");
  field->set_label(FieldDescriptorProto::LABEL_OPTIONAL);

  DescriptorPool pool(DescriptorPool::generated_pool());
  const FileDescriptor* file = pool.BuildFile(holder);
  ASSERT_NE(file, nullptr);
  DynamicMessageFactory factory(&pool);
  std::unique_ptr<Message> m(factory.GetPrototype(file->message_type(0))->New());
  const FieldDescriptor* state = file->message_type(0)->field(0);

  ASSERT_TRUE(m->ParseFromString(absl::HexStringToBytes("0804")));
  EXPECT_EQ(m->GetReflection()->GetEnumValue(*m, state), 4);
  EXPECT_EQ(state->enum_type()->FindValueByNumber(4), nullptr);
  EXPECT_EQ(Hex(m->SerializeAsString()), "0804");
  EXPECT_EQ(m->ShortDebugString(), "state: 4");
}

}  // namespace
