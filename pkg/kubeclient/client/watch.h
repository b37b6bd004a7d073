// Watch streams: the newline-delimited {"type","object"} events of a watch
// reply, and their typed form.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "absl/status/status.h"
#include "pkg/kubeclient/client/http_client.h"
#include "pkg/kubeclient/machinery/json.h"
#include "pkg/kubeclient/machinery/status.h"
#include "pkg/kubeclient/machinery/watch_event.h"

namespace vorn::kubeclient::inline client {

class WatchStream {
 public:
  virtual ~WatchStream() = default;
  // Blocks for the next event; none once the stream ended or was stopped.
  // An undecodable event ends the stream after an ERROR event.
  virtual std::optional<WatchEvent> Next() = 0;
  // Ends the stream; safe from any thread.
  virtual void Stop() = 0;
  // After the end: OK when the server closed the stream cleanly or Stop was
  // called, the transport's error when the connection broke.
  virtual absl::Status EndStatus() const = 0;
};

// Reads events from a reply body.
std::unique_ptr<WatchStream> NewHttpWatchStream(std::unique_ptr<HttpStream> body);

template <class T>
struct TypedWatchEvent {
  std::string type;
  T object;  // empty for ERROR
  std::optional<Status> status;  // the Status of an ERROR event
};

// A watch stream whose objects are decoded as T.
template <class T>
class TypedWatch {
 public:
  explicit TypedWatch(std::unique_ptr<WatchStream> raw) : raw_(std::move(raw)) {}
  std::optional<TypedWatchEvent<T>> Next() {
    auto ev = raw_->Next();
    if (!ev) return std::nullopt;
    TypedWatchEvent<T> out;
    out.type = ev->type;
    if (ev->type == "ERROR") {
      Status s;
      if (FromJson(ev->object, s).ok()) out.status = s;
      return out;
    }
    if (auto st = FromJson(ev->object, out.object); !st.ok()) {
      out.type = "ERROR";
      out.status = InternalErrorStatus("Unable to decode an event from the watch stream: " + std::string(st.message()));
      raw_->Stop();
    }
    return out;
  }
  void Stop() { raw_->Stop(); }
  absl::Status EndStatus() const { return raw_->EndStatus(); }
  WatchStream& raw() { return *raw_; }

 private:
  std::unique_ptr<WatchStream> raw_;
};

}  // namespace vorn::kubeclient::client
