/*
 * Answers an HTTP request with a file or directory from a FileSystem. ServeFile splits off the
 * query and percent-decodes the path, then redirects non-canonical forms. It opens the cleaned
 * path and picks either a directory's index.html or a generated listing. ServeContent then applies
 * the conditional headers through CheckPreconditions and the Range header through EffectiveRange
 * and ParseRange. It builds FilePiece lists and hands the open File to a FileSource, which streams
 * the body with a length known in advance.
 */
#include "control/restapi/asset/file_server.h"

#include <cctype>
#include <optional>
#include <random>

#include "control/restapi/asset/byte_range.h"
#include "control/restapi/asset/clean_path.h"
#include "control/restapi/asset/content_type.h"
#include "control/restapi/asset/file_body.h"
#include "control/restapi/asset/http_date.h"

namespace orvane::control::restapi::asset {

namespace http = platform::http::beast_http;
using platform::http::Head;
using platform::http::Request;
using platform::http::Response;
using platform::http::TextAnswer;

namespace {

// Checked in two places: a path ending in it is redirected to its directory, and a directory is
// served through it when present.
constexpr std::string_view kIndexPage = "index.html";

// The request whose answer is being chosen.
struct Exchange {
  // Held by reference, so an Exchange must not outlive the request it was built from.
  const Request& request;

  Head Start(http::status status) const {
    return platform::http::MakeHead(status, request.version());
  }

  bool IsHead() const { return request.method() == http::verb::head; }
};

Response Text(const Exchange& exchange, http::status status, std::string text) {
  Head head = exchange.Start(status);
  head.set(http::field::content_type, "text/plain; charset=utf-8");
  // Keeps clients from treating these plain-text error bodies as another content type.
  head.set("X-Content-Type-Options", "nosniff");
  return TextAnswer(std::move(head), std::move(text));
}

// The bytes of a path segment that may stand in a Location unescaped; the
// rest (blanks, controls, quotes, non-ASCII) is percent-encoded.
bool IsPathByte(unsigned char c) {
  return std::isalnum(c) || std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) !=
                                std::string_view::npos;
}

// Encodes each byte outside IsPathByte as '%' and two uppercase hex digits, so a space becomes
// "%20" and the UTF-8 bytes 0xC3 0xA9 become "%C3%A9".
std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (unsigned char c : path) {
    if (IsPathByte(c)) {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    }
  }
  return escaped;
}

// Decodes every "%XY" escape and copies all other bytes as they are ('+' stays '+'). A truncated
// or non-hex escape makes the whole path invalid, so the request gets a 400.
std::optional<std::string> UnescapePath(std::string_view raw) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string path;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      path += raw[i];
      continue;
    }
    // A '%' needs two bytes after it: "ab%4" fails here, while "ab%41" decodes to "abA".
    if (i + 2 >= raw.size()) {
      return std::nullopt;
    }
    int high = hex(raw[i + 1]);
    int low = hex(raw[i + 2]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    // A decoded "%2F" becomes a real '/' before the path is cleaned, so it separates segments like
    // any other slash.
    path += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return path;
}

// 301 to `target`, a clean path, with the request's query kept.
Response Redirect(const Exchange& exchange, std::string_view target, std::string_view query) {
  Head head = exchange.Start(http::status::moved_permanently);
  std::string location = EscapePath(target);
  if (!query.empty()) {
    location += '?';
    // The query is appended exactly as the client sent it; only the path part is escaped.
    location += query;
  }
  head.set(http::field::location, location);
  return TextAnswer(std::move(head));
}

// A zero mtime marks a directory that no record names. Such entries get no Last-Modified, and
// every date comparison is skipped for them.
bool HasTime(const FileInfo& info) { return info.mtime.time_since_epoch().count() != 0; }

// Header dates have whole seconds; so do the stored times.
enum class Precondition { kProceed, kNotModified, kFailed };

Precondition CheckPreconditions(const Exchange& exchange, const FileInfo& info) {
  const Request& request = exchange.request;
  // If-Unmodified-Since is consulted only when If-Match is absent. With a file mtime of 1005
  // seconds and a header of 1000, the file is newer, so the result is 412.
  if (HasTime(info) && request.find(http::field::if_match) == request.end()) {
    auto it = request.find(http::field::if_unmodified_since);
    if (it != request.end()) {
      auto since = ParseHttpDate(it->value());
      if (since && info.mtime > *since) {
        return Precondition::kFailed;
      }
    }
  }
  // The 304 outcomes apply only to GET and HEAD. For other methods a matching If-None-Match simply
  // lets the request proceed.
  bool get_or_head = request.method() == http::verb::get || exchange.IsHead();
  // No entity tags are sent, so only "*" matches an If-None-Match; any other
  // tag means "changed", and then If-Modified-Since is not consulted.
  auto none_match = request.find(http::field::if_none_match);
  if (none_match != request.end()) {
    bool any = none_match->value().find('*') != std::string_view::npos;
    return any && get_or_head ? Precondition::kNotModified : Precondition::kProceed;
  }
  auto since_it = request.find(http::field::if_modified_since);
  // If-Modified-Since is consulted only without If-None-Match. A file no newer than the given
  // date, to the second, gets a 304.
  if (get_or_head && HasTime(info) && since_it != request.end()) {
    auto since = ParseHttpDate(since_it->value());
    if (since && info.mtime <= *since) {
      return Precondition::kNotModified;
    }
  }
  return Precondition::kProceed;
}

