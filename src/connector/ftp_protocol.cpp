/*
 * Parses and formats the text of the FTP control dialogue: command lines, the address-bearing PORT
 * and EPRT parameters, the PASV and EPSV reply texts, and reply lines. Every numeric field goes
 * through Number, so each parser applies the same range checks. PORT and PASV both end in
 * HostAndPort, which joins four fields into dotted IPv4 text and lets Boost.Asio check it. The
 * address formatters pass addresses through Unmapped, so IPv4-mapped IPv6 addresses go out in IPv4
 * form. FtpReplyParser keeps a partly assembled multi-line reply between Feed calls, so a reply's
 * lines must be fed in order.
 */
#include "connector/ftp_protocol.h"

#include <array>
#include <charconv>
#include <map>
#include <utility>
#include <vector>

namespace orvane::connector {

namespace ip = boost::asio::ip;
using platform::error::Error;
using platform::error::Result;

namespace {

// Always yields at least one field: an empty text gives one empty field, and "a,,b" gives "a", "",
// "b". The fields are views into the input, so the input must outlive them.
std::vector<std::string_view> Split(std::string_view text, char delimiter) {
  std::vector<std::string_view> fields;
  for (;;) {
    auto at = text.find(delimiter);
    fields.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return fields;
    text.remove_prefix(at + 1);
  }
}

// A decimal number of plain digits in [min, max]; signs, blanks and
// anything beyond max are refused.
Result<unsigned> Number(std::string_view field, unsigned min, unsigned max) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  // from_chars refuses a leading sign or blank with invalid_argument, and the end check refuses
  // trailing text such as "12x".
  if (field.empty() || ec == std::errc::invalid_argument || end != field.data() + field.size()) {
    return Error::New("invalid number \"" + std::string(field) + "\"");
  }
  // Overflow is a separate case: from_chars consumes all digits of "99999999999" and reports
  // result_out_of_range, so that field passes the first test and fails here.
  if (ec == std::errc::result_out_of_range || value < min || value > max) {
    return Error::New("number out of range \"" + std::string(field) + "\"");
  }
  return value;
}

// p1 * 256 + p2 of two fields of 0..255; port 0 names no peer.
Result<std::uint16_t> PortOfFields(std::string_view high, std::string_view low) {
  auto p1 = Number(high, 0, 255);
  if (!p1) return p1.error();
  auto p2 = Number(low, 0, 255);
  if (!p2) return p2.error();
  // Fields "4" and "1" give 4 * 256 + 1 = 1025; with both at most 255, the largest result is
  // 65535, so the cast below cannot wrap.
  unsigned port = *p1 * 256 + *p2;
  if (port == 0) return Error::New("port 0 is not a data port");
  return static_cast<std::uint16_t>(port);
}

Result<FtpDataAddress> HostAndPort(const std::vector<std::string_view>& fields,
                                   const char* formatError) {
  // Callers have checked that there are at least six fields; any beyond the sixth are ignored. The
  // port is checked first, so its error wins over a bad host.
  auto port = PortOfFields(fields[4], fields[5]);
  if (!port) return port.error();
  std::string host = std::string(fields[0]) + "." + std::string(fields[1]) + "." +
                     std::string(fields[2]) + "." + std::string(fields[3]);
  boost::system::error_code ec;
  auto address = ip::make_address_v4(host, ec);
  if (ec) return Error::New(formatError);
  return FtpDataAddress{address, *port};
}

std::string_view Trim(std::string_view text, std::string_view set) {
  auto first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

std::string V4Fields(const FtpDataAddress& address, char separator) {
  auto bytes = Unmapped(address.ip).to_v4().to_bytes();
  std::string out;
  for (auto byte : bytes) out += std::to_string(byte) + separator;
  return out + std::to_string(address.port / 256) + separator + std::to_string(address.port % 256);
}

}  // namespace

FtpCommandLine ParseLine(std::string_view line) {
  // Only line ends are trimmed before the split, so "USER bob\r\n" gives {"USER", "bob"}, and
  // "NOOP" with no blank gives an empty param. The command keeps its case.
  line = Trim(line, "\r\n");
  auto blank = line.find(' ');
  if (blank == std::string_view::npos) return {std::string(line), ""};
  return {std::string(line.substr(0, blank)), std::string(Trim(line.substr(blank + 1), " \t\r\n"))};
}

Result<FtpDataAddress> ParsePortParam(std::string_view param) {
  auto fields = Split(param, ',');
  if (fields.size() < 6) return Error::New("invalid PORT parameter format");
  return HostAndPort(fields, "invalid PORT parameter format");
}

Result<FtpDataAddress> ParseEprtParam(std::string_view param) {
  if (param.empty()) return Error::New("invalid EPRT parameter format");
  // The parameter begins with its delimiter, so the first field is empty.
  auto fields = Split(param, param[0]);
  if (fields.size() < 5) return Error::New("invalid EPRT parameter format");
  auto family = Number(fields[1], 0, 0xFFFF);
  if (!family) return family.error();
  // The family is read over the whole 16-bit range first, so that a large value is reported as
  // unsupported rather than as out of range.
  if (*family != 1 && *family != 2) return Error::New("network protocol not supported, use (1,2)");
  // A minimum of 1 refuses port 0.
  auto port = Number(fields[3], 1, 65535);
  if (!port) return port.error();
  boost::system::error_code ec;
  auto address = ip::make_address(std::string(fields[2]), ec);
  if (ec) return Error::New("invalid EPRT parameter response format");
  return FtpDataAddress{address, static_cast<std::uint16_t>(*port)};
}

Result<FtpDataAddress> ParsePasvMessage(std::string_view text) {
  auto open = text.find('(');
  // Any text after the last ")" is ignored. "(192,168,1,2,19,137)" gives port 19 * 256 + 137 =
  // 5001.
  auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return Error::New("invalid PASV response format");
  }
  auto fields = Split(text.substr(open + 1, close - open - 1), ',');
  if (fields.size() < 6) return Error::New("invalid PASV response format");
  return HostAndPort(fields, "invalid PASV response format");
}

