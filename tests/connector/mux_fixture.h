// What the multiplex handler and channel tests share: the far-side peer on
// one end of a handler, local clients and an echo destination on the other.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connector/multiplex/fixture.h"
#include "connector/mux_handler.h"
#include "support/log/capture.h"

namespace orvane::connector::testing {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using multiplex::testing::Io;
using multiplex::testing::MuxPeer;
using namespace std::chrono_literals;
using testsupport::log::LogCapture;

// A loopback port that was free a moment ago.
int FreePort();
// Connects to a channel's listener once it is open.
tcp::socket ConnectLocal(asio::io_context& io, int port);
// True when nothing listens on the loopback port.
bool Refuses(int port);
// Writes `data` and reads as many bytes back.
std::string RoundTrip(tcp::socket& socket, const std::string& data);

// A local TCP echo server on its own threads: the destination of passive
// channels.
class EchoServer {
 public:
  EchoServer();
  ~EchoServer();
  int Port() const { return acceptor_.local_endpoint().port(); }
  int Accepted() const { return accepted_.load(); }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::vector<std::shared_ptr<tcp::socket>> sockets_;  // one per thread below
  std::vector<std::thread> serving_;
};

class MuxHandlerTest : public ::testing::Test {
 protected:
  MuxHandlerTest() : strand_(io_.NewStrand()) {}
  ~MuxHandlerTest() override { EndAll(); }

  static MuxChannelConfig Channel(bool active, const std::string& clsType, const std::string& clsId,
                                  std::string dest) {
    MuxChannelConfig config;
    config.Active = active;
    config.ClsType = clsType;
    config.ClsID = clsId;
    config.OrvID = "orv1";
    config.DestAddress = std::move(dest);
    return config;
  }

  void NewHandler(std::string ntpAddress = "") {
    const bool ntp = !ntpAddress.empty();
    handler_ = std::make_shared<MuxClsChannelHandler>(
        strand_, io_.io.get_executor(),
        MuxClsChannelHandler::Settings{"mux1", table_, std::move(ntpAddress), ntp, session_,
                                       maxPassiveDials_},
        platform::log::Root().With({{"ctx", "connector"}, {"conn", "mux1"}}));
  }

  // Hands a new connection to the peer over to the handler.
  void Connect() {
    if (!handler_) NewHandler();
    int connected = peer_.Count("CONNECTED");
    done_ = asio::co_spawn(
        strand_, handler_->HandleConnection(multiplex::testing::Dial(strand_, peer_.Port())),
        asio::use_future);
    for (int i = 0; i < 500 && peer_.Count("CONNECTED") == connected; ++i) {
      std::this_thread::sleep_for(10ms);
    }
  }

  // True when HandleConnection returned within `bound`.
  bool Ended(std::chrono::milliseconds bound = 20s) {
    return done_.valid() && done_.wait_for(bound) == std::future_status::ready;
  }

  void EndAll() {
    if (handler_) handler_->Close();
    if (done_.valid()) done_.wait_for(30s);
  }

  MuxState StateOf(const std::string& key) {
    for (const auto& state : handler_->MuxStates()) {
      if (state.Name == key) return state;
    }
    return MuxState{};
  }

  LogCapture log_;
  MuxPeer peer_;
  Io io_;
  asio::any_io_executor strand_;
  std::shared_ptr<MuxConfigTable> table_ = std::make_shared<MuxConfigTable>();
  // What the next NewHandler gives its sessions and channels.
  multiplex::Config session_;
  std::size_t maxPassiveDials_ = MuxChannel::kMaxPassiveDials;
  std::shared_ptr<MuxClsChannelHandler> handler_;
  std::future<void> done_;
  asio::io_context blocking_;
};

}  // namespace orvane::connector::testing