// The Range header when it still applies: an If-Range whose date is not the
// file's (or that names an entity tag) asks for the whole file.
std::string_view EffectiveRange(const Request& request, const FileInfo& info) {
  // Ranges are honoured only for GET and HEAD. An empty result makes ParseRange choose the whole
  // file.
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    return {};
  }
  auto range = request.find(http::field::range);
  if (range == request.end()) {
    return {};
  }
  auto if_range = request.find(http::field::if_range);
  if (if_range != request.end()) {
    auto date = ParseHttpDate(if_range->value());
    // An If-Range must parse as a date exactly equal to the file's mtime. An entity tag does not
    // parse as a date, so the whole file is sent.
    if (!date || !HasTime(info) || info.mtime != *date) {
      return {};
    }
  }
  return range->value();
}

// The boundary is 30 lowercase hex digits drawn from std::random_device, so it is unlikely to
// occur inside the file's bytes.
std::string MultipartBoundary() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string boundary;
  for (int i = 0; i < 30; ++i) {
    boundary += kHex[random() % 16];
  }
  return boundary;
}

// The last byte is start + length - 1; for start 100, length 50 and size 1000 this gives "bytes
// 100-149/1000".
std::string ContentRange(const ByteRange& range, std::int64_t size) {
  return "bytes " + std::to_string(range.start) + "-" +
         std::to_string(range.start + range.length - 1) + "/" + std::to_string(size);
}

void SetFileHeaders(Head& head, const FileInfo& info) {
  if (HasTime(info)) {
    head.set(http::field::last_modified, FormatHttpDate(info.mtime));
  }
}

Response NotModified(const Exchange& exchange, const FileInfo& info) {
  Head head = exchange.Start(http::status::not_modified);
  SetFileHeaders(head, info);
  return TextAnswer(std::move(head));
}

// Takes ownership of the open file and passes it to the FileSource. On the early error answers the
// file is released when this returns.
Response ServeContent(const Exchange& exchange, std::unique_ptr<File> file, const FileInfo& info) {
  switch (CheckPreconditions(exchange, info)) {
    case Precondition::kNotModified:
      return NotModified(exchange, info);
    case Precondition::kFailed:
      return Text(exchange, http::status::precondition_failed, "412 precondition failed\n");
    case Precondition::kProceed:
      break;
  }
  const auto size = static_cast<std::int64_t>(info.size);
  const std::string_view type = ContentTypeFor(info.name);
  // The size passed in is the uncompressed size from FileInfo, so ranges of a compressed file are
  // offsets into the inflated bytes.
  RangeRequest ranges = ParseRange(EffectiveRange(exchange.request, info), size);

  http::status status = http::status::ok;
  std::vector<FilePiece> pieces;
  std::string content_type(type);
  std::string content_range;
  switch (ranges.outcome) {
    case RangeRequest::Outcome::kWhole:
      // One piece with no text covering the whole file gives a plain 200 body.
      pieces.push_back({{}, 0, size});
      break;
    case RangeRequest::Outcome::kNoOverlap: {
      Head head = exchange.Start(http::status::range_not_satisfiable);
      // The "*" form tells the client the full size when no range overlaps it.
      head.set(http::field::content_range, "bytes */" + std::to_string(size));
      head.set(http::field::content_type, "text/plain; charset=utf-8");
      return TextAnswer(std::move(head), "invalid range: failed to overlap\n");
    }
    case RangeRequest::Outcome::kInvalid:
      return Text(exchange, http::status::range_not_satisfiable, "invalid range\n");
    case RangeRequest::Outcome::kRanges:
      status = http::status::partial_content;
      // A single range is sent as the body itself, with the Content-Range header describing it.
      if (ranges.ranges.size() == 1) {
        content_range = ContentRange(ranges.ranges.front(), size);
        pieces.push_back({{}, ranges.ranges.front().start, ranges.ranges.front().length});
      } else {
        std::string boundary = MultipartBoundary();
        content_type = "multipart/byteranges; boundary=" + boundary;
        std::string separator;
        for (const ByteRange& range : ranges.ranges) {
          // Each part starts with a boundary line and its own Content-Range and Content-Type
          // headers. Every part after the first is preceded by the CRLF that ends the previous
          // part's bytes.
          pieces.push_back({separator + "--" + boundary +
                                "\r\nContent-Range: " + ContentRange(range, size) +
                                "\r\nContent-Type: " + std::string(type) + "\r\n\r\n",
                            range.start, range.length});
          separator = "\r\n";
        }
        // The closing boundary is a piece with only text; its zero-length range reads nothing.
        pieces.push_back({"\r\n--" + boundary + "--\r\n", 0, 0});
      }
      break;
  }

  Head head = exchange.Start(status);
  SetFileHeaders(head, info);
  head.set(http::field::content_type, content_type);
  head.set(http::field::accept_ranges, "bytes");
  if (!content_range.empty()) {
    head.set(http::field::content_range, content_range);
  }
  // The length is computed from the same pieces the FileSource will stream, including all
  // multipart text.
  const std::uint64_t length = FileSource::Size(pieces);
  return platform::http::StreamAnswer(
      std::move(head), std::make_unique<FileSource>(std::move(file), std::move(pieces)), length);
}

