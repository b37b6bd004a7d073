/*
 * Checks number layout and whole texts against literal strings. The first test pins
 * FormatSampleValue alone; the second builds families by hand, compares TextFormat's output byte
 * for byte and expects ExpositionProblems to find nothing in it. The third feeds that reader
 * broken texts, since a reader that accepted everything would make the second test's last check
 * empty.
 */
#include "pkg/controller/text_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "test/support/exposition_check.h"

namespace vorn::controller {
namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

TEST(TextFormatTest, NumbersPrintShortestAndReadBack) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    double value;
    std::string text;
  };
  // The rows straddle both changes of layout: 1e-4 and 123456 are still positional, 1e-5 and 1e6
  // are not. The largest double and the smallest denormal cover the ends of the range.
  const std::vector<Row> rows = {
      {0, "0"},
      {1, "1"},
      {-1, "-1"},
      {60, "60"},
      {1000, "1000"},
      {0.005, "0.005"},
      {0.1, "0.1"},
      {1.25, "1.25"},
      // Decades of the queue buckets, positional from 1e-04 on as the Go clients print them.
      {1e-8, "1e-08"},
      {1e-7, "1e-07"},
      {1e-5, "1e-05"},
      {1e-4, "0.0001"},
      {0.0005, "0.0005"},
      {0.00001234, "1.234e-05"},
      // A bound that drifted is another number and says so.
      {10e-9 * 10 * 10 * 10, "9.999999999999999e-06"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456, "123456"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {1766412345.67, "1.76641234567e+09"},
      {18446744073709551615.0, "1.8446744073709552e+19"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {inf, "+Inf"},
      {-inf, "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(FormatSampleValue(r.value), r.text) << r.text;
    // NaN is unequal to itself and would fail the check below. What is read back is the expected
    // text, which the line above ties to the output.
    if (std::isfinite(r.value)) {
      EXPECT_EQ(std::strtod(r.text.c_str(), nullptr), r.value) << r.text;
    }
  }
}

ClientMetric Labelled(std::vector<ClientMetric::Label> labels) {
  ClientMetric m;
  m.label = std::move(labels);
  return m;
}

TEST(TextFormatTest, FamiliesPrintAsScrapersReadThem) {
  // b is stored before a in its family, so the expected order, a first, can come only from the
  // sort.
  ClientMetric b = Labelled({{"controller", "b"}});
  b.counter.value = 2;
  // Holds each character that needs an escape in a label value: quote, backslash and newline.
  ClientMetric a = Labelled({{"controller", "a\"q\\\n"}});
  a.counter.value = 1;
  ClientMetric h = Labelled({{"name", "q"}});
  h.histogram.sample_count = 3;
  h.histogram.sample_sum = 0.30000000000000004;
  // Pairs of cumulative count and upper bound. The last bound is already +Inf, so AppendMetric
  // must not add a second such line.
  h.histogram.bucket = {{1, 1e-5}, {3, 0.0001}, {3, std::numeric_limits<double>::infinity()}};
  ClientMetric g;
  g.gauge.value = 0.5;
  // The first help text checks escaping outside quotes. c_unused has no series and must leave no
  // line; d_ratio has no labels and must print without braces.
  const std::vector<MetricFamily> families = {
      {"a_total", "Counts\\things\nhere", MetricType::Counter, {b, a}},
      {"b_seconds", "Waits", MetricType::Histogram, {h}},
      {"c_unused", "No series", MetricType::Gauge, {}},
      {"d_ratio", "A gauge", MetricType::Gauge, {g}},
  };
  const std::string text = TextFormat(families);
  EXPECT_EQ(text,
            "# HELP a_total Counts\\\\things\\nhere\n"
            "# TYPE a_total counter\n"
            "a_total{controller=\"a\\\"q\\\\\\n\"} 1\n"
            "a_total{controller=\"b\"} 2\n"
            "# HELP b_seconds Waits\n"
            "# TYPE b_seconds histogram\n"
            "b_seconds_bucket{name=\"q\",le=\"1e-05\"} 1\n"
            "b_seconds_bucket{name=\"q\",le=\"0.0001\"} 3\n"
            "b_seconds_bucket{name=\"q\",le=\"+Inf\"} 3\n"
            "b_seconds_sum{name=\"q\"} 0.30000000000000004\n"
            "b_seconds_count{name=\"q\"} 3\n"
            "# HELP d_ratio A gauge\n"
            "# TYPE d_ratio gauge\n"
            "d_ratio 0.5\n");
  EXPECT_EQ(testsupport::ExpositionProblems(text), std::vector<std::string>{});
}

// The reader the scrape tests trust when promtool is absent finds what a
// scraper refuses.
TEST(TextFormatTest, TheTestsReaderRefusesBrokenTexts) {
  const std::string head = "# HELP x_seconds X\n# TYPE x_seconds histogram\n";
  // The name states what is wrong with the text: in "not cumulative" the count falls from 2 to 1,
  // in "count off" the +Inf bucket says 1 and the count 2.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"no +Inf", head + "x_seconds_bucket{le=\"1\"} 1\nx_seconds_sum 1\nx_seconds_count 1\n"},
      {"descending", head + "x_seconds_bucket{le=\"2\"} 0\nx_seconds_bucket{le=\"1\"} 1\n"
                            "x_seconds_bucket{le=\"+Inf\"} 1\nx_seconds_sum 1\nx_seconds_count 1\n"},
      {"not cumulative", head + "x_seconds_bucket{le=\"1\"} 2\nx_seconds_bucket{le=\"+Inf\"} 1\n"
                                "x_seconds_sum 1\nx_seconds_count 1\n"},
      {"count off", head + "x_seconds_bucket{le=\"+Inf\"} 1\nx_seconds_sum 1\nx_seconds_count 2\n"},
      {"drifted le", head + "x_seconds_bucket{le=\"1e-5x\"} 1\nx_seconds_bucket{le=\"+Inf\"} 1\n"
                            "x_seconds_sum 1\nx_seconds_count 1\n"},
      {"type twice", "# HELP y_total Y\n# TYPE y_total counter\n# TYPE y_total counter\ny_total 1\n"},
      {"no help", "# TYPE y_total counter\ny_total 1\n"},
      {"outside its family", "# HELP y_total Y\n# TYPE y_total counter\nz_total 1\n"},
      {"counter without _total", "# HELP y Y\n# TYPE y counter\ny 1\n"},
      {"series twice", "# HELP y Y\n# TYPE y gauge\ny{a=\"1\"} 1\ny{a=\"1\"} 2\n"},
      {"bad value", "# HELP y Y\n# TYPE y gauge\ny 1,5\n"},
      {"family twice", "# HELP y Y\n# TYPE y gauge\ny 1\n# HELP z Z\n# TYPE z gauge\nz 1\n# HELP y Y\ny 2\n"},
  };
  // Any problem will do here; which one the reader reports is not compared.
  for (const auto& [name, text] : rows) EXPECT_NE(testsupport::ExpositionProblems(text), std::vector<std::string>{}) << name;
}

}  // namespace
}  // namespace vorn::controller
