#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <new>

#include "platform/kvstore/internal.h"
#include "platform/kvstore/kvstore.h"

namespace orvane::platform::kvstore {

const Error ErrInvalid = Error::New("invalid database");
const Error ErrVersionMismatch = Error::New("version mismatch");
const Error ErrChecksum = Error::New("checksum error");
const Error ErrFileTooSmall = Error::New("file size too small");
const Error ErrTimeout = Error::New("timeout");
const Error ErrStopped = Error::New("stopped while waiting for the file lock");
const Error ErrDatabaseNotOpen = Error::New("database not open");
const Error ErrDatabaseBroken = Error::New("database needs to be reopened after a failed commit");
const Error ErrTxNotWritable = Error::New("tx not writable");
const Error ErrTxClosed = Error::New("tx closed");
const Error ErrBucketNotFound = Error::New("bucket not found");
const Error ErrBucketExists = Error::New("bucket already exists");
const Error ErrBucketNameRequired = Error::New("bucket name required");
const Error ErrKeyRequired = Error::New("key required");
const Error ErrKeyExists = Error::New("key exists");
const Error ErrKeyTooLarge = Error::New("key too large");
const Error ErrValueTooLarge = Error::New("value too large");
const Error ErrIncompatibleValue = Error::New("incompatible value");

namespace {

constexpr auto kLockRetry = std::chrono::milliseconds(50);
constexpr std::uint64_t kMaxGrowth = 16u << 20;
// A write transaction keeps at most this much of its page images in memory
// before writing them.
constexpr std::size_t kMaxUnwritten = 4u << 20;
// Pages kept decoded across transactions (a few levels of every tree the
// logbook walks for each entry, and the leaves it has just written).
constexpr std::size_t kCachedPages = 256;

Error SysError(const std::string& what) { return Error::New(what + ": " + std::strerror(errno)); }

std::uint32_t SystemPageSize() { return static_cast<std::uint32_t>(sysconf(_SC_PAGESIZE)); }

Error Lock(int fd, std::chrono::milliseconds timeout, const std::stop_token& stop) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return SysError("flock");
    if (timeout.count() > 0 && std::chrono::steady_clock::now() >= deadline) return ErrTimeout;
    // Sleeps one retry interval, or less when a stop is requested meanwhile.
    woken.wait_for(lock, stop, kLockRetry, [] { return false; });
    if (stop.stop_requested()) return ErrStopped;
  }
  return {};
}

Error Sync(int fd) {
  if (fdatasync(fd) != 0) return SysError("fdatasync");
  return {};
}

// The new-file layout: two metas, an empty freelist and an empty top-level leaf.
Error Initialise(const Db::State& s) {
  const std::uint32_t p = s.page_size;
  std::string pages(4 * std::size_t{p}, '\0');
  for (std::uint64_t txid = 0; txid < 2; ++txid) {
    WriteMetaPage(pages.data() + txid * p, {p, 0, 3, 0, 2, 4, txid});
  }
  WriteHeader(pages.data() + 2 * p, {2, kFreelistFlag, 0, 0});
  WriteHeader(pages.data() + 3 * p, {3, kLeafFlag, 0, 0});
  if (auto e = s.WriteAt(pages.data(), pages.size(), 0)) return e;
  return Sync(s.fd);
}

// Makes a newly created file's directory entry durable too; best effort, as
// some file systems refuse to sync a directory.
void SyncDirectory(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  ::close(fd);
}

// Reads the page at `id` with its overflow pages, checked against `high_water`.
Result<std::string> ReadPage(const Db::State& s, Pgid id, Pgid high_water) {
  if (id < 2 || id >= high_water) return Corrupt("page " + std::to_string(id) + " out of range");
  std::string image(s.page_size, '\0');
  if (auto e = s.ReadAt(image.data(), image.size(), id * s.page_size)) return e;
  const std::uint32_t overflow = ReadHeader(image.data()).overflow;
  // No real page is larger than the largest value with its key and header;
  // the size must also fit the address space of a 32-bit device.
  const std::uint64_t bytes = (std::uint64_t{overflow} + 1) * s.page_size;
  if (overflow >= high_water - id || bytes > kMaxValueSize + kMaxKeySize + 2ull * kMaxPageSize ||
      bytes > std::numeric_limits<std::size_t>::max() / 2) {
    return Corrupt("page " + std::to_string(id) + " overflows the file");
  }
  if (overflow > 0) {
    try {
      image.resize(static_cast<std::size_t>(bytes));
    } catch (const std::bad_alloc&) {
      return Error::New("out of memory reading page " + std::to_string(id));
    }
    if (auto e = s.ReadAt(image.data() + s.page_size, image.size() - s.page_size,
                          (id + 1) * s.page_size)) {
      return e;
    }
  }
  return image;
}

