/*
 * Builds the FTP test plumbing. Peer wraps a stream with an FtpReader and runs each send or line
 * read as a coroutine through Io::Await on its strand. Listener and ConnectFrom make loopback TCP
 * peers. FtpTest joins a near and a far multiplex session over one loopback TCP connection and
 * runs a Route loop on each. Route hands each linked stream to the FtpControl registered under its
 * linked id, starts a client-mode FtpControl for any other stream, or on the far side with no
 * server set, queues the stream for AcceptAtFar. The registries, the queue and the server
 * addresses are shared under mutex_.
 */
#include "connector/ftp_fixture.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <stdexcept>

#include "autosocket/dial.h"
#include "connector/multiplex/stream_adapter.h"

namespace orvane::connector::testing {

using boost::system::error_code;

// reader_ is declared after stream_, so it is built on the stream that this Peer keeps alive.
Peer::Peer(Io& io, asio::any_io_executor strand, std::shared_ptr<platform::stream::Stream> stream)
    : io_(io), strand_(std::move(strand)), stream_(std::move(stream)), reader_(*stream_) {}

void Peer::Send(const std::string& text) {
  // The coroutine takes its own copies of the stream pointer and the text. A write error becomes
  // false, and then an exception.
  auto write = [](std::shared_ptr<platform::stream::Stream> stream,
                  std::string text) -> asio::awaitable<bool> {
    error_code ec;
    co_await stream->Write(asio::buffer(text), ec);
    co_return !ec;
  };
  if (!io_.Await(strand_, write(stream_, text))) throw std::runtime_error("write failed");
}

// Every call reads through the same reader_, so bytes past one line stay for the next call.
std::string Peer::Line() {
  auto read = [this]() -> asio::awaitable<std::optional<std::string>> {
    std::string line;
    FtpReadEnd end;
    bool got = co_await reader_.ReadLine(line, end);
    if (!got) co_return std::nullopt;
    co_return line;
  };
  auto line = io_.Await(strand_, read());
  if (!line) throw std::runtime_error("the connection ended instead of sending a line");
  return *line;
}

bool Peer::Ends(std::chrono::milliseconds timeout) {
  auto read = [this]() -> asio::awaitable<bool> {
    std::string line;
    FtpReadEnd end;
    co_return !(co_await reader_.ReadLine(line, end));
  };
  // Any std::runtime_error from Await is reported as false rather than passed on.
  try {
    return io_.Await(strand_, read(), timeout);
  } catch (const std::runtime_error&) {
    return false;
  }
}

void Peer::Close() { stream_->Close(); }

std::string Peer::ReadAll() {
  std::string all;
  try {
    // Line throws once input ends, which is how the loop stops. Each line is given back with a
    // line feed in place of its original line end.
    for (;;) all += Line() + "\n";
  } catch (const std::runtime_error&) {
  }
  return all;
}

// Port 0 lets the system pick a free port, which Endpoint() then reports.
Listener::Listener(Io& io, const std::string& ip)
    : io_(io), acceptor_(io.io, tcp::endpoint(asio::ip::make_address(ip), 0)) {}

std::string Listener::Address() const {
  return autosocket::JoinHostPort(Endpoint().address().to_string(), Endpoint().port());
}

std::shared_ptr<Peer> Listener::Accept(std::chrono::milliseconds timeout) {
  auto strand = io_.NewStrand();
  // Each accepted connection gets a strand of its own.
  auto socket = std::make_shared<tcp::socket>(strand);
  auto accepted = acceptor_.async_accept(*socket, asio::use_future);
  // On timeout the pending accept is cancelled, and its completion awaited, before the socket is
  // dropped.
  if (accepted.wait_for(timeout) != std::future_status::ready) {
    acceptor_.cancel();
    accepted.wait();
    return nullptr;
  }
  // get() rethrows an accept failure as an exception.
  accepted.get();
  return std::make_shared<Peer>(io_, strand, platform::stream::FromTcp(socket));
}

std::shared_ptr<Peer> ConnectFrom(Io& io, const std::string& from, const tcp::endpoint& to) {
  auto strand = io.NewStrand();
  auto socket = std::make_shared<tcp::socket>(strand);
  socket->open(to.protocol());
  // Binding to `from` with port 0 fixes the source address that the data-address checks in the
  // tests look at.
  socket->bind(tcp::endpoint(asio::ip::make_address(from), 0));
  socket->connect(to);
  return std::make_shared<Peer>(io, strand, platform::stream::FromTcp(socket));
}

FtpTest::FtpTest() {
  // A one-off listener joins the two sessions: the near socket connects synchronously, and the far
  // socket is accepted right after from the backlog.
  tcp::acceptor acceptor(io_.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto nearStrand = io_.NewStrand();
  farStrand_ = io_.NewStrand();
  auto nearSocket = std::make_shared<tcp::socket>(nearStrand);
  nearSocket->connect(acceptor.local_endpoint());
  auto farSocket = std::make_shared<tcp::socket>(farStrand_);
  acceptor.accept(*farSocket);
  near_ = multiplex::Client(platform::stream::FromTcp(nearSocket), {});
  far_ = multiplex::NewSession(platform::stream::FromTcp(farSocket), multiplex::Config{}, false);
  // Every FtpControl shares tasks_, so the destructor can wait for all their tasks at once.
  tasks_ = std::make_shared<TaskGroup>(farStrand_);
  // Tests may change settings_ before a mode starts, since each FtpControl is created with
  // settings_.
  settings_.dataAcceptWindow = 10s;
  settings_.dialTimeout = 10s;
  // The routers start last, after both sessions and tasks_ exist.
  asio::co_spawn(nearStrand, Route(true), asio::detached);
  asio::co_spawn(farStrand_, Route(false), asio::detached);
}

FtpTest::~FtpTest() {
  if (device_) {
    // The acceptor is closed on its own executor, so the AcceptClients loop gets an error and
    // returns. The lambda holds its own reference to the acceptor.
    asio::post(device_->get_executor(), [device = device_] {
      error_code ignored;
      device->close(ignored);
    });
  }
  // The maps are swapped out under the lock and the controls closed after it, so Close never runs
  // while mutex_, which the routers take, is held.
  std::map<std::uint32_t, std::shared_ptr<FtpControl>> controls;
  {
    std::lock_guard lock(mutex_);
    controls.swap(nearControls_);
    controls.merge(farControls_);
  }
  for (auto& [id, control] : controls) control->Close();
  near_->Close();
  far_->Close();
  io_.Await(farStrand_, near_->Wait());
  io_.Await(farStrand_, far_->Wait());
  // Every task of the control connections ends with them.
  io_.Await(farStrand_, tasks_->Wait());
}

void FtpTest::Register(bool near, std::shared_ptr<multiplex::Stream> stream,
                       std::shared_ptr<FtpControl> control) {
  std::lock_guard lock(mutex_);
  (near ? nearControls_ : farControls_)[stream->Id()] = std::move(control);
}

// What a multiplex channel does with the streams of its peer: a linked one
// goes to the control connection it names; any other starts a control
// connection beside the FTP server, or (on the far side of scripted tests)
// is left to the test.
asio::awaitable<void> FtpTest::Route(bool near) {
  auto session = near ? near_ : far_;
  for (;;) {
    multiplex::MuxError err;
    auto stream = co_await session->AcceptStream(err);
    // A null stream means the session has ended, which ends this router.
    if (!stream) co_return;
    std::shared_ptr<FtpControl> control;
    std::string server;
    {
      std::lock_guard lock(mutex_);
      auto& controls = near ? nearControls_ : farControls_;
      server = near ? mode1Server_ : farServesAt_;
      // On the far side with no server set, each stream is queued and changed_ wakes AcceptAtFar.
      if (!near && server.empty()) {
        atFar_.push_back(stream);
        changed_.notify_all();
        continue;
      }
      // The lookup runs for every stream, but its result is used only for a linked one; an
      // unlinked stream gets a new control below.
      if (auto found = controls.find(stream->LinkedStreamId()); found != controls.end()) {
        control = found->second;
      }
    }
    if (stream->IsLinked()) {
      if (!control) {
        // A linked stream that names no registered control is closed; a test sees this as Ends.
        stream->Close();
        continue;
      }
      // The data stream runs on the control's own executor, beside that control's other work.
      asio::co_spawn(control->Executor(), control->HandleDataStream(stream), asio::detached);
      continue;
    }
    // An unlinked stream starts a new control connection in client mode, which dials `server`.
    control = std::make_shared<FtpControl>(MuxFtpMode::kClient, io_.NewStrand(), stream,
                                           platform::log::Root(), tasks_, settings_);
    Register(near, stream, control);
    asio::co_spawn(control->Executor(), control->RunWithServer(server), asio::detached);
  }
}

std::shared_ptr<multiplex::Stream> FtpTest::AcceptAtFar(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Returns nullptr if no stream is queued within `timeout`; otherwise it takes the oldest one.
  if (!changed_.wait_for(lock, timeout, [this] { return !atFar_.empty(); })) return nullptr;
  auto stream = atFar_.front();
  atFar_.pop_front();
  return stream;
}

std::shared_ptr<Peer> FtpTest::AsPeer(std::shared_ptr<multiplex::Stream> stream) {
  return std::make_shared<Peer>(io_, farStrand_, multiplex::AsPlatformStream(std::move(stream)));
}

FtpTest::Mode2 FtpTest::StartMode2(const std::string& clientIp, const std::string& deviceIp) {
  Mode2 mode;
  tcp::acceptor acceptor(io_.io, tcp::endpoint(asio::ip::make_address(deviceIp), 0));
  auto strand = io_.NewStrand();
  auto socket = std::make_shared<tcp::socket>(strand);
  // The accept starts before ConnectFrom's blocking connect, and get() waits until this side holds
  // the socket.
  auto accepted = acceptor.async_accept(*socket, asio::use_future);
  mode.client = ConnectFrom(io_, clientIp, acceptor.local_endpoint());
  accepted.get();
  auto open = [](std::shared_ptr<multiplex::Session> session)
      -> asio::awaitable<std::shared_ptr<multiplex::Stream>> {
    multiplex::MuxError err;
    co_return co_await session->OpenStream("FTP", "c1", "d1", true, err);
  };
  // The near session opens the control stream. Its other end reaches the far router, which queues
  // it when no far server is set, and AcceptAtFar takes it from there.
  auto stream = io_.Await(strand, open(near_));
  mode.control = std::make_shared<FtpControl>(MuxFtpMode::kServer, strand, stream,
                                              platform::log::Root(), tasks_, settings_);
  // Registering under the stream's id lets the near router give this control the linked streams
  // that name it.
  Register(true, stream, mode.control);
  asio::co_spawn(
      strand, mode.control->RunWithClient(platform::stream::FromTcp(socket), EndpointsOf(*socket)),
      asio::detached);
  mode.farStream = AcceptAtFar();
  if (!mode.farStream) throw std::runtime_error("no control stream reached the far side");
  mode.far = AsPeer(mode.farStream);
  return mode;
}

std::shared_ptr<multiplex::Stream> FtpTest::OpenControlFromFar(const std::string& server) {
  {
    std::lock_guard lock(mutex_);
    // Set before the stream is opened, because the near router reads it under the lock when the
    // stream arrives and dials it.
    mode1Server_ = server;
  }
  auto open = [](std::shared_ptr<multiplex::Session> session)
      -> asio::awaitable<std::shared_ptr<multiplex::Stream>> {
    multiplex::MuxError err;
    co_return co_await session->OpenStream("FTP", "s1", "d2", true, err);
  };
  return io_.Await(farStrand_, open(far_));
}

FtpTest::Mode1 FtpTest::StartMode1(Listener& server) {
  Mode1 mode;
  mode.farStream = OpenControlFromFar(server.Address());
  mode.far = AsPeer(mode.farStream);
  mode.server = server.Accept();
  if (!mode.server) throw std::runtime_error("the control connection did not reach the server");
  return mode;
}

std::shared_ptr<Peer> FtpTest::OpenLinkedFromFar(
    const std::shared_ptr<multiplex::Stream>& farStream) {
  // The near router passes this linked stream to the control registered for farStream's id, or
  // closes it.
  auto open = [](std::shared_ptr<multiplex::Session> session,
                 std::shared_ptr<multiplex::Stream> control)
      -> asio::awaitable<std::shared_ptr<multiplex::Stream>> {
    multiplex::MuxError err;
    co_return co_await session->OpenLinkedStream(*control, true, err);
  };
  return AsPeer(io_.Await(farStrand_, open(far_, farStream)));
}

tcp::endpoint FtpTest::ServeBothModes(const std::string& deviceIp, const std::string& server) {
  {
    std::lock_guard lock(mutex_);
    // Once set, the far router starts a client-mode control for each stream instead of queueing
    // it.
    farServesAt_ = server;
  }
  auto strand = io_.NewStrand();
  device_ =
      std::make_shared<tcp::acceptor>(strand, tcp::endpoint(asio::ip::make_address(deviceIp), 0));
  asio::co_spawn(strand, AcceptClients(device_), asio::detached);
  return device_->local_endpoint();
}

asio::awaitable<void> FtpTest::AcceptClients(std::shared_ptr<tcp::acceptor> acceptor) {
  for (;;) {
    auto strand = io_.NewStrand();
    auto socket = std::make_shared<tcp::socket>(strand);
    error_code ec;
    // An accept error, such as the one after the destructor closes device_, ends the loop, and so
    // does a failed stream open.
    co_await acceptor->async_accept(*socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    multiplex::MuxError err;
    auto stream = co_await near_->OpenStream("FTP", "c1", "d1", true, err);
    if (err) co_return;
    auto control = std::make_shared<FtpControl>(MuxFtpMode::kServer, strand, stream,
                                                platform::log::Root(), tasks_, settings_);
    Register(true, stream, control);
    asio::co_spawn(strand,
                   control->RunWithClient(platform::stream::FromTcp(socket), EndpointsOf(*socket)),
                   asio::detached);
  }
}

}  // namespace orvane::connector::testing
