// The control channel's answers as bytes on the socket, read until the
// server closes: each answer ends where its framing says, HEAD answers carry
// no body, and absolute-form targets are routed like origin-form ones.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "service.h"

namespace orvane {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// One answer taken apart by its own framing (Content-Length, chunked, or
// nothing for HEAD and the statuses without a body); `rest` is whatever the
// server sent after the answer's end.
struct Framed {
  unsigned status = 0;
  std::string head;
  std::string body;
  std::string rest;
  bool complete = false;
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

Framed Frame(const std::string& wire, bool head_request) {
  Framed framed;
  const auto end = wire.find("\r\n\r\n");
  if (end == std::string::npos || wire.size() < 12) return framed;
  framed.head = wire.substr(0, end + 4);
  framed.status = static_cast<unsigned>(std::stoul(wire.substr(9, 3)));
  const std::string head = Lower(framed.head);
  std::string rest = wire.substr(end + 4);
  const bool no_body =
      head_request || framed.status == 204 || framed.status == 304 || framed.status < 200;
  if (no_body) {
    framed.rest = rest;
    framed.complete = true;
  } else if (const auto length = head.find("\r\ncontent-length: "); length != std::string::npos) {
    const std::size_t n = std::stoul(head.substr(length + 18));
    framed.complete = rest.size() >= n;
    framed.body = rest.substr(0, n);
    framed.rest = framed.complete ? rest.substr(n) : "";
  } else if (head.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
    std::size_t at = 0;
    while (true) {
      const auto line_end = rest.find("\r\n", at);
      if (line_end == std::string::npos) return framed;
      const std::size_t n = std::stoul(rest.substr(at, line_end - at), nullptr, 16);
      at = line_end + 2;
      if (n == 0) {
        if (rest.compare(at, 2, "\r\n") != 0) return framed;  // no trailers are sent
        framed.rest = rest.substr(at + 2);
        framed.complete = true;
        break;
      }
      if (rest.size() < at + n + 2 || rest.compare(at + n, 2, "\r\n") != 0) return framed;
      framed.body += rest.substr(at, n);
      at += n + 2;
    }
  } else {
    framed.body = rest;  // ended by the close
    framed.complete = true;
  }
  return framed;
}

struct Case {
  std::string method;
  std::string target;
  unsigned status;
  std::string holds;  // a text of the body (GET only)
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"GET", "/system/settings", 200, "\"smgwAddress\":\"127.0.0.1\""},  // Content-Length
      {"GET", "/logbook", 200, "Connector started"},                      // chunked
      {"GET", "/ui/", 200, "<div id=\"app\">"},                           // a file
      {"GET", "/ui/js/app.js", 200, ""},                                  // a compressed file
      {"GET", "/swagger/swagger.json", 200, "Orvane Kontrollkanal"},      // the definition
      {"GET", "/swagger.json", 200, "Orvane Kontrollkanal"},
      {"GET", "/swagger", 302, "Found"},   // a redirect of the layers
      {"GET", "/ui/index.html", 301, ""},  // one of the file server
      {"GET", "/nope", 404, "path /nope was not found"},
      {"PUT", "/config/communication", 405, "method PUT is not allowed"},
      {"OPTIONS", "/anything", 200, ""},
  };
  return cases;
}

// The logbook's first entry is stored shortly after the start.
void WaitForTheLogbook(Service& service) {
  for (int i = 0; i < 100; ++i) {
    if (service.Send("GET", "/logbook").body.find("Connector started") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

TEST(ControlChannelWire, NothingFollowsTheEndOfAnAnswer) {
  Service service;
  WaitForTheLogbook(service);
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.method + " " + c.target);
    const std::string wire =
        RawExchange(service.Port(), c.method + " " + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const Framed framed = Frame(wire, false);
    ASSERT_TRUE(framed.complete) << wire.substr(0, 2000);
    EXPECT_EQ(framed.status, c.status);
    EXPECT_NE(framed.body.find(c.holds), std::string::npos) << framed.body.substr(0, 300);
    EXPECT_EQ(framed.rest.size(), 0u) << "after the answer: " << framed.rest.substr(0, 200);
  }
  // The same for HTTP/1.0, where a long list is ended by the close.
  const Framed old = Frame(RawExchange(service.Port(), "GET /logbook HTTP/1.0\r\n\r\n"), false);
  EXPECT_THAT(old.head, StartsWith("HTTP/1.0 200 "));
  EXPECT_THAT(old.body, StartsWith("["));
  EXPECT_EQ(old.body.substr(old.body.size() - 2), "]\n");
}

TEST(ControlChannelWire, HeadAnswersHaveNoBodyOnAnyPath) {
  Service service;
  for (const Case& c : Cases()) {
    SCOPED_TRACE("HEAD " + c.target);
    const std::string wire =
        RawExchange(service.Port(), "HEAD " + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const Framed framed = Frame(wire, true);
    ASSERT_TRUE(framed.complete) << wire.substr(0, 2000);
    EXPECT_EQ(framed.rest.size(), 0u) << "after the head: " << framed.rest.substr(0, 200);
  }
  // The definition's head still names its length.
  const Framed spec = Frame(
      RawExchange(service.Port(), "HEAD /swagger/swagger.json HTTP/1.1\r\nHost: x\r\n\r\n"), true);
  EXPECT_THAT(spec.head, HasSubstr("Content-Length: "));
}

TEST(ControlChannelWire, AbsoluteFormTargetsAreRoutedByTheirPath) {
  Service service;
  const std::string authority = "127.0.0.1:" + std::to_string(service.Port());
  struct Row {
    std::string target;
    unsigned status;
    std::string holds;
  };
  const Row rows[] = {
      {"http://" + authority + "/system/settings", 200, "\"smgwAddress\":\"127.0.0.1\""},
      {"HTTP://" + authority + "/system/settings?x=1", 200, "\"smgwAddress\""},
      {"http://" + authority + "/config/communication/nope", 404, ""},
      {"http://" + authority + "/certificates?outform=PEM", 422, "outform in query"},
      {"http://" + authority, 404, "path / was not found"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    const Framed framed = Frame(
        RawExchange(service.Port(), "GET " + row.target + " HTTP/1.1\r\nHost: x\r\n\r\n"), false);
    EXPECT_EQ(framed.status, row.status);
    EXPECT_THAT(framed.body, HasSubstr(row.holds));
  }
}

}  // namespace
}  // namespace orvane
