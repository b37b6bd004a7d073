/*
 * Sends one review with libcurl and gathers the answer in memory. PostToWebhook sets up a fresh
 * handle per call, performs the transfer and returns status and body; errors are kept for
 * transfers that fail, so a 500 from the webhook is still a reply.
 */
#include "sandbox/kube/webhook_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "absl/strings/str_cat.h"

namespace vorn::sandbox::kube {
namespace {

// May run several times per reply, so it appends. Returning fewer bytes than were given would make
// libcurl abort the transfer.
size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

}  // namespace

absl::StatusOr<WebhookReply> PostToWebhook(const WebhookCall& call) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, EasyFree> h(curl_easy_init());
  if (!h) return absl::InternalError("cannot make an HTTP client");
  std::unique_ptr<curl_slist, SlistFree> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  // Appending returns the head of the list, so ownership is released first; resetting to a pointer
  // still owned would free the list in use.
  headers.reset(curl_slist_append(headers.release(), "Accept: application/json, */*"));
  // An empty value removes the Expect header, so larger bodies are sent without waiting for a 100
  // Continue.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  std::unique_ptr<curl_slist, SlistFree> connect_to;
  if (!call.connect_to.empty()) {
    connect_to.reset(curl_slist_append(nullptr, absl::StrCat("::", call.connect_to).c_str()));
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  WebhookReply reply;
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (connect_to) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
  if (!call.ca_bundle.empty()) {
    curl_blob ca{const_cast<char*>(call.ca_bundle.data()), call.ca_bundle.size(), CURL_BLOB_COPY};
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &ca);
  }
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl does not copy the body, so it must outlive the transfer; the explicit size allows for
  // zero bytes.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, call.body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(call.timeout).count()));
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    // The buffer holds the more detailed text but can be empty, in which case the code's general
    // description is used.
    std::string reason = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      return absl::DeadlineExceededError(absl::StrCat("context deadline exceeded (", reason, ")"));
    }
    return absl::UnavailableError(reason);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  reply.status = static_cast<int>(status);
  return reply;
}

}  // namespace vorn::sandbox::kube
