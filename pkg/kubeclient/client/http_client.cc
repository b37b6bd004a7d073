/*
 * Sends HTTP requests through libcurl. Do runs a whole exchange on a pooled easy handle and
 * returns the collected body, while Stream gives each request its own easy and multi handle inside
 * a CurlStream, which is driven by the thread that reads from it. Setup prepares both kinds, and
 * the callbacks write into a Transfer that must outlive the request. Cancellation reaches a
 * running transfer through the progress callback, and a stream is also woken from its poll.
 */
#include "pkg/kubeclient/client/http_client.h"

#include <curl/curl.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"

namespace vorn::kubeclient::inline client {
namespace {

// curl_global_init must run before any handle is made, and call_once keeps concurrent first users
// from running it twice.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlSlist {
  curl_slist* list = nullptr;
  ~CurlSlist() { curl_slist_free_all(list); }
  // curl_slist_append returns the head of the list; starting from null, the first call creates it.
  void Add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

// What one transfer collects.
struct Transfer {
  std::string body;
  std::stop_token cancel;
  // Points to the owning stream's stop flag; null for transfers run by Do, which only the context
  // can cancel.
  std::atomic<bool>* stopped = nullptr;
  bool headers_done = false;
  // The transfer's time limit is what is left of the caller's deadline.
  bool until_caller_deadline = false;
};

// libcurl treats a return value other than the byte count as a write error and aborts. Body bytes
// can only follow the headers, so they mark them as done too.
size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->headers_done = true;
  t->body.append(data, size * n);
  return size * n;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // The data is not null-terminated, so the length has to come from size * n. libcurl passes the
  // blank line that closes the header block as a line of its own.
  std::string_view line(data, size * n);
  if (line == "\r\n" || line == "\n") t->headers_done = true;
  return size * n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // A nonzero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, which
  // TransportError then interprets.
  if (t->cancel.stop_requested()) return 1;
  if (t->stopped && t->stopped->load()) return 1;
  return 0;
}

// Writes the verb as the error texts show it: "PATCH" becomes "Patch", and an empty method becomes
// "Get".
std::string Method(const HttpRequest& req) {
  std::string m = req.method;
  if (m.empty()) m = "GET";
  return std::string(1, m[0]) + absl::AsciiStrToLower(m.substr(1));
}

// The transport's error in the form "<Method> "<url>": <cause>".
// The caller's own deadline reads as the peers' clients write it, without
// the library's words; the request's own time limit keeps them.
absl::Status TransportError(const HttpRequest& req, CURLcode code, const char* errbuf, const Context& ctx,
                            const Transfer& t) {
  // The buffer holds the more detailed text but may be empty, in which case the generic text for
  // the code is used.
  std::string cause = errbuf && *errbuf ? errbuf : curl_easy_strerror(code);
  std::string prefix = absl::StrCat(Method(req), " \"", req.url, "\": ");
  const bool stopped = code == CURLE_ABORTED_BY_CALLBACK && ctx.cancel.stop_requested();
  // A caller whose deadline passed did not leave.
  const bool deadline_passed = ctx.deadline && std::chrono::steady_clock::now() >= *ctx.deadline;
  if (stopped && !deadline_passed) return absl::CancelledError(prefix + "context canceled");
  if (stopped || (code == CURLE_OPERATION_TIMEDOUT && t.until_caller_deadline)) {
    return absl::DeadlineExceededError(prefix + "context deadline exceeded");
  }
  if (code == CURLE_OPERATION_TIMEDOUT) return absl::DeadlineExceededError(prefix + "context deadline exceeded (" + cause + ")");
  return absl::UnavailableError(prefix + cause);
}

class CurlHttpClient;

// A response read while it arrives. Reading calls drive the transfer on the caller's thread, so
// nothing moves between them; Stop may come from another thread, and only stopped_ and the multi
// handle's wakeup are touched there.
class CurlStream final : public HttpStream {
 public:
  CurlStream(CURL* easy, CURLM* multi, std::unique_ptr<CurlSlist> headers, std::unique_ptr<Transfer> t, HttpRequest req)
      : easy_(easy), multi_(multi), headers_(std::move(headers)), t_(std::move(t)), req_(std::move(req)) {
    // The transfer keeps the address of a member, so the stream must stay where it was
    // constructed.
    t_->stopped = &stopped_;
  }
  ~CurlStream() override {
    // Goes first: destroying the stop callback waits for one running on another thread, so Stop
    // cannot wake a multi handle that is already freed. The easy handle must then leave the multi
    // handle before either is cleaned up.
    cancel_cb_.reset();
    curl_multi_remove_handle(multi_, easy_);
    curl_easy_cleanup(easy_);
    curl_multi_cleanup(multi_);
  }

