/*
 * Builds the YAML pieces shared by chart values and writes a finished tree as text. Text marks a
 * scalar as a string through its tag, and Emit uses that mark to quote only strings a reader would
 * otherwise take for a boolean, null or number. This keeps an image tag such as 1.10 from being
 * read as the number 1.1.
 */
#include "pkg/stewel/edgeunit/installer/types/values_tree.h"

#include "re2/re2.h"

namespace vorn::stewel::edgeunit::installer::types {
namespace {

// Set by Text and tested by Emit; both must use the same tag or the quoting stops.
constexpr char kStringTag[] = "!";

// What a YAML 1.1 reader (Helm's) would take for something other than text.
bool ReadsAsNonString(const std::string& s) {
  // Patterns are compiled once and must match the whole string: "on" needs quotes, "online" does
  // not.
  static const RE2 kBool(
      "y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF");
  static const RE2 kNull("|~|null|Null|NULL");
  // Covers underscores, exponents, hex, octal and base-60 forms like 12:30. A quantity such as
  // "200m" does not match and stays bare.
  static const RE2 kNumber(
      "[-+]?(\\.[0-9]+|[0-9][0-9_]*(\\.[0-9_]*)?)([eE][-+]?[0-9]+)?|[-+]?0[xX][0-9a-fA-F_]+|[-+]?0[oO]?[0-7_]+|"
      "[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\\.[0-9_]*)?|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)");
  return RE2::FullMatch(s, kBool) || RE2::FullMatch(s, kNull) || RE2::FullMatch(s, kNumber);
}

// Walks the tree depth first. Empty maps and sequences are written in flow style, as {} and [].
void Emit(YAML::Emitter& out, const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map:
      if (node.size() == 0) {
        out << YAML::Flow << YAML::BeginMap << YAML::EndMap;
        return;
      }
      out << YAML::BeginMap;
      for (const auto& kv : node) {
        // Keys are written without the quoting check, so they should be names that read as plain
        // text.
        out << YAML::Key << kv.first.Scalar() << YAML::Value;
        Emit(out, kv.second);
      }
      out << YAML::EndMap;
      return;
    case YAML::NodeType::Sequence:
      if (node.size() == 0) {
        out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
        return;
      }
      out << YAML::BeginSeq;
      for (const auto& item : node) Emit(out, item);
      out << YAML::EndSeq;
      return;
    case YAML::NodeType::Scalar:
      // Untagged scalars, such as assigned flags and numbers, skip the quoting and keep their
      // type.
      if (node.Tag() == kStringTag && ReadsAsNonString(node.Scalar())) {
        out << YAML::DoubleQuoted << node.Scalar();
      } else {
        out << node.Scalar();
      }
      return;
    default:
      out << YAML::Null;
  }
}

}  // namespace

YAML::Node Text(const std::string& value) {
  YAML::Node n(value);
  n.SetTag(kStringTag);
  return n;
}

YAML::Node ResourcesNode(const Resources& r) {
  YAML::Node n;
  n["limits"]["cpu"] = Text(r.limits_cpu);
  n["limits"]["memory"] = Text(r.limits_memory);
  n["requests"]["cpu"] = Text(r.requests_cpu);
  n["requests"]["memory"] = Text(r.requests_memory);
  return n;
}

// Yields one term with one expression. It is a hard scheduling requirement, but a pod already
// running stays if the node's labels change later.
YAML::Node NodeAffinity(const std::string& label, const std::string& op) {
  YAML::Node expr;
  expr["key"] = Text(label);
  expr["operator"] = Text(op);
  YAML::Node term;
  term["matchExpressions"].push_back(expr);
  YAML::Node n;
  n["nodeAffinity"]["requiredDuringSchedulingIgnoredDuringExecution"]["nodeSelectorTerms"].push_back(term);
  return n;
}

// A default YAML::Node is null, so an empty collection has to be given its type explicitly.
YAML::Node EmptyMap() { return YAML::Node(YAML::NodeType::Map); }
YAML::Node EmptySeq() { return YAML::Node(YAML::NodeType::Sequence); }

std::string EmitValues(const YAML::Node& root) {
  YAML::Emitter out;
  Emit(out, root);
  return std::string(out.c_str()) + "\n";
}

}  // namespace vorn::stewel::edgeunit::installer::types
