// The PEM text form (RFC 7468) of DER objects: finding blocks in text that
// may hold other lines around them, and writing certificate blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::crypto::pem {

struct Block {
  std::string type;          // "CERTIFICATE", "PRIVATE KEY", ...
  bool has_headers = false;  // "Name: value" lines before the base64 text
  std::vector<std::uint8_t> bytes;
};

// The first well-formed block in `data`: a begin line at the start of a line,
// base64 text and the matching end line. Text before it is skipped, and so
// is a block that is not well-formed (its begin line is passed over and the
// search goes on). `rest`, when given, receives what follows the block; with
// no block found it receives the empty text.
std::optional<Block> Decode(std::string_view data, std::string_view* rest = nullptr);

// One block of `type`: the begin line, base64 in lines of 64 characters, the
// end line, each line ended by a line feed.
std::string Encode(std::string_view type, std::span<const std::uint8_t> bytes);

}  // namespace orvane::crypto::pem
