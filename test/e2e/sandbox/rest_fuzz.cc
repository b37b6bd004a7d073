/*
 * Sends malformed requests to REST routes and records how each was answered. The request type of a
 * route is looked up in the linked protobuf descriptors and turned into a filled-in JSON body,
 * which is then mutated together with the caller's bodies and an empty object. Routes without a
 * body get the same material as a query string. The random choices depend on the seed alone, so a
 * run can be repeated with the same options.
 */
#include "test/e2e/sandbox/rest_fuzz.h"

#include <algorithm>
#include <cctype>
#include <random>

#include "absl/strings/str_cat.h"
#include "google/protobuf/descriptor.h"
#include "nlohmann/json.hpp"
#include "test/e2e/sandbox/sandbox_run.h"

namespace vorn::e2e {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using nlohmann::json;

// Declared ahead because ScalarOf and Skeleton call each other for nested messages.
json Skeleton(const Descriptor* d, int depth);

// Gives one value the field accepts; for a repeated field that is one element, which the caller
// wraps in an array.
json ScalarOf(const FieldDescriptor* f, int depth) {
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING:
      return f->type() == FieldDescriptor::TYPE_BYTES ? json("eA==") : json("x");
    case FieldDescriptor::CPPTYPE_BOOL:
      return true;
    case FieldDescriptor::CPPTYPE_DOUBLE:
    case FieldDescriptor::CPPTYPE_FLOAT:
      return 1.5;
    case FieldDescriptor::CPPTYPE_ENUM:
      // The last value is taken because the first is usually the default, which says little when
      // it is read back.
      return f->enum_type()->value(f->enum_type()->value_count() - 1)->name();
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return Skeleton(f->message_type(), depth + 1);
    default:
      return 1;
  }
}

// A body with every field set once, so mutations reach nested members.
json Skeleton(const Descriptor* d, int depth) {
  json out = json::object();
  // Ends the recursion for types that contain themselves: depths 0 to 3 are filled in, and a
  // message at depth 4 stays an empty object.
  if (depth > 3) return out;
  const std::string& full = d->full_name();
  // These types have JSON forms of their own, so writing out their fields would be rejected before
  // a mutation matters.
  if (full.rfind("google.protobuf.", 0) == 0) {
    if (full == "google.protobuf.Timestamp") return "2026-01-02T03:04:05Z";
    if (full == "google.protobuf.Duration") return "1s";
    if (full == "google.protobuf.Struct") return json::object({{"k", "v"}});
    if (full == "google.protobuf.Value") return "v";
    if (full == "google.protobuf.ListValue") return json::array({"v"});
    return out;
  }
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    // Must come before the repeated check, since a map field also counts as repeated.
    if (f->is_map()) {
      out[f->json_name()] = json::object({{"k", ScalarOf(f->message_type()->map_value(), depth)}});
    } else if (f->is_repeated()) {
      out[f->json_name()] = json::array({ScalarOf(f, depth)});
    } else {
      out[f->json_name()] = ScalarOf(f, depth);
    }
  }
  return out;
}

// Wraps an empty array the given number of times, so Deep(300) is 301 arrays deep.
json Deep(int levels) {
  json v = json::array();
  for (int i = 0; i < levels; ++i) v = json::array({v});
  return v;
}

// Values a careless reader trips over.
json Hostile(std::mt19937& rng) {
  static const std::vector<json> values = {
      nullptr, "", -1, 0, 2147483648LL, -9223372036854775807LL - 1, 1e308, -0.5, true, json::array(), json::object(),
      json::array({nullptr}), "not-a-number", "2026-13-45T99:99:99Z", "../../etc/passwd", "a\u0000b", "\xc3\x28",
      "%2F%00", "-1", "0x1F", "1e9999", std::string(70000, 'y'), json::object({{"", nullptr}})};
  // The upper bound is inclusive: the one index past the end stands for the deeply nested value.
  std::uniform_int_distribution<size_t> pick(0, values.size());
  size_t i = pick(rng);
  if (i == values.size()) return Deep(300);
  return values[i];
}

// Every JSON pointer of the tree, the root excluded.
void Pointers(const json& v, const json::json_pointer& at, std::vector<json::json_pointer>& out) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      out.push_back(at / it.key());
      Pointers(it.value(), at / it.key(), out);
    }
  } else if (v.is_array()) {
    for (size_t i = 0; i < v.size(); ++i) {
      out.push_back(at / i);
      Pointers(v[i], at / i, out);
    }
  }
}

