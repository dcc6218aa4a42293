/*
 * Serves FTP mode over a multiplex channel. Each connection gets an FtpControl on its own strand:
 * in the server role for a locally accepted client, and in the client role toward the channel's
 * destination for a peer stream. The connection's taker is set so that each linked data stream
 * from the far side is spawned into the channel's task group as a HandleDataStream call on that
 * same control.
 */
#include "connector/mux_ftp_mode.h"

#include "connector/ftp_control.h"
#include "connector/mux_channel.h"

namespace orvane::connector {
namespace {

namespace asio = boost::asio;

// A control connection of `connection`'s stream, which takes the far side's
// streams linked to that stream.
std::shared_ptr<FtpControl> NewControl(MuxFtpMode mode, MuxChannel& channel,
                                       const std::shared_ptr<MuxConnection>& connection) {
  auto tasks = channel.Tasks().shared_from_this();
  auto control = std::make_shared<FtpControl>(mode, connection->strand, connection->stream,
                                              connection->log, tasks);
  auto serve = [](std::shared_ptr<FtpControl> control,
                  std::shared_ptr<multiplex::Stream> stream) -> asio::awaitable<void> {
    co_await control->HandleDataStream(std::move(stream));
  };
  connection->TakeLinkedStreams([control, tasks, serve,
                                 log = connection->log](std::shared_ptr<multiplex::Stream> stream) {
    // The taker holds the control and the task group by shared_ptr, so both stay alive for as long
    // as the connection keeps this taker.
    tasks->Spawn(control->Executor(), serve(control, std::move(stream)), log, "FTP data stream");
  });
  return control;
}

}  // namespace

asio::awaitable<void> MuxFtpHandling::ServeAccepted(MuxChannel& channel,
                                                    std::shared_ptr<MuxConnection> connection) {
  auto control = NewControl(MuxFtpMode::kServer, channel, connection);
  FtpEndpoints ends{connection->localEnd, connection->peerEnd};
  co_await control->RunWithClient(connection->local, ends);
}

asio::awaitable<void> MuxFtpHandling::ServePeerStream(MuxChannel& channel,
                                                      std::shared_ptr<MuxConnection> connection) {
  auto place = channel.TakeDialPlace(connection->log, connection->stream->Id());
  // Without a dial place nothing is dialled, and returning ends the service of this stream.
  if (!place) co_return;
  auto control = NewControl(MuxFtpMode::kClient, channel, connection);
  co_await control->RunWithServer(channel.Config().DestAddress);
}

}  // namespace orvane::connector
