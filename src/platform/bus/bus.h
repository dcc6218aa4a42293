// In-process publish/subscribe bus with named topics.
//
// Each subscription delivers its events one at a time, in publishing order, on
// a worker: by default a worker of its own; several subscriptions may share one
// worker, and then their events are delivered in the order they were published
// across all of them. Publish never waits for a subscriber: it appends to the
// worker's queue and returns, so a handler may publish in turn and a service
// may publish while it holds its own lock.
//
// A subscription may also take its events in batches: when a delivery starts,
// the events queued for it back to back (none of another subscription of the
// same worker between them) go to one call, up to a bound, still in order.
// Nothing waits for a batch to fill: an event that arrives alone is delivered
// alone at once.
//
// Events are values of any copyable type; a topic's publishers and subscribers
// agree on it (see the topic's header). A handler whose event has another type
// is not called, and the mismatch is logged.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform::bus {

// A queue with one thread that runs deliveries in order.
class Worker {
 public:
  Worker();
  ~Worker();  // finishes what is queued, then joins
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  struct State;

 private:
  friend class Bus;
  std::shared_ptr<State> state_;
};

using SubscriptionId = std::uint64_t;

class Bus {
 public:
  Bus();
  ~Bus();  // drains every worker
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  using Handler = std::function<void(const std::any&)>;
  using BatchHandler = std::function<void(std::span<const std::any* const>)>;

  // Subscribes on a worker of its own, or on `worker` when given.
  SubscriptionId Subscribe(std::string_view topic, Handler handler,
                           std::shared_ptr<Worker> worker = nullptr);

  template <class Event>
  SubscriptionId Subscribe(std::string_view topic, std::function<void(const Event&)> handler,
                           std::shared_ptr<Worker> worker = nullptr);

  // Delivers the events in batches of 1 to `max_batch` (at least 1).
  template <class Event>
  SubscriptionId SubscribeBatches(std::string_view topic, std::size_t max_batch,
                                  std::function<void(std::span<const Event* const>)> handler,
                                  std::shared_ptr<Worker> worker = nullptr);

  // Removes a subscription. Safe while one of its deliveries runs (also from
  // inside its own handler): that delivery completes, no later one starts.
  // It does not wait for the running delivery, so a handler blocked on the
  // caller cannot deadlock it.
  void Unsubscribe(SubscriptionId id);

  void Publish(std::string_view topic, std::any event);

  // Waits until every event published before the call has been delivered.
  // From inside a handler it cannot wait for its own worker and skips it.
  void Drain();

  struct State;

 private:
  SubscriptionId SubscribeTyped(std::string_view topic, BatchHandler handler, std::size_t max_batch,
                                std::shared_ptr<Worker> worker, const std::type_info& type);
  std::shared_ptr<State> state_;
};

template <class Event>
SubscriptionId Bus::Subscribe(std::string_view topic, std::function<void(const Event&)> handler,
                              std::shared_ptr<Worker> worker) {
  return SubscribeTyped(
      topic,
      [h = std::move(handler)](std::span<const std::any* const> events) {
        h(std::any_cast<const Event&>(*events.front()));
      },
      1, std::move(worker), typeid(Event));
}

template <class Event>
SubscriptionId Bus::SubscribeBatches(std::string_view topic, std::size_t max_batch,
                                     std::function<void(std::span<const Event* const>)> handler,
                                     std::shared_ptr<Worker> worker) {
  return SubscribeTyped(
      topic,
      [h = std::move(handler)](std::span<const std::any* const> events) {
        std::vector<const Event*> typed;
        typed.reserve(events.size());
        for (const std::any* e : events) typed.push_back(&std::any_cast<const Event&>(*e));
        h(typed);
      },
      max_batch, std::move(worker), typeid(Event));
}

}  // namespace orvane::platform::bus
