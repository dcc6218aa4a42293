// FTP channels at a stop: a dial that gets no answer must not hold the
// connection's handling until the dial's own limit.
#include "connector/ftp_control.h"
#include "connector/ftp_protocol.h"
#include "connector/mux_fixture.h"

namespace orvane::connector::testing {
namespace {

// A listener that never accepts, its queue already full: a dial to it gets
// no answer to its SYN and waits.
class FullListener {
 public:
  explicit FullListener(asio::io_context& io) : acceptor_(io), filler_(io) {
    tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(at.protocol());
    acceptor_.bind(at);
    acceptor_.listen(0);
    filler_.connect(acceptor_.local_endpoint());
  }
  tcp::endpoint Endpoint() const { return acceptor_.local_endpoint(); }

 private:
  tcp::acceptor acceptor_;
  tcp::socket filler_;
};

// Both FTP dials hang at once: beside the server the dial of the server
// itself, beside the client the data dial to the client's PORT address. The
// stop ends the connection's handling well before either dial's limit.
TEST_F(MuxHandlerTest, AStopAbandonsTheFtpDialsThatGetNoAnswer) {
  // Else a dial that is never abandoned would end on its own in time.
  ASSERT_GT(FtpSettings{}.dialTimeout, 20s);
  FullListener silent(blocking_);
  const int port = FreePort();
  for (bool active : {false, true}) {
    auto channel = Channel(active, "FTP", active ? "cli" : "srv",
                           "127.0.0.1:" + std::to_string(active ? port : silent.Endpoint().port()));
    channel.Mode = MuxChannelMode::kFtp;
    table_->Set(channel);
  }
  Connect();
  ASSERT_TRUE(peer_.Wait("RX INFO flags=1 FTP/cli/orv1/FTP"));
  ASSERT_TRUE(log_.WaitFor("Wait for incoming calls"));
  peer_.Send(R"({"op":"echo","on":false})");

  peer_.Send(R"({"op":"open","cls":"FTP","user":"srv","device":"far","bytes":0})");
  ASSERT_TRUE(log_.WaitFor("Try to open a local TCP connection"));

  auto client = ConnectLocal(blocking_, port);
  ASSERT_TRUE(log_.WaitFor("FTP Connection Established"));
  const std::string control = log_.Values("Open a new stream", "id").at(0);
  const std::string command =
      "PORT " + PortParam({silent.Endpoint().address(), silent.Endpoint().port()});
  asio::write(client, asio::buffer(command + "\r\n"));
  ASSERT_TRUE(log_.WaitFor("Write FTP Command"));
  peer_.Send(R"({"op":"open","cls":"FTP","user":"cli","device":"far","bytes":0,"linked":)" +
             control + "}");
  ASSERT_TRUE(log_.WaitFor("Open local data connection"));

  handler_->Close();
  EXPECT_TRUE(Ended(20s));
  const std::vector<std::string> aborted{"Operation canceled"};
  EXPECT_EQ(log_.Values("Could not open a local connection", "err"), aborted);
  EXPECT_EQ(log_.Values("Could open a local connection", "err"), aborted);
}

}  // namespace
}  // namespace orvane::connector::testing
