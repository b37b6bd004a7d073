// Documents from the API server nested too deeply to read safely are refused
// by every reader with its own wording.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "pkg/kubeclient/client/config.h"
#include "pkg/kubeclient/machinery/json.h"
#include "pkg/kubeclient/client/watch.h"

namespace vorn::kubeclient {
namespace {

// Brackets are balanced, as in "[[]]" for 2, so depth is the only ground for refusing the text.
std::string DeepArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A depth of 2 gives {"a":{"a":1}}; each level adds five characters before the value, which fixes
// the error columns expected below.
std::string DeepObjects(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "{\"a\":";
  return s + "1" + std::string(depth, '}');
}

// Serves prepared lines from memory. It ends with an OK status, so an error event in a test must
// come from decoding a line.
class LinesStream final : public HttpStream {
 public:
  explicit LinesStream(std::deque<std::string> lines) : lines_(std::move(lines)) {}
  int Status() const override { return 200; }
  std::string ContentType() const override { return "application/json"; }
  std::optional<std::string> NextLine() override {
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }
  std::string ReadAll() override { return ""; }
  absl::Status EndStatus() const override { return absl::OkStatus(); }
  void Stop() override { lines_.clear(); }

 private:
  std::deque<std::string> lines_;
};

TEST(DeepJson, ParseJsonRefusesBothShapesAndReadsTheLimit) {
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {DeepArrays(50000), "parse error at line 1, column 520: JSON nested too deeply"},
      {DeepObjects(100000), "parse error at line 1, column 2564: JSON nested too deeply"},
  };
  for (const auto& c : cases) {
    // The wrapper takes 8 columns and one level. Level 513 is refused: the 512th inner bracket, at
    // column 8 + 512 = 520, or the 512th inner object, at 8 + 511 * 5 + 1 = 2564.
    auto j = ParseJson(R"({"spec":)" + c.text + "}");
    ASSERT_FALSE(j.ok());
    EXPECT_EQ(j.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(j.status().message(), c.error);
  }
  EXPECT_TRUE(ParseJson(DeepArrays(512)).ok());
}

TEST(DeepJson, WatchStreamEndsWithAnErrorEvent) {
  auto stream = NewHttpWatchStream(std::make_unique<LinesStream>(std::deque<std::string>{
      R"({"type":"ADDED","object":{"kind":"ConfigMap"}})",
      R"({"type":"MODIFIED","object":{"data":)" + DeepObjects(100000) + "}}",
      R"({"type":"ADDED","object":{}})"}));
  auto first = stream->Next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->type, "ADDED");
  // Here 36 characters and two levels come first, so level 513 opens at 36 + 510 * 5 + 1 = 2587.
  auto second = stream->Next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->type, "ERROR");
  EXPECT_EQ(second->object.value("message", ""),
            "Internal error occurred: Unable to decode an event from the watch stream: "
            "parse error at line 1, column 2587: JSON nested too deeply");
  // The error ends the stream, although a readable line is still queued.
  EXPECT_FALSE(stream->Next());
}

TEST(DeepJson, KubeconfigTooDeepIsRefusedAsAParseError) {
  auto c = ConfigFromKubeconfig("current-context: a\nclusters: " + std::string(100000, '['));
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.status().message(),
            "couldn't get version/kind; json parse error: yaml-cpp: error at line 2, column 522: nested too deeply");
}

}  // namespace
}  // namespace vorn::kubeclient
