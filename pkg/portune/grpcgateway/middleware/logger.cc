/*
 * Logs each request that the skip rules do not exempt. RequestLogger builds the opening of the
 * line before the inner handler runs, swaps in a WrapResponseWriter to record status and bytes,
 * and completes the line once the handler returns or throws. The text then goes to the formatter's
 * logger, by default PrintLine, which puts a date-time head cached per thread in front and passes
 * the whole line to the process's log writer.
 */
#include "pkg/portune/grpcgateway/middleware/logger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "pkg/portune/grpcgateway/middleware/skip_matcher.h"
#include "pkg/portune/grpcgateway/middleware/wrap_writer.h"
#include "pkg/utils/logging/line_writer.h"

namespace vorn::portune::grpcgateway::middleware {
namespace {

constexpr const char* kNGreen = "\x1b[32m";
constexpr const char* kNYellow = "\x1b[33m";
constexpr const char* kNRed = "\x1b[31m";
constexpr const char* kNCyan = "\x1b[36m";
constexpr const char* kBMagenta = "\x1b[35;1m";
constexpr const char* kBBlue = "\x1b[34;1m";
constexpr const char* kBGreen = "\x1b[32;1m";
constexpr const char* kBCyan = "\x1b[36;1m";
constexpr const char* kBYellow = "\x1b[33;1m";
constexpr const char* kBRed = "\x1b[31;1m";
constexpr const char* kReset = "\x1b[0m";

// The coloured printing step: colour, the text `write` appends in place,
// reset; or the text alone. In place, the line is built without a string of
// its own for each part.
template <typename Write>
void CWIn(std::string& buf, bool color, const char* code, Write write) {
  if (color) buf.append(code);
  write();
  if (color) buf.append(kReset);
}

void CW(std::string& buf, bool color, const char* code, std::string_view text) {
  CWIn(buf, color, code, [&] { buf.append(text); });
}

// ".12345" of v / 10^prec without trailing zeros (nothing for 0); v becomes
// the integer part.
std::string Frac(uint64_t& v, int prec) {
  std::string digits;
  bool print = false;
  // Digits come off from the right, and a zero is kept only after a nonzero digit was seen:
  // 12345000 with prec 6 gives .345 and leaves 12 in v.
  for (int i = 0; i < prec; ++i) {
    const int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) digits.insert(digits.begin(), '.');
  return digits;
}

// The status as "%03d" writes it.
std::string StatusText(int status) {
  // The digit arithmetic below holds for 0 to 999 only; a status of 0 comes out as 000.
  if (status < 0 || status > 999) return absl::StrFormat("%03d", status);
  return {static_cast<char>('0' + status / 100), static_cast<char>('0' + status / 10 % 10),
          static_cast<char>('0' + status % 10)};
}

// The date-time head changes once a second; each thread keeps its own.
const std::string& CachedDateTimeHead() {
  // The current time is not -1, so the first call on each thread fills the head.
  thread_local std::time_t at = -1;
  thread_local std::string head;
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  if (secs != at) {
    at = secs;
    head = DateTimeHead(now);
  }
  return head;
}

// Handed to the process's log writer whole, so lines of concurrent requests
// never interleave and a standard output nobody reads never holds up an
// answer (the line is dropped and counted instead).
void PrintLine(const std::string& line) {
  thread_local std::string whole;
  whole.assign(CachedDateTimeHead());
  whole.append(line);
  whole.push_back('\n');
  utils::logging::LineWriter::Process().Write(STDOUT_FILENO, whole);
}

}  // namespace

std::string DurationText(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  const bool neg = n < 0;
  // Negating the smallest int64 would overflow, so n + 1 is negated and the 1 added back as
  // unsigned: -5 gives 4 + 1.
  uint64_t u = neg ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
  std::string out;
  if (u < 1000000000ull) {
    const char* unit;
    int prec;
    if (u < 1000) {
      unit = "ns";
      prec = 0;
    } else if (u < 1000000) {
      unit = "\xc2\xb5s";
      prec = 3;
    } else {
      unit = "ms";
      prec = 6;
    }
    const std::string frac = Frac(u, prec);
    out = std::to_string(u) + frac + unit;
  } else {
    // Frac leaves the whole seconds in u. 123500000000 gives .5 and 123, so 3.5s is written and 2m
    // put in front. Minutes are written whenever hours are, which makes one hour 1h0m0s.
    const std::string frac = Frac(u, 9);
    out = std::to_string(u % 60) + frac + "s";
    u /= 60;
    if (u > 0) {
      out = std::to_string(u % 60) + "m" + out;
      u /= 60;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

std::string DateTimeHead(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y/%m/%d %H:%M:%S ", &tm);
  return buf;
}

bool IsTTY() {
  static const bool tty = [] {
    struct stat st {};
    if (fstat(STDOUT_FILENO, &st) != 0) return false;
    return S_ISCHR(st.st_mode);
  }();
  return tty;
}

Middleware RequestLogger(DefaultLogFormatter formatter) {
  // Empty hooks are filled once, when the layer is built, so requests call both without a check.
  if (!formatter.logger) formatter.logger = PrintLine;
  if (!formatter.is_tty) formatter.is_tty = IsTTY;
  return [f = std::move(formatter)](Handler next) -> Handler {
    return [f, next = std::move(next)](Exchange& ex) {
      if (SkipLoggerMatcher().MatchSkip(ex.request.method, ex.decoded_path)) {
        next(ex);
        return;
      }
      const bool color = !f.no_color && f.is_tty();
      std::string buf;
      buf.reserve(160);
      CW(buf, color, kNCyan, "\"");
      CWIn(buf, color, kBMagenta, [&] { absl::StrAppend(&buf, ex.request.method, " "); });
      const std::string_view host = ex.request.HeaderValue("Host");
      CWIn(buf, color, kNCyan, [&] {
        absl::StrAppend(&buf, ex.request.tls ? "https" : "http", "://", absl::string_view(host.data(), host.size()),
                        ex.request.target, " HTTP/", ex.request.version / 10, ".", ex.request.version % 10, "\" ");
      });
      buf.append("from ");
      // A colon marks an IPv6 address, which needs brackets to keep its port apart, as in
      // [::1]:40000.
      if (ex.request.remote_address.find(':') != std::string::npos) {
        absl::StrAppend(&buf, "[", ex.request.remote_address, "]:", ex.request.remote_port);
      } else {
        absl::StrAppend(&buf, ex.request.remote_address, ":", ex.request.remote_port);
      }
      buf.append(" - ");

      WrapResponseWriter wrapper(*ex.writer);
      // The wrapper lives in this stack frame, so the outer writer must be back in place before
      // the frame ends; write_entry restores it first, on the normal and the throwing path alike.
      utils::httpserver::ResponseWriter* outer = ex.writer;
      // A steady clock is not moved when the wall time is set, so the duration cannot go negative.
      const auto start = std::chrono::steady_clock::now();
      auto write_entry = [&] {
        ex.writer = outer;
        const int status = wrapper.Status();
        // Status 0, left when no status was recorded, shares the first band with 1xx.
        const char* sc = status < 200 ? kBBlue : status < 300 ? kBGreen : status < 400 ? kBCyan
                         : status < 500 ? kBYellow : kBRed;
        CW(buf, color, sc, StatusText(status));
        CWIn(buf, color, kBBlue, [&] { absl::StrAppend(&buf, " ", wrapper.BytesWritten(), "B"); });
        buf.append(" in ");
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const char* ec = elapsed < std::chrono::milliseconds(500) ? kNGreen
                         : elapsed < std::chrono::seconds(5)      ? kNYellow
                                                                  : kNRed;
        CW(buf, color, ec, DurationText(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)));
        f.logger(buf);
      };
      ex.writer = &wrapper;
      try {
        next(ex);
      } catch (...) {
        // The line is written before the failure travels on, so it shows the status known at this
        // point: 000 if the handler threw before writing.
        write_entry();
        throw;
      }
      write_entry();
    };
  };
}

Handler Logger(Handler next) { return RequestLogger({})(std::move(next)); }

}  // namespace vorn::portune::grpcgateway::middleware
