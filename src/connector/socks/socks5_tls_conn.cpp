#include "connector/socks/socks5_tls_conn.h"

#include <boost/asio/error.hpp>

namespace orvane::connector::socks {
namespace {

class FramingCategoryImpl final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "socks5frame"; }
  std::string message(int value) const override {
    switch (static_cast<FramingError>(value)) {
      case FramingError::HeaderRead:
        return "Socks5TLSConn: failed to read the header for a framed packet";
      case FramingError::BadHeader:
        return "Socks5TLSConn: the read header is no valid";
      case FramingError::DataRead:
        return "Socks5TLSConn: failed to read the data for a framed packet";
    }
    return "Socks5TLSConn: unknown error";
  }
};

}  // namespace

const boost::system::error_category& FramingCategory() {
  static const FramingCategoryImpl category;
  return category;
}

error_code make_error_code(FramingError e) { return {static_cast<int>(e), FramingCategory()}; }

Socks5TLSConn::Socks5TLSConn(asio::ip::tcp::socket socket)
    : socket_(std::move(socket)), packet_(new std::uint8_t[kMaxPacket]) {}

error_code Socks5TLSConn::TakeHeader() {
  if (header_[0] != 0x01) {
    error_code ec = FramingError::BadHeader;
    last_read_error_ = ec.message();
    return ec;
  }
  // The state byte (header_[1]) is the sender's business and not checked.
  length_ = static_cast<std::size_t>(header_[2]) << 8 | header_[3];
  return {};
}

error_code Socks5TLSConn::ReadFailed(FramingError kind, const error_code& cause, std::size_t got) {
  // Between packets a time-out or a cancellation is passed on unchanged: the
  // framing is intact, so TLS above may read again (the drain after CONNECT
  // relies on this). Inside a packet the stream is lost either way.
  if (kind == FramingError::HeaderRead && got == 0 &&
      (cause == asio::error::timed_out || cause == asio::error::operation_aborted)) {
    last_read_error_ = cause.message();
    return cause;
  }
  error_code ec = kind;
  last_read_error_ = ec.message() + ": " + cause.message();
  return ec;
}

}  // namespace orvane::connector::socks
