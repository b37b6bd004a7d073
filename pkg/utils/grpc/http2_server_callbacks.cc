// What nghttp2 tells the session as it reads and writes frames: each
// callback records what came and hands the work to the session's rules.
#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "glog/logging.h"
#include "pkg/utils/grpc/grpc_wire.h"
#include "pkg/utils/grpc/http2_server_connection.h"
#include "pkg/utils/grpc/nghttp2_header.h"

namespace vorn::utils::grpc {
namespace {

// Headers of the transport itself, which the service never sees.
bool TransportHeader(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kNames = {
      "content-type", "te",          "grpc-timeout",  "grpc-encoding",          "grpc-accept-encoding",
      "grpc-message", "grpc-status", "grpc-message-type", "grpc-status-details-bin", "accept-encoding"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

void LogFault(int32_t id, const char* what) {
  LOG_EVERY_T(ERROR, 1) << "rpc stream " << id << " failed: " << what;
}

}  // namespace

struct Http2ServerSession::Callbacks {
  static ServerStream* StreamOf(nghttp2_session* session, int32_t id) {
    return static_cast<ServerStream*>(nghttp2_session_get_stream_user_data(session, id));
  }
  static Http2ServerSession& Of(void* self) {
    auto* c = static_cast<Http2ServerSession*>(self);
    c->mu_.AssertHeld();
    return *c;
  }
  // Where a test's fault strikes (CallbackFaults).
  static void Enter(void* self, ServerCallback callback, int32_t id) {
    if (CallbackFaults* faults = Of(self).faults_) faults->Enter(callback, id);
  }

  // Runs `f`, a callback's work on stream `id`. An exception must neither
  // unwind through the library, whose session it would leave half-changed,
  // nor reach the I/O thread, which would drop the whole connection: the
  // stream alone is reset with INTERNAL_ERROR, which a gRPC caller reads as
  // INTERNAL, and nothing more of it is read or served. A fault outside any
  // stream ends the connection with a GOAWAY that says so. `failed` is what
  // the callback then returns.
  template <typename R = int, typename F>
  static R Guarded(nghttp2_session* session, int32_t id, void* self, F&& f, R failed = 0) {
    try {
      return f();
    } catch (const std::exception& e) {
      LogFault(id, e.what());
    } catch (...) {
      LogFault(id, "unknown exception");
    }
    if (failed == NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE) return failed;  // the library resets the stream
    if (id == 0) {
      nghttp2_session_terminate_session(session, NGHTTP2_INTERNAL_ERROR);
      Of(self).end_after_write_ = true;
      return failed;
    }
    if (ServerStream* s = StreamOf(session, id)) s->failed = true;
    nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
    return failed;
  }

  static int OnBeginHeaders(nghttp2_session* session, const nghttp2_frame* frame, void* self) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    Http2ServerSession& c = Of(self);
    const uint32_t bound = c.shared_->limits.max_concurrent_streams;
    if (bound > 0 && c.streams_.size() >= bound) {
      // Past the announced bound: this stream alone is refused, and its
      // frames that follow are read and dropped.
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_REFUSED_STREAM);
      return 0;
    }
    auto stream = std::make_shared<ServerStream>();
    stream->id = frame->hd.stream_id;
    // Kept before the library points at it.
    ServerStream& s = *c.streams_.emplace(stream->id, std::move(stream)).first->second;
    nghttp2_session_set_stream_user_data(session, s.id, &s);
    c.StreamOpened(s);
    return 0;
  }

