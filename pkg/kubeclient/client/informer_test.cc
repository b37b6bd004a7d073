/*
 * Runs shared informers against a sandbox API server and checks three things against each other:
 * the events a handler is told, the contents of the cache, and the requests the server logged. In
 * the fixture's tests a typed client changes objects on the server, an informer on its own thread
 * lists and watches them, and a Recorder collects what comes out. Handlers run on other threads,
 * so the tests wait for a number of events or for a condition before they compare. The list retry
 * test swaps the server for a hand-made ListWatch on a fake clock, and the last two tests go
 * through KubeInformerFactory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "pkg/kubeclient/client/clientset.h"
#include "pkg/kubeclient/client/informer_factory.h"
#include "pkg/kubeclient/client/kube_informers.h"
#include "pkg/kubeclient/client/test_widget.h"
#include "sandbox/kube/api_server.h"

namespace vorn::kubeclient::inline client {
namespace {

using testing::MakeWidget;
using testing::Widget;
namespace sb = sandbox::kube;
using namespace std::chrono_literals;

// Gives the resource version as a number so that two copies of an object can be ordered; as text,
// "10" would sort before "9".
int64_t Rv(const std::shared_ptr<const Widget>& w) {
  int64_t n = 0;
  (void)absl::SimpleAtoi(w->metadata.resource_version, &n);
  return n;
}

// Records what a handler is told, and checks that the cache was updated
// first. Its state outlives it, for handler threads that end later.
class Recorder {
 public:
  // Without a cache the staleness checks are skipped and events are just recorded.
  explicit Recorder(std::shared_ptr<Indexer> cache = nullptr) : s_(std::make_shared<State>()) { s_->cache = std::move(cache); }

  // The callbacks capture s_ by value and never this, which is what lets a handler run on after
  // its Recorder is gone.
  std::shared_ptr<ResourceEventHandler> Handler() {
    TypedEventHandlerFuncs<Widget> f;
    f.add = [s = s_](const std::shared_ptr<const Widget>& w, bool) {
      s->CheckCacheHolds(w);
      s->Record("ADD " + w->metadata.name);
    };
    f.update = [s = s_](const std::shared_ptr<const Widget>& a, const std::shared_ptr<const Widget>& b) {
      s->CheckCacheHolds(b);
      // The same version on both sides means the object was handed out again unchanged: 7 to 7 is
      // a RESYNC, 7 to 9 an UPDATE.
      s->Record(Rv(a) == Rv(b) ? "RESYNC " + b->metadata.name : "UPDATE " + b->metadata.name);
    };
    f.del = [s = s_](const std::shared_ptr<const Widget>& w, bool unknown) {
      if (s->cache) {
        auto now = s->cache->GetByKey(w->metadata.name);
        // Finding nothing is right after a delete, and so is a higher version, since the name may
        // have been created again. A copy at or below the deleted version means the handler was
        // told before the cache changed.
        if (now && Rv(now->As<Widget>()) <= Rv(w)) s->stale = true;
      }
      // The question mark marks a delete whose last state was not seen, as when a relist finds the
      // object gone.
      s->Record((unknown ? "DELETE? " : "DELETE ") + w->metadata.name);
    };
    return MakeEventHandler<Widget>(f);
  }

  // Waits until n events came; gives them.
  std::vector<std::string> Wait(size_t n, std::chrono::milliseconds limit = 10s) {
    // Events stay in place, so counts add up over several calls until Take. When the limit passes
    // first, whatever came is returned, and the caller's comparison fails instead of hanging.
    std::unique_lock lock(s_->mu);
    s_->cv.wait_for(lock, limit, [&] { return s_->events.size() >= n; });
    return s_->events;
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(s_->mu);
    auto out = std::move(s_->events);
    // A moved-from vector has no specified content, so it is emptied explicitly before the next
    // event is added.
    s_->events.clear();
    return out;
  }
  bool stale() const { return s_->stale; }

 private:
  struct State {
    std::shared_ptr<Indexer> cache;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> events;
    // Atomic because handler threads set it without holding mu, and stale() reads it without the
    // lock too.
    std::atomic<bool> stale{false};

    // The cache may already be ahead, never behind.
    void CheckCacheHolds(const std::shared_ptr<const Widget>& w) {
      if (!cache) return;
      auto now = cache->GetByKey(w->metadata.name);
      // For an event at version 5, a cache at 7 passes and one at 4 is stale. A missing object
      // passes as well, since a later delete may already have been applied.
      if (now && Rv(now->As<Widget>()) < Rv(w)) stale = true;
    }
    void Record(std::string e) {
      std::lock_guard lock(mu);
      events.push_back(std::move(e));
      cv.notify_all();
    }
  };
  std::shared_ptr<State> s_;
};

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Polls every 2 ms. The predicate is tried before the time is looked at, so a condition that
// already holds succeeds whatever the limit.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class InformerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = sb::ApiServer::Start({});
    ASSERT_TRUE(s.ok()) << s.status();
    server_ = std::move(*s);
    server_->RegisterEverywhere(sb::ResourceType::FromInfo(ResourceTraits<Widget>::kInfo));
    config_.host = server_->URL();
    config_.qps = -1;  // the tests write in bursts
    auto http = HttpClient::Create(config_);
    rest_ = *NewGroupRESTClient(config_, "test.vorn.io", "v1beta1", *http);
  }
  // Destroying a joinable std::thread terminates the process, so the runner is stopped and joined
  // here, while the server and client it uses still exist. Tests that never call RunInformer have
  // nothing to join.
  void TearDown() override {
    stop_.request_stop();
    if (runner_.joinable()) runner_.join();
  }

  TypedClient<Widget> Widgets() { return TypedClient<Widget>(rest_); }

  // Overrides the caller's list back-off with 10 ms growing to at most 50 ms, so that tests which
  // force a relist need not sit through the far longer default pauses. Other options pass through
  // as given.
  std::shared_ptr<SharedIndexInformer> NewInformer(InformerOptions o = {}) {
    o.list_backoff.initial = 10ms;
    o.list_backoff.cap = 50ms;
    return NewFilteredInformer<Widget>(Widgets(), o.resync, NamespaceIndexers(), nullptr, o);
  }
  // Call at most once per test: assigning to runner_ while it is still joinable would terminate
  // the process. The thread holds its own reference to the informer, which therefore outlives the
  // test body's.
  void RunInformer(const std::shared_ptr<SharedIndexInformer>& inf) {
    runner_ = std::thread([inf, t = stop_.get_token()] { inf->Run(t); });
    ASSERT_TRUE(inf->WaitForCacheSync(stop_.get_token()));
  }
  void Create(const std::string& name) { ASSERT_TRUE(Widgets().Create({}, MakeWidget(name)).ok()) << name; }
  void Resize(const std::string& name, const std::string& size) {
    ASSERT_TRUE(Widgets().Patch({}, name, kMergePatchType, absl::StrCat(R"({"spec":{"size":")", size, R"("}})")).ok());
  }
  int CountLists() {
    int n = 0;
    for (const auto& r : server_->Requests()) {
      // Lists and watches are GETs on the same path and differ in the query. A read of one widget
      // ends in its name, so it is not counted.
      if (r.method == "GET" && absl::EndsWith(r.path, "/widgets") && !absl::StrContains(r.query, "watch=true")) ++n;
    }
    return n;
  }
  std::vector<std::string> CacheNames(const SharedIndexInformer& inf) {
    auto keys = inf.GetIndexer()->ListKeys();
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  std::unique_ptr<sb::ApiServer> server_;
  Config config_;
  std::shared_ptr<RESTClient> rest_;
  std::stop_source stop_;
  std::thread runner_;
};

TEST_F(InformerTest, ListsThenWatchesFromTheListsVersionAndFillsTheCacheFirst) {
  Create("a");
  Create("b");
  auto inf = NewInformer();
  Recorder rec(inf->GetIndexer());
  // The handler is attached before the run, so the first list reaches it as ADDs. Their order is
  // not relied on, hence Sorted; watch events further down are compared in the order they were
  // made.
  inf->AddEventHandler(rec.Handler());
  RunInformer(inf);
  EXPECT_EQ(Sorted(rec.Wait(2)), (std::vector<std::string>{"ADD a", "ADD b"}));
  // Once the watch is open its request is in the log, and the changes made below arrive through
  // it.
  ASSERT_TRUE(WaitUntil([&] { return server_->Management().ActiveWatches() == 1; }));
  auto log = server_->Requests();
  ASSERT_GE(log.size(), 4u);
  // Entries 0 and 1 are the two creates, so entry 2 is the list and entry 3 the watch. The creates
  // took the server to version 2, which is where the watch must begin.
  EXPECT_EQ(log[2].query, "resourceVersion=0");
  EXPECT_TRUE(absl::StartsWith(log[3].query, "allowWatchBookmarks=true&resourceVersion=2&timeout=")) << log[3].query;
  EXPECT_TRUE(absl::EndsWith(log[3].query, "&watch=true"));
  rec.Take();

  Create("c");
  Resize("a", "xl");
  ASSERT_TRUE(Widgets().Delete({}, "b").ok());
  EXPECT_EQ(rec.Wait(3), (std::vector<std::string>{"ADD c", "UPDATE a", "DELETE b"}));
  EXPECT_FALSE(rec.stale());
  EXPECT_EQ(CacheNames(*inf), (std::vector<std::string>{"a", "c"}));
  // The version moves on right after the hand-out.
  EXPECT_TRUE(WaitUntil([&] { return inf->LastSyncResourceVersion() == std::to_string(server_->Management().ResourceVersion()); }));
}

TEST_F(InformerTest, DroppedWatchRelistsWithNoLostOrDuplicatedEvent) {
  for (auto n : {"a", "b", "c"}) Create(n);
  auto inf = NewInformer();
  Recorder rec(inf->GetIndexer());
  inf->AddEventHandler(rec.Handler());
  RunInformer(inf);
  rec.Wait(3);
  rec.Take();
  ASSERT_TRUE(WaitUntil([&] { return server_->Management().ActiveWatches() == 1; }));
  // The relist is held back while the objects change, so only the list can tell.
  server_->InjectFault({.method = "GET", .path_contains = "/widgets", .status = 0, .delay = 300ms});
  // The delay has to be in place before the watches drop, or the relist could run ahead of the
  // changes and the watch would report them instead. The delete of b then shows only as an absence
  // from the list, hence "DELETE? b".
  server_->Management().DropWatches();
  Resize("a", "m");
  ASSERT_TRUE(Widgets().Delete({}, "b").ok());
  Create("d");
  auto relisted = rec.Wait(3);
  EXPECT_EQ(Sorted(relisted), (std::vector<std::string>{"ADD d", "DELETE? b", "UPDATE a"}));
  // After the relist the watch goes on.
  Create("e");
  Resize("c", "l");
  // The relist's own order is not fixed, so its three events are repeated as they came; the two
  // after them come from the new watch, in order.
  EXPECT_EQ(rec.Wait(5), (std::vector<std::string>{relisted[0], relisted[1], relisted[2], "ADD e", "UPDATE c"}));
  // Leaves time for a duplicate to turn up before the count is checked.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rec.Take().size(), 5u);
  EXPECT_EQ(CountLists(), 2);
  EXPECT_FALSE(rec.stale());
  EXPECT_EQ(CacheNames(*inf), (std::vector<std::string>{"a", "c", "d", "e"}));
}

TEST_F(InformerTest, ExpiredHistoryRelistsFromTheNewestState) {
  Create("a");
  auto inf = NewInformer();
  Recorder rec(inf->GetIndexer());
  inf->AddEventHandler(rec.Handler());
  RunInformer(inf);
  ASSERT_TRUE(WaitUntil([&] { return server_->Management().ActiveWatches() == 1; }));
  Create("b");
  // Create("b") moves the informer past its list's version, so the watch is later resumed from a
  // version learned from an event.
  rec.Wait(2);
  rec.Take();
  // The watch ends cleanly and is resumed from the last version, which is
  // gone by the time the server reads the request.
  server_->InjectFault({.method = "GET", .path_contains = "/widgets", .status = 0, .delay = 300ms});
  server_->Management().EndWatches();
  Create("c");
  Resize("a", "l");
  server_->Management().CompactHistory();
  // b is in the relist too, but at the version the cache already holds, so it brings no event.
  EXPECT_EQ(Sorted(rec.Wait(2)), (std::vector<std::string>{"ADD c", "UPDATE a"}));
  ASSERT_TRUE(WaitUntil([&] { return CountLists() == 2; }));
  // After a 410 the list asks for the newest state, not a cached one.
  std::string relist_query;
  // Each match overwrites the one before, so the query of the last list remains.
  for (const auto& r : server_->Requests()) {
    if (r.method == "GET" && absl::EndsWith(r.path, "/widgets") && !absl::StrContains(r.query, "watch")) relist_query = r.query;
  }
  EXPECT_EQ(relist_query, "");
  Create("d");
  EXPECT_EQ(rec.Wait(3).back(), "ADD d");
  EXPECT_EQ(CacheNames(*inf), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(InformerTest, LateHandlerFirstGetsAddsForTheWholeCache) {
  for (auto n : {"a", "b", "c"}) Create(n);
  auto inf = NewInformer();
  RunInformer(inf);
  Recorder late(inf->GetIndexer());
  // The informer has synced by now, so these ADDs are replayed from the cache; no new list is
  // needed for them.
  ASSERT_TRUE(inf->AddEventHandler(late.Handler()));
  EXPECT_EQ(Sorted(late.Wait(3)), (std::vector<std::string>{"ADD a", "ADD b", "ADD c"}));
  Create("d");
  EXPECT_EQ(late.Wait(4).back(), "ADD d");
}

TEST_F(InformerTest, ResyncHandsEveryObjectOutAgainWithTheSameVersion) {
  Create("a");
  Create("b");
  auto clock = std::make_shared<FakeClock>();
  InformerOptions o;
  o.clock = clock;
  o.resync = 30min;
  auto inf = NewInformer(o);
  Recorder rec(inf->GetIndexer());
  inf->AddEventHandler(rec.Handler());
  RunInformer(inf);
  rec.Wait(2);
  rec.Take();
  // The resync timer must be asleep on the fake clock before time moves, or its 30 minutes would
  // be counted from a later start. 29 minutes must then bring nothing, and one more minute the
  // resync.
  ASSERT_TRUE(clock->WaitForSleepers(1));
  clock->Advance(29min);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(rec.Take().empty());
  clock->Advance(1min);
  EXPECT_EQ(Sorted(rec.Wait(2)), (std::vector<std::string>{"RESYNC a", "RESYNC b"}));
  EXPECT_EQ(CountLists(), 1);  // a resync reads the cache, not the server
}

// The pauses before its lists, as the informer takes them, read off the
// clock without waiting them out: doubling from 0.8 s and held at 30 s, and
// anew after a watch that ran over two minutes, but not after a shorter one.
TEST(InformerListRetryTest, PausesDoubleUpToACapAndStartAnewAfterAHealthyRun) {
  auto clock = std::make_shared<FakeClock>();
  std::atomic<int> lists{0};
  ListWatch lw;
  lw.list = [&](const ListOptions&, std::stop_token) -> absl::StatusOr<ListResult> {
    const int n = ++lists;
    // Lists 9 and 11 succeed and lead to a watch; the others fail, so each list is followed by
    // exactly one pause.
    if (n == 9 || n == 11) return ListResult{{}, "1"};
    return absl::UnavailableError("connection refused");
  };
  // The watch after list 9 runs three minutes, the one after list 11 one.
  lw.watch = [&](const ListOptions&, std::stop_token) -> absl::StatusOr<std::unique_ptr<EventStream>> {
    // The watch moves the fake clock itself, so it appears to have run that long although it
    // returns at once.
    clock->Advance(lists.load() == 9 ? 3min : 1min);
    return absl::UnavailableError("connection reset");
  };
  InformerOptions o;
  o.clock = clock;
  SharedIndexInformer inf(std::move(lw), o);
  // Declared after inf, so it is destroyed first: it requests stop and joins while the informer
  // and all it refers to are alive, even when an ASSERT leaves early.
  std::jthread runner([&inf](std::stop_token stop) { inf.Run(stop); });
  std::vector<Clock::Duration> pauses;
  for (int i = 0; i < 12; ++i) {
    const std::optional<Clock::Duration> pause = clock->WaitForPause();
    ASSERT_TRUE(pause) << "no pause after list " << i + 1;
    EXPECT_EQ(lists.load(), i + 1);
    pauses.push_back(*pause);
    clock->Advance(*pause);
  }
  // The pause after list 9 is back at 800 ms because its watch ran three minutes. List 10 fails,
  // giving 1600 ms, and the one-minute watch after list 11 resets nothing, so 3200 ms and 6400 ms
  // follow.
  EXPECT_EQ(pauses, (std::vector<Clock::Duration>{800ms, 1600ms, 3200ms, 6400ms, 12800ms, 25600ms, 30s, 30s,
                                                  800ms, 1600ms, 3200ms, 6400ms}));
}

TEST_F(InformerTest, FactoryMakesOneInformerPerTypeAndShutdownJoinsItsTasks) {
  auto cs = *Clientset::NewForConfig(config_);
  ConfigMap cm;
  cm.metadata.name = "cfg";
  cm.metadata.namespace_ = "vorn-system";
  ASSERT_TRUE(cs->CoreV1().ConfigMaps("vorn-system").Create({}, cm).ok());
  Create("w");

  KubeInformerFactory factory(cs, 30min);
  SharedInformerFactory& f = factory.factory();
  int made = 0;
  auto widgets = [&] {
    return f.InformerFor(typeid(Widget), [&](std::chrono::nanoseconds resync) {
      ++made;
      EXPECT_EQ(resync, 30min);
      return NewInformer();
    });
  };
  auto w1 = widgets();
  EXPECT_EQ(widgets(), w1);
  EXPECT_EQ(made, 1);
  // Only started informers are waited for, and none is yet.
  EXPECT_TRUE(f.WaitForCacheSync(stop_.get_token()).empty());

  std::stop_source stop;
  f.Start(stop.get_token());
  auto cms = factory.ConfigMaps();  // made after Start: not running yet
  auto synced = f.WaitForCacheSync(stop.get_token());
  EXPECT_EQ(synced.size(), 1u);
  EXPECT_TRUE(synced[typeid(Widget)]);
  // Informer() also puts the informer into the factory if it is not there yet; the next Start can
  // start only what is there.
  EXPECT_FALSE(cms.Informer()->HasSynced());
  f.Start(stop.get_token());  // starts only the new one
  synced = f.WaitForCacheSync(stop.get_token());
  EXPECT_EQ(synced.size(), 2u);
  EXPECT_TRUE(synced[typeid(ConfigMap)]);
  auto got = cms.Lister().Namespace("vorn-system").Get("cfg");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*got)->metadata.name, "cfg");
  // Both watches must be seen open first, or the later wait for zero would prove nothing.
  ASSERT_TRUE(WaitUntil([&] { return server_->Management().ActiveWatches() == 2; }));

  // Must come before Shutdown, which waits for the informers to end but does not stop them itself.
  stop.request_stop();
  f.Shutdown();
  EXPECT_TRUE(w1->IsStopped());
  EXPECT_TRUE(cms.Informer()->IsStopped());
  EXPECT_FALSE(w1->AddEventHandler(Recorder().Handler()));
  // The clients closed their watches.
  EXPECT_TRUE(WaitUntil([&] { return server_->Management().ActiveWatches() == 0; }));
  // Nothing starts after Shutdown.
  std::stop_source again;
  // again is never stopped, so only the earlier Shutdown can keep this informer from syncing.
  auto secrets = factory.Secrets().Informer();
  f.Start(again.get_token());
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(secrets->HasSynced());
}

TEST_F(InformerTest, ListersReadTheCache) {
  auto cs = *Clientset::NewForConfig(config_);
  for (auto [ns, name] : std::vector<std::pair<std::string, std::string>>{{"a", "x"}, {"a", "y"}, {"b", "x"}}) {
    ConfigMap cm;
    cm.metadata.name = name;
    cm.metadata.namespace_ = ns;
    cm.metadata.labels["n"] = name;
    ASSERT_TRUE(cs->CoreV1().ConfigMaps(ns).Create({}, cm).ok());
  }
  Create("w");
  SharedInformerFactory::Options opts;
  // A bare "n" selects objects that carry the label, whatever its value, so all three config maps
  // still match.
  opts.tweak_list_options = [](ListOptions& o) { o.label_selector = "n"; };
  KubeInformerFactory factory(cs, 0s, opts);
  auto cms = factory.ConfigMaps();
  // Called for its effect: it registers the informer, so that Start has one to run.
  cms.Informer();
  factory.Start(stop_.get_token());
  factory.WaitForCacheSync(stop_.get_token());
  auto lister = cms.Lister();
  EXPECT_EQ(lister.List(Selector::Everything())->size(), 3u);
  EXPECT_EQ(lister.List(*Selector::Parse("n=x"))->size(), 2u);
  EXPECT_TRUE(lister.List(*Selector::Parse("missing"))->empty());
  EXPECT_EQ(lister.Namespace("a").List(Selector::Everything())->size(), 2u);
  // An empty namespace lists across all of them, but Get below finds nothing there, since each
  // object is stored under its own namespace.
  EXPECT_EQ(lister.Namespace("").List(Selector::Everything())->size(), 3u);
  EXPECT_TRUE(lister.Namespace("b").Get("x").ok());
  auto missing = lister.Namespace("b").Get("y");
  EXPECT_TRUE(IsApiNotFound(missing.status()));
  EXPECT_EQ(missing.status().message(), "configmap \"y\" not found");
  EXPECT_FALSE(lister.Namespace("").Get("x").ok());
  // The tweak reached both the list and the watch.
  ASSERT_TRUE(WaitUntil([&] { return server_->Management().ActiveWatches() == 1; }));
  int tweaked = 0;
  for (const auto& r : server_->Requests()) {
    if (absl::EndsWith(r.path, "/configmaps") && r.method == "GET" && absl::StrContains(r.query, "labelSelector=n")) ++tweaked;
  }
  // One list and one watch.
  EXPECT_EQ(tweaked, 2);

  auto inf = NewInformer();
  RunInformer(inf);
  Lister<Widget> widgets(inf->GetIndexer());
  EXPECT_TRUE(widgets.Get("w").ok());
  EXPECT_EQ(widgets.Get("").status().message(), "widget.test.vorn.io \"\" not found");
  EXPECT_EQ(widgets.Get("nope").status().message(), "widget.test.vorn.io \"nope\" not found");
  // The factory runs on stop_ as well, so it must fire here: TearDown comes only after the
  // factory, whose Shutdown waits, is gone.
  stop_.request_stop();
  factory.Shutdown();
}

}  // namespace
}  // namespace vorn::kubeclient::client
