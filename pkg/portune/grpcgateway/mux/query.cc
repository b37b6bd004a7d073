/*
 * Turns a query string or form body into message fields in two stages. Parsing splits and
 * unescapes the text into an ordered list of keys with their values; populating then resolves each
 * key to a field path, drops the paths the filter covers and hands the rest to SetQueryField.
 * Parsing carries on past a bad pair and reports the first fault, whereas populating either stops
 * at the first fault or skips it, depending on the entry point.
 */
#include "pkg/portune/grpcgateway/mux/query.h"

#include "absl/strings/str_split.h"
#include "pkg/portune/grpcgateway/mux/field_value.h"
#include "pkg/portune/grpcgateway/mux/route_table.h"
#include "pkg/utils/textconv/quote.h"

namespace vorn::portune::grpcgateway::mux {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

// Returns -1 for anything but a hex digit, which QueryUnescape uses as its validity test.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// JSON names become proto names where the path names fields; a path that
// leaves the message stays as given.
std::vector<std::string> NormalizeFieldPath(const Descriptor* d, const std::vector<std::string>& path) {
  std::vector<std::string> out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    const FieldDescriptor* f = FindFieldByNameOrJsonName(*d, path[i]);
    // All or nothing: names already converted are discarded and the caller's path comes back
    // unchanged.
    if (f == nullptr) return path;
    out.push_back(f->name());
    // The last name may be a field of any type; only the names before it must be singular messages
    // to walk through.
    if (i + 1 == path.size()) break;
    if (f->message_type() == nullptr || f->is_repeated()) return path;
    d = f->message_type();
  }
  return out;
}

// A filter path covers itself and everything below it: {"metadata"} covers {"metadata", "name"},
// but not the other way round. An empty filter path would cover every key.
bool HasFilterPrefix(const std::vector<std::vector<std::string>>& filter, const std::vector<std::string>& path) {
  for (const auto& f : filter) {
    if (f.size() <= path.size() && std::equal(f.begin(), f.end(), path.begin())) return true;
  }
  return false;
}

}  // namespace

bool QueryUnescape(std::string_view in, std::string* out, std::string* bad) {
  out->clear();
  out->reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '+') {
      out->push_back(' ');
    } else if (c == '%') {
      // Both digits must lie inside the text, so "%4" at the end fails. In "a%41" the escape
      // starts at 1 and 1 + 2 is below the size 4, giving 4 * 16 + 1 = 65, "A".
      if (i + 2 >= in.size() || Hex(in[i + 1]) < 0 || Hex(in[i + 2]) < 0) {
        *bad = std::string(in.substr(i, 3));
        return false;
      }
      out->push_back(static_cast<char>(Hex(in[i + 1]) * 16 + Hex(in[i + 2])));
      i += 2;
    } else {
      out->push_back(c);
    }
  }
  return true;
}

// Appends to `out` without clearing it, which is what lets ParseForm gather two sources into one
// list.
absl::Status ParseQuery(std::string_view raw, QueryValues* out) {
  absl::Status first;
  auto fail = [&](std::string text) {
    if (first.ok()) first = absl::InvalidArgumentError(std::move(text));
  };
  std::string key, value, bad;
  while (!raw.empty()) {
    const size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.find(';') != std::string_view::npos) {
      fail("invalid semicolon separator in query");
      continue;
    }
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    std::string_view k = pair.substr(0, eq);
    // Only the first "=" splits: "a=b=c" is key "a" with value "b=c". "a" and "a=" both give an
    // empty value.
    std::string_view v = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    // Unescaping comes after the splitting, so an escaped "&" or "=" stays part of the key or
    // value.
    if (!QueryUnescape(k, &key, &bad) || !QueryUnescape(v, &value, &bad)) {
      fail("invalid URL escape " + utils::textconv::QuoteEscaped(bad));
      continue;
    }
    // Matched on the unescaped key, so "a=1&%61=2" yields one entry "a" with the values 1 and 2.
    auto it = std::find_if(out->begin(), out->end(), [&](const auto& e) { return e.first == key; });
    if (it == out->end()) {
      out->emplace_back(key, std::vector<std::string>{value});
    } else {
      it->second.push_back(value);
    }
  }
  return first;
}

absl::Status ParseForm(std::string_view form_body, std::string_view query, QueryValues* out) {
  absl::Status body = ParseQuery(form_body, out);
  // Runs even if the body had a fault, so the query's readable pairs are still collected. For a
  // key in both, the body's values come first.
  absl::Status url = ParseQuery(query, out);
  return body.ok() ? url : body;
}

namespace {

absl::Status PopulateQueryParameters(google::protobuf::Message* message, const QueryValues& values,
                                     const std::vector<std::vector<std::string>>& filter, bool skip_faults) {
  for (const auto& [raw_key, raw_values] : values) {
    std::string_view key = raw_key;
    const std::vector<std::string>* vals = &raw_values;
    std::vector<std::string> with_map_key;
    // "m[k]" names key k of the map m.
    if (key.size() >= 2 && key.back() == ']') {
      const size_t open = key.rfind('[');
      if (open != std::string_view::npos) {
        // "labels[env]" with value "prod" becomes key "labels" with values {"env", "prod"}: the
        // map key travels as the first value. Cutting it off before the split at dots keeps a map
        // key such as "a.b" whole.
        with_map_key.push_back(std::string(key.substr(open + 1, key.size() - open - 2)));
        with_map_key.insert(with_map_key.end(), raw_values.begin(), raw_values.end());
        vals = &with_map_key;
        key = key.substr(0, open);
      }
    }
    std::vector<std::string> path;
    for (absl::string_view part : absl::StrSplit(absl::string_view(key.data(), key.size()), '.')) {
      path.emplace_back(part.data(), part.size());
    }
    // Must precede the filter check, because the filter holds proto names while the key may use
    // JSON names.
    path = NormalizeFieldPath(message->GetDescriptor(), path);
    if (HasFilterPrefix(filter, path)) continue;
    // Fields set by earlier keys stay set when a fault ends the loop.
    if (absl::Status st = SetQueryField(message, path, *vals); !st.ok() && !skip_faults) return st;
  }
  return absl::OkStatus();
}

}  // namespace

absl::Status PopulateQueryParameters(google::protobuf::Message* message, const QueryValues& values,
                                     const std::vector<std::vector<std::string>>& filter) {
  return PopulateQueryParameters(message, values, filter, /*skip_faults=*/false);
}

void PopulateReadableQueryParameters(google::protobuf::Message* message, const QueryValues& values,
                                     const std::vector<std::vector<std::string>>& filter) {
  // With skip_faults set the loop returns only OK, so there is no error to lose.
  PopulateQueryParameters(message, values, filter, /*skip_faults=*/true).IgnoreError();
}

}  // namespace vorn::portune::grpcgateway::mux
