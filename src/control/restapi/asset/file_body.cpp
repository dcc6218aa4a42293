#include "control/restapi/asset/file_body.h"

#include <algorithm>

namespace orvane::control::restapi::asset {

std::uint64_t FileBody::size(const value_type& body) {
  std::uint64_t total = 0;
  for (const Piece& piece : body.pieces) {
    total += piece.text.size() + static_cast<std::uint64_t>(piece.length);
  }
  return total;
}

boost::optional<std::pair<FileBody::writer::const_buffers_type, bool>> FileBody::writer::get(
    boost::system::error_code& ec) {
  ec = {};
  while (piece_ < body_.pieces.size()) {
    const Piece& piece = body_.pieces[piece_];
    if (!text_sent_) {
      text_sent_ = true;
      if (!piece.text.empty()) {
        return {{boost::asio::buffer(piece.text), true}};
      }
    }
    if (!left_) {
      if (!body_.file->Seek(piece.offset, Whence::kStart)) {
        ec = make_error_code(boost::system::errc::io_error);
        return boost::none;
      }
      left_ = piece.length;
    }
    if (*left_ > 0) {
      std::size_t want = static_cast<std::size_t>(
          std::min<std::int64_t>(*left_, static_cast<std::int64_t>(buffer_.size())));
      auto got = body_.file->Read(std::span(buffer_.data(), want));
      // A file that ends before its stated size would leave the answer
      // shorter than its Content-Length: break the connection instead.
      if (!got || *got == 0) {
        ec = make_error_code(boost::system::errc::io_error);
        return boost::none;
      }
      *left_ -= static_cast<std::int64_t>(*got);
      return {{boost::asio::buffer(buffer_.data(), *got), true}};
    }
    ++piece_;
    text_sent_ = false;
    left_.reset();
  }
  return boost::none;
}

}  // namespace orvane::control::restapi::asset
