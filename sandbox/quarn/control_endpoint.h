// The stand-in's control endpoint for tests that run it as a program (plain
// HTTP on loopback):
//   GET    /calls[?method=Service/Method]  the journal: method, code, metadata,
//                                          request in its JSON form
//   DELETE /calls                          forgets the journal
//   POST   /errors  {"method","code","message","count","skip"}  injects an error
//                                          (code: number or name, e.g. "NOT_FOUND")
//   DELETE /errors                         removes injected errors
//   POST   /holds  {"method","count"}      holds the next calls (count < 0 or
//                                          none: all) unanswered until released
//                                          or cancelled by their caller; the
//                                          journal shows a cancelled one with
//                                          code 1 and "heldMs"
//   GET    /holds                          {"held": <calls held now>}
//   DELETE /holds                          answers the held calls, holds no more
//   GET    /healthz                        "ok"
#pragma once

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "pkg/utils/httpserver/server.h"
#include "sandbox/quarn/call_journal.h"

namespace vorn::sandbox::quarn {

absl::StatusOr<std::unique_ptr<utils::httpserver::Server>> StartControlEndpoint(const std::string& host, int port,
                                                                                CallJournal& journal);

// The journal as the endpoint answers it.
std::string JournalJson(const std::vector<CallRecord>& calls);

}  // namespace vorn::sandbox::quarn
