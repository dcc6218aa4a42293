#include "connector/pieces.h"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace orvane::connector {
namespace {

// Pieces kept for the next copy: as many large ones as the budget serves at
// once when each is a kStreamPiece (64 copies into streams; with
// only the 16 full ones kept, 48 of every 64 given back were freed and the
// next takes paged fresh ones in), and 1 MiB of small ones. The store never
// keeps more than were out at once, and lets go of them after quiet.
constexpr std::size_t kLargeKept = kLargeBudget / kStreamPiece;
constexpr std::size_t kSmallKept = 64;
// How long the relays must have taken no piece before the store lets go.
constexpr auto kQuiet = std::chrono::seconds(1);
// What must have moved since the heap was last trimmed for a quiet spell to
// trim it again: a few exchanges leave little behind, a burst a lot.
constexpr std::size_t kTrimAfter = 4 << 20;

using Bytes = std::unique_ptr<char[]>;

struct Store {
  std::mutex mu;
  std::vector<Bytes> large;
  std::vector<Bytes> small;
  std::size_t largeOut = 0;  // bytes the large pieces out serve
  std::size_t out = 0;
  std::uint64_t takes = 0;
  std::size_t takenSinceTrim = 0;  // bytes
  // Set by the first take after the watch let go; the watch then looks
  // every kQuiet until a look finds no new take.
  bool watching = false;
  std::condition_variable wake;
  std::once_flag started;

  // The watch: a thread of its own, so that the heap's trim (which walks the
  // whole heap) never holds up an I/O thread.
  [[noreturn]] void Watch() {
    for (;;) {
      std::vector<Bytes> freed;
      bool trim = false;
      {
        std::unique_lock lock(mu);
        wake.wait(lock, [this] { return watching; });
        for (std::uint64_t seen = takes;; seen = takes) {
          const auto until = std::chrono::steady_clock::now() + kQuiet;
          while (wake.wait_until(lock, until) == std::cv_status::no_timeout) {
          }
          if (takes == seen) break;
        }
        freed = std::move(large);
        std::move(small.begin(), small.end(), std::back_inserter(freed));
        large.clear();
        small.clear();
        trim = takenSinceTrim >= kTrimAfter;
        if (trim) takenSinceTrim = 0;
        watching = false;
      }
      freed.clear();
      if (trim) malloc_trim(0);
    }
  }
};

// Never destroyed: a piece may be given back while statics are torn down, and
// the watch runs for the life of the process.
Store& TheStore() {
  static Store* store = new Store;
  return *store;
}

}  // namespace

Piece::Piece(Piece&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)), large_(other.large_) {}

Piece& Piece::operator=(Piece&& other) noexcept {
  if (this != &other) {
    GiveBack();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    large_ = other.large_;
  }
  return *this;
}

Piece::~Piece() { GiveBack(); }

void Piece::GiveBack() {
  if (!bytes_) return;
  Store& store = TheStore();
  Bytes freed;
  {
    std::lock_guard lock(store.mu);
    --store.out;
    if (large_) store.largeOut -= size_;
    auto& kept = large_ ? store.large : store.small;
    if (kept.size() < (large_ ? kLargeKept : kSmallKept)) {
      kept.push_back(std::move(bytes_));
    } else {
      freed = std::move(bytes_);
    }
  }
  size_ = 0;
}

Piece TakePiece(std::size_t most) {
  most = std::max<std::size_t>(1, most);
  Store& store = TheStore();
  std::call_once(store.started, [&store] {
    std::thread watch([&store] { store.Watch(); });
    pthread_setname_np(watch.native_handle(), "orvane-pieces");
    watch.detach();
  });
  Piece piece;
  bool wake = false;
  {
    std::lock_guard lock(store.mu);
    piece.large_ = most > kSmallPiece && store.largeOut < kLargeBudget;
    auto& kept = piece.large_ ? store.large : store.small;
    if (!kept.empty()) {
      piece.bytes_ = std::move(kept.back());
      kept.pop_back();
    }
    piece.size_ = std::min(most, piece.large_ ? kCopyPiece : kSmallPiece);
    ++store.out;
    if (piece.large_) store.largeOut += piece.size_;
    ++store.takes;
    store.takenSinceTrim += piece.size_;
    wake = !std::exchange(store.watching, true);
  }
  if (wake) store.wake.notify_one();
  if (!piece.bytes_) {
    piece.bytes_ = std::make_unique_for_overwrite<char[]>(piece.large_ ? kCopyPiece : kSmallPiece);
  }
  return piece;
}

PieceCounts CountPieces() {
  Store& store = TheStore();
  std::lock_guard lock(store.mu);
  return {store.out, store.large.size() + store.small.size()};
}

}  // namespace orvane::connector
