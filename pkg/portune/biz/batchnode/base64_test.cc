/*
 * Checks the decoder against a table of inputs with either the expected bytes or the exact error
 * text, then checks one PEM block in full. The error cases pin the reported offsets as well as the
 * failure itself.
 */
#include "pkg/portune/biz/batchnode/base64.h"

#include <gtest/gtest.h>

namespace vorn::portune::biz::batchnode {
namespace {

// An empty `error` marks a case that must succeed, so `want` is not looked at when `error` is set.
struct DecodeCase {
  std::string input;
  Base64Alphabet alphabet;
  std::string want;   // decoded bytes, when `error` is empty
  std::string error;  // expected failure text
};

// The offset depends on the kind of failure. "YWJjZA" reads one full group and then two
// characters, so it reports 6 - 2 = 4, while "YW!j" reports the foreign byte itself, at 2. In
// "-_8=" the values 62, 63 and 60 make the bytes fb and ff.
TEST(DecodeBase64Test, PaddedFormsAndGoOffsets) {
  const std::vector<DecodeCase> cases = {
      {"", Base64Alphabet::kStandard, "", ""},
      {"YWJj", Base64Alphabet::kStandard, "abc", ""},
      {"YWI=", Base64Alphabet::kStandard, "ab", ""},
      {"YQ==", Base64Alphabet::kStandard, "a", ""},
      {"YW\r\nJj", Base64Alphabet::kStandard, "abc", ""},
      {"-_8=", Base64Alphabet::kURLSafe, "\xfb\xff", ""},
      {"+/8=", Base64Alphabet::kStandard, "\xfb\xff", ""},
      // Padding is required: an unfinished group fails at its start.
      {"YWJjZA", Base64Alphabet::kURLSafe, "", "illegal base64 data at input byte 4"},
      {"YQ", Base64Alphabet::kStandard, "", "illegal base64 data at input byte 0"},
      // The other alphabet's characters are foreign.
      {"-_8=", Base64Alphabet::kStandard, "", "illegal base64 data at input byte 0"},
      {"+/8=", Base64Alphabet::kURLSafe, "", "illegal base64 data at input byte 0"},
      {"YW!j", Base64Alphabet::kStandard, "", "illegal base64 data at input byte 2"},
      {"Y===", Base64Alphabet::kStandard, "", "illegal base64 data at input byte 1"},
      {"YQ=", Base64Alphabet::kStandard, "", "illegal base64 data at input byte 3"},
      {"YQ=x", Base64Alphabet::kStandard, "", "illegal base64 data at input byte 2"},
      {"YWI=YWJj", Base64Alphabet::kStandard, "", "illegal base64 data at input byte 4"},
  };
  for (const DecodeCase& c : cases) {
    absl::StatusOr<std::string> got = DecodeBase64(c.input, c.alphabet);
    if (c.error.empty()) {
      // ASSERT ends the test here, because reading the value of a failed StatusOr below would
      // abort the program. The input is printed to identify the case.
      ASSERT_TRUE(got.ok()) << c.input << ": " << got.status();
      EXPECT_EQ(*got, c.want) << c.input;
    } else {
      ASSERT_FALSE(got.ok()) << c.input;
      EXPECT_EQ(got.status().message(), c.error) << c.input;
    }
  }
}

TEST(EncodePEMTest, LinesOfSixtyFourCharacters) {
  // 60 bytes are 20 groups of three, hence 80 characters without padding, which split into one
  // line of 64 and one of 16.
  std::string der(60, '\x01');  // 80 base64 characters
  std::string pem = EncodePEM("CERTIFICATE", der);
  EXPECT_EQ(pem,
            "-----BEGIN CERTIFICATE-----\n"
            "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEB\n"
            "AQEBAQEBAQEBAQEB\n"
            "-----END CERTIFICATE-----\n");
}

}  // namespace
}  // namespace vorn::portune::biz::batchnode
