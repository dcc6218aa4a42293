// A single-file transactional key-value store: fixed-size pages, two
// alternating meta pages, a freelist and one copy-on-write B+tree per bucket.
// Buckets nest; keys are ordered bytewise and read with cursors.
//
//   auto db = kvstore::Db::Open("/data/app.db", {});
//   db->Update([](kvstore::Tx& tx) {
//     auto b = tx.CreateBucketIfNotExists("DB");
//     return b ? (*b)->Put("k", "v") : b.error();
//   });
//
// Many read transactions may run beside the one write transaction; each reads
// the snapshot of the last commit before it began. Pages are read with pread,
// so the file is never mapped and may grow beyond the address space.
//
// A committed transaction survives a crash at any moment: its pages go to
// free or new pages only, are flushed, and only then the meta page naming
// them is written and flushed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace orvane::platform::kvstore {

using error::Error;
using error::Result;

// Errors of opening a file. Every corruption found later also Is(ErrInvalid).
extern const Error ErrInvalid;          // "invalid database"
extern const Error ErrVersionMismatch;  // "version mismatch"
extern const Error ErrChecksum;         // "checksum error"
extern const Error ErrFileTooSmall;     // "file size too small"
extern const Error ErrTimeout;          // the file lock was not granted in time
extern const Error ErrStopped;          // a stop was requested while waiting for the lock
// Errors of use.
extern const Error ErrDatabaseNotOpen;
extern const Error ErrDatabaseBroken;  // a failed commit left the file state unknown: reopen
extern const Error ErrTxNotWritable;
extern const Error ErrTxClosed;
extern const Error ErrBucketNotFound;
extern const Error ErrBucketExists;
extern const Error ErrBucketNameRequired;
extern const Error ErrKeyRequired;
extern const Error ErrKeyExists;
extern const Error ErrKeyTooLarge;
extern const Error ErrValueTooLarge;
extern const Error ErrIncompatibleValue;  // a bucket used as a value or the other way round

inline constexpr std::size_t kMaxKeySize = 32768;
inline constexpr std::size_t kMaxValueSize = (1u << 31) - 2;

struct Options {
  // Page size of a new file; 0 takes the system's page size. Existing files
  // keep the size recorded in them. A power of two from 512 to 65536.
  std::uint32_t page_size = 0;
  // How long to wait for the exclusive file lock; zero waits without limit.
  std::chrono::milliseconds lock_timeout{0};
  // Ends the wait for the lock early (ErrStopped) once a stop is requested.
  std::stop_token stop = {};
  // Permissions of a newly created file.
  unsigned file_mode = 0600;
  // How full a split page is left, from 0.1 to 1.0: keys that mostly arrive
  // in ascending order pack tighter with a higher value.
  double fill_percent = 0.5;
};

struct Entry {
  std::string key;
  std::string value;    // empty for a bucket
  bool bucket = false;  // the key names a nested bucket
};

class Db;
class Tx;
class Bucket;
struct Node;
struct Inode;

// Ordered iteration over one bucket. Each move returns the entry it lands on,
// or nothing at either end (and on a corrupt page, recorded in Tx::Err()).
// A cursor stays valid until its bucket is changed.
class Cursor {
 public:
  std::optional<Entry> First();
  std::optional<Entry> Last();
  std::optional<Entry> Next();
  std::optional<Entry> Prev();
  // The first entry whose key is not smaller than `key`.
  std::optional<Entry> Seek(std::string_view key);

 private:
  friend class Bucket;
  struct Frame {
    std::shared_ptr<Node> node;
    std::size_t index;
  };
  explicit Cursor(Bucket* bucket) : bucket_(bucket) {}
  bool Descend(bool to_last);
  bool Push(std::shared_ptr<Node> node, bool to_last);
  std::optional<Entry> Current();
  std::optional<Entry> SkipEmpty(bool forward);

  Bucket* bucket_;
  std::vector<Frame> stack_;
};

// A bucket as seen by one transaction; owned by it and valid until it ends
// (a deleted bucket's handle, and those of buckets nested in it, end then).
class Bucket {
 public:
  ~Bucket();
  // A copy of the value; nothing when the key is missing or names a bucket.
  std::optional<std::string> Get(std::string_view key);
  Error Put(std::string_view key, std::string_view value);
  // Put for a key that must be new: ErrKeyExists, and no change, when the
  // key is there (as a value or a bucket). One walk down the tree.
  Error Insert(std::string_view key, std::string_view value);
  // Removing a missing key is no error.
  Error Delete(std::string_view key);

  // A nested bucket, or nullptr when missing (or the key holds a value).
  Bucket* GetBucket(std::string_view name);
  Result<Bucket*> CreateBucket(std::string_view name);
  Result<Bucket*> CreateBucketIfNotExists(std::string_view name);
  Error DeleteBucket(std::string_view name);

