/*
 * Implements the reconnecting client. Read and WriteAll both go through Rounds, which reads the
 * shared atomic status each round, hands the current socket and its generation to a transfer
 * lambda, and redials through Reconnect when the status is broken. A transfer that meets a broken
 * peer marks the status broken for its own generation, so the next round redials. Each redial
 * swaps conn_ and bumps generation_, so results from a replaced socket can be told apart.
 * WaitReadable and WaitWritable leave arrival, failure and send-room facts, each tagged with a
 * generation, for the next Read or Write. Close sets the status first and closes the sockets on
 * the strand.
 */
#include "autosocket/tcp_client.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <utility>

#include "autosocket/dial.h"

namespace orvane::autosocket {
namespace {

using asio::ip::tcp;

class ClientErrorCategoryImpl final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "autosocket"; }
  std::string message(int value) const override {
    // Values outside the two enumerators fall through to "unknown error".
    switch (static_cast<ClientError>(value)) {
      case ClientError::kMaxRetries:
        return "ErrMaxRetries";
      case ClientError::kClosed:
        return "ErrErrClosed";
    }
    return "unknown error";
  }
};

platform::log::Logger ClientLog() { return platform::log::Root().With({{"ctx", "autosocket"}}); }

// A peer that went away: worth a redial. Anything else is reported as it is.
bool IsBrokenConnection(const error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe;
}

std::string EndpointText(const tcp::endpoint& endpoint) {
  return JoinHostPort(endpoint.address().to_string(), endpoint.port());
}

constexpr std::int32_t Raw(Status s) { return static_cast<std::int32_t>(s); }

}  // namespace

const boost::system::error_category& ClientErrorCategory() {
  static const ClientErrorCategoryImpl category;
  return category;
}

error_code make_error_code(ClientError e) {
  return error_code(static_cast<int>(e), ClientErrorCategory());
}

TCPClient::TCPClient(asio::any_io_executor strand, tcp::socket socket, tcp::endpoint remote)
    : strand_(std::move(strand)),
      remote_(std::move(remote)),
      conn_(std::make_shared<tcp::socket>(std::move(socket))),
      log_(ClientLog()) {}

