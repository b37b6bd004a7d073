/*
 * Checks the exact text of spliced error lists and the answers ErrorCode writes. A writer that
 * keeps status, headers and body in memory stands in for a connection, so the tests can compare
 * them directly.
 */
#include "pkg/utils/errors/errors.h"

#include <gtest/gtest.h>

#include <map>

#include "pkg/utils/httpserver/server.h"

namespace vorn::utils::errors {
namespace {

class RecordingWriter : public httpserver::ResponseWriter {
 public:
  void SetStatus(int s) override { status = s; }
  int Status() const override { return status; }
  void SetHeader(std::string_view n, std::string_view v) override { headers[std::string(n)] = std::string(v); }
  // Replaces an earlier value just as SetHeader does, so repeated headers cannot be checked with
  // this writer.
  void AddHeader(std::string_view n, std::string_view v) override { headers[std::string(n)] = std::string(v); }
  void DeleteHeader(std::string_view n) override { headers.erase(std::string(n)); }
  std::string_view GetHeader(std::string_view n) const override {
    auto it = headers.find(std::string(n));
    // The view points into the map and stays valid only until that header is changed or erased; a
    // missing header gives an empty view.
    return it == headers.end() ? std::string_view() : std::string_view(it->second);
  }
  bool Write(std::string_view d) override { return body.append(d), true; }
  bool Flush() override { return true; }
  size_t BytesWritten() const override { return body.size(); }
  bool HeadersSent() const override { return false; }
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};

TEST(SpliceErrors, ListsOneErrorPerIndentedLine) {
  // The vector type is spelled out because bare empty braces would match both overloads.
  EXPECT_EQ(SpliceErrors(std::vector<absl::Status>{}), "");
  EXPECT_EQ(SpliceErrors({absl::InternalError("E")}), "[\n  E\n]\n");
  EXPECT_EQ(SpliceErrors({absl::InternalError("a: b"), absl::UnavailableError("c")}), "[\n  a: b\n  c\n]\n");
}

TEST(ErrorCode, WritesStatusOnlyOrMessageObject) {
  RecordingWriter w;
  ErrorCode(w, absl::OkStatus(), 204);
  EXPECT_EQ(w.status, 204);
  EXPECT_TRUE(w.body.empty());
  EXPECT_TRUE(w.headers.empty());

  RecordingWriter r;
  ErrorCode(r, absl::PermissionDeniedError("a & <b>"), 403);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.headers["Content-Type"], "application/json");
  EXPECT_EQ(r.body, "{\"message\":\"a \\u0026 \\u003cb\\u003e\"}\n");
}

}  // namespace
}  // namespace vorn::utils::errors
