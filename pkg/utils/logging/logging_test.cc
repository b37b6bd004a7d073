#include "pkg/utils/logging/logging.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "glog/logging.h"
#include "pkg/utils/textconv/utf8.h"
#include "test/support/child_stderr.h"

namespace vorn::utils::logging {
namespace {

// Lines longer than the logger keeps, of three-byte characters after zero,
// one and two bytes of ASCII: wherever the logger's byte bound falls, at
// least two of them are cut inside a character. The process logger of a
// child writes them to a pipe.
TEST(ProcessLogging, ALongLineIsCutBetweenCharacters) {
  std::string han;
  for (int i = 0; i < 20000; ++i) han += "\xe4\xb8\xad";  // "中"
  const std::vector<std::string> texts = {han, "a" + han, "ab" + han};
  const testsupport::ChildStderr child = testsupport::RunInChild([&] {
    InitProcessLogging("logging_test");
    for (const std::string& text : texts) LOG(INFO) << text;
    FlushProcessLogs(std::chrono::seconds(30));
  });
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
  const std::string& got = child.written;

  std::vector<std::string> lines;
  std::istringstream in(got);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), texts.size()) << got.substr(0, 300);
  std::vector<size_t> kept_sizes;
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    const size_t at = lines[i].find("] ");
    ASSERT_NE(at, std::string::npos);
    const std::string kept = lines[i].substr(at + 2);
    EXPECT_TRUE(textconv::ValidUtf8(lines[i]));
    EXPECT_LT(kept.size(), texts[i].size());
    EXPECT_EQ(kept, texts[i].substr(0, kept.size()));
    kept_sizes.push_back(kept.size());
  }
  // The three were cut at one byte count (their prefixes are alike): each
  // lost at most the two bytes of the character split there.
  const size_t most = *std::max_element(kept_sizes.begin(), kept_sizes.end());
  for (size_t size : kept_sizes) EXPECT_GE(size + 2, most);
}

}  // namespace
}  // namespace vorn::utils::logging
