// A list writes the cached units straight into its answer. It must give what
// converting a copy of each unit to a message of its own and merging that
// into the answer gave, to the byte: REST JSON and message alike.
#include <gtest/gtest.h>

#include "absl/synchronization/mutex.h"
#include "google/protobuf/text_format.h"
#include "google/protobuf/util/message_differencer.h"
#include "pkg/integration/userresources/testing/fake_visible_resources.h"
#include "pkg/portune/biz/edgeunit/edgeunit_fixture.h"
#include "pkg/portune/biz/edgeunit/testing/fixed_units.h"
#include "pkg/portune/service/core/v1beta1/edgeunit_service.h"
#include "pkg/utils/protojson/codec.h"
#include "pkg/utils/protowire/items_wire.h"

namespace vorn::portune::service::core::v1beta1 {
namespace {

namespace biz = ::vorn::portune::biz::edgeunit;
namespace cr = ::vorn::api::crds::core::v1beta1;
namespace kube = ::vorn::kubeclient;

// Builds four units in a fixed order: bare, created, full, foreign. The number matters to the
// tests below: a request for page 2 with three units a page must still find something there, so
// dropping one of the four would trip the check for a non-empty list.
std::vector<std::shared_ptr<const biz::EdgeUnit>> Units() {
  std::vector<std::shared_ptr<const biz::EdgeUnit>> units;
  auto add = [&](const std::function<void(biz::EdgeUnit&)>& fill) {
    auto u = std::make_shared<biz::EdgeUnit>();
    fill(*u);
    units.push_back(std::move(u));
  };
  // Only the name is set, so unset times, empty maps and zero numbers have to come out alike both
  // ways.
  add([](biz::EdgeUnit& u) { u.metadata.name = "bare"; });
  add([](biz::EdgeUnit& u) {  // as a REST create leaves it
    u.metadata.name = "created";
    u.metadata.uid = "5f0c1a2b-3c4d";
    u.metadata.resource_version = "734001";
    u.metadata.generation = 1;
    u.metadata.creation_timestamp = kube::Time::FromSeconds(1700000300);
    u.spec.cluster_ref = "c1";
    u.spec.kubeedge_version = "v1.17.0";
    u.spec.manage_type = "internal";
    u.spec.replicas = 1;
    u.spec.cloud_core_protocol.cloudcore_host = "10.1.1.1";
  });
  add([](biz::EdgeUnit& u) {  // every part, as a real API server and the controller fill it
    u.metadata.name = "full";
    u.metadata.generate_name = "full-";
    u.metadata.namespace_ = "ns";
    u.metadata.uid = "u-1";
    u.metadata.resource_version = "9";
    u.metadata.generation = 4;
    u.metadata.creation_timestamp = kube::Time::FromSeconds(1700000100);
    u.metadata.deletion_timestamp = kube::Time::FromSeconds(1700000900);
    u.metadata.deletion_grace_period_seconds = 30;
    u.metadata.labels = {{"b", "2"}, {"a", "1"}, {"vorn.io/cluster", "c2"}};
    // Angle brackets, an ampersand, quotes, a newline and non-ASCII text are characters a JSON
    // writer may escape in more than one way, so two differing encoders would part here first.
    u.metadata.annotations = {{"note", "<b>&\"quoted\"\n</b>"}, {"zh", "边缘单元"}};
    u.metadata.finalizers = {"edgeunit.vorn.io/finalizer", "other"};
    u.metadata.owner_references = {{.api_version = "v1", .kind = "Thing", .name = "t", .uid = "t-1", .controller = true},
                                   {.api_version = "v2", .kind = "Other", .name = "o", .uid = "o-1",
                                    .block_owner_deletion = false}};
    // Three kinds of entry: one whose time has an offset (10:00+02:00 is 08:00 in UTC), one that
    // is no object at all, and one with an unreadable time and null fields. Both ways of building
    // the list must treat them alike.
    u.metadata.managed_fields = kube::Json::parse(R"([
      {"manager":"portune","operation":"Update","apiVersion":"core.vorn.io/v1beta1","time":"2026-12-01T10:00:00+02:00",
       "fieldsType":"FieldsV1","fieldsV1":{"f:spec":{".":{},"f:clusterRef":{}}}},
      "not an entry",
      {"manager":"stewel","operation":"Update","time":"not a time","fieldsV1":null,"subresource":"status"}])");
    u.spec.cluster_ref = "c2";
    u.spec.kubeedge_version = "v1.12.1";
    u.spec.manage_type = "external";
    u.spec.replicas = 3;
    // The tab must be escaped in JSON, while U+2028 may be written raw or escaped; the REST text
    // has to agree on both.
    u.spec.description = "tab\there, a \u2028 line separator";
    u.spec.kubeedge_mqtt_enable = false;
    u.spec.delete_namespace = true;
    u.spec.customize_repository = cr::CustomizeRepository{"h", "r", "u", "secret", "k"};
    u.spec.resource_policy_ref = cr::ResourcePolicyRef{"small", "core.vorn.io/v1alpha1"};
    // The numbers 1 to 5 all differ, so a field written into its neighbour's place by one of the
    // two ways shows up as a difference.
    u.spec.cloud_core_protocol = {"10.0.0.1,10.0.0.2", std::vector<std::string>{"quic", "websocket", "tcp"}, 1, 2, 3, 4, 5};
    u.status.phase = "Running";
    // Totals and available counts are all different from each other for the same reason: 3 and 2,
    // 5 and 4, 12 and 11.
    u.status.total_nodes = 3;
    u.status.available_nodes = 2;
    u.status.total_deployments = 5;
    u.status.available_deployments = 4;
    u.status.total_pods = 12;
    u.status.available_pods = 11;
    u.status.addons = {{"edgemesh", {true, "1.2.0"}}, {"cloudcore", {false, ""}}};
    // Each condition leaves a different one of its two times empty, so a missing time is tried in
    // both places.
    u.status.conditions = {{"False", kube::Time::FromSeconds(20), {}, "boom", "cloudcore"},
                           {"Maybe", {}, kube::Time::FromSeconds(30), "", "agent"}};
  });
  add([](biz::EdgeUnit& u) {  // texts another client wrote; a repository without password
    u.metadata.name = "foreign";
    u.metadata.creation_timestamp = kube::Time::FromSeconds(1700000300);
    u.spec.manage_type = "other";
    // The list is assigned but empty, whereas the units "bare" and "created" never assign it.
    u.spec.cloud_core_protocol.protocol_types = std::vector<std::string>{};
    u.spec.customize_repository = cr::CustomizeRepository{.registry = "r"};
    u.status.phase = "Gone";
  });
  return units;
}

// The list as it was built before: each unit copied out of the cache,
// converted to a message of its own and merged into the answer.
edgeunitpb::EdgeUnitListResponse CopiedList(const std::vector<std::shared_ptr<const biz::EdgeUnit>>& units,
                                            const edgeunitpb::EdgeUnitListRequest& req) {
  // Only the paging values of the request are used here. Its other fields, such as the search
  // text, do not narrow the expected list, so a caller that sets them must pass in units that
  // already match.
  auto options = biz::ListOptionsForPage(req.page(), req.page_size());
  biz::testing::FixedUnits informer(units);
  auto page = biz::List(informer, {}, options);
  EXPECT_TRUE(page.ok()) << page.status();
  edgeunitpb::EdgeUnitListResponse out;
  for (const auto& cached : page->items) {
    // The conversion is handed a pointer to a private copy, which keeps the shared cached unit out
    // of its reach.
    biz::EdgeUnit copy = *cached;
    auto msg = biz::ConvEdgeUnitToProto<edgeunitpb::EdgeUnit>(&copy);
    auto& item = *out.add_items();
    item = std::move(*msg);
    // The read accessors return default messages for absent parts and create nothing, so a unit
    // without a repository does not gain an empty one. Only a non-empty password becomes the mask:
    // "full" is masked, while "foreign", which has a repository but no password, keeps it empty.
    if (!item.spec().customizerepository().password().empty()) {
      item.mutable_spec()->mutable_customizerepository()->set_password(std::string(biz::kPasswordMask));
    }
  }
  *out.mutable_pagination() = biz::ListPagination(req.page(), req.page_size(), page->total);
  return out;
}

// Leaves the context without a kept answer, so the service has to fill the message itself, and
// compares that message with the reference list as fields, as REST JSON and by serialized size.
TEST(EdgeUnitListAnswerTest, SameAsCopyingEachCachedUnit) {
  const auto units = Units();
  EdgeUnitService svc({.wscli = std::make_shared<integration::userresources::testing::FakeVisibleResources>(),
                       .edgeunit_informer = std::make_shared<biz::testing::FixedUnits>(units)});
  // These cover an unpaged list, the defaults, a full first page, a last page that is only partly
  // filled, and a size given without a page.
  for (const char* request : {"page: -1", "", "page: 1 page_size: 2", "page: 2 page_size: 3", "page_size: 3"}) {
    edgeunitpb::EdgeUnitListRequest req;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(request, &req));
    auto ctx = biz::testing::CallOf({.platform_role = true, .admin = true});
    google::protobuf::Arena arena;
    // The arena owns the answer, so it must not be deleted and is gone at the end of this round.
    // The reference list lives outside any arena, which also sets the two kinds of allocation
    // against each other.
    auto* got = google::protobuf::Arena::CreateMessage<edgeunitpb::EdgeUnitListResponse>(&arena);
    ASSERT_TRUE(svc.ListEdgeUnit(ctx, req, *got).ok()) << request;
    const auto want = CopiedList(units, req);
    // Two empty lists would be equal and prove nothing, so each request here must select at least
    // one unit.
    ASSERT_GT(want.items_size(), 0) << request;

    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*got, want)) << request;
    auto got_json = utils::protojson::Encode(*got, utils::protojson::Profile::kRest);
    auto want_json = utils::protojson::Encode(want, utils::protojson::Profile::kRest);
    ASSERT_TRUE(got_json.ok() && want_json.ok()) << request;
    EXPECT_EQ(*got_json, *want_json) << request;
    EXPECT_EQ(got->SerializeAsString().size(), want.SerializeAsString().size()) << request;
  }
}

