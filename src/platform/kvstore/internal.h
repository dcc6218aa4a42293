// State shared by the store's implementation files; not part of the interface.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/kvstore/kvstore.h"
#include "platform/kvstore/layout.h"

namespace orvane::platform::kvstore {

// Deeper trees than this cannot come from a real file (each level multiplies
// the keys); a corrupt file whose pages form a cycle stops here.
inline constexpr std::size_t kMaxDepth = 48;

// Bytes that decoded elements view: a page image, or an inline bucket's value.
using Bytes = std::shared_ptr<const std::string>;

// A branch or leaf in memory. Nodes read by a write transaction along the
// path of a change are kept ("materialised") in their parent's `kids` and
// rewritten at commit; other reads load short-lived nodes.
struct Node {
  bool leaf = true;
  Pgid pgid = 0;  // the page it was read from; 0 for a new node or an inline bucket
  std::uint32_t overflow = 0;
  std::vector<Inode> inodes;
  std::vector<std::shared_ptr<Node>> kids;  // branch: parallel to inodes, null when not kept
  bool dirty = false;
  // What the elements read with the node view. Once a write transaction
  // moves elements between nodes they may outlive this node: the
  // transaction then keeps these bytes itself (Tx::State::Pin).
  Bytes bytes;
};

// A decoded page with the bytes its elements view, shared by every
// transaction that reads it while it is cached.
struct DecodedPage {
  Bytes bytes;
  NodeImage image;
};

bool IsBucket(const Inode& in);
// The element as a cursor or lookup returns it: a bucket shows no value.
Entry ToEntry(const Inode& in);
// The fault of a walk that went deeper than kMaxDepth.
Error TooDeep();

// Index of the child of `branch` whose range holds `key`.
std::size_t ChildIndex(const Node& branch, std::string_view key);
// Index of the first element of `leaf` not smaller than `key`.
std::size_t LowerBound(const Node& leaf, std::string_view key);

struct Db::State {
  std::string path;
  int fd = -1;
  std::uint32_t page_size = 0;
  double fill = 0.5;
  std::uint64_t file_size = 0;

  std::mutex mu;  // guards everything below
  std::condition_variable changed;
  bool closed = false;
  bool writer_active = false;
  Error broken;  // set when a commit failed after it began writing the meta page
  Meta meta;
  std::uint32_t freelist_overflow = 0;
  std::set<Pgid> free;  // reusable now
  // The freelist read from the file is checked against the pages in use
  // before the first of its pages is reused; a damaged list refuses writing.
  bool free_checked = false;
  Error free_damaged;
  std::map<std::uint64_t, std::vector<Pgid>> pending;  // freed by commit id, still visible
  std::size_t last_commit_pages = 0;                   // pages the last commit took
  std::multiset<std::uint64_t> readers;                // ids of open read transactions

  // Decoded pages, shared by every transaction: a page's content changes only
  // when a writer takes it from the free set again, which forgets it here.
  // Branch pages are kept as they are read, and the pages a commit wrote;
  // leaves that are only read (a scan) are not. The least recently used go
  // first.
  std::shared_ptr<const DecodedPage> Cached(Pgid id);
  void Remember(Pgid id, std::shared_ptr<const DecodedPage> page);
  void Forget(Pgid id);         // with mu held
  std::list<Pgid> cache_order;  // most recently used first
  std::unordered_map<Pgid, std::pair<std::shared_ptr<const DecodedPage>, std::list<Pgid>::iterator>>
      cache;

  Error ReadAt(char* out, std::size_t size, std::uint64_t offset) const;
  Error WriteAt(const char* data, std::size_t size, std::uint64_t offset) const;
  // Writes whole-page images at their pages: one vectored write per run of
  // consecutive pages.
  Error WritePages(std::vector<std::pair<Pgid, Bytes>>& pages) const;
};

struct Tx::State {
  Meta meta;                    // the snapshot; a writer advances high_water as it allocates
  std::vector<Pgid> allocated;  // taken from the free set, given back on rollback
  std::size_t taken = 0;        // pages allocated, free or new
  Pgid next = 0;                // the page after the last allocation
  std::vector<Pgid> freed;      // released by this transaction
  // Page images not yet written: a commit writes them together.
  std::vector<std::pair<Pgid, Bytes>> unwritten;
  std::size_t unwritten_bytes = 0;
  // The newest single-page nodes written, for the cache once committed.
  std::deque<std::pair<Pgid, std::shared_ptr<const DecodedPage>>> written;
  // A writer's elements view these until it ends: pages of the nodes it may
  // change, and the keys and values it was given (a deque never moves them).
  std::vector<Bytes> pinned;
  std::deque<std::string> owned;
  Result<Pgid> Allocate(Db::State& db, std::size_t pages);
  // Queues an image; writes the queue once it holds much.
  Error Queue(Db::State& db, Pgid id, Bytes image);
  Error Flush(Db::State& db);
  void Pin(const Bytes& bytes) {
    if (bytes) pinned.push_back(bytes);
  }
  std::string_view Own(std::string bytes) { return owned.emplace_back(std::move(bytes)); }
};

}  // namespace orvane::platform::kvstore
