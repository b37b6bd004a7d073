#include "pkg/utils/grpc/long_header_relay.h"

#include <nghttp2/nghttp2.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vorn::utils::grpc {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

std::string Frame(uint8_t type, uint8_t flags, int32_t stream, const std::string& payload) {
  std::string out;
  const size_t n = payload.size();
  for (const int shift : {16, 8, 0}) out.push_back(static_cast<char>(n >> shift));
  out.push_back(static_cast<char>(type));
  out.push_back(static_cast<char>(flags));
  for (const int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>(stream >> shift));
  return out + payload;
}

// A block in a padded HEADERS frame and CONTINUATION frames of `frame` bytes.
std::string HeaderFrames(int32_t stream, const std::string& block, size_t frame, bool end_stream) {
  std::string out;
  for (size_t at = 0; at == 0 || at < block.size(); at += frame) {
    const std::string part = block.substr(at, frame);
    const bool last = at + frame >= block.size();
    const uint8_t flags = (last ? 0x4 : 0) | (at == 0 && end_stream ? 0x1 : 0) | (at == 0 ? 0x8 : 0);
    out += at == 0 ? Frame(0x1, flags, stream, std::string(1, '\3') + part + "pad") : Frame(0x9, flags, stream, part);
  }
  return out;
}

// The header blocks of the peer's encoder, which codes long values too.
class Encoder {
 public:
  Encoder() { nghttp2_hd_deflate_new(&deflater_, 4096); }
  ~Encoder() { nghttp2_hd_deflate_del(deflater_); }
  std::string Block(const Headers& headers) {
    std::vector<nghttp2_nv> nv;
    for (const auto& [n, v] : headers) {
      nv.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(n.data())),
                    reinterpret_cast<uint8_t*>(const_cast<char*>(v.data())), n.size(), v.size(), NGHTTP2_NV_FLAG_NONE});
    }
    std::string out(nghttp2_hd_deflate_bound(deflater_, nv.data(), nv.size()), '\0');
    const ssize_t n = nghttp2_hd_deflate_hd(deflater_, reinterpret_cast<uint8_t*>(out.data()), out.size(), nv.data(),
                                            nv.size());
    EXPECT_GT(n, 0);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }

 private:
  nghttp2_hd_deflater* deflater_ = nullptr;
};

// What the library reads from the relay's bytes: each header block's
// fields, and the other frames as they came.
struct Read {
  std::vector<Headers> blocks;
  std::string others;
};

Read ReadBack(const std::string& bytes) {
  Read out;
  nghttp2_hd_inflater* inflater = nullptr;
  nghttp2_hd_inflate_new(&inflater);
  std::string block;
  for (size_t at = 0; at + 9 <= bytes.size();) {
    const size_t n = size_t{uint8_t(bytes[at])} << 16 | size_t{uint8_t(bytes[at + 1])} << 8 | uint8_t(bytes[at + 2]);
    const uint8_t type = bytes[at + 3];
    const uint8_t flags = bytes[at + 4];
    if (type != 0x1 && type != 0x9) {
      out.others += bytes.substr(at, 9 + n);
      at += 9 + n;
      continue;
    }
    std::string payload = bytes.substr(at + 9, n);
    at += 9 + n;
    if (flags & 0x8) payload = payload.substr(1, payload.size() - 1 - uint8_t(payload[0]));
    if (flags & 0x20) payload.erase(0, 5);
    block += payload;
    if ((flags & 0x4) == 0) continue;
    Headers headers;
    const auto* p = reinterpret_cast<const uint8_t*>(block.data());
    size_t left = block.size();
    while (true) {
      nghttp2_nv nv;
      int inflate_flags = 0;
      const ssize_t used = nghttp2_hd_inflate_hd2(inflater, &nv, &inflate_flags, p, left, 1);
      EXPECT_GE(used, 0) << "block " << out.blocks.size() << " after " << headers.size() << " fields";
      if (used < 0) break;
      p += used;
      left -= static_cast<size_t>(used);
      if (inflate_flags & NGHTTP2_HD_INFLATE_EMIT) {
        headers.emplace_back(std::string(reinterpret_cast<const char*>(nv.name), nv.namelen),
                             std::string(reinterpret_cast<const char*>(nv.value), nv.valuelen));
      }
      if (inflate_flags & NGHTTP2_HD_INFLATE_FINAL) break;
    }
    nghttp2_hd_inflate_end_headers(inflater);
    out.blocks.push_back(std::move(headers));
    block.clear();
  }
  nghttp2_hd_inflate_del(inflater);
  return out;
}