Result<std::uint16_t> ParseEpsvMessage(std::string_view text) {
  auto open = text.find("|||");
  if (open == std::string_view::npos) return Error::New("invalid EPSV response format");
  // For "(|||6446|)" the text between "|||" and the last "|" is "6446". In "(|||)" the last bar is
  // part of "|||" itself, so close equals open + 2 and the text is refused.
  auto close = text.rfind('|');
  if (close < open + 3) return Error::New("invalid EPSV response format");
  auto port = Number(text.substr(open + 3, close - open - 3), 1, 65535);
  if (!port) return port.error();
  return static_cast<std::uint16_t>(*port);
}

std::string PortParam(const FtpDataAddress& address) { return V4Fields(address, ','); }

std::string EprtParam(const FtpDataAddress& address) {
  auto ip = Unmapped(address.ip);
  return "|" + std::string(ip.is_v4() ? "1" : "2") + "|" + ip.to_string() + "|" +
         std::to_string(address.port) + "|";
}

std::string PasvReplyText(const FtpDataAddress& address) {
  return "Entering Passive Mode (" + V4Fields(address, ',') + ")";
}

std::string EpsvReplyText(std::uint16_t port) {
  return "Entering Extended Passive Mode (|||" + std::to_string(port) + "|)";
}

std::string FormatFtpCommand(std::string_view command, std::string_view param) {
  // An empty param gives the bare command, with no trailing blank.
  if (param.empty()) return std::string(command) + "\r\n";
  return std::string(command) + " " + std::string(param) + "\r\n";
}

std::string FormatFtpReply(int code, std::string_view text) {
  return std::to_string(code) + " " + std::string(text) + "\r\n";
}

std::string FormatFtpMultilineReply(int code, std::string_view text) {
  auto number = std::to_string(code);
  // The text's inner line feeds are copied unchanged; only the final "code END" line carries the
  // code and a blank.
  return number + "-" + std::string(text) + "\r\n" + number + " END\r\n";
}

std::string FormatAnyFtpReply(int code, std::string_view text) {
  // A single line feed anywhere in the text selects the multi-line form.
  return text.find('\n') == std::string_view::npos ? FormatFtpReply(code, text)
                                                   : FormatFtpMultilineReply(code, text);
}

