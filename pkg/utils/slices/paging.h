// Paging of list answers: page numbers start at 1, page 0 or below means no
// offset, and a page size of 0 means 10 for a real page.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "absl/status/status.h"

namespace vorn::utils::slices {

struct OffsetLimit {
  int64_t offset = 0;
  int64_t limit = 0;  // 0: to the end
};

OffsetLimit ToOffsetLimit(int64_t page, int64_t page_size);

// A negative page size names no window and would count negative pages: a
// list that pages itself refuses it with InvalidArgument naming pageSize
// before it reads anything.
absl::Status CheckPageSize(int64_t page_size);

// The elements from offset, at most limit of them (0: all). Negative values
// (from negative page sizes) select nothing rather than cut outside the list.
template <class T>
std::vector<T> PageList(const std::vector<T>& list, int64_t offset, int64_t limit) {
  if (list.empty()) return list;
  const auto size = static_cast<int64_t>(list.size());
  if (offset < 0 || limit < 0 || offset >= size) return {};
  const int64_t end = limit == 0 ? size : std::min(size, offset + limit);
  return std::vector<T>(list.begin() + offset, list.begin() + end);
}

// The page record of a list answer: {total, page, pageSize, pages}.
struct PageRecord {
  int32_t total = 0;
  int32_t page = 0;
  int32_t page_size = 0;
  int32_t pages = 0;
};

PageRecord NewRespPagination(int32_t page, int32_t page_size, int32_t total);

// Fills a generated Pagination message of either API from a record.
template <class Msg>
void FillPagination(const PageRecord& r, Msg& msg) {
  msg.set_total(r.total);
  msg.set_page(r.page);
  msg.set_page_size(r.page_size);
  msg.set_pages(r.pages);
}

// Copies a container-management page record field by field; absent gives zeros.
template <class Out, class In>
Out NewRespPaginationWithQuarn(const In* in) {
  Out out;
  if (in != nullptr) {
    out.set_total(in->total());
    out.set_page(in->page());
    out.set_page_size(in->page_size());
    out.set_pages(in->pages());
  }
  return out;
}

}  // namespace vorn::utils::slices
