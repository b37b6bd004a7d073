/*
 * Sizes the worker pools from the server's options and runs handlers for the connections. IsProbe
 * picks the pool, HandOver queues the call there or refuses it, and RunHandler keeps a handler's
 * exceptions from leaving the call.
 */
#include "pkg/utils/httpserver/server_shared.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "glog/logging.h"
#include "pkg/utils/httpserver/usable_cores.h"

namespace vorn::utils::httpserver {
namespace {

using namespace std::chrono_literals;

constexpr int kProbeWorkers = 4;
// Idle that long, a handler thread leaves, even one of those kept: what a
// burst of work woke does not stay with an idle server.
constexpr auto kKeepIdleWorkers = 2s;

// Applies to each pool separately; on 4 usable cores the default is 64.
int QueueBound(const ServerOptions& o) {
  if (o.max_queued > 0) return o.max_queued;
  return 16 * UsableCores();
}

WorkerPoolOptions HandlerPool(const ServerOptions& o) {
  // The kept threads never exceed the limit: worker_threads 8 with max_workers 2 gives 2 of each.
  const int max = std::max(o.max_workers, 1);
  return {.threads = std::min(o.worker_threads > 0 ? o.worker_threads : UsableCores(), max),
          .max_threads = max,
          .max_queued = QueueBound(o),
          .retire_after = kKeepIdleWorkers,
          .keep_idle_for = kKeepIdleWorkers};
}

}  // namespace

// The pools read the member options, not o, which has been moved from by then; options must
// therefore stay declared before them.
ServerShared::ServerShared(ServerOptions o, Handler h)
    : options(std::move(o)),
      handler(std::move(h)),
      workers(HandlerPool(options)),
      probes({.threads = kProbeWorkers,
              .max_threads = kProbeWorkers,
              .max_queued = QueueBound(options),
              .retire_after = kKeepIdleWorkers,
              .keep_idle_for = kKeepIdleWorkers}),
      waiting(options.max_waiting_answer_bytes) {}

bool ServerShared::IsProbe(std::string_view target) const {
  // Without a '?', find gives npos and the whole target is compared. The match is exact:
  // "/healthz?x=1" is a probe, "/healthz/" is not.
  const std::string_view path = target.substr(0, target.find('?'));
  return std::find(options.probe_paths.begin(), options.probe_paths.end(), path) != options.probe_paths.end();
}

bool ServerShared::HandOver(bool probe, std::function<void()> serve) {
  if ((probe ? probes : workers).Submit(std::move(serve))) return true;
  // Logs the first refusal and then one in 1000, so that overload does not flood the log.
  LOG_EVERY_N(WARNING, 1000) << "http workers busy: " << google::COUNTER << " requests refused with 503 so far";
  return false;
}

void ServerShared::RunHandler(const Request& request, ResponseWriter& writer,
                              const ResponseWriter::Resume& resume) const {
  try {
    if (resume) {
      resume(writer);
    } else {
      handler(request, writer);
    }
  } catch (const std::exception& e) {
    LOG(ERROR) << "http handler failed: " << e.what();
    // Once the headers are out the status can no longer change, so the failure is only logged.
    if (!writer.HeadersSent()) writer.SetStatus(500);
  } catch (...) {
    LOG(ERROR) << "http handler failed";
    if (!writer.HeadersSent()) writer.SetStatus(500);
  }
}

}  // namespace vorn::utils::httpserver
