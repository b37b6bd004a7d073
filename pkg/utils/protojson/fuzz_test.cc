// A bounded fuzz of the decoder: mutations of valid texts, a fixed seed, every
// profile. Each input must give a result or a clear error, never a crash.
#include <gtest/gtest.h>

#include <random>

#include "pkg/utils/protojson/codec.h"
#include "pkg/utils/protojson/testdata/fixture2.pb.h"
#include "pkg/utils/protojson/testdata/fixture3.pb.h"

namespace vorn::utils::protojson {
namespace {

namespace fx = vorn::utils::protojson::testdata;
namespace kube = vorn::utils::protojson::testdata::kube;

// The order matters: the test picks a seed and a message type with the same index, round % 3, so a
// new seed needs a matching target. Neighbouring literals without a comma join into one text.
const char* const kSeeds[] = {
    R"({"metadata":{"name":"u1","generation":"3","creationTimestamp":"2023-11-14T22:13:20Z","labels":{"a":"b"}},)"
    R"("spec":{"clusterRef":"c1","replicas":2,"hostIps":["10.0.0.1"],"data":"AQL/","size":"18","phase":"Running",)"
    R"("check":true,"url":"x","byNumber":{"9":"nine"},"phases":[1,"Failed"]},"status":{"conditions":[{"type":"R",)"
    R"("lastHeartbeatTime":"5"}],"addons":{"a":{"message":"\u00e9\ud83d\ude00"}}}})",
    R"({"items":[{"metadata":{"name":"a"}},{"spec":{"ratio":1.5e3,"limit":-4}}],"pagination":{"page":1,"pageSize":10}})",
    R"({"kind":"D","metadata":{"name":"n","managedFields":[{"time":{"seconds":1,"nanos":2},"fieldsV1":{"Raw":"AA=="}}]},)"
    R"("containers":[{"name":"c","resources":{"limits":{"cpu":2}}}],"status":{"state":1},"operator":"replace"})",
};

std::string Mutate(std::string s, std::mt19937& rng) {
  // The list holds a NUL byte, so its length is taken from sizeof less the terminator; strlen
  // would stop short.
  static const char kAlphabet[] = "{}[]\",:0123456789.-+eE tfnul\\/abcxyz\x00\xff\xc3\xa9";
  const int edits = 1 + static_cast<int>(rng() % 4);
  // A cut at position 0 leaves nothing, and rng() % s.size() would then divide by zero, so the
  // loop ends early.
  for (int i = 0; i < edits && !s.empty(); ++i) {
    const std::size_t pos = rng() % s.size();
    switch (rng() % 5) {
      case 0: s[pos] = kAlphabet[rng() % (sizeof(kAlphabet) - 1)]; break;
      case 1: s.insert(pos, 1, kAlphabet[rng() % (sizeof(kAlphabet) - 1)]); break;
      case 2: s.erase(pos, 1 + rng() % 3); break;
      case 3: s = s.substr(0, pos); break;
      case 4: s.insert(pos, s.substr(rng() % s.size(), rng() % 16)); break;
    }
  }
  return s;
}

TEST(DecoderFuzzTest, MutatedInputsNeverCrash) {
  std::mt19937 rng(20240501);
  int accepted = 0;
  for (int round = 0; round < 4000; ++round) {
    const std::string input = Mutate(kSeeds[round % 3], rng);
    for (Profile p : {Profile::kRest, Profile::kOwn, Profile::kKube}) {
      fx::Unit unit;
      fx::UnitList list;
      kube::Deployment dep;
      google::protobuf::Message* targets[] = {&unit, &list, &dep};
      google::protobuf::Message* m = targets[round % 3];
      const absl::Status s = Decode(input, p, m);
      if (s.ok()) {
        ++accepted;
        // Whatever was read can be written again.
        (void)Encode(*m, p);
      } else {
        // Bad text must be reported as an invalid argument; an internal error from the codec or a
        // hook fails the test.
        EXPECT_EQ(s.code(), absl::StatusCode::kInvalidArgument) << s;
        EXPECT_FALSE(s.message().empty());
      }
    }
  }
  // Without this the test would also pass if the decoder refused every input.
  EXPECT_GT(accepted, 0);
}

TEST(DecoderFuzzTest, DeepNestingIsRefused) {
  std::string deep(100000, '[');
  fx::Unit unit;
  // The 100000 brackets are never closed, so the text is incomplete as well as deep. The test
  // holds only if the depth limit is reported before the missing end is.
  const absl::Status s = Decode(R"({"unknown":)" + deep, Profile::kRest, &unit);
  EXPECT_EQ(s.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_NE(s.message().find("nested too deeply"), std::string::npos) << s;
}

}  // namespace
}  // namespace vorn::utils::protojson
