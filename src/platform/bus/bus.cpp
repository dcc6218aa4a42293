#include "platform/bus/bus.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <typeinfo>
#include <vector>

#include "platform/log/logger.h"

namespace orvane::platform::bus {
namespace {

// The device is 32-bit: eight-megabyte default stacks for every subscriber
// would eat the address space, and handlers do not recurse deeply.
constexpr std::size_t kWorkerStackBytes = 512 * 1024;

log::Logger& BusLog() {
  static log::Logger logger = log::Root().With({{"ctx", "bus"}});
  return logger;
}

// What a queued event needs of its subscription. Shared by the queued events
// and the bus, so an unsubscribed handler is skipped however far back in the
// queue its events sit.
struct Delivery {
  SubscriptionId id;
  std::string topic;
  Bus::BatchHandler handler;
  std::size_t max_batch = 1;
  const std::type_info* type;  // null: the handler takes any event
  std::atomic<bool> active{true};
};

struct Task {
  std::shared_ptr<Delivery> delivery;
  std::shared_ptr<const std::any> event;
};

// Delivers a batch: tasks of one subscription, in publishing order.
void Deliver(std::span<const Task> tasks) {
  const Delivery& d = *tasks.front().delivery;
  if (!d.active.load()) return;
  std::vector<const std::any*> events;
  events.reserve(tasks.size());
  for (const Task& task : tasks) {
    if (d.type != nullptr && task.event->type() != *d.type) {
      BusLog().Error(
          "Dropped an event of an unexpected type",
          {{"topic", d.topic}, {"want", d.type->name()}, {"got", task.event->type().name()}});
      continue;
    }
    events.push_back(task.event.get());
  }
  if (events.empty()) return;
  try {
    d.handler(events);
  } catch (const std::exception& e) {
    BusLog().Error("Event handler failed", {{"topic", d.topic}, {"err", e.what()}});
  } catch (...) {
    BusLog().Error("Event handler failed", {{"topic", d.topic}, {"err", "unknown exception"}});
  }
}

}  // namespace

struct Worker::State {
  std::mutex mutex;
  std::condition_variable wake;      // the queue grew or stopping was set
  std::condition_variable progress;  // a delivery finished
  std::deque<Task> queue;
  std::uint64_t enqueued = 0;
  std::uint64_t done = 0;
  bool running = false;
  bool stopping = false;
  pthread_t thread{};

  void Enqueue(Task task) {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(task));
    ++enqueued;
    wake.notify_one();
  }

  std::uint64_t Enqueued() {
    std::lock_guard lock(mutex);
    return enqueued;
  }

  void WaitFor(std::uint64_t target) {
    std::unique_lock lock(mutex);
    progress.wait(lock, [&] { return done >= target; });
  }

  bool Idle() {
    std::lock_guard lock(mutex);
    return queue.empty() && !running;
  }

  void Run();
};

namespace {
thread_local const Worker::State* current_worker = nullptr;

void* RunWorker(void* arg) {
  // The thread keeps its state alive: a worker dropped from its own thread
  // detaches instead of joining itself.
  std::unique_ptr<std::shared_ptr<Worker::State>> state(
      static_cast<std::shared_ptr<Worker::State>*>(arg));
  (*state)->Run();
  return nullptr;
}
}  // namespace

void Worker::State::Run() {
  current_worker = this;
  std::unique_lock lock(mutex);
  for (;;) {
    wake.wait(lock, [&] { return stopping || !queue.empty(); });
    if (queue.empty()) return;
    // The front task with the ones of the same subscription right behind it.
    std::vector<Task> batch;
    const std::size_t max_batch = queue.front().delivery->max_batch;
    do {
      batch.push_back(std::move(queue.front()));
      queue.pop_front();
    } while (batch.size() < max_batch && !queue.empty() &&
             queue.front().delivery == batch.front().delivery);
    const std::size_t taken = batch.size();
    running = true;
    lock.unlock();
    Deliver(batch);
    batch.clear();  // release the events and the handler outside the lock
    lock.lock();
    running = false;
    done += taken;
    progress.notify_all();
  }
}

Worker::Worker() : state_(std::make_shared<State>()) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kWorkerStackBytes);
  auto* arg = new std::shared_ptr<State>(state_);
  int rc = pthread_create(&state_->thread, &attr, RunWorker, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // Without its thread a worker would silently swallow every event.
    delete arg;
    BusLog().Crit("Cannot start a bus worker thread", {{"errno", rc}});
    std::abort();
  }
}

Worker::~Worker() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->wake.notify_one();
  }
  if (current_worker == state_.get()) {
    pthread_detach(state_->thread);
  } else {
    pthread_join(state_->thread, nullptr);
  }
}

