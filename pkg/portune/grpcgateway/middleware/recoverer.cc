/*
 * Sets the audit metadata, runs the inner handler, and logs whatever it throws. The keys are set
 * first, so inner layers already find them.
 */
#include "pkg/portune/grpcgateway/middleware/recoverer.h"

#include <exception>

#include "glog/logging.h"
#include "pkg/domainobj/keys/call_metadata.h"

namespace vorn::portune::grpcgateway::middleware {

namespace keys = domainobj::keys;

Handler Recoverer(Handler next) {
  return [next = std::move(next)](Exchange& ex) {
    ex.metadata.Set(keys::kAPIPath, ex.decoded_path);
    ex.metadata.Set(keys::kAudit, keys::kAuditProductWord);
    ex.metadata.Set(keys::kAuditUserAgent, ex.request.HeaderValue("User-Agent"));
    auto fail = [&](std::string_view what) {
      LOG(ERROR) << "revover error: " << what << "\n";
      // Once the headers are out the status can no longer change, so a late failure is only
      // logged.
      if (!ex.writer->HeadersSent()) ex.writer->SetStatus(500);
    };
    try {
      next(ex);
    } catch (const std::exception& e) {
      fail(e.what());
    } catch (...) {
      fail("unknown exception");
    }
  };
}

}  // namespace vorn::portune::grpcgateway::middleware