// The text as the REST door writes it from what the handler left in `text`.
std::string DoorText(const google::protobuf::Message& response, const domainobj::keys::RestText& text) {
  // A kept answer comes in one of two shapes: a finished text in `whole`, which is sent as it
  // stands, or separate item texts that are set into the encoding of the rest of the response. A
  // failed encoding is reported and gives an empty string, so the caller's comparison fails too.
  if (!text.whole.empty()) return std::string(text.whole);
  auto json = utils::protojson::EncodeRestWithItems(response, text.items_field, text.items);
  EXPECT_TRUE(json.ok()) << json.status();
  return json.ok() ? *json : "";
}

// The bytes as the gRPC door sends them from what the handler left in `wire`.
std::string DoorBytes(const google::protobuf::Message& response, const domainobj::keys::WireBytes& wire) {
  // The finished bytes are looked at first, as with the text. Without them there must be an items
  // field, since otherwise nothing was kept and the door would have to serialize the message.
  if (!wire.whole.empty()) return std::string(wire.whole);
  EXPECT_NE(wire.items_field, nullptr) << "no bytes kept";
  auto bytes = utils::protowire::SerializeWithItems(response, wire.items_field, wire.items);
  EXPECT_TRUE(bytes.ok()) << bytes.status();
  return bytes.ok() ? *bytes : "";
}

