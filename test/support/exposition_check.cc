/*
 * Checks a metrics scrape, either with its own line parser or by running promtool. The parser
 * walks the text once, reporting faults in single lines and gathering state for each family and
 * each histogram series. Rules that need the whole text, such as missing headers or a bucket total
 * that differs from the count, are checked after the walk. Faults add up instead of stopping the
 * check, so one call can report several.
 */
#include "test/support/exposition_check.h"

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <utility>
#include <variant>

namespace vorn::testsupport {
namespace {

// The cast matters because isalpha is undefined for a negative char, which bytes above 127 can be.
bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':'; }
bool IsNameChar(char c) { return IsNameStart(c) || std::isdigit(static_cast<unsigned char>(c)); }

std::optional<double> ParseValue(std::string_view s) {
  if (s == "+Inf") return HUGE_VAL;
  if (s == "-Inf") return -HUGE_VAL;
  if (s == "NaN") return NAN;
  if (s.empty()) return std::nullopt;
  const std::string text(s);
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so anything but the end of the text means
  // trailing junk: "1x" is refused.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return v;
}

struct Sample {
  std::string name;
  std::vector<std::pair<std::string, std::string>> labels;
  double value = 0;
};

// "name{a="b",...} value [timestamp]"; an error text when it does not parse.
std::variant<Sample, std::string> ParseSample(std::string_view line) {
  // One index moves through the line, and each stage leaves it on the first character it did not
  // take. For a_bucket{le="1"} 3 the name stops at the brace, the label loop at the closing brace,
  // and the value starts after the space.
  Sample s;
  size_t i = 0;
  if (line.empty() || !IsNameStart(line[0])) return std::string("bad metric name");
  while (i < line.size() && IsNameChar(line[i])) ++i;
  s.name = std::string(line.substr(0, i));
  if (i < line.size() && line[i] == '{') {
    ++i;
    while (i < line.size() && line[i] != '}') {
      const size_t start = i;
      // A colon may appear in a metric name but not in a label name, so it is excluded here and in
      // the scan below.
      if (!IsNameStart(line[i]) || line[i] == ':') return std::string("bad label name");
      while (i < line.size() && IsNameChar(line[i]) && line[i] != ':') ++i;
      std::string label(line.substr(start, i - start));
      // When the line ends after the label name, substr gives an empty view and the line is
      // refused here.
      if (line.substr(i, 2) != "=\"") return std::string("label without =\"");
      i += 2;
      std::string value;
      for (; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] != '\\') {
          value += line[i];
          continue;
        }
        // Steps onto the escaped character; a backslash at the very end has none, and reading on
        // would run past the line.
        if (++i == line.size()) return std::string("label value ends in an escape");
        if (line[i] == 'n') {
          value += '\n';
        } else if (line[i] == '\\' || line[i] == '"') {
          value += line[i];
        } else {
          return std::string("bad escape in a label value");
        }
      }
      if (i == line.size()) return std::string("unterminated label value");
      ++i;
      s.labels.emplace_back(std::move(label), std::move(value));
      // The comma is taken before the loop looks for the brace again, so a trailing comma as in
      // {a="b",} is accepted.
      if (i < line.size() && line[i] == ',') ++i;
    }
    if (i == line.size()) return std::string("unterminated label set");
    ++i;
  }
  if (i == line.size() || line[i] != ' ') return std::string("no value");
  std::string_view rest = line.substr(i + 1);
  const std::string_view value = rest.substr(0, rest.find(' '));
  auto v = ParseValue(value);
  if (!v) return "bad value \"" + std::string(value) + "\"";
  s.value = *v;
  // The value ends at the first space, so anything longer must carry a timestamp, which may hold
  // only digits and minus signs.
  if (value.size() < rest.size()) {
    const std::string_view ts = rest.substr(value.size() + 1);
    if (ts.empty() || ts.find_first_not_of("-0123456789") != std::string_view::npos) return std::string("bad timestamp");
  }
  return s;
}

