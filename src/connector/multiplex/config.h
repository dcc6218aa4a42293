// The settings of a session. A zero value means the default.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace orvane::connector::multiplex {

// The receive window of a stream unless the configuration names another.
inline constexpr std::uint32_t kDefaultWindowSize = 65535;

struct Config {
  // The own receive window of every stream, announced in SETTINGS
  // (kDefaultWindowSize).
  std::uint32_t MaxWindowSize = 0;
  // Streams opened by the peer and not yet accepted (128).
  std::uint32_t AcceptBacklog = 0;
  // Received NTP packets not yet taken (128).
  std::uint32_t NtpBacklog = 0;
  // Eight lower-case hexadecimal digits of random bytes.
  std::string SessionName;
  // Run on a task of its own for every start SETTINGS of the peer after its
  // first one.
  std::function<boost::asio::awaitable<void>()> StartSettingsHandler;
  // Frames that callers may queue for the writer before they wait (64).
  std::size_t WriteFrameQueueDepth = 0;
  std::chrono::milliseconds PingInterval{0};        // 300 s
  std::chrono::milliseconds PingAckTimeout{0};      // 10 s
  std::chrono::milliseconds SettingsAckTimeout{0};  // 10 s
  // Streams the peer may have open at once; its further OPENs are refused
  // with CLOSE code 9 (1024).
  std::uint32_t MaxPeerStreams = 0;
  // CLOSE frames the reader may queue to refuse streams before the writer
  // has written them; further refusals go unanswered (256).
  std::size_t ControlQueueDepth = 0;
};

// `config` with every zero field set to its default.
Config WithDefaults(Config config);

}  // namespace orvane::connector::multiplex
