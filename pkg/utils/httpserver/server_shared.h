// What the connections of one server share: its options and handler, the
// workers a call is handed to (and the few threads probes keep), the
// answers that wait for readers, and whether the server stops.
#pragma once

#include <atomic>
#include <functional>
#include <string_view>

#include "pkg/utils/httpserver/server.h"
#include "pkg/utils/httpserver/waiting_answers.h"
#include "pkg/utils/httpserver/worker_pool.h"

namespace vorn::utils::httpserver {

struct ServerShared {
  ServerShared(ServerOptions o, Handler h);

  bool IsProbe(std::string_view target) const;
  // Runs `serve` on a worker, or on a probe's thread; false, with it
  // dropped, when every one is busy and the queue full.
  bool HandOver(bool probe, std::function<void()> serve);
  // Runs the handler, or the `resume` a handler handed its call off with;
  // one that throws answers 500 if it can still.
  void RunHandler(const Request& request, ResponseWriter& writer, const ResponseWriter::Resume& resume = {}) const;

  const ServerOptions options;
  const Handler handler;
  WorkerPool workers;
  WorkerPool probes;
  WaitingAnswers waiting;
  std::atomic<bool> stopping{false};
};

}  // namespace vorn::utils::httpserver
