/*
 * Relays one FTP control connection between a local TCP peer and a multiplex stream, rewriting the
 * commands and replies that name data addresses. RunWithClient or RunWithServer decides which side
 * is the client and which the server. Run then reads client lines for ReceiveLine, while the
 * spawned ReplyTask passes server replies back and rewrites the one awaited 227 or 229. Data
 * connections arrive either through an own FtpDataListener (DataConnection, then a new linked
 * stream) or as a linked stream dialled to the armed address (HandleDataStream), and both end in
 * RelayData. All state is touched on the strand; CloseNow tears everything down, which ends the
 * spawned tasks so that Run can wait for the live-task count to reach zero.
 */
#include "connector/ftp_control.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cctype>
#include <exception>
#include <utility>

#include "autosocket/dial.h"
#include "connector/host_port.h"
#include "connector/log_values.h"
#include "connector/multiplex/session.h"
#include "connector/multiplex/stream_adapter.h"

namespace orvane::connector {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using platform::error::Error;
using platform::error::Result;

namespace {

// Reply text for 553 when PORT or EPRT arrives with no parameter.
constexpr std::string_view kParamMissing = "action aborted, required param missing";

// Upper-cases a copy so command matching ignores case, e.g. "pasv" becomes "PASV"; the unsigned
// char keeps toupper defined for bytes above 127.
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// The endpoint as "host:port" text, for logs and error messages.
std::string EndpointText(const tcp::endpoint& endpoint) {
  return autosocket::JoinHostPort(endpoint.address().to_string(), endpoint.port());
}

}  // namespace

// Each end is read with its own error code, so a failed query leaves only that end
// default-constructed instead of throwing.
FtpEndpoints EndpointsOf(const tcp::socket& socket) {
  FtpEndpoints ends;
  error_code ec;
  auto local = socket.local_endpoint(ec);
  if (!ec) ends.local = local;
  auto peer = socket.remote_endpoint(ec);
  if (!ec) ends.peer = peer;
  return ends;
}

// clientWriteLock_ is a channel of capacity one used as a mutex: a send takes the slot and a
// receive frees it. tasksDone_ expires only at time_point::max, so in practice only Counted's
// cancel wakes it.
FtpControl::FtpControl(MuxFtpMode mode, asio::any_io_executor strand,
                       std::shared_ptr<multiplex::Stream> stream, platform::log::Logger log,
                       std::shared_ptr<TaskGroup> tasks, FtpSettings settings)
    : mode_(mode),
      strand_(strand),
      stream_(stream),
      streamIo_(multiplex::AsPlatformStream(stream)),
      log_(std::move(log)),
      settings_(settings),
      tasks_(std::move(tasks)),
      clientWriteLock_(strand, 1),
      closing_(strand),
      tasksDone_(strand, asio::steady_timer::time_point::max()) {}

FtpControl::~FtpControl() = default;

// Mode 2: the local stream is the client side and the multiplex stream leads to the server.
asio::awaitable<void> FtpControl::RunWithClient(std::shared_ptr<platform::stream::Stream> local,
                                                FtpEndpoints ends) {
  local_ = std::move(local);
  ends_ = ends;
  clientSide_ = local_;
  serverSide_ = streamIo_;
  co_await Run();
}

// Mode 1: the multiplex stream is the client side and the dialled local socket is the server side.
asio::awaitable<void> FtpControl::RunWithServer(std::string address) {
  log_.Info("Try to open a local TCP connection", {{"addr", address}});
  auto split = SplitHostPort(address);
  error_code ec;
  std::optional<tcp::socket> socket;
  // An address that does not split into host and port is reported as invalid_argument without any
  // dial.
  if (!split) {
    ec = asio::error::invalid_argument;
  } else {
    using namespace asio::experimental::awaitable_operators;
    auto dial = autosocket::DialTcp(strand_, split->host, split->port, settings_.dialTimeout, ec);
    auto stop = closing_.Wait();
    // The dial races the closing signal; the operator cancels the loser, so a Close abandons a
    // pending dial. Index 0 means the dial finished first.
    auto first = co_await (std::move(dial) || std::move(stop));
    if (first.index() == 0) socket.emplace(std::move(std::get<0>(first)));
    // closed_ is checked as well, because a close can be raised just as the dial completes.
    if (!socket || closed_) ec = asio::error::operation_aborted;
  }
  if (ec) {
    log_.Error("Could not open a local connection", {{"addr", address}, {"err", ec.message()}});
    // CloseNow also closes the multiplex stream, so the far side sees this control connection end.
    CloseNow();
    co_return;
  }
  // Nagle's delay is switched off on a best-effort basis; the resulting error code is not acted
  // on.
  socket->set_option(tcp::no_delay(true), ec);
  ends_ = EndpointsOf(*socket);
  local_ = platform::stream::FromTcp(std::make_shared<tcp::socket>(std::move(*socket)));
  clientSide_ = streamIo_;
  serverSide_ = local_;
  co_await Run();
}

// Drives the command direction and, through the guard below, closes the connection on every exit,
// including exceptions and cancellation.
asio::awaitable<void> FtpControl::Run() {
  // Whichever way this ends, a stop's cancellation included, the connection
  // closes, which ends its other tasks.
  struct CloseOnExit {
    FtpControl* self;
    ~CloseOnExit() { self->CloseNow(); }
  } closeOnExit{this};
  // A Close that arrived before Run began leaves nothing to start.
  if (closed_) co_return;
  // The readers are built only now, because the caller has just chosen which stream is which side.
  clientReader_.emplace(*clientSide_);
  serverReader_.emplace(*serverSide_);
  log_.Debug("FTP Connection Established");
  // Replies are read concurrently, so the server's messages reach the client while this loop waits
  // for the next command.
  Spawn(ReplyTask(), "FTP replies");
  std::string line;
  FtpReadEnd end;
  for (;;) {
    // ReadLine returns false once the client side ends or fails; end.failure then holds the
    // reason.
    bool got = co_await clientReader_->ReadLine(line, end);
    if (!got) break;
    // Commands are handled strictly in order: the next line is not read until this one has been
    // forwarded or answered.
    co_await ReceiveLine(line);
  }
  log_.Debug("FTP connection ended", {{"err", ErrorValue(end.failure)}});
  CloseNow();
  // Each finished task decrements liveTasks_ and cancels the timer at zero; the loop re-checks the
  // count after every wake-up.
  while (liveTasks_ > 0) {
    error_code ignored;
    co_await tasksDone_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

// Passes every server reply to the client, applying the rewrite armed by CommandPasvOrEpsv to the
// next reply only.
asio::awaitable<void> FtpControl::ReplyTask() {
  log_.Debug("Wait for incomming server responses");
  FtpReply reply;
  FtpReadEnd end;
  for (;;) {
    bool got = co_await serverReader_->ReadReply(reply, end);
    if (!got) break;
    log_.Debug("Received a server response", {{"code", reply.code}, {"rsp", reply.text}});
    // The awaited reply is the next one, whatever its code: any other reply
    // ends the wait as well.
    auto rewrite = reply.code == expectedCode_ ? rewrite_ : Rewrite::kNone;
    expectedCode_ = -1;
    rewrite_ = Rewrite::kNone;
    if (rewrite != Rewrite::kNone) {
      // A parse failure comes back as a substitute error reply, while a listener failure comes
      // back as an error that ends the connection.
      auto rewritten = RewriteReply(rewrite, std::move(reply));
      if (!rewritten) {
        log_.Error("FTP error", {{"err", rewritten.error()}});
        CloseNow();
        co_return;
      }
      reply = std::move(*rewritten);
    }
    // Goes through the write lock, as do the replies that ReceiveLine writes itself.
    std::string failure = co_await WriteMessage(reply.code, reply.text);
    if (!failure.empty()) {
      log_.Error("Write error", {{"err", failure}});
      CloseNow();
      co_return;
    }
    log_.Debug("Written response to the FTP client");
  }
  // Our own close ends the reading too; that is no read error.
  if (!end.failure.empty() && !closed_) log_.Error("Read error", {{"err", end.failure}});
  CloseNow();
}

// Handles one client line: PORT, EPRT, PASV and EPSV are handled here, and every other command is
// forwarded unchanged.
asio::awaitable<void> FtpControl::ReceiveLine(const std::string& line) {
  auto parsed = ParseLine(line);
  auto command = Upper(parsed.command);
  // A password never reaches the log.
  bool secret = command == "PASS";
  log_.Debug("Received FTP Command", {{"line", secret ? parsed.command + " ***" : line},
                                      {"cmd", parsed.command},
                                      {"param", secret ? "***" : parsed.param}});
  if (command == "PORT" || command == "EPRT") {
    if (parsed.param.empty()) {
      // The reply goes straight to the client and nothing reaches the server.
      co_await WriteMessage(553, std::string(kParamMissing));
    } else {
      co_await CommandPortOrEprt(command, parsed.param);
    }
  } else if (command == "PASV" || command == "EPSV") {
    co_await CommandPasvOrEpsv(command);
  } else {
    log_.Debug("Forwarding the command");
    error_code ignored;
    // Lines arrive without their terminator, so CRLF is added back. The write's error is not
    // checked here.
    std::string text = line + "\r\n";
    co_await serverSide_->Write(asio::buffer(text), ignored);
  }
}

// Fails when the control connection reports no local address, or when an IPv4 address is required
// and the address (after Unmapped) is not IPv4.
Result<asio::ip::address> FtpControl::OwnAddress(bool v4Only) const {
  auto own = Unmapped(ends_.local.address());
  auto addr = EndpointText(ends_.local);
  if (own.is_unspecified()) {
    auto err = Error::New("the control connection has no local address");
    log_.Error("Could not get a valid ip address for the connection",
               {{"err", err}, {"addr", addr}});
    return err;
  }
  // PORT and PASV carry only IPv4 addresses, which is why callers pass v4Only for them.
  if (v4Only && !own.is_v4()) {
    log_.Error("The ip address for the connection is not Ip4", {{"err", nullptr}, {"addr", addr}});
    return Error::New("the ip address is not Ip4 " + addr);
  }
  return own;
}

// Mode 2 checks the client's address, arms it and forwards the parameter unchanged. Mode 1 opens
// an own listener and forwards that listener's address instead.
asio::awaitable<void> FtpControl::CommandPortOrEprt(const std::string& command,
                                                    const std::string& param) {
  bool eprt = command == "EPRT";
  auto parsed = eprt ? ParseEprtParam(param) : ParsePortParam(param);
  if (!parsed) {
    log_.Error("Failed parsing parameter", {{"err", parsed.error()}, {"param", param}});
    // A parameter that does not parse gets 501 and nothing is forwarded.
    co_await WriteMessage(501, std::string(FtpReplyText(501)));
    co_return;
  }
  // A new exchange: an address armed by an earlier one is no longer valid.
  armed_.reset();
  std::string forwarded = param;
  if (mode_ == MuxFtpMode::kServer) {
    // The far side will make us dial this address: only the local client
    // itself may be named, never a third host.
    auto client = Unmapped(ends_.peer.address());
    if (Unmapped(parsed->ip) != client) {
      log_.Error("The data address is not the FTP client's own address",
                 {{"addr", parsed->ip.to_string()}, {"client", client.to_string()}});
      co_await WriteMessage(501, std::string(FtpReplyText(501)));
      co_return;
    }
    // A linked stream arriving later in HandleDataStream may dial this address once.
    armed_ = *parsed;
  } else {
    // Only PORT needs IPv4; EPRT accepts either family.
    auto own = OwnAddress(!eprt);
    if (!own) {
      log_.Error("Could not get the IP address for the ftp", {{"err", own.error()}});
      co_await WriteMessage(425, std::string(FtpReplyText(425)));
      co_return;
    }
    // The local server's active-mode connection comes to this listener, and DataConnection carries
    // it to the far side.
    auto listening = ListenForData(*own);
    if (!listening) {
      log_.Error("Could not create the listener for the data channel",
                 {{"err", listening.error()}});
      co_await WriteMessage(425, std::string(FtpReplyText(425)));
      co_return;
    }
    forwarded = eprt ? EprtParam(*listening) : PortParam(*listening);
  }
  // If forwarding fails, the client gets 421 and the whole connection closes.
  std::string failure = co_await WriteCommand(command, forwarded);
  if (!failure.empty()) {
    log_.Error(eprt ? "Could not forward the EPRT command" : "Could not forward the PORT command",
               {{"err", failure}});
    co_await WriteMessage(421, std::string(FtpReplyText(421)));
    CloseNow();
  }
}

// Checks that the local address suits the command before forwarding it. The address itself is
// replaced later, in RewriteReply, when the reply arrives.
asio::awaitable<void> FtpControl::CommandPasvOrEpsv(const std::string& command) {
  bool pasv = command == "PASV";
  auto own = Unmapped(ends_.local.address());
  auto addr = EndpointText(ends_.local);
  if (own.is_unspecified()) {
    log_.Error("Could not get a valid ip adress for the connection",
               {{"err", "the control connection has no local address"}, {"addr", addr}});
    co_await WriteMessage(425, "Internal error.");
    co_return;
  }
  // PASV replies can only name an IPv4 address.
  if (pasv && !own.is_v4()) {
    log_.Error("The ip adress for the connection is not Ip4", {{"err", nullptr}, {"addr", addr}});
    co_await WriteMessage(425, "You cannot use PASV on IPv6 connections. Use EPSV instead.");
    co_return;
  }
  armed_.reset();
  // Set before the command goes out, so the reply always finds it.
  expectedCode_ = pasv ? 227 : 229;
  // Paired with the expected code: ReplyTask applies this rewrite only to a reply carrying that
  // code.
  rewrite_ = pasv ? Rewrite::kPasv : Rewrite::kEpsv;
  // PASV and EPSV are sent without a parameter.
  std::string failure = co_await WriteCommand(command, "");
  if (!failure.empty()) {
    log_.Error(pasv ? "Could not forward the PASV command" : "Could not forward the EPSV command",
               {{"err", failure}});
    co_await WriteMessage(421, std::string(FtpReplyText(421)));
    CloseNow();
  }
}

// In mode 1 the local server's reply is parsed, armed and passed on unchanged. In mode 2 an own
// listener is opened and its address replaces the server's. A reply that cannot be parsed is
// replaced by an error reply, so the connection continues.
Result<FtpReply> FtpControl::RewriteReply(Rewrite rewrite, FtpReply reply) {
  bool pasv = rewrite == Rewrite::kPasv;
  if (mode_ == MuxFtpMode::kClient) {
    // The local server names where its data connection waits: the one
    // address a linked stream of this connection may now be dialled to.
    if (pasv) {
      auto parsed = ParsePasvMessage(reply.text);
      if (!parsed) {
        log_.Error("Failed parsing message", {{"err", parsed.error()}, {"msg", reply.text}});
        return FtpReply{501, std::string(FtpReplyText(501))};
      }
      armed_ = *parsed;
      return reply;
    }
    auto port = ParseEpsvMessage(reply.text);
    if (!port) {
      log_.Error("Failed parsing message", {{"err", port.error()}, {"msg", reply.text}});
      return FtpReply{501, std::string(FtpReplyText(501))};
    }
    // An extended passive reply names only a port: the data connection goes
    // to the server's address.
    auto server = Unmapped(ends_.peer.address());
    if (server.is_unspecified()) {
      log_.Error("Failed parsing message",
                 {{"err", "the control connection has no peer address"}, {"msg", reply.text}});
      return FtpReply{425, std::string(FtpReplyText(425))};
    }
    // EPSV names only a port, so the address armed is the server's own peer address paired with
    // that port, e.g. port 50000.
    armed_ = FtpDataAddress{server, *port};
    return reply;
  }
  log_.Debug(pasv ? "Got the passive mode ok, create own listener"
                  : "Got the enhanced passive mode ok, create own listener");
  // PASV needs an IPv4 own address; EPSV accepts either family.
  auto own = OwnAddress(pasv);
  if (!own) {
    log_.Error("Could not get the IP address for the ftp", {{"err", own.error()}});
    return own.error();
  }
  auto listening = ListenForData(*own);
  if (!listening) {
    log_.Error("Could not create the listener for the data channel", {{"err", listening.error()}});
    return listening.error();
  }
  if (pasv) return FtpReply{227, PasvReplyText(*listening)};
  return FtpReply{229, EpsvReplyText(listening->port)};
}

// Takes no lock, because only the sequential command path writes to the server side.
asio::awaitable<std::string> FtpControl::WriteCommand(const std::string& command,
                                                      const std::string& param) {
  log_.Debug("Write FTP Command", {{"cmd", command}, {"param", param}});
  std::string text = FormatFtpCommand(command, param);
  error_code ec;
  co_await serverSide_->Write(asio::buffer(text), ec);
  co_return ec ? serverSide_->ErrorText(ec) : std::string();
}

asio::awaitable<std::string> FtpControl::WriteMessage(int code, const std::string& text) {
  log_.Debug("Write FTP Message", {{"code", code}, {"msg", text}});
  std::string message = FormatAnyFtpReply(code, text);
  auto [lockEc] =
      co_await clientWriteLock_.async_send(error_code{}, asio::as_tuple(asio::use_awaitable));
  error_code ec;
  if (!lockEc) {
    co_await clientSide_->Write(asio::buffer(message), ec);
    clientWriteLock_.try_receive([](error_code) {});
  }
  // Reports the lock failure first, then any write failure, and an empty string on success.
  co_return lockEc ? lockEc.message() : ec ? clientSide_->ErrorText(ec) : std::string();
}

// Only one own listener exists at a time: a new exchange closes the previous one, whose pending
// accept then ends in DataConnection.
Result<FtpDataAddress> FtpControl::ListenForData(const asio::ip::address& ip) {
  if (dataListener_) dataListener_->Close();
  dataListener_.reset();
  auto opened = FtpDataListener::Open(strand_, ip, settings_.dataAcceptWindow);
  if (!opened) {
    log_.Error("Could not open the listener port", {{"err", opened.error()}});
    return opened.error();
  }
  dataListener_ = *opened;
  Spawn(DataConnection(dataListener_), "FTP data connection");
  // The address that the caller places into the rewritten PORT, EPRT, 227 or 229 text.
  return dataListener_->Address();
}

// Waits for the local peer's data connection on the listener, then opens a linked stream to the
// far side and relays between the two.
asio::awaitable<void> FtpControl::DataConnection(std::shared_ptr<FtpDataListener> listener) {
  auto address = listener->Address();
  log_.Debug("Wait for a incoming data connection",
             {{"addr", autosocket::JoinHostPort(address.ip.to_string(), address.port)}});
  std::string failure;
  // Only a connection from the control connection's peer address is accepted.
  auto socket = co_await listener->AcceptFrom(ends_.peer.address(), log_, failure);
  // Clears the member only if no newer listener has replaced this one in the meantime.
  if (dataListener_ == listener) dataListener_.reset();
  if (!socket) {
    log_.Error("Error accepting a connection on the ftp data", {{"err", failure}});
    co_return;
  }
  auto data = platform::stream::FromTcp(socket);
  // The connection may have closed while the accept was pending.
  if (closed_) {
    data->Close();
    co_return;
  }
  log_.Info("No we have data channel");
  multiplex::MuxError err;
  auto session = stream_->Session();
  std::shared_ptr<multiplex::Stream> linked;
  if (session) {
    linked = co_await session->OpenLinkedStream(*stream_, true, err);
  } else {
    err = multiplex::ErrSessionClosed();
  }
  // A close during the open also abandons the data connection, together with any stream that was
  // opened.
  if (err || closed_) {
    log_.Error("Error opening the linked stream",
               {{"err", err ? err.Text() : std::string("control connection closed")}});
    if (linked) linked->Close();
    data->Close();
    co_return;
  }
  co_await RelayData(
      data, multiplex::AsPlatformStream(linked),
      {"FTP-QVM/SMGW --> Local channel exit", "FTP-Local --> QVM/SMGW channel exit"});
}

// The far side opened a linked stream for a data connection, and it is dialled at most once, to
// the armed address.
asio::awaitable<void> FtpControl::HandleDataStream(std::shared_ptr<multiplex::Stream> stream) {
  if (closed_ || !armed_) {
    log_.Warn("No data address armed for the linked stream, close stream",
              {{"strm", stream->Id()}, {"linked", stream->LinkedStreamId()}});
    stream->Close();
    co_return;
  }
  // One dial per exchange: the address is used up by this stream.
  auto target = *armed_;
  armed_.reset();
  auto addr = autosocket::JoinHostPort(target.ip.to_string(), target.port);
  log_.Info("Open local data connection", {{"addr", addr}});
  auto socket = std::make_shared<tcp::socket>(strand_);
  // Registered so that CloseNow can close the socket while the connect is still in progress.
  dials_.insert(socket);
  error_code ec;
  co_await autosocket::ConnectTcp(*socket, tcp::endpoint(target.ip, target.port),
                                  settings_.dialTimeout, ec);
  dials_.erase(socket);
  // A connect that succeeded after the close is treated as aborted.
  if (!ec && closed_) ec = asio::error::operation_aborted;
  if (ec) {
    log_.Error("Could open a local connection", {{"addr", addr}, {"err", ec.message()}});
    stream->Close();
    co_return;
  }
  socket->set_option(tcp::no_delay(true), ec);
  co_await RelayData(platform::stream::FromTcp(socket), multiplex::AsPlatformStream(stream),
                     {"Write channel exit", "Read channel exit"});
  log_.Debug("Data connection closed");
}

// Registers both ends so that CloseNow can close them, and unregisters them when the relay ends.
asio::awaitable<void> FtpControl::RelayData(std::shared_ptr<platform::stream::Stream> data,
                                            std::shared_ptr<platform::stream::Stream> linked,
                                            RelayExitTexts texts) {
  struct Registered {
    FtpControl& self;
    std::shared_ptr<platform::stream::Stream> data;
    std::shared_ptr<platform::stream::Stream> linked;
    // Runs on every exit, cancellation included, so neither end outlives the relay.
    ~Registered() {
      data->Close();
      linked->Close();
      self.dataStreams_.erase(data);
      self.dataStreams_.erase(linked);
    }
  } registered{*this, data, linked};
  dataStreams_.insert(data);
  dataStreams_.insert(linked);
  co_await RelayWithStream(data, linked, log_, *tasks_, texts);
}

// The count goes up before the task starts, so Run cannot see zero while a spawn is pending. The
// shared_ptr keeps this object alive until the task ends.
void FtpControl::Spawn(asio::awaitable<void> task, const char* what) {
  ++liveTasks_;
  tasks_->Spawn(strand_, Counted(shared_from_this(), std::move(task)), log_, what);
}

asio::awaitable<void> FtpControl::Counted(std::shared_ptr<FtpControl> self,
                                          asio::awaitable<void> task) {
  struct Count {
    FtpControl& self;
    ~Count() {
      // The last task to end wakes Run's wait.
      if (--self.liveTasks_ == 0) self.tasksDone_.cancel();
    }
  } count{*self};
  co_await std::move(task);
}

// Posted, so that CloseNow always runs on the strand whichever thread calls.
void FtpControl::Close() {
  asio::post(strand_, [self = shared_from_this()] { self->CloseNow(); });
}

// Runs at most once because of closed_. Closing the multiplex stream and the local stream ends
// both readers, and closing the data streams and dials ends the relays and connects.
void FtpControl::CloseNow() {
  if (closed_) return;
  closed_ = true;
  closing_.Raise();
  if (dataListener_) dataListener_->Close();
  dataListener_.reset();
  stream_->Close();
  if (local_) local_->Close();
  for (const auto& data : dataStreams_) data->Close();
  for (const auto& dial : dials_) {
    error_code ignored;
    dial->close(ignored);
  }
}

}  // namespace orvane::connector
