/*
 * Starts muxpeer.py under python3 with a pipe for its input, reads the port it announces, and
 * answers status queries by counting and searching the lines the script prints.
 */
#include "support/muxpeer/mux_peer.h"

#include <sstream>
#include <stdexcept>
#include <thread>

namespace orvane::testsupport::muxpeer {

MuxPeer::MuxPeer()
    : child_({"python3", std::string(ORVANE_SOURCE_DIR) + "/tests/support/muxpeer/muxpeer.py"},
             {.input_pipe = true}) {
  if (!child_.WaitForOutput("LISTEN ")) throw std::runtime_error("the peer did not start");
  std::string out = child_.Output();
  // The port follows "LISTEN ", which is seven characters long, and stoi stops at the first
  // non-digit, so "LISTEN 40123\n" gives 40123.
  port_ = static_cast<std::uint16_t>(std::stoi(out.substr(out.find("LISTEN ") + 7)));
}

int MuxPeer::Count(const std::string& text) const {
  std::istringstream lines(child_.Output());
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(text) != std::string::npos) ++count;
  }
  return count;
}

std::string MuxPeer::Status(std::uint32_t id) {
  int before = Count("STATUS-END");
  Send(R"({"op":"status"})");
  // Waits for one STATUS-END line more than before the request, checking every 20 ms for at most
  // 200 rounds (about four seconds), then searches whatever has arrived.
  for (int i = 0; i < 200 && Count("STATUS-END") == before; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  std::string out = child_.Output();
  std::string key = "STATUS " + std::to_string(id) + " ";
  // rfind takes the newest STATUS line for the stream, so older reports in the output are ignored.
  auto at = out.rfind(key);
  if (at == std::string::npos) return "";
  auto end = out.find('\n', at);
  return out.substr(at + key.size(), end - at - key.size());
}

}  // namespace orvane::testsupport::muxpeer