  // Drives the transfer until the headers are in.
  absl::Status Start(const Context& ctx) {
    ctx_ = ctx;
    // If stop was already requested, the callback runs right here, the loop below is skipped and
    // Start reports a cancellation.
    cancel_cb_.emplace(ctx.cancel, [this] { Stop(); });
    while (!t_->headers_done && !done_ && !stopped_.load()) Drive(1000, [this] { return t_->headers_done; });
    // Only a failure before the headers is reported here. A later one leaves the stream usable for
    // the data received and shows up in EndStatus. An HTTP error status such as 404 is no failure
    // at this level; Status carries it.
    if (done_ && result_ != CURLE_OK && !t_->headers_done) return TransportError(req_, result_, errbuf_, ctx_, *t_);
    if (stopped_.load() && !t_->headers_done) return absl::CancelledError(absl::StrCat(Method(req_), " \"", req_.url, "\": context canceled"));
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    status_ = static_cast<int>(code);
    char* ct = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_CONTENT_TYPE, &ct);
    if (ct) content_type_ = ct;
    return absl::OkStatus();
  }

  char* ErrBuf() { return errbuf_; }

  int Status() const override { return status_; }
  std::string ContentType() const override { return content_type_; }

  std::optional<std::string> NextLine() override {
    for (;;) {
      if (stopped_.load()) return std::nullopt;
      // scan_from_ marks how much of the buffer is known to hold no newline, so a long line
      // arriving in pieces is not searched again from its start. With "ab\ncd" buffered, "ab" is
      // returned, "cd" stays, and the next search resumes at offset 2.
      auto nl = t_->body.find('\n', scan_from_);
      if (nl != std::string::npos) {
        std::string line = t_->body.substr(0, nl);
        t_->body.erase(0, nl + 1);
        scan_from_ = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      scan_from_ = t_->body.size();
      if (done_) {
        // A clean end may leave a last line without "\n".
        if (result_ == CURLE_OK && !t_->body.empty()) {
          std::string line = std::move(t_->body);
          t_->body.clear();
          scan_from_ = 0;
          return line;
        }
        // After a failed transfer an unfinished last line is dropped rather than handed out as if
        // complete; EndStatus tells the reason.
        return std::nullopt;
      }
      Drive(1000, [this] { return t_->body.find('\n', scan_from_) != std::string::npos; });
    }
  }

  // Runs until the transfer ends or is stopped and returns what is buffered, so the result may be
  // partial; EndStatus tells which.
  std::string ReadAll() override {
    while (!done_ && !stopped_.load()) Drive(1000, [] { return false; });
    std::string out = std::move(t_->body);
    t_->body.clear();
    return out;
  }

  absl::Status EndStatus() const override {
    if (!done_) return absl::CancelledError("stream stopped");
    if (result_ == CURLE_OK) return absl::OkStatus();
    return TransportError(req_, result_, errbuf_, ctx_, *t_);
  }

  void Stop() override {
    // The flag is set before the wakeup so that the woken loop sees it. curl_multi_wakeup is the
    // multi call libcurl allows from another thread; without it a waiting reader could sleep out
    // its one-second poll.
    stopped_.store(true);
    curl_multi_wakeup(multi_);
  }

 private:
  // One round of the transfer: reads what is there, and waits up to the
  // timeout for more unless `ready` already holds.
  template <class Ready>
  void Drive(int timeout_ms, Ready ready) {
    Perform();
    if (done_ || ready()) return;
    curl_multi_poll(multi_, nullptr, 0, timeout_ms, nullptr);
    Perform();
  }

  void Perform() {
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    // The multi handle carries a single transfer, so a DONE message can only be about this one.
    // Its result is saved because the message is not delivered again.
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = msg->data.result;
      }
    }
  }

  CURL* easy_;
  CURLM* multi_;
  std::unique_ptr<CurlSlist> headers_;
  std::unique_ptr<Transfer> t_;
  HttpRequest req_;
  Context ctx_;
  std::optional<std::stop_callback<std::function<void()>>> cancel_cb_;
  std::atomic<bool> stopped_{false};
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  int status_ = 0;
  std::string content_type_;
  size_t scan_from_ = 0;
  char errbuf_[CURL_ERROR_SIZE] = {0};
};

