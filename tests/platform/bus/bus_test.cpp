/*
 * Tests an event bus that hands published values, by topic, to handlers run on worker threads.
 * Each test subscribes, publishes from the test thread and calls Drain before reading what
 * handlers stored in a Seen, whose lock lets both sides share it. Gates stop a handler at a known
 * point so that publishing, unsubscribing or draining can happen during a delivery.
 */
#include "platform/bus/bus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/log/logger.h"
#include "support/log/capture.h"
#include "support/sync/gate.h"

namespace orvane::platform::bus {
namespace {

using ::testing::ElementsAre;
using testsupport::Gate;

// Records in arrival order; handlers run on worker threads.
template <class T>
class Seen {
 public:
  // Handlers call this on worker threads while the test thread may read, so values_ is only
  // touched under mutex_.
  void Add(T value) {
    std::lock_guard lock(mutex_);
    values_.push_back(std::move(value));
  }
  std::vector<T> values() {
    std::lock_guard lock(mutex_);
    return values_;
  }

 private:
  std::mutex mutex_;
  std::vector<T> values_;
};

// Adapts a callback taking an int by value to the const int& handler that Subscribe<int> takes.
std::function<void(const int&)> IntHandler(std::function<void(int)> f) {
  return [f = std::move(f)](const int& v) { f(v); };
}

TEST(BusTest, DeliversInPublishingOrderPerSubscription) {
  Bus bus;
  Seen<int> first, second;
  bus.Subscribe<int>("t", IntHandler([&](int v) { first.Add(v); }));
  bus.Subscribe<int>("t", IntHandler([&](int v) { second.Add(v); }));
  bus.Subscribe<int>("other", IntHandler([&](int) { ADD_FAILURE() << "wrong topic"; }));
  std::vector<int> published;
  for (int i = 0; i < 500; ++i) {
    bus.Publish("t", i);
    published.push_back(i);
  }
  bus.Publish("nobody-listens", 1);
  bus.Drain();
  EXPECT_EQ(first.values(), published);
  EXPECT_EQ(second.values(), published);
}

TEST(BusTest, SharedWorkerKeepsOrderAcrossItsSubscriptions) {
  Bus bus;
  auto worker = std::make_shared<Worker>();
  Seen<std::string> seen;
  std::set<std::thread::id> threads;
  std::mutex threads_mutex;
  auto handler = [&](const char* topic) {
    // topic is copied into the handler because the argument of the outer call is gone by the time
    // the handler runs.
    return [&, topic](const std::any& e) {
      seen.Add(topic + std::to_string(std::any_cast<int>(e)));
      std::lock_guard lock(threads_mutex);
      threads.insert(std::this_thread::get_id());
    };
  };
  bus.Subscribe("a", handler("a"), worker);
  bus.Subscribe("b", handler("b"), worker);
  std::vector<std::string> published;
  for (int i = 0; i < 200; ++i) {
    // Every third value (0, 3, 6, ...) goes to "b", so the two topics interleave on the one
    // worker.
    const char* topic = i % 3 == 0 ? "b" : "a";
    bus.Publish(topic, i);
    published.push_back(topic + std::to_string(i));
  }
  bus.Drain();
  // Order holds across both subscriptions, not just within each, because they share one Worker;
  // the next line checks that it was one thread.
  EXPECT_EQ(seen.values(), published);
  EXPECT_EQ(threads.size(), 1u);
}

// A batched subscription takes what is queued for it back to back, up to its
// bound, in order; an event of another subscription on the same worker ends
// a batch, and nothing waits for a batch to fill.
TEST(BusTest, BatchesTakeWhatWaitsUpToTheirBound) {
  testsupport::log::LogCapture logs;
  Bus bus;
  auto worker = std::make_shared<Worker>();
  Gate entered, release;
  Seen<std::string> seen;
  bus.SubscribeBatches<int>(
      "a", 3,
      [&](std::span<const int* const> batch) {
        std::string text = "a";
        for (const int* v : batch) text += " " + std::to_string(*v);
        seen.Add(text);
        entered.Open();
        release.Wait();
      },
      worker);
  bus.Subscribe(
      "b", [&](const std::any& e) { seen.Add("b " + std::to_string(std::any_cast<int>(e))); },
      worker);
  bus.Publish("a", 0);
  // Once entered opens, event 0 has been taken as a batch of its own, "a 0", before anything else
  // is queued.
  entered.Wait();
  // These queue while the worker is blocked. After release they come as "a 1 2 3", cut at the
  // bound, then "a 4 5", cut by "b 6".
  for (int i = 1; i <= 5; ++i) bus.Publish("a", i);
  bus.Publish("b", 6);
  bus.Publish("a", 7);
  // The string cannot be an int, so it is dropped with one logged error and "a 7" still arrives.
  bus.Publish("a", std::string("not an int"));
  release.Open();
  bus.Drain();
  EXPECT_THAT(seen.values(), ElementsAre("a 0", "a 1 2 3", "a 4 5", "b 6", "a 7"));
  EXPECT_EQ(logs.Count("Dropped an event of an unexpected type"), 1);
}

TEST(BusTest, PublishDoesNotWaitForABusyHandler) {
  Bus bus;
  Gate gate;
  Seen<int> seen;
  bus.Subscribe<int>("t", IntHandler([&](int v) {
                       gate.Wait();
                       seen.Add(v);
                     }));
  for (int i = 0; i < 100; ++i) bus.Publish("t", i);  // would hang if Publish waited
  EXPECT_TRUE(seen.values().empty());
  gate.Open();
  bus.Drain();
  EXPECT_EQ(seen.values().size(), 100u);
}

TEST(BusTest, HandlersMayPublishAndUnsubscribeThemselves) {
  Bus bus;
  Seen<int> pongs, pings;
  // Captured by reference, so the handler reads the id that Subscribe returns into it.
  SubscriptionId ping = 0;
  ping = bus.Subscribe<int>("ping", IntHandler([&](int v) {
                              pings.Add(v);
                              bus.Publish("pong", v * 10);
                              // Unsubscribing itself on value 2 stops pings 3 to 5, although they
                              // are already queued.
                              if (v == 2) bus.Unsubscribe(ping);
                            }));
  bus.Subscribe<int>("pong", IntHandler([&](int v) { pongs.Add(v); }));
  for (int i = 1; i <= 5; ++i) bus.Publish("ping", i);
  bus.Drain();  // every ping handled, so every pong published
  // This second Drain waits for the pongs that handlers published during the first.
  bus.Drain();
  EXPECT_THAT(pings.values(), ElementsAre(1, 2));
  EXPECT_THAT(pongs.values(), ElementsAre(10, 20));
}

TEST(BusTest, UnsubscribeWhileADeliveryRunsReturnsAndStopsLaterDeliveries) {
  Bus bus;
  Gate entered, release;
  Seen<int> seen;
  SubscriptionId id = bus.Subscribe<int>("t", IntHandler([&](int v) {
                                           entered.Open();
                                           release.Wait();
                                           seen.Add(v);
                                         }));
  for (int i = 0; i < 3; ++i) bus.Publish("t", i);
  entered.Wait();
  bus.Unsubscribe(id);  // must not wait for the blocked handler
  bus.Unsubscribe(id);  // unknown by now: harmless
  release.Open();
  bus.Drain();
  // The delivery of 0, already running, finishes; 1 and 2, queued before Unsubscribe, are never
  // delivered.
  EXPECT_THAT(seen.values(), ElementsAre(0));
}

TEST(BusTest, DrainWaitsForEverythingPublishedBefore) {
  Bus bus;
  auto shared = std::make_shared<Worker>();
  std::atomic<int> slow{0}, fast{0};
  // At 2 ms per event the 20 deliveries take at least 40 ms, so Drain really has to wait; the next
  // handler runs on the shared Worker instead.
  bus.Subscribe("t", [&](const std::any&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ++slow;
  });
  bus.Subscribe(
      "t", [&](const std::any&) { ++fast; }, shared);
  for (int i = 0; i < 20; ++i) bus.Publish("t", i);
  bus.Drain();
  EXPECT_EQ(slow, 20);
  EXPECT_EQ(fast, 20);

  // From inside a handler Drain cannot wait for its own worker, but must not hang.
  std::promise<void> drained;
  bus.Subscribe("self", [&](const std::any&) {
    bus.Drain();
    drained.set_value();
  });
  bus.Publish("self", 0);
  EXPECT_EQ(drained.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(BusTest, DestructionDeliversWhatIsQueued) {
  std::atomic<int> delivered{0};
  {
    Bus bus;
    bus.Subscribe("t", [&](const std::any&) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      ++delivered;
    });
    // At 200 µs each, 50 deliveries take at least 10 ms, so events are still queued when the bus
    // goes out of scope.
    for (int i = 0; i < 50; ++i) bus.Publish("t", i);
  }
  EXPECT_EQ(delivered, 50);
}

TEST(BusTest, WrongEventTypeAndThrowingHandlerAreLoggedAndTheWorkerGoesOn) {
  testsupport::log::LogCapture logs;
  Bus bus;
  Seen<int> seen;
  bus.Subscribe<int>("t", IntHandler([&](int v) {
                       if (v == 2) throw std::runtime_error("handler broke");
                       seen.Add(v);
                     }));
  bus.Publish("t", 1);
  bus.Publish("t", std::string("not an int"));
  bus.Publish("t", 2);
  bus.Publish("t", 3);
  bus.Drain();
  EXPECT_THAT(seen.values(), ElementsAre(1, 3));
  // Errors appear in publish order: the dropped string before the failing value 2.
  EXPECT_THAT(logs.MessagesAt(log::Level::Error),
              ElementsAre("Dropped an event of an unexpected type", "Event handler failed"));
}

}  // namespace
}  // namespace orvane::platform::bus
