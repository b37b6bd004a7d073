// A route test's stand: the gateway's mux over the real call pipeline, with a
// RouteRecorder behind the server's method table. A test names the services;
// each case names a request and the answer or the request a method got.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "pkg/portune/grpcgateway/mux/serve_mux.h"
#include "pkg/portune/grpcgateway/testdata/recording_writer.h"
#include "pkg/portune/grpcserver/call_pipeline.h"
#include "pkg/portune/testing/route_recorder.h"

namespace vorn::portune::testing {

using grpcgateway::testing::RecordingWriter;

struct RouteCase {
  std::string name;
  std::string method;
  std::string target;  // below the stand's base
  std::string body;
  int status;
  // On 200: the request the method got; otherwise the answer's body.
  std::string want;
  // The method reached, when it matters: a full method, or "<Service>/<Method>"
  // of the stand's package. On an error: the service gave that answer.
  std::string rpc = "";
};

struct RouteStandOptions {
  // Full names, in the gateway's order: the order decides which of two
  // overlapping routes answers.
  std::vector<std::string> services;
  // The services registered with the server; all of `services` when unset.
  std::optional<std::vector<std::string>> server_services;
  // Full methods left without a handler; with `implement` false, all are.
  std::set<std::string> unimplemented;
  bool implement = true;
  RouteRecorder::Answer answer;
  bool serve = true;  // false: the test starts serving
  std::string base;     // put before each case's target
  std::string package;  // "<package>." put before a case's rpc without a leading "/"
  // What the walk over every route puts in an enum-typed path variable.
  std::string enum_text;
  int enum_number = 0;
};

class RouteStand {
 public:
  explicit RouteStand(RouteStandOptions options) : options_(std::move(options)) {}

  absl::Status Start();

  // `target` as the client sends it (no base put before it).
  RecordingWriter Do(const std::string& method, const std::string& target, const std::string& body = "",
                     std::vector<utils::httpserver::Header> headers = {});

  // A request the gateway refuses never reaches a method.
  void Run(const std::vector<RouteCase>& cases);

  // Every route, with a value in each variable ("7" in an integer, the
  // options' enum text, "v-<name>" in a string), reaches its own method with
  // the values bound, so no route shadows another; an unimplemented one
  // answers 501 with its name. Returns "<HTTP method> <path template>" of
  // the routes walked.
  std::vector<std::string> ExpectEveryRouteReachesItsMethod();

  // "<Service>_<Method>_<binding>" of every route of `services` that reads
  // the query, checking that each skips exactly its path variables and reads
  // no body.
  static std::set<std::string> QueryRoutes(const std::vector<std::string>& services);

  RouteRecorder& recorder() { return recorder_; }
  grpcserver::CallPipeline& pipeline() { return *pipeline_; }
  grpcgateway::mux::ServeMux& mux() { return *mux_; }

 private:
  std::string FullMethod(const std::string& rpc) const;

  RouteStandOptions options_;
  RouteRecorder recorder_{options_.answer};
  std::shared_ptr<grpcserver::CallPipeline> pipeline_;
  std::unique_ptr<grpcgateway::mux::ServeMux> mux_;
};

}  // namespace vorn::portune::testing
