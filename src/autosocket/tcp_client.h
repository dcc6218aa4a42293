// An auto-reconnecting TCP client for the local peer of a plain CLS channel:
// when the peer ends or breaks its connection, the next read or write dials
// the same address again and carries on, so a local peer that restarts does
// not end the CLS connection.
//
// Threading: every Read and Write runs on the client's executor, which must be
// a strand (the channel's); one read and one write may be outstanding at once
// (the two directions of a relay). Close may be called from any thread.
// The setters are meant for the time before the client is shared.
//
// Unlike a plain socket, every dial (the first and each redial) is bounded by
// DialTimeout, and a client never comes back to life after Close: a redial
// that completes after Close is discarded.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/log/logger.h"
#include "platform/stream/stream.h"

namespace orvane::autosocket {

namespace asio = boost::asio;
using boost::system::error_code;

// The client's own failures, in the "autosocket" error category.
enum class ClientError : int {
  kMaxRetries = 1,  // "ErrMaxRetries": an operation used up its rounds
  kClosed = 2,      // "ErrErrClosed": the client was closed
};
const boost::system::error_category& ClientErrorCategory();
error_code make_error_code(ClientError e);

enum class Status : std::int32_t { kConnected = 1, kBroken = 2, kReconnecting = 3, kClosed = 4 };

class TCPClient final : public platform::stream::Stream,
                        public std::enable_shared_from_this<TCPClient> {
 public:
  using Duration = std::chrono::steady_clock::duration;
  static constexpr Duration kDefaultDialTimeout = std::chrono::seconds(10);

  // Resolves `address` ("host:port", IPv6 hosts in brackets) and dials it.
  static asio::awaitable<std::shared_ptr<TCPClient>> Dial(asio::any_io_executor strand,
                                                          std::string_view address, error_code& ec);
  // Dials `remote`; a redial later goes to this same endpoint.
  static asio::awaitable<std::shared_ptr<TCPClient>> DialTCP(asio::any_io_executor strand,
                                                             asio::ip::tcp::endpoint remote,
                                                             error_code& ec);

  // Reads some bytes; on a peer that ended or reset the connection, redials
  // and reads from the new connection.
  asio::awaitable<std::size_t> Read(asio::mutable_buffer buffer, error_code& ec);
  // Writes all bytes; on failure redials and writes them all again.
  asio::awaitable<std::size_t> WriteAll(asio::const_buffer buffer, error_code& ec);
  // Final: every later read and write fails with ClientError::kClosed.
  void Close() override;

  // Stream: ReadSome is Read, Write is WriteAll.
  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override;
  // Waits until a Read would not wait on the current connection: bytes came,
  // or it ended or failed, which the next Read then handles as its own
  // failure (a redial for an ended peer). Returns at once while no connection
  // is usable, the Read then deciding what to do. So a relay out of an idle
  // local peer needs no buffer.
  asio::awaitable<void> WaitReadable(error_code& ec) override;
  // Waits until the current connection takes bytes and gives its room;
  // returns at once while no connection is usable, the Write then
  // redialling.
  asio::awaitable<std::size_t> WaitWritable(error_code& ec) override;
  asio::awaitable<void> Write(asio::const_buffer buffer, error_code& ec) override;
  asio::any_io_executor Executor() override { return strand_; }

  Status GetStatus() const { return static_cast<Status>(status_.load()); }
  void SetMaxRetries(int count) { maxRetries_ = count; }
  int GetMaxRetries() const { return maxRetries_; }
  void SetRetryInterval(Duration interval) { retryInterval_ = interval; }
  Duration GetRetryInterval() const { return retryInterval_; }
  void SetDialTimeout(Duration timeout) { dialTimeout_ = timeout; }
  Duration GetDialTimeout() const { return dialTimeout_; }

  asio::ip::tcp::endpoint RemoteEndpoint() const { return remote_; }
  // The current connection's local endpoint (empty when it has none).
  asio::ip::tcp::endpoint LocalEndpoint() const;

  // Use Dial or DialTCP.
  TCPClient(asio::any_io_executor strand, asio::ip::tcp::socket socket,
            asio::ip::tcp::endpoint remote);

 private:
  enum class Op { kRead, kWrite };
  // The rounds of Read and WriteAll, at most maxRetries_: each hands the
  // current connection to `transfer`, or redials a broken one, with a pause
  // between rounds. `transfer` ends the call with a byte count, or gives
  // nothing to go on with the next round. A read logs a failed redial and
  // its used-up rounds; a write reports both through `ec` alone.
  template <class Transfer>
  asio::awaitable<std::size_t> Rounds(Op op, error_code& ec, Transfer transfer);
  asio::awaitable<error_code> Reconnect();
  asio::awaitable<void> Pause();
  void MarkBroken(std::uint64_t generation);

  asio::any_io_executor strand_;
  asio::ip::tcp::endpoint remote_;
  // Touched on the strand only; replaced by a redial.
  std::shared_ptr<asio::ip::tcp::socket> conn_;
  std::shared_ptr<asio::ip::tcp::socket> dialing_;
  std::uint64_t generation_ = 0;
  // What the last WaitReadable met instead of bytes, on the connection of
  // that generation, for the next Read: asio would not report an end again.
  error_code waitFailure_;
  std::uint64_t waitFailureGeneration_ = 0;
  // The last WaitReadable saw bytes on the connection of that generation.
  bool arrived_ = false;
  std::uint64_t arrivedGeneration_ = 0;
  // The room of the connection of that generation.
  platform::stream::SendRoom room_;
  std::uint64_t roomGeneration_ = 0;
  std::atomic<std::int32_t> status_{static_cast<std::int32_t>(Status::kConnected)};
  int maxRetries_ = 10;
  Duration retryInterval_ = std::chrono::milliseconds(10);
  Duration dialTimeout_ = kDefaultDialTimeout;
  platform::log::Logger log_;
};

}  // namespace orvane::autosocket

template <>
struct boost::system::is_error_code_enum<orvane::autosocket::ClientError> : std::true_type {};