std::string Text(size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char>(' ' + (i * 7919 + i / 13) % 95));
  return text;
}

// Header blocks with fields past the library's bound come through whole,
// fed in any pieces, Huffman coded or not; the blocks after them read on
// the same header table, and frames between them pass as they came.
TEST(LongHeaderRelayTest, LongFieldsComeThroughAndTheTableReadsOn) {
  Encoder encoder;
  const std::string coded(100000, 'b');  // codes shorter than it is long, still past the bound
  const std::string long_text = Text(200000);
  const Headers first = {{":status", "200"}, {"x-kept", "one"}, {"grpc-status", "3"}, {"grpc-message", long_text},
                         {"x-coded", coded}};
  const Headers second = {{":status", "200"}, {"x-kept", "one"}, {"grpc-status", "0"}};
  const std::string data = Frame(0x0, 0x0, 3, "answer bytes");
  // Coded in the order they are sent.
  const std::string block1 = encoder.Block(first);
  const std::string block2 = encoder.Block({{":status", "200"}});
  const std::string block3 = encoder.Block(second);
  const std::string wire = Frame(0x4, 0x0, 0, "") + HeaderFrames(1, block1, 16384, true) + data +
                           HeaderFrames(3, block2, 16384, false) + data + HeaderFrames(3, block3, 16384, true);
  for (const size_t piece : {size_t{1}, size_t{7}, size_t{9}, size_t{4096}, wire.size()}) {
    LongHeaderRelay relay;
    std::string out;
    std::vector<LongHeaderRelay::Block> infos;
    for (size_t at = 0; at < wire.size(); at += piece) {
      const absl::Status st = relay.Take(std::string_view(wire).substr(at, piece),
                                         [&](std::string_view bytes, LongHeaderRelay::Block* block) {
                                           if (block != nullptr) infos.push_back(*block);
                                           out.append(bytes);
                                           return true;
                                         });
      ASSERT_TRUE(st.ok()) << st;
    }
    ASSERT_EQ(infos.size(), 1u) << piece;
    EXPECT_EQ(infos[0].stream_id, 1);
    const Read read = ReadBack(out);
    ASSERT_EQ(read.blocks.size(), 3u) << piece;
    // Stand-ins read back through the block the relay gave with them.
    Headers got = read.blocks[0];
    for (auto& [name, value] : got) {
      if (std::string* text = LongHeaderRelay::ValueOf(infos[0], value)) value = *text;
    }
    EXPECT_EQ(got, first) << piece;
    EXPECT_EQ(read.blocks[2], second) << piece;
    EXPECT_EQ(read.others, Frame(0x4, 0x0, 0, "") + data + data) << piece;
  }
}

// A long name, or long values past what a caller takes, mark the block's
// stream to fail; the relay still reads the blocks after it right.
TEST(LongHeaderRelayTest, FieldsNoCallerTakesMarkTheirStream) {
  // Literal without indexing, a new name of 70,000 bytes, not coded.
  std::string block(1, '\0');
  block.push_back(0x7f);
  for (uint64_t v = 70000 - 127; ; v >>= 7) {
    if (v < 0x80) {
      block.push_back(static_cast<char>(v));
      break;
    }
    block.push_back(static_cast<char>((v & 0x7f) | 0x80));
  }
  block += std::string(70000, 'n');
  block += "\x01v";
  LongHeaderRelay relay;
  std::vector<LongHeaderRelay::Block> infos;
  const absl::Status st = relay.Take(HeaderFrames(5, block, 16384, true), [&](std::string_view, LongHeaderRelay::Block* b) {
    if (b != nullptr) infos.push_back(*b);
    return true;
  });
  ASSERT_TRUE(st.ok()) << st;
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_TRUE(infos[0].too_large);
  EXPECT_EQ(infos[0].stream_id, 5);
}

}  // namespace
}  // namespace vorn::utils::grpc
