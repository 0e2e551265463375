// Component roots: constructor order, free notification, work and status events.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "system/PxComponent.h"

namespace Praxo {
namespace {

class TBase : public TPxComponent {
 public:
  TBase() { FPort = 21; }
  int Port() const { return FPort; }

 protected:
  int FPort = 0;
};

class TDerived : public TBase {
 public:
  TDerived() : FSeenPort(FPort) { FPort = 990; }  // the base's default is already set
  int FSeenPort;
};

// Keeps a pointer to another component the way an assigned IO handler or compressor is kept.
class TUser : public TPxComponent {
 public:
  ~TUser() override { SetPeer(nullptr); }
  void SetPeer(TPxBaseComponent* peer) {
    if (FPeer) FPeer->RemoveFreeNotification(this);
    FPeer = peer;
    if (FPeer) FPeer->FreeNotification(this);
  }
  TPxBaseComponent* Peer() const { return FPeer; }
  int Removals = 0;

 protected:
  void Notification(TPxBaseComponent* component, TOperation operation) override {
    if (operation == TOperation::opRemove && component == FPeer) {
      FPeer = nullptr;
      ++Removals;
    }
    TPxComponent::Notification(component, operation);
  }

 private:
  TPxBaseComponent* FPeer = nullptr;
};

TEST(PxComponent, DerivedConstructorSeesBaseDefaults) {
  TDerived d;
  EXPECT_EQ(d.FSeenPort, 21);
  EXPECT_EQ(d.Port(), 990);
  EXPECT_FALSE(d.GetIsLoading());
  EXPECT_FALSE(d.GetIsDesignTime());
}

TEST(PxComponent, LoadingBracketsCallLoadedOnce) {
  struct TLoading : TPxComponent {
    int LoadedCalls = 0;
    void Loaded() override { ++LoadedCalls; }
  } c;
  c.BeginLoading();
  c.BeginLoading();
  EXPECT_TRUE(c.GetIsLoading());
  c.EndLoading();
  EXPECT_EQ(c.LoadedCalls, 0);  // still inside the outer bracket
  c.EndLoading();
  EXPECT_FALSE(c.GetIsLoading());
  EXPECT_EQ(c.LoadedCalls, 1);
  c.EndLoading();  // unbalanced: nothing
  EXPECT_EQ(c.LoadedCalls, 1);
}

TEST(PxComponent, FreeNotificationClearsReferences) {
  TUser a, b;
  {
    auto peer = std::make_unique<TPxComponent>();
    a.SetPeer(peer.get());
    b.SetPeer(peer.get());
    a.SetPeer(peer.get());  // linking twice notifies once
  }
  EXPECT_EQ(a.Peer(), nullptr);
  EXPECT_EQ(b.Peer(), nullptr);
  EXPECT_EQ(a.Removals, 1);
  EXPECT_EQ(b.Removals, 1);

  // The holder going first unlinks itself: the peer's later end calls nobody.
  auto peer = std::make_unique<TPxComponent>();
  {
    TUser c;
    c.SetPeer(peer.get());
    auto d = std::make_unique<TUser>();
    d->SetPeer(peer.get());
    d.reset();
  }
  peer.reset();  // ASan reports a use after free if a link was left behind

  // An unlinked reference is not notified.
  TUser e;
  {
    TPxComponent other;
    e.SetPeer(&other);
    e.SetPeer(nullptr);
  }
  EXPECT_EQ(e.Removals, 0);
}

TEST(PxComponent, WorkEventsNestAndFollowTheTarget) {
  struct Event {
    char kind;
    TPxWorkMode mode;
    std::int64_t value;
    TPxBaseComponent* sender;
  };
  std::vector<Event> events;
  TPxComponent c;
  c.OnWorkBegin = [&](TPxBaseComponent* s, TPxWorkMode m, std::int64_t n) {
    events.push_back({'B', m, n, s});
  };
  c.OnWork = [&](TPxBaseComponent* s, TPxWorkMode m, std::int64_t n) {
    events.push_back({'W', m, n, s});
  };
  c.OnWorkEnd = [&](TPxBaseComponent* s, TPxWorkMode m) { events.push_back({'E', m, 0, s}); };

  c.DoWork(TPxWorkMode::wmRead, 5);  // outside a phase: nothing
  c.BeginWork(TPxWorkMode::wmRead, 100);
  c.DoWork(TPxWorkMode::wmRead, 10);
  c.BeginWork(TPxWorkMode::wmRead, 7);  // nested: no event
  c.DoWork(TPxWorkMode::wmRead, 20);
  c.EndWork(TPxWorkMode::wmRead);
  c.EndWork(TPxWorkMode::wmRead);
  c.EndWork(TPxWorkMode::wmRead);  // unbalanced: ignored
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, 'B');
  EXPECT_EQ(events[0].value, 100);
  EXPECT_EQ(events[1].value, 10);
  EXPECT_EQ(events[2].value, 30);  // the count so far in the phase
  EXPECT_EQ(events[3].kind, 'E');
  EXPECT_EQ(events[3].sender, &c);

  events.clear();
  {
    TPxComponent helper;
    helper.SetWorkTarget(&c);
    helper.BeginWork(TPxWorkMode::wmWrite, 3);
    helper.DoWork(TPxWorkMode::wmWrite, 3);
    helper.EndWork(TPxWorkMode::wmWrite);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].sender, &c);  // reported by the target
    EXPECT_EQ(events[1].mode, TPxWorkMode::wmWrite);
  }
  {
    auto target = std::make_unique<TPxComponent>();
    TPxComponent helper;
    helper.SetWorkTarget(target.get());
    target.reset();
    EXPECT_EQ(helper.WorkTarget(), nullptr);  // cleared when the target went
    helper.BeginWork(TPxWorkMode::wmRead);
    helper.EndWork(TPxWorkMode::wmRead);
  }
}

TEST(PxComponent, StatusEvent) {
  TPxComponent c;
  c.DoStatus(TPxStatus::hsConnected);  // no handler: nothing happens
  std::vector<std::pair<TPxStatus, std::string>> seen;
  c.OnStatus = [&](TPxBaseComponent* s, TPxStatus st, const std::string& text) {
    EXPECT_EQ(s, &c);
    seen.emplace_back(st, text);
  };
  c.DoStatus(TPxStatus::hsStatusText, "Chunk Started");
  c.DoStatus(TPxStatus::ftpReady);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].second, "Chunk Started");
  EXPECT_EQ(seen[1].first, TPxStatus::ftpReady);
  EXPECT_EQ(seen[1].second, "Transfer complete.");
}

}  // namespace
}  // namespace Praxo