  static int OnHeader(nghttp2_session* session, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                      const uint8_t* value, size_t valuelen, uint8_t /*flags*/, void* self) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    ServerStream* s = StreamOf(session, frame->hd.stream_id);
    if (s == nullptr || s->failed) return 0;
    Http2ServerSession& c = Of(self);
    std::string_view v(reinterpret_cast<const char*>(value), valuelen);
    std::string* long_value = nullptr;
    if (c.long_block_ != nullptr && c.long_block_->stream_id == frame->hd.stream_id) {
      // The relay kept no more of the block's long fields than this.
      if (c.long_block_->too_large) s->header_bytes = std::max(s->header_bytes, LongHeaderRelay::kMostHeld + 1);
      long_value = LongHeaderRelay::ValueOf(*c.long_block_, v);
      if (long_value != nullptr) v = *long_value;
    }
    // Counted as SETTINGS_MAX_HEADER_LIST_SIZE counts; past the limit
    // nothing more is kept. What is kept counts among the connection's
    // requests still coming in, so that many streams' headers cannot hold
    // more than one connection may.
    const size_t field = namelen + v.size() + 32;
    s->header_bytes += field;
    if (s->header_bytes > c.shared_->limits.max_header_list || s->over_receiving) return 0;
    if (c.receiving_ + field > c.shared_->limits.max_receiving) {
      s->over_receiving = true;
      return 0;
    }
    c.receiving_ += field;
    s->receiving += field;
    const std::string_view n(reinterpret_cast<const char*>(name), namelen);
    if (!n.empty() && n[0] == ':') {
      if (n == ":path") s->method.assign(v);
      if (n == ":method") s->http_method.assign(v);
      return 0;
    }
    if (n == "content-type") {
      if (!s->content_type) s->content_type.emplace(v);
    } else if (n == "grpc-timeout") {
      if (!s->timeout) s->timeout.emplace(v);
    } else if (n == "grpc-encoding") {
      s->encoding.assign(v);
    } else if (TransportHeader(n)) {
    } else if (BinaryHeader(n)) {
      auto decoded = DecodeBinaryHeader(v);
      if (!decoded) {
        if (s->bad_binary_header.empty()) {
          s->bad_binary_header.assign(n);
          s->bad_binary_value.assign(v);
        }
      } else {
        s->metadata.emplace_back(std::string(n), std::move(*decoded));
      }
    } else if (long_value != nullptr) {
      s->metadata.emplace_back(std::string(n), std::move(*long_value));
    } else {
      s->metadata.emplace_back(std::string(n), std::string(v));
    }
    return 0;
  }

  static int OnData(nghttp2_session* session, uint8_t /*flags*/, int32_t id, const uint8_t* data, size_t len,
                    void* self) {
    ServerStream* s = StreamOf(session, id);
    if (s == nullptr || s->refused || s->answered || s->failed) return 0;
    Of(self).RequestData(*s, data, len);
    return 0;
  }

