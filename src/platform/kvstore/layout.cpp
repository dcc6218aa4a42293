/*
 * Encodes and decodes the on-disk page formats: the 16-byte page header, the meta page with its
 * checksum, branch and leaf nodes, bucket values and freelist pages. Encoders write into a
 * caller-sized buffer and do no checks of their own. Decoders check every offset, count and page
 * id against the image size and the high-water mark, and return errors that Is(ErrInvalid), except
 * for version and checksum faults. Decoded keys and values are views into the image, so the image
 * bytes must outlive the NodeImage or BucketValue built from them.
 */
#include "platform/kvstore/layout.h"

#include <algorithm>

#include "platform/kvstore/kvstore.h"

namespace orvane::platform::kvstore {

namespace {

// The meta body starts right after the 16-byte page header; the body's last field (txid) ends at
// byte 72, where the checksum begins.
constexpr std::size_t kMetaBodyOffset = 16;
constexpr std::size_t kMetaChecksumOffset = 72;
static_assert(kMetaChecksumOffset + 8 == kMetaSize);

}  // namespace

// Wrapping keeps Is(ErrInvalid) true for every corruption while the message names the page and the
// fault.
Error Corrupt(const std::string& detail) {
  return Error::Wrap("invalid database: " + detail, ErrInvalid);
}

// Header layout: id at 0 (8 bytes), flags at 8 (2), element count at 10 (2), overflow page count
// at 12 (4).
PageHeader ReadHeader(const char* page) {
  PageHeader h;
  h.id = Load<std::uint64_t>(page);
  h.flags = Load<std::uint16_t>(page + 8);
  h.count = Load<std::uint16_t>(page + 10);
  h.overflow = Load<std::uint32_t>(page + 12);
  return h;
}

void WriteHeader(char* page, const PageHeader& h) {
  Store(page, h.id);
  Store(page + 8, h.flags);
  Store(page + 10, h.count);
  Store(page + 12, h.overflow);
}

// 64-bit FNV-1a with its standard offset basis and prime, over the bytes as unsigned values.
std::uint64_t Fnv1a64(std::string_view data) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : data) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

void WriteMetaPage(char* page, const Meta& meta) {
  // The page id is txid % 2, so commits alternate between meta pages 0 and 1: commit 7 writes page
  // 1 and commit 8 writes page 0, leaving the previous meta intact.
  WriteHeader(page, {meta.txid % 2, kMetaFlag, 0, 0});
  char* b = page + kMetaBodyOffset;
  Store(b, kMagic);
  Store(b + 4, kVersion);
  Store(b + 8, meta.page_size);
  Store(b + 12, meta.flags);
  Store(b + 16, meta.root);
  Store(b + 24, meta.root_sequence);
  Store(b + 32, meta.freelist);
  Store(b + 40, meta.high_water);
  Store(b + 48, meta.txid);
  // The checksum covers the 56 body bytes from the magic through txid, not the page header.
  Store(page + kMetaChecksumOffset, Fnv1a64({b, kMetaChecksumOffset - kMetaBodyOffset}));
}

Result<Meta> ReadMetaPage(std::string_view page, std::uint32_t page_size,
                          std::uint64_t file_pages) {
  if (page.size() < kMetaSize) return ErrInvalid;
  const char* b = page.data() + kMetaBodyOffset;
  if (Load<std::uint32_t>(b) != kMagic) return ErrInvalid;
  if (Load<std::uint32_t>(b + 4) != kVersion) return ErrVersionMismatch;
  std::uint64_t sum = Load<std::uint64_t>(page.data() + kMetaChecksumOffset);
  if (sum != 0 && sum != Fnv1a64({b, kMetaChecksumOffset - kMetaBodyOffset})) {
    return ErrChecksum;
  }
  Meta m;
  m.page_size = Load<std::uint32_t>(b + 8);
  m.flags = Load<std::uint32_t>(b + 12);
  m.root = Load<std::uint64_t>(b + 16);
  m.root_sequence = Load<std::uint64_t>(b + 24);
  m.freelist = Load<std::uint64_t>(b + 32);
  m.high_water = Load<std::uint64_t>(b + 40);
  m.txid = Load<std::uint64_t>(b + 48);
  // A page_size of 0 means the caller does not know it yet and accepts any valid size; otherwise
  // both meta pages must agree with the known size.
  if (!ValidPageSize(m.page_size) || (page_size != 0 && m.page_size != page_size)) {
    return Corrupt("page size " + std::to_string(m.page_size));
  }
  // A file_pages of 0 skips this bound.
  if (m.high_water > file_pages && file_pages != 0) {
    return Corrupt("high-water mark " + std::to_string(m.high_water) + " beyond the file's " +
                   std::to_string(file_pages) + " pages");
  }
  // Pages 0 and 1 are the meta pages, so the root and the freelist must lie in [2, high_water) and
  // must differ.
  if (m.root < 2 || m.root >= m.high_water || m.freelist < 2 || m.freelist >= m.high_water ||
      m.root == m.freelist) {
    return Corrupt("meta page names pages outside the file");
  }
  return m;
}

