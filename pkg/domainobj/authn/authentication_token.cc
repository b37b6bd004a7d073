/*
 * Reads the Authorization header and trims white space from both ends, leaving the scheme word and
 * the inner spacing as sent.
 */
#include "pkg/domainobj/authn/authentication_token.h"

#include <string_view>

namespace vorn::domainobj::authn {

AuthenticationToken NewAuthenticationTokenWithRequest(const utils::httpserver::Request& request) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  std::string_view value = request.HeaderValue("Authorization");
  const size_t begin = value.find_first_not_of(kSpace);
  // substr at npos would throw, so an empty or blank value ends here.
  if (begin == std::string_view::npos) return AuthenticationToken();
  const size_t end = value.find_last_not_of(kSpace);
  return AuthenticationToken(value.substr(begin, end - begin + 1));
}

}  // namespace vorn::domainobj::authn