  static int OnFrame(nghttp2_session* session, const nghttp2_frame* frame, void* self) {
    Http2ServerSession& c = Of(self);
    switch (frame->hd.type) {
      case NGHTTP2_PING:
        if ((frame->hd.flags & NGHTTP2_FLAG_ACK) == 0) c.OnPing();
        return 0;
      case NGHTTP2_RST_STREAM: {
        // Told before the stream closes.
        ServerStream* s = StreamOf(session, frame->hd.stream_id);
        if (s != nullptr) c.PeerReset(*s);
        return 0;
      }
      case NGHTTP2_HEADERS:
      case NGHTTP2_DATA: {
        ServerStream* s = StreamOf(session, frame->hd.stream_id);
        if (s == nullptr || s->failed) return 0;
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
          c.RequestHeadersDone(*s);
        }
        if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) c.RequestEnded(*s);
        return 0;
      }
      default: return 0;
    }
  }

  static int OnFrameSend(nghttp2_session* session, const nghttp2_frame* frame, void* self) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    Http2ServerSession& c = Of(self);
    c.SentFrame();
    if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) return 0;
    ServerStream* s = StreamOf(session, frame->hd.stream_id);
    // The caller has its refusal: the rest of the request need not come.
    if (s != nullptr && s->refused && !s->request_ended) {
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, s->id, NGHTTP2_NO_ERROR);
    }
    return 0;
  }

  // A header block the session could not send (one past what it may send
  // at once) would leave its stream open for good: the stream is reset.
  static int OnFrameNotSend(nghttp2_session* session, const nghttp2_frame* frame, int /*error*/, void* /*self*/) {
    if (frame->hd.type == NGHTTP2_HEADERS) {
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_INTERNAL_ERROR);
    }
    return 0;
  }

  static int OnStreamClose(nghttp2_session* session, int32_t id, uint32_t /*error_code*/, void* self) {
    ServerStream* s = StreamOf(session, id);
    if (s == nullptr) return 0;
    Http2ServerSession& c = Of(self);
    c.StreamGone(*s);
    c.streams_.erase(id);  // the call, if any, keeps the stream
    return 0;
  }

  // The answer goes out uncopied by the session: SendAnswer writes each of
  // its frames straight into what the connection writes next.
  static ssize_t ReadAnswer(nghttp2_session* session, int32_t id, uint8_t* /*buf*/, size_t length,
                            uint32_t* flags, nghttp2_data_source* source, void* /*self*/) {
    auto* s = static_cast<ServerStream*>(source->ptr);
    const size_t left = s->OutSize() - s->out_sent;
    const size_t n = std::min(length, left);
    *flags |= NGHTTP2_DATA_FLAG_NO_COPY;
    if (n == left) {
      *flags |= NGHTTP2_DATA_FLAG_EOF | NGHTTP2_DATA_FLAG_NO_END_STREAM;
      std::vector<nghttp2_nv> nv;
      nv.push_back(NgHeader("grpc-status", "0"));
      std::vector<std::string> encoded;
      encoded.reserve(s->trailer.size());
      for (const auto& [key, value] : s->trailer) {
        nv.push_back(NgHeader(key, BinaryHeader(key) ? encoded.emplace_back(EncodeBinaryHeader(value)) : value));
      }
      nghttp2_submit_trailer(session, id, nv.data(), nv.size());
    }
    return static_cast<ssize_t>(n);
  }

  static int SendAnswer(nghttp2_session* /*session*/, nghttp2_frame* frame, const uint8_t* framehd, size_t length,
                        nghttp2_data_source* source, void* self) {
    Http2ServerSession& c = Of(self);
    auto* s = static_cast<ServerStream*>(source->ptr);
    std::string& out = c.out_;
    out.append(reinterpret_cast<const char*>(framehd), 9);
    // No padding is asked for, but the frame is whole either way.
    if (frame->data.padlen > 0) out.push_back(static_cast<char>(frame->data.padlen - 1));
    // A small window may give a frame of prefix bytes alone, or split the
    // prefix across frames.
    size_t at = s->out_sent;
    size_t n = length;
    if (at < sizeof(s->prefix)) {
      const size_t k = std::min(n, sizeof(s->prefix) - at);
      out.append(s->prefix + at, k);
      at += k;
      n -= k;
    }
    // A fault from here on leaves the frame half-written.
    Enter(self, ServerCallback::kAnswerFrame, s->id);
    if (n > 0) out.append(s->out.data() + (at - sizeof(s->prefix)), n);
    if (frame->data.padlen > 1) out.append(frame->data.padlen - 1, '\0');
    s->out_sent += length;
    // From the stream's held bytes to the connection's being written.
    c.Unhold(*s, length);
    c.out_has_data_ = true;
    c.SentFrame();
    if (s->out_sent == s->OutSize()) std::string().swap(s->out);
    return 0;
  }

  // The library calls these, each guarding its own callback.
  static int GuardedBeginHeaders(nghttp2_session* session, const nghttp2_frame* frame, void* self) {
    return Guarded(session, frame->hd.stream_id, self, [&] {
      Enter(self, ServerCallback::kBeginHeaders, frame->hd.stream_id);
      return OnBeginHeaders(session, frame, self);
    });
  }
  static int GuardedHeader(nghttp2_session* session, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                           const uint8_t* value, size_t valuelen, uint8_t flags, void* self) {
    return Guarded(session, frame->hd.stream_id, self, [&] {
      Enter(self, ServerCallback::kHeader, frame->hd.stream_id);
      return OnHeader(session, frame, name, namelen, value, valuelen, flags, self);
    });
  }
  static int GuardedData(nghttp2_session* session, uint8_t flags, int32_t id, const uint8_t* data, size_t len,
                         void* self) {
    return Guarded(session, id, self, [&] {
      Enter(self, ServerCallback::kData, id);
      return OnData(session, flags, id, data, len, self);
    });
  }
  static int GuardedFrame(nghttp2_session* session, const nghttp2_frame* frame, void* self) {
    return Guarded(session, frame->hd.stream_id, self, [&] {
      Enter(self, ServerCallback::kFrameReceived, frame->hd.stream_id);
      return OnFrame(session, frame, self);
    });
  }
  static int GuardedFrameSend(nghttp2_session* session, const nghttp2_frame* frame, void* self) {
    return Guarded(session, frame->hd.stream_id, self, [&] {
      Enter(self, ServerCallback::kFrameSent, frame->hd.stream_id);
      return OnFrameSend(session, frame, self);
    });
  }
  static int GuardedFrameNotSend(nghttp2_session* session, const nghttp2_frame* frame, int error, void* self) {
    return Guarded(session, frame->hd.stream_id, self, [&] {
      Enter(self, ServerCallback::kFrameNotSent, frame->hd.stream_id);
      return OnFrameNotSend(session, frame, error, self);
    });
  }
  static int GuardedStreamClose(nghttp2_session* session, int32_t id, uint32_t error_code, void* self) {
    return Guarded(session, id, self, [&] {
      Enter(self, ServerCallback::kStreamClosed, id);
      return OnStreamClose(session, id, error_code, self);
    });
  }
  static ssize_t GuardedReadAnswer(nghttp2_session* session, int32_t id, uint8_t* buf, size_t length,
                                   uint32_t* flags, nghttp2_data_source* source, void* self) {
    return Guarded(
        session, id, self,
        [&] {
          Enter(self, ServerCallback::kAnswerRead, id);
          return ReadAnswer(session, id, buf, length, flags, source, self);
        },
        ssize_t{NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE});
  }
  static int GuardedSendAnswer(nghttp2_session* session, nghttp2_frame* frame, const uint8_t* framehd, size_t length,
                               nghttp2_data_source* source, void* self) {
    std::string& out = Of(self).out_;
    const size_t whole = out.size();
    const int rv = Guarded(session, frame->hd.stream_id, self,
                           [&] { return SendAnswer(session, frame, framehd, length, source, self); },
                           int{NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE});
    if (rv != 0) out.resize(whole);  // no part of the frame goes out
    return rv;
  }

  static const nghttp2_session_callbacks* Table() {
    static const nghttp2_session_callbacks* callbacks = [] {
      nghttp2_session_callbacks* cb = nullptr;
      nghttp2_session_callbacks_new(&cb);
      nghttp2_session_callbacks_set_on_begin_headers_callback(cb, GuardedBeginHeaders);
      nghttp2_session_callbacks_set_on_header_callback(cb, GuardedHeader);
      nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, GuardedData);
      nghttp2_session_callbacks_set_on_frame_recv_callback(cb, GuardedFrame);
      nghttp2_session_callbacks_set_on_frame_send_callback(cb, GuardedFrameSend);
      nghttp2_session_callbacks_set_on_frame_not_send_callback(cb, GuardedFrameNotSend);
      nghttp2_session_callbacks_set_on_stream_close_callback(cb, GuardedStreamClose);
      nghttp2_session_callbacks_set_send_data_callback(cb, GuardedSendAnswer);
      return cb;
    }();
    return callbacks;
  }
};

const nghttp2_session_callbacks* Http2ServerSession::CallbackTable() { return Callbacks::Table(); }
nghttp2_data_source_read_callback Http2ServerSession::AnswerReader() { return Callbacks::GuardedReadAnswer; }

}  // namespace vorn::utils::grpc
