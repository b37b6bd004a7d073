/*
 * Runs the rest of the call first, then decides from the method name and the call's override
 * record whether to write an audit record. Intercept lets read-only calls go after a cheap look at
 * the verb, parses the full name of the others and passes the pieces to WriteAuditLog, which
 * prefers what the service put in the override record. The call's status is returned unchanged
 * whatever the audit does. Calls share only the sink, since the interceptor's own fields are
 * const.
 */
#include "pkg/portune/grpcserver/interceptor/auditlog/interceptor.h"

#include <chrono>
#include <utility>

#include "glog/logging.h"
#include "pkg/domainobj/keys/metadata_readers.h"
#include "pkg/domainobj/keys/override_audit.h"
#include "pkg/portune/grpcserver/interceptor/auditlog/full_method.h"
#include "pkg/portune/grpcserver/interceptor/auditlog/http_status.h"
#include "pkg/portune/grpcserver/interceptor/auditlog/request_values.h"

namespace vorn::portune::grpcserver::interceptor::auditlog {
namespace {

using domainobj::audit::Audit;
using domainobj::audit::ObjectRef;
using domainobj::keys::GetOverrideAuditContext;
using domainobj::keys::OverrideAuditContext;

class Interceptor {
 public:
  Interceptor(bool enable, std::shared_ptr<ports::AuditSink> sink) : enable_(enable), sink_(std::move(sink)) {}

  absl::Status Intercept(CallContext& ctx, const google::protobuf::Message& request,
                         google::protobuf::Message& response, const UnaryServerInfo& info, UnaryHandler next) const {
    // Must be in place before next runs, because the service fills it during the call; a fresh one
    // per call keeps one call's override out of another's record.
    ctx.override_audit = std::make_shared<OverrideAuditContext>();
    // Taken before next, so the record holds the arrival time and not the time the handler
    // finished.
    const auto received = std::chrono::system_clock::now();
    absl::Status status = next(ctx, request, response);
    if (!enable_) return status;

    const OverrideAuditContext* override_record = GetOverrideAuditContext(ctx);
    // An override counts only with a verb: a service that sets just an object or a cluster during
    // a List call leaves no record, while during a Create call those fields are still used below.
    const bool overridden = override_record && !override_record->verb.empty();
    // Most calls read and record nothing: they are told apart without
    // taking the name apart.
    if (const auto verb = ParsedVerb(info.full_method); verb && !overridden && !MatchVerbPrefix(*verb)) return status;
    // A name that cannot be parsed gets past the check above, since ParsedVerb gives nullopt for
    // it, and ends here with a warning; even an overridden call then leaves no record.
    auto method = ParseFullMethod(info.full_method);
    if (!method.ok()) {
      LOG(WARNING) << "failed to parse full method, skip audit log, err: " << method.status().message();
      return status;
    }
    if (overridden || MatchVerbPrefix(method->verb)) {
      std::string request_uri = domainobj::keys::GetAPIPath(ctx);
      // Calls that carry no API path are recorded under their full method name, so the URI is not
      // left empty.
      if (request_uri.empty()) request_uri = std::string(info.full_method);
      WriteAuditLog(ctx, override_record, std::move(request_uri), request, *method, status, received);
    }
    return status;
  }

 private:
  void WriteAuditLog(const CallContext& ctx, const OverrideAuditContext* override_record, std::string request_uri,
                     const google::protobuf::Message& request, const FullMethodInfo& method,
                     const absl::Status& status, std::chrono::system_clock::time_point received) const {
    const RequestValues values = GetValuesFromRequest(request);
    VLOG(3) << "[audit log] parse info from request, name=" << values.name << ", namespace=" << values.namespace_name
            << ", cluster=" << values.cluster;
    Audit record;
    record.request_uri = std::move(request_uri);
    // Verb, object and cluster are overridden independently: with only the verb set to
    // "BatchDelete", the object still comes from the method name and request, and the cluster from
    // the request.
    record.verb = override_record && !override_record->verb.empty() ? override_record->verb : method.verb;
    if (override_record && override_record->obj_ref) {
      record.object_ref = *override_record->obj_ref;
    } else {
      record.object_ref = ObjectRef{
          .name = values.name,
          .resource = method.resource,
          .namespace_name = values.namespace_name,
          .api_group = method.group,
          .api_version = method.version,
      };
    }
    if (status.ok()) {
      record.response_status.code = 200;
    } else {
      record.response_status.reason = std::string(status.message());
      record.response_status.code = HTTPStatusFromCode(status.code());
    }
    record.request_received_timestamp = received;
    record.cluster_name =
        override_record && !override_record->cluster.empty() ? override_record->cluster : values.cluster;
    if (sink_) sink_->WriteAudit(ctx, std::move(record));
  }

  const bool enable_;
  const std::shared_ptr<ports::AuditSink> sink_;
};

}  // namespace

UnaryServerInterceptor NewInterceptor(bool enable, std::shared_ptr<ports::AuditSink> sink) {
  // The returned function shares ownership, so the interceptor and its sink live as long as any
  // copy of that function.
  auto interceptor = std::make_shared<const Interceptor>(enable, std::move(sink));
  return [interceptor](CallContext& ctx, const google::protobuf::Message& request, google::protobuf::Message& response,
                       const UnaryServerInfo& info, UnaryHandler next) {
    return interceptor->Intercept(ctx, request, response, info, next);
  };
}

}  // namespace vorn::portune::grpcserver::interceptor::auditlog