std::string_view FtpReplyText(int code) {
  // The table is built once, on the first call. Code 215 maps to empty text, so the result cannot
  // tell it apart from an unknown code.
  static const std::map<int, std::string_view> texts = {
      {200, "Command okay."},
      {202, "Command not implemented, superfluous at this site."},
      {211, "System status, or system help reply."},
      {212, "Directory status."},
      {213, "File status."},
      {214, "Help message."},
      {215, ""},
      {220, "Service ready for new user."},
      {221, "Service closing control connection."},
      {225, "Data connection open; no transfer in progress."},
      {226, "Closing data connection. Requested file action successful."},
      {227, "Entering Passive Mode."},
      {228, "Entering Long Passive Mode."},
      {229, "Entering Extended Passive Mode."},
      {230, "User logged in, proceed."},
      {231, "User logged out; service terminated."},
      {232, "Logout command noted, will complete when transfer done."},
      {250, "Requested file action okay, completed."},
      {257, "Path created."},
      {331, "User name okay, need password."},
      {332, "Need account for login."},
      {350, "Requested file action pending further information."},
      {421, "Service not available, closing control connection."},
      {425, "Can't open data connection."},
      {426, "Connection closed; transfer aborted."},
      {430, "Invalid username or password."},
      {434, "Requested host unavailable."},
      {450, "Requested file action not taken."},
      {451, "Requested action aborted. Local error in processing."},
      {452, "Insufficient storage space in system."},
      {500, "Command unrecognized."},
      {501, "Syntax error in parameters or arguments."},
      {502, "Command not implemented."},
      {503, "Bad sequence of commands."},
      {504, "Command not implemented for that parameter."},
      {530, "Not logged in."},
      {532, "Need account for storing files."},
      {550, "File unavailable."},
      {551, "Page type unknown."},
      {552, "Exceeded storage allocation."},
      {553, "File name not allowed."},
  };
  auto found = texts.find(code);
  return found == texts.end() ? std::string_view{} : found->second;
}

ip::address Unmapped(const ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  }
  return address;
}

Result<std::optional<FtpReply>> FtpReplyParser::Feed(std::string_view line) {
  if (!pending_) {
    // The first digit must be at least 1, so codes start at 100. The size test is checked first,
    // so line[3] is read only on a line of at least four bytes.
    bool digits = line.size() >= 4 && line[0] >= '1' && line[0] <= '9' && line[1] >= '0' &&
                  line[1] <= '9' && line[2] >= '0' && line[2] <= '9';
    if (!digits || (line[3] != ' ' && line[3] != '-')) {
      return Error::New("malformed reply line \"" + std::string(line.substr(0, 80)) + "\"");
    }
    // "230 User logged in" gives code 230 and text "User logged in".
    FtpReply reply{(line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0'),
                   std::string(line.substr(4))};
    if (reply.text.size() > kFtpMaxReply) return Error::New("reply too long");
    // A blank after the code completes a single-line reply at once; a "-" stores the reply as
    // pending until its closing line.
    if (line[3] == ' ') return std::optional<FtpReply>(std::move(reply));
    pending_ = std::move(reply);
    return std::optional<FtpReply>();
  }
  auto code = std::to_string(pending_->code);
  // The code is compared as text. Inside a 230 reply, "230-more" adds "more", "230 end" adds "end"
  // and closes the reply, and " indented" is added whole.
  bool sameCode = line.size() >= 4 && line.substr(0, 3) == code;
  bool last = sameCode && line[3] == ' ';
  auto part = sameCode && (line[3] == ' ' || line[3] == '-') ? line.substr(4) : line;
  // The 1 counts the joining line feed. On overflow the pending reply is dropped, so the next Feed
  // expects a first line again.
  if (pending_->text.size() + 1 + part.size() > kFtpMaxReply) {
    pending_.reset();
    return Error::New("reply longer than " + std::to_string(kFtpMaxReply) + " bytes");
  }
  pending_->text += '\n';
  pending_->text += part;
  if (!last) return std::optional<FtpReply>();
  // A moved-from optional still holds a value, so the reset is needed for Pending to turn false.
  auto reply = std::move(pending_);
  pending_.reset();
  return reply;
}

}  // namespace orvane::connector
