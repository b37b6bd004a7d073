#include "pkg/utils/command/command.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>

#include "glog/logging.h"
#include "pkg/utils/logging/logging.h"

namespace vorn::utils::command {
namespace {

// Integer flags take base-0 text: "10", "0x1f", "0o17", "010", "1_000".
absl::Status ParseInteger(const std::string& text, int bits, int64_t& out) {
  auto syntax = [&] { return absl::InvalidArgumentError("strconv.ParseInt: parsing \"" + text + "\": invalid syntax"); };
  auto range = [&] { return absl::InvalidArgumentError("strconv.ParseInt: parsing \"" + text + "\": value out of range"); };
  std::string s;
  size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  int base = 10;
  std::string digits = text.substr(i);
  if (digits.size() > 1 && digits[0] == '0') {
    char p = static_cast<char>(std::tolower(static_cast<unsigned char>(digits[1])));
    if (p == 'x') base = 16, digits = digits.substr(2);
    else if (p == 'o') base = 8, digits = digits.substr(2);
    else if (p == 'b') base = 2, digits = digits.substr(2);
    else base = 8, digits = digits.substr(1);
  }
  // Underscores only between digits (or after a base prefix).
  for (size_t k = 0; k < digits.size(); ++k) {
    if (digits[k] == '_') {
      if (k + 1 == digits.size() || digits[k + 1] == '_') return syntax();
      continue;
    }
    s.push_back(digits[k]);
  }
  if (s.empty() || (!digits.empty() && digits[0] == '_' && base == 10)) return syntax();
  unsigned __int128 v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return syntax();
    if (d >= base) return syntax();
    v = v * base + d;
    if (v > (static_cast<unsigned __int128>(1) << 64)) return range();
  }
  const unsigned __int128 max = (static_cast<unsigned __int128>(1) << (bits - 1)) - 1;
  if (negative ? v > max + 1 : v > max) return range();
  out = negative ? -static_cast<int64_t>(v - 1) - 1 : static_cast<int64_t>(v);
  return absl::OkStatus();
}

// Writes a message as the logger formats it, on standard error.
class StderrSink : public google::LogSink {
 public:
  void send(google::LogSeverity severity, const char*, const char* base_filename, int line,
            const google::LogMessageTime& time, const char* message, size_t message_len) override {
    std::cerr << ToString(severity, base_filename, line, time, message, message_len) << std::endl;
  }
};

}  // namespace

Command::Command(std::string name) : name_(std::move(name)) {}

void Command::AddString(const std::string& name, std::string* value, const std::string& usage) {
  flags_.push_back({name, "string", usage, value->empty() ? "" : "\"" + *value + "\"", [value](const std::string& v) {
                      *value = v;
                      return absl::OkStatus();
                    }});
}

void Command::AddInt64(const std::string& name, int64_t* value, const std::string& usage) {
  flags_.push_back({name, "int", usage, *value == 0 ? "" : std::to_string(*value), [value](const std::string& v) {
                      int64_t out;
                      if (auto st = ParseInteger(v, 64, out); !st.ok()) return st;
                      *value = out;
                      return absl::OkStatus();
                    }});
}

void Command::AddInt32(const std::string& name, int32_t* value, const std::string& usage) {
  flags_.push_back({name, "int32", usage, *value == 0 ? "" : std::to_string(*value), [value](const std::string& v) {
                      int64_t out;
                      if (auto st = ParseInteger(v, 32, out); !st.ok()) return st;
                      *value = static_cast<int32_t>(out);
                      return absl::OkStatus();
                    }});
}

void Command::AddPort(const std::string& name, int32_t* value, const std::string& usage) {
  flags_.push_back({name, "int32", usage, *value == 0 ? "" : std::to_string(*value), [value](const std::string& v) {
                      int64_t out;
                      if (auto st = ParseInteger(v, 32, out); !st.ok()) return st;
                      if (out > 65535) {
                        return absl::InvalidArgumentError("port " + std::to_string(out) +
                                                          " out of range: a port is at most 65535 (0 or less: off)");
                      }
                      *value = static_cast<int32_t>(out);
                      return absl::OkStatus();
                    }});
}

