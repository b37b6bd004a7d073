/*
 * Builds JSON string literals and makes existing JSON text HTML-safe. AppendJsonString sorts each
 * byte through a table built at compile time and copies untouched stretches in one piece, stopping
 * only for bytes that need a decision. EscapeHTMLInJSON works on finished JSON, so it leaves
 * quotes and backslashes alone and rewrites only markup characters and, on request, the two line
 * separators.
 */
#include "pkg/utils/jsonescape/json_escape.h"

#include <array>
#include <cstdint>

#include "pkg/utils/textconv/utf8.h"

namespace vorn::utils::jsonescape {
namespace {

// 0: copy; 1: needs escaping; 2: HTML-special; 3: non-ASCII lead byte.
constexpr std::array<uint8_t, 256> MakeClass() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  t['<'] = 2;
  t['>'] = 2;
  t['&'] = 2;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 3;
  return t;
}
constexpr std::array<uint8_t, 256> kClass = MakeClass();
constexpr char kHex[] = "0123456789abcdef";

void AppendU(std::string* out, unsigned v) {
  char buf[6] = {'\\', 'u', kHex[(v >> 12) & 0xF], kHex[(v >> 8) & 0xF], kHex[(v >> 4) & 0xF], kHex[v & 0xF]};
  out->append(buf, 6);
}

}  // namespace

bool AppendJsonString(std::string* out, std::string_view s, const EscapeOptions& options) {
  out->push_back('"');
  // s[run, i) is text scanned but not yet copied. Each escape first flushes it, then moves run
  // past the escaped input; skipping either step would lose or repeat bytes.
  std::size_t run = 0;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const uint8_t cls = kClass[c];
    if (cls == 0 || (cls == 2 && !options.html_safe)) {
      ++i;
      continue;
    }
    if (cls == 3) {
      char32_t r;
      const std::size_t w = textconv::DecodeRune(s, i, &r);
      // Valid non-ASCII takes at least two bytes, so width 1 here means invalid input. Advancing
      // one byte at a time turns C0 AF into two replacements.
      if (w == 1) {
        if (options.keep_invalid) {
          // run stays put, so the bad byte goes out with the surrounding text.
          i += 1;
          continue;
        }
        if (!options.replace_invalid) return false;
        out->append(s.substr(run, i - run));
        if (options.escape_replacement) {
          AppendU(out, textconv::kReplacementChar);
        } else {
          out->append("\xef\xbf\xbd");
        }
        i += 1;
        run = i;
        continue;
      }
      if (options.html_safe && (r == 0x2028 || r == 0x2029)) {
        out->append(s.substr(run, i - run));
        AppendU(out, r);
        i += w;
        run = i;
        continue;
      }
      i += w;
      continue;
    }
    out->append(s.substr(run, i - run));
    switch (c) {
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\t': out->append("\\t"); break;
      case '\b':
      case '\f':
        if (options.short_backspace_formfeed) {
          out->append(c == '\b' ? "\\b" : "\\f");
        } else {
          AppendU(out, c);
        }
        break;
      default: AppendU(out, c); break;
    }
    ++i;
    run = i;
  }
  out->append(s.substr(run));
  out->push_back('"');
  return true;
}

void EscapeHTMLInJSON(std::string& json, bool line_separators) {
  std::string out;
  out.reserve(json.size() + 16);
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (line_separators && c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // With the loop's own increment this skips all three bytes of the separator.
      i += 2;
    } else {
      out += c;
    }
  }
  json.swap(out);
}

}  // namespace vorn::utils::jsonescape
