/*
 * Renders metric families as Prometheus text. TextFormat writes a family's HELP and TYPE lines,
 * sorts its series by label and passes them to AppendMetric, which picks the value by the family's
 * type and makes one or more AppendSample calls. The Append helpers add to the one string
 * TextFormat owns, so the order of calls is the order of the text. Sample values and the le and
 * quantile bounds alike go through FormatSampleValue.
 */
#include "pkg/controller/text_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace vorn::controller {
namespace {

using prometheus::ClientMetric;
using prometheus::MetricType;

// Label values stand between double quotes, so a quote inside them must be escaped; HELP text runs
// to the end of its line and keeps its quotes as they are.
void AppendEscaped(std::string& out, const std::string& text, bool quotes) {
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quotes) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

const char* TypeName(MetricType type) {
  switch (type) {
    case MetricType::Counter:
      return "counter";
    case MetricType::Gauge:
      return "gauge";
    case MetricType::Summary:
      return "summary";
    case MetricType::Histogram:
      return "histogram";
    case MetricType::Untyped:
      break;
  }
  return "untyped";
}

// One sample line; `extra` is the "le" or "quantile" label when not empty.
void AppendSample(std::string& out, const std::string& name, const char* suffix,
                  const std::vector<ClientMetric::Label>& labels, const char* extra_name, double extra, double value) {
  out += name;
  out += suffix;
  // Without labels the braces are left out too, as in "d_ratio 0.5".
  if (!labels.empty() || extra_name != nullptr) {
    out += '{';
    const char* sep = "";
    for (const auto& l : labels) {
      out += sep;
      out += l.name;
      out += "=\"";
      AppendEscaped(out, l.value, true);
      out += '"';
      sep = ",";
    }
    if (extra_name != nullptr) {
      out += sep;
      out += extra_name;
      out += "=\"";
      out += FormatSampleValue(extra);
      out += '"';
    }
    out += '}';
  }
  out += ' ';
  out += FormatSampleValue(value);
  out += '\n';
}

void AppendMetric(std::string& out, const prometheus::MetricFamily& family, const ClientMetric& m) {
  const auto& name = family.name;
  const auto& labels = m.label;
  switch (family.type) {
    case MetricType::Counter:
      AppendSample(out, name, "", labels, nullptr, 0, m.counter.value);
      return;
    case MetricType::Gauge:
      AppendSample(out, name, "", labels, nullptr, 0, m.gauge.value);
      return;
    case MetricType::Untyped:
      AppendSample(out, name, "", labels, nullptr, 0, m.untyped.value);
      return;
    case MetricType::Summary: {
      const auto& s = m.summary;
      for (const auto& q : s.quantile) AppendSample(out, name, "", labels, "quantile", q.quantile, q.value);
      AppendSample(out, name, "_sum", labels, nullptr, 0, s.sample_sum);
      AppendSample(out, name, "_count", labels, nullptr, 0, static_cast<double>(s.sample_count));
      return;
    }
    case MetricType::Histogram: {
      const auto& h = m.histogram;
      const double inf = std::numeric_limits<double>::infinity();
      // Buckets are written as stored: their counts must already be cumulative and their bounds
      // ascending, as nothing here sums or sorts them.
      for (const auto& b : h.bucket) {
        AppendSample(out, name, "_bucket", labels, "le", b.upper_bound, static_cast<double>(b.cumulative_count));
      }
      // The format needs the +Inf bucket; it holds every sample.
      if (h.bucket.empty() || h.bucket.back().upper_bound != inf) {
        AppendSample(out, name, "_bucket", labels, "le", inf, static_cast<double>(h.sample_count));
      }
      AppendSample(out, name, "_sum", labels, nullptr, 0, h.sample_sum);
      AppendSample(out, name, "_count", labels, nullptr, 0, static_cast<double>(h.sample_count));
      return;
    }
  }
}

}  // namespace

std::string FormatSampleValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  std::array<char, 64> buf;
  // The shortest round-trip digits, then the layout of Go's %g for them.
  const char* end = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific).ptr;
  const std::string_view sci(buf.data(), end - buf.data());
  std::string_view digits = sci.substr(sci.find('e') + 1);
  // from_chars takes a minus sign but no plus, so "+06" must become "06" first.
  if (digits.front() == '+') digits.remove_prefix(1);
  int exponent = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
  // 123456 has exponent 5 and goes on to the positional form; 1e6 has exponent 6 and returns here
  // as "1e+06". The text is copied out of buf, which the next conversion overwrites.
  if (exponent < -4 || exponent >= 6) return std::string(sci);
  end = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed).ptr;
  return std::string(buf.data(), end - buf.data());
}

std::string TextFormat(const std::vector<prometheus::MetricFamily>& families) {
  std::string out;
  for (const auto& family : families) {
    // Skipped before the header, so that no HELP or TYPE line is left without samples.
    if (family.metric.empty()) continue;
    out += "# HELP ";
    out += family.name;
    out += ' ';
    AppendEscaped(out, family.help, false);
    out += "\n# TYPE ";
    out += family.name;
    out += ' ';
    out += TypeName(family.type);
    out += '\n';
    // Sorting pointers leaves the caller's const families in their order and copies no series.
    std::vector<const ClientMetric*> metrics;
    for (const auto& m : family.metric) metrics.push_back(&m);
    // Compares label by label from the first; the labels inside a series keep the order they were
    // given in.
    std::sort(metrics.begin(), metrics.end(), [](const auto* a, const auto* b) { return a->label < b->label; });
    for (const auto* m : metrics) AppendMetric(out, family, *m);
  }
  return out;
}

}  // namespace vorn::controller
