/*
 * Builds answers whose head frames the body, then writes them. TextAnswer sets Content-Length, or
 * strips the body for statuses that have none. StreamAnswer sets either a length or chunked
 * coding. WriteAnswer reads that framing back from the head to decide how to send the pieces a
 * BodySource yields. HeadBytes turns the head into bytes so it can share one gather write with the
 * first piece.
 */
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>

#include "platform/http/types.h"
#include "platform/http/write.h"

namespace orvane::platform::http {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// 1xx, 204 and 304 never carry a body: 404 gives true, 101 and 304 false.
bool StatusHasBody(unsigned status) { return status >= 200 && status != 204 && status != 304; }

// Whether the last transfer coding is "chunked".
bool IsChunked(const Head& head) {
  const auto field = head.find(beast_http::field::transfer_encoding);
  if (field == head.end()) return false;
  std::string_view last;
  // Only a final chunked coding frames the message: "gzip, chunked" gives true, "chunked, gzip"
  // false.
  for (const auto& coding : beast_http::token_list(field->value())) last = coding;
  return boost::beast::iequals(last, "chunked");
}

}  // namespace

Head MakeHead(beast_http::status status, unsigned version) {
  Head head;
  head.result(status);
  head.version(version);
  return head;
}

Response TextAnswer(Head head, std::string body) {
  if (StatusHasBody(head.result_int())) {
    // The length comes from the body itself, so any Content-Length the caller set is overwritten.
    head.set(beast_http::field::content_length, std::to_string(body.size()));
  } else {
    // The field is removed, not set to 0, and the text is dropped, so WriteAnswer sends neither.
    head.erase(beast_http::field::content_length);
    body.clear();
  }
  return Response{std::move(head), std::move(body)};
}

Response StreamAnswer(Head head, std::unique_ptr<BodySource> source,
                      std::optional<std::uint64_t> length) {
  if (length) {
    head.set(beast_http::field::content_length, std::to_string(*length));
  } else if (head.version() >= 11) {
    head.set(beast_http::field::transfer_encoding, "chunked");
  }
  return Response{std::move(head), std::move(source)};
}

std::string HeadBytes(const Head& head) {
  std::string bytes;
  bytes.reserve(512);
  // Only version 10 is written as 1.0; every other number goes out as HTTP/1.1.
  bytes += head.version() == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  bytes += std::to_string(head.result_int());
  bytes += ' ';
  bytes += head.reason();
  bytes += "\r\n";
  for (const auto& field : head) {
    bytes += field.name_string();
    bytes += ": ";
    bytes += field.value();
    bytes += "\r\n";
  }
  bytes += "\r\n";
  return bytes;
}

asio::awaitable<error_code> WriteAnswer(Response& answer, bool head_only,
                                        const WriteBuffers& write) {
  const std::string head = HeadBytes(answer.head);
  std::vector<asio::const_buffer> buffers{asio::buffer(head)};
  if (head_only || !StatusHasBody(answer.head.result_int())) {
    // For HEAD the head keeps its Content-Length or chunked field, but the source, if any, is
    // never asked for a piece.
    co_return co_await write(buffers);
  }
  if (auto* text = std::get_if<std::string>(&answer.body)) {
    // An empty text adds no zero-length buffer.
    if (!text->empty()) buffers.push_back(asio::buffer(*text));
    co_return co_await write(buffers);
  }
  BodySource& source = *std::get<std::unique_ptr<BodySource>>(answer.body);
  const bool chunked = IsChunked(answer.head);
  std::optional<std::uint64_t> length;
  // A chunked answer ignores any Content-Length; only the chunk sizes frame it.
  if (!chunked) {
    const auto field = answer.head.find(beast_http::field::content_length);
    if (field != answer.head.end()) length = std::stoull(std::string(field->value()));
  }
  static constexpr std::string_view kCrLf = "\r\n";
  static constexpr std::string_view kLastChunk = "0\r\n\r\n";
  std::uint64_t sent = 0;
  std::string piece;
  char size_line[32];
  for (bool more = true; more;) {
    // Next replaces `piece` each round; the co_await on the write below keeps it unchanged while
    // the buffers point into it.
    more = co_await source.Next(piece);
    sent += piece.size();
    // Checked before writing. With length 10 and pieces of 6 and 6, the check fails once sent
    // reaches 12, so only the first 6 bytes go out. A source that stops at 8 fails on its last
    // call, and that last piece is not sent.
    if (length && (sent > *length || (!more && sent != *length))) {
      co_return make_error_code(boost::system::errc::message_size);
    }
    if (!piece.empty()) {
      if (chunked) {
        // The chunk size is hexadecimal: a piece of 300 bytes gets "12c\r\n".
        const int n = std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
        buffers.push_back(asio::buffer(size_line, static_cast<std::size_t>(n)));
      }
      buffers.push_back(asio::buffer(piece));
      if (chunked) buffers.push_back(asio::buffer(kCrLf));
    }
    // The zero chunk goes in the same write as the last piece, even when that piece is empty.
    if (!more && chunked) buffers.push_back(asio::buffer(kLastChunk));
    // After the first round, a non-final empty piece leaves nothing to send, so no write is made.
    if (!buffers.empty()) {
      if (const error_code ec = co_await write(buffers)) co_return ec;
    }
    // Clearing after the first write drops the head, so it is sent once, together with the first
    // piece.
    buffers.clear();
  }
  co_return error_code{};
}

}  // namespace orvane::platform::http