std::size_t NodeSize(bool leaf, std::span<const Inode> inodes) {
  // Branch elements store no value bytes, so only leaves count them.
  std::size_t size = kPageHeaderSize + kElementSize * inodes.size();
  for (const Inode& in : inodes) size += in.key.size() + (leaf ? in.value.size() : 0);
  return size;
}

void EncodeNode(char* out, Pgid id, std::uint32_t overflow, bool leaf,
                std::span<const Inode> inodes) {
  // The count is cast to 16 bits, so callers keep a node below 65536 elements.
  WriteHeader(out, {id, leaf ? kLeafFlag : kBranchFlag, static_cast<std::uint16_t>(inodes.size()),
                    overflow});
  std::size_t data = kPageHeaderSize + kElementSize * inodes.size();
  for (std::size_t i = 0; i < inodes.size(); ++i) {
    const Inode& in = inodes[i];
    char* e = out + kPageHeaderSize + kElementSize * i;
    // Each element's pos is relative to the element itself: with two elements of size E, element 0
    // gets 2E and element 1 gets 2E - E + len(key0) + len(value0).
    auto pos = static_cast<std::uint32_t>(data - (kPageHeaderSize + kElementSize * i));
    if (leaf) {
      Store(e, in.flags);
      Store(e + 4, pos);
      Store(e + 8, static_cast<std::uint32_t>(in.key.size()));
      Store(e + 12, static_cast<std::uint32_t>(in.value.size()));
    } else {
      Store(e, pos);
      Store(e + 4, static_cast<std::uint32_t>(in.key.size()));
      Store(e + 8, in.child);
    }
    std::memcpy(out + data, in.key.data(), in.key.size());
    data += in.key.size();
    if (leaf) {
      std::memcpy(out + data, in.value.data(), in.value.size());
      data += in.value.size();
    }
  }
}

Result<NodeImage> DecodeNode(std::string_view image, Pgid expected_id, Pgid high_water) {
  if (image.size() < kPageHeaderSize) return Corrupt("page image too short");
  PageHeader h = ReadHeader(image.data());
  std::string where = "page " + std::to_string(expected_id);
  if (h.id != expected_id) return Corrupt(where + " carries id " + std::to_string(h.id));
  if (h.flags != kLeafFlag && h.flags != kBranchFlag) {
    return Corrupt(where + " is neither branch nor leaf");
  }
  NodeImage node;
  node.leaf = h.flags == kLeafFlag;
  node.overflow = h.overflow;
  const std::uint64_t size = image.size();
  // The product is taken in 64 bits, so a large count cannot wrap before it is compared with the
  // image size.
  if (kPageHeaderSize + std::uint64_t{kElementSize} * h.count > size) {
    return Corrupt(where + " has more elements than fit");
  }
  if (!node.leaf && h.count == 0) return Corrupt(where + " is an empty branch");
  node.inodes.resize(h.count);
  for (std::size_t i = 0; i < h.count; ++i) {
    const std::uint64_t at = kPageHeaderSize + kElementSize * i;
    const char* e = image.data() + at;
    Inode& in = node.inodes[i];
    std::uint64_t pos, ksize, vsize = 0;
    if (node.leaf) {
      in.flags = Load<std::uint32_t>(e);
      pos = Load<std::uint32_t>(e + 4);
      ksize = Load<std::uint32_t>(e + 8);
      vsize = Load<std::uint32_t>(e + 12);
    } else {
      pos = Load<std::uint32_t>(e);
      ksize = Load<std::uint32_t>(e + 4);
      in.child = Load<std::uint64_t>(e + 8);
      // A child must be a non-meta page below the high-water mark; this stops a corrupt branch
      // from sending a walk outside the file.
      if (in.child < 2 || in.child >= high_water) {
        return Corrupt(where + " points to page " + std::to_string(in.child));
      }
    }
    if (ksize == 0) return Corrupt(where + " holds an empty key");
    // pos, ksize and vsize come from 32-bit fields held in 64-bit values, so this sum cannot
    // overflow.
    if (at + pos + ksize + vsize > size) return Corrupt(where + " has an element out of bounds");
    // Within the image, so every offset fits a size_t even on 32 bits.
    const char* key = image.data() + static_cast<std::size_t>(at + pos);
    in.key = std::string_view(key, static_cast<std::size_t>(ksize));
    in.value =
        std::string_view(key + static_cast<std::size_t>(ksize), static_cast<std::size_t>(vsize));
    // Keys must be strictly ascending, which also rejects duplicate keys within one page.
    if (i > 0 && !(node.inodes[i - 1].key < in.key)) {
      return Corrupt(where + " holds keys out of order");
    }
  }
  return node;
}

