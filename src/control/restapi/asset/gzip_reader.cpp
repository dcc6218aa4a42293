#include "control/restapi/asset/gzip_reader.h"

#include <array>
#include <limits>
#include <memory>

namespace orvane::control::restapi::asset {

using platform::error::Error;
using platform::error::Result;

namespace {
// 16 added to the window bits asks zlib for the gzip wrapper only.
constexpr int kGzipWindowBits = 16 + MAX_WBITS;
}  // namespace

GzipReader::GzipReader(std::string_view gzip) : gzip_(gzip) {}

GzipReader::~GzipReader() {
  if (started_) {
    inflateEnd(&stream_);
  }
}

Result<std::unique_ptr<GzipReader>> GzipReader::Open(std::string_view gzip) {
  std::unique_ptr<GzipReader> reader(new GzipReader(gzip));
  if (Error error = reader->Start()) {
    return error;
  }
  // Reading no bytes makes zlib parse the gzip header, so a member that is
  // not one fails here and not halfway through an answer.
  std::array<char, 1> probe;
  auto first = reader->Read(std::span(probe.data(), 0));
  if (!first) {
    return first.error();
  }
  return reader;
}

Error GzipReader::Start() {
  stream_ = z_stream{};
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip_.data()));
  stream_.avail_in = static_cast<uInt>(gzip_.size());
  int code = inflateInit2(&stream_, kGzipWindowBits);
  if (code != Z_OK) {
    return Failure(code);
  }
  started_ = true;
  ended_ = false;
  return {};
}

Error GzipReader::Restart() {
  if (started_) {
    inflateEnd(&stream_);
    started_ = false;
  }
  return Start();
}

Result<std::size_t> GzipReader::Read(std::span<char> buffer) {
  if (ended_) {
    return std::size_t{0};
  }
  stream_.next_out = reinterpret_cast<Bytef*>(buffer.data());
  stream_.avail_out = static_cast<uInt>(buffer.size());
  // Loop while zlib consumes header or block bytes without producing output,
  // so that 0 is returned only at the real end.
  do {
    int code = inflate(&stream_, Z_NO_FLUSH);
    if (code == Z_STREAM_END) {
      ended_ = true;
      break;
    }
    if (code == Z_BUF_ERROR && stream_.avail_in == 0) {
      return Error::New("unexpected EOF");
    }
    if (code != Z_OK && code != Z_BUF_ERROR) {
      return Failure(code);
    }
  } while (stream_.avail_out == buffer.size() && !buffer.empty());
  return buffer.size() - stream_.avail_out;
}

Error GzipReader::Skip(std::uint64_t count) {
  std::array<char, 4096> scratch;
  while (count > 0) {
    std::size_t want = count < scratch.size() ? static_cast<std::size_t>(count) : scratch.size();
    auto got = Read(std::span(scratch.data(), want));
    if (!got) {
      return got.error();
    }
    if (*got == 0) {
      break;
    }
    count -= *got;
  }
  return {};
}

Error GzipReader::Failure(int code) const {
  const char* text = stream_.msg != nullptr ? stream_.msg : zError(code);
  return Error::New(std::string("gzip: ") + text);
}

}  // namespace orvane::control::restapi::asset