  std::uint64_t Sequence() const { return sequence_; }
  Result<std::uint64_t> NextSequence();

  Cursor NewCursor() { return Cursor(this); }

 private:
  friend class Db;
  friend class Tx;
  friend class Cursor;
  Bucket(Tx* tx, Bucket* parent, std::uint64_t root, std::uint64_t sequence,
         std::shared_ptr<Node> inline_root);

  Error CheckWritable() const;
  std::shared_ptr<Node> Root();
  std::shared_ptr<Node> Child(Node& branch, std::size_t index, bool materialise);
  // The leaf where `key` belongs, loaded for change along the whole path,
  // which `path` receives (root first, the leaf last).
  Node* LeafForChange(std::string_view key, std::vector<Node*>& path);
  // Marks `path` and this bucket (with its parents) as changed.
  void Changed(const std::vector<Node*>& path);
  Error PutValue(std::string_view key, std::string_view value, bool replace);
  // The leaf holding `key` and the element's index there, for reading; no
  // leaf when the key is missing.
  struct Found {
    std::shared_ptr<Node> leaf;
    std::size_t index = 0;
    const Inode& In() const;
  };
  Found Find(std::string_view key);
  Error PutElement(std::string_view key, std::string value, bool bucket, bool replace);
  void MarkDirty();
  Result<Bucket*> OpenNested(std::string_view name, std::string value);
  // Writes the changed trees below and of this bucket; returns the bucket's
  // new value (its header and, when inline, its page image).
  Result<std::string> Spill();
  Error SpillTree();
  Error Rebalance(Node& branch, std::size_t depth);
  Error SpillNode(Node& node, bool is_root, std::vector<Inode>& pieces);
  bool Inlineable(std::vector<Inode>& pairs);
  bool CollectUpTo(Node& node, std::vector<Inode>& out, std::size_t& size, std::size_t limit,
                   std::size_t depth);
  // Releases every page of this bucket and of the buckets nested in it.
  Error FreeAll();
  Error FreeNodes(Node& node, std::size_t depth);

  Tx* tx_;
  Bucket* parent_;
  std::uint64_t root_;  // 0: inline
  std::uint64_t sequence_;
  std::shared_ptr<Node> root_node_;
  bool dirty_ = false;
  bool shrunk_ = false;  // something was deleted: the tree may fit inline again
  std::map<std::string, std::unique_ptr<Bucket>, std::less<>> nested_;
};

class Tx {
 public:
  ~Tx();  // rolls back when still open
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  bool Writable() const { return writable_; }
  // The id of the commit this transaction reads (a writer commits id + 1).
  std::uint64_t Id() const;

  // Top-level buckets.
  Bucket* GetBucket(std::string_view name) { return root_->GetBucket(name); }
  Result<Bucket*> CreateBucket(std::string_view name) { return root_->CreateBucket(name); }
  Result<Bucket*> CreateBucketIfNotExists(std::string_view name) {
    return root_->CreateBucketIfNotExists(name);
  }
  Error DeleteBucket(std::string_view name) { return root_->DeleteBucket(name); }
  Cursor NewCursor() { return root_->NewCursor(); }

  // The first fault met while reading (a corrupt page or a read error);
  // a write transaction with a fault cannot commit.
  const Error& Err() const { return err_; }

  Error Commit();
  Error Rollback();

  struct State;

 private:
  friend class Db;
  friend class Bucket;
  friend class Cursor;
  Tx(Db* db, bool writable);
  void Fail(Error e);
  Result<std::shared_ptr<Node>> Load(std::uint64_t page);
  void Free(std::uint64_t page, std::uint32_t overflow);
  Result<std::uint64_t> Write(Node& node);
  void End();

  Db* db_;
  bool writable_;
  bool open_ = true;
  Error err_;
  std::unique_ptr<State> state_;
  std::unique_ptr<Bucket> root_;
};

class Db {
 public:
  // Opens or creates the file and takes its exclusive lock (held until Close).
  static Result<std::unique_ptr<Db>> Open(const std::string& path, const Options& options);
  ~Db();  // closes
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // A transaction; a second writer waits until the first one ends.
  Result<std::unique_ptr<Tx>> Begin(bool writable);
  // Runs `fn` in a write transaction and commits when it returns no error.
  Error Update(const std::function<Error(Tx&)>& fn);
  // Runs `fn` in a read transaction; returns its error or the reading fault.
  Error View(const std::function<Error(Tx&)>& fn);

  // Flushes the file's data to the disk.
  Error Sync();
  // Waits for open transactions, then releases the lock and the file.
  Error Close();

  std::uint32_t PageSize() const;
  const std::string& Path() const;

  struct State;

 private:
  friend class Tx;
  friend class Bucket;
  explicit Db(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace orvane::platform::kvstore
