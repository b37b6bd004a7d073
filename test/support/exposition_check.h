// Checks of a scrape in the Prometheus text exposition format, for tests:
// what a scraper would refuse or promtool's lint would flag.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::testsupport {

// Each family's HELP and TYPE once and before its samples, which follow
// one another; sample names that are the family's (with _bucket, _sum and
// _count for histograms and summaries); labels and values that parse; no
// series twice; counters named "_total"; each histogram's buckets in
// ascending "le" up to "+Inf", cumulative, with a _count equal to its +Inf
// bucket and a _sum. Empty when the text is clean.
std::vector<std::string> ExpositionProblems(std::string_view text);

// What "promtool check metrics" says of the text when it finds a problem;
// "" when it passes, none when promtool is not installed.
std::optional<std::string> PromtoolProblems(const std::string& text);

}  // namespace vorn::testsupport
