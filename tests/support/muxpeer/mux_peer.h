// The far-side multiplex peer (muxpeer.py) as a child process, driven by
// JSON commands on its standard input; what it sees comes back as lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "support/process/process.h"

namespace orvane::testsupport::muxpeer {

using namespace std::chrono_literals;

class MuxPeer {
 public:
  MuxPeer();
  std::uint16_t Port() const { return port_; }
  void Send(const std::string& json) { child_.WriteInput(json + "\n"); }
  bool Wait(const std::string& text, std::chrono::milliseconds timeout = 30s) const {
    return child_.WaitForOutput(text, timeout);
  }
  std::string Output() const { return child_.Output(); }
  // How many lines contain `text`.
  int Count(const std::string& text) const;
  // The STATUS line of stream `id` as "received=... unconsumed=... window=...".
  std::string Status(std::uint32_t id);

 private:
  testsupport::Child child_;
  std::uint16_t port_ = 0;
  int statusRounds_ = 0;
};

}  // namespace orvane::testsupport::muxpeer