// `writing_new` turns true when the file was empty and the new layout is
// being written.
Error Load(Db::State& s, const Options& options, bool& writing_new) {
  struct stat st;
  if (fstat(s.fd, &st) != 0) return SysError("stat");
  s.file_size = static_cast<std::uint64_t>(st.st_size);
  if (s.file_size == 0) {
    s.page_size = options.page_size != 0 ? options.page_size : SystemPageSize();
    if (!ValidPageSize(s.page_size)) {
      return Error::New("page size must be a power of two from 512 to 65536");
    }
    writing_new = true;
    if (auto e = Initialise(s)) return e;
    SyncDirectory(s.path);
    s.file_size = 4ull * s.page_size;
  } else {
    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(4096, s.file_size)), '\0');
    if (auto e = s.ReadAt(head.data(), head.size(), 0)) return e;
    auto first = ReadMetaPage(head, 0, 0);
    s.page_size = first ? first->page_size : SystemPageSize();
  }
  const std::uint32_t p = s.page_size;
  if (s.file_size < 2ull * p) return ErrFileTooSmall;
  const std::uint64_t file_pages = s.file_size / p;
  std::string metas(2 * std::size_t{p}, '\0');
  if (auto e = s.ReadAt(metas.data(), metas.size(), 0)) return e;
  auto m0 = ReadMetaPage(std::string_view(metas).substr(0, p), p, file_pages);
  auto m1 = ReadMetaPage(std::string_view(metas).substr(p), p, file_pages);
  if (!m0 && !m1) return m0.error();
  s.meta = (m0 && (!m1 || m0->txid > m1->txid)) ? *m0 : *m1;

  auto list = ReadPage(s, s.meta.freelist, s.meta.high_water);
  if (!list) return list.error();
  s.freelist_overflow = ReadHeader(list->data()).overflow;
  auto ids = DecodeFreelist(*list, s.meta.freelist, s.meta.high_water);
  if (!ids) return ids.error();
  s.free.insert(ids->begin(), ids->end());
  s.free_checked = ids->empty();
  return {};
}

// Marks the pages of the tree at `page`, and of the buckets nested in it, in
// `used`. A page met twice is damage too (two parents, or a cycle).
Error MarkTree(const Db::State& s, Pgid page, std::vector<bool>& used, std::size_t depth);

// Marks the pages of the buckets whose values are among the elements of a leaf.
Error MarkNested(const Db::State& s, const std::vector<Inode>& inodes, std::vector<bool>& used,
                 std::size_t depth) {
  for (const Inode& in : inodes) {
    if (!IsBucket(in)) continue;
    auto bucket = DecodeBucketValue(in.value, s.meta.high_water);
    if (!bucket) return bucket.error();
    if (bucket->root != 0) {
      if (auto e = MarkTree(s, bucket->root, used, depth + 1)) return e;
      continue;
    }
    auto image = DecodeNode(bucket->inline_image, 0, s.meta.high_water);
    if (!image) return image.error();
    if (auto e = MarkNested(s, image->inodes, used, depth + 1)) return e;
  }
  return {};
}

Error MarkTree(const Db::State& s, Pgid page, std::vector<bool>& used, std::size_t depth) {
  if (depth >= kMaxDepth) return TooDeep();
  auto image = ReadPage(s, page, s.meta.high_water);
  if (!image) return image.error();
  auto node = DecodeNode(*image, page, s.meta.high_water);
  if (!node) return node.error();
  for (Pgid p = page; p <= page + node->overflow; ++p) {
    if (used[p]) return Corrupt("page " + std::to_string(p) + " is used twice");
    used[p] = true;
  }
  if (node->leaf) return MarkNested(s, node->inodes, used, depth);
  for (const Inode& in : node->inodes) {
    if (auto e = MarkTree(s, in.child, used, depth + 1)) return e;
  }
  return {};
}

