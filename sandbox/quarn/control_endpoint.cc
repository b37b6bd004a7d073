/*
 * Drives a CallJournal over HTTP. A single handler compares path and method in turn, makes the
 * matching journal call and replies, ending in a 404 when nothing matched. Bodies that are not
 * JSON objects are answered with 400 before the journal is touched. The handler keeps a reference
 * to the journal, so the journal must outlive the returned server.
 */
#include "sandbox/quarn/control_endpoint.h"

#include <google/protobuf/util/json_util.h>

#include "absl/strings/ascii.h"
#include "pkg/kubeclient/machinery/json.h"
#include "pkg/kubeclient/machinery/options.h"

namespace vorn::sandbox::quarn {

namespace http = utils::httpserver;
using kubeclient::Json;

namespace {

// Takes a number from 1 to 16 or a name in any letter case: "not_found" is uppercased, found at
// index 5 and becomes NOT_FOUND. OK is refused in both forms, as 0 fails the range check and the
// name loop starts at 1.
std::optional<grpc::StatusCode> ParseCode(const Json& v) {
  if (v.is_number_integer()) {
    int n = v.get<int>();
    if (n > 0 && n <= 16) return static_cast<grpc::StatusCode>(n);
    return std::nullopt;
  }
  if (!v.is_string()) return std::nullopt;
  // The index is the numeric gRPC code, so the order must not change.
  static const char* kNames[] = {"OK",        "CANCELLED",          "UNKNOWN",  "INVALID_ARGUMENT", "DEADLINE_EXCEEDED",
                                 "NOT_FOUND", "ALREADY_EXISTS",     "PERMISSION_DENIED", "RESOURCE_EXHAUSTED",
                                 "FAILED_PRECONDITION", "ABORTED", "OUT_OF_RANGE", "UNIMPLEMENTED", "INTERNAL",
                                 "UNAVAILABLE", "DATA_LOSS", "UNAUTHENTICATED"};
  std::string want = absl::AsciiStrToUpper(v.get<std::string>());
  for (int i = 1; i <= 16; ++i) {
    if (want == kNames[i]) return static_cast<grpc::StatusCode>(i);
  }
  return std::nullopt;
}

void Reply(http::ResponseWriter& w, int status, const std::string& body, const char* type = "application/json") {
  w.SetStatus(status);
  w.SetHeader("Content-Type", type);
  w.Write(body);
}

}  // namespace

std::string JournalJson(const std::vector<CallRecord>& calls) {
  Json out = Json::array();
  for (const auto& c : calls) {
    Json md = Json::object();
    // A key may occur several times, so each maps to an array: two values "a" and "b" under "k"
    // give {"k":["a","b"]}.
    for (const auto& [k, v] : c.metadata) md[k].push_back(v);
    // The request stays null when it was not decoded, or when it cannot be printed or parsed back
    // below.
    Json entry = {{"method", c.method}, {"code", static_cast<int>(c.code)}, {"metadata", md}, {"request", nullptr}};
    if (c.held_for) entry["heldMs"] = c.held_for->count();
    if (c.request) {
      std::string text;
      google::protobuf::util::JsonPrintOptions o;
      // Field names come out in lowerCamelCase, kind_name as "kindName".
      o.preserve_proto_field_names = false;
      if (google::protobuf::util::MessageToJsonString(*c.request, &text, o).ok()) {
        // Parsed back so that the request is nested as an object, not as a quoted string.
        auto parsed = kubeclient::ParseJson(text);
        if (parsed.ok()) entry["request"] = *parsed;
      }
    }
    out.push_back(std::move(entry));
  }
  return out.dump();
}

absl::StatusOr<std::unique_ptr<http::Server>> StartControlEndpoint(const std::string& host, int port,
                                                                    CallJournal& journal) {
  http::ServerOptions o;
  o.host = host;
  o.port = port;
  o.io_threads = 1;
  o.max_workers = 8;
  return http::Server::Start(o, [&journal](const http::Request& r, http::ResponseWriter& w) {
    if (r.path == "/healthz") return Reply(w, 200, "ok", "text/plain");
    if (r.path == "/calls" && r.method == "GET") {
      auto q = kubeclient::ParseQuery(r.query);
      auto method = kubeclient::QueryValue(q, "method");
      // Without a method parameter the whole journal is returned; an empty one gives the same,
      // since the empty pattern matches every call.
      return Reply(w, 200, JournalJson(method ? journal.CallsOf(*method) : journal.Calls()));
    }
    if (r.path == "/calls" && r.method == "DELETE") {
      journal.Clear();
      return Reply(w, 200, "{}");
    }
    if (r.path == "/errors" && r.method == "DELETE") {
      journal.ClearErrors();
      return Reply(w, 200, "{}");
    }
    if (r.path == "/errors" && r.method == "POST") {
      auto body = kubeclient::ParseJson(r.body);
      if (!body.ok() || !body->is_object()) return Reply(w, 400, R"({"error":"body must be a JSON object"})");
      // A missing code goes through the same parser as the name "INTERNAL", so only a code that
      // was given and is not recognised leads to the 400.
      auto code = ParseCode(body->value("code", Json("INTERNAL")));
      if (!code) return Reply(w, 400, R"({"error":"code must be a gRPC status code other than OK"})");
      InjectedError e;
      e.method = body->value("method", "");
      e.code = *code;
      // Falls back to the default text already in InjectedError.
      e.message = body->value("message", e.message);
      e.count = body->value("count", 1);
      e.skip = body->value("skip", 0);
      journal.Inject(std::move(e));
      return Reply(w, 200, "{}");
    }
    if (r.path == "/holds" && r.method == "POST") {
      auto body = kubeclient::ParseJson(r.body);
      if (!body.ok() || !body->is_object()) return Reply(w, 400, R"({"error":"body must be a JSON object"})");
      // An empty object therefore holds every call until the holds are deleted.
      journal.Hold(body->value("method", ""), body->value("count", -1));
      return Reply(w, 200, "{}");
    }
    if (r.path == "/holds" && r.method == "GET") {
      return Reply(w, 200, Json{{"held", journal.Held()}}.dump());
    }
    if (r.path == "/holds" && r.method == "DELETE") {
      // Returns only after every release callback has finished, so the reply tells the test that
      // the held calls were dealt with.
      journal.ReleaseHeld();
      return Reply(w, 200, "{}");
    }
    Reply(w, 404, R"({"error":"not found"})");
  });
}

}  // namespace vorn::sandbox::quarn
