/*
 * Turns a watch reply into events, one JSON line per call of Next. The stream is over when the
 * body has no more lines, or after a line that can't be read, which comes out as a single ERROR
 * event.
 */
#include "pkg/kubeclient/client/watch.h"

#include <atomic>

#include "absl/strings/ascii.h"

namespace vorn::kubeclient::inline client {
namespace {

class HttpWatchStream final : public WatchStream {
 public:
  explicit HttpWatchStream(std::unique_ptr<HttpStream> body) : body_(std::move(body)) {}

  std::optional<WatchEvent> Next() override {
    if (ended_) return std::nullopt;
    for (;;) {
      auto line = body_->NextLine();
      if (!line) {
        ended_ = true;
        return std::nullopt;
      }
      if (absl::StripAsciiWhitespace(*line).empty()) continue;
      auto j = ParseJson(*line);
      if (!j.ok() || !j->is_object() || !j->contains("type") || !(*j)["type"].is_string()) {
        ended_ = true;
        // Stops the body directly, not through Stop, so stopped_ stays false and EndStatus still
        // reports the body's own status.
        body_->Stop();
        Json status = InternalErrorStatus("Unable to decode an event from the watch stream: " +
                                          std::string(j.ok() ? "missing event type" : j.status().message()));
        return WatchEvent{"ERROR", status};
      }
      WatchEvent ev;
      ev.type = (*j)["type"].get<std::string>();
      if (auto it = j->find("object"); it != j->end()) ev.object = std::move(*it);
      return ev;
    }
  }

  void Stop() override {
    // Set before the body is stopped, so a reader woken by the stop already gets OK from
    // EndStatus.
    stopped_ = true;
    body_->Stop();
  }

  absl::Status EndStatus() const override {
    if (stopped_) return absl::OkStatus();
    return body_->EndStatus();
  }

 private:
  std::unique_ptr<HttpStream> body_;
  bool ended_ = false;
  // Atomic because Stop may run while another thread is blocked in Next; ended_ is used by Next
  // alone.
  std::atomic<bool> stopped_{false};
};

}  // namespace

std::unique_ptr<WatchStream> NewHttpWatchStream(std::unique_ptr<HttpStream> body) {
  return std::make_unique<HttpWatchStream>(std::move(body));
}

}  // namespace vorn::kubeclient::client
