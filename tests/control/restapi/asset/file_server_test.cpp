#include "control/restapi/asset/file_server.h"

#include <gtest/gtest.h>

#include "control/restapi/asset/http_date.h"
#include "fixture.h"

namespace orvane::control::restapi::asset {
namespace {

namespace http = platform::http::beast_http;

std::string Header(const Answer& answer, http::field field) {
  auto it = answer.headers.find(field);
  return it == answer.headers.end() ? "<none>" : std::string(it->value());
}

class FileServerTest : public ::testing::Test {
 protected:
  // Each call runs a fresh Serve over the same fixture files. No headers are sent unless given.
  Answer Fetch(std::string target, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return Serve(fixture_.files(), Get(std::move(target), std::move(headers)));
  }
  Fixture fixture_;
  // These members are initialised after fixture_. time_ is the fixture's fixed modification time
  // in the HTTP date form that Last-Modified and every 304 must repeat.
  const std::string& text_ = PatternText();
  const std::string size_ = std::to_string(PatternText().size());
  const std::string time_ =
      FormatHttpDate(std::chrono::sys_seconds(std::chrono::seconds(Fixture::kTime)));
};

// Each target is a non-canonical form. A folder without a slash gains one, and index.html gives
// way to its folder. A file with a trailing slash loses it. Doubled slashes and dot segments
// collapse, and ".." above the root stays at the root. The query is kept, and percent escapes are
// returned as written.
TEST_F(FileServerTest, RedirectsNameTheCleanedPath) {
  struct Case {
    std::string target;
    std::string location;
  };
  const std::vector<Case> cases = {
      {"/ui", "/ui/"},
      {"/ui/index.html", "/ui/"},
      {"/ui/css", "/ui/css/"},
      {"/ui/js/app.js/", "/ui/js/app.js"},
      {"//ui", "/ui/"},  // never "//ui/", which a browser reads as another host
      {"/ui/./css/..//index.html", "/ui/"},
      {"/../../ui/css?x=1", "/ui/css/?x=1"},
      {"/ui/img/a%20b&%3Cc%3E.txt/", "/ui/img/a%20b&%3Cc%3E.txt"},
  };
  for (const Case& c : cases) {
    Answer answer = Fetch(c.target);
    EXPECT_EQ(answer.status, 301u) << c.target;
    EXPECT_EQ(Header(answer, http::field::location), c.location) << c.target;
  }
}

// "/ui/" serves the folder's index.html, and "%63" decodes to "c", so that path names css. The
// empty .txt file is expected as application/octet-stream. Every success carries Content-Length,
// Last-Modified and Accept-Ranges: bytes.
TEST_F(FileServerTest, ServesFilesAndIndexPagesWithTypeAndTime) {
  struct Case {
    std::string target;
    std::string type;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/ui/", "text/html; charset=utf-8", "<html>console</html>"},
      {"/ui/js/app.js", "text/javascript; charset=utf-8", PatternText()},
      {"/ui/css/app.css", "text/css; charset=utf-8", "body{}"},
      {"/ui/img/logo.svg", "image/svg+xml", "<svg/>"},
      {"/ui/css/../js/../css/app.css", "text/css; charset=utf-8", "body{}"},
      {"/ui/%63ss/app.css", "text/css; charset=utf-8", "body{}"},
      {"/ui/empty.txt", "application/octet-stream", ""},
  };
  for (const Case& c : cases) {
    Answer answer = Fetch(c.target);
    EXPECT_EQ(answer.status, 200u) << c.target;
    EXPECT_EQ(Header(answer, http::field::content_type), c.type) << c.target;
    EXPECT_EQ(Header(answer, http::field::content_length), std::to_string(c.body.size()));
    EXPECT_EQ(Header(answer, http::field::last_modified), time_) << c.target;
    EXPECT_EQ(Header(answer, http::field::accept_ranges), "bytes") << c.target;
    EXPECT_EQ(answer.body, c.body) << c.target;
  }
  // Pins the formatted string, so the cases above do not only compare FormatHttpDate with itself.
  EXPECT_EQ(time_, "Tue, 14 Nov 2023 22:13:20 GMT");
}

// Paths that climb above the root, including with a percent-encoded "..", are cleaned back under
// it and name nothing. An encoded NUL stays part of the name. Malformed escapes, with non-hex
// digits or a cut-off "%2", give 400 instead.
TEST_F(FileServerTest, MissingOrEscapingPathsAre404AndBadEscapes400) {
  for (std::string target : {"/ui/missing.js", "/ui/../../etc/passwd",
                             "/ui/%2e%2e/%2e%2e/etc/passwd", "/ui/js/app.js%00.png"}) {
    Answer answer = Fetch(target);
    EXPECT_EQ(answer.status, 404u) << target;
    EXPECT_EQ(answer.body, "404 page not found\n") << target;
    EXPECT_EQ(Header(answer, http::field::content_type), "text/plain; charset=utf-8");
  }
  EXPECT_EQ(Fetch("/ui/%zz").status, 400u);
  EXPECT_EQ(Fetch("/ui/%2").status, 400u);
}

// If-Modified-Since at or after the file time gives 304 in each of three date formats; one second
// earlier or an unparsable value gives 200. "*" in If-None-Match matches the existing file.
// If-Unmodified-Since earlier than the file time fails with 412.
TEST_F(FileServerTest, ConditionalRequestsAnswer304OrTheFile) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {{{"If-Modified-Since", time_}}, 304},
      {{{"If-Modified-Since", "Wed, 15 Nov 2023 00:00:00 GMT"}}, 304},
      {{{"If-Modified-Since", "Tuesday, 14-Nov-23 22:13:20 GMT"}}, 304},
      {{{"If-Modified-Since", "Tue Nov 14 22:13:20 2023"}}, 304},
      {{{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}}, 200},
      {{{"If-Modified-Since", "yesterday"}}, 200},
      {{{"If-None-Match", "*"}}, 304},
      // A tag never matches (none is sent), and then the date is not consulted.
      {{{"If-None-Match", "\"abc\""}, {"If-Modified-Since", time_}}, 200},
      {{{"If-Unmodified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}}, 412},
      {{{"If-Unmodified-Since", time_}}, 200},
  };
  for (const Case& c : cases) {
    Answer answer = Fetch("/ui/js/app.js", c.headers);
    // Only the first header is printed, the one each case is about.
    EXPECT_EQ(answer.status, c.status)
        << c.headers.front().first << ": " << c.headers.front().second;
    // A 304 repeats Last-Modified but has neither body nor Content-Type.
    if (c.status == 304) {
      EXPECT_EQ(answer.body, "");
      EXPECT_EQ(Header(answer, http::field::content_type), "<none>");
      EXPECT_EQ(Header(answer, http::field::last_modified), time_);
    }
  }
  // The index page served for a folder also answers conditional requests.
  EXPECT_EQ(Fetch("/ui/", {{"If-Modified-Since", time_}}).status, 304u);
}

// The suffix "-5" takes the last five of 20000 bytes, starting at 19995. An end past the file is
// clipped, a suffix longer than the file covers it all, and spaces around the numbers are
// accepted. Content-Range gives the inclusive end, start+length-1, and the total size.
TEST_F(FileServerTest, SingleRangesAre206WithTheirBytes) {
  struct Case {
    std::string range;
    std::size_t start;
    std::size_t length;
  };
  const std::vector<Case> cases = {
      {"bytes=0-9", 0, 10},           {"bytes=7000-7013", 7000, 14},    {"bytes=-5", 19995, 5},
      {"bytes=19990-", 19990, 10},    {"bytes=19990-99999", 19990, 10}, {"bytes=-99999", 0, 20000},
      {"bytes= 100 - 109 ", 100, 10},
  };
  for (const Case& c : cases) {
    Answer answer = Fetch("/ui/js/app.js", {{"Range", c.range}});
    EXPECT_EQ(answer.status, 206u) << c.range;
    EXPECT_EQ(Header(answer, http::field::content_range),
              "bytes " + std::to_string(c.start) + "-" + std::to_string(c.start + c.length - 1) +
                  "/" + size_)
        << c.range;
    EXPECT_EQ(answer.body, text_.substr(c.start, c.length)) << c.range;
  }
}

// Ranges are neither sorted nor merged: the parts follow the header's order. Each part has its own
// Content-Range and the file's type, opens with a "--boundary" line and ends in CRLF, and the body
// closes with "--boundary--".
TEST_F(FileServerTest, SeveralRangesComeAsMultipartInTheirOrder) {
  Answer answer = Fetch("/ui/js/app.js", {{"Range", "bytes=700-706,0-6"}});
  ASSERT_EQ(answer.status, 206u);
  std::string type = Header(answer, http::field::content_type);
  ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
  // The boundary is whatever follows '=' in the Content-Type.
  std::string boundary = type.substr(type.find('=') + 1);
  std::string expected = "--" + boundary +
                         "\r\nContent-Range: bytes 700-706/20000\r\nContent-Type: text/javascript; "
                         "charset=utf-8\r\n\r\n000100 \r\n--" +
                         boundary +
                         "\r\nContent-Range: bytes 0-6/20000\r\nContent-Type: text/javascript; "
                         "charset=utf-8\r\n\r\n000000 \r\n--" +
                         boundary + "--\r\n";
  EXPECT_EQ(answer.body, expected);
}

TEST_F(FileServerTest, RangesThatCannotBeServedAre416AndExcessiveOnesTheWholeFile) {
  struct Case {
    std::string range;
    unsigned status;
    std::string content_range;
  };
  const std::vector<Case> cases = {
      {"bytes=20000-", 416, "bytes */20000"},
      {"bytes=-0", 416, "bytes */20000"},
      {"bytes=abc", 416, "<none>"},
      {"bytes=--5", 416, "<none>"},
      {"bytes=-5-", 416, "<none>"},
      {"bytes=+5-9", 416, "<none>"},
      {"bytes=9-5", 416, "<none>"},
      {"bytes=0-99999999999999999999", 416, "<none>"},
      {"bytes=99999999999999999999-", 416, "<none>"},
      {"items=0-5", 416, "<none>"},
      // Six ranges, or ranges adding up to more than the file: the file with 200.
      {"bytes=0-0,2-2,4-4,6-6,8-8,10-10", 200, "<none>"},
      {"bytes=0-,0-", 200, "<none>"},
      {"bytes=", 200, "<none>"},
  };
  for (const Case& c : cases) {
    Answer answer = Fetch("/ui/js/app.js", {{"Range", c.range}});
    EXPECT_EQ(answer.status, c.status) << c.range;
    EXPECT_EQ(Header(answer, http::field::content_range), c.content_range) << c.range;
    if (c.status == 200) {
      EXPECT_EQ(answer.body, text_) << c.range;
    }
  }
  // Five ranges are still served.
  EXPECT_EQ(Fetch("/ui/js/app.js", {{"Range", "bytes=0-0,2-2,4-4,6-6,8-8"}}).status, 206u);
}

// If-Range equal to the file time keeps the range; any other date sends the whole file with 200.
TEST_F(FileServerTest, IfRangeWithAnotherDateGetsTheWholeFile) {
  EXPECT_EQ(Fetch("/ui/js/app.js", {{"Range", "bytes=0-9"}, {"If-Range", time_}}).status, 206u);
  Answer stale = Fetch("/ui/js/app.js",
                       {{"Range", "bytes=0-9"}, {"If-Range", "Mon, 13 Nov 2023 00:00:00 GMT"}});
  EXPECT_EQ(stale.status, 200u);
  EXPECT_EQ(stale.body, text_);
}

// HEAD reports the Content-Length a GET body would have, also the 10 bytes of a range, but the
// body stays empty.
TEST_F(FileServerTest, HeadSendsTheHeadersOfGetWithoutABody) {
  auto request = Get("/ui/js/app.js");
  request.method(http::verb::head);
  Answer answer = Serve(fixture_.files(), request);
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(Header(answer, http::field::content_length), size_);
  EXPECT_EQ(Header(answer, http::field::content_type), "text/javascript; charset=utf-8");
  EXPECT_EQ(answer.body, "");

  // The same HEAD request is reused with a Range added.
  request.set(http::field::range, "bytes=10-19");
  Answer partial = Serve(fixture_.files(), request);
  EXPECT_EQ(partial.status, 206u);
  EXPECT_EQ(Header(partial, http::field::content_length), "10");
}

// /ui/img has no index.html, so a listing is generated with one link per entry in name order. Each
// href is percent-escaped and then HTML-escaped, so "&" becomes "&amp;". The link text is only
// HTML-escaped.
TEST_F(FileServerTest, AFolderWithoutIndexPageIsListedWithEscapedNames) {
  Answer answer = Fetch("/ui/img/");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(Header(answer, http::field::content_type), "text/html; charset=utf-8");
  EXPECT_EQ(answer.body,
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
            "<a href=\"a%20b&amp;%3Cc%3E.txt\">a b&amp;&lt;c&gt;.txt</a>\n"
            "<a href=\"logo.svg\">logo.svg</a>\n"
            "</pre>\n");
}

}  // namespace
}  // namespace orvane::control::restapi::asset
