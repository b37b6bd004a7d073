/*
 * Checks the header lookup and the trimming with no header, with two and with a blank one.
 */
#include "pkg/domainobj/authn/authentication_token.h"

#include <gtest/gtest.h>

namespace vorn::domainobj::authn {
namespace {

TEST(AuthenticationTokenTest, FirstHeaderTrimmed) {
  utils::httpserver::Request request;
  EXPECT_EQ(NewAuthenticationTokenWithRequest(request), "");
  // The lowercase name must match too, and the first of the two entries wins.
  request.headers = {{"authorization", " \tBearer abc.def.ghi  "}, {"Authorization", "Bearer second"}};
  EXPECT_EQ(NewAuthenticationTokenWithRequest(request), "Bearer abc.def.ghi");
  request.headers = {{"Authorization", "   "}};
  EXPECT_EQ(NewAuthenticationTokenWithRequest(request), "");
}

}  // namespace
}  // namespace vorn::domainobj::authn