std::string HtmlEscape(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&#34;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Only a not-modified outcome is acted on here; otherwise the listing is built and sent with
// status 200.
Response ListDirectory(const Exchange& exchange, File& directory, const FileInfo& info) {
  if (CheckPreconditions(exchange, info) == Precondition::kNotModified) {
    return NotModified(exchange, info);
  }
  // A count of -1 returns all entries in one call, already sorted by name.
  auto entries = directory.ReadDir(-1);
  if (!entries) {
    return Text(exchange, http::status::internal_server_error, "Error reading directory\n");
  }
  std::string page =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const FileInfo& entry : *entries) {
    std::string name = entry.name + (entry.is_directory ? "/" : "");
    // The href is percent-encoded first and then HTML-escaped. '&' passes EscapePath unchanged, so
    // it still has to become "&amp;" inside the attribute.
    page += "<a href=\"" + HtmlEscape(EscapePath(name)) + "\">" + HtmlEscape(name) + "</a>\n";
  }
  page += "</pre>\n";
  Head head = exchange.Start(http::status::ok);
  SetFileHeaders(head, info);
  head.set(http::field::content_type, "text/html; charset=utf-8");
  return TextAnswer(std::move(head), std::move(page));
}

// Only errors wrapping ErrNotExist become a 404; any other failure gives a 500 with no detail.
Response Failure(const Exchange& exchange, const Error& error) {
  if (error.Is(ErrNotExist())) {
    return Text(exchange, http::status::not_found, "404 page not found\n");
  }
  return Text(exchange, http::status::internal_server_error, "500 Internal Server Error\n");
}

}  // namespace

Response ServeFile(const FileSystem& files, const Request& request) {
  const Exchange exchange{request};
  std::string_view target = request.target();
  // The target is split at the first '?'; any later '?' stays part of the query.
  std::size_t question = target.find('?');
  std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  auto decoded = UnescapePath(target.substr(0, question));
  if (!decoded) {
    return Text(exchange, http::status::bad_request, "400 Bad Request: invalid URL escape\n");
  }
  // A leading '/' is added so that relative-looking targets are resolved from the root.
  std::string path = decoded->starts_with('/') ? *decoded : "/" + *decoded;

  // Checked before any lookup, so a stored index.html is never served under its own name, only
  // through its directory. "/docs/index.html" redirects to the cleaned "/docs" plus one trailing
  // slash, and the root stays "/".
  if (path.ends_with("/" + std::string(kIndexPage))) {
    std::string directory = CleanPath(path.substr(0, path.size() - kIndexPage.size()));
    return Redirect(exchange, directory == "/" ? directory : directory + "/", query);
  }
  // Redirect targets use this cleaned name, never the raw path, so any ".." segments are already
  // resolved in the Location.
  const std::string name = CleanPath(path);
  auto opened = files.Open(name);
  if (!opened) {
    return Failure(exchange, opened.error());
  }
  std::unique_ptr<File> file = std::move(opened).value();
  FileInfo info = file->Stat();
  // The trailing slash is read from the decoded path, because cleaning may remove it.
  const bool slash = path.ends_with('/');
  if (info.is_directory && !slash) {
    return Redirect(exchange, name == "/" ? name : name + "/", query);
  }
  if (!info.is_directory && slash) {
    return Redirect(exchange, name, query);
  }
  if (info.is_directory) {
    // For the root the empty prefix avoids a doubled slash, giving "/index.html". Any failure to
    // open the index, not only a missing one, falls back to the listing.
    auto index = files.Open((name == "/" ? "" : name) + "/" + std::string(kIndexPage));
    if (!index) {
      return ListDirectory(exchange, *file, info);
    }
    file = std::move(index).value();
    info = file->Stat();
  }
  return ServeContent(exchange, std::move(file), info);
}

}  // namespace orvane::control::restapi::asset
