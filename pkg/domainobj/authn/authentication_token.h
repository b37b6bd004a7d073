// The caller's bearer token as an HTTP client sent it.
#pragma once

#include <string>

#include "pkg/utils/httpserver/server.h"

namespace vorn::domainobj::authn {

// "Bearer <token>" as sent; the word "Bearer" is part of it.
using AuthenticationToken = std::string;

// The first Authorization header without surrounding white space; empty
// when the request has none.
AuthenticationToken NewAuthenticationTokenWithRequest(const utils::httpserver::Request& request);

}  // namespace vorn::domainobj::authn
