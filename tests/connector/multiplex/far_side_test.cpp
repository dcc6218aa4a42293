// A hostile far side: frames made by hand and floods that must neither end
// the process nor the session, nor reach a stream they do not belong to.
#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <string>

#include "connector/multiplex/fixture.h"

namespace orvane::connector::multiplex::testing {
namespace {

struct UnknownFrame {
  int version;
  int type;
  int flags;
  int id;
  const char* hex;
};

// A frame of any type with a version other than 1 (or a type without a
// meaning) is read past by its length and changes nothing: not the live
// streams (2, the peer's; 3, ours), not the settings, no answer goes back.
class UnknownFrames : public SessionTest, public ::testing::WithParamInterface<UnknownFrame> {};

TEST_P(UnknownFrames, AreSkippedAndChangeNothing) {
  const UnknownFrame& frame = GetParam();
  Connect();
  asio::co_spawn(strand_, AcceptAndEcho(session_, 2), asio::detached);
  peer_.Send(R"({"op":"open","count":1,"bytes":1000})");
  ASSERT_TRUE(peer_.Wait("DONE 2 ok"));
  auto ours = Open();
  ASSERT_TRUE(peer_.Wait("RX OPEN 3"));
  // Every kind of record has been read once: what a wrong record holds is
  // then what a live session's would.
  peer_.Send(R"({"op":"frame","version":1,"type":10,"id":0,"hex":"03544350027531026431026670"})");
  peer_.Send(R"({"op":"ntp","hex":"2401"})");
  ASSERT_TRUE(logs_.WaitFor("Ignore Info frame"));

  peer_.Send(R"({"op":"frame","version":)" + std::to_string(frame.version) + R"(,"type":)" +
             std::to_string(frame.type) + R"(,"flags":)" + std::to_string(frame.flags) +
             R"(,"id":)" + std::to_string(frame.id) + R"(,"hex":")" + frame.hex + R"("})");
  // Whatever the frame made the device answer has left by the time the ack
  // of a SETTINGS behind it arrives: an answer to a wrongly read PING cannot
  // then go out as one ack with the PING that follows.
  peer_.Send(R"({"op":"settings"})");
  ASSERT_TRUE(peer_.Wait("RX SETTINGS flags=2"));
  peer_.Send(R"({"op":"ping","value":4242})");
  ASSERT_TRUE(peer_.Wait("RX PING flags=1 value=4242"));
  // Stream 2 carries exactly what the peer sends on it, and a new stream 4
  // opens as if no other OPEN of 4 had come.
  peer_.Send(R"({"op":"send","id":2,"bytes":3000})");
  peer_.Send(R"({"op":"open","count":1,"bytes":1000})");
  for (int i = 0; i < 500 && peer_.Count("DONE 2 ok") < 2; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(peer_.Count("DONE 2 ok"), 2) << peer_.Output();
  EXPECT_TRUE(peer_.Wait("DONE 4 ok")) << peer_.Output();
  EXPECT_TRUE(Await(RoundTrip(ours, Pattern(5000, 1))));

  EXPECT_EQ(peer_.Count("RX CLOSE"), 0);
  EXPECT_EQ(peer_.Count("RX SETTINGS flags=2"), 1);  // the one behind the frame
  EXPECT_EQ(peer_.Count("RX SETTINGS flags=3"), 0);
  EXPECT_EQ(peer_.Count("RX PING flags=1"), 1);  // the PING inside is not answered
  EXPECT_EQ(logs_.Count("Ignore Info frame"), 1);
  EXPECT_EQ(logs_.Count("Session dies"), 0);
  bool ack = false;
  MuxError err;
  auto wait = [](std::shared_ptr<Session> session, bool& ack,
                 MuxError& err) -> asio::awaitable<std::vector<std::uint8_t>> {
    co_return co_await session->WaitNtp(100ms, ack, err);
  };
  EXPECT_EQ(Await(wait(session_, ack, err)), (std::vector<std::uint8_t>{0x24, 0x01}));
  Await(wait(session_, ack, err));
  EXPECT_EQ(err.Text(), "Timeout");
}

// Frames of every type as the peer would send them on the live streams, each
// with a version the device does not speak; then types without a meaning.
std::vector<UnknownFrame> UnknownFrameCases() {
  const UnknownFrame typed[] = {
      {0, 0, 0, 2, "00112233445566778899"},                    // DATA on stream 2
      {0, 1, 1, 4, "03544350027531026431"},                    // OPEN of 4
      {0, 3, 0, 2, "00000005"},                                // CLOSE of 2
      {0, 4, 1, 0, "000400008000"},                            // start SETTINGS
      {0, 6, 0, 0, "0000000000000063"},                        // PING 99
      {0, 7, 0, 0, "24010203"},                                // NTP
      {0, 8, 0, 3, "00001000"},                                // WNDINC of 3
      {0, 10, 1, 0, "0354435002753102643100"},                 // INFO
      {0, 5, 0, 2, "aabbcc"},                                  // type 5
      {0, 15, 15, 2, "00000000000000000000000000000000aabb"},  // type 15
  };
  std::vector<UnknownFrame> cases;
  for (int version : {0, 2, 255}) {
    for (UnknownFrame frame : typed) {
      frame.version = version;
      cases.push_back(frame);
    }
  }
  for (int type : {5, 15}) cases.push_back({1, type, 0, 2, "aabbcc"});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(VersionsAndTypes, UnknownFrames, ::testing::ValuesIn(UnknownFrameCases()),
                         [](const ::testing::TestParamInfo<UnknownFrame>& info) {
                           return "version" + std::to_string(info.param.version) + "_type" +
                                  std::to_string(info.param.type);
                         });

// Ids are never used twice within a session: a late CLOSE of an old stream
// must not reach the peer after the OPEN of a new stream of the same id.
TEST_F(SessionTest, StreamIdsGoOnAfterAStartSettings) {
  Connect();
  auto first = Open();
  auto second = Open();
  ASSERT_EQ(second->Id(), 5u);
  first->Close();
  peer_.Send(R"({"op":"settings","window":65535,"start":true})");
  ASSERT_TRUE(peer_.Wait("RX SETTINGS flags=3"));
  EXPECT_EQ(Open()->Id(), 7u);
  EXPECT_EQ(Open()->Id(), 9u);
  ASSERT_TRUE(peer_.Wait("RX OPEN 9"));
  EXPECT_EQ(peer_.Count("RX OPEN 3 "), 1);
}

// A far side that reads nothing: the PING cannot be written, and the session
// ends with the keep-alive error once the ack limit, counted from the PING's
// handing to the writer, has passed.
TEST_F(SessionTest, AFarSideThatReadsNothingIsGivenUpAfterTheAckLimit) {
  Config config;
  config.PingInterval = 1s;
  config.PingAckTimeout = 1s;
  Connect(config);
  peer_.Send(R"({"op":"settings","window":2147483647})");
  ASSERT_TRUE(peer_.Wait("RX SETTINGS flags=2"));
  peer_.Send(R"({"op":"echo","on":false})");
  peer_.Send(R"({"op":"pause"})");
  peer_.Status(0);  // the peer takes commands in order: from here it reads nothing
  auto bulk = Open();
  auto writing = asio::co_spawn(
      strand_,
      [](std::shared_ptr<Stream> stream) -> asio::awaitable<MuxError> {
        auto data = Pattern(64 << 20, 5);
        MuxError err;
        co_await stream->Write(asio::buffer(data), err);
        co_return err;
      }(bulk),
      asio::use_future);
  auto started = std::chrono::steady_clock::now();
  MuxError cause = Await(session_->Wait(), 20s);
  EXPECT_EQ(cause.Text(), "ping ack timeout");
  // One interval and one ack limit, and room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  ASSERT_EQ(writing.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(writing.get().Text(), "session closed");
}

// The far side's OPENs beyond the cap are refused (CLOSE code 9 while the
// writer has room for them, else nothing) and never end the session: the
// streams within the cap go on.
TEST_F(SessionTest, ABurstOfOpensBeyondTheCapKeepsTheSessionAndItsStreams) {
  Config config;
  config.MaxPeerStreams = 16;
  config.ControlQueueDepth = 4;
  config.AcceptBacklog = 64;
  Connect(config);
  asio::co_spawn(strand_, AcceptAndEcho(session_, 16), asio::detached);
  peer_.Send(R"({"op":"open","count":60,"bytes":100,"burst":true})");
  for (int id = 2; id < 2 + 2 * 16; id += 2) {
    EXPECT_TRUE(peer_.Wait("DONE " + std::to_string(id) + " ok")) << id;
  }
  peer_.Send(R"({"op":"send","id":2,"bytes":5000})");
  for (int i = 0; i < 500 && peer_.Count("DONE 2 ok") < 2; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(peer_.Count("DONE 2 ok"), 2);
  EXPECT_GE(peer_.Count("code=9"), 1);
  EXPECT_LE(peer_.Count("code=9"), 44);
  EXPECT_EQ(peer_.Count("RX CLOSE"), peer_.Count("code=9"));
  EXPECT_EQ(logs_.Count("Session dies"), 0);
}

// A stream the device closed stops counting toward the far side's cap as
// soon as its CLOSE has been written, not seconds later.
TEST_F(SessionTest, StreamsTheDeviceClosedStopCountingOnceTheirCloseIsWritten) {
  Config config;
  config.MaxPeerStreams = 4;
  Connect(config);
  peer_.Send(R"({"op":"open","count":4,"bytes":0})");
  for (int i = 0; i < 4; ++i) {
    auto stream = Accept();
    ASSERT_TRUE(stream);
    stream->Close();
  }
  for (int id : {2, 4, 6, 8}) ASSERT_TRUE(peer_.Wait("RX CLOSE " + std::to_string(id) + " code=4"));
  peer_.Send(R"({"op":"open","count":4,"bytes":0})");
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(Accept()) << i;
  peer_.Send(R"({"op":"ping","value":3})");
  ASSERT_TRUE(peer_.Wait("RX PING flags=1 value=3"));
  EXPECT_EQ(peer_.Count("code=9"), 0);
}

}  // namespace
}  // namespace orvane::connector::multiplex::testing
