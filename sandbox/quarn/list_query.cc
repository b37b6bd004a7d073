/*
 * Turns the common fields of a list request into a ListQuery, then filters, orders and pages
 * objects by it. Filtering and sorting change the vector in place and have to come before paging,
 * since the bounds are positions in the final order and the total is the filtered count. The label
 * and field selectors are only read here; FilterAndSort does not apply them.
 */
#include "sandbox/quarn/list_query.h"

#include <algorithm>

#include "sandbox/quarn/kube_to_proto.h"

namespace vorn::sandbox::quarn {

using ::quarn::io::api::types::Pagination;

ListQuery ReadListQuery(const google::protobuf::Message& request) {
  ListQuery q;
  q.cluster = StringField(request, "cluster");
  q.namespace_ = StringField(request, "namespace");
  q.name = StringField(request, "name");
  q.fuzzy_name = StringField(request, "fuzzy_name");
  q.label_selector = StringField(request, "label_selector");
  q.field_selector = StringField(request, "field_selector");
  q.page = static_cast<int32_t>(IntField(request, "page"));
  q.page_size = static_cast<int32_t>(IntField(request, "page_size"));
  q.sort_by = EnumField(request, "sort_by");
  // Any other value, or an absent field, means descending, but FilterAndSort ignores that when no
  // sort field is given.
  q.ascending = EnumField(request, "sort_dir") == "asc";
  return q;
}

namespace {

// The fallback is static so that the returned reference stays valid for objects without metadata.
const Json& Meta(const Json& o) {
  static const Json empty = Json::object();
  auto it = o.find("metadata");
  return it != o.end() && it->is_object() ? *it : empty;
}

std::string Str(const Json& meta, const char* key) { return meta.value(key, std::string()); }

}  // namespace

void FilterAndSort(const ListQuery& q, std::vector<Json>& objects) {
  // An empty filter passes every object; when both are set, both must occur in the name, with case
  // significant.
  std::erase_if(objects, [&](const Json& o) {
    std::string name = Str(Meta(o), "name");
    return (!q.name.empty() && name.find(q.name) == std::string::npos) ||
           (!q.fuzzy_name.empty() && name.find(q.fuzzy_name) == std::string::npos);
  });
  // Times in RFC 3339 with the same offset sort as text.
  auto key = [&](const Json& o) {
    const Json& m = Meta(o);
    // The second half of each pair breaks ties, so objects created in the same second are ordered
    // by name.
    if (q.sort_by == "created_at") return std::make_pair(Str(m, "creationTimestamp"), Str(m, "name"));
    if (q.sort_by == "namespace") return std::make_pair(Str(m, "namespace"), Str(m, "name"));
    return std::make_pair(Str(m, "name"), Str(m, "namespace"));
  };
  bool by_name = q.sort_by.empty() || q.sort_by == "SORT_BY_UNSPECIFIED";
  bool ascending = by_name ? true : q.ascending;
  std::stable_sort(objects.begin(), objects.end(), [&](const Json& a, const Json& b) {
    // Descending swaps the operands instead of negating the result, which keeps a strict ordering
    // and leaves equal objects in their input order.
    return ascending ? key(a) < key(b) : key(b) < key(a);
  });
}

void PageBounds(int64_t total, int32_t page, int32_t page_size, int64_t* begin, int64_t* end) {
  if (page <= 0) {
    *begin = 0;
    *end = page_size <= 0 ? total : std::min<int64_t>(total, page_size);
    return;
  }
  // The product is computed in 64 bits, and both bounds are clamped to the total: page 3 of size
  // 10 over 25 items gives 20 to 25, page 9 gives 25 to 25.
  int64_t size = page_size <= 0 ? 10 : page_size;
  *begin = std::min<int64_t>(total, (static_cast<int64_t>(page) - 1) * size);
  *end = std::min<int64_t>(total, *begin + size);
}

Pagination MakePagination(int64_t total, int32_t page, int32_t page_size) {
  Pagination p;
  p.set_total(static_cast<int32_t>(total));
  p.set_page(page == 0 ? 1 : page);
  // Page -1 without a size records the whole total as its size; other pages without one record 10.
  int64_t size = page_size != 0 ? page_size : (page == -1 ? total : 10);
  p.set_page_size(static_cast<int32_t>(size));
  // Rounds up: 25 items of size 10 give (25 + 9) / 10 = 3. A size of 0, from page -1 over an empty
  // list, must not reach the division.
  int64_t pages = size > 0 ? (total + size - 1) / size : 1;
  p.set_pages(static_cast<int32_t>(std::max<int64_t>(pages, 1)));
  return p;
}

}  // namespace vorn::sandbox::quarn
