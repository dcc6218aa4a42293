#include "platform/kvstore/internal.h"
#include "platform/kvstore/kvstore.h"

namespace orvane::platform::kvstore {

// The cursor keeps the path from the bucket's root to a leaf; the leaf's
// index is the current entry, and an index at the leaf's end means "move on".

bool Cursor::Push(std::shared_ptr<Node> node, bool to_last) {
  if (!node) return false;
  if (stack_.size() == kMaxDepth) {
    bucket_->tx_->Fail(TooDeep());
    return false;
  }
  std::size_t index = to_last && !node->inodes.empty() ? node->inodes.size() - 1 : 0;
  stack_.push_back({std::move(node), index});
  return true;
}

bool Cursor::Descend(bool to_last) {
  while (!stack_.back().node->leaf) {
    Frame& top = stack_.back();
    if (!Push(bucket_->Child(*top.node, top.index, false), to_last)) return false;
  }
  return true;
}

std::optional<Entry> Cursor::Current() {
  const Frame& top = stack_.back();
  return ToEntry(top.node->inodes[top.index]);
}

// Moves off an exhausted (or empty) leaf to the neighbouring leaf in the
// given direction until an entry is found.
std::optional<Entry> Cursor::SkipEmpty(bool forward) {
  while (!stack_.empty()) {
    const Frame& top = stack_.back();
    if (top.index < top.node->inodes.size()) return Current();
    // Climb to the nearest ancestor with a sibling in that direction.
    do {
      stack_.pop_back();
    } while (!stack_.empty() &&
             (forward ? stack_.back().index + 1 >= stack_.back().node->inodes.size()
                      : stack_.back().index == 0));
    if (stack_.empty()) break;
    forward ? ++stack_.back().index : --stack_.back().index;
    if (!Descend(!forward)) break;
  }
  stack_.clear();
  return std::nullopt;
}

std::optional<Entry> Cursor::First() {
  stack_.clear();
  if (!bucket_->tx_->open_ || !Push(bucket_->Root(), false) || !Descend(false)) {
    stack_.clear();
    return std::nullopt;
  }
  return SkipEmpty(true);
}

std::optional<Entry> Cursor::Last() {
  stack_.clear();
  if (!bucket_->tx_->open_ || !Push(bucket_->Root(), true) || !Descend(true)) {
    stack_.clear();
    return std::nullopt;
  }
  return SkipEmpty(false);
}

std::optional<Entry> Cursor::Next() {
  if (stack_.empty()) return std::nullopt;
  ++stack_.back().index;
  return SkipEmpty(true);
}

std::optional<Entry> Cursor::Prev() {
  if (stack_.empty()) return std::nullopt;
  Frame& top = stack_.back();
  if (top.index > 0) {
    --top.index;
    return Current();
  }
  top.index = top.node->inodes.size();  // exhausted: SkipEmpty climbs to the left
  return SkipEmpty(false);
}

std::optional<Entry> Cursor::Seek(std::string_view key) {
  stack_.clear();
  if (!bucket_->tx_->open_ || !Push(bucket_->Root(), false)) return std::nullopt;
  while (!stack_.back().node->leaf) {
    Frame& top = stack_.back();
    top.index = ChildIndex(*top.node, key);
    if (!Push(bucket_->Child(*top.node, top.index, false), false)) {
      stack_.clear();
      return std::nullopt;
    }
  }
  stack_.back().index = LowerBound(*stack_.back().node, key);
  return SkipEmpty(true);
}

}  // namespace orvane::platform::kvstore
