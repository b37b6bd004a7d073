#include "pkg/integration/kube/admission/review.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::integration::kube::admission {
namespace {

std::string Review(const std::string& spec) {
  return R"({"apiVersion":"admission.k8s.io/v1","kind":"AdmissionReview","request":{"uid":"u1","operation":"CREATE",)"
         R"("object":{"kind":"EdgeUnit","spec":)" + spec + "}}}";
}

TEST(DecodeAdmissionReview, RefusesDeeplyNestedObjectsBeforeBuildingThem) {
  std::string objects;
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

TEST(DecodeAdmissionReview, KeepsTheObjectsItReads) {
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
