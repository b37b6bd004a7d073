/*
 * Decodes Huffman-coded header text by gathering bits, highest first, until they form a code, then
 * looking up its symbol. The code list is kept by symbol, which suits encoding, so a table built
 * from it on the first decode regroups it by length. The decoder tests its bits against that table
 * after each bit it adds. It needs no tree, because one range check per length tells whether the
 * bits are a code. The table is not changed once built, so calls share nothing that is written.
 */
#include "pkg/utils/grpc/hpack_huffman.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace vorn::utils::grpc {
namespace {

// One codeword, right-aligned in `bits`. The length has to be kept beside it because leading zeros
// count: {0x14, 6} is 010100, while {0x0, 5} is five zero bits.
struct Code {
  uint32_t bits;
  int length;
};

// The static code of HTTP/2 header compression, by symbol; 256 is EOS.
constexpr Code kCodes[257] = {
    {0x1ff8, 13}, {0x7fffd8, 23}, {0xfffffe2, 28}, {0xfffffe3, 28}, {0xfffffe4, 28}, {0xfffffe5, 28},
    {0xfffffe6, 28}, {0xfffffe7, 28}, {0xfffffe8, 28}, {0xffffea, 24}, {0x3ffffffc, 30}, {0xfffffe9, 28},
    {0xfffffea, 28}, {0x3ffffffd, 30}, {0xfffffeb, 28}, {0xfffffec, 28}, {0xfffffed, 28}, {0xfffffee, 28},
    {0xfffffef, 28}, {0xffffff0, 28}, {0xffffff1, 28}, {0xffffff2, 28}, {0x3ffffffe, 30}, {0xffffff3, 28},
    {0xffffff4, 28}, {0xffffff5, 28}, {0xffffff6, 28}, {0xffffff7, 28}, {0xffffff8, 28}, {0xffffff9, 28},
    {0xffffffa, 28}, {0xffffffb, 28}, {0x14, 6}, {0x3f8, 10}, {0x3f9, 10}, {0xffa, 12},
    {0x1ff9, 13}, {0x15, 6}, {0xf8, 8}, {0x7fa, 11}, {0x3fa, 10}, {0x3fb, 10},
    {0xf9, 8}, {0x7fb, 11}, {0xfa, 8}, {0x16, 6}, {0x17, 6}, {0x18, 6},
    {0x0, 5}, {0x1, 5}, {0x2, 5}, {0x19, 6}, {0x1a, 6}, {0x1b, 6},
    {0x1c, 6}, {0x1d, 6}, {0x1e, 6}, {0x1f, 6}, {0x5c, 7}, {0xfb, 8},
    {0x7ffc, 15}, {0x20, 6}, {0xffb, 12}, {0x3fc, 10}, {0x1ffa, 13}, {0x21, 6},
    {0x5d, 7}, {0x5e, 7}, {0x5f, 7}, {0x60, 7}, {0x61, 7}, {0x62, 7},
    {0x63, 7}, {0x64, 7}, {0x65, 7}, {0x66, 7}, {0x67, 7}, {0x68, 7},
    {0x69, 7}, {0x6a, 7}, {0x6b, 7}, {0x6c, 7}, {0x6d, 7}, {0x6e, 7},
    {0x6f, 7}, {0x70, 7}, {0x71, 7}, {0x72, 7}, {0xfc, 8}, {0x73, 7},
    {0xfd, 8}, {0x1ffb, 13}, {0x7fff0, 19}, {0x1ffc, 13}, {0x3ffc, 14}, {0x22, 6},
    {0x7ffd, 15}, {0x3, 5}, {0x23, 6}, {0x4, 5}, {0x24, 6}, {0x5, 5},
    {0x25, 6}, {0x26, 6}, {0x27, 6}, {0x6, 5}, {0x74, 7}, {0x75, 7},
    {0x28, 6}, {0x29, 6}, {0x2a, 6}, {0x7, 5}, {0x2b, 6}, {0x76, 7},
    {0x2c, 6}, {0x8, 5}, {0x9, 5}, {0x2d, 6}, {0x77, 7}, {0x78, 7},
    {0x79, 7}, {0x7a, 7}, {0x7b, 7}, {0x7ffe, 15}, {0x7fc, 11}, {0x3ffd, 14},
    {0x1ffd, 13}, {0xffffffc, 28}, {0xfffe6, 20}, {0x3fffd2, 22}, {0xfffe7, 20}, {0xfffe8, 20},
    {0x3fffd3, 22}, {0x3fffd4, 22}, {0x3fffd5, 22}, {0x7fffd9, 23}, {0x3fffd6, 22}, {0x7fffda, 23},
    {0x7fffdb, 23}, {0x7fffdc, 23}, {0x7fffdd, 23}, {0x7fffde, 23}, {0xffffeb, 24}, {0x7fffdf, 23},
    {0xffffec, 24}, {0xffffed, 24}, {0x3fffd7, 22}, {0x7fffe0, 23}, {0xffffee, 24}, {0x7fffe1, 23},
    {0x7fffe2, 23}, {0x7fffe3, 23}, {0x7fffe4, 23}, {0x1fffdc, 21}, {0x3fffd8, 22}, {0x7fffe5, 23},
    {0x3fffd9, 22}, {0x7fffe6, 23}, {0x7fffe7, 23}, {0xffffef, 24}, {0x3fffda, 22}, {0x1fffdd, 21},
    {0xfffe9, 20}, {0x3fffdb, 22}, {0x3fffdc, 22}, {0x7fffe8, 23}, {0x7fffe9, 23}, {0x1fffde, 21},
    {0x7fffea, 23}, {0x3fffdd, 22}, {0x3fffde, 22}, {0xfffff0, 24}, {0x1fffdf, 21}, {0x3fffdf, 22},
    {0x7fffeb, 23}, {0x7fffec, 23}, {0x1fffe0, 21}, {0x1fffe1, 21}, {0x3fffe0, 22}, {0x1fffe2, 21},
    {0x7fffed, 23}, {0x3fffe1, 22}, {0x7fffee, 23}, {0x7fffef, 23}, {0xfffea, 20}, {0x3fffe2, 22},
    {0x3fffe3, 22}, {0x3fffe4, 22}, {0x7ffff0, 23}, {0x3fffe5, 22}, {0x3fffe6, 22}, {0x7ffff1, 23},
    {0x3ffffe0, 26}, {0x3ffffe1, 26}, {0xfffeb, 20}, {0x7fff1, 19}, {0x3fffe7, 22}, {0x7ffff2, 23},
    {0x3fffe8, 22}, {0x1ffffec, 25}, {0x3ffffe2, 26}, {0x3ffffe3, 26}, {0x3ffffe4, 26}, {0x7ffffde, 27},
    {0x7ffffdf, 27}, {0x3ffffe5, 26}, {0xfffff1, 24}, {0x1ffffed, 25}, {0x7fff2, 19}, {0x1fffe3, 21},
    {0x3ffffe6, 26}, {0x7ffffe0, 27}, {0x7ffffe1, 27}, {0x3ffffe7, 26}, {0x7ffffe2, 27}, {0xfffff2, 24},
    {0x1fffe4, 21}, {0x1fffe5, 21}, {0x3ffffe8, 26}, {0x3ffffe9, 26}, {0xffffffd, 28}, {0x7ffffe3, 27},
    {0x7ffffe4, 27}, {0x7ffffe5, 27}, {0xfffec, 20}, {0xfffff3, 24}, {0xfffed, 20}, {0x1fffe6, 21},
    {0x3fffe9, 22}, {0x1fffe7, 21}, {0x1fffe8, 21}, {0x7ffff3, 23}, {0x3fffea, 22}, {0x3fffeb, 22},
    {0x1ffffee, 25}, {0x1ffffef, 25}, {0xfffff4, 24}, {0xfffff5, 24}, {0x3ffffea, 26}, {0x7ffff4, 23},
    {0x3ffffeb, 26}, {0x7ffffe6, 27}, {0x3ffffec, 26}, {0x3ffffed, 26}, {0x7ffffe7, 27}, {0x7ffffe8, 27},
    {0x7ffffe9, 27}, {0x7ffffea, 27}, {0x7ffffeb, 27}, {0xffffffe, 28}, {0x7ffffec, 27}, {0x7ffffed, 27},
    {0x7ffffee, 27}, {0x7ffffef, 27}, {0x7fffff0, 27}, {0x3ffffee, 26}, {0x3fffffff, 30},
};

// Length of the longest codes, EOS among them. The per-length arrays are indexed by the length
// itself, hence their size of one more.
constexpr int kLongest = 30;

// Canonical: the codes of one length are consecutive, in symbol order, so a
// code is read as an offset from the first code of its length.
struct Table {
  // Lowest code of each length. Meaningful only where `count` is not zero, since 0 is also a real
  // first code, that of length 5.
  std::array<uint32_t, kLongest + 1> first{};
  std::array<uint32_t, kLongest + 1> count{};
  // Position in `symbols` of the first code of each length: 0 for length 5 and, after its ten
  // codes, 10 for length 6.
  std::array<uint16_t, kLongest + 1> start{};
  // Symbols ordered by length and then code; 16 bits wide because EOS, 256, does not fit a byte.
  std::array<uint16_t, 257> symbols{};

