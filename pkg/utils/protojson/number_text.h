// Numbers as the JSON forms write them.
#pragma once

#include <charconv>
#include <cmath>
#include <string>

namespace vorn::utils::protojson::internal {

template <typename T>
void AppendInt(std::string* out, T v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof(buf), v);
  out->append(buf, res.ptr);
}

// The JSON float form: shortest text, exponent form below 1e-6 and
// from 1e21 on, "e-07" shortened to "e-7".
template <typename T>
void AppendFloat(std::string* out, T v) {
  const double abs = std::fabs(static_cast<double>(v));
  const bool exp = abs != 0 && (abs < 1e-6 || abs >= 1e21);
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof(buf), v, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::size_t n = res.ptr - buf;
  if (exp && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out->append(buf, n);
}

}  // namespace vorn::utils::protojson::internal
