/*
 * Estimates YAML nesting in one pass over the lines, without recursion. Indentation and compact
 * markers give the block level of a line, a character scan adds the flow brackets still open, and
 * the first place where the sum exceeds the limit is returned. Open quotes, flow brackets and
 * block scalars carry over from line to line, so each line is read in the state the earlier ones
 * left.
 */
#include "pkg/utils/depthlimit/yaml_depth.h"

#include <vector>

namespace vorn::utils::depthlimit {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A quote or bracket starts a node only where a node may start; elsewhere
// ("it's", "a[1]") it is part of a plain scalar.
bool StartsNode(std::string_view line, std::size_t pos, std::size_t content_start, bool in_flow) {
  // Looks back past blanks to the last character that matters; reaching the start of the content
  // means nothing precedes this position.
  std::size_t i = pos;
  while (i > content_start && IsBlank(line[i - 1])) --i;
  if (i == content_start) return true;
  const char prev = line[i - 1];
  if (in_flow) return prev == '[' || prev == '{' || prev == ',' || prev == ':';
  // Block indicators count only when a blank follows: in "a: [" the bracket starts a node, in
  // "a:[" it does not.
  return (prev == ':' || prev == '-' || prev == '?') && i < pos;
}

// "|", ">", with chomping and indentation indicators.
bool IsBlockScalarHeader(std::string_view token) {
  if (token.empty() || (token[0] != '|' && token[0] != '>')) return false;
  for (char c : token.substr(1)) {
    if (c != '-' && c != '+' && (c < '0' || c > '9')) return false;
  }
  return true;
}

}  // namespace

std::optional<TooDeep> FindTooDeepYaml(std::string_view text, int max_depth) {
  // Strictly increasing: a line first drops the levels at or beyond its own indentation, then adds
  // itself. After indentations 0, 2, 4, a line at 2 leaves 0, 2, which is block level 2.
  std::vector<int> indents;  // open block levels, by indentation
  int block = 0;
  int flow = 0;
  char quote = 0;
  int block_scalar_parent = -1;  // lines indented deeper belong to a block scalar
  int line_no = 0;
  std::size_t line_start = 0;
  while (line_start <= text.size()) {
    std::size_t end = text.find('\n', line_start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(line_start, end - line_start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++line_no;
    const std::size_t here = line_start;
    // Advanced before any continue below, so skipped lines still move the loop on; the line's own
    // start stays in here for offsets.
    line_start = end + 1;

    std::size_t pos = 0;
    while (pos < line.size() && line[pos] == ' ') ++pos;
    const int indent = static_cast<int>(pos);
    const bool blank = pos == line.size() || line[pos] == '#';
    if (block_scalar_parent >= 0) {
      // Empty lines within a block scalar may have no indentation, so they must not end it.
      if (blank || indent > block_scalar_parent) continue;
      block_scalar_parent = -1;
    }
    auto too_deep = [&](std::size_t at) {
      return TooDeep{here + at, line_no, static_cast<int>(at) + 1};
    };
    if (flow == 0 && quote == 0) {
      if (blank) continue;
      if (line.substr(pos, 3) == "---" || line.substr(pos, 3) == "...") {
        indents.clear();
        pos += 3;
      } else {
        while (!indents.empty() && indents.back() >= indent) indents.pop_back();
        indents.push_back(indent);
      }
      // Kept outside the loop because lines inside an open flow collection or quote do not
      // recompute it; their brackets add to the level of the block line that opened them.
      block = static_cast<int>(indents.size());
      // Compact entries open a level each on the same line.
      while (pos < line.size() && (line[pos] == '-' || line[pos] == '?') &&
             (pos + 1 == line.size() || IsBlank(line[pos + 1]))) {
        // The line's indentation has already counted once, so "- - x" at column 0 reaches 1 + 2 =
        // 3.
        if (++block > max_depth) return too_deep(pos);
        ++pos;
        while (pos < line.size() && IsBlank(line[pos])) ++pos;
      }
      if (block > max_depth) return too_deep(pos);
    }
    const std::size_t content_start = flow == 0 && quote == 0 ? pos : 0;
    std::size_t token_start = content_start;
    std::string_view last_token;
    auto end_token = [&](std::size_t at) {
      // An empty token leaves the previous one in place, so trailing blanks or a comment do not
      // hide a block scalar header: "a: > # folded" still ends with ">".
      if (at > token_start) last_token = line.substr(token_start, at - token_start);
      token_start = at + 1;
    };
    for (; pos < line.size(); ++pos) {
      const char c = line[pos];
      if (quote == '\'') {
        if (c == '\'') {
          // A doubled single quote is an escaped quote, so the scalar goes on.
          if (pos + 1 < line.size() && line[pos + 1] == '\'') {
            ++pos;
          } else {
            quote = 0;
          }
        }
        continue;
      }
      if (quote == '"') {
        if (c == '\\') {
          ++pos;
        } else if (c == '"') {
          quote = 0;
        }
        continue;
      }
      if (c == '#' && (pos == 0 || IsBlank(line[pos - 1]))) break;
      if (IsBlank(c)) {
        end_token(pos);
        continue;
      }
      if ((c == '"' || c == '\'') && StartsNode(line, pos, content_start, flow > 0)) {
        quote = c;
      } else if ((c == '[' || c == '{') && (flow > 0 || StartsNode(line, pos, content_start, false))) {
        // With block level 1, as in "a: [[", the 512th bracket gives 1 + 512 = 513 and is refused.
        if (block + ++flow > max_depth) return too_deep(pos);
      } else if ((c == ']' || c == '}') && flow > 0) {
        --flow;
      }
    }
    end_token(pos);
    if (flow == 0 && quote == 0 && IsBlockScalarHeader(last_token)) block_scalar_parent = indent;
  }
  return std::nullopt;
}

}  // namespace vorn::utils::depthlimit
