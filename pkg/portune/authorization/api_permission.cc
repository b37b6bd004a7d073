/*
 * Turns the YAML permission table into entries and finds the permission a request needs. Parsing
 * splits each url into segments and files the entries by segment count and method, so that a match
 * tries only entries of the request's shape. Where several entries match, the earliest in the
 * document decides, so their order carries meaning.
 */
#include "pkg/portune/authorization/api_permission.h"

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "yaml-cpp/yaml.h"
#include "pkg/utils/depthlimit/yaml_load.h"

namespace vorn::portune::authorization {

// Comparing sizes first keeps both indexes in range, and lets "{}" stand for one segment and no
// more.
bool MatchURL(const std::vector<std::string>& path, const std::vector<std::string>& pattern) {
  if (path.size() != pattern.size()) return false;
  for (size_t i = 0; i < path.size(); ++i) {
    if (pattern[i] != "{}" && pattern[i] != path[i]) return false;
  }
  return true;
}

// The index holds positions, not pointers, so a copied table keeps a working index; a change to
// items calls for a rebuild. Going through items in order keeps each bucket ascending, which Match
// needs to find the earliest entry first.
void APIPermissions::IndexItems() {
  by_shape.clear();
  for (size_t i = 0; i < items.size(); ++i) {
    by_shape[{items[i].segments.size(), absl::AsciiStrToLower(items[i].method)}].push_back(i);
  }
}

std::optional<std::string> APIPermissions::Match(const std::vector<std::string>& path_segments,
                                                 std::string_view method) const {
  auto matches = [&](const APIPermission& p) {
    return absl::EqualsIgnoreCase(absl::string_view(p.method.data(), p.method.size()),
                                  absl::string_view(method.data(), method.size())) &&
           MatchURL(path_segments, p.segments);
  };
  if (by_shape.empty()) {
    for (const APIPermission& p : items) {
      if (matches(p)) return p.permission;
    }
    return std::nullopt;
  }
  auto shape = by_shape.find(std::pair<size_t, std::string>(
      path_segments.size(), absl::AsciiStrToLower(absl::string_view(method.data(), method.size()))));
  if (shape == by_shape.end()) return std::nullopt;
  for (size_t i : shape->second) {
    if (matches(items[i])) return items[i].permission;
  }
  return std::nullopt;
}

absl::StatusOr<APIPermissions> ParseWithYAML(std::string_view text) {
  auto fail = [](const std::string& why) {
    return absl::InvalidArgumentError("falied to parse API Permissions: " + why);
  };
  APIPermissions out;
  YAML::Node doc;
  if (auto err = utils::depthlimit::LoadYaml(text, &doc)) return fail(err->what());
  try {
    if (!doc || doc.IsNull()) return out;
    if (!doc.IsMap()) return fail("the document is not a mapping");
    const YAML::Node items = doc["apiPermissions"];
    if (!items || items.IsNull()) return out;
    if (!items.IsSequence()) return fail("apiPermissions is not a sequence");
    for (const YAML::Node& item : items) {
      // A bare dash keeps its place as an entry with empty texts. Its one empty segment is what
      // splitting an empty url gives, so it matches only an empty path with an empty method.
      if (item.IsNull()) {
        out.items.emplace_back();
        out.items.back().segments = {""};
        continue;
      }
      if (!item.IsMap()) return fail("an entry of apiPermissions is not a mapping");
      APIPermission p;
      // An absent or null key leaves the text empty. The lambda can't return the parse error
      // itself, so it throws for the catch below.
      auto text_of = [&](const char* key, std::string& to) {
        const YAML::Node v = item[key];
        if (v && !v.IsNull()) {
          if (!v.IsScalar()) throw YAML::Exception(v.Mark(), std::string(key) + " is not a text");
          to = v.as<std::string>();
        }
      };
      text_of("url", p.url);
      text_of("permission", p.permission);
      text_of("method", p.method);
      for (absl::string_view s : absl::StrSplit(p.url, '/')) p.segments.emplace_back(s.data(), s.size());
      out.items.push_back(std::move(p));
    }
  } catch (const YAML::Exception& e) {
    return fail(e.what());
  }
  out.IndexItems();
  return out;
}

std::string JoinWorkspacesIDs(const std::vector<int64_t>& ids) { return absl::StrJoin(ids, ","); }

}  // namespace vorn::portune::authorization