// The draw picks the kind of damage: 0 to 5 replace values, 6 removes members, 7 adds unknown
// ones, 8 truncates and 9 overwrites a byte. Tree edits number 1 + k % 3, so 5 makes three and 6
// makes one.
std::string Mutate(const std::string& base, std::mt19937& rng) {
  std::uniform_int_distribution<int> kind(0, 9);
  const int k = kind(rng);
  if (k >= 8) {
    // Byte-level: truncated or with a byte changed.
    std::string s = base;
    // Without this, size() - 1 would wrap around for an empty string.
    if (s.empty()) return "{";
    std::uniform_int_distribution<size_t> at(0, s.size() - 1);
    if (k == 8) return s.substr(0, at(rng));
    s[at(rng)] = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
    return s;
  }
  json tree = json::parse(base, nullptr, false);
  if (tree.is_discarded()) return base;
  std::vector<json::json_pointer> ptrs;
  Pointers(tree, json::json_pointer(), ptrs);
  const int edits = 1 + k % 3;
  for (int e = 0; e < edits; ++e) {
    if (ptrs.empty() || k == 7) {
      if (tree.is_object()) tree["unknownMember" + std::to_string(e)] = Hostile(rng);
      continue;
    }
    const json::json_pointer& p = ptrs[std::uniform_int_distribution<size_t>(0, ptrs.size() - 1)(rng)];
    // An earlier edit may have removed or replaced a parent, so a pointer collected at the start
    // may no longer lead anywhere.
    if (!tree.contains(p)) continue;
    if (k == 6 && !p.empty()) {
      json& parent = tree[p.parent_pointer()];
      if (parent.is_object()) parent.erase(p.back());
      continue;
    }
    tree[p] = Hostile(rng);
  }
  // Some hostile strings are not valid UTF-8, on which dump would throw by default; the replace
  // handler substitutes the bad bytes.
  return tree.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string Excerpt(const std::string& s) {
  std::string out(s, 0, std::min<size_t>(s.size(), 120));
  if (s.size() > 120) out.append("...");
  return out;
}

std::string RequestTypeOf(const RestRoute& route) {
  // "/pkg.Service/Method" -> the method's input type.
  std::string name = route.service.substr(1);
  const size_t slash = name.find('/');
  if (slash == std::string::npos) return "";
  name[slash] = '.';
  const auto* method = google::protobuf::DescriptorPool::generated_pool()->FindMethodByName(name);
  // A method not linked into this binary gives an empty name, and MutatedBodies then works without
  // a skeleton.
  return method ? method->input_type()->full_name() : "";
}

std::string QueryOf(const std::string& body) {
  json tree = json::parse(body, nullptr, false);
  if (!tree.is_object()) return "?%ZZ=1&page=-1";
  std::string q;
  for (auto it = tree.begin(); it != tree.end(); ++it) {
    // Only top-level scalars fit a query; nested objects and arrays are left out.
    if (!it.value().is_primitive()) continue;
    std::string v = it.value().is_string() ? it.value().get<std::string>() : it.value().dump();
    // Cut before encoding, where a byte can grow to three characters, so a value takes at most
    // 6000.
    if (v.size() > 2000) v.resize(2000);
    std::string enc;
    for (unsigned char c : v) enc += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : absl::StrCat("%", absl::Hex(c, absl::kZeroPad2));
    absl::StrAppend(&q, q.empty() ? "?" : "&", it.key(), "=", enc);
  }
  return q;
}

}  // namespace

std::vector<RestRoute> RoutesOfServices(const std::vector<RestRoute>& all, const std::vector<std::string>& services) {
  std::vector<RestRoute> out;
  for (const RestRoute& r : all) {
    for (const std::string& s : services) {
      // The slashes on both sides make the whole service name match, not just its beginning.
      if (r.service.rfind("/" + s + "/", 0) == 0) {
        out.push_back(r);
        break;
      }
    }
  }
  return out;
}

std::vector<std::string> MutatedBodies(const std::string& request_type, int count, uint32_t seed,
                                       const std::vector<std::string>& seed_bodies) {
  std::vector<std::string> bases = seed_bodies;
  if (const Descriptor* d = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(request_type)) {
    bases.push_back(Skeleton(d, 0).dump());
  }
  // Also keeps the list non-empty, which the modulo below needs.
  bases.push_back("{}");
  std::vector<std::string> out = bases;
  std::mt19937 rng(seed);
  for (int i = 0; i < count; ++i) out.push_back(Mutate(bases[i % bases.size()], rng));
  return out;
}

FuzzReport FuzzRoutes(const std::vector<RestRoute>& routes, const FuzzOptions& options) {
  FuzzReport report;
  uint32_t seed = options.seed;
  for (const RestRoute& r : routes) {
    // Each route gets the next seed, so routes of the same type are sent different mutations.
    const auto bodies = MutatedBodies(RequestTypeOf(r), options.bodies_per_route, seed++, options.seed_bodies);
    for (const std::string& body : bodies) {
      // Routes without a body read the query instead; send both forms.
      const bool bodiless = r.method == "GET" || r.method == "DELETE";
      const std::string url = options.rest_url + r.sample + (bodiless ? QueryOf(body) : "");
      HttpAnswer answer = HttpCall(r.method, url, body, options.bearer);
      ++report.sent;
      // True for the first answer with this status, whose request is kept as the example.
      if (report.statuses[answer.status]++ == 0) {
        report.first_of_status[answer.status] =
            absl::StrCat(r.method, " ", r.sample, ": ", Excerpt(body), " -> ", Excerpt(answer.body));
      }
      // Status 0 is counted as no answer at all.
      if (answer.status == 0) report.unanswered.push_back(absl::StrCat(r.method, " ", r.sample, ": ", Excerpt(body)));
    }
  }
  return report;
}

}  // namespace vorn::e2e