// Maps go out in no fixed order: bytes are compared as the message they
// read as, and by their size.
template <class Msg>
void ExpectBytesOf(const std::string& bytes, const Msg& want, const std::string& what) {
  // The fatal check only leaves this helper, not the test that called it, so the caller goes on
  // with its next request.
  Msg got;
  ASSERT_TRUE(got.ParseFromString(bytes)) << what;
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(got, want)) << what;
  // Parsing alone is forgiving: a single-valued field written twice reads as its last value and
  // compares equal. The extra bytes show in the size, which does not depend on the order of map
  // entries.
  EXPECT_EQ(bytes.size(), want.ByteSizeLong()) << what;
}

// Covers both lists and single units, each first as REST text and then as gRPC bytes. Page 9 can
// be asked for here because, unlike in the test above, an empty page is allowed.
TEST(EdgeUnitListAnswerTest, EachDoorGetsTheSameAnswerFromWhatWasKept) {
  const auto units = Units();
  EdgeUnitService svc({.wscli = std::make_shared<integration::userresources::testing::FakeVisibleResources>(),
                       .edgeunit_informer = std::make_shared<biz::testing::FixedUnits>(units)});
  for (const char* request : {"page: -1", "", "page: 1 page_size: 2", "page: 2 page_size: 3", "page: 9"}) {
    edgeunitpb::EdgeUnitListRequest req;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(request, &req));
    const auto want = CopiedList(units, req);
    // Twice: the second list is answered from the kept listing.
    for (int round = 0; round < 2; ++round) {
      auto ctx = biz::testing::CallOf({.platform_role = true, .admin = true});
      edgeunitpb::EdgeUnitListResponse got;
      // The kept answer names the message it belongs to. The service is given that same message
      // below, which is what lets it leave the items out of the message and put their texts here.
      domainobj::keys::RestText text{.form = domainobj::keys::AnswerForm::kRestText, .response = &got};
      ctx.answer = &text;
      ASSERT_TRUE(svc.ListEdgeUnit(ctx, req, got).ok()) << request;
      EXPECT_EQ(got.items_size(), 0) << "items are given as text";
      EXPECT_EQ(DoorText(got, text), *utils::protojson::Encode(want, utils::protojson::Profile::kRest)) << request;

      // A new context drops the pointer to the text answer, and clearing the message removes what
      // the first call wrote around the items. Without both, the second call would start from
      // leftovers of the first.
      ctx = biz::testing::CallOf({.platform_role = true, .admin = true});
      got.Clear();
      domainobj::keys::WireBytes wire{.response = &got};
      ctx.answer = &wire;
      ASSERT_TRUE(svc.ListEdgeUnit(ctx, req, got).ok()) << request;
      EXPECT_EQ(got.items_size(), 0) << "items are given as bytes";
      ExpectBytesOf(DoorBytes(got, wire), want, request);
    }
  }
  for (const auto& unit : units) {
    edgeunitpb::EdgeUnitNameRequest req;
    req.set_name(unit->metadata.name);
    edgeunitpb::EdgeUnitListRequest one;
    one.set_search(unit->metadata.name);
    // The informer behind this list holds just the one unit, so its first item is that unit with
    // its password masked. A single get must therefore give exactly what a list gives for the same
    // unit.
    const auto listed = CopiedList({unit}, one);
    ASSERT_EQ(listed.items_size(), 1);
    // This refers into `listed`, which has to stay alive for the rest of the round.
    const auto& want = listed.items(0);

    auto ctx = biz::testing::CallOf({.platform_role = true, .admin = true});
    edgeunitpb::EdgeUnit got;
    domainobj::keys::RestText text{.form = domainobj::keys::AnswerForm::kRestText, .response = &got};
    ctx.answer = &text;
    ASSERT_TRUE(svc.GetEdgeUnit(ctx, req, got).ok()) << req.name();
    EXPECT_EQ(DoorText(got, text), *utils::protojson::Encode(want, utils::protojson::Profile::kRest));
    // A call whose context is a copy answering into a message of its own gets the message.
    edgeunitpb::EdgeUnit other;
    // The context still carries the text answer made for `got`, so the service can only tell by
    // the differing message address that this call wants a filled message. The call must come
    // before the context is replaced below.
    ASSERT_TRUE(svc.GetEdgeUnit(ctx, req, other).ok());
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(other, want)) << req.name();

    ctx = biz::testing::CallOf({.platform_role = true, .admin = true});
    got.Clear();
    domainobj::keys::WireBytes wire{.response = &got};
    ctx.answer = &wire;
    ASSERT_TRUE(svc.GetEdgeUnit(ctx, req, got).ok()) << req.name();
    ExpectBytesOf(DoorBytes(got, wire), want, req.name());
  }
}

