// The answer text of an override preview: {"templateValue": ..., "currentValue": ...}
// with container names in ascending order, environment variables and resource
// requirements in the member cluster's object form, and "<", ">" and "&"
// escaped so the text can be embedded anywhere.
#pragma once

#include <string>
#include <type_traits>
#include <variant>

#include "absl/status/statusor.h"
#include "nlohmann/json.hpp"
#include "pkg/utils/jsonescape/json_escape.h"
#include "pkg/utils/protojson/codec.h"

namespace vorn::portune::biz::edgeapp {

namespace check_result_internal {

inline absl::Status AppendMessage(const google::protobuf::Message& m, std::string* out) {
  absl::StatusOr<std::string> text = utils::protojson::Encode(m, utils::protojson::Profile::kKube);
  if (!text.ok()) return text.status();
  out->append(*text);
  return absl::OkStatus();
}

template <class Map>
absl::Status AppendMap(const Map& map, std::string* out);

template <class Value>
absl::Status AppendValue(const Value& value, std::string* out) {
  return std::visit(
      [out](const auto& v) -> absl::Status {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          out->append(nlohmann::json(v).dump());
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          // An empty list is a list the container does not have.
          out->append(v.empty() ? "null" : nlohmann::json(v).dump());
        } else if constexpr (requires { v.has_value(); }) {
          if (!v.has_value()) {
            out->append("null");
            return absl::OkStatus();
          }
          return AppendMessage(*v, out);
        } else if constexpr (requires { v.begin()->first; }) {
          return AppendMap(v, out);
        } else {
          if (v.empty()) {
            out->append("null");
            return absl::OkStatus();
          }
          out->push_back('[');
          for (size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out->push_back(',');
            if (absl::Status st = AppendMessage(v[i], out); !st.ok()) return st;
          }
          out->push_back(']');
        }
        return absl::OkStatus();
      },
      value);
}

// std::map keeps its keys in ascending byte order.
template <class Map>
absl::Status AppendMap(const Map& map, std::string* out) {
  if (map.empty()) {
    out->append("null");
    return absl::OkStatus();
  }
  out->push_back('{');
  bool first = true;
  for (const auto& [name, value] : map) {
    if (!first) out->push_back(',');
    first = false;
    out->append(nlohmann::json(name).dump());
    out->push_back(':');
    if (absl::Status st = AppendValue(value, out); !st.ok()) return st;
  }
  out->push_back('}');
  return absl::OkStatus();
}

}  // namespace check_result_internal

// An empty map is written as null, as a map the preview never built.
template <class Map>
absl::StatusOr<std::string> CheckResultJSON(const Map& template_value, const Map& current_value) {
  std::string out = "{\"templateValue\":";
  if (absl::Status st = check_result_internal::AppendMap(template_value, &out); !st.ok()) return st;
  out.append(",\"currentValue\":");
  if (absl::Status st = check_result_internal::AppendMap(current_value, &out); !st.ok()) return st;
  out.push_back('}');
  // The three characters only; line separators stay as they are.
  utils::jsonescape::EscapeHTMLInJSON(out, /*line_separators=*/false);
  return out;
}

}  // namespace vorn::portune::biz::edgeapp
