// The FTP control dialogue as text, without any I/O: command lines, the
// replies and their multi-line form, the address-bearing parameters and
// replies (PORT, EPRT, PASV, EPSV) and the forms they are rewritten to.
//
// Everything here reads text that a peer wrote, so every parser checks ranges
// and sizes: a port field of 256 or a port of 0 is refused, never wrapped.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace orvane::connector {

// A command or reply line may hold this many bytes, its line feed included.
inline constexpr std::size_t kFtpMaxLine = 65536;
// The text of one reply, all its lines together, may hold this many bytes.
inline constexpr std::size_t kFtpMaxReply = 65536;

struct FtpCommandLine {
  std::string command;  // as written
  std::string param;    // blanks, tabs and line ends trimmed from both ends
};

// Splits a command line at its first blank; line ends are stripped first.
FtpCommandLine ParseLine(std::string_view line);

// An address that a data connection goes to or comes from.
struct FtpDataAddress {
  boost::asio::ip::address ip;
  std::uint16_t port = 0;
};

// "h1,h2,h3,h4,p1,p2" (further fields ignored).
platform::error::Result<FtpDataAddress> ParsePortParam(std::string_view param);
// "<d><family><d><address><d><port><d>" with any delimiter <d>.
platform::error::Result<FtpDataAddress> ParseEprtParam(std::string_view param);
// The text of a 227 reply: the address between the first "(" and the last ")".
platform::error::Result<FtpDataAddress> ParsePasvMessage(std::string_view text);
// The text of a 229 reply: the port between "|||" and the last "|".
platform::error::Result<std::uint16_t> ParseEpsvMessage(std::string_view text);

// The rewritten forms: a PORT parameter for an IPv4 address, an EPRT
// parameter (family 1 for IPv4, else 2), and the texts of the 227 and 229
// replies sent to a local client.
std::string PortParam(const FtpDataAddress& address);
std::string EprtParam(const FtpDataAddress& address);
std::string PasvReplyText(const FtpDataAddress& address);
std::string EpsvReplyText(std::uint16_t port);

// "CMD\r\n" or "CMD param\r\n".
std::string FormatFtpCommand(std::string_view command, std::string_view param);
// "code text\r\n".
std::string FormatFtpReply(int code, std::string_view text);
// "code-text\r\ncode END\r\n": the text keeps its inner line feeds.
std::string FormatFtpMultilineReply(int code, std::string_view text);
// A reply in whichever of the two forms its text needs.
std::string FormatAnyFtpReply(int code, std::string_view text);

// The standard text of a reply code; empty for a code without one.
std::string_view FtpReplyText(int code);

// The address as the connector names it to an FTP peer: IPv4-mapped IPv6
// addresses as plain IPv4.
boost::asio::ip::address Unmapped(const boost::asio::ip::address& address);

struct FtpReply {
  int code = 0;
  std::string text;  // lines after the first joined by line feeds
};

// Assembles one reply from its lines. The first line is three digits (at
// least 100) and a blank or "-"; a multi-line reply runs to the first line
// that starts with the same code and a blank. Further lines add the text
// after their code for lines that start with the code and a blank or "-",
// else the whole line.
class FtpReplyParser {
 public:
  // Takes the next line (without its line end). Gives the reply once its
  // last line was taken, nothing while more lines are needed, or fails on a
  // malformed first line or a reply text over kFtpMaxReply bytes. After a
  // reply or a failure it starts again with a first line.
  platform::error::Result<std::optional<FtpReply>> Feed(std::string_view line);
  // True between the first and the last line of a multi-line reply.
  bool Pending() const { return pending_.has_value(); }

 private:
  std::optional<FtpReply> pending_;
};

}  // namespace orvane::connector
