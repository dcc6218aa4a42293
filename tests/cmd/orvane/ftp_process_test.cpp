// The built service carrying FTP over its multiplex channel, with real FTP
// software on both ends: curl and lftp as clients, pyftpdlib as the server.
// One multiplex profile has both FTP channels: the active one (the device
// beside the client, 127.0.0.2) and the passive one (the device beside the
// server, which listens on 127.0.0.3). The far-side peer, reached through
// the simulated gateway, joins each stream the service opens on the active
// channel to a stream it opens back for the passive one, linked streams
// included, as the far connector would. The client speaks from 127.0.0.4,
// so that no rewrite can be skipped unnoticed: the server must only ever
// meet the device, the client only ever the device.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <csignal>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ftp/ftp_checks.h"
#include "support/gatewaysim/gateway_sim.h"
#include "support/muxpeer/mux_peer.h"
#include "support/process/process.h"
#include "support/servicedir/service_dir.h"
#include "support/timing/timing.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// A port of `ip` that nothing listens on right now.
int FreePort(const std::string& ip) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(ip), 0));
  return probe.local_endpoint().port();
}

// Whether a line of `output` holds both `message` and `text`.
bool LineWith(const std::string& output, const std::string& message, const std::string& text) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(message) != std::string::npos && line.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

class FtpProcessTest : public ::testing::Test {
 protected:
  FtpProcessTest() : server_("127.0.0.3") {
    peer_.Send(R"({"op":"bridge","users":{"client":"server","server":"client"}})");
    devicePort_ = FreePort("127.0.0.2");
    url_ = "ftp://127.0.0.2:" + std::to_string(devicePort_) + "/";
    dir_.AddMuxProfile(
        "ftp", peer_.Port(),
        R"([{"cls_id":"client","cls_type":"FTP","conn_type":"ACTIVE_FTP","dest_address":"tcp://127.0.0.2:)" +
            std::to_string(devicePort_) +
            R"("},{"cls_id":"server","cls_type":"FTP","conn_type":"PASSIVE_FTP","dest_address":"tcp://)" +
            server_.Address() + R"("}])");
    dir_.WriteProperties(gateway_.Port());
    service_.emplace(dir_.Args(ORVANE_BINARY), testsupport::ChildOptions{.merge_errors = true});
    if (!service_->WaitForOutput("Wait for incoming calls", 60s)) {
      throw std::runtime_error("the active FTP channel did not start: " + service_->Output());
    }
  }

  ~FtpProcessTest() override {
    service_->Signal(SIGTERM);
    EXPECT_EQ(service_->Wait(), 0) << service_->Output();
  }

  testsupport::FtpServer server_;
  testsupport::muxpeer::MuxPeer peer_;
  testsupport::gatewaysim::GatewaySim gateway_;
  testsupport::ServiceDir dir_;
  std::optional<testsupport::Child> service_;
  int devicePort_ = 0;
  std::string url_;
  testsupport::TempDir files_;
};

TEST_F(FtpProcessTest, CurlInEveryAddressModeWithFiftyMegabytesUpAndDown) {
  auto serviceLog = [this] { return service_->Output(); };
  for (const auto& mode : testsupport::CurlAddressModes()) {
    SCOPED_TRACE(mode.command);
    std::string name = std::string("up-") + mode.command;
    std::size_t size =
        std::string(mode.command) == "EPSV" ? testsupport::BulkBytes(50u << 20) : 1u << 20;
    testsupport::WriteRandomFile(files_.File(name), size, size % 251);
    ASSERT_NO_FATAL_FAILURE(testsupport::ExpectCurlRoundTrip(
        server_, url_, mode, files_.File(name), name, files_.File(name + ".back"), serviceLog));
  }
  testsupport::ExpectServerNeverMetClient(server_);
  // The device dialled the client for the active modes and the server for
  // the passive ones.
  auto out = service_->Output();
  EXPECT_TRUE(LineWith(out, "Open local data connection", "127.0.0.4:")) << out;
  EXPECT_TRUE(LineWith(out, "Open local data connection", "127.0.0.3:")) << out;
}

