// One FTP control connection carried on a multiplex stream, on either side
// of the multiplex: beside the FTP client (mode 2, the connection accepted
// by an active FTP channel) or beside the FTP server (mode 1, dialled for a
// stream that the far side opened). Commands and replies pass through line
// by line; PORT, EPRT, PASV and EPSV and their replies are rewritten so that
// every data connection is made locally, to or from this connector, and
// carried between the connectors on a linked stream.
//
// A linked stream from the far side makes this side dial only an address
// that this connection's own local peer announced and only once: mode 2 the
// local client's PORT or EPRT (which must name the client itself), mode 1
// the local server's 227 or 229 reply. A linked stream that no such exchange
// armed is closed without a dial.
//
// Everything runs on the strand given at construction; Close may be called
// from any thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "connector/ftp_data.h"
#include "connector/ftp_protocol.h"
#include "connector/ftp_reader.h"
#include "connector/multiplex/stream.h"
#include "connector/mux_relay.h"
#include "connector/signal.h"
#include "connector/task_group.h"
#include "platform/log/logger.h"
#include "platform/stream/stream.h"

namespace orvane::connector {

enum class MuxFtpMode : int {
  kClient = 1,  // the FTP server is local; the client is behind the multiplex
  kServer = 2,  // the FTP client is local; the server is behind the multiplex
};

struct FtpSettings {
  // How long an own data listener waits for its one connection.
  std::chrono::steady_clock::duration dataAcceptWindow = std::chrono::seconds(60);
  // The limit of every dial: to the local server, and of data connections.
  std::chrono::steady_clock::duration dialTimeout = std::chrono::seconds(30);
};

// The two ends of the local control connection, as its socket reports them.
struct FtpEndpoints {
  boost::asio::ip::tcp::endpoint local;
  boost::asio::ip::tcp::endpoint peer;
};

class FtpControl : public std::enable_shared_from_this<FtpControl> {
 public:
  // `stream` carries the control connection to the far side; `log` is the
  // connection's logger; every task the connection starts is one of `tasks`.
  FtpControl(MuxFtpMode mode, boost::asio::any_io_executor strand,
             std::shared_ptr<multiplex::Stream> stream, platform::log::Logger log,
             std::shared_ptr<TaskGroup> tasks, FtpSettings settings = {});
  ~FtpControl();

  // Mode 2: runs the control connection of a local client accepted on the
  // channel's listener (`local`, whose socket has `ends`) until either side
  // ends; returns once every task of the connection has ended.
  boost::asio::awaitable<void> RunWithClient(std::shared_ptr<platform::stream::Stream> local,
                                             FtpEndpoints ends);
  // Mode 1: dials the local FTP server at `address` ("host:port"; bounded by
  // the dial limit and abandoned by Close) and runs the control connection
  // as above. Returns at once when the dial fails.
  boost::asio::awaitable<void> RunWithServer(std::string address);
  // A linked stream that names this control connection's stream: relayed to
  // the data address armed by this connection, else closed. Must run on
  // Executor().
  boost::asio::awaitable<void> HandleDataStream(std::shared_ptr<multiplex::Stream> stream);
  // Closes the control connection, its data listener and its data
  // connections; harmless when repeated.
  void Close();

  MuxFtpMode Mode() const { return mode_; }
  boost::asio::any_io_executor Executor() const { return strand_; }

 private:
  enum class Rewrite { kNone, kPasv, kEpsv };
  using WriteLock = boost::asio::experimental::channel<void(boost::system::error_code)>;

  boost::asio::awaitable<void> Run();
  boost::asio::awaitable<void> ReplyTask();
  boost::asio::awaitable<void> ReceiveLine(const std::string& line);
  boost::asio::awaitable<void> CommandPortOrEprt(const std::string& command,
                                                 const std::string& param);
  boost::asio::awaitable<void> CommandPasvOrEpsv(const std::string& command);
  // The reply to pass on in place of an awaited 227 or 229; an error ends
  // the connection.
  platform::error::Result<FtpReply> RewriteReply(Rewrite rewrite, FtpReply reply);
  // Each gives the failure's text, empty on success.
  boost::asio::awaitable<std::string> WriteCommand(const std::string& command,
                                                   const std::string& param);
  // Writes a reply whole to the client side, in its multi-line form when the
  // text holds a line feed; the command reader and the reply task both write
  // there, one reply at a time.
  boost::asio::awaitable<std::string> WriteMessage(int code, const std::string& text);
  // This side's address of the local control connection (logged when
  // unusable).
  platform::error::Result<boost::asio::ip::address> OwnAddress(bool v4Only) const;
  // Opens the own data listener on `ip` (replacing the previous one) and
  // starts waiting for its data connection.
  platform::error::Result<FtpDataAddress> ListenForData(const boost::asio::ip::address& ip);
  boost::asio::awaitable<void> DataConnection(std::shared_ptr<FtpDataListener> listener);
  // Starts a task of this connection on its strand, counted so that Run can
  // wait for all of them.
  void Spawn(boost::asio::awaitable<void> task, const char* what);
  static boost::asio::awaitable<void> Counted(std::shared_ptr<FtpControl> self,
                                              boost::asio::awaitable<void> task);
  // Relays a data connection with its linked stream until either ends.
  boost::asio::awaitable<void> RelayData(std::shared_ptr<platform::stream::Stream> data,
                                         std::shared_ptr<platform::stream::Stream> linked,
                                         RelayExitTexts texts);
  void CloseNow();

  const MuxFtpMode mode_;
  const boost::asio::any_io_executor strand_;
  const std::shared_ptr<multiplex::Stream> stream_;
  const std::shared_ptr<platform::stream::Stream> streamIo_;
  const platform::log::Logger log_;
  const FtpSettings settings_;
  const std::shared_ptr<TaskGroup> tasks_;

  std::shared_ptr<platform::stream::Stream> local_;
  FtpEndpoints ends_;
  std::shared_ptr<platform::stream::Stream> clientSide_;
  std::shared_ptr<platform::stream::Stream> serverSide_;
  std::optional<FtpReader> clientReader_;
  std::optional<FtpReader> serverReader_;
  WriteLock clientWriteLock_;

  int expectedCode_ = -1;
  Rewrite rewrite_ = Rewrite::kNone;
  // The one data address a linked stream may be dialled to.
  std::optional<FtpDataAddress> armed_;
  std::shared_ptr<FtpDataListener> dataListener_;
  // Open data connections and dials, closed with the control connection.
  std::set<std::shared_ptr<platform::stream::Stream>> dataStreams_;
  std::set<std::shared_ptr<boost::asio::ip::tcp::socket>> dials_;
  bool closed_ = false;
  Signal closing_;
  int liveTasks_ = 0;
  boost::asio::steady_timer tasksDone_;
};

// The ends of a connected socket; unspecified ends when it has none.
FtpEndpoints EndpointsOf(const boost::asio::ip::tcp::socket& socket);

}  // namespace orvane::connector
