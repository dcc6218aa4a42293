/*
 * Implements the error category of the framing errors and the packet header of Socks5TLSConn. It
 * writes the four header bytes, checks a received header, and keeps the full text of the latest
 * read failure so that ErrorText can report it.
 */
#include "connector/socks/socks5_tls_conn.h"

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

void Socks5TLSConn::WriteHeader(std::size_t payload, std::uint8_t* out) const {
  out[0] = 0x01;
  out[1] = static_cast<std::uint8_t>(state_);
  // The length is written big-endian: a 300-byte payload gives the header 01, state, 01 2C.
  out[2] = static_cast<std::uint8_t>(payload >> 8);
  out[3] = static_cast<std::uint8_t>(payload & 0xFF);
}

error_code Socks5TLSConn::ReadHeader(const std::uint8_t* header, std::size_t& payload) {
  // Only the marker byte is checked; any length from 0 to 65535 is accepted, including an empty
  // packet.
  if (header[0] != 0x01) {
    error_code ec = FramingError::BadHeader;
    last_read_error_ = ec.message();
    return ec;
  }
  // The state byte (header[1]) is the sender's business and not checked.
  payload = static_cast<std::size_t>(header[2]) << 8 | header[3];
  return {};
}

error_code Socks5TLSConn::ReadFailed(bool inPayload, const error_code& cause) {
  error_code ec = inPayload ? FramingError::DataRead : FramingError::HeaderRead;
  last_read_error_ = ec.message() + ": " + cause.message();
  return ec;
}

std::string Socks5TLSConn::ErrorText(const error_code& ec) const {
  // Framing codes carry no cause of their own, so the text kept by the latest ReadHeader or
  // ReadFailed is returned instead.
  if (ec.category() == FramingCategory()) return last_read_error_;
  return ec.message();
}

}  // namespace orvane::connector::socks
