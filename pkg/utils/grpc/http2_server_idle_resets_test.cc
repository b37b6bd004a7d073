#include "pkg/utils/grpc/http2_server_idle_resets.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorn::utils::grpc {
namespace {

std::string RawFrame(uint8_t type, uint32_t id, std::string payload) {
  const size_t n = payload.size();
  std::string out = {static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n),
                     static_cast<char>(type),    '\0',
                     static_cast<char>(id >> 24), static_cast<char>(id >> 16), static_cast<char>(id >> 8),
                     static_cast<char>(id)};
  return out + payload;
}
std::string HeadersFrame(uint32_t id) { return RawFrame(0x1, id, "hpack"); }
std::string ResetFrame(uint32_t id) { return RawFrame(0x3, id, std::string("\0\0\0\x08", 4)); }

// The bytes the library reads, for a caller's bytes cut into reads at
// `cuts`.
std::string Passed(const std::string& sent, const std::vector<size_t>& cuts) {
  IdleResetFilter filter;
  std::string out;
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(sent.size());
  for (const size_t end : ends) {
    filter.Pass(reinterpret_cast<const uint8_t*>(sent.data()) + from, end - from, [&](const uint8_t* p, size_t n) {
      out.append(reinterpret_cast<const char*>(p), n);
      return true;
    });
    from = end;
  }
  return out;
}

// Resets of streams the caller opened reach the library; those of streams
// it has not opened yet (past the highest it opened, or a number it
// skipped only later) do not, however the reads cut the frames.
TEST(IdleResetFilter, DropsResetsOfStreamsNotOpenedWhereverReadsEnd) {
  const std::string settings = RawFrame(0x4, 0, "");
  const std::string data = RawFrame(0x0, 5, "message");
  const std::string sent = settings + HeadersFrame(1) + ResetFrame(1) + ResetFrame(3) + HeadersFrame(5) + ResetFrame(7) + data +
                           ResetFrame(5) + ResetFrame(2) + HeadersFrame(9) + ResetFrame(7);
  const std::string kept = settings + HeadersFrame(1) + ResetFrame(1) + HeadersFrame(5) + data + ResetFrame(5) + ResetFrame(2) +
                           HeadersFrame(9) + ResetFrame(7);
  EXPECT_EQ(Passed(sent, {}), kept);
  for (size_t cut = 1; cut < sent.size(); ++cut) {
    ASSERT_EQ(Passed(sent, {cut}), kept) << "cut at " << cut;
    ASSERT_EQ(Passed(sent, {cut / 2, cut}), kept) << "cut at " << cut / 2 << " and " << cut;
  }
  std::vector<size_t> every_byte;
  for (size_t i = 1; i < sent.size(); ++i) every_byte.push_back(i);
  EXPECT_EQ(Passed(sent, every_byte), kept);
}

TEST(IdleResetFilter, StopsWhenTheLibraryFails) {
  IdleResetFilter filter;
  const std::string sent = HeadersFrame(1) + ResetFrame(3) + HeadersFrame(5);
  int reads = 0;
  EXPECT_FALSE(filter.Pass(reinterpret_cast<const uint8_t*>(sent.data()), sent.size(), [&](const uint8_t*, size_t) {
    ++reads;
    return false;
  }));
  EXPECT_EQ(reads, 1);
}

}  // namespace
}  // namespace vorn::utils::grpc
