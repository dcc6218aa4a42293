#include "connector/relay.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <vector>

namespace orvane::connector {

namespace asio = boost::asio;
using boost::system::error_code;

asio::awaitable<CopyResult> Copy(platform::stream::Stream& from, platform::stream::Stream& to) {
  std::vector<char> buffer(32 * 1024);
  try {
    for (;;) {
      error_code readEc;
      std::size_t n = co_await from.ReadSome(asio::buffer(buffer), readEc);
      if (n > 0) {
        error_code writeEc;
        co_await to.Write(asio::buffer(buffer.data(), n), writeEc);
        if (writeEc) co_return CopyResult{writeEc, true};
      }
      if (readEc == asio::error::eof) co_return CopyResult{};
      if (readEc) co_return CopyResult{readEc, false};
    }
  } catch (const boost::system::system_error& e) {
    co_return CopyResult{e.code(), false};
  }
}

}  // namespace orvane::connector
