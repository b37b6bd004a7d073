#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn::utils::validate {

// The checks behind the well-known string rules; each gives the text that
// becomes the cause of the field's failure, or nothing when the value is valid.

// RFC 5322 address (a display name with the address in angle brackets is
// accepted), then the length limits and the host check.
std::optional<std::string> EmailError(std::string_view value);

// Labels of a-z, 0-9 and "-" (after lower-casing), 1 to 63 bytes each, no
// hyphen at either end, at most 253 bytes; one trailing "." allowed.
std::optional<std::string> HostnameError(std::string_view value);

// 8-4-4-4-12 hexadecimal digits.
std::optional<std::string> UuidError(std::string_view value);

}  // namespace vorn::utils::validate
