#include "connector/mux_mode.h"

#include "connector/mux_ftp_mode.h"
#include "connector/mux_tcp_mode.h"

namespace orvane::connector {

std::shared_ptr<MuxMode> NewMuxMode(MuxChannelMode mode) {
  switch (mode) {
    case MuxChannelMode::kTcp:
    case MuxChannelMode::kHttpsProxy:  // forwarded as it is; only its announced name differs
      return std::make_shared<MuxTcpMode>();
    case MuxChannelMode::kFtp:
      return std::make_shared<MuxFtpHandling>();
  }
  return nullptr;
}

}  // namespace orvane::connector