struct Bus::State {
  struct Entry {
    std::shared_ptr<Delivery> delivery;
    std::shared_ptr<Worker> worker;
  };

  std::mutex mutex;
  SubscriptionId next_id = 1;
  std::map<SubscriptionId, Entry> entries;
  std::map<std::string, std::vector<SubscriptionId>, std::less<>> topics;
  // Workers of removed subscriptions. Dropping one may join its thread, which
  // must not happen while a delivery runs on it (Unsubscribe may be called from
  // inside a handler, or by a thread the handler waits for), so they are let go
  // only once idle and unreferenced elsewhere.
  std::vector<std::shared_ptr<Worker>> retired;

  // Takes the retired workers that can go; the caller drops them unlocked.
  std::vector<std::shared_ptr<Worker>> TakeReapable() {
    std::vector<std::shared_ptr<Worker>> out;
    for (auto it = retired.begin(); it != retired.end();) {
      if (it->use_count() == 1 && (*it)->state_->Idle()) {
        out.push_back(std::move(*it));
        it = retired.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  }
};

Bus::Bus() : state_(std::make_shared<State>()) {}

Bus::~Bus() {
  Drain();
  std::map<SubscriptionId, State::Entry> entries;
  std::vector<std::shared_ptr<Worker>> retired;
  {
    std::lock_guard lock(state_->mutex);
    entries.swap(state_->entries);
    retired.swap(state_->retired);
    state_->topics.clear();
  }
  // Own workers join here; shared ones live on with their other owners.
}

SubscriptionId Bus::Subscribe(std::string_view topic, Handler handler,
                              std::shared_ptr<Worker> worker) {
  return SubscribeTyped(
      topic,
      [h = std::move(handler)](std::span<const std::any* const> events) { h(*events.front()); }, 1,
      std::move(worker), typeid(void));
}

SubscriptionId Bus::SubscribeTyped(std::string_view topic, BatchHandler handler,
                                   std::size_t max_batch, std::shared_ptr<Worker> worker,
                                   const std::type_info& type) {
  if (!worker) worker = std::make_shared<Worker>();
  auto delivery = std::make_shared<Delivery>();
  delivery->topic = std::string(topic);
  delivery->handler = std::move(handler);
  delivery->max_batch = std::max<std::size_t>(max_batch, 1);
  delivery->type = type == typeid(void) ? nullptr : &type;
  std::vector<std::shared_ptr<Worker>> reaped;
  std::lock_guard lock(state_->mutex);
  delivery->id = state_->next_id++;
  state_->entries.emplace(delivery->id, State::Entry{delivery, std::move(worker)});
  state_->topics[delivery->topic].push_back(delivery->id);
  reaped = state_->TakeReapable();
  return delivery->id;
}

void Bus::Unsubscribe(SubscriptionId id) {
  std::vector<std::shared_ptr<Worker>> reaped;
  std::lock_guard lock(state_->mutex);
  auto it = state_->entries.find(id);
  if (it == state_->entries.end()) return;
  it->second.delivery->active.store(false);
  auto topic = state_->topics.find(it->second.delivery->topic);
  if (topic != state_->topics.end()) {
    std::erase(topic->second, id);
    if (topic->second.empty()) state_->topics.erase(topic);
  }
  state_->retired.push_back(std::move(it->second.worker));
  state_->entries.erase(it);
  reaped = state_->TakeReapable();
}

void Bus::Publish(std::string_view topic, std::any event) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->topics.find(topic);
  if (it == state_->topics.end()) return;
  auto shared = std::make_shared<const std::any>(std::move(event));
  // Enqueueing under the bus lock keeps one publishing order across all
  // subscriptions, which is what a shared worker relies on.
  for (SubscriptionId id : it->second) {
    const State::Entry& entry = state_->entries.at(id);
    entry.worker->state_->Enqueue(Task{entry.delivery, shared});
  }
}

void Bus::Drain() {
  std::vector<std::pair<std::shared_ptr<Worker::State>, std::uint64_t>> targets;
  {
    std::lock_guard lock(state_->mutex);
    std::set<Worker::State*> seen;
    auto add = [&](const std::shared_ptr<Worker>& worker) {
      const std::shared_ptr<Worker::State>& ws = worker->state_;
      if (ws.get() == current_worker || !seen.insert(ws.get()).second) return;
      targets.emplace_back(ws, ws->Enqueued());
    };
    for (const auto& [id, entry] : state_->entries) add(entry.worker);
    for (const auto& worker : state_->retired) add(worker);
  }
  for (auto& [ws, target] : targets) ws->WaitFor(target);
}

}  // namespace orvane::platform::bus