TEST_F(FtpProcessTest, LftpReadsTheFeatureListAndMovesFiles) {
  testsupport::WriteRandomFile(files_.File("original"), 2u << 20, 9);
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectLftpRoundTrips(server_, url_, files_.File("original"),
                                                            files_.File("back"),
                                                            [this] { return service_->Output(); }));
}

TEST_F(FtpProcessTest, RefusedAttempts) {
  testsupport::Child client(
      {"/usr/bin/python3", std::string(ORVANE_SOURCE_DIR) + "/tests/support/ftp/ftp_client.py",
       "127.0.0.4", "127.0.0.2", std::to_string(devicePort_)},
      {.input_pipe = true, .merge_errors = true});
  ASSERT_TRUE(client.WaitForOutput("READY", 60s)) << client.Output() << service_->Output();

  // The far side opens data streams that no exchange of the connection
  // armed, on the client's side and on the server's: nobody is dialled.
  auto bridged = peer_.Output();
  auto at = bridged.find("BRIDGE ");
  ASSERT_NE(at, std::string::npos) << bridged;
  std::istringstream ids(bridged.substr(at + 7));
  int ours = 0;
  int partner = 0;
  ids >> ours >> partner;
  peer_.Send(R"({"op":"open","cls":"FTP","user":"client","device":"d","linked":)" +
             std::to_string(ours) + "}");
  peer_.Send(R"({"op":"open","cls":"FTP","user":"server","device":"d","linked":)" +
             std::to_string(partner) + "}");
  ASSERT_TRUE(service_->WaitForOutput("No data address armed for the linked stream", 20s))
      << service_->Output();
  for (int i = 0; i < 100 && service_->Output().find("No data address armed") ==
                                 service_->Output().rfind("No data address armed");
       ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(service_->Output().find("No data address armed"),
            service_->Output().rfind("No data address armed"));

  // A PORT naming a third host, and one with an out-of-range field, go
  // nowhere.
  client.WriteInput("PORT 10,9,8,7,4,1\n");
  ASSERT_TRUE(client.WaitForOutput("REPLY 501", 20s)) << client.Output();
  client.WriteInput("PORT 127,0,0,4,256,22\nNOOP\n");
  ASSERT_TRUE(client.WaitForOutput("REPLY 200", 20s)) << client.Output();
  EXPECT_TRUE(LineWith(client.Output(), "REPLY 501", "Syntax error")) << client.Output();
  EXPECT_EQ(server_.Log().find("<- PORT"), std::string::npos) << server_.Log();

  // A data connection from another address than the client's is turned away.
  client.WriteInput("PASV\n");
  ASSERT_TRUE(client.WaitForOutput("REPLY 227", 20s)) << client.Output();
  auto reply = client.Output().substr(client.Output().find("REPLY 227"));
  auto open = reply.find('('), close = reply.find(')');
  std::vector<int> fields;
  std::istringstream numbers(reply.substr(open + 1, close - open - 1));
  for (std::string field; std::getline(numbers, field, ',');) fields.push_back(std::stoi(field));
  ASSERT_EQ(fields.size(), 6u) << reply;
  std::string address = std::to_string(fields[0]) + "." + std::to_string(fields[1]) + "." +
                        std::to_string(fields[2]) + "." + std::to_string(fields[3]);
  EXPECT_EQ(address, "127.0.0.2");
  client.WriteInput("CONNECT 127.0.0.9 " + address + " " +
                    std::to_string(fields[4] * 256 + fields[5]) + "\n");
  ASSERT_TRUE(client.WaitForOutput("CLOSED", 20s)) << client.Output();
  EXPECT_TRUE(service_->WaitForOutput("Refused a data connection from another address", 10s));
  EXPECT_FALSE(service_->Output().find("Open local data connection") != std::string::npos);
  client.CloseInput();
}

}  // namespace
}  // namespace orvane
