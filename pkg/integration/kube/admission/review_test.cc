/*
 * Tests decoding together with the uid scan, mostly on bodies that must fail. Review wraps a spec
 * in a complete request, so a test varies just the part it is about. The cases check exact error
 * texts and columns, which ties them to the wrapper's length.
 */
#include "pkg/integration/kube/admission/review.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::integration::kube::admission {
namespace {

// The text ahead of the spec is 139 characters long, so a change to it moves the columns expected
// below.
std::string Review(const std::string& spec) {
  return R"({"apiVersion":"admission.k8s.io/v1","kind":"AdmissionReview","request":{"uid":"u1","operation":"CREATE",)"
         R"("object":{"kind":"EdgeUnit","spec":)" + spec + "}}}";
}

TEST(DecodeAdmissionReview, RefusesDeeplyNestedObjectsBeforeBuildingThem) {
  std::string objects;
  // Gives {"a":{"a":...1}} with matching braces. Both inputs are well-formed JSON, so depth is the
  // reason left for refusing them.
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  objects += "1" + std::string(100000, '}');
  for (const std::string& spec : {std::string(50000, '[') + std::string(50000, ']'), objects}) {
    auto review = DecodeAdmissionReview(Review(spec));
    ASSERT_FALSE(review.ok());
    EXPECT_EQ(review.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_NE(review.status().message().find("JSON nested too deeply"), std::string::npos) << review.status();
    // The webhook answers it as any undecodable review.
    const AdmissionResponse response = ToAdmissionResponse(500, review.status());
    EXPECT_FALSE(response.allowed);
    EXPECT_EQ(response.code, 500);
  }
}

// A number past a double's range is named as such, and the uid read before
// it is kept for the answer.
TEST(DecodeAdmissionReview, ANumberOutOfRangeIsNamedAndTheUidReadBeforeItKept) {
  struct Case {
    std::string body;
    std::string error;  // empty: decodes
    std::string uid;
  } cases[] = {
      {Review(R"({"replicas":1e400})"), "parse error at line 1, column 152: number 1e400 out of range", "u1"},
      {Review(R"({"replicas":-1e400})"), "parse error at line 1, column 152: number -1e400 out of range", "u1"},
      {R"({"request":{"object":{"n":1e400},"uid":"late"}})", "parse error at line 1, column 27: number 1e400 out of range",
       ""},
      {R"({"request":{"object":{"uid":"inner"},"uid":"u2"},"x":})", "parse error at line 1, column 54: invalid character '}'",
       "u2"},
      {R"({"uid":"top","request":{"uid":7}})", "Object 'Kind' is missing in the request body", ""},
      {Review("{}"), "", "u1"},
  };
  // In the first case 139 wrapper characters and the 12 of {"replicas": come before the number, so
  // it starts at column 152. The "late" uid stands after the fault and is not seen; "inner" and
  // "top" stand at the wrong depth.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.body);
    auto review = DecodeAdmissionReview(tc.body);
    // The message of an OK status is empty, so an empty error also asserts that decoding
    // succeeded.
    EXPECT_EQ(std::string(review.status().message()), tc.error);
    EXPECT_EQ(ReadableRequestUid(tc.body), tc.uid);
  }
}

TEST(DecodeAdmissionReview, KeepsTheObjectsItReads) {
  // The 400 arrays sit inside three objects, 403 levels in all, which must stay within the depth
  // limit.
  auto review = DecodeAdmissionReview(Review(std::string(400, '[') + std::string(400, ']')));
  ASSERT_TRUE(review.ok()) << review.status();
  ASSERT_TRUE(review->request);
  EXPECT_EQ(review->request->uid, "u1");
  EXPECT_EQ(review->request->object["kind"], "EdgeUnit");
  EXPECT_TRUE(review->request->object["spec"].is_array());
  EXPECT_TRUE(review->request->old_object.is_null());
}

}  // namespace
}  // namespace vorn::integration::kube::admission
