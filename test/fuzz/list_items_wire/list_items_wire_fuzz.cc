// The light list reader over any bytes, read as a list of pods and of
// events: it reads nothing past them (the sanitizers' part), the items it
// shows do not change where it reads, it answers a list that parses only
// from bytes whose top level the parser frames, and where the whole list
// parses, it keeps exactly the items it shows with every other field as
// parsed.
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "google/protobuf/empty.pb.h"
#include "google/protobuf/stubs/logging.h"
#include "google/protobuf/util/message_differencer.h"
#include "pkg/integration/quarn/list_items_wire.h"
#include "pkg/utils/grpc/peer_message.h"
#include "quarn.io/api/core/v1alpha1/event.pb.h"
#include "quarn.io/api/core/v1alpha1/pod.pb.h"
#include "test/fuzz/support/fuzz_target.h"

namespace {

namespace qcore = ::quarn::io::api::core::v1alpha1;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using vorn::integration::quarn::ItemsShownWire;
using vorn::utils::grpc::ParsePeerMessage;

// Namespaces of an even length are shown ("apps", ""), those of an odd
// length ("default") are not.
bool Shows(std::string_view ns) { return ns.size() % 2 == 0; }
bool ShowsAll(std::string_view) { return true; }

void Check(std::string_view bytes, const Message& prototype) {
  const google::protobuf::Descriptor& type = *prototype.GetDescriptor();
  const auto shown = ItemsShownWire(bytes, type, Shows);
  const auto all = ItemsShownWire(bytes, type, ShowsAll);
  if (shown.has_value() != all.has_value()) std::abort();
  if (all && *all != bytes) std::abort();
  if (shown && shown->size() > bytes.size()) std::abort();

  std::unique_ptr<Message> kept(prototype.New());
  const bool kept_parses = shown && ParsePeerMessage(*shown, kept.get()).ok();
  // Not a list cut short at a stray zero, nor one framed by a tag or a
  // length the parser does not take.
  if (kept_parses && !google::protobuf::Empty().ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    std::abort();
  }
  std::unique_ptr<Message> whole(prototype.New());
  if (!ParsePeerMessage(bytes, whole.get()).ok()) return;
  if (!kept_parses) std::abort();

  // The parsed list with only the items shown, each judged alone, as its
  // fields merged into one item: the reader takes the last namespace given.
  const FieldDescriptor* items = type.FindFieldByName("items");
  const Reflection& reflection = *whole->GetReflection();
  std::unique_ptr<Message> want(whole->New());
  want->CopyFrom(*whole);
  reflection.ClearField(want.get(), items);
  for (int i = 0; i < reflection.FieldSize(*whole, items); ++i) {
    const Message& item = reflection.GetRepeatedMessage(*whole, items, i);
    std::unique_ptr<Message> one(prototype.New());
    reflection.AddMessage(one.get(), items)->CopyFrom(item);
    const auto alone = ItemsShownWire(one->SerializeAsString(), type, Shows);
    if (!alone) std::abort();
    if (!alone->empty()) reflection.AddMessage(want.get(), items)->CopyFrom(item);
  }
  if (!google::protobuf::util::MessageDifferencer::Equals(*kept, *want)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The parser's lines about the faults it meets say nothing here.
  static const bool quiet = (google::protobuf::SetLogHandler(nullptr), true);
  (void)quiet;
  const std::string_view bytes = vorn::fuzz::AsText(data, size);
  Check(bytes, qcore::ListPodsResponse::default_instance());
  Check(bytes, qcore::ListEventsResponse::default_instance());
  return 0;
}