struct Family {
  std::string type;
  bool help = false;
  bool has_samples = false;
  bool closed = false;  // another family's samples came after its own
};

// One histogram series: its buckets in text order, its count and sum.
struct HistogramSeries {
  // Pairs of the le bound and the count reported for it.
  std::vector<std::pair<double, double>> buckets;
  std::optional<double> count;
  bool sum = false;
};

// Builds a map key, not output: each label ends in a comma, as in {a="b",}, and no labels give {}.
std::string LabelText(const std::vector<std::pair<std::string, std::string>>& labels) {
  std::string out = "{";
  for (const auto& [k, v] : labels) out += k + "=\"" + v + "\",";
  return out + "}";
}

}  // namespace

std::vector<std::string> ExpositionProblems(std::string_view text) {
  std::vector<std::string> problems;
  std::map<std::string, Family> families;
  std::string current;  // the family whose HELP or TYPE came last
  std::set<std::string> series;
  std::map<std::string, HistogramSeries> histograms;  // by family and labels without "le"
  if (!text.empty() && text.back() != '\n') problems.push_back("the text does not end with a newline");
  int number = 0;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    // A last line without a newline is still checked; at then moves past the end and the loop
    // stops.
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = text.substr(at, nl - at);
    at = nl + 1;
    ++number;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (line.empty()) continue;
    if (line[0] == '#') {
      // A comment of neither kind matches nothing here and is skipped without a report.
      for (const std::string_view kind : {"# HELP ", "# TYPE "}) {
        if (line.substr(0, kind.size()) != kind) continue;
        std::string_view rest = line.substr(kind.size());
        const std::string name(rest.substr(0, rest.find(' ')));
        const std::string_view arg = name.size() < rest.size() ? rest.substr(name.size() + 1) : "";
        Family& f = families[name];
        if (f.has_samples) problems.push_back(where + name + ": " + std::string(kind.substr(2, 4)) + " after its samples");
        if (kind == "# HELP ") {
          if (f.help) problems.push_back(where + name + ": second HELP");
          f.help = true;
        } else {
          if (!f.type.empty()) problems.push_back(where + name + ": second TYPE");
          f.type = std::string(arg);
          if (f.type != "counter" && f.type != "gauge" && f.type != "histogram" && f.type != "summary" &&
              f.type != "untyped") {
            problems.push_back(where + name + ": unknown type " + f.type);
          }
        }
        // A header for another name closes the current family only if it already had samples.
        // Headers alone may therefore alternate, while samples that return to a closed family are
        // reported below.
        if (!current.empty() && current != name) families[current].closed = families[current].has_samples;
        current = name;
      }
      continue;
    }
    auto parsed = ParseSample(line);
    if (auto* err = std::get_if<std::string>(&parsed)) {
      problems.push_back(where + *err + ": " + std::string(line));
      continue;
    }
    Sample& s = std::get<Sample>(parsed);
    if (current.empty()) {
      problems.push_back(where + s.name + ": sample before any TYPE");
      continue;
    }
    Family& f = families[current];
    // For family req, req_sum leaves "_sum" and req leaves an empty suffix. A name that does not
    // begin with the family's gets "?", which none of the tests below accept.
    std::string suffix = s.name.substr(0, current.size()) == current ? s.name.substr(current.size()) : "?";
    const bool histogram = f.type == "histogram", summary = f.type == "summary";
    // A histogram has no sample under its plain name, but a summary may have one beside its _sum
    // and _count.
    bool fits = suffix.empty() && !histogram;
    if (histogram) fits = suffix == "_bucket" || suffix == "_sum" || suffix == "_count";
    if (summary) fits = fits || suffix == "_sum" || suffix == "_count";
    if (!fits) {
      problems.push_back(where + s.name + ": not a sample of family " + current + " (" + f.type + ")");
      continue;
    }
    if (f.closed) problems.push_back(where + s.name + ": family " + current + " appears twice");
    f.has_samples = true;
    // The key holds the full sample name, so the _sum and _count of one label set do not collide.
    if (!series.insert(s.name + LabelText(s.labels)).second) {
      problems.push_back(where + s.name + LabelText(s.labels) + ": series twice");
    }
    // Written as a negation so that NaN, which fails every comparison, is reported too.
    if (f.type == "counter" && !(s.value >= 0)) problems.push_back(where + s.name + ": counter below zero");
    if (!histogram) continue;
    std::optional<double> le;
    std::vector<std::pair<std::string, std::string>> rest;
    // Dropping le brings a histogram's lines together: h_bucket{a="x",le="1"} and h_sum{a="x"}
    // both go under h{a="x",}.
    for (auto& [k, v] : s.labels) {
      if (k != "le") {
        rest.emplace_back(k, v);
      } else if (!(le = ParseValue(v))) {
        // le stays empty after a bad value, so such a bucket is also reported below as having none
        // and is not stored.
        problems.push_back(where + s.name + ": bad le \"" + v + "\"");
      }
    }
    HistogramSeries& h = histograms[current + LabelText(rest)];
    if (suffix == "_bucket") {
      if (!le) {
        problems.push_back(where + s.name + ": bucket without le");
        continue;
      }
      h.buckets.emplace_back(*le, s.value);
    } else if (suffix == "_count") {
      h.count = s.value;
    } else {
      h.sum = true;
    }
  }
  for (const auto& [name, f] : families) {
    // A family with headers but no samples is valid and needs no further checks.
    if (!f.has_samples) continue;
    if (!f.help) problems.push_back(name + ": no HELP");
    if (f.type.empty()) problems.push_back(name + ": no TYPE");
    // The length test comes first because size() - 6 would wrap around for a shorter name.
    if (f.type == "counter" && (name.size() < 6 || name.substr(name.size() - 6) != "_total")) {
      problems.push_back(name + ": counter not named _total");
    }
  }
  for (const auto& [id, h] : histograms) {
    if (h.buckets.empty() || h.buckets.back().first != HUGE_VAL) problems.push_back(id + ": no +Inf bucket last");
    for (size_t i = 1; i < h.buckets.size(); ++i) {
      // Equal bounds and NaN fail this as well. Buckets (1, 2), (5, 3), (+Inf, 3) pass both tests,
      // and _count must then be 3.
      if (!(h.buckets[i].first > h.buckets[i - 1].first)) problems.push_back(id + ": buckets not ascending");
      if (h.buckets[i].second < h.buckets[i - 1].second) problems.push_back(id + ": bucket counts not cumulative");
    }
    if (!h.count) problems.push_back(id + ": no _count");
    if (!h.sum) problems.push_back(id + ": no _sum");
    if (h.count && !h.buckets.empty() && *h.count != h.buckets.back().second) {
      problems.push_back(id + ": _count is not the +Inf bucket");
    }
  }
  return problems;
}

std::optional<std::string> PromtoolProblems(const std::string& text) {
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) return std::nullopt;
  // The process id keeps test binaries that run at the same time from writing over each other's
  // file.
  const auto file = std::filesystem::temp_directory_path() / ("vorn-scrape-" + std::to_string(::getpid()) + ".prom");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before promtool reads it.
  std::ofstream(file) << text;
  std::string output;
  if (FILE* p = ::popen(("promtool check metrics < " + file.string() + " 2>&1").c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
    const int status = ::pclose(p);
    std::filesystem::remove(file);
    // A failure without output gets a fixed text, because an empty string means the check passed.
    return status == 0 ? "" : (output.empty() ? "promtool failed" : output);
  }
  std::filesystem::remove(file);
  return "promtool could not be started";
}

}  // namespace vorn::testsupport
