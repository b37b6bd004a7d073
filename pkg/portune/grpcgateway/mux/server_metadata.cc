/*
 * Carries a call's response metadata into an HTTP answer in two steps: WriteMetadataHeaders, while
 * headers can still be set, then one WriteAnswer, which sends status, body and trailers in that
 * order. ServerMetadata only points at the metadata, which must therefore outlive both steps.
 */
#include "pkg/portune/grpcgateway/mux/server_metadata.h"

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "glog/logging.h"

namespace vorn::portune::grpcgateway::mux {

ServerMetadata ServerMetadataOf(const utils::httpserver::Request& request, const domainobj::keys::ResponseMetadata* md) {
  const std::string_view te = request.HeaderValue("TE");
  // Lower-cased first, so "gzip, Trailers" counts as well.
  return {.md = md,
          .trailers = absl::StrContains(absl::AsciiStrToLower(absl::string_view(te.data(), te.size())), "trailers")};
}

void WriteMetadataHeaders(const ServerMetadata& sm, utils::httpserver::ResponseWriter& w) {
  if (sm.md != nullptr) {
    for (const auto& e : sm.md->header.Entries()) w.AddHeader("Grpc-Metadata-" + e.key, e.value);
  }
  if (!sm.trailers) return;
  if (sm.md != nullptr) {
    const auto& entries = sm.md->trailer.Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
      bool seen = false;
      // A key with several values is announced once: for keys a, b, a the third entry finds the
      // first and is skipped. Its values are still sent one by one after the body.
      for (size_t j = 0; j < i && !seen; ++j) seen = entries[j].key == entries[i].key;
      if (!seen) w.AddHeader("Trailer", "Grpc-Trailer-" + entries[i].key);
    }
  }
  w.SetHeader("Transfer-Encoding", "chunked");
}

namespace {

// Writes the status, then the body with `write`, then the trailers.
template <class WriteBody>
void WriteAnswerWith(const ServerMetadata& sm, int status, utils::httpserver::ResponseWriter& w, WriteBody write) {
  w.SetStatus(status);
  // Trailers follow the body of a chunked stream only.
  if (sm.trailers) w.Flush();
  // A failed write ends the answer, with no trailers after it.
  if (!write()) {
    LOG(INFO) << "Failed to write response: the connection is closed";
    return;
  }
  if (!sm.trailers || sm.md == nullptr) return;
  for (const auto& e : sm.md->trailer.Entries()) w.AddTrailer("Grpc-Trailer-" + e.key, e.value);
}

}  // namespace

void WriteAnswer(const ServerMetadata& sm, int status, std::string_view body, utils::httpserver::ResponseWriter& w) {
  WriteAnswerWith(sm, status, w, [&] { return w.Write(body); });
}

void WriteAnswer(const ServerMetadata& sm, int status, std::span<const std::string_view> pieces,
                 std::shared_ptr<const void> keep, utils::httpserver::ResponseWriter& w) {
  // `write` runs at most once, so `keep` can be moved out of the capture.
  WriteAnswerWith(sm, status, w, [&] { return w.WriteShared(pieces, std::move(keep)); });
}

}  // namespace vorn::portune::grpcgateway::mux
