// Small operations on Kubernetes objects that the services share: the HTTP
// code of a refused custom-resource call, and an object's JSON text for the
// container-management product.
#pragma once

#include <cstdint>
#include <string>

#include "absl/status/status.h"
#include "pkg/kubeclient/machinery/json.h"
#include "pkg/kubeclient/machinery/status.h"
#include "pkg/utils/strings/json_text.h"

namespace vorn::integration::kube {

// True when `err` itself is an API status error with that HTTP code; a
// status built around one (a wrapped cause) does not count.
bool IsCROperationHTTPErrorCode(const absl::Status& err, int32_t code);

// The object's JSON text, its managed fields cleared first (on the object
// itself: they mean nothing to the member cluster). Null gives "". "<", ">"
// and "&" are escaped as the system writes JSON; invalid UTF-8 is replaced,
// so encoding cannot fail.
template <class T>
std::string MarshalObj(T* obj) {
  if (obj == nullptr) return "";
  obj->metadata.managed_fields = kubeclient::Json();
  kubeclient::Json j;
  to_json(j, *obj);
  std::string text = kubeclient::DumpJson(j);
  utils::strings::EscapeHTMLInJSON(text);
  return text;
}

}  // namespace vorn::integration::kube