TEST(EdgeUnitListAnswerTest, CachedUnitsStayAsTheyWere) {
  const auto units = Units();
  std::vector<biz::EdgeUnit> before;
  // Full copies are taken before the first call. Keeping the pointers would compare each unit with
  // itself and notice no change.
  for (const auto& u : units) before.push_back(*u);
  EdgeUnitService svc({.wscli = std::make_shared<integration::userresources::testing::FakeVisibleResources>(),
                       .edgeunit_informer = std::make_shared<biz::testing::FixedUnits>(units)});
  auto ctx = biz::testing::CallOf({.platform_role = true, .admin = true});
  edgeunitpb::EdgeUnitListResponse got;
  ASSERT_TRUE(svc.ListEdgeUnit(ctx, {}, got).ok());
  // The answer masks the password; the cache keeps it.
  bool masked = false;
  // One masked item is enough, and only "full" has a password to mask. Finding it shows that
  // masking really took place before the cached units are compared.
  for (const auto& item : got.items()) masked |= item.spec().customizerepository().password() == biz::kPasswordMask;
  EXPECT_TRUE(masked);
  for (size_t i = 0; i < units.size(); ++i) EXPECT_EQ(*units[i], before[i]) << before[i].metadata.name;
}

// A cache whose objects a test replaces, as the informer does on a change.
class ReplacedUnits final : public integration::kube::EdgeUnitInformer {
 public:
  using Units = std::vector<std::shared_ptr<const integration::kube::EdgeUnit>>;
  // The base is given a null source, because everything asked of this cache is answered by the
  // overrides below from the units held here.
  explicit ReplacedUnits(Units units) : EdgeUnitInformer(nullptr), units_(std::move(units)) {}
  void Replace(Units units) {
    // Units and counter change under one lock. A reader that takes the counter first and the list
    // second thus gets units at least as new as the number it read.
    absl::MutexLock lock(&mu_);
    units_ = std::move(units);
    // The count is how a reader learns that a listing it kept is out of date, so it must rise with
    // every replacement.
    ++changes_;
  }
  absl::StatusOr<std::shared_ptr<const integration::kube::EdgeUnit>> Get(const std::string&) const override {
    return absl::UnimplementedError("not asked");
  }
  // The options are ignored and the vector is copied under the lock. The caller's copy stays whole
  // during a later replacement, and the units themselves are shared, not copied.
  absl::StatusOr<Units> List(const integration::kube::EdgeUnitListOptions&) const override {
    absl::MutexLock lock(&mu_);
    return units_;
  }
  uint64_t Changes() const override {
    absl::MutexLock lock(&mu_);
    return changes_;
  }

