// For tests: compares two YAML trees by structure and scalar text, and names
// the first path where they differ.
#pragma once

#include <set>
#include <string>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

namespace vorn::stewel::edgeunit::installer::types {

// Returns "" when the trees match, otherwise a single "path: reason". Tags are not compared, so a
// quoted "7001" equals a plain 7001, but a quoted "null" and a plain null differ in kind.
inline std::string TreeDiff(const YAML::Node& got, const YAML::Node& want, const std::string& path = "") {
  if (got.Type() != want.Type()) return path + ": kind differs";
  switch (want.Type()) {
    case YAML::NodeType::Map: {
      std::set<std::string> keys;
      for (const auto& kv : got) keys.insert(kv.first.Scalar());
      for (const auto& kv : want) {
        const std::string key = kv.first.Scalar();
        // Erasing the wanted keys leaves those that got has beyond want: {a: 1, b: 2} against {a:
        // 1} leaves b and gives ".b: unexpected". Key order plays no part.
        if (!keys.erase(key)) return path + "." + key + ": missing";
        if (std::string d = TreeDiff(got[key], kv.second, path + "." + key); !d.empty()) return d;
      }
      if (!keys.empty()) return path + "." + *keys.begin() + ": unexpected";
      return "";
    }
    case YAML::NodeType::Sequence:
      if (got.size() != want.size()) return path + ": " + std::to_string(got.size()) + " items";
      for (size_t i = 0; i < want.size(); ++i) {
        if (std::string d = TreeDiff(got[i], want[i], path + "[" + std::to_string(i) + "]"); !d.empty()) return d;
      }
      return "";
    case YAML::NodeType::Scalar:
      if (got.Scalar() != want.Scalar()) return path + ": " + got.Scalar() + " != " + want.Scalar();
      return "";
    default:
      return "";
  }
}

// The subtree at a dotted path ("cloudCore.image.tag").
inline YAML::Node At(const YAML::Node& node, const std::string& dotted) {
  size_t dot = dotted.find('.');
  // The node is const, so looking up a missing key does not insert it. Without a dot, substr(0,
  // npos) takes the whole string.
  const YAML::Node child = node[dotted.substr(0, dot)];
  // Stop at an undefined child: yaml-cpp throws when an invalid node is indexed further.
  if (dot == std::string::npos || !child.IsDefined()) return child;
  return At(child, dotted.substr(dot + 1));
}

}  // namespace vorn::stewel::edgeunit::installer::types
