// A Beast body that sends pieces of an open File: each piece is a short text
// (a multipart header, or nothing) followed by a byte range of the file. The
// file is read through a small buffer while the answer is written, so a
// compressed file is inflated piece by piece and never whole.
#pragma once

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/restapi/asset/file_system.h"

namespace orvane::control::restapi::asset {

struct FileBody {
  struct Piece {
    std::string text;  // sent before the bytes
    std::int64_t offset = 0;
    std::int64_t length = 0;
  };

  struct value_type {
    std::unique_ptr<File> file;
    std::vector<Piece> pieces;
  };

  static std::uint64_t size(const value_type& body);

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(boost::system::error_code& ec) { ec = {}; }
    boost::optional<std::pair<const_buffers_type, bool>> get(boost::system::error_code& ec);

   private:
    value_type& body_;
    std::size_t piece_ = 0;
    bool text_sent_ = false;
    std::optional<std::int64_t> left_;  // bytes of the current piece's range still to send
    std::array<char, 8192> buffer_;
  };
};

}  // namespace orvane::control::restapi::asset