Result<BucketValue> DecodeBucketValue(std::string_view value, Pgid high_water) {
  if (value.size() < kBucketHeaderSize) return Corrupt("bucket value too short");
  BucketValue b;
  b.root = Load<std::uint64_t>(value.data());
  b.sequence = Load<std::uint64_t>(value.data() + 8);
  if (b.root == 0) {
    // Root 0 marks an inline bucket: the rest of the value is its root node's page image, viewed
    // rather than copied.
    b.inline_image = value.substr(kBucketHeaderSize);
  } else if (b.root < 2 || b.root >= high_water) {
    return Corrupt("bucket root page " + std::to_string(b.root));
  }
  return b;
}

std::string EncodeBucketValue(Pgid root, std::uint64_t sequence) {
  std::string v(kBucketHeaderSize, '\0');
  Store(v.data(), root);
  Store(v.data() + 8, sequence);
  return v;
}

std::size_t FreelistSize(std::size_t ids) {
  // Beyond kMaxElements ids the 16-bit count cannot hold the length, so an extra 8-byte count
  // follows the header.
  return kPageHeaderSize + 8 * ids + (ids > kMaxElements ? 8 : 0);
}

void EncodeFreelist(char* out, Pgid id, std::uint32_t overflow, std::span<const Pgid> ids) {
  const bool long_form = ids.size() > kMaxElements;
  // A count of 0xFFFF marks the long form, and the real count is read from the 8 bytes after the
  // header.
  WriteHeader(out, {id, kFreelistFlag, static_cast<std::uint16_t>(long_form ? 0xFFFF : ids.size()),
                    overflow});
  char* slot = out + kPageHeaderSize;
  if (long_form) {
    Store(slot, static_cast<std::uint64_t>(ids.size()));
    slot += 8;
  }
  for (Pgid p : ids) {
    Store(slot, p);
    slot += 8;
  }
}

Result<std::vector<Pgid>> DecodeFreelist(std::string_view image, Pgid expected_id,
                                         Pgid high_water) {
  if (image.size() < kPageHeaderSize) return Corrupt("freelist too short");
  PageHeader h = ReadHeader(image.data());
  if (h.id != expected_id || h.flags != kFreelistFlag) {
    return Corrupt("page " + std::to_string(expected_id) + " is not a freelist");
  }
  std::uint64_t count = h.count;
  std::uint64_t first = kPageHeaderSize;
  if (h.count == 0xFFFF) {
    if (image.size() < kPageHeaderSize + 8) return Corrupt("freelist too short");
    count = Load<std::uint64_t>(image.data() + kPageHeaderSize);
    first += 8;
  }
  // Comparing against the space divided by 8, rather than count * 8, keeps a huge stored count
  // from overflowing.
  if (count > (image.size() - first) / 8) return Corrupt("freelist longer than its pages");
  std::vector<Pgid> ids(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ids[i] = Load<std::uint64_t>(image.data() + static_cast<std::size_t>(first) + 8 * i);
    // Meta pages, pages past the high-water mark and the freelist's own page can never be free.
    if (ids[i] < 2 || ids[i] >= high_water || ids[i] == expected_id) {
      return Corrupt("freelist holds page " + std::to_string(ids[i]));
    }
  }
  // Sorting puts any duplicates next to each other for adjacent_find, and callers receive the ids
  // in ascending order.
  std::sort(ids.begin(), ids.end());
  if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) {
    return Corrupt("freelist holds a page twice");
  }
  return ids;
}

}  // namespace orvane::platform::kvstore
