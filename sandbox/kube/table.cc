/*
 * Renders an API answer, one object or a list, as a meta.k8s.io Table. TableVersionAsked reads the
 * wanted version from the Accept header, and TableOf takes it to build the column definitions and
 * then the rows. For each cell AtPath finds the value and Cell shapes it by the column's type,
 * with dates going through HumanDuration. Cells are matched to columns by position alone, so
 * Columns and the rows in TableOf have to keep the same order, Name first. One `now` serves the
 * whole table, so all ages are measured from the same instant.
 */
#include "sandbox/kube/table.h"

#include <string>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/time/time.h"

namespace vorn::sandbox::kube {
namespace {

using kubeclient::Json;

constexpr char kNameDescription[] =
    "Name must be unique within a namespace. Is required when creating resources, although some resources may allow "
    "a client to request the generation of an appropriate name automatically. Name is primarily intended for "
    "creation idempotence and configuration definition. Cannot be updated. More info: "
    "https://kubernetes.io/docs/concepts/overview/working-with-objects/names#names";
constexpr char kAgeDescription[] =
    "CreationTimestamp is a timestamp representing the server time when this object was created.";

// The value at a simple JSON path (".status.phase", ".spec.items[0].name");
// null where the object has none.
Json AtPath(const Json& obj, std::string_view path) {
  if (path.starts_with('.')) path.remove_prefix(1);
  const Json* at = &obj;
  // ".spec.items[0].name" is walked as "spec", then "items" with index 0, then "name".
  for (absl::string_view part : absl::StrSplit(absl::string_view(path.data(), path.size()), '.')) {
    std::string key(part);
    std::optional<size_t> index;
    if (auto open = key.find('['); open != std::string::npos && key.ends_with(']')) {
      size_t i = 0;
      // Anything but a plain index in the brackets, such as "[*]", gives null.
      if (!absl::SimpleAtoi(key.substr(open + 1, key.size() - open - 2), &i)) return nullptr;
      index = i;
      key.resize(open);
    }
    // The key is empty for a part like "[0]" alone, which then indexes the current value itself.
    if (!key.empty()) {
      // Both checks have to come first: operator[] on a const Json requires the key to exist. The
      // pointer moves within obj, and only the value found is copied, at the return.
      if (!at->is_object() || !at->contains(key)) return nullptr;
      at = &(*at)[key];
    }
    if (index) {
      if (!at->is_array() || *index >= at->size()) return nullptr;
      at = &(*at)[*index];
    }
  }
  return *at;
}

Json Cell(const Json& column, const Json& value, std::chrono::system_clock::time_point now) {
  if (value.is_null()) return nullptr;
  const std::string type = column.value("type", "string");
  if (type == "date") {
    absl::Time t;
    std::string err;
    if (!value.is_string() || !absl::ParseTime(absl::RFC3339_full, value.get<std::string>(), &t, &err)) {
      return "<invalid>";
    }
    // The cast to seconds cuts toward zero, so a creation time 1.5 seconds ahead of `now` gives
    // -1, which HumanDuration shows as "0s".
    const auto since = absl::ToChronoTime(absl::FromChrono(now)) - absl::ToChronoTime(t);
    return HumanDuration(std::chrono::duration_cast<std::chrono::seconds>(since));
  }
  // For this and the next two types a value of another type leaves the cell null: the string "3"
  // in an integer column is not converted.
  if (type == "integer") return value.is_number_integer() ? value : Json(nullptr);
  if (type == "number") return value.is_number() ? value : Json(nullptr);
  if (type == "boolean") return value.is_boolean() ? value : Json(nullptr);
  // String columns, and types not named above, show other values as their JSON text, so the number
  // 3 becomes "3".
  return value.is_string() ? value : Json(value.dump());
}

Json Columns(const ResourceType& type) {
  Json columns = Json::array({Json{{"name", "Name"}, {"type", "string"}, {"format", "name"},
                                   {"description", kNameDescription}, {"priority", 0}}});
  Json printer = type.printer_columns;
  if (printer.empty()) {
    printer.push_back(Json{{"name", "Age"}, {"type", "date"}, {"jsonPath", ".metadata.creationTimestamp"},
                           {"description", kAgeDescription}});
  }
  for (const Json& c : printer) {
    // jsonPath is not part of a published column definition and is left out, so TableOf goes back
    // to the type's printer columns for the paths.
    columns.push_back(Json{{"name", c.value("name", "")},
                           {"type", c.value("type", "string")},
                           {"format", c.value("format", "")},
                           {"description", c.value("description", "")},
                           {"priority", c.value("priority", 0)}});
  }
  return columns;
}

}  // namespace

std::string TableVersionAsked(std::string_view accept) {
  // The first entry that fits wins, in header order; q values are not weighed.
  // "application/json;as=Table;v=v1;g=meta.k8s.io,application/json" gives "v1".
  for (absl::string_view media : absl::StrSplit(absl::string_view(accept.data(), accept.size()), ',')) {
    std::string as, group, version;
    for (absl::string_view param : absl::StrSplit(media, ';')) {
      const auto eq = param.find('=');
      // The media type itself has no "=" and is passed over here.
      if (eq == absl::string_view::npos) continue;
      const std::string key(absl::StripAsciiWhitespace(param.substr(0, eq)));
      const std::string value(absl::StripAsciiWhitespace(param.substr(eq + 1)));
      if (key == "as") as = value;
      if (key == "g") group = value;
      if (key == "v") version = value;
    }
    if (as == "Table" && group == "meta.k8s.io" && (version == "v1" || version == "v1beta1")) return version;
  }
  return "";
}

Json TableOf(const ResourceType& type, const Json& answer, std::string_view table_version,
             std::string_view include_object, std::chrono::system_clock::time_point now) {
  const Json columns = Columns(type);
  // Without printer columns, columns[1] is the Age entry that Columns added; index 0 is Name,
  // whose cell add_row writes itself.
  const Json printer = type.printer_columns.empty() ? Json::array({columns[1]}) : type.printer_columns;
  // The presence of "items" is what tells a list from an object; `type` is not asked.
  const bool is_list = answer.contains("items");
  const std::string api_version = "meta.k8s.io/" + std::string(table_version);
  Json table = {{"kind", "Table"}, {"apiVersion", api_version}};
  table["metadata"] = Json::object();
  // A list passes on just the fields it has, so "continue" shows up only when the answer carries
  // one.
  if (is_list && answer.contains("metadata")) {
    for (const char* key : {"resourceVersion", "continue", "remainingItemCount"}) {
      if (answer["metadata"].contains(key)) table["metadata"][key] = answer["metadata"][key];
    }
  } else if (!is_list) {
    table["metadata"]["resourceVersion"] = answer.value("metadata", Json::object()).value("resourceVersion", "");
  }
  table["columnDefinitions"] = columns;
  Json rows = Json::array();
  auto add_row = [&](const Json& obj) {
    Json cells = Json::array({obj.value("metadata", Json::object()).value("name", "")});
    for (const Json& c : printer) {
      // The default Age column is read from the creation time.
      const std::string path = c.value("jsonPath", ".metadata.creationTimestamp");
      cells.push_back(Cell(c, AtPath(obj, path), now));
    }
    Json row = {{"cells", cells}};
    // "None" leaves the object out of the row. Any value other than these two, an empty one
    // included, gives the metadata alone.
    if (include_object == "Object") {
      row["object"] = obj;
    } else if (include_object != "None") {
      row["object"] = Json{{"kind", "PartialObjectMetadata"},
                           {"apiVersion", api_version},
                           {"metadata", obj.value("metadata", Json::object())}};
    }
    rows.push_back(std::move(row));
  };
  if (is_list) {
    for (const Json& item : answer["items"]) add_row(item);
  } else {
    add_row(answer);
  }
  table["rows"] = rows;
  return table;
}

std::string HumanDuration(std::chrono::seconds d) {
  const int64_t seconds = d.count();
  // One second in the future is let through as "0s", which allows for small clock differences;
  // anything further ahead is invalid.
  if (seconds < -1) return "<invalid>";
  if (seconds < 0) return "0s";
  // Seconds run up to 119, so 120 is the first value shown in minutes, as "2m".
  if (seconds < 60 * 2) return absl::StrCat(seconds, "s");
  const int64_t minutes = seconds / 60;
  // Below ten minutes the seconds are kept: 192 gives "3m12s", while 600 gives "10m".
  if (minutes < 10) {
    const int64_t s = seconds % 60;
    return s == 0 ? absl::StrCat(minutes, "m") : absl::StrCat(minutes, "m", s, "s");
  }
  // Minutes alone run up to "179m"; 180 of them become "3h".
  if (minutes < 60 * 3) return absl::StrCat(minutes, "m");
  const int64_t hours = minutes / 60;
  if (hours < 8) {
    const int64_t m = minutes % 60;
    return m == 0 ? absl::StrCat(hours, "h") : absl::StrCat(hours, "h", m, "m");
  }
  if (hours < 48) return absl::StrCat(hours, "h");
  // From two days up to eight the hours are kept: 50 hours give "2d2h", and 192 give "8d".
  if (hours < 24 * 8) {
    const int64_t h = hours % 24;
    return h == 0 ? absl::StrCat(hours / 24, "d") : absl::StrCat(hours / 24, "d", h, "h");
  }
  if (hours < 24 * 365 * 2) return absl::StrCat(hours / 24, "d");
  // Years are a flat 365 days: 800 days give "2y70d". From eight years on the days are dropped.
  if (hours < 24 * 365 * 8) {
    const int64_t days = (hours / 24) % 365;
    return days == 0 ? absl::StrCat(hours / 24 / 365, "y") : absl::StrCat(hours / 24 / 365, "y", days, "d");
  }
  return absl::StrCat(hours / 24 / 365, "y");
}

}  // namespace vorn::sandbox::kube
