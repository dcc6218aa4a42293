/*
 * Builds an in-memory file table for the asset tests and reads a served response back as a client
 * would see it. PatternText makes a fixed 20000-byte text, and Gzip compresses it in one deflate
 * call. Fixture stores the compressed text in a record beside plain files and a directory, then
 * builds the FileSystem from those records. Serve runs ServeFile, turns the response into bytes
 * with Wire and parses them with a Beast response parser, so tests check what actually reaches the
 * connection.
 */
#include "fixture.h"

#include <zlib.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstdio>
#include <stdexcept>

#include "control/restapi/asset/file_server.h"
#include "support/http/exchange.h"

namespace orvane::control::restapi::asset {

namespace http = platform::http::beast_http;

const std::string& PatternText() {
  static const std::string text = [] {
    std::string t;
    // Each cell is seven bytes, so the loop ends after cell 2857, at 20006 bytes, and the resize
    // below trims the text to exactly 20000.
    for (int i = 0; t.size() < 20000; ++i) {
      char cell[16];
      // %06d keeps every cell seven bytes wide while i stays below one million, so byte k lies in
      // cell k / 7. For example, byte 14 starts "000002 ".
      std::snprintf(cell, sizeof cell, "%06d ", i);
      t += cell;
    }
    t.resize(20000);
    return t;
  }();
  return text;
}

std::string Gzip(const std::string& bytes) {
  z_stream stream{};
  // Window bits of 16 + MAX_WBITS make zlib write a gzip header and trailer rather than the zlib
  // format. The level is 9 and the memory level is 8.
  if (deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // deflateBound is an upper bound for compressing the whole input at once, so a single deflate
  // call with Z_FINISH has room to reach Z_STREAM_END.
  std::string out(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) {
    throw std::runtime_error("deflate");
  }
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// gzip_ is declared before records_, so it is already filled when the compressed record copies it.
// That record's size is the uncompressed length, 20000, not the gzip length.
Fixture::Fixture() : gzip_(Gzip(PatternText())) {
  using Kind = FileRecord::Kind;
  records_ = {
      {"/ui", kTime, Kind::kDirectory, {}, 0},
      {"/ui/index.html", kTime, Kind::kPlain, "<html>console</html>", 20},
      {"/ui/js/app.js", kTime, Kind::kCompressed, gzip_, PatternText().size()},
      {"/ui/css/app.css", kTime, Kind::kPlain, "body{}", 6},
      {"/ui/img/logo.svg", kTime, Kind::kPlain, "<svg/>", 6},
      {"/ui/img/a b&<c>.txt", kTime, Kind::kPlain, "odd", 3},
      {"/ui/empty.txt", kTime, Kind::kPlain, "", 0},
  };
  files_ = std::make_unique<FileSystem>(records_);
}

http::request<http::string_body> Get(std::string target,
                                     std::vector<std::pair<std::string, std::string>> headers) {
  // Beast encodes the version as major * 10 + minor, so 11 means HTTP/1.1.
  http::request<http::string_body> request(http::verb::get, target, 11);
  for (auto& [name, value] : headers) {
    request.set(name, value);
  }
  return request;
}

Answer Serve(const FileSystem& files, platform::http::Request request) {
  platform::http::Response response = ServeFile(files, request);
  const std::string wire = testsupport::Wire(response, request.method() == http::verb::head);
  boost::system::error_code ec;
  http::response_parser<http::string_body> parser;
  // Eager mode lets a single put call parse past the header into the body instead of returning
  // after the header.
  parser.eager(true);
  // An answer to HEAD may announce a Content-Length but carries no body, so the parser is told to
  // expect none.
  parser.skip(request.method() == http::verb::head);
  parser.put(boost::asio::buffer(wire), ec);
  // An answer without a Content-Length or chunked encoding ends only when the connection closes,
  // so end of input is signalled to complete it.
  if (!ec && !parser.is_done()) {
    parser.put_eof(ec);
  }
  if (ec) {
    throw std::runtime_error("parsing the answer: " + ec.message() + "\n" + wire);
  }
  auto message = parser.release();
  Answer answer;
  answer.status = message.result_int();
  answer.headers = message.base();
  answer.body = message.body();
  return answer;
}

}  // namespace orvane::control::restapi::asset