// Checks that no page of the free set is reachable from the current meta.
Error CheckFreePages(const Db::State& s) {
  std::vector<bool> used(s.meta.high_water, false);
  used[0] = used[1] = true;
  for (Pgid p = s.meta.freelist; p <= s.meta.freelist + s.freelist_overflow; ++p) used[p] = true;
  if (auto e = MarkTree(s, s.meta.root, used, 0)) return e;
  for (Pgid p : s.free) {
    if (p < used.size() && used[p]) {
      return Corrupt("the freelist lists page " + std::to_string(p) +
                     ", which is in use: writing is refused, the file stays readable");
    }
  }
  return {};
}

}  // namespace

Error Db::State::ReadAt(char* out, std::size_t size, std::uint64_t offset) const {
  while (size > 0) {
    ssize_t n = pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SysError("read");
    if (n == 0) return Corrupt("page at offset " + std::to_string(offset) + " beyond the file");
    out += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

Error Db::State::WriteAt(const char* data, std::size_t size, std::uint64_t offset) const {
  while (size > 0) {
    ssize_t n = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SysError("write");
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

Error Db::State::WritePages(std::vector<std::pair<Pgid, Bytes>>& pages) const {
  std::sort(pages.begin(), pages.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<iovec> run;
  for (std::size_t begin = 0; begin < pages.size();) {
    // A run: pages that follow each other in the file, as many as one call takes.
    run.clear();
    std::uint64_t next = pages[begin].first;
    std::size_t end = begin;
    while (end < pages.size() && pages[end].first == next && run.size() < IOV_MAX) {
      const std::string& image = *pages[end].second;
      run.push_back({const_cast<char*>(image.data()), image.size()});
      next += image.size() / page_size;
      ++end;
    }
    std::uint64_t offset = pages[begin].first * page_size;
    iovec* at = run.data();
    int left = static_cast<int>(run.size());
    while (left > 0) {
      ssize_t n = pwritev(fd, at, left, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return SysError("write");
      offset += static_cast<std::uint64_t>(n);
      // Skips what was written, also part of a buffer.
      for (auto done = static_cast<std::size_t>(n); done > 0;) {
        const std::size_t step = std::min(done, at->iov_len);
        at->iov_base = static_cast<char*>(at->iov_base) + step;
        at->iov_len -= step;
        done -= step;
        if (at->iov_len == 0) {
          ++at;
          --left;
        }
      }
    }
    begin = end;
  }
  return {};
}

std::shared_ptr<const DecodedPage> Db::State::Cached(Pgid id) {
  std::lock_guard lock(mu);
  auto it = cache.find(id);
  if (it == cache.end()) return nullptr;
  cache_order.splice(cache_order.begin(), cache_order, it->second.second);
  return it->second.first;
}

void Db::State::Remember(Pgid id, std::shared_ptr<const DecodedPage> page) {
  std::lock_guard lock(mu);
  if (cache.contains(id)) return;
  cache_order.push_front(id);
  cache.emplace(id, std::make_pair(std::move(page), cache_order.begin()));
  if (cache.size() > kCachedPages) {
    cache.erase(cache_order.back());
    cache_order.pop_back();
  }
}

void Db::State::Forget(Pgid id) {
  auto it = cache.find(id);
  if (it == cache.end()) return;
  cache_order.erase(it->second.second);
  cache.erase(it);
}

Error Tx::State::Queue(Db::State& db, Pgid id, Bytes image) {
  unwritten_bytes += image->size();
  unwritten.emplace_back(id, std::move(image));
  return unwritten_bytes > kMaxUnwritten ? Flush(db) : Error();
}

Error Tx::State::Flush(Db::State& db) {
  Error e = db.WritePages(unwritten);
  unwritten.clear();
  unwritten_bytes = 0;
  return e;
}

namespace {

// The first page of the lowest run of at least `pages` free pages; 0 when
// there is none.
Pgid LowestFreeRun(const std::set<Pgid>& free, std::size_t pages) {
  Pgid start = 0;
  std::size_t run = 0;
  for (Pgid p : free) {
    run = (run > 0 && p == start + run) ? run + 1 : 1;
    if (run == 1) start = p;
    if (run == pages) return start;
  }
  return 0;
}

// Whether the `pages` pages from `at` on are all free.
bool FreeRunAt(const std::set<Pgid>& free, Pgid at, std::size_t pages) {
  auto it = free.find(at);
  for (std::size_t i = 0; i < pages; ++i, ++it) {
    if (it == free.end() || *it != at + i) return false;
  }
  return true;
}

}  // namespace

// A commit's pages are kept together, so that one vectored write takes them
// all: each allocation goes on where the previous one ended, and the first
// one starts a free run as long as what the last commit wrote. Where no run
// is that long, the pages go to the end of the file (the old ones become a
// run for a later commit), unless many free pages wait for use: those are
// taken first, to bound the file's growth.
Result<Pgid> Tx::State::Allocate(Db::State& db, std::size_t pages) {
  constexpr std::size_t kSpareFree = 16;
  Pgid id = 0;
  {
    std::lock_guard lock(db.mu);
    if (!db.free_checked) {
      db.free_damaged = CheckFreePages(db);
      db.free_checked = true;
    }
    if (db.free_damaged) return db.free_damaged;
    const bool first = taken == 0;
    if (!first && next == meta.high_water) {
      id = 0;  // going on at the end of the file
    } else if (!first && FreeRunAt(db.free, next, pages)) {
      id = next;
    } else {
      const std::size_t want = first ? std::max(pages, db.last_commit_pages) : pages;
      id = LowestFreeRun(db.free, want);
      if (id == 0 && want > pages && db.free.size() >= kSpareFree + 2 * want) {
        id = LowestFreeRun(db.free, pages);
      }
    }
    for (Pgid p = id; id != 0 && p < id + pages; ++p) {
      db.free.erase(p);
      db.Forget(p);
      allocated.push_back(p);
    }
  }
  if (id == 0) {
    id = meta.high_water;
    meta.high_water += pages;
  }
  next = id + pages;
  taken += pages;
  return id;
}

Db::Db(std::unique_ptr<State> state) : state_(std::move(state)) {}

Db::~Db() { Close(); }

namespace {

// Opens `path`, creating it when missing; `created` tells whether this call
// made the file.
int OpenOrCreate(const std::string& path, unsigned mode, bool& created) {
  for (;;) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) {
      created = false;
      return fd;
    }
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) {
      created = fd >= 0;
      return fd;
    }
    // Another process created it meanwhile: open that one.
  }
}

// True while `path` still names the file open on `fd`: an opener whose file
// was removed while it waited for the lock must open the name again.
bool StillNamed(int fd, const std::string& path) {
  struct stat open_file, named;
  return fstat(fd, &open_file) == 0 && ::stat(path.c_str(), &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

}  // namespace

Result<std::unique_ptr<Db>> Db::Open(const std::string& path, const Options& options) {
  auto s = std::make_unique<State>();
  s->path = path;
  s->fill = std::clamp(options.fill_percent, 0.1, 1.0);
  for (;;) {
    bool created = false;
    s->fd = OpenOrCreate(path, options.file_mode, created);
    if (s->fd < 0) return SysError("open " + path);
    Error e = Lock(s->fd, options.lock_timeout, options.stop);
    if (!e && !StillNamed(s->fd, path)) {
      ::close(s->fd);
      continue;
    }
    bool writing_new = false;
    if (!e) e = Load(*s, options, writing_new);
    if (e) {
      // A half-written new layout would refuse every later open: a file this
      // call created goes again, one that was empty before is emptied again
      // (before the lock is released, so no other opener sees either).
      if (writing_new) {
        if (created) ::unlink(path.c_str());
        (void)ftruncate(s->fd, 0);
      }
      ::close(s->fd);
      return e;
    }
    return std::unique_ptr<Db>(new Db(std::move(s)));
  }
}

Error Db::Close() {
  std::unique_lock lock(state_->mu);
  if (state_->closed) return {};
  state_->closed = true;
  state_->changed.wait(lock, [&] { return !state_->writer_active && state_->readers.empty(); });
  if (::close(state_->fd) != 0) return SysError("close");
  state_->fd = -1;
  return {};
}

Error Db::Sync() {
  std::lock_guard lock(state_->mu);
  if (state_->closed) return ErrDatabaseNotOpen;
  return kvstore::Sync(state_->fd);
}

std::uint32_t Db::PageSize() const { return state_->page_size; }
const std::string& Db::Path() const { return state_->path; }

Result<std::unique_ptr<Tx>> Db::Begin(bool writable) {
  State& s = *state_;
  std::unique_lock lock(s.mu);
  if (writable) {
    s.changed.wait(lock, [&] { return !s.writer_active || s.closed; });
    if (s.broken) return s.broken;
  }
  if (s.closed) return ErrDatabaseNotOpen;
  if (writable) {
    s.writer_active = true;
    // Pages freed by a commit may be reused once no reader began before it.
    const std::uint64_t oldest = s.readers.empty() ? UINT64_MAX : *s.readers.begin();
    for (auto it = s.pending.begin(); it != s.pending.end() && it->first <= oldest;) {
      s.free.insert(it->second.begin(), it->second.end());
      it = s.pending.erase(it);
    }
  } else {
    s.readers.insert(s.meta.txid);
  }
  auto tx = std::unique_ptr<Tx>(new Tx(this, writable));
  tx->state_->meta = s.meta;
  tx->root_.reset(new Bucket(tx.get(), nullptr, s.meta.root, s.meta.root_sequence, nullptr));
  return tx;
}

Error Db::Update(const std::function<Error(Tx&)>& fn) {
  auto tx = Begin(true);
  if (!tx) return tx.error();
  if (Error e = fn(**tx)) {
    (*tx)->Rollback();
    return e;
  }
  return (*tx)->Commit();
}

Error Db::View(const std::function<Error(Tx&)>& fn) {
  auto tx = Begin(false);
  if (!tx) return tx.error();
  Error e = fn(**tx);
  if (!e) e = (*tx)->Err();
  (*tx)->Rollback();
  return e;
}

Tx::Tx(Db* db, bool writable) : db_(db), writable_(writable), state_(std::make_unique<State>()) {}

Tx::~Tx() {
  if (open_) Rollback();
}

std::uint64_t Tx::Id() const { return state_->meta.txid; }

void Tx::Fail(Error e) {
  if (!err_) err_ = std::move(e);
}

Result<std::shared_ptr<Node>> Tx::Load(Pgid page) {
  Db::State& s = *db_->state_;
  auto node = std::make_shared<Node>();
  node->pgid = page;
  if (auto cached = s.Cached(page)) {
    node->leaf = cached->image.leaf;
    node->overflow = cached->image.overflow;
    node->inodes = cached->image.inodes;
    node->bytes = cached->bytes;
    return node;
  }
  auto image = ReadPage(s, page, state_->meta.high_water);
  if (!image) return image.error();
  auto bytes = std::make_shared<const std::string>(std::move(*image));
  auto decoded = DecodeNode(*bytes, page, state_->meta.high_water);
  if (!decoded) return decoded.error();
  node->leaf = decoded->leaf;
  node->overflow = decoded->overflow;
  node->bytes = bytes;
  if (decoded->leaf || decoded->overflow != 0) {
    node->inodes = std::move(decoded->inodes);
  } else {
    node->inodes = decoded->inodes;
    s.Remember(page, std::make_shared<const DecodedPage>(
                         DecodedPage{std::move(bytes), std::move(*decoded)}));
  }
  return node;
}

void Tx::Free(Pgid page, std::uint32_t overflow) {
  for (std::uint64_t i = 0; i <= overflow; ++i) state_->freed.push_back(page + i);
}

Result<Pgid> Tx::Write(Node& node) {
  const std::uint32_t p = db_->state_->page_size;
  const std::size_t size = NodeSize(node.leaf, node.inodes);
  const std::size_t pages = (size + p - 1) / p;
  auto id = state_->Allocate(*db_->state_, pages);
  if (!id) return id;
  auto image = std::make_shared<std::string>(pages * p, '\0');
  EncodeNode(image->data(), *id, static_cast<std::uint32_t>(pages - 1), node.leaf, node.inodes);
  if (pages == 1) {
    // Cached as the image just made: the node's own elements view bytes
    // that end with this transaction.
    auto decoded = DecodeNode(*image, *id, state_->meta.high_water);
    if (!decoded) return decoded.error();
    state_->written.emplace_back(
        *id, std::make_shared<const DecodedPage>(DecodedPage{image, std::move(*decoded)}));
    if (state_->written.size() > kCachedPages) state_->written.pop_front();
  }
  if (auto e = state_->Queue(*db_->state_, *id, std::move(image))) return e;
  return id;
}

void Tx::End() {
  Db::State& s = *db_->state_;
  std::lock_guard lock(s.mu);
  open_ = false;
  if (writable_) {
    s.writer_active = false;
  } else {
    s.readers.erase(s.readers.find(state_->meta.txid));
  }
  s.changed.notify_all();
}

Error Tx::Rollback() {
  if (!open_) return ErrTxClosed;
  root_.reset();
  if (writable_) {
    std::lock_guard lock(db_->state_->mu);
    db_->state_->free.insert(state_->allocated.begin(), state_->allocated.end());
  }
  End();
  return {};
}

Error Tx::Commit() {
  if (!open_) return ErrTxClosed;
  if (!writable_) return ErrTxNotWritable;
  Db::State& s = *db_->state_;
  Error failure = err_;
  if (!failure) {
    auto spilled = root_->Spill();
    if (!spilled) failure = spilled.error();
  }
  if (!failure && err_) failure = err_;
  Pgid freelist = 0;
  std::uint32_t freelist_overflow = 0;
  // A commit that released and took no page wrote nothing, and the list on
  // the disk is still the right one.
  const bool wrote_nothing = state_->freed.empty() && state_->allocated.empty() &&
                             state_->meta.high_water == s.meta.high_water;
  if (!failure && wrote_nothing) {
    freelist = state_->meta.freelist;
    freelist_overflow = s.freelist_overflow;
  } else if (!failure) {
    Free(state_->meta.freelist, s.freelist_overflow);
    std::vector<Pgid> ids;
    auto gather = [&] {
      std::lock_guard lock(s.mu);
      ids.assign(s.free.begin(), s.free.end());
      for (const auto& [txid, pages] : s.pending) ids.insert(ids.end(), pages.begin(), pages.end());
      ids.insert(ids.end(), state_->freed.begin(), state_->freed.end());
    };
    gather();
    const std::size_t pages = (FreelistSize(ids.size()) + s.page_size - 1) / s.page_size;
    auto id = state_->Allocate(s, pages);
    if (!id) {
      failure = id.error();
    } else {
      freelist = *id;
      freelist_overflow = static_cast<std::uint32_t>(pages - 1);
      gather();
      std::sort(ids.begin(), ids.end());
      auto image = std::make_shared<std::string>(pages * s.page_size, '\0');
      EncodeFreelist(image->data(), freelist, freelist_overflow, ids);
      failure = state_->Queue(s, freelist, std::move(image));
      if (!failure) failure = state_->Flush(s);
    }
  }
  const std::uint64_t needed = state_->meta.high_water * s.page_size;
  if (!failure && s.file_size < needed) {
    std::uint64_t size = std::max(needed, s.file_size + std::min(s.file_size, kMaxGrowth));
    size = (size + s.page_size - 1) / s.page_size * s.page_size;
    if (ftruncate(s.fd, static_cast<off_t>(size)) != 0) {
      failure = SysError("grow file");
    } else {
      s.file_size = size;
    }
  }
  if (!failure && !wrote_nothing) failure = kvstore::Sync(s.fd);
  if (failure) {
    Rollback();
    return failure;
  }

  Meta meta = state_->meta;
  meta.root = root_->root_;
  meta.root_sequence = root_->sequence_;
  meta.freelist = freelist;
  meta.txid += 1;
  // Only the meta's own bytes: the rest of its page is never read, and so
  // small a write lies within one sector of the disk.
  char page[kMetaSize] = {};
  WriteMetaPage(page, meta);
  failure = s.WriteAt(page, sizeof page, (meta.txid % 2) * s.page_size);
  if (!failure) failure = kvstore::Sync(s.fd);
  if (failure) {
    // The meta may or may not be on the disk: no later commit may trust the
    // free pages this process believes in.
    {
      std::lock_guard lock(s.mu);
      s.broken = Error::Wrap(ErrDatabaseBroken.Text() + ": " + failure.Text(), ErrDatabaseBroken);
    }
    Rollback();
    return failure;
  }
  root_.reset();
  // The next transactions walk the same path again.
  for (auto& [id, image] : state_->written) s.Remember(id, std::move(image));
  {
    std::lock_guard lock(s.mu);
    s.meta = meta;
    s.freelist_overflow = freelist_overflow;
    s.last_commit_pages = state_->taken;
    if (!state_->freed.empty()) s.pending[meta.txid] = std::move(state_->freed);
  }
  End();
  return {};
}

}  // namespace orvane::platform::kvstore
