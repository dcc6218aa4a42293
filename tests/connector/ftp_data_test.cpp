// The data listener of an FTP control connection with the process out of
// descriptors.
#include "connector/ftp_data.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "connector/multiplex/fixture.h"
#include "support/descriptors/descriptors.h"
#include "support/log/capture.h"

namespace orvane::connector::testing {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// accept(2) failing for want of descriptors is retried within the window:
// the local peer's data connection is taken once descriptors are free.
TEST(FtpDataListener, OutOfDescriptorsTakesTheConnectionOnceTheyAreFree) {
  if (!testsupport::NoFreeDescriptors::Possible())
    GTEST_SKIP() << "the sanitizers need descriptors";
  testsupport::log::LogCapture log;
  multiplex::testing::Io io;
  const auto loopback = asio::ip::make_address("127.0.0.1");
  const auto strand = io.NewStrand();
  auto listener = FtpDataListener::Open(strand, loopback, 60s);
  ASSERT_TRUE(listener) << listener.error().Text();
  // The accept keeps a reference to its logger and to `failure`.
  const platform::log::Logger logger = platform::log::Root();
  std::string failure;
  auto accepted =
      asio::co_spawn(strand, (*listener)->AcceptFrom(loopback, logger, failure), asio::use_future);
  asio::io_context blocking;
  tcp::socket client(blocking);
  client.open(tcp::v4());
  {
    testsupport::NoFreeDescriptors exhausted;
    EXPECT_GT(exhausted.Taken(), 0u);
    client.connect(tcp::endpoint(loopback, (*listener)->Address().port));
    EXPECT_TRUE(log.WaitFor("Could not accept a data connection", 2, 10s));
  }
  if (accepted.wait_for(10s) != std::future_status::ready) {
    // The accept refers to the listener: it ends first.
    asio::post(strand, [&listener] { (*listener)->Close(); });
    accepted.wait();
  }
  auto socket = accepted.get();
  ASSERT_TRUE(socket) << failure;
  asio::write(client, asio::buffer(std::string("data")));
  std::string got(4, '\0');
  asio::read(*socket, asio::buffer(got));
  EXPECT_EQ(got, "data");
}

}  // namespace
}  // namespace orvane::connector::testing
