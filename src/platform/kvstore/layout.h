// The byte layout of the store's file: page headers, meta pages, branch and
// leaf elements, bucket values and freelist pages. All integers are
// little-endian and read with memcpy, since pages are not aligned for the
// fields inside them (unaligned loads fault on 32-bit ARM).
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace orvane::platform::kvstore {

using Pgid = std::uint64_t;

inline constexpr std::size_t kPageHeaderSize = 16;
inline constexpr std::size_t kElementSize = 16;
inline constexpr std::size_t kBucketHeaderSize = 16;
inline constexpr std::uint16_t kBranchFlag = 0x01;
inline constexpr std::uint16_t kLeafFlag = 0x02;
inline constexpr std::uint16_t kMetaFlag = 0x04;
inline constexpr std::uint16_t kFreelistFlag = 0x10;
inline constexpr std::uint32_t kBucketElementFlag = 0x01;
inline constexpr std::uint32_t kMagic = 0xED0CDAED;
inline constexpr std::uint32_t kVersion = 2;
inline constexpr std::size_t kMaxElements = 65534;  // per page; 0xFFFF marks a long freelist
inline constexpr std::uint32_t kMinPageSize = 512;
inline constexpr std::uint32_t kMaxPageSize = 65536;

// A power of two from kMinPageSize to kMaxPageSize.
constexpr bool ValidPageSize(std::uint32_t p) {
  return p >= kMinPageSize && p <= kMaxPageSize && (p & (p - 1)) == 0;
}

// Little-endian field access through memcpy; the host is little-endian like
// the file (armhf, x86).
template <class T>
T Load(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
void Store(char* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

struct PageHeader {
  Pgid id = 0;
  std::uint16_t flags = 0;
  std::uint16_t count = 0;
  std::uint32_t overflow = 0;
};
PageHeader ReadHeader(const char* page);
void WriteHeader(char* page, const PageHeader& h);

// FNV-1a, 64 bits.
std::uint64_t Fnv1a64(std::string_view data);

struct Meta {
  std::uint32_t page_size = 0;
  std::uint32_t flags = 0;
  Pgid root = 0;
  std::uint64_t root_sequence = 0;
  Pgid freelist = 0;
  Pgid high_water = 0;
  std::uint64_t txid = 0;
};
// Bytes at the start of a meta page that hold it (header, body, checksum);
// the rest of the page is never read.
inline constexpr std::size_t kMetaSize = 80;
// Writes a meta page (header with id txid % 2 and the checksummed body) into
// the first kMetaSize bytes of `page`.
void WriteMetaPage(char* page, const Meta& meta);
// Validates magic, version and (when not zero) the checksum of the meta at
// the start of `page` (at least 80 bytes), then its fields against the page
// size it was read with and the file's length in pages.
error::Result<Meta> ReadMetaPage(std::string_view page, std::uint32_t page_size,
                                 std::uint64_t file_pages);

// One element of a branch or leaf. Key and value are views: decoding copies
// nothing, since most elements are only compared on the way to a key, and
// whoever holds an element keeps the bytes it views alive.
struct Inode {
  std::uint32_t flags = 0;  // kBucketElementFlag for a nested bucket (leaf only)
  Pgid child = 0;           // branch only
  std::string_view key;
  std::string_view value;  // leaf only
};

// A decoded branch or leaf page; every offset and size is checked against the
// image, keys are checked to be non-empty and strictly ascending, child ids to
// lie in [2, high_water). Keys and values view `image`, which must outlive
// the result.
struct NodeImage {
  bool leaf = true;
  std::uint32_t overflow = 0;
  std::vector<Inode> inodes;
};
error::Result<NodeImage> DecodeNode(std::string_view image, Pgid expected_id, Pgid high_water);
// Bytes a node needs: header, elements, keys (and values for a leaf).
std::size_t NodeSize(bool leaf, std::span<const Inode> inodes);
// Writes header and elements into `out`, which holds at least NodeSize bytes.
void EncodeNode(char* out, Pgid id, std::uint32_t overflow, bool leaf,
                std::span<const Inode> inodes);

// A nested bucket's value: header plus, for an inline bucket (root 0), the
// page image of its one leaf.
struct BucketValue {
  Pgid root = 0;
  std::uint64_t sequence = 0;
  std::string_view inline_image;
};
error::Result<BucketValue> DecodeBucketValue(std::string_view value, Pgid high_water);
std::string EncodeBucketValue(Pgid root, std::uint64_t sequence);

// Freelist pages: ascending page ids, with the long form beyond 65,534 ids.
std::size_t FreelistSize(std::size_t ids);
void EncodeFreelist(char* out, Pgid id, std::uint32_t overflow, std::span<const Pgid> ids);
error::Result<std::vector<Pgid>> DecodeFreelist(std::string_view image, Pgid expected_id,
                                                Pgid high_water);

// An error that Is(ErrInvalid) with what was found.
error::Error Corrupt(const std::string& detail);

}  // namespace orvane::platform::kvstore
