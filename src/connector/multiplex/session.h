// A session of the stream multiplexing protocol over one transport (in
// practice the TLS connection of a CLS channel): many streams at once, window
// settings, keep-alive pings, INFO announcements and NTP packets on stream 0.
//
// It runs on the transport's strand: a reader that decodes and dispatches
// every frame, a writer that is the only writer of the transport, and a
// pinger. It dies once, keeping its first cause, which every later call
// reports. Every operation may be called from any task.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connector/multiplex/config.h"
#include "connector/multiplex/errors.h"
#include "connector/multiplex/stream.h"
#include "platform/stream/stream.h"

namespace orvane::connector::multiplex {

class Session {
 public:
  virtual ~Session() = default;

  // The next stream the peer opened; on death, nothing and the cause.
  virtual boost::asio::awaitable<std::shared_ptr<Stream>> AcceptStream(MuxError& err) = 0;
  // Ends the session with "session closed"; the first call succeeds, every
  // later one returns "session closed".
  virtual MuxError Close() = 0;
  // Returns once the session has died.
  virtual boost::asio::awaitable<void> Dead() = 0;
  virtual const std::string& Name() const = 0;
  // A stream with the identity of `stream`, announced as linked to it.
  virtual boost::asio::awaitable<std::shared_ptr<Stream>> OpenLinkedStream(const Stream& stream,
                                                                           bool active,
                                                                           MuxError& err) = 0;
  // A new stream announced with these identity strings. Waits for room in
  // the write queue; fails with a packing error or on death.
  virtual boost::asio::awaitable<std::shared_ptr<Stream>> OpenStream(std::string clsType,
                                                                     std::string clsId,
                                                                     std::string orvId, bool active,
                                                                     MuxError& err) = 0;
  // Queues an INFO frame (waiting for room, not for its write).
  virtual boost::asio::awaitable<MuxError> SendInfo(std::string clsType, std::string userId,
                                                    std::string deviceId, std::string protocolInfo,
                                                    bool active, bool deleted) = 0;
  // Queues an NTP frame (waiting for room, not for its write).
  virtual boost::asio::awaitable<MuxError> SendNtp(std::vector<std::uint8_t> packet, bool ack) = 0;
  // Sends SETTINGS with the own window and waits for the peer's ack:
  // success also when the session dies first, "settings ack timeout" when
  // the ack does not come in time (the session goes on).
  virtual boost::asio::awaitable<MuxError> SendSettings(bool start) = 0;
  // Waits for death and returns the cause.
  virtual boost::asio::awaitable<MuxError> Wait() = 0;
  // The next NTP packet received, with its ack flag; "Timeout" after
  // `timeout` (none when 0 or less); the cause on death.
  virtual boost::asio::awaitable<std::vector<std::uint8_t>> WaitNtp(
      std::chrono::milliseconds timeout, bool& ack, MuxError& err) = 0;
};

// Builds and starts a session; without a config, all such sessions share
// one process-wide default config (and so one name).
std::shared_ptr<Session> NewSession(std::shared_ptr<platform::stream::Stream> transport,
                                    std::optional<Config> config, bool isClient);
// A session in the client role: stream ids 3, 5, 7, ...
std::shared_ptr<Session> Client(std::shared_ptr<platform::stream::Stream> transport, Config config);

}  // namespace orvane::connector::multiplex
