/*
 * Checks the FTP text layer without sockets. It covers the PORT and EPRT parameter parsers, the
 * PASV and EPSV reply parsers, the formatters that write an address back in each form,
 * command-line splitting, FtpReplyParser's joining of multi-line replies, and FtpReader over a
 * scripted stream. Parser cases compare a one-line text of each Result, either the address or
 * "error: " with its text, so the error messages are checked too. Pieces and Lines feed the reader
 * input split at arbitrary points, so that lines must be joined across reads.
 */
#include "connector/ftp_protocol.h"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <string>
#include <vector>

#include "connector/ftp_reader.h"

namespace orvane::connector {
namespace {

namespace asio = boost::asio;

// Puts success and failure into one string, so each case is a single comparison.
std::string Text(const platform::error::Result<FtpDataAddress>& parsed) {
  if (!parsed) return "error: " + parsed.error().Text();
  return parsed->ip.to_string() + " " + std::to_string(parsed->port);
}

TEST(FtpParsers, AddressBearingParametersAndReplies) {
  struct Case {
    const char* input;
    const char* want;
  };
  // 4,1 gives 4*256+1 = 1025. Fields past the sixth are ignored, so 7,208 still gives 2000. Each
  // field must be a number from 0 to 255, and port 0 is refused.
  for (const Case& c : std::vector<Case>{
           {"192,168,1,10,4,1", "192.168.1.10 1025"},
           {"10,1,1,9,7,208,extra", "10.1.1.9 2000"},
           {"1,2,3", "error: invalid PORT parameter format"},
           {"a,b,c,d,1,2", "error: invalid PORT parameter format"},
           {"10,0,0,1,x,1", "error: invalid number \"x\""},
           // Each port field is a byte: 256,22 is no way of writing port 22.
           {"10,0,0,1,256,22", "error: number out of range \"256\""},
           {"10,0,0,1,1,-1", "error: invalid number \"-1\""},
           {"10,0,0,1,0,0", "error: port 0 is not a data port"},
           {"10,0,0,1,99999999999999999999,1",
            "error: number out of range \"99999999999999999999\""},
       }) {
    EXPECT_EQ(Text(ParsePortParam(c.input)), c.want) << c.input;
  }
  // The first character is the delimiter, here | or !. The protocol must be 1 or 2, the port 1 to
  // 65535, and the host a literal address.
  for (const Case& c : std::vector<Case>{
           {"|1|10.1.1.9|2000|", "10.1.1.9 2000"},
           {"!2!::1!21!", "::1 21"},
           {"|3|10.0.0.1|21|", "error: network protocol not supported, use (1,2)"},
           {"|1|10.0.0.1|21", "error: invalid EPRT parameter format"},
           {"|1|10.0.0.1|65536|", "error: number out of range \"65536\""},
           {"|1|10.0.0.1|0|", "error: number out of range \"0\""},
           {"|1|host|21|", "error: invalid EPRT parameter response format"},
           {"|x|10.0.0.1|21|", "error: invalid number \"x\""},
       }) {
    EXPECT_EQ(Text(ParseEprtParam(c.input)), c.want) << c.input;
  }
  // The six fields must sit in parentheses in the right order; 19*256+137 = 5001.
  for (const Case& c : std::vector<Case>{
           {"Entering Passive Mode (10,1,1,20,19,137).", "10.1.1.20 5001"},
           {"=10,1,1,20,19,137", "error: invalid PASV response format"},
           {"x) (10,1,1,20,19,137", "error: invalid PASV response format"},
           {"(10,1,1,20,19)", "error: invalid PASV response format"},
           {"(10,1,1,20,1,300)", "error: number out of range \"300\""},
       }) {
    EXPECT_EQ(Text(ParsePasvMessage(c.input)), c.want) << c.input;
  }
  // EPSV needs the "(|||port|)" form with a port no higher than 65535.
  EXPECT_EQ(*ParseEpsvMessage("Entering Extended Passive Mode (|||6446|)"), 6446);
  EXPECT_EQ(ParseEpsvMessage("Entering Extended Passive Mode (6446)").error().Text(),
            "invalid EPSV response format");
  EXPECT_EQ(ParseEpsvMessage("(|||6446)").error().Text(), "invalid EPSV response format");
  EXPECT_EQ(ParseEpsvMessage("(|||70000|)").error().Text(), "number out of range \"70000\"");
}

TEST(FtpFormats, RewrittenFormsAndReplies) {
  // 50000 = 195*256+80, hence the last two PortParam fields.
  FtpDataAddress own{asio::ip::make_address("10.0.0.2"), 50000};
  EXPECT_EQ(PortParam(own), "10,0,0,2,195,80");
  EXPECT_EQ(EprtParam(own), "|1|10.0.0.2|50000|");
  EXPECT_EQ(EprtParam({asio::ip::make_address("::1"), 50000}), "|2|::1|50000|");
  // A v4-mapped IPv6 address is written as protocol 1 in its plain IPv4 form.
  EXPECT_EQ(EprtParam({asio::ip::make_address("::ffff:10.0.0.2"), 21}), "|1|10.0.0.2|21|");
  EXPECT_EQ(PasvReplyText(own), "Entering Passive Mode (10,0,0,2,195,80)");
  EXPECT_EQ(EpsvReplyText(50000), "Entering Extended Passive Mode (|||50000|)");
  EXPECT_EQ(FormatFtpCommand("PASV", ""), "PASV\r\n");
  EXPECT_EQ(FormatFtpCommand("PORT", "1,2,3,4,5,6"), "PORT 1,2,3,4,5,6\r\n");
  EXPECT_EQ(FormatAnyFtpReply(501, FtpReplyText(501)),
            "501 Syntax error in parameters or arguments.\r\n");
  // Multi-line text takes the code and a dash on its first line and gains a closing "211 END".
  EXPECT_EQ(FormatAnyFtpReply(211, "Features:\n MDTM\nEnd"),
            "211-Features:\n MDTM\nEnd\r\n211 END\r\n");
  EXPECT_EQ(FtpReplyText(425), "Can't open data connection.");
  // A code with no known text gives the empty string.
  EXPECT_EQ(FtpReplyText(999), "");
}

TEST(FtpParsers, CommandLines) {
  auto line = ParseLine("port 192,168,1,10,4,1\r\n");
  EXPECT_EQ(line.command, "port");
  EXPECT_EQ(line.param, "192,168,1,10,4,1");
  // The leading line end and the blanks and tabs around the parameter go; the spaces inside it and
  // the command's case stay.
  line = ParseLine("\r\nSTOR  \t my file.txt \t\r\n");
  EXPECT_EQ(line.command, "STOR");
  EXPECT_EQ(line.param, "my file.txt");
  line = ParseLine("PASV");
  EXPECT_EQ(line.command, "PASV");
  EXPECT_EQ(line.param, "");
}

TEST(FtpReplyParser, OneAndMultiLineRepliesAndTheirLimits) {
  FtpReplyParser parser;
  auto single = parser.Feed("220 ready");
  ASSERT_TRUE(single && *single);
  EXPECT_EQ((*single)->code, 220);
  EXPECT_EQ((*single)->text, "ready");

  // Each continuation line is a success with no reply yet. A "211-" line inside the reply is
  // joined without its code and dash.
  for (const char* line : {"211-Features: ", " MDTM", "211-more"}) {
    auto partial = parser.Feed(line);
    ASSERT_TRUE(partial && !*partial) << line;
  }
  auto done = parser.Feed("211 End");
  ASSERT_TRUE(done && *done);
  EXPECT_EQ((*done)->code, 211);
  EXPECT_EQ((*done)->text, "Features: \n MDTM\nmore\nEnd");

  // Each of these fails: a code not of exactly three digits, a code below 100, or a code with
  // nothing after it.
  for (const char* bad : {"22 x", "099 x", "2200 x", "abc x", "220"}) {
    EXPECT_FALSE(parser.Feed(bad)) << bad;
  }
  // A reply may not grow without bound: its lines together are capped.
  ASSERT_TRUE(parser.Feed("211-start"));
  std::string chunk(1000, 'x');
  // fed starts as a success so the loop runs. At 1000 bytes a line, the 65536-byte cap is passed
  // well within 100 lines, and the loop stops at the first error.
  platform::error::Result<std::optional<FtpReply>> fed = std::optional<FtpReply>();
  for (int i = 0; i < 100 && fed; ++i) fed = parser.Feed(chunk);
  ASSERT_FALSE(fed);
  EXPECT_EQ(fed.error().Text(), "reply longer than 65536 bytes");
  // After the failure a fresh reply is read again.
  EXPECT_TRUE(parser.Feed("200 ok"));
}

// A stream that hands out fixed pieces, then the end of input.
class Pieces final : public platform::stream::Stream {
 public:
  Pieces(asio::io_context& io, std::vector<std::string> pieces)
      : executor_(io.get_executor()), pieces_(std::move(pieces)) {}
  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer,
                                        boost::system::error_code& ec) override {
    // eof after the last piece is what the reader sees as the end of input.
    if (next_ == pieces_.size()) {
      ec = asio::error::eof;
      co_return 0;
    }
    auto& piece = pieces_[next_];
    // A piece larger than the buffer is handed out over several reads: offset_ marks the position
    // inside it, and next_ moves on once it is used up.
    std::size_t n = std::min(piece.size() - offset_, buffer.size());
    std::memcpy(buffer.data(), piece.data() + offset_, n);
    offset_ += n;
    if (offset_ == piece.size()) ++next_, offset_ = 0;
    ec = {};
    co_return n;
  }
  asio::awaitable<void> Write(asio::const_buffer, boost::system::error_code& ec) override {
    ec = {};
    co_return;
  }
  void Close() override {}
  asio::any_io_executor Executor() override { return executor_; }

