/*
 * Reads the audited name, namespace and cluster from any request by protobuf reflection, looking
 * fields up by name so that no request type has to be known here.
 */
#include "pkg/portune/grpcserver/interceptor/auditlog/request_values.h"

namespace vorn::portune::grpcserver::interceptor::auditlog {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// The value of a singular text field of that name; empty when there is none.
std::string TextField(const Message& message, const char* name) {
  const FieldDescriptor* field = message.GetDescriptor()->FindFieldByName(name);
  // The reflection getter may be used only on a singular string field, so any other shape, such as
  // a numeric "cluster", reads as empty.
  if (!field || field->is_repeated() || field->cpp_type() != FieldDescriptor::CPPTYPE_STRING) return std::string();
  return message.GetReflection()->GetString(message, field);
}

}  // namespace

RequestValues GetValuesFromRequest(const Message& request) {
  RequestValues values;
  const auto* descriptor = request.GetDescriptor();
  const FieldDescriptor* metadata = descriptor->FindFieldByName("metadata");
  if (metadata && !metadata->is_repeated() && metadata->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
    // An unset metadata reads as its empty default.
    const Message& meta = request.GetReflection()->GetMessage(request, metadata);
    values.name = TextField(meta, "name");
    values.namespace_name = TextField(meta, "namespace");
  } else {
    values.name = TextField(request, "name");
  }
  // Asks whether the field exists in the type, not whether it is set: metadata namespace "x" with
  // an unset own namespace gives "".
  if (descriptor->FindFieldByName("namespace")) values.namespace_name = TextField(request, "namespace");
  std::string cluster = TextField(request, "cluster");
  values.cluster = cluster.empty() ? std::string("-") : std::move(cluster);
  return values;
}

}  // namespace vorn::portune::grpcserver::interceptor::auditlog
