// Reads the FTP control dialogue from a byte stream: command lines and whole
// replies, through one 4096-byte buffer, with every line and every reply
// bounded (kFtpMaxLine, kFtpMaxReply) so that a peer cannot make us buffer
// without limit.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <string>

#include "connector/ftp_protocol.h"
#include "platform/stream/stream.h"

namespace orvane::connector {

// Why reading ended: at the clean end of input `failure` is empty.
struct FtpReadEnd {
  std::string failure;
};

class FtpReader {
 public:
  // Reads `stream`, which must outlive the reader; one reader per stream.
  explicit FtpReader(platform::stream::Stream& stream) : stream_(stream) {}

  // The next line without its line feed; a carriage return right before the
  // line feed is dropped, and the last line may end at the end of input.
  // False when reading ended (`end` says why); a line over kFtpMaxLine bytes
  // with its line feed ends reading like a failure.
  boost::asio::awaitable<bool> ReadLine(std::string& line, FtpReadEnd& end);
  // The next whole reply; false when reading ended. A malformed first line
  // or an over-long reply is a failure.
  boost::asio::awaitable<bool> ReadReply(FtpReply& reply, FtpReadEnd& end);

 private:
  platform::stream::Stream& stream_;
  std::array<char, 4096> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
  FtpReplyParser parser_;
};

}  // namespace orvane::connector
