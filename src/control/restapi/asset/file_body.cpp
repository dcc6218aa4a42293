/*
 * Streams a list of pieces as an HTTP body: each call to Next returns the current piece's text
 * followed by its file range, read at most kReadSize bytes per call, and moves on once the range
 * is used up. Size adds up the same texts and lengths, so a length computed from it matches the
 * bytes that Next produces.
 */
#include "control/restapi/asset/file_body.h"

#include <algorithm>
#include <span>
#include <stdexcept>

namespace orvane::control::restapi::asset {

std::uint64_t FileSource::Size(const std::vector<FilePiece>& pieces) {
  std::uint64_t total = 0;
  for (const FilePiece& piece : pieces) {
    total += piece.text.size() + static_cast<std::uint64_t>(piece.length);
  }
  return total;
}

boost::asio::awaitable<bool> FileSource::Next(std::string& out) {
  out.clear();
  // Keeps looping past pieces whose text and range are both empty, so that no empty chunk is
  // handed back while pieces remain.
  while (piece_ < pieces_.size() && out.empty()) {
    const FilePiece& piece = pieces_[piece_];
    if (!text_sent_) {
      text_sent_ = true;
      out = piece.text;
    }
    if (!left_) {
      if (!file_->Seek(piece.offset, Whence::kStart)) {
        throw std::runtime_error("seeking in " + file_->Stat().name + " failed");
      }
      left_ = piece.length;
    }
    if (*left_ > 0) {
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::int64_t>(*left_, static_cast<std::int64_t>(kReadSize)));
      const std::size_t before = out.size();
      out.resize(before + want);
      auto got = file_->Read(std::span(out.data() + before, want));
      // A file that ends before its stated size would leave the answer
      // shorter than its Content-Length: break the connection instead.
      if (!got || *got == 0) {
        throw std::runtime_error("reading " + file_->Stat().name + " failed");
      }
      out.resize(before + *got);
      *left_ -= static_cast<std::int64_t>(*got);
      // A 40000-byte range takes three calls: 16384, 16384, then 7232 bytes.
      if (*left_ > 0) co_return true;
    }
    ++piece_;
    text_sent_ = false;
    left_.reset();
  }
  // True while pieces remain, so the chunk that finishes the last piece comes back with false.
  co_return piece_ < pieces_.size();
}

}  // namespace orvane::control::restapi::asset
