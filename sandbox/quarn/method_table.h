// The methods the stand-in answers, by full gRPC name, with typed handlers
// over the generated messages of the service file.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <grpcpp/support/status.h>

#include "sandbox/quarn/call_journal.h"

namespace vorn::sandbox::quarn {

inline constexpr char kQuarnPackage[] = "quarn.io.api.v1alpha1";

struct CallContext {
  const Metadata& metadata;
};

using Handler = std::function<grpc::Status(const CallContext&, const google::protobuf::Message& request,
                                           google::protobuf::Message& response)>;

struct MethodEntry {
  const google::protobuf::MethodDescriptor* descriptor = nullptr;
  Handler handler;  // empty: the method is declared but not served
};

class MethodTable {
 public:
  // Every method of the quarn service file, none served yet.
  MethodTable();

  // Serves "/quarn.io.api.v1alpha1.<service>/<method>". The message types must
  // be the method's; a mismatch is a programming error and aborts.
  template <class Request, class Response>
  void Add(const std::string& service, const std::string& method,
           std::function<grpc::Status(const CallContext&, const Request&, Response&)> fn) {
    AddHandler(service, method, Request::descriptor(), Response::descriptor(),
               [fn](const CallContext& ctx, const google::protobuf::Message& req, google::protobuf::Message& resp) {
                 return fn(ctx, static_cast<const Request&>(req), static_cast<Response&>(resp));
               });
  }

  // Serves the method with a handler over the messages' reflection.
  void AddUntyped(const std::string& service, const std::string& method, Handler handler);

  // Null for a name the service file does not declare.
  const MethodEntry* Find(const std::string& full_method) const;
  // Full names of the served methods.
  std::vector<std::string> Served() const;
  size_t DeclaredCount() const { return methods_.size(); }

 private:
  void AddHandler(const std::string& service, const std::string& method, const google::protobuf::Descriptor* request,
                  const google::protobuf::Descriptor* response, Handler handler);

  std::map<std::string, MethodEntry> methods_;
};

std::string FullMethodName(const std::string& service, const std::string& method);

}  // namespace vorn::sandbox::quarn