 private:
  // Mutable because the const readers have to lock it too.
  mutable absl::Mutex mu_;
  Units units_;
  uint64_t changes_ = 0;
};

// Each round lists and compares first and changes the units afterwards, so the first round sees
// the original four and the change made in the last round is not listed.
TEST(EdgeUnitListAnswerTest, AChangedUnitIsAnsweredAsItIsNow) {
  auto units = Units();
  auto informer = std::make_shared<ReplacedUnits>(units);
  EdgeUnitService svc({.wscli = std::make_shared<integration::userresources::testing::FakeVisibleResources>(),
                       .edgeunit_informer = informer});
  auto ctx = biz::testing::CallOf({.platform_role = true, .admin = true});
  edgeunitpb::EdgeUnitListRequest req;
  req.set_page(-1);
  for (int change = 0; change < 3; ++change) {
    edgeunitpb::EdgeUnitListResponse got;
    ASSERT_TRUE(svc.ListEdgeUnit(ctx, req, got).ok());
    const auto want = CopiedList(units, req);
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(got, want)) << change;
    EXPECT_EQ(*utils::protojson::Encode(got, utils::protojson::Profile::kRest),
              *utils::protojson::Encode(want, utils::protojson::Profile::kRest));
    // The next change: a new object for the first unit, a unit gone, one added.
    auto changed = std::make_shared<biz::EdgeUnit>(*units[0]);
    // The changed unit is a new object with the same name and the same empty resource version as
    // before, so neither of those tells it from the old one. Its replicas go to 5, then 6, then 7.
    changed->spec.replicas = change + 5;
    changed->status.phase = "Running";
    units[0] = changed;
    // One unit goes and one comes, so the count stays at four and cannot give the change away. The
    // first change drops "foreign" and adds "added-0"; the second drops "added-0" and adds
    // "added-1".
    units.pop_back();
    auto added = std::make_shared<biz::EdgeUnit>();
    added->metadata.name = "added-" + std::to_string(change);
    units.push_back(added);
    // The vector is passed by value, so editing `units` in the next round does not reach the cache
    // before the next replacement.
    informer->Replace(units);
  }
}

}  // namespace
}  // namespace vorn::portune::service::core::v1beta1
