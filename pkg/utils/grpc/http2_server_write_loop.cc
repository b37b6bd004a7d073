// The write loop: one writer at a time, of any thread, takes what the
// session has to send and writes it outside the lock; what the socket does
// not take at once is left to the I/O thread, which writes it when the
// socket drains.
#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <utility>

#include "pkg/utils/grpc/http2_server_connection.h"

namespace vorn::utils::grpc {
namespace {

namespace net = boost::asio;

// Frames the session produced are written in batches of at most this much.
constexpr size_t kServerWriteBatch = 1024 * 1024;

}  // namespace

void Http2ServerSession::CollectLocked() {
  while (out_.size() < kServerWriteBatch) {
    const uint8_t* data = nullptr;
    const ssize_t n = nghttp2_session_mem_send(session_, &data);
    if (n <= 0) {
      if (n < 0) end_after_write_ = true;
      return;
    }
    out_.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
    if (announce_stream_bound_) AnnounceStreamBound();
  }
}

void Http2ServerSession::AnnounceStreamBound() {
  // The session's first frame is its SETTINGS: a nine-byte frame head, then
  // entries of a two-byte id and a four-byte value.
  announce_stream_bound_ = false;
  constexpr size_t kHead = 9, kEntry = 6;
  if (out_.size() < kHead || out_[3] != NGHTTP2_SETTINGS || (out_[4] & NGHTTP2_FLAG_ACK) != 0) return;
  const auto* p = reinterpret_cast<const uint8_t*>(out_.data());
  const size_t length = size_t{p[0]} << 16 | size_t{p[1]} << 8 | p[2];
  for (size_t at = kHead; at + kEntry <= kHead + length && at + kEntry <= out_.size(); at += kEntry) {
    if ((uint16_t{p[at]} << 8 | p[at + 1]) != NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS) continue;
    const uint32_t bound = shared_->limits.max_concurrent_streams;
    for (int i = 0; i < 4; ++i) out_[at + 2 + i] = static_cast<char>(bound >> (24 - 8 * i));
  }
}

void Http2ServerSession::Flush() {
  {
    absl::MutexLock lock(&mu_);
    if (closed_ || writing_) return;
    CollectLocked();
    if (!out_.empty()) {
      writing_ = true;
      WriteLoop();
    }
    if (!writing_ && EndsNowLocked()) ::shutdown(fd_, SHUT_RDWR);
  }
  RunStopsUnlocked();
}

void Http2ServerSession::WriteLoop() {
  while (!out_.empty()) {
    std::string batch;
    batch.swap(out_);
    const bool data = std::exchange(out_has_data_, false);
    in_write_ = batch.size();
    size_t sent = 0;
    int err = 0;
    mu_.Unlock();
    while (sent < batch.size()) {
      const ssize_t n = ::send(fd_, batch.data() + sent, batch.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        err = n < 0 ? errno : EPIPE;
        break;
      }
    }
    mu_.Lock();
    in_write_ = 0;
    if (closed_) break;
    if (data && sent > 0) {
      // The reader took answer bytes: its connection moved.
      moved_ = std::chrono::steady_clock::now();
      data_in_kernel_ = true;
      last_outq_ = -1;
    }
    if (sent < batch.size()) {
      if (err != EAGAIN && err != EWOULDBLOCK) {
        // The connection is gone; its I/O thread learns it from its read.
        out_.clear();
        end_after_write_ = true;
        break;
      }
      // Older than whatever came meanwhile.
      out_.insert(0, batch, sent, std::string::npos);
      out_has_data_ = out_has_data_ || data;
      write_blocked_ = true;
      // What the kernel holds from here on, to see a slow reader take it.
      if (data) RefreshMovedLocked(std::chrono::steady_clock::now());
      ReportHeldLocked();
      net::post(socket_.get_executor(), [self = shared_from_this()] { self->WaitWritable(); });
      return;  // still the writer, until the socket drains
    }
    CollectLocked();
  }
  writing_ = false;
  ReportHeldLocked();
  PostDispatchLocked();
}

void Http2ServerSession::WaitWritable() {
  socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](const boost::system::error_code& ec) {
    bool resume = false;
    {
      absl::MutexLock lock(&self->mu_);
      if (self->closed_) return;
      self->write_blocked_ = false;
      if (ec) {
        // The read that resumes learns the connection's end.
        self->out_.clear();
        self->writing_ = false;
      } else {
        self->WriteLoop();
        if (!self->writing_ && self->EndsNowLocked()) ::shutdown(self->fd_, SHUT_RDWR);
      }
      resume = self->read_paused_ && !self->write_blocked_;
      if (resume) self->read_paused_ = false;
    }
    self->RunStopsUnlocked();
    if (resume) self->ReadMore();
  });
}

}  // namespace vorn::utils::grpc