// Keeps finished easy handles for reuse, since a handle holds its open connections and the next
// request can skip the connection and TLS setup.
class CurlHttpClient final : public HttpClient, public std::enable_shared_from_this<CurlHttpClient> {
 public:
  explicit CurlHttpClient(Config config) : config_(std::move(config)) {}
  ~CurlHttpClient() override {
    for (CURL* h : idle_) curl_easy_cleanup(h);
  }

  // Reads the named files once so that a bad path fails at creation instead of on the first
  // request. The contents are discarded, and libcurl loads the files by path later.
  absl::Status Init() {
    const auto& tls = config_.tls;
    if (!tls.ca_file.empty()) {
      auto ca = ReadFileContents(tls.ca_file);
      if (!ca.ok()) return absl::InvalidArgumentError(absl::StrCat("unable to load root certificates: ", ca.status().message()));
    }
    if (!tls.cert_file.empty() || !tls.cert_data.empty() || !tls.key_file.empty() || !tls.key_data.empty()) {
      bool has_cert = !tls.cert_file.empty() || !tls.cert_data.empty();
      bool has_key = !tls.key_file.empty() || !tls.key_data.empty();
      // Either source counts for each half, so a certificate from a file may go with a key given
      // as data, but one half alone is refused.
      if (has_cert != has_key) {
        return absl::InvalidArgumentError("tls: client certificate and key must be given together");
      }
      for (const auto* f : {&tls.cert_file, &tls.key_file}) {
        if (!f->empty()) {
          auto r = ReadFileContents(*f);
          if (!r.ok()) return r.status();
        }
      }
    }
    return absl::OkStatus();
  }

