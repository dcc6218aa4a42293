/*
 * Implements each bucket's copy-on-write B+tree. Reads descend from a lazily loaded root by binary
 * search. Changes keep the path's nodes in the tree, edit the leaf in memory and mark the nodes
 * and all ancestor buckets dirty. Nested buckets are flagged elements whose value holds a header
 * (root page, sequence) or, when small, a whole inline leaf image; opened ones are cached in
 * nested_. At commit, Spill stores dirty nested buckets' new headers first, then inlines a small
 * bucket or rebalances and writes dirty nodes to new pages, freeing the old ones.
 */
#include <algorithm>

#include "platform/kvstore/internal.h"
#include "platform/kvstore/kvstore.h"

namespace orvane::platform::kvstore {

// An element is a nested bucket exactly when this flag bit is set; its value then holds the
// encoded bucket header.
bool IsBucket(const Inode& in) { return (in.flags & kBucketElementFlag) != 0; }

Entry ToEntry(const Inode& in) {
  const bool bucket = IsBucket(in);
  // A bucket entry reports an empty value, so callers never see the encoded header.
  return {std::string(in.key), bucket ? std::string() : std::string(in.value), bucket};
}

Error TooDeep() { return Corrupt("tree deeper than any real file"); }

std::size_t ChildIndex(const Node& branch, std::string_view key) {
  // A branch key is its child's first key, so the descent goes to the last child whose key is not
  // greater. With keys a, f, m, both "f" and "g" give 1. A key below all of them is clamped to
  // child 0.
  auto it = std::upper_bound(branch.inodes.begin(), branch.inodes.end(), key,
                             [](std::string_view k, const Inode& in) { return k < in.key; });
  return it == branch.inodes.begin() ? 0 : static_cast<std::size_t>(it - branch.inodes.begin()) - 1;
}

// The first element not less than `key`, or the size when all are smaller; callers compare the key
// found there to tell a hit from an insertion point.
std::size_t LowerBound(const Node& leaf, std::string_view key) {
  auto it = std::lower_bound(leaf.inodes.begin(), leaf.inodes.end(), key,
                             [](const Inode& in, std::string_view k) { return in.key < k; });
  return static_cast<std::size_t>(it - leaf.inodes.begin());
}

// ---- Bucket: reading -------------------------------------------------------

Bucket::Bucket(Tx* tx, Bucket* parent, std::uint64_t root, std::uint64_t sequence,
               std::shared_ptr<Node> inline_root)
    : tx_(tx),
      parent_(parent),
      root_(root),
      sequence_(sequence),
      root_node_(std::move(inline_root)) {}

Bucket::~Bucket() = default;

// Loaded from root_ on first use, then cached. On failure the error goes to the transaction and
// the null result tells callers to stop. A writable transaction pins the page bytes, so elements
// that view them stay valid until commit.
std::shared_ptr<Node> Bucket::Root() {
  if (!root_node_) {
    auto loaded = tx_->Load(root_);
    if (!loaded) {
      tx_->Fail(loaded.error());
      return nullptr;
    }
    root_node_ = std::move(*loaded);
    if (tx_->writable_) tx_->state_->Pin(root_node_->bytes);
  }
  return root_node_;
}

// A cached child is returned first. With `materialise` (write paths), a loaded child is kept in
// kids, sized to match inodes, so edits to it reach the tree that is spilled. Reads leave kids
// untouched.
std::shared_ptr<Node> Bucket::Child(Node& branch, std::size_t index, bool materialise) {
  if (index < branch.kids.size() && branch.kids[index]) return branch.kids[index];
  auto loaded = tx_->Load(branch.inodes[index].child);
  if (!loaded) {
    tx_->Fail(loaded.error());
    return nullptr;
  }
  if (materialise) {
    branch.kids.resize(branch.inodes.size());
    branch.kids[index] = *loaded;
    tx_->state_->Pin((*loaded)->bytes);
  }
  return *loaded;
}

const Inode& Bucket::Found::In() const { return leaf->inodes[index]; }

Bucket::Found Bucket::Find(std::string_view key) {
  std::shared_ptr<Node> n = Root();
  // A chain deeper than kMaxDepth fails the transaction instead of descending further. An empty
  // Found means either a missing key or a failure; tx_->err_ tells which.
  for (std::size_t depth = 0; n && !n->leaf; ++depth) {
    if (depth == kMaxDepth) {
      tx_->Fail(TooDeep());
      return {};
    }
    n = Child(*n, ChildIndex(*n, key), false);
  }
  if (!n) return {};
  std::size_t i = LowerBound(*n, key);
  if (i == n->inodes.size() || n->inodes[i].key != key) return {};
  return {std::move(n), i};
}

std::optional<std::string> Bucket::Get(std::string_view key) {
  // A closed transaction reads as absent, not as an error.
  if (!tx_->open_) return std::nullopt;
  auto found = Find(key);
  // A name that holds a nested bucket is no value, so Get gives nothing for it.
  if (!found.leaf || IsBucket(found.In())) return std::nullopt;
  return std::string(found.In().value);
}

Bucket* Bucket::GetBucket(std::string_view name) {
  if (!tx_->open_) return nullptr;
  // Each nested bucket is opened once per transaction, so later lookups and Spill see the changes
  // made through it.
  if (auto it = nested_.find(name); it != nested_.end()) return it->second.get();
  auto found = Find(name);
  if (!found.leaf || !IsBucket(found.In())) return nullptr;
  auto opened = OpenNested(name, std::string(found.In().value));
  if (!opened) {
    tx_->Fail(opened.error());
    return nullptr;
  }
  return *opened;
}

Result<Bucket*> Bucket::OpenNested(std::string_view name, std::string value) {
  const Pgid high_water = tx_->state_->meta.high_water;
  // An inline bucket's elements view its value: the bucket keeps a copy,
  // as the page it came from need not stay.
  auto bytes = std::make_shared<const std::string>(std::move(value));
  auto header = DecodeBucketValue(*bytes, high_water);
  if (!header) return header.error();
  std::shared_ptr<Node> inline_root;
  // Root 0 marks an inline bucket: its leaf image follows the header inside the value and is
  // decoded with page id 0.
  if (header->root == 0) {
    auto image = DecodeNode(header->inline_image, 0, high_water);
    if (!image) return image.error();
    if (!image->leaf) return Corrupt("inline bucket is not a leaf");
    inline_root = std::make_shared<Node>();
    inline_root->inodes = std::move(image->inodes);
    inline_root->bytes = bytes;
    if (tx_->writable_) tx_->state_->Pin(bytes);
  }
  auto bucket = std::unique_ptr<Bucket>(
      new Bucket(tx_, this, header->root, header->sequence, std::move(inline_root)));
  Bucket* raw = bucket.get();
  // GetBucket calls this only for names not yet in nested_, so emplace always inserts.
  nested_.emplace(std::string(name), std::move(bucket));
  return raw;
}

// ---- Bucket: changing ------------------------------------------------------

Error Bucket::CheckWritable() const {
  // A closed read transaction reports ErrTxClosed, as that check comes first.
  if (!tx_->open_) return ErrTxClosed;
  if (!tx_->writable_) return ErrTxNotWritable;
  return {};
}

void Bucket::MarkDirty() {
  // Marking every ancestor lets Spill reach this bucket through each parent's nested_.
  for (Bucket* b = this; b != nullptr; b = b->parent_) b->dirty_ = true;
}

// Unlike Find, this keeps each child on the way in the tree, so the leaf and `path` (root first,
// leaf last) are the very nodes that get spilled.
Node* Bucket::LeafForChange(std::string_view key, std::vector<Node*>& path) {
  Node* n = Root().get();
  for (std::size_t depth = 0; n && !n->leaf; ++depth) {
    if (depth == kMaxDepth) {
      tx_->Fail(TooDeep());
      return nullptr;
    }
    path.push_back(n);
    n = Child(*n, ChildIndex(*n, key), true).get();
  }
  if (n) path.push_back(n);
  return n;
}

void Bucket::Changed(const std::vector<Node*>& path) {
  // A changed leaf needs new pages for itself and for every branch that points to it.
  for (Node* n : path) n->dirty = true;
  MarkDirty();
}

Error Bucket::PutElement(std::string_view key, std::string value, bool bucket, bool replace) {
  std::vector<Node*> path;
  Node* leaf = LeafForChange(key, path);
  // A null leaf always follows a Fail, so tx_->err_ holds the reason.
  if (!leaf) return tx_->err_;
  std::size_t i = LowerBound(*leaf, key);
  const std::uint32_t flags = bucket ? kBucketElementFlag : 0;
  if (i < leaf->inodes.size() && leaf->inodes[i].key == key) {
    // For Insert, an existing key, whether value or bucket, is left unchanged.
    if (!replace) return ErrKeyExists;
    // A value never overwrites a nested bucket; Spill, which passes `bucket`, may re-store a
    // header there.
    if (!bucket && IsBucket(leaf->inodes[i])) return ErrIncompatibleValue;
    leaf->inodes[i].flags = flags;
    // Own keeps the text in the transaction state, so the element's view of it lasts until commit.
    leaf->inodes[i].value = tx_->state_->Own(std::move(value));
  } else {
    Tx::State& tx = *tx_->state_;
    // Inserting at the lower bound keeps the leaf sorted; the 0 is the child page id, unused in
    // leaves.
    leaf->inodes.insert(leaf->inodes.begin() + static_cast<std::ptrdiff_t>(i),
                        Inode{flags, 0, tx.Own(std::string(key)), tx.Own(std::move(value))});
  }
  Changed(path);
  return {};
}

Error Bucket::PutValue(std::string_view key, std::string_view value, bool replace) {
  if (auto e = CheckWritable()) return e;
  if (key.empty()) return ErrKeyRequired;
  if (key.size() > kMaxKeySize) return ErrKeyTooLarge;
  if (value.size() > kMaxValueSize) return ErrValueTooLarge;
  // A transaction that already failed refuses changes with its first error.
  if (tx_->err_) return tx_->err_;
  return PutElement(key, std::string(value), false, replace);
}

Error Bucket::Put(std::string_view key, std::string_view value) {
  return PutValue(key, value, true);
}

Error Bucket::Insert(std::string_view key, std::string_view value) {
  return PutValue(key, value, false);
}

Error Bucket::Delete(std::string_view key) {
  if (auto e = CheckWritable()) return e;
  std::vector<Node*> path;
  Node* leaf = LeafForChange(key, path);
  if (!leaf) return tx_->err_;
  std::size_t i = LowerBound(*leaf, key);
  // Deleting a missing key succeeds and marks nothing dirty.
  if (i == leaf->inodes.size() || leaf->inodes[i].key != key) return {};
  if (IsBucket(leaf->inodes[i])) return ErrIncompatibleValue;
  leaf->inodes.erase(leaf->inodes.begin() + static_cast<std::ptrdiff_t>(i));
  // Lets Inlineable reconsider a multi-page bucket, since only deletes can bring it back under the
  // limit.
  shrunk_ = true;
  Changed(path);
  return {};
}

Result<Bucket*> Bucket::CreateBucket(std::string_view name) {
  if (auto e = CheckWritable()) return e;
  if (name.empty()) return ErrBucketNameRequired;
  if (name.size() > kMaxKeySize) return ErrKeyTooLarge;
  // An existing bucket gives ErrBucketExists and an existing value ErrIncompatibleValue. A failed
  // lookup also finds no leaf, hence the check that follows.
  if (auto found = Find(name); found.leaf) {
    return IsBucket(found.In()) ? ErrBucketExists : ErrIncompatibleValue;
  }
  if (tx_->err_) return tx_->err_;
  auto empty = std::make_shared<Node>();
  // The header with root 0, followed by an empty leaf image of kPageHeaderSize bytes: the layout
  // OpenNested decodes as an inline bucket.
  std::string value = EncodeBucketValue(0, 0);
  value.resize(value.size() + kPageHeaderSize);
  EncodeNode(value.data() + kBucketHeaderSize, 0, 0, true, {});
  if (auto e = PutElement(name, std::move(value), true, true)) return e;
  // Marked dirty so the first commit spills it even if nothing is put in it.
  auto bucket = std::unique_ptr<Bucket>(new Bucket(tx_, this, 0, 0, std::move(empty)));
  bucket->MarkDirty();
  Bucket* raw = bucket.get();
  nested_[std::string(name)] = std::move(bucket);
  return raw;
}

Result<Bucket*> Bucket::CreateBucketIfNotExists(std::string_view name) {
  if (auto e = CheckWritable()) return e;
  // GetBucket also returns null when loading failed or the name holds a value. The check below
  // catches a failure; CreateBucket reports the value case.
  if (Bucket* b = GetBucket(name)) return b;
  if (tx_->err_) return tx_->err_;
  return CreateBucket(name);
}

Error Bucket::DeleteBucket(std::string_view name) {
  if (auto e = CheckWritable()) return e;
  auto found = Find(name);
  if (tx_->err_) return tx_->err_;
  if (!found.leaf) return ErrBucketNotFound;
  if (!IsBucket(found.In())) return ErrIncompatibleValue;
  // The child must be opened to reach its pages and those of the buckets nested in it.
  Bucket* child = GetBucket(name);
  if (!child) return tx_->err_;
  // Pages are freed before the element goes, so a failure here leaves the parent's element in
  // place.
  if (auto e = child->FreeAll()) return e;
  // GetBucket has just cached the child, so find() cannot return end().
  nested_.erase(nested_.find(name));
  std::vector<Node*> path;
  Node* leaf = LeafForChange(name, path);
  if (!leaf) return tx_->err_;
  // Find above proved the name present, so LowerBound points at it.
  leaf->inodes.erase(leaf->inodes.begin() + static_cast<std::ptrdiff_t>(LowerBound(*leaf, name)));
  shrunk_ = true;
  Changed(path);
  return {};
}

Result<std::uint64_t> Bucket::NextSequence() {
  if (auto e = CheckWritable()) return e;
  // Kept in memory and written with the header at the next Spill; a fresh bucket gives 1, then 2.
  ++sequence_;
  MarkDirty();
  return sequence_;
}

// ---- Bucket: releasing pages -----------------------------------------------

Error Bucket::FreeNodes(Node& n, std::size_t depth) {
  if (depth == kMaxDepth) return TooDeep();
  // An in-memory node (pgid 0) has no page to free. Children are loaded without being kept.
  if (n.pgid != 0) tx_->Free(n.pgid, n.overflow);
  if (n.leaf) return {};
  for (std::size_t i = 0; i < n.inodes.size(); ++i) {
    auto kid = Child(n, i, false);
    if (!kid) return tx_->err_;
    if (auto e = FreeNodes(*kid, depth + 1)) return e;
  }
  return {};
}

Error Bucket::FreeAll() {
  // Buckets nested at any depth are freed first, each through its own FreeAll. An inline bucket
  // (root_ 0) has no pages of its own.
  Cursor c = NewCursor();
  for (auto e = c.First(); e; e = c.Next()) {
    if (!e->bucket) continue;
    Bucket* nested = GetBucket(e->key);
    if (!nested) return tx_->err_ ? tx_->err_ : Corrupt("nested bucket vanished");
    if (auto err = nested->FreeAll()) return err;
  }
  if (tx_->err_) return tx_->err_;
  if (root_ == 0) return {};
  auto root = Root();
  if (!root) return tx_->err_;
  return FreeNodes(*root, 0);
}

bool Bucket::CollectUpTo(Node& n, std::vector<Inode>& out, std::size_t& size, std::size_t limit,
                         std::size_t depth) {
  if (depth == kMaxDepth) {
    tx_->Fail(TooDeep());
    return false;
  }
  if (n.leaf) {
    tx_->state_->Pin(n.bytes);  // the elements may become an inline bucket's
    for (const Inode& in : n.inodes) {
      // An element costs kElementSize plus its key and value. Passing `limit` or meeting a nested
      // bucket stops inlining; the partial `out` is then discarded by Spill.
      size += kElementSize + in.key.size() + in.value.size();
      if (size > limit || IsBucket(in)) return false;
      out.push_back(in);
    }
    return true;
  }
  for (std::size_t i = 0; i < n.inodes.size(); ++i) {
    auto kid = Child(n, i, false);
    if (!kid || !CollectUpTo(*kid, out, size, limit, depth + 1)) return false;
  }
  return true;
}

// ---- Bucket: commit --------------------------------------------------------

bool Bucket::Inlineable(std::vector<Inode>& pairs) {
  // The top-level bucket has no parent element to hold it inline.
  if (parent_ == nullptr) return false;
  auto root = Root();
  if (!root) return false;
  // A tree of pages can only have shrunk back under the limit by deletes.
  if (!root->leaf && !shrunk_) return false;
  std::size_t size = kPageHeaderSize;
  // The whole bucket, page header included, must fit a quarter page: with 4096-byte pages, 1024
  // bytes.
  return CollectUpTo(*root, pairs, size, tx_->db_->state_->page_size / 4, 0);
}

Result<std::string> Bucket::Spill() {
  // Nested buckets spill first, so their new headers become this bucket's elements before its own
  // nodes are written.
  for (auto& [name, nested] : nested_) {
    if (!nested->dirty_) continue;
    auto value = nested->Spill();
    if (!value) return value.error();
    if (auto e = PutElement(name, std::move(*value), true, true)) return e;
  }
  // A clean bucket keeps its pages; only its header is encoded.
  if (!dirty_) return EncodeBucketValue(root_, sequence_);
  std::vector<Inode> pairs;
  if (Inlineable(pairs)) {
    if (root_ != 0) {
      // The old pages are freed; their elements live on in `pairs`, viewing the page bytes that
      // CollectUpTo pinned.
      if (auto e = FreeNodes(*Root(), 0)) return e;
    }
    root_ = 0;
    root_node_ = std::make_shared<Node>();
    root_node_->inodes = std::move(pairs);
    std::string value = EncodeBucketValue(0, sequence_);
    const std::size_t head = value.size();
    // The leaf image follows the root-0 header, sized by NodeSize, in the layout OpenNested reads.
    value.resize(head + NodeSize(true, root_node_->inodes));
    EncodeNode(value.data() + head, 0, 0, true, root_node_->inodes);
    return value;
  }
  if (tx_->err_) return tx_->err_;
  // SpillTree sets root_ to the new root page, which the header then records.
  if (auto e = SpillTree()) return e;
  return EncodeBucketValue(root_, sequence_);
}

// Merges changed children that fell under a quarter page into a neighbour
// when both fit one page, and drops emptied ones, deepest level first.
Error Bucket::Rebalance(Node& n, std::size_t depth) {
  if (depth == kMaxDepth) return TooDeep();
  // Keeps kids parallel to inodes, so index i names the same child in both.
  n.kids.resize(n.inodes.size());
  for (auto& kid : n.kids) {
    // Changed branches are settled bottom-up, so a child's merges are done before its size is
    // judged here.
    if (kid && kid->dirty && !kid->leaf) {
      if (auto e = Rebalance(*kid, depth + 1)) return e;
    }
  }
  const std::size_t page = tx_->db_->state_->page_size;
  const std::size_t threshold = page / 4;
  for (std::size_t i = 0; i < n.inodes.size();) {
    auto& kid = n.kids[i];
    if (!kid || !kid->dirty) {
      ++i;
      continue;
    }
    // An emptied child is dropped with its element; i stays, as the next child moves into its
    // place.
    if (kid->inodes.empty()) {
      if (kid->pgid != 0) tx_->Free(kid->pgid, kid->overflow);
      n.inodes.erase(n.inodes.begin() + static_cast<std::ptrdiff_t>(i));
      n.kids.erase(n.kids.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    // A lone child has no neighbour to merge with, and one of a quarter page or more is left
    // alone.
    if (n.inodes.size() < 2 || NodeSize(kid->leaf, kid->inodes) >= threshold) {
      ++i;
      continue;
    }
    // The small child merges into its left neighbour, or takes in the right one when it is first:
    // i 0 pairs 0 and 1, i 3 pairs 2 and 3.
    const std::size_t left = i > 0 ? i - 1 : i;
    auto into = Child(n, left, true);
    auto from = Child(n, left + 1, true);
    if (!into || !from) return tx_->err_;
    if (into->leaf != from->leaf) return Corrupt("siblings of different depth");
    // Two nodes that do not fit one page would be split again at once, and
    // the full neighbour rewritten with every commit that touches the small
    // one (entries in time order land there until it has grown).
    if (NodeSize(into->leaf, into->inodes) + NodeSize(from->leaf, from->inodes) - kPageHeaderSize >
        page) {
      ++i;
      continue;
    }
    into->kids.resize(into->inodes.size());
    from->kids.resize(from->inodes.size());
    // The elements of `from` follow those of `into` in key order, and the children lists stay
    // parallel.
    std::move(from->inodes.begin(), from->inodes.end(), std::back_inserter(into->inodes));
    std::move(from->kids.begin(), from->kids.end(), std::back_inserter(into->kids));
    into->dirty = true;
    if (from->pgid != 0) tx_->Free(from->pgid, from->overflow);
    n.inodes.erase(n.inodes.begin() + static_cast<std::ptrdiff_t>(left + 1));
    n.kids.erase(n.kids.begin() + static_cast<std::ptrdiff_t>(left + 1));
    // Continues past the merged node: merging 2 and 3 resumes at 3, the former 4.
    i = left + 1;
  }
  return {};
}

// Writes `n` and its changed descendants; `pieces` receives one branch
// element per page written for `n` (none when it ended empty).
Error Bucket::SpillNode(Node& n, bool is_root, std::vector<Inode>& pieces) {
  if (!n.dirty) {
    // An unchanged node keeps its page, giving one element that points at it, keyed by its first
    // key.
    pieces.push_back({0, n.pgid, n.inodes.empty() ? std::string_view() : n.inodes.front().key, {}});
    return {};
  }
  if (!n.leaf) {
    std::vector<Inode> inodes;
    n.kids.resize(n.inodes.size());
    for (std::size_t i = 0; i < n.inodes.size(); ++i) {
      // A dirty child is replaced by the elements of its new pages: several after a split, none
      // when it emptied.
      if (n.kids[i] && n.kids[i]->dirty) {
        if (auto e = SpillNode(*n.kids[i], false, inodes)) return e;
      } else {
        inodes.push_back(std::move(n.inodes[i]));
      }
    }
    n.inodes = std::move(inodes);
    n.kids.clear();
  }
  // A dirty node always gets new pages, so its old page is freed in every case.
  if (n.pgid != 0) tx_->Free(n.pgid, n.overflow);
  if (n.inodes.empty()) return {};
  // A root branch with one child loses a level: when deletes leave a single leaf, that leaf
  // becomes the root.
  if (is_root && !n.leaf && n.inodes.size() == 1) {
    pieces.push_back(std::move(n.inodes.front()));  // the only child becomes the root
    return {};
  }
  // Split into pages filled up to the fill factor; a single large element
  // gets a page with overflow pages of its own.
  const Db::State& s = *tx_->db_->state_;
  // A node that fits one page fills it whole. A larger one is cut into pages filled to the fill
  // factor: with 4096-byte pages and fill 0.5, about 2048 bytes each.
  const std::size_t limit = NodeSize(n.leaf, n.inodes) <= s.page_size
                                ? s.page_size
                                : static_cast<std::size_t>(s.page_size * s.fill);
  // At least one element per leaf page and two per branch page even past the limit, so a single
  // large element gets overflow pages.
  const std::size_t min_keys = n.leaf ? 1 : 2;
  std::size_t begin = 0;
  while (begin < n.inodes.size()) {
    std::size_t end = begin;
    std::size_t size = kPageHeaderSize;
    while (end < n.inodes.size()) {
      const Inode& in = n.inodes[end];
      // Branch elements carry a key and a child page id, no value.
      std::size_t add = kElementSize + in.key.size() + (n.leaf ? in.value.size() : 0);
      if (end - begin >= min_keys && size + add > limit) break;
      size += add;
      ++end;
    }
    // Too few elements left for a page of their own: this page gives some
    // up rather than take them and grow into an overflow page (a full
    // branch was rewritten so, two pages, with every commit until its next
    // child came), unless it then would hold too few itself.
    const std::size_t left = n.inodes.size() - end;
    if (left > 0 && left < min_keys) {
      // For a 7-element branch whose first page took 6, the one left is too few, so that page
      // stops at 5 and the last takes 2. With 3 elements in all, the page takes all 3.
      end = n.inodes.size() - begin >= 2 * min_keys ? n.inodes.size() - min_keys : n.inodes.size();
    }
    Node page;
    page.leaf = n.leaf;
    page.inodes.assign(
        std::make_move_iterator(n.inodes.begin() + static_cast<std::ptrdiff_t>(begin)),
        std::make_move_iterator(n.inodes.begin() + static_cast<std::ptrdiff_t>(end)));
    auto id = tx_->Write(page);
    if (!id) return id.error();
    pieces.push_back({0, *id, page.inodes.front().key, {}});
    begin = end;
  }
  return {};
}

Error Bucket::SpillTree() {
  auto root = Root();
  if (!root) return tx_->err_;
  if (root_ == 0) root->dirty = true;  // an inline bucket that outgrew its parent's page
  // Rebalancing first means merged and dropped children are what gets written.
  if (!root->leaf && root->dirty) {
    if (auto e = Rebalance(*root, 0)) return e;
  }
  std::vector<Inode> pieces;
  if (auto e = SpillNode(*root, true, pieces)) return e;
  // Several pieces mean the root split. They become a new branch level, itself written and split,
  // until a single page is the root.
  while (pieces.size() > 1) {
    Node branch;
    branch.leaf = false;
    branch.dirty = true;
    branch.inodes = std::move(pieces);
    pieces.clear();
    if (auto e = SpillNode(branch, false, pieces)) return e;
  }
  // An emptied bucket still gets an empty leaf page as its root.
  if (pieces.empty()) {
    Node empty;
    auto id = tx_->Write(empty);
    if (!id) return id.error();
    root_ = *id;
  } else {
    root_ = pieces.front().child;
  }
  // Drops the in-memory tree; the next Root() loads the new root page.
  root_node_.reset();
  return {};
}

}  // namespace orvane::platform::kvstore
