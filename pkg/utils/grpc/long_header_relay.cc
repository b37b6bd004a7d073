#include "pkg/utils/grpc/long_header_relay.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "pkg/utils/grpc/hpack_huffman.h"

namespace vorn::utils::grpc {
namespace {

constexpr uint8_t kHeadersFrame = 0x1;
constexpr uint8_t kContinuationFrame = 0x9;
constexpr uint8_t kEndStream = 0x1;
constexpr uint8_t kEndHeaders = 0x4;
constexpr uint8_t kPadded = 0x8;
constexpr uint8_t kPriority = 0x20;
// A held block past this ends the connection: no answer's headers are near.
constexpr size_t kMostBlock = 32 * 1024 * 1024;
// Frames the relay writes are of the size every peer may send.
constexpr size_t kFrameOut = 16 * 1024;
// A stand-in's entry in the header table is larger than the whole table
// (the library's 4 KiB, which the connection leaves as it is), as the
// field it stands for: each empties the table and is not kept in it.
constexpr size_t kStandInFill = 4096;

bool ReadInt(const uint8_t*& p, const uint8_t* end, int prefix, uint64_t* v) {
  if (p >= end) return false;
  const uint32_t mask = (1u << prefix) - 1;
  *v = *p++ & mask;
  if (*v < mask) return true;
  for (int shift = 0; p < end && shift <= 56; shift += 7) {
    const uint8_t b = *p++;
    *v += uint64_t{b & 0x7fu} << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

void WriteInt(std::string* out, uint8_t first, int prefix, uint64_t v) {
  const uint32_t mask = (1u << prefix) - 1;
  if (v < mask) {
    out->push_back(static_cast<char>(first | v));
    return;
  }
  out->push_back(static_cast<char>(first | mask));
  v -= mask;
  while (v >= 0x80) {
    out->push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

void WritePlainString(std::string* out, std::string_view text) {
  WriteInt(out, 0x00, 7, text.size());
  out->append(text);
}

std::string StandIn(size_t number) {
  std::string text(kStandInFill, '\xff');
  text += std::to_string(number);
  return text;
}

// Rewrites the block's long fields into stand-ins; `changed` says whether
// there were any.
bool Rewrite(std::string_view block, std::string* out, LongHeaderRelay::Block* info, bool* changed) {
  const auto* p = reinterpret_cast<const uint8_t*>(block.data());
  const uint8_t* const end = p + block.size();
  size_t held = 0;
  size_t stand_ins = 0;
  auto string = [&](bool is_name) {
    if (p >= end) return false;
    const uint8_t* const start = p;
    const bool huffman = (*p & 0x80) != 0;
    uint64_t length = 0;
    if (!ReadInt(p, end, 7, &length) || length > static_cast<uint64_t>(end - p)) return false;
    const std::string_view text(reinterpret_cast<const char*>(p), length);
    p += length;
    if (length <= LongHeaderRelay::kLongest) {
      out->append(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
      return true;
    }
    *changed = true;
    if (is_name) {
      // No name of a header a caller reads is long.
      info->too_large = true;
      WritePlainString(out, std::string(kStandInFill + 1, 'x'));
      return true;
    }
    std::string value;
    if (huffman) {
      if (!HuffmanDecode(text, &value)) return false;
    } else {
      value.assign(text);
    }
    held += value.size();
    if (held > LongHeaderRelay::kMostHeld) {
      info->too_large = true;
      info->values.clear();
    }
    if (!info->too_large) info->values.push_back(std::move(value));
    WritePlainString(out, StandIn(stand_ins++));
    return true;
  };
  while (p < end) {
    const uint8_t* const start = p;
    const uint8_t b = *p;
    uint64_t index = 0;
    if ((b & 0x80) != 0) {  // indexed
      if (!ReadInt(p, end, 7, &index)) return false;
      out->append(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
      continue;
    }
    if ((b & 0xe0) == 0x20) {  // table size update
      if (!ReadInt(p, end, 5, &index)) return false;
      out->append(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
      continue;
    }
    // A literal, kept in the table or not: its name's index, or a name.
    if (!ReadInt(p, end, (b & 0xc0) == 0x40 ? 6 : 4, &index)) return false;
    out->append(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
    if (index == 0 && !string(/*is_name=*/true)) return false;
    if (!string(/*is_name=*/false)) return false;
  }
  return true;
}

}  // namespace

std::string* LongHeaderRelay::ValueOf(Block& block, std::string_view value) {
  if (value.size() <= kStandInFill || static_cast<unsigned char>(value[0]) != 0xff ||
      value.substr(0, kStandInFill).find_first_not_of('\xff') != std::string_view::npos) {
    return nullptr;
  }
  size_t number = 0;
  const std::string_view digits = value.substr(kStandInFill);
  const auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (err != std::errc() || end != digits.data() + digits.size() || number >= block.values.size()) return nullptr;
  return &block.values[number];
}

absl::Status LongHeaderRelay::EndBlock(absl::FunctionRef<bool(std::string_view, Block*)> feed, bool* go_on) {
  Block info;
  info.stream_id = held_stream_;
  std::string rewritten;
  bool changed = false;
  // No field of a block this short can be long.
  if (fragments_.size() > kLongest) {
    rewritten.reserve(fragments_.size());
    if (!Rewrite(fragments_, &rewritten, &info, &changed)) {
      return absl::UnavailableError("error reading from server: hpack: invalid header block");
    }
  }
  const std::string_view block = changed ? std::string_view(rewritten) : std::string_view(fragments_);
  // Written again in frames of the size every peer takes, so the library
  // counts few of them whatever the peer sent.
  std::string frames;
  frames.reserve(block.size() + (block.size() / kFrameOut + 1) * 9);
  size_t at = 0;
  do {
    const size_t n = std::min(kFrameOut, block.size() - at);
    const bool first = at == 0;
    const bool last = at + n == block.size();
    const uint8_t flags = (first && held_end_stream_ ? kEndStream : 0) | (last ? kEndHeaders : 0);
    const uint8_t head[9] = {static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n),
                             first ? kHeadersFrame : kContinuationFrame, flags,
                             static_cast<uint8_t>(held_stream_ >> 24), static_cast<uint8_t>(held_stream_ >> 16),
                             static_cast<uint8_t>(held_stream_ >> 8), static_cast<uint8_t>(held_stream_)};
    frames.append(reinterpret_cast<const char*>(head), sizeof(head));
    frames.append(block.substr(at, n));
    at += n;
  } while (at < block.size());
  holding_ = false;
  fragments_.clear();
  fragments_.shrink_to_fit();
  *go_on = feed(frames, changed ? &info : nullptr);
  return absl::OkStatus();
}

absl::Status LongHeaderRelay::Take(std::string_view in, absl::FunctionRef<bool(std::string_view, Block*)> feed) {
  size_t pos = 0;
  // The start of the bytes of `in` that pass as they came and are not fed yet.
  size_t seg = 0;
  auto flush = [&](size_t upto) {
    const bool ok = upto <= seg || feed(in.substr(seg, upto - seg), nullptr);
    seg = upto;
    return ok;
  };
  while (pos < in.size()) {
    if (payload_left_ > 0) {
      const size_t n = std::min<size_t>(payload_left_, in.size() - pos);
      if (holding_frame_) frame_payload_.append(in.substr(pos, n));
      pos += n;
      payload_left_ -= static_cast<uint32_t>(n);
      if (holding_frame_) seg = pos;
      if (payload_left_ > 0 || !holding_frame_) continue;
    } else {
      // A frame header, whole in `in` or in parts across reads.
      const bool split = header_have_ > 0 || in.size() - pos < sizeof(header_);
      if (split) {
        if (header_have_ == 0 && !flush(pos)) return absl::OkStatus();
        const size_t n = std::min(sizeof(header_) - header_have_, in.size() - pos);
        std::memcpy(header_ + header_have_, in.data() + pos, n);
        header_have_ += n;
        pos += n;
        seg = pos;
        if (header_have_ < sizeof(header_)) break;
      } else {
        std::memcpy(header_, in.data() + pos, sizeof(header_));
        pos += sizeof(header_);
      }
      header_have_ = 0;
      const uint32_t length = uint32_t{header_[0]} << 16 | uint32_t{header_[1]} << 8 | header_[2];
      const uint8_t type = header_[3];
      const uint8_t flags = header_[4];
      const int32_t stream =
          static_cast<int32_t>((uint32_t{header_[5]} << 24 | uint32_t{header_[6]} << 16 | uint32_t{header_[7]} << 8 |
                                header_[8]) & 0x7fffffffu);
      holding_frame_ = holding_ || (type == kHeadersFrame && ((flags & kEndHeaders) == 0 || length > kLongest));
      if (holding_ && (type != kContinuationFrame || stream != held_stream_)) {
        return absl::UnavailableError("error reading from server: http2: header block broken off");
      }
      if (!holding_frame_) {
        if (split && !feed(std::string_view(reinterpret_cast<const char*>(header_), sizeof(header_)), nullptr)) {
          return absl::OkStatus();
        }
        payload_left_ = length;
        continue;
      }
      // Everything before the held frame goes first.
      if (!split && !flush(pos - sizeof(header_))) return absl::OkStatus();
      seg = pos;
      if (!holding_) {
        holding_ = true;
        held_stream_ = stream;
        held_end_stream_ = (flags & kEndStream) != 0;
        held_first_ = true;
      }
      held_flags_ = flags;
      frame_payload_.clear();
      payload_left_ = length;
      if (length > 0) continue;
    }
    // A held frame is in: its part of the block, past padding and priority.
    holding_frame_ = false;
    std::string_view fragment = frame_payload_;
    if (held_first_ && (held_flags_ & kPadded) != 0 && !fragment.empty()) {
      const size_t pad = static_cast<uint8_t>(fragment[0]);
      if (pad + 1 > fragment.size()) return absl::UnavailableError("error reading from server: http2: bad padding");
      fragment = fragment.substr(1, fragment.size() - 1 - pad);
    }
    if (held_first_ && (held_flags_ & kPriority) != 0) {
      if (fragment.size() < 5) return absl::UnavailableError("error reading from server: http2: bad priority");
      fragment.remove_prefix(5);
    }
    held_first_ = false;
    if (fragments_.size() + fragment.size() > kMostBlock) {
      return absl::UnavailableError("error reading from server: http2: header block too large");
    }
    fragments_.append(fragment);
    if ((held_flags_ & kEndHeaders) == 0) continue;
    bool go_on = true;
    if (absl::Status s = EndBlock(feed, &go_on); !s.ok()) return s;
    if (!go_on) return absl::OkStatus();
  }
  flush(pos);
  return absl::OkStatus();
}

}  // namespace vorn::utils::grpc
