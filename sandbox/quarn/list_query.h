// The filters, order and page of a list request, read from the request's
// common fields, and applied to Kubernetes objects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <google/protobuf/message.h>

#include "pkg/kubeclient/machinery/json.h"
#include "quarn.io/api/types/page.pb.h"

namespace vorn::sandbox::quarn {

using kubeclient::Json;

struct ListQuery {
  std::string cluster;
  std::string namespace_;
  std::string name;        // part of the name
  std::string fuzzy_name;  // part of the name
  std::string label_selector;
  std::string field_selector;
  int32_t page = 0;
  int32_t page_size = 0;
  std::string sort_by;   // SortBy value name; "" or SORT_BY_UNSPECIFIED: by name
  bool ascending = false;
};

// Fields the request lacks stay empty.
ListQuery ReadListQuery(const google::protobuf::Message& request);

// Drops the objects whose name does not contain `name` and `fuzzy_name`, then
// sorts them.
void FilterAndSort(const ListQuery& q, std::vector<Json>& objects);

// The page of `items` that the request asks for, and its record: a page of 0
// or below takes the page size as a limit from the start (0: all); a page
// above 0 with size 0 means size 10.
template <class T>
std::vector<T> Page(const std::vector<T>& items, int32_t page, int32_t page_size, ::quarn::io::api::types::Pagination* out);

::quarn::io::api::types::Pagination MakePagination(int64_t total, int32_t page, int32_t page_size);
void PageBounds(int64_t total, int32_t page, int32_t page_size, int64_t* begin, int64_t* end);

template <class T>
std::vector<T> Page(const std::vector<T>& items, int32_t page, int32_t page_size, ::quarn::io::api::types::Pagination* out) {
  int64_t begin = 0, end = 0;
  PageBounds(static_cast<int64_t>(items.size()), page, page_size, &begin, &end);
  if (out) *out = MakePagination(static_cast<int64_t>(items.size()), page, page_size);
  return std::vector<T>(items.begin() + begin, items.begin() + end);
}

}  // namespace vorn::sandbox::quarn