  absl::StatusOr<HttpResponse> Do(const Context& ctx, const HttpRequest& req) override {
    CURL* h = Take();
    auto t = std::make_unique<Transfer>();
    t->cancel = ctx.cancel;
    CurlSlist headers;
    char errbuf[CURL_ERROR_SIZE] = {0};
    if (auto st = Setup(h, ctx, req, *t, headers, errbuf, /*streaming=*/false); !st.ok()) {
      Give(h);
      return st;
    }
    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
      auto err = TransportError(req, rc, errbuf, ctx, *t);
      // A handle whose transfer failed is closed instead of pooled, so its connections are not
      // reused.
      curl_easy_cleanup(h);
      return err;
    }
    HttpResponse res;
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    res.status = static_cast<int>(code);
    char* ct = nullptr;
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &ct);
    // The string belongs to the handle, so it is copied before Give makes the handle available to
    // other threads.
    if (ct) res.content_type = ct;
    res.body = std::move(t->body);
    Give(h);
    return res;
  }

  absl::StatusOr<std::unique_ptr<HttpStream>> Stream(const Context& ctx, const HttpRequest& req) override {
    GlobalInit();
    CURL* h = curl_easy_init();
    CURLM* m = curl_multi_init();
    auto t = std::make_unique<Transfer>();
    t->cancel = ctx.cancel;
    auto headers = std::make_unique<CurlSlist>();
    // Setup needs both objects after their ownership has moved into the stream, hence the raw
    // pointers. The stream owns the handles before Setup runs, so the error returns below free
    // everything.
    Transfer* tp = t.get();
    CurlSlist* hp = headers.get();
    auto stream = std::make_unique<CurlStream>(h, m, std::move(headers), std::move(t), req);
    if (auto st = Setup(h, ctx, req, *tp, *hp, stream->ErrBuf(), /*streaming=*/true); !st.ok()) return st;
    curl_multi_add_handle(m, h);
    if (auto st = stream->Start(ctx); !st.ok()) return st;
    return std::unique_ptr<HttpStream>(std::move(stream));
  }

 private:
  CURL* Take() {
    GlobalInit();
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        // The handle returned last is taken first. The reset clears options that still point at
        // the previous call's buffers and header list, but keeps the open connections.
        CURL* h = idle_.back();
        idle_.pop_back();
        curl_easy_reset(h);
        return h;
      }
    }
    return curl_easy_init();
  }

  void Give(CURL* h) {
    std::lock_guard lock(mu_);
    // At most 16 idle handles are kept; any beyond that are closed along with their connections.
    if (idle_.size() < 16) {
      idle_.push_back(h);
    } else {
      curl_easy_cleanup(h);
    }
  }

  absl::Status Setup(CURL* h, const Context& ctx, const HttpRequest& req, Transfer& t, CurlSlist& headers, char* errbuf,
                     bool streaming) {
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    // Member-cluster addresses come from outside: never another scheme.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    // Keeps libcurl from using signals for timeouts, which do not work well with several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    // Progress reporting is off by default, and OnProgress would then not be called and could not
    // cancel.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
    if (streaming) curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);

    const std::string method = req.method.empty() ? "GET" : req.method;
    if (method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (req.body) {
      // The size must be set before COPYPOSTFIELDS, which uses it to know how much to copy;
      // otherwise the body would end at its first zero byte.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
      curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, req.body->c_str());
      // Setting post fields turns the request into a POST, so any other verb is put back, for
      // example PATCH.
      if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    bool has_content_type = false;
    for (const auto& [k, v] : req.headers) {
      headers.Add(k + ": " + v);
      if (absl::EqualsIgnoreCase(k, "Content-Type")) has_content_type = true;
    }
    // A name with nothing after the colon removes a header libcurl would add itself: here the form
    // content type, and below the "Expect: 100-continue" that can delay larger bodies.
    if (req.body && !has_content_type) headers.Add("Content-Type:");
    headers.Add("Expect:");
    auto auth = AuthHeader();
    if (!auth.ok()) return auth.status();
    if (!auth->empty()) headers.Add("Authorization: " + *auth);
    // libcurl keeps the pointer without copying the list, so the caller's CurlSlist must live
    // until the transfer is over.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);

    long timeout_ms = static_cast<long>(req.timeout.count());
    if (ctx.deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*ctx.deadline - std::chrono::steady_clock::now()).count();
      // libcurl reads 0 as "no limit", so a deadline already passed becomes 1 ms. Otherwise the
      // shorter limit wins: a 5000 ms timeout with 2000 ms left gives 2000 and marks the limit as
      // the caller's.
      if (left <= 0) left = 1;
      if (timeout_ms == 0 || left < timeout_ms) {
        timeout_ms = static_cast<long>(left);
        t.until_caller_deadline = true;
      }
    }
    if (timeout_ms > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);

    const auto& tls = config_.tls;
    if (tls.insecure) {
      // Peer and host name checks are separate options in libcurl, so both are switched off.
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (!tls.ca_data.empty()) {
      // CURL_BLOB_COPY makes libcurl take its own copy, so the blob on the stack may go away.
      curl_blob blob{const_cast<char*>(tls.ca_data.data()), tls.ca_data.size(), CURL_BLOB_COPY};
      curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    } else if (!tls.ca_file.empty()) {
      curl_easy_setopt(h, CURLOPT_CAINFO, tls.ca_file.c_str());
    }
    if (!tls.cert_data.empty()) {
      curl_blob blob{const_cast<char*>(tls.cert_data.data()), tls.cert_data.size(), CURL_BLOB_COPY};
      curl_easy_setopt(h, CURLOPT_SSLCERT_BLOB, &blob);
      curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
    } else if (!tls.cert_file.empty()) {
      curl_easy_setopt(h, CURLOPT_SSLCERT, tls.cert_file.c_str());
    }
    if (!tls.key_data.empty()) {
      curl_blob blob{const_cast<char*>(tls.key_data.data()), tls.key_data.size(), CURL_BLOB_COPY};
      curl_easy_setopt(h, CURLOPT_SSLKEY_BLOB, &blob);
      curl_easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM");
    } else if (!tls.key_file.empty()) {
      curl_easy_setopt(h, CURLOPT_SSLKEY, tls.key_file.c_str());
    }
    return absl::OkStatus();
  }

  // The first source set wins: inline token, token file, then user name and password. An empty
  // result means no Authorization header is sent.
  absl::StatusOr<std::string> AuthHeader() {
    if (!config_.bearer_token.empty()) return "Bearer " + config_.bearer_token;
    if (!config_.bearer_token_file.empty()) {
      auto tok = ReadFileContents(config_.bearer_token_file);
      if (!tok.ok()) return tok.status();
      // Token files often end in a newline, which must not get into the header line.
      return "Bearer " + std::string(absl::StripAsciiWhitespace(*tok));
    }
    if (!config_.username.empty() || !config_.password.empty()) {
      return "Basic " + absl::Base64Escape(config_.username + ":" + config_.password);
    }
    return std::string();
  }

  Config config_;
  // Guards idle_ only; config_ is just read after construction, and the transfers themselves run
  // outside the lock.
  std::mutex mu_;
  std::vector<CURL*> idle_;
};

}  // namespace

absl::StatusOr<std::shared_ptr<HttpClient>> HttpClient::Create(const Config& config) {
  GlobalInit();
  auto c = std::make_shared<CurlHttpClient>(config);
  if (auto st = c->Init(); !st.ok()) return st;
  return std::shared_ptr<HttpClient>(std::move(c));
}

}  // namespace vorn::kubeclient::client