 private:
  asio::any_io_executor executor_;
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
  std::size_t offset_ = 0;
};

// Every line the reader gives, then "END" or "FAIL <why>".
std::vector<std::string> Lines(std::vector<std::string> pieces, bool replies = false) {
  asio::io_context io;
  Pieces stream(io, std::move(pieces));
  FtpReader reader(stream);
  auto read = [&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    FtpReadEnd end;
    for (;;) {
      bool got;
      if (replies) {
        FtpReply reply;
        got = co_await reader.ReadReply(reply, end);
        if (got) out.push_back(std::to_string(reply.code) + "|" + reply.text);
      } else {
        std::string line;
        got = co_await reader.ReadLine(line, end);
        if (got) out.push_back(line);
      }
      if (!got) break;
    }
    out.push_back(end.failure.empty() ? "END" : "FAIL " + end.failure);
    co_return out;
  };
  // io.run() on this thread runs the coroutine to its end, so future.get() does not block.
  auto future = asio::co_spawn(io, read(), asio::use_future);
  io.run();
  return future.get();
}

TEST(FtpReader, LinesAcrossPiecesAndTheirLimit) {
  using V = std::vector<std::string>;
  // \r and \n in separate pieces still make one line end. The empty line is kept, and the last
  // line, which has no line end, still comes before END.
  EXPECT_EQ(Lines({"USER a\r", "\nPA", "SS b\r\n\nNOOP"}),
            (V{"USER a", "PASS b", "", "NOOP", "END"}));
  // Only the carriage return before the line feed goes.
  EXPECT_EQ(Lines({"a\rb\r\r\n"}), (V{"a\rb\r", "END"}));
  // 65535 bytes and the line feed fit; one byte more fails, as does a longer run with no line feed
  // at all.
  EXPECT_EQ(Lines({std::string(65535, 'x') + "\n"}).size(), 2u);
  EXPECT_EQ(Lines({std::string(65536, 'x') + "\n"}).back(), "FAIL line longer than 65536 bytes");
  EXPECT_EQ(Lines({std::string(70000, 'x')}).back(), "FAIL line longer than 65536 bytes");
  // In reply mode the reader gives each reply once, with its lines joined. End of input in the
  // middle of a reply, or a line with no code, is a failure.
  EXPECT_EQ(Lines({"211-Features: \r\n MDTM\r\n211 End\r\n"}, true),
            (V{"211|Features: \n MDTM\nEnd", "END"}));
  EXPECT_EQ(Lines({"211-Features: \r\n MDTM\r\n"}, true).back(),
            "FAIL end of input inside a reply");
  EXPECT_EQ(Lines({"hello\r\n"}, true).back(), "FAIL malformed reply line \"hello\"");
}

}  // namespace
}  // namespace orvane::connector
