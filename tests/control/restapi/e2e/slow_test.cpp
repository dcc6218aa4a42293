// Requests that wait for a long time (connection tests and PKI exchanges
// towards a peer that never answers) do not hold the cheap ones: reads are
// answered while every slow request is still waiting, and slow requests
// beyond what the channel takes at once are refused at once.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "service.h"
#include "support/tls/certs.h"

namespace orvane {
namespace {

using Clock = std::chrono::steady_clock;
using testing::HasSubstr;

// A listener on 127.0.0.1 whose queue of one is taken: further connects get
// no answer to their SYN and hang until the dialler gives up.
class SilentPeer {
 public:
  SilentPeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("silent peer");
    }
    port_ = ntohs(address.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(filler_, reinterpret_cast<sockaddr*>(&address), size) != 0) {
      throw std::runtime_error("silent peer: filling its queue");
    }
  }
  ~SilentPeer() {
    ::close(filler_);
    ::close(listener_);
  }
  std::uint16_t Port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  std::uint16_t port_ = 0;
};

struct Timed {
  unsigned status = 0;
  Clock::time_point done;
};

// `fields`: further header lines, each ending with CRLF.
Timed Get(std::uint16_t port, const std::string& path, const std::string& fields = "") {
  const std::string wire =
      RawExchange(port, "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n");
  Timed timed;
  timed.done = Clock::now();
  if (wire.size() >= 12) timed.status = static_cast<unsigned>(std::stoul(wire.substr(9, 3)));
  return timed;
}

TEST(ControlChannelSlow, ConnectionTestsDoNotHoldOtherRequests) {
  SilentPeer silent;
  Service service;
  ASSERT_EQ(service.Send("GET", "/certificates/generateCert/own").status, 200u);
  const std::string profile =
      R"({"han_peer":{"dest_address":"tcp://127.0.0.1:4001","ext_cert":"AUTO","int_cert":"own"},)"
      R"("local_peer":{"dest_address":"tcp://127.0.0.1:)" +
      std::to_string(silent.Port()) +
      R"("},"name":"silent","retry_times":[1],"start_type":"MANUAL"})";
  ASSERT_EQ(
      service.Send("POST", "/config/communication", {"Content-Type: application/json"}, profile)
          .status,
      204u);

  // As many tests as the channel has connections, less the one for the reads.
  std::vector<std::future<Timed>> tests;
  for (int i = 0; i < 63; ++i) {
    tests.push_back(std::async(std::launch::async, [&service] {
      return Get(service.Port(), "/config/communication/silent/test");
    }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<Timed> reads;
  for (const char* path : {"/system/info", "/config/communication", "/system/settings"}) {
    reads.push_back(Get(service.Port(), path));
    EXPECT_EQ(reads.back().status, 200u) << path;
  }

  unsigned answered = 0, refused = 0;
  Clock::time_point first_answer = Clock::time_point::max();
  for (auto& test : tests) {
    const Timed timed = test.get();
    if (timed.status == 200) {
      ++answered;
      first_answer = std::min(first_answer, timed.done);
    } else {
      EXPECT_EQ(timed.status, 503u);
      ++refused;
    }
  }
  // Every read was answered while every test was still waiting for its dial.
  for (const Timed& read : reads) EXPECT_LT(read.done, first_answer);
  EXPECT_GE(answered, 16u);
  EXPECT_EQ(answered + refused, 63u);
  const Reply result = service.Send("GET", "/config/communication/silent/test");
  EXPECT_EQ(result.status, 200u);
  EXPECT_THAT(result.body, HasSubstr("\"success\":false"));
}

// Certificate requests wait on a PKI server that never answers: the lane of
// blocking work takes at most 32 of them (half the channel's connections),
// refuses the rest at once, and the reads go on meanwhile. The stop ends the
// waiting ones at once.
TEST(ControlChannelSlow, PkiExchangesDoNotHoldOtherRequests) {
  SilentPeer silent;
  // A root for the PKI link, so that the requests are sent.
  const auto key = support::tls::MakeEcKey("prime256v1");
  support::tls::CertSpec root;
  root.subject = "/CN=pki root";
  root.ca = true;
  std::optional<Service> service(
      std::in_place,
      ServiceSetup{"tls.client=true\ntls.pki.certreq.ecparam=P256\n"
                   "tls.pki.server.url=https://127.0.0.1:" +
                       std::to_string(silent.Port()) + "/\n",
                   support::tls::CertPem(support::tls::MakeCertificate(key.get(), root).get())});
  const std::uint16_t port = service->Port();

  std::vector<std::future<Timed>> requests;
  for (int i = 0; i < 64; ++i) {
    requests.push_back(std::async(std::launch::async, [port] {
      return Get(port, "/certificates/requestTlsCert", "Authorization: Basic dTpw\r\n");
    }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<Timed> reads;
  for (const char* path : {"/system/info", "/certificates", "/config/communication"}) {
    reads.push_back(Get(port, path));
    EXPECT_EQ(reads.back().status, 200u) << path;
  }
  service.reset();

  std::vector<Timed> refused;
  unsigned taken = 0;
  Clock::time_point first_end = Clock::time_point::max();
  for (auto& request : requests) {
    const Timed timed = request.get();
    if (timed.status == 503) {
      refused.push_back(timed);
    } else {
      EXPECT_EQ(timed.status, 500u);  // ended by the stop
      ++taken;
      first_end = std::min(first_end, timed.done);
    }
  }
  // The reads and the refusals came while every taken request still waited.
  for (const Timed& read : reads) EXPECT_LT(read.done, first_end);
  for (const Timed& refusal : refused) EXPECT_LT(refusal.done, first_end);
  EXPECT_LE(taken, 32u);
  EXPECT_EQ(taken + refused.size(), 64u);
}

}  // namespace
}  // namespace orvane
