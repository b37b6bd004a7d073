/*
 * Pins both the verdict and the exact error text of the three checks; EXPECT_FALSE on a result
 * means that the optional is empty and the value valid.
 */
#include "pkg/utils/validate/well_known.h"

#include <gtest/gtest.h>

namespace vorn::utils::validate {
namespace {

TEST(EmailTest, ChecksAddressAndHost) {
  EXPECT_FALSE(EmailError("user@example.com"));
  EXPECT_FALSE(EmailError("User <user@EXAMPLE.com>"));
  // As Go's net/mail: a dot-atom domain holds no empty label, so these fail
  // in the address parser before the host check sees them.
  EXPECT_EQ(EmailError("user@example.com."), "mail: no angle-addr");
  EXPECT_EQ(EmailError("a@b..c"), "mail: no angle-addr");
  EXPECT_EQ(EmailError(""), "mail: no address");
  EXPECT_EQ(EmailError("plain"), "mail: no angle-addr");
  EXPECT_EQ(EmailError("<a@b.c> x"), R"(mail: expected single address, got "x")");
  // A hyphen is atom text to the parser, so this address gets as far as the host check.
  EXPECT_EQ(EmailError("a@-b.c"), "hostname parts cannot begin with hyphens");
  // 65 bytes before the @ are one too many, while the whole address, 69 bytes, stays under 254.
  EXPECT_EQ(EmailError(std::string(65, 'a') + "@b.c"), "email address local phrase cannot exceed 64 characters");
  EXPECT_EQ(EmailError("a@b_c"), R"(hostname parts can only contain alphanumeric characters or hyphens, got "_")");
}

TEST(HostnameTest, Limits) {
  EXPECT_FALSE(HostnameError("Example.COM"));
  EXPECT_EQ(HostnameError(std::string(254, 'a')), "hostname cannot exceed 253 characters");
  EXPECT_EQ(HostnameError("a-.b"), "hostname parts cannot end with hyphens");
  // Well under 253 in total, so it is the limit on a single label that answers.
  EXPECT_EQ(HostnameError(std::string(64, 'a')), "hostname part must be non-empty and cannot exceed 63 characters");
}

TEST(UuidTest, Shape) {
  EXPECT_FALSE(UuidError("123e4567-E89B-12d3-a456-426614174000"));
  EXPECT_EQ(UuidError("123e4567e89b12d3a456426614174000"), "invalid uuid format");
  EXPECT_EQ(UuidError(""), "invalid uuid format");
}

}  // namespace
}  // namespace vorn::utils::validate
