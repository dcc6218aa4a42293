/*
 * Finds and writes PEM blocks. Decode scans for a begin marker at the start of a line and hands it
 * to BlockAt, which reads the block line by line with LineAt, skips a header section and passes
 * the gathered text to DecodeBase64. A block that fails any of these steps is passed over, and the
 * scan resumes just after its marker. Encode writes the same layout in reverse, folding the output
 * of OpenSSL's EVP_EncodeBlock into 64-character lines.
 */
#include "crypto/pem/pem.h"

#include <openssl/evp.h>

namespace orvane::crypto::pem {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The line at `pos` without its line ending; `next` is the start of the next line.
std::string_view LineAt(std::string_view data, std::size_t pos, std::size_t& next) {
  std::size_t end = data.find('\n', pos);
  next = end == std::string_view::npos ? data.size() : end + 1;
  std::string_view line =
      data.substr(pos, (end == std::string_view::npos ? data.size() : end) - pos);
  // Trailing carriage returns, spaces and tabs are dropped, so CRLF files and lines with trailing
  // blanks still compare equal to the expected end line.
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  return line;
}

std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text) {
  std::string compact;
  for (char c : text) {
    if (!IsBlank(c)) compact.push_back(c);
  }
  // EVP_DecodeBlock works on whole 4-character groups, so once blanks are removed any other length
  // is rejected here.
  if (compact.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(compact.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(compact.data()),
                          static_cast<int>(compact.size()));
  if (n < 0) return std::nullopt;
  std::size_t padding = 0;
  // EVP_DecodeBlock counts padding as output bytes, so up to two trailing '=' are taken off its
  // count: "QUI=" gives n = 3 and padding 1, leaving 2 bytes.
  for (std::size_t i = compact.size(); i > 0 && compact[i - 1] == '=' && padding < 2; --i) {
    ++padding;
  }
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

// The block whose begin line starts at `pos`, or nullopt when it is not
// well-formed; `after` is where the text after its end line starts.
std::optional<Block> BlockAt(std::string_view data, std::size_t pos, std::size_t& after) {
  std::size_t next = 0;
  std::string_view begin = LineAt(data, pos, next);
  // The begin line must hold at least "-----BEGIN " plus the closing dashes. The type is whatever
  // lies between them, which may be empty.
  if (begin.size() < kBegin.size() + kDashes.size() || !begin.ends_with(kDashes)) {
    return std::nullopt;
  }
  Block block;
  block.type =
      std::string(begin.substr(kBegin.size(), begin.size() - kBegin.size() - kDashes.size()));
  // Only an end line naming exactly the same type closes the block.
  const std::string end_line = std::string(kEnd) + block.type + std::string(kDashes);

  std::string base64;
  bool in_headers = false;
  bool first = true;
  // Reaching the end of the data without the end line makes the block not well-formed.
  while (next < data.size()) {
    std::string_view line = LineAt(data, next, next);
    if (line == end_line) {
      auto bytes = DecodeBase64(base64);
      if (!bytes) return std::nullopt;
      block.bytes = std::move(*bytes);
      after = next;
      return block;
    }
    // An end line of any other type aborts this block instead of being read as base64.
    if (line.starts_with(kEnd)) return std::nullopt;  // the end line of another type
    // Only the first line after the begin line can open a header section, and any colon marks it.
    // Header lines then run up to a blank line and are never decoded.
    if (first && line.find(':') != std::string_view::npos) {
      block.has_headers = in_headers = true;
    }
    first = false;
    if (in_headers) {
      if (line.empty()) in_headers = false;
      continue;
    }
    base64 += line;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Block> Decode(std::string_view data, std::string_view* rest) {
  std::size_t pos = 0;
  while (true) {
    pos = data.find(kBegin, pos);
    if (pos == std::string_view::npos) break;
    // A marker in the middle of a line is ignored.
    if (pos == 0 || data[pos - 1] == '\n') {
      std::size_t after = 0;
      if (auto block = BlockAt(data, pos, after)) {
        if (rest != nullptr) *rest = data.substr(after);
        return block;
      }
    }
    // After a failed block the search resumes just past its marker, so a later begin line, even
    // one inside the failed block, can still be found.
    pos += kBegin.size();
  }
  if (rest != nullptr) *rest = {};
  return std::nullopt;
}

std::string Encode(std::string_view type, std::span<const std::uint8_t> bytes) {
  std::string out = std::string(kBegin) + std::string(type) + std::string(kDashes) + "\n";
  // Four characters per started group of three bytes, plus one for the terminating NUL that
  // EVP_EncodeBlock writes: 5 bytes need 8 + 1. The resize below drops that NUL.
  std::string base64(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  base64.resize(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < base64.size(); i += 64) {
    out += base64.substr(i, 64);
    out += '\n';
  }
  out += std::string(kEnd) + std::string(type) + std::string(kDashes) + "\n";
  return out;
}

}  // namespace orvane::crypto::pem
