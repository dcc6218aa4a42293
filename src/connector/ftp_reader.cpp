/*
 * Reads control lines from a fixed buffer that is refilled from the stream, and assembles replies
 * by feeding those lines to the reader's FtpReplyParser. buffer_[begin_, end_) holds bytes read
 * but not yet returned, and the parser keeps a pending reply across calls, so all reads of the
 * stream's dialogue must go through one reader.
 */
#include "connector/ftp_reader.h"

#include <algorithm>
#include <boost/asio/error.hpp>

namespace orvane::connector {

namespace asio = boost::asio;

// A line may span several buffer fills; each pass appends whatever lies before the next line feed.
asio::awaitable<bool> FtpReader::ReadLine(std::string& line, FtpReadEnd& end) {
  line.clear();
  for (;;) {
    auto* first = buffer_.data() + begin_;
    auto* last = buffer_.data() + end_;
    auto* feed = std::find(first, last, '\n');
    std::size_t take = static_cast<std::size_t>(feed - first);
    // The check comes before the append and counts the line feed when one is found, so a line of
    // exactly kFtpMaxLine bytes with its feed passes.
    if (line.size() + take + (feed != last ? 1 : 0) > kFtpMaxLine) {
      end.failure = "line longer than " + std::to_string(kFtpMaxLine) + " bytes";
      co_return false;
    }
    line.append(first, take);
    if (feed != last) {
      begin_ += take + 1;
      // Only one carriage return, right before the feed, is dropped.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      co_return true;
    }
    begin_ = end_ = 0;
    // ended_ stays set, so every later call finds an empty buffer and returns false with an empty
    // failure.
    if (ended_) {
      // The last line may end at the end of input.
      if (!line.empty()) co_return true;
      end.failure.clear();
      co_return false;
    }
    boost::system::error_code ec;
    std::size_t n = co_await stream_.ReadSome(asio::buffer(buffer_), ec);
    end_ = n;
    if (ec == asio::error::eof) {
      // continue rescans the buffer, so that any bytes that came with the end of input are still
      // split into lines.
      ended_ = true;
      continue;
    }
    if (ec) {
      end.failure = stream_.ErrorText(ec);
      co_return false;
    }
  }
}

asio::awaitable<bool> FtpReader::ReadReply(FtpReply& reply, FtpReadEnd& end) {
  std::string line;
  for (;;) {
    bool got = co_await ReadLine(line, end);
    if (!got) {
      // An end of input inside a multi-line reply is a broken reply.
      if (end.failure.empty() && parser_.Pending()) end.failure = "end of input inside a reply";
      co_return false;
    }
    auto fed = parser_.Feed(line);
    if (!fed) {
      end.failure = fed.error().Text();
      co_return false;
    }
    if (*fed) {
      reply = std::move(**fed);
      co_return true;
    }
  }
}

}  // namespace orvane::connector
