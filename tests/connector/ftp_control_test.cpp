/*
 * Drives FTP control connections end to end through the FtpTest fixture. In mode 2 a local client
 * talks to this side, and the far side's end of the control stream plays the other connector. In
 * mode 1 the far side sends commands, and a Listener plays the local server. Each test writes raw
 * command or reply lines with Peer::Send and reads what reached the other end with Peer::Line. It
 * then checks the addresses rewritten into PORT, EPRT, PASV and EPSV, the data connections carried
 * over linked streams, and the captured log.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connector/ftp_fixture.h"
#include "connector/ftp_protocol.h"

namespace orvane::connector::testing {
namespace {

// The data address a 227 reply names.
FtpDataAddress Pasv(const std::string& reply) {
  // Throws rather than returning an empty address, so a test that reads a reply other than 227
  // fails at once, with that reply in the message.
  auto parsed = ParsePasvMessage(reply);
  if (!parsed) throw std::runtime_error("not a 227 reply: " + reply);
  return *parsed;
}

// Turns a parsed data address into the endpoint that ConnectFrom dials.
tcp::endpoint At(const FtpDataAddress& address) { return {address.ip, address.port}; }

// Writes an endpoint as the six comma-separated PORT fields, so tests can build PORT commands and
// 227 replies that name a real listener.
std::string PortOf(const tcp::endpoint& endpoint) {
  return PortParam({endpoint.address(), endpoint.port()});
}

// Each refused command gets its fixed answer from this side and is not passed on. That the far
// side's first line is the later USER proves none of the nine reached it.
TEST_F(FtpTest, Mode2FixedAnswersAndRefusedParameters) {
  auto m = StartMode2();
  struct Case {
    const char* command;
    const char* answer;
  };
  for (const Case& c : std::vector<Case>{
           {"PORT", "553 action aborted, required param missing"},
           {"eprt", "553 action aborted, required param missing"},
           {"PORT 1,2,3", "501 Syntax error in parameters or arguments."},
           {"PORT a,b,c,d,1,2", "501 Syntax error in parameters or arguments."},
           // Not port 22: each port field is a byte.
           {"PORT 127,0,0,1,256,22", "501 Syntax error in parameters or arguments."},
           {"EPRT |3|127.0.0.1|21|", "501 Syntax error in parameters or arguments."},
           {"EPRT |1|127.0.0.1|70000|", "501 Syntax error in parameters or arguments."},
           // The far side would make us dial these: only the client itself
           // may be named.
           {"port 192,168,1,10,4,1", "501 Syntax error in parameters or arguments."},
           {"EPRT |1|127.0.0.9|2000|", "501 Syntax error in parameters or arguments."},
       }) {
    m.client->Send(std::string(c.command) + "\r\n");
    EXPECT_EQ(m.client->Line(), c.answer) << c.command;
  }
  // Only two of the nine refused lines leave this message.
  EXPECT_EQ(log_.Count("The data address is not the FTP client's own address"), 2);
  // None of them went on; other commands pass as written, PORT in upper case.
  m.client->Send("USER anonymous\r\nport 127,0,0,1,4,1\r\neprt |1|127.0.0.1|2000|\r\n");
  EXPECT_EQ(m.far->Line(), "USER anonymous");
  EXPECT_EQ(m.far->Line(), "PORT 127,0,0,1,4,1");
  EXPECT_EQ(m.far->Line(), "EPRT |1|127.0.0.1|2000|");
}

TEST_F(FtpTest, Mode2PassiveRepliesNameTheOwnListener) {
  auto m = StartMode2("127.0.0.1", "127.0.0.2");
  m.client->Send("pasv\r\n");
  EXPECT_EQ(m.far->Line(), "PASV");
  m.far->Send("227 Entering Passive Mode (10,1,1,20,19,137).\r\n");
  auto reply = m.client->Line();
  // rfind at position 0 is a prefix check: the address fields are fixed, while the port is
  // whatever the listener was given.
  ASSERT_EQ(reply.rfind("227 Entering Passive Mode (127,0,0,2,", 0), 0u) << reply;
  auto own = Pasv(reply);

  // Only the client's own address may bring the data connection.
  auto stranger = ConnectFrom(io_, "127.0.0.9", At(own));
  EXPECT_TRUE(stranger->Ends());
  EXPECT_TRUE(log_.WaitFor("Refused a data connection from another address"));
  // The accepted connection becomes a stream, linked to the control stream, that this side opens
  // towards the far side. The far router queues it because no far server is set, and AcceptAtFar
  // takes it.
  auto data = ConnectFrom(io_, "127.0.0.1", At(own));
  auto linked = AcceptAtFar();
  ASSERT_TRUE(linked);
  // The linked id and the class name are what tie this data stream to the control stream on the
  // far side.
  EXPECT_EQ(linked->LinkedStreamId(), m.farStream->Id());
  EXPECT_EQ(linked->ClsType(), "FTP");
  auto farData = AsPeer(linked);
  // Bytes are checked in both directions across the link.
  data->Send("upload\n");
  EXPECT_EQ(farData->Line(), "upload");
  farData->Send("download\n");
  EXPECT_EQ(data->Line(), "download");

  m.client->Send("EPSV\r\n");
  EXPECT_EQ(m.far->Line(), "EPSV");
  m.far->Send("229 Entering Extended Passive Mode (|||6446|)\r\n");
  reply = m.client->Line();
  ASSERT_EQ(reply.rfind("229 Entering Extended Passive Mode (|||", 0), 0u) << reply;
  // The client is told a port of this side's listener, not the far side's 6446.
  EXPECT_NE(*ParseEpsvMessage(reply), 6446);

  // Any reply ends the wait: a refusal and a later 227 pass unchanged.
  m.client->Send("PASV\r\n");
  EXPECT_EQ(m.far->Line(), "PASV");
  // Both replies arrive in one write. The 500 ends the wait for the passive reply, so the 227
  // after it keeps the far address 10.1.1.20.
  m.far->Send("500 not now\r\n227 Entering Passive Mode (10,1,1,20,19,137).\r\n");
  EXPECT_EQ(m.client->Line(), "500 not now");
  EXPECT_EQ(m.client->Line(), "227 Entering Passive Mode (10,1,1,20,19,137).");
}

// This side may dial only the address its client named with PORT, and only for the first linked
// stream after it.
TEST_F(FtpTest, Mode2DialsOnlyTheAddressItsClientArmedAndOnlyOnce) {
  auto m = StartMode2();
  Listener clientData(io_, "127.0.0.1");
  // Before any PORT: nothing may be dialled for the far side.
  EXPECT_TRUE(OpenLinkedFromFar(m.farStream)->Ends());
  EXPECT_FALSE(clientData.Accept(500ms));

  // PortOf gives the listener's real loopback port, so the address is the client's own and the
  // command passes.
  m.client->Send("PORT " + PortOf(clientData.Endpoint()) + "\r\n");
  EXPECT_EQ(m.far->Line(), "PORT " + PortOf(clientData.Endpoint()));
  auto farData = OpenLinkedFromFar(m.farStream);
  auto data = clientData.Accept();
  ASSERT_TRUE(data);
  farData->Send("listing\n");
  EXPECT_EQ(data->Line(), "listing");

  // The exchange is used up.
  EXPECT_TRUE(OpenLinkedFromFar(m.farStream)->Ends());
  EXPECT_FALSE(clientData.Accept(500ms));
  // One dial in all, and two refusals: the stream before PORT and the stream after the exchange
  // was used.
  EXPECT_EQ(log_.Count("Open local data connection"), 1);
  EXPECT_EQ(log_.Count("No data address armed for the linked stream, close stream"), 2);
}

TEST_F(FtpTest, Mode1ListensForTheServerInPlaceOfTheFarClient) {
  Listener server(io_, "127.0.0.3");
  auto m = StartMode1(server);
  m.far->Send("PORT 10,1,1,9,7,208\r\n");
  auto line = m.server->Line();
  ASSERT_EQ(line.rfind("PORT ", 0), 0u) << line;
  // The address is this side's own towards the server.
  auto own = ParsePortParam(line.substr(5));
  ASSERT_TRUE(own);
  EXPECT_NE(own->ip.to_string(), "10.1.1.9");

  auto stranger = ConnectFrom(io_, "127.0.0.9", At(*own));
  EXPECT_TRUE(stranger->Ends());
  auto data = ConnectFrom(io_, "127.0.0.3", At(*own));
  auto linked = AcceptAtFar();
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->LinkedStreamId(), m.farStream->Id());
  auto farData = AsPeer(linked);
  data->Send("stored\n");
  EXPECT_EQ(farData->Line(), "stored");

  // EPRT is rewritten to the same local IP. The whole line must equal EprtParam's own form of the
  // parsed address.
  m.far->Send("EPRT |1|10.1.1.9|2000|\r\n");
  line = m.server->Line();
  auto eprt = ParseEprtParam(line.substr(5));
  ASSERT_TRUE(eprt) << line;
  EXPECT_EQ(line, "EPRT " + EprtParam(*eprt));
  EXPECT_EQ(eprt->ip, own->ip);
}

TEST_F(FtpTest, Mode1DialsTheServersPassiveAddress) {
  Listener server(io_, "127.0.0.3");
  Listener serverData(io_, "127.0.0.3");
  auto m = StartMode1(server);
  // A data stream before the server named an address is refused.
  EXPECT_TRUE(OpenLinkedFromFar(m.farStream)->Ends());

  m.far->Send("PASV\r\n");
  EXPECT_EQ(m.server->Line(), "PASV");
  // The reply names the serverData listener, so when the linked stream comes, this side dials
  // serverData.
  std::string reply = "227 Entering Passive Mode (" + PortOf(serverData.Endpoint()) + ").";
  m.server->Send(reply + "\r\n");
  EXPECT_EQ(m.far->Line(), reply);
  auto farData = OpenLinkedFromFar(m.farStream);
  auto data = serverData.Accept();
  ASSERT_TRUE(data);
  data->Send("file\n");
  EXPECT_EQ(farData->Line(), "file");

  // EPSV: the server's own address with the port of its reply.
  m.far->Send("EPSV\r\n");
  EXPECT_EQ(m.server->Line(), "EPSV");
  reply = "229 Entering Extended Passive Mode (|||" + std::to_string(serverData.Endpoint().port()) +
          "|)";
  m.server->Send(reply + "\r\n");
  EXPECT_EQ(m.far->Line(), reply);
  // The returned peer is not used; only that serverData sees a connection.
  OpenLinkedFromFar(m.farStream);
  EXPECT_TRUE(serverData.Accept());

  // A reply that names no address is replaced, and arms nothing.
  m.far->Send("PASV\r\n");
  EXPECT_EQ(m.server->Line(), "PASV");
  // A 227 whose text holds no address reaches the far side as a 501, and the earlier address is
  // not reused for the next linked stream.
  m.server->Send("227 somewhere\r\n");
  EXPECT_EQ(m.far->Line(), "501 Syntax error in parameters or arguments.");
  EXPECT_TRUE(OpenLinkedFromFar(m.farStream)->Ends());
  EXPECT_FALSE(serverData.Accept(500ms));
}

TEST_F(FtpTest, RepliesAndCommandLinesAtTheirLimits) {
  auto m = StartMode2();
  // The multi-line reply reaches the client re-formed, as FormatAnyFtpReply writes it: the text
  // lines pass, the last line's text "End" comes on a line of its own, and a closing "211 END" is
  // added.
  m.far->Send("211-Features: \r\n MDTM\r\n211 End\r\n");
  EXPECT_EQ(m.client->Line(), "211-Features: ");
  EXPECT_EQ(m.client->Line(), " MDTM");
  EXPECT_EQ(m.client->Line(), "End");
  EXPECT_EQ(m.client->Line(), "211 END");
  // A password never reaches the log, also not at debug level.
  m.client->Send("PASS secret-word\r\n");
  EXPECT_EQ(m.far->Line(), "PASS secret-word");
  for (const auto& line : log_.Lines()) EXPECT_EQ(line.find("secret-word"), std::string::npos);

  // A 70000-byte command line is past the reader's 65536-byte line limit, so both the client
  // connection and the control stream end.
  m.client->Send(std::string(70000, 'A') + "\r\n");
  EXPECT_TRUE(m.client->Ends());
  EXPECT_TRUE(m.far->Ends());
}

// After "211-start" come 70 lines of 1002 bytes, about 70000 bytes, which is past the 65536-byte
// cap on one reply. The read fails and the client connection is closed.
TEST_F(FtpTest, AnOverlongReplyEndsTheConnection) {
  auto m = StartMode2();
  std::string reply = "211-start\r\n";
  for (int i = 0; i < 70; ++i) reply += std::string(1000, 'x') + "\r\n";
  m.far->Send(reply);
  EXPECT_TRUE(m.client->Ends());
  EXPECT_TRUE(log_.WaitFor("Read error"));
}

TEST_F(FtpTest, DataListenerWaitsOnlyItsWindow) {
  // Set before StartMode2, so the control connection is created with the 300ms window.
  settings_.dataAcceptWindow = 300ms;
  auto m = StartMode2();
  m.client->Send("PASV\r\n");
  EXPECT_EQ(m.far->Line(), "PASV");
  m.far->Send("227 Entering Passive Mode (10,1,1,20,19,137).\r\n");
  auto own = Pasv(m.client->Line());
  EXPECT_TRUE(log_.WaitFor("Error accepting a connection on the ftp data"));
  // By now the listener has stopped after its window, so the connect throws.
  EXPECT_THROW(ConnectFrom(io_, "127.0.0.1", At(own)), boost::system::system_error);
  // The control connection goes on.
  m.client->Send("NOOP\r\n");
  EXPECT_EQ(m.far->Line(), "NOOP");
}

TEST_F(FtpTest, Mode1WithoutItsServerClosesTheStream) {
  std::string address;
  {
    // The listener is destroyed at the end of this block, leaving an address where nothing
    // listens. The control stream opened for it is then closed.
    Listener gone(io_, "127.0.0.3");
    address = gone.Address();
  }
  EXPECT_TRUE(AsPeer(OpenControlFromFar(address))->Ends());
  EXPECT_TRUE(log_.WaitFor("Could not open a local connection"));
}

}  // namespace
}  // namespace orvane::connector::testing
