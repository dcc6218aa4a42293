// Test plumbing for FTP over the multiplex: two sessions of ours over
// loopback TCP (the near one where the connection under test runs, the far
// one standing in for the other connector), small routers that hand linked
// streams to the control connection they name, and peers the test drives
// line by line.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "connector/ftp_control.h"
#include "connector/ftp_reader.h"
#include "connector/multiplex/fixture.h"
#include "connector/multiplex/session.h"
#include "support/log/capture.h"

namespace orvane::connector::testing {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

using multiplex::testing::Io;

// One end of a connection that the test speaks on: an FTP peer's socket or
// the far side's stream.
class Peer {
 public:
  Peer(Io& io, asio::any_io_executor strand, std::shared_ptr<platform::stream::Stream> stream);
  void Send(const std::string& text);
  // The next line (without its line end); throws when reading ends.
  std::string Line();
  // True when reading ends (end of input or failure) within `timeout`
  // without another line.
  bool Ends(std::chrono::milliseconds timeout = 10s);
  void Close();
  // All bytes until the end of input.
  std::string ReadAll();

 private:
  Io& io_;
  asio::any_io_executor strand_;
  std::shared_ptr<platform::stream::Stream> stream_;
  FtpReader reader_;
};

// A plain TCP listener whose connections the test takes one by one.
class Listener {
 public:
  Listener(Io& io, const std::string& ip);
  tcp::endpoint Endpoint() const { return acceptor_.local_endpoint(); }
  std::string Address() const;  // "ip:port"
  // The next connection, as a Peer; nullopt when none came in `timeout`.
  std::shared_ptr<Peer> Accept(std::chrono::milliseconds timeout = 10s);

 private:
  Io& io_;
  tcp::acceptor acceptor_;
};

// A connection to `to` from the address `from`, as a Peer.
std::shared_ptr<Peer> ConnectFrom(Io& io, const std::string& from, const tcp::endpoint& to);

class FtpTest : public ::testing::Test {
 protected:
  FtpTest();
  ~FtpTest() override;

  // Mode 2: a local client at `clientIp` connected to this side's address
  // `deviceIp`, its control connection running, and the far side's end of
  // the control stream.
  struct Mode2 {
    std::shared_ptr<Peer> client;
    std::shared_ptr<Peer> far;
    std::shared_ptr<multiplex::Stream> farStream;
    std::shared_ptr<FtpControl> control;
  };
  Mode2 StartMode2(const std::string& clientIp = "127.0.0.1",
                   const std::string& deviceIp = "127.0.0.2");
  // Mode 1: the far side opens a control stream; this side dials the local
  // server at `server`, which the test accepts.
  struct Mode1 {
    std::shared_ptr<Peer> far;
    std::shared_ptr<multiplex::Stream> farStream;
    std::shared_ptr<Peer> server;
  };
  Mode1 StartMode1(Listener& server);
  // The far side opens a control stream; this side dials `server` for it.
  std::shared_ptr<multiplex::Stream> OpenControlFromFar(const std::string& server);

  // The far side opens a stream linked to `farStream`'s id (as the other
  // connector does for a data connection), as a Peer.
  std::shared_ptr<Peer> OpenLinkedFromFar(const std::shared_ptr<multiplex::Stream>& farStream);
  // The next stream that this side opened towards the far side.
  std::shared_ptr<multiplex::Stream> AcceptAtFar(std::chrono::milliseconds timeout = 10s);
  std::shared_ptr<Peer> AsPeer(std::shared_ptr<multiplex::Stream> stream);
  // Both connectors for real FTP software: this side takes FTP clients on
  // `deviceIp` (mode 2), and the far side dials the server at `server` for
  // each of them (mode 1). Returns where the clients connect.
  tcp::endpoint ServeBothModes(const std::string& deviceIp, const std::string& server);

  testsupport::log::LogCapture log_;
  Io io_;
  FtpSettings settings_;
  std::shared_ptr<multiplex::Session> near_;
  std::shared_ptr<multiplex::Session> far_;
  asio::any_io_executor farStrand_;
  std::shared_ptr<TaskGroup> tasks_;

 private:
  asio::awaitable<void> Route(bool near);
  asio::awaitable<void> AcceptClients(std::shared_ptr<tcp::acceptor> acceptor);
  void Register(bool near, std::shared_ptr<multiplex::Stream> stream,
                std::shared_ptr<FtpControl> control);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint32_t, std::shared_ptr<FtpControl>> nearControls_;
  std::map<std::uint32_t, std::shared_ptr<FtpControl>> farControls_;
  std::deque<std::shared_ptr<multiplex::Stream>> atFar_;
  std::string mode1Server_;
  std::string farServesAt_;
  std::shared_ptr<tcp::acceptor> device_;
};

}  // namespace orvane::connector::testing
