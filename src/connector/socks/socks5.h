// The SOCKS5 steps of the gateway link: the greeting in clear, and inside TLS
// the options negotiation and the CONNECT request with its reply. Each step
// returns the empty Error or an error with the step's text; each runs over
// any Stream and is cancelled by the caller's cancellation slot.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/error/error.h"
#include "platform/log/logger.h"
#include "platform/stream/stream.h"

namespace orvane::connector::socks {

using platform::error::Error;
using platform::error::Result;
namespace asio = boost::asio;

// Writes 05 01 06 (version 5, one method, method 6) and expects 05 06.
asio::awaitable<Error> Socks5Greeting(platform::stream::Stream& conn, platform::log::Logger log);

// Writes the empty option list (00) and expects 00.
asio::awaitable<Error> Socks5Negotiation(platform::stream::Stream& conn, platform::log::Logger log);

// Sends CONNECT for host:port and reads the reply with its bound address.
asio::awaitable<Error> Socks5Connect(platform::stream::Stream& conn, std::string host, int port,
                                     platform::log::Logger log, bool fqdn_only);

// The bytes of a CONNECT request: an IPv4 or IPv6 address when `fqdn_only` is
// false and the host is an IP literal, else the host as a name (at most 255
// bytes). Logs which address type it chose.
Result<std::vector<std::uint8_t>> ConnectRequest(const std::string& host, int port, bool fqdn_only,
                                                 const platform::log::Logger& log);

// The REP field of a SOCKS5 reply; any other value is possible on the wire.
enum class Reply : std::uint8_t {
  Succeeded = 0,
  GeneralFailure = 1,
  NotAllowed = 2,
  NetworkUnreachable = 3,
  HostUnreachable = 4,
  ConnectionRefused = 5,
  TtlExpired = 6,
  CommandNotSupported = 7,
  AddressTypeNotSupported = 8,
};

// The text of a reply code ("unknown code: N" for values outside the table).
std::string ReplyText(Reply code);

}  // namespace orvane::connector::socks
