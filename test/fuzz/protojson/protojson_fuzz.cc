// The JSON codec in its three profiles: every text decodes into the fixture
// messages or fails with InvalidArgument, and whatever decodes encodes again.
#include <cstdlib>

#include "pkg/utils/protojson/codec.h"
#include "pkg/utils/protojson/testdata/fixture2.pb.h"
#include "pkg/utils/protojson/testdata/fixture3.pb.h"
#include "test/fuzz/support/fuzz_target.h"

namespace protojson = vorn::utils::protojson;
namespace fx = vorn::utils::protojson::testdata;

// Decodes one input nine times, into three message types under each of three profiles, and aborts
// when a failure breaks the rule. Encoded output is dropped, since only a crash while encoding
// counts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = vorn::fuzz::AsText(data, size);
  for (protojson::Profile profile : {protojson::Profile::kRest, protojson::Profile::kOwn, protojson::Profile::kKube}) {
    // Declared inside the loop so that no profile decodes into what an earlier one left.
    fx::Unit unit;
    fx::UnitList list;
    fx::kube::Deployment deployment;
    // The casts give the braced list one element type, without which it would not compile.
    for (google::protobuf::Message* m : {static_cast<google::protobuf::Message*>(&unit),
                                         static_cast<google::protobuf::Message*>(&list),
                                         static_cast<google::protobuf::Message*>(&deployment)}) {
      const absl::Status st = protojson::Decode(text, profile, m);
      if (!st.ok()) {
        // A rejection must also say why: an empty message aborts.
        if (st.code() != absl::StatusCode::kInvalidArgument || st.message().empty()) std::abort();
        continue;
      }
      (void)protojson::Encode(*m, profile);
    }
  }
  return 0;
}
