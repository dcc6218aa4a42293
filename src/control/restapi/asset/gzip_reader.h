// Inflates one gzip member held in memory, piece by piece, into the caller's
// buffers. Its own memory is zlib's state and window (about 40 KiB), whatever
// the size of the file.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/error/error.h"

namespace orvane::control::restapi::asset {

class GzipReader {
 public:
  // Fails when zlib cannot start or the bytes do not begin a gzip member.
  static platform::error::Result<std::unique_ptr<GzipReader>> Open(std::string_view gzip);
  ~GzipReader();
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // Back to the first byte of the uncompressed data.
  platform::error::Error Restart();
  // Inflates up to buffer.size() bytes; 0 for a non-empty buffer means the
  // end of the member.
  platform::error::Result<std::size_t> Read(std::span<char> buffer);
  // Inflates and drops `count` bytes; reaching the end first is no failure.
  platform::error::Error Skip(std::uint64_t count);

 private:
  explicit GzipReader(std::string_view gzip);
  platform::error::Error Start();
  platform::error::Error Failure(int code) const;

  std::string_view gzip_;
  z_stream stream_{};
  bool started_ = false;
  bool ended_ = false;
};

}  // namespace orvane::control::restapi::asset