const Command::Flag* Command::Find(const std::string& name) const {
  for (const auto& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

absl::Status Command::Parse(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    if (a.size() < 2 || a[0] != '-') {
      return absl::InvalidArgumentError("unknown command \"" + a + "\" for \"" + name_ + "\"");
    }
    if (a[1] != '-') {
      if (a[1] == 'h') return absl::CancelledError("help requested");
      return absl::InvalidArgumentError("unknown shorthand flag: '" + a.substr(1, 1) + "' in " + a);
    }
    std::string name = a.substr(2);
    std::optional<std::string> value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "help") return absl::CancelledError("help requested");
    if (name == "version" && !version.empty()) {
      if (!value || *value == "true") return absl::CancelledError("version requested");
      if (*value == "false") continue;
      return absl::InvalidArgumentError("invalid argument \"" + *value +
                                        "\" for \"--version\" flag: strconv.ParseBool: parsing \"" + *value +
                                        "\": invalid syntax");
    }
    const Flag* flag = Find(name);
    if (flag == nullptr) return absl::InvalidArgumentError("unknown flag: --" + name);
    if (!value) {
      if (i + 1 >= args.size()) return absl::InvalidArgumentError("flag needs an argument: --" + name);
      value = args[++i];
    }
    if (auto st = flag->set(*value); !st.ok()) {
      return absl::InvalidArgumentError("invalid argument \"" + *value + "\" for \"--" + name + "\" flag: " +
                                        std::string(st.message()));
    }
  }
  return absl::OkStatus();
}

std::string Command::Usage() const {
  struct Line {
    std::string name, left, right;
  };
  std::vector<Line> lines;
  for (const auto& f : flags_) {
    Line l{f.name, "      --" + f.name + " " + f.type, f.usage};
    if (!f.default_text.empty()) l.right += " (default " + f.default_text + ")";
    lines.push_back(l);
  }
  lines.push_back({"help", "  -h, --help", "help for " + name_});
  if (!version.empty()) lines.push_back({"version", "      --version", "version for " + name_});
  std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.name < b.name; });
  size_t width = 0;
  for (auto& l : lines) width = std::max(width, l.left.size());
  std::string out = "Usage:\n  " + name_ + " [flags]\n\nFlags:\n";
  for (auto& l : lines) out += l.left + std::string(width - l.left.size() + 3, ' ') + l.right + "\n";
  return out;
}

void Command::Fail(const std::string& text) {
  // Lines logged before the failure come before its text.
  logging::FlushProcessLogs();
  std::cerr << "Error: " << text << "\n" << Usage() << std::endl;
  // A fatal line through a sink alone: the logger's own fatal path would add
  // a crash report to what is the user's mistake. Execute's caller exits 1.
  StderrSink sink;
  google::LogMessage(__FILE__, __LINE__, google::GLOG_FATAL, &sink, false).stream() << text;
}

int Command::Execute(int argc, const char* const* argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto st = Parse(args); !st.ok()) {
    if (absl::IsCancelled(st) && st.message() == "version requested") {
      std::cout << name_ << " version " << version << "\n";
      return 0;
    }
    if (absl::IsCancelled(st)) {
      if (!long_description.empty()) std::cout << long_description << "\n\n";
      std::cout << Usage();
      return 0;
    }
    Fail(std::string(st.message()));
    return 1;
  }
  for (const auto* step : {&pre_run, &run}) {
    if (!*step) continue;
    if (auto st = (*step)(); !st.ok()) {
      Fail(std::string(st.message()));
      return 1;
    }
  }
  return 0;
}

}  // namespace vorn::utils::command
