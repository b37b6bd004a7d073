// An upstream for tests: keeps the last call and answers from the request
// (fields of the same name copied into the answer; a download answers raw
// bytes; Fail answers the status it names).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "google/api/httpbody.pb.h"
#include "pkg/portune/grpcgateway/mux/upstream.h"
#include "pkg/portune/grpcgateway/testdata/gateway_fixture.pb.h"

namespace vorn::portune::grpcgateway::testing {

// Records each call under mu_ and then picks the answer from the message types: a FailRequest
// comes first, then an HttpBody or ListItemsResponse answer, and last the field copy. The readers
// return copies, so a result stays valid when another call arrives, but two readers called in turn
// may report different calls.
class EchoUpstream final : public mux::Upstream {
 public:
  absl::Status Invoke(const mux::Route& route, domainobj::keys::CallContext& ctx,
                      const google::protobuf::Message& request, google::protobuf::Message& response,
                      grpcserver::interceptor::RestHandOff&) override {
    {
      // The lock covers only the recording and is released before the answer is built. Calls that
      // end in an error are counted too.
      std::lock_guard lock(mu_);
      calls_++;
      last_method_ = route.full_method;
      last_request_ = request.ShortDebugString();
      last_metadata_ = ctx.metadata;
    }
    namespace fx = ::vorn::io::test::gateway::v1;
    if (auto* fail = dynamic_cast<const fx::FailRequest*>(&request)) {
      // The code number is used as the status code: 5 with an empty message gives NotFound
      // "failed". Code 0 gives an OK status, which drops the message and leaves the response
      // untouched.
      return absl::Status(static_cast<absl::StatusCode>(fail->code()), fail->message().empty() ? "failed" : fail->message());
    }
    if (auto* body = dynamic_cast<google::api::HttpBody*>(&response)) {
      body->set_content_type("application/x-tar");
      // The length is given because a plain C string would end at the zero byte: 3 + 1 + 5 + 3 =
      // 12 bytes.
      body->set_data(std::string("raw\0bytes<&>", 12));
      return absl::OkStatus();
    }
    if (auto* list = dynamic_cast<fx::ListItemsResponse*>(&response)) {
      // The cast is unchecked, so a method that answers ListItemsResponse must take
      // ListItemsRequest.
      const auto& req = static_cast<const fx::ListItemsRequest&>(request);
      for (const auto& name : req.names()) {
        auto* item = list->add_items();
        item->set_cluster(req.cluster());
        item->set_name(name);
      }
      // Tested first, so that a request without a page leaves the answer without one.
      if (req.has_page()) *list->mutable_page() = req.page();
      return absl::OkStatus();
    }
    CopySameNamed(request, response);
    return absl::OkStatus();
  }

  int calls() const { std::lock_guard lock(mu_); return calls_; }
  std::string last_method() const { std::lock_guard lock(mu_); return last_method_; }
  std::string last_request() const { std::lock_guard lock(mu_); return last_request_; }
  domainobj::keys::CallMetadata last_metadata() const { std::lock_guard lock(mu_); return last_metadata_; }

 private:
  static void CopySameNamed(const google::protobuf::Message& from, google::protobuf::Message& to) {
    const auto* fd = from.GetDescriptor();
    const auto* td = to.GetDescriptor();
    const auto* fr = from.GetReflection();
    const auto* tr = to.GetReflection();
    for (int i = 0; i < fd->field_count(); ++i) {
      const auto* f = fd->field(i);
      const auto* t = td->FindFieldByName(f->name());
      // Fields pair up by name, and a differing type or cardinality skips the field, as the typed
      // setters below need matching fields.
      if (t == nullptr || t->type() != f->type() || t->is_repeated() != f->is_repeated()) continue;
      if (f->is_repeated() || f->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE) {
        if (f->message_type() != t->message_type() && !f->is_map()) continue;
      }
      // An unset field that tracks presence stays unset in the answer. A plain scalar holding its
      // default does not stop here; copying it sets the same default.
      if (!f->is_repeated() && !fr->HasField(from, f) && f->has_presence()) continue;
      switch (f->cpp_type()) {
        case google::protobuf::FieldDescriptor::CPPTYPE_STRING:
          // Repeated strings, numbers and enums reach the switch but are not copied.
          if (!f->is_repeated()) tr->SetString(&to, t, fr->GetString(from, f));
          break;
        case google::protobuf::FieldDescriptor::CPPTYPE_INT32:
          if (!f->is_repeated()) tr->SetInt32(&to, t, fr->GetInt32(from, f));
          break;
        case google::protobuf::FieldDescriptor::CPPTYPE_ENUM:
          // Copied by number, since the two fields may be of different enum types.
          if (!f->is_repeated()) tr->SetEnumValue(&to, t, fr->GetEnumValue(from, f));
          break;
        case google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE:
          if (f->is_map()) {
            for (int k = 0; k < fr->FieldSize(from, f); ++k) tr->AddMessage(&to, t)->CopyFrom(fr->GetRepeatedMessage(from, f, k));
          } else if (!f->is_repeated()) {
            tr->MutableMessage(&to, t)->CopyFrom(fr->GetMessage(from, f));
          }
          break;
        default:
          break;
      }
    }
  }

  // Mutable, so the const readers can lock it.
  mutable std::mutex mu_;
  int calls_ = 0;
  std::string last_method_;
  std::string last_request_;
  domainobj::keys::CallMetadata last_metadata_;
};

}  // namespace vorn::portune::grpcgateway::testing
