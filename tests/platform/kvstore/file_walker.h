// Reads a store file on its own, straight from the bytes, to check what the
// store wrote: every page below the high-water mark must be a meta page,
// reached from the current meta exactly once, or listed as free exactly once.
#pragma once

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace orvane::testing {

template <class T>
T LoadLe(const std::string& s, std::size_t at) {
  T v{};
  if (at + sizeof v <= s.size()) std::memcpy(&v, s.data() + at, sizeof v);
  return v;
}

class FileWalker {
 public:
  FileWalker(std::string file, std::uint32_t page_size)
      : file_(std::move(file)), page_size_(page_size) {}

  // The page of the meta with the higher transaction id.
  std::size_t CurrentMetaOffset() const {
    return LoadLe<std::uint64_t>(file_, 64) >= LoadLe<std::uint64_t>(file_, page_size_ + 64)
               ? 0
               : page_size_;
  }
  std::uint64_t MetaField(std::size_t offset) const {
    return LoadLe<std::uint64_t>(file_, CurrentMetaOffset() + offset);
  }
  std::string Page(std::uint64_t id) const { return file_.substr(id * page_size_, page_size_); }

  // Empty when the accounting holds, else what is wrong.
  std::string CheckPages() {
    const std::uint64_t high_water = MetaField(56);
    overflowing_branches_ = 0;
    uses_.assign(high_water, 0);
    uses_[0] = uses_[1] = 1;
    problems_.str("");
    Visit(MetaField(32), 0);
    const std::uint64_t list = MetaField(48);
    Mark(list, LoadLe<std::uint32_t>(file_, list * page_size_ + 12));
    std::uint64_t count = LoadLe<std::uint16_t>(file_, list * page_size_ + 10);
    std::size_t at = list * page_size_ + 16;
    if (count == 0xFFFF) {
      count = LoadLe<std::uint64_t>(file_, at);
      at += 8;
    }
    for (std::uint64_t i = 0; i < count; ++i) Mark(LoadLe<std::uint64_t>(file_, at + 8 * i), 0);
    for (std::uint64_t id = 0; id < high_water; ++id) {
      if (uses_[id] != 1) problems_ << "page " << id << " used " << int(uses_[id]) << " times; ";
    }
    return problems_.str();
  }

  // The pairs of the bucket reached from the top-level tree through the
  // nested buckets `names`, in the order of its pages; nothing when one of
  // them is missing. A nested bucket's value is left empty.
  std::vector<std::pair<std::string, std::string>> Pairs(
      const std::vector<std::string>& names) const {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t image = MetaField(32) * page_size_;
    for (const std::string& name : names) {
      std::size_t found = 0;
      Walk(image, 0, [&](std::size_t element, std::size_t key, std::size_t value) {
        if ((LoadLe<std::uint32_t>(file_, element) & 1) &&
            file_.compare(key, value - key, name) == 0) {
          found = value;
        }
      });
      if (found == 0) return {};
      const auto root = LoadLe<std::uint64_t>(file_, found);
      image = root != 0 ? root * page_size_ : found + 16;
    }
    Walk(image, 0, [&](std::size_t element, std::size_t key, std::size_t value) {
      const bool bucket = LoadLe<std::uint32_t>(file_, element) & 1;
      pairs.emplace_back(
          file_.substr(key, value - key),
          bucket ? "" : file_.substr(value, LoadLe<std::uint32_t>(file_, element + 12)));
    });
    return pairs;
  }

  // Branch pages with overflow pages that the last CheckPages met.
  std::size_t OverflowingBranches() const { return overflowing_branches_; }

 private:
  // Calls `leaf_element(element, key, value)` with the offsets of every leaf
  // element below the page image at `base`, in order.
  template <class F>
  void Walk(std::size_t base, int depth, const F& leaf_element) const {
    if (depth > 40) return;
    const auto flags = LoadLe<std::uint16_t>(file_, base + 8);
    const auto count = LoadLe<std::uint16_t>(file_, base + 10);
    for (std::uint16_t i = 0; i < count; ++i) {
      const std::size_t e = base + 16 + 16 * i;
      if (flags == 0x01) {
        Walk(LoadLe<std::uint64_t>(file_, e + 8) * page_size_, depth + 1, leaf_element);
      } else {
        const std::size_t key = e + LoadLe<std::uint32_t>(file_, e + 4);
        leaf_element(e, key, key + LoadLe<std::uint32_t>(file_, e + 8));
      }
    }
  }

  void Mark(std::uint64_t id, std::uint32_t overflow) {
    for (std::uint64_t p = id; p <= id + overflow; ++p) {
      if (p >= uses_.size()) {
        problems_ << "page " << p << " beyond high-water; ";
      } else {
        ++uses_[p];
      }
    }
  }

  void Visit(std::uint64_t id, int depth) {
    if (depth > 40 || id >= uses_.size()) {
      problems_ << "bad page id " << id << "; ";
      return;
    }
    const std::size_t base = id * page_size_;
    const auto overflow = LoadLe<std::uint32_t>(file_, base + 12);
    const auto flags = LoadLe<std::uint16_t>(file_, base + 8);
    Mark(id, overflow);
    if (flags == 0x01 && overflow > 0) ++overflowing_branches_;
    VisitImage(base, flags, depth);
  }

  void VisitImage(std::size_t base, std::uint16_t flags, int depth) {
    const std::uint16_t count = LoadLe<std::uint16_t>(file_, base + 10);
    for (std::uint16_t i = 0; i < count; ++i) {
      const std::size_t e = base + 16 + 16 * i;
      if (flags == 0x01) {
        Visit(LoadLe<std::uint64_t>(file_, e + 8), depth + 1);
      } else if (LoadLe<std::uint32_t>(file_, e) & 1) {
        const std::size_t value =
            e + LoadLe<std::uint32_t>(file_, e + 4) + LoadLe<std::uint32_t>(file_, e + 8);
        const std::uint64_t root = LoadLe<std::uint64_t>(file_, value);
        if (root != 0) {
          Visit(root, depth + 1);
        } else {
          VisitImage(value + 16, 0x02, depth + 1);
        }
      }
    }
  }

  std::string file_;
  std::uint32_t page_size_;
  std::vector<std::uint8_t> uses_;
  std::ostringstream problems_;
  std::size_t overflowing_branches_ = 0;
};

}  // namespace orvane::testing
