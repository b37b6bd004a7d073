// The access log and the permission step's log line write a request's target
// whole, path and query. So no REST route may take a credential from either:
// a credential travels in the body, where no log line reads it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "google/protobuf/descriptor.h"
#include "pkg/portune/grpcgateway/mux/route_table.h"
#include "pkg/portune/grpcgateway/service_table.h"
#include "pkg/utils/redact/redact.h"

namespace vorn::portune::grpcgateway {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

bool Filtered(const std::vector<std::string>& path, const std::vector<std::vector<std::string>>& filter) {
  for (const auto& f : filter) {
    if (f.size() <= path.size() && std::equal(f.begin(), f.end(), path.begin())) return true;
  }
  return false;
}

// The marked fields a query string can set: it walks singular messages and
// sets scalars, lists of scalars and map entries at their ends.
void QueryCredentials(const Descriptor& type, std::vector<std::string>& path,
                      const std::vector<std::vector<std::string>>& filter, std::vector<std::string>& found) {
  for (int i = 0; i < type.field_count(); ++i) {
    const FieldDescriptor* field = type.field(i);
    path.push_back(field->name());
    if (!Filtered(path, filter)) {
      if (utils::redact::IsSensitive(field)) {
        found.push_back(absl::StrJoin(path, "."));
      } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && !field->is_repeated() && path.size() < 8) {
        QueryCredentials(*field->message_type(), path, filter, found);
      }
    }
    path.pop_back();
  }
}

TEST(CredentialRoutesTest, NoRouteTakesACredentialFromItsPathOrQuery) {
  std::vector<std::string> found;
  for (const GRPCServiceInfo& info : AllServices()) {
    const auto* service = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(info.service);
    ASSERT_NE(service, nullptr) << info.service;
    auto routes = mux::RoutesOfService(*service);
    ASSERT_TRUE(routes.ok()) << routes.status();
    for (const mux::Route& route : *routes) {
      const std::string where = route.http_method + " " + route.full_method + " ";
      for (const mux::PathParam& param : route.params) {
        for (const FieldDescriptor* field : param.fields) {
          if (utils::redact::IsSensitive(field)) found.push_back(where + "path " + param.name);
        }
      }
      if (!route.reads_query) continue;
      std::vector<std::string> path, fields;
      QueryCredentials(*route.method->input_type(), path, route.query_filter, fields);
      for (const auto& f : fields) found.push_back(where + "query " + f);
    }
  }
  EXPECT_THAT(found, ::testing::IsEmpty());
}

}  // namespace
}  // namespace vorn::portune::grpcgateway