  Table() {
    std::array<uint16_t, 257> order{};
    for (uint16_t i = 0; i < 257; ++i) order[i] = i;
    // Each length must form one unbroken run in ascending code order, or the offset of a code from
    // the first would pick the wrong symbol.
    std::sort(order.begin(), order.end(), [](uint16_t a, uint16_t b) {
      return kCodes[a].length != kCodes[b].length ? kCodes[a].length < kCodes[b].length : kCodes[a].bits < kCodes[b].bits;
    });
    symbols = order;
    for (int i = 0; i < 257; ++i) {
      const Code c = kCodes[order[i]];
      // The old count is zero only at the first code of a length, which after the sort is its
      // lowest.
      if (count[c.length]++ == 0) {
        first[c.length] = c.bits;
        start[c.length] = static_cast<uint16_t>(i);
      }
    }
  }
};

}  // namespace

// Empty input succeeds and appends nothing. On false, the symbols decoded before the bad bits stay
// in *out. The byte 0x1f is 00011 and 111: the first five bits give 'a', and the three ones left
// pass as padding.
bool HuffmanDecode(std::string_view in, std::string* out) {
  static const Table table;
  // The shortest code has five bits, so n bytes hold at most n * 8 / 5 symbols: 5 bytes, 8
  // symbols.
  out->reserve(out->size() + in.size() * 8 / 5 + 1);
  // Kept across bytes, since a code may end in the middle of one.
  uint32_t code = 0;
  int length = 0;
  for (const char byte : in) {
    for (int bit = 7; bit >= 0; --bit) {
      code = code << 1 | ((static_cast<unsigned char>(byte) >> bit) & 1);
      ++length;
      // For 010101, the first five bits are 10, past the ten codes of length 5, so a sixth is
      // read. That makes 0x15, offset 1 from 0x14, and symbols[10 + 1] is 37, '%'.
      if (table.count[length] != 0 && code >= table.first[length] && code - table.first[length] < table.count[length]) {
        const uint16_t symbol = table.symbols[table.start[length] + (code - table.first[length])];
        if (symbol == 256) return false;  // EOS inside the text
        out->push_back(static_cast<char>(symbol));
        code = 0;
        length = 0;
      } else if (length >= kLongest) {
        return false;
      }
    }
  }
  // What is left pads the last byte: fewer than eight bits, all ones.
  return length < 8 && code == (1u << length) - 1;
}

}  // namespace vorn::utils::grpc