asio::awaitable<std::shared_ptr<TCPClient>> TCPClient::Dial(asio::any_io_executor strand,
                                                            std::string_view address,
                                                            error_code& ec) {
  ec = {};
  std::string host(address);
  std::string port;
  // The split is at the last colon: "[::1]:8080" gives host "[::1]", then "::1", and port "8080";
  // an address with no colon stays whole as the host, with an empty port.
  if (auto colon = host.rfind(':'); colon != std::string::npos) {
    port = host.substr(colon + 1);
    host.resize(colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  tcp::resolver resolver(strand);
  auto endpoints =
      co_await resolver.async_resolve(host, port, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return nullptr;
  // The first address that accepts wins, as a redial later reuses it.
  for (const auto& entry : endpoints) {
    // Each failed endpoint overwrites `ec`, so when all fail, the last one's error is reported.
    auto client = co_await DialTCP(strand, entry.endpoint(), ec);
    if (!ec) co_return client;
  }
  co_return nullptr;
}

asio::awaitable<std::shared_ptr<TCPClient>> TCPClient::DialTCP(asio::any_io_executor strand,
                                                               tcp::endpoint remote,
                                                               error_code& ec) {
  tcp::socket socket(strand);
  // The client does not exist yet, so the first dial uses kDefaultDialTimeout; redials use
  // dialTimeout_.
  co_await ConnectTcp(socket, remote, kDefaultDialTimeout, ec);
  if (ec) co_return nullptr;
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  auto client = std::make_shared<TCPClient>(strand, std::move(socket), remote);
  client->log_.Debug("Connected", {{"local", EndpointText(client->LocalEndpoint())}});
  co_return client;
}

tcp::endpoint TCPClient::LocalEndpoint() const {
  error_code ignored;
  return conn_->local_endpoint(ignored);
}

void TCPClient::MarkBroken(std::uint64_t generation) {
  // A failure on a connection that a redial has replaced already says
  // nothing about the new one.
  if (generation != generation_) return;
  auto expected = Raw(Status::kConnected);
  // Only Connected moves to Broken, so a status that is already Reconnecting or Closed is kept.
  status_.compare_exchange_strong(expected, Raw(Status::kBroken));
}

asio::awaitable<void> TCPClient::Pause() {
  asio::steady_timer timer(strand_, retryInterval_);
  error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

template <class Transfer>
asio::awaitable<std::size_t> TCPClient::Rounds(Op op, error_code& ec, Transfer transfer) {
  // A maxRetries_ of zero or less skips the loop and reports kMaxRetries at once.
  for (int round = 0; round < maxRetries_; ++round) {
    ec = {};
    switch (static_cast<Status>(status_.load())) {
      case Status::kClosed:
        ec = ClientError::kClosed;
        co_return 0;
      case Status::kConnected: {
        // Copies: a redial by the other direction may replace both meanwhile.
        if (auto n = co_await transfer(conn_, generation_)) co_return *n;
        break;
      }
      case Status::kBroken:
        // A clear code, including the case where another task holds the redial, goes on to the
        // next round, which sees the new status.
        if (auto err = co_await Reconnect()) {
          ec = err;
          if (op == Op::kRead) log_.Debug("After reconnect with err", {{"err", ec.message()}});
          co_return 0;
        }
        break;
      // The other direction is redialling: this round only pauses and looks again.
      case Status::kReconnecting:
        break;
    }
    // There is no pause after the last round; with the defaults, 10 rounds give at most 9 pauses
    // of 10 ms.
    if (round < maxRetries_ - 1) co_await Pause();
  }
  ec = ClientError::kMaxRetries;
  if (op == Op::kRead) log_.Debug("After read err", {{"err", ec.message()}});
  co_return 0;
}

asio::awaitable<std::size_t> TCPClient::Read(asio::mutable_buffer buffer, error_code& ec) {
  co_return co_await Rounds(
      Op::kRead, ec,
      [&](std::shared_ptr<tcp::socket> conn,
          std::uint64_t generation) -> asio::awaitable<std::optional<std::size_t>> {
        std::size_t n = 0;
        // Right after a WaitReadable that saw bytes they are read at once:
        // the wait was this read's trip through the executor.
        const bool arrived = std::exchange(arrived_, false) && arrivedGeneration_ == generation;
        // A stored failure from the current generation becomes this read's error without touching
        // the socket; one from an older generation is dropped.
        if (error_code waited = std::exchange(waitFailure_, {});
            waited && waitFailureGeneration_ == generation) {
          ec = waited;
        } else if (auto now =
                       arrived ? platform::stream::ReceiveNow(*conn, buffer, ec) : std::nullopt) {
          n = *now;
        } else {
          // Taken when no arrival was seen or ReceiveNow gave no count.
          n = co_await conn->async_read_some(buffer, asio::redirect_error(asio::use_awaitable, ec));
        }
        if (!ec) co_return n;
        log_.Debug("Read with err", {{"err", ec.message()}});
        if (GetStatus() == Status::kClosed) {
          ec = ClientError::kClosed;
          co_return 0;
        }
        // An ended or reset peer is marked broken, so the next round redials. Any other error on
        // the current connection ends the read with that error. An error from a connection a
        // redial has replaced starts a new round on the new connection.
        if (IsBrokenConnection(ec)) {
          MarkBroken(generation);
        } else if (generation == generation_) {
          co_return 0;
        }
        co_return std::nullopt;
      });
}

asio::awaitable<std::size_t> TCPClient::WriteAll(asio::const_buffer buffer, error_code& ec) {
  co_return co_await Rounds(
      Op::kWrite, ec,
      [&](std::shared_ptr<tcp::socket> conn,
          std::uint64_t generation) -> asio::awaitable<std::optional<std::size_t>> {
        co_await platform::stream::WriteAll(*conn, buffer, ec);
        // Room is counted only for the connection it was measured on: a failed write forgets it,
        // and a full write takes off its size.
        if (generation == roomGeneration_) {
          if (ec) {
            room_.Forget();
          } else {
            room_.Took(buffer.size());
          }
        }
        if (!ec) co_return buffer.size();
        log_.Debug("Write with err", {{"err", ec.message()}});
        // Unlike a read, every write error counts as a broken connection.
        MarkBroken(generation);
        co_return std::nullopt;
      });
}

asio::awaitable<error_code> TCPClient::Reconnect() {
  auto expected = Raw(Status::kBroken);
  // Only the task that moves Broken to Reconnecting dials, so the two directions never redial at
  // once.
  if (!status_.compare_exchange_strong(expected, Raw(Status::kReconnecting))) {
    co_return error_code{};  // another task redials, or has done so
  }
  error_code ec;
  // dialing_ lets Close reach the socket that is being dialled; the local copy keeps that socket
  // alive after dialing_ is reset.
  dialing_ = std::make_shared<tcp::socket>(strand_);
  auto dialing = dialing_;
  co_await ConnectTcp(*dialing, remote_, dialTimeout_, ec);
  dialing_.reset();
  if (ec) {
    expected = Raw(Status::kReconnecting);
    // Going back to Broken lets a later round redial. If Close set Closed meanwhile, the exchange
    // fails and kClosed is returned instead of the dial error.
    status_.compare_exchange_strong(expected, Raw(Status::kBroken));
    co_return GetStatus() == Status::kClosed ? error_code(ClientError::kClosed) : ec;
  }
  error_code ignored;
  dialing->set_option(tcp::no_delay(true), ignored);
  error_code closeEc;
  conn_->close(closeEc);
  if (closeEc) log_.Debug("Close error", {{"err", closeEc.message()}});
  conn_ = dialing;
  // Work started on the old connection carries the old generation, so its results no longer touch
  // the new connection's state.
  ++generation_;
  expected = Raw(Status::kReconnecting);
  if (!status_.compare_exchange_strong(expected, Raw(Status::kConnected))) {
    // Closed while dialling: the new connection must not outlive Close.
    conn_->close(ignored);
    co_return error_code(ClientError::kClosed);
  }
  co_return error_code{};
}

void TCPClient::Close() {
  log_.Debug("Closing");
  // The status is stored before the post, so a Reconnect that finishes before the posted close
  // runs fails its last exchange.
  status_.store(Raw(Status::kClosed));
  // shared_from_this keeps the client alive until the closing runs on the strand, the only place
  // conn_ and dialing_ are touched.
  asio::post(strand_, [self = shared_from_this()] {
    error_code ignored;
    self->conn_->shutdown(tcp::socket::shutdown_both, ignored);
    self->conn_->close(ignored);
    if (self->dialing_) self->dialing_->close(ignored);
  });
}

// Exceptions are turned into `ec`: asio throws when an operation starts in a
// coroutine that was cancelled already.
asio::awaitable<std::size_t> TCPClient::ReadSome(asio::mutable_buffer buffer, error_code& ec) {
  try {
    co_return co_await Read(buffer, ec);
  } catch (const boost::system::system_error& e) {
    ec = e.code();
  }
  co_return 0;
}

asio::awaitable<void> TCPClient::WaitReadable(error_code& ec) {
  ec = {};
  // There is nothing to wait on while no connection is usable or a stored failure is still to be
  // read.
  if (GetStatus() != Status::kConnected || waitFailure_) co_return;
  auto conn = conn_;
  const auto generation = generation_;
  // arrived_ is set before the check, so a socket that is readable at once returns with the flag
  // already set.
  arrivedGeneration_ = generation;
  arrived_ = true;
  if (platform::stream::ReadableNow(*conn)) co_return;
  arrived_ = false;
  error_code waited;
  try {
    co_await platform::stream::WaitReadable(*conn, waited);
  } catch (const boost::system::system_error& e) {
    ec = e.code();  // started in a cancelled coroutine
    co_return;
  }
  // A wait ended by a redial of the other direction says nothing about the
  // new connection.
  if (generation != generation_) co_return;
  if (waited) {
    waitFailure_ = waited;
    waitFailureGeneration_ = generation;
  } else {
    arrived_ = true;
  }
}

asio::awaitable<std::size_t> TCPClient::WaitWritable(error_code& ec) {
  ec = {};
  if (GetStatus() != Status::kConnected) co_return kUnknownRoom;
  auto conn = conn_;
  // A new generation starts its room count afresh.
  if (roomGeneration_ != generation_) {
    roomGeneration_ = generation_;
    room_.Forget();
  }
  error_code waited;
  try {
    co_return co_await room_.Wait(*conn, waited);
  } catch (const boost::system::system_error& e) {
    ec = e.code();  // started in a cancelled coroutine
  }
  // Anything else the wait met is the Write's to find and handle.
  co_return kUnknownRoom;
}

asio::awaitable<void> TCPClient::Write(asio::const_buffer buffer, error_code& ec) {
  try {
    co_await WriteAll(buffer, ec);
  } catch (const boost::system::system_error& e) {
    ec = e.code();
  }
}

}  // namespace orvane::autosocket
