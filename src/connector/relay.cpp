#include "connector/relay.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <memory>

namespace orvane::connector {

namespace asio = boost::asio;
using boost::system::error_code;

asio::awaitable<CopyResult> Copy(platform::stream::Stream& from, platform::stream::Stream& to) {
  // A buffer only while bytes flow: an idle copy waits for its source
  // without one, and a read that did not fill it gives it back, since the
  // source had no more for now. Not zero-filled: a page is only touched
  // (and resident) once a read has reached it.
  std::unique_ptr<char[]> buffer;
  const std::size_t piece = std::min(kCopyPiece, std::max<std::size_t>(1, to.MaxWrite()));
  try {
    for (;;) {
      error_code readEc;
      if (!buffer) {
        co_await from.WaitReadable(readEc);
        if (readEc) co_return CopyResult{readEc, false};
        buffer = std::make_unique_for_overwrite<char[]>(piece);
      }
      std::size_t n = co_await from.ReadSome(asio::buffer(buffer.get(), piece), readEc);
      if (n > 0) {
        error_code writeEc;
        co_await to.Write(asio::buffer(buffer.get(), n), writeEc);
        if (writeEc) co_return CopyResult{writeEc, true};
      }
      if (readEc == asio::error::eof) co_return CopyResult{};
      if (readEc) co_return CopyResult{readEc, false};
      if (n < piece) buffer.reset();
    }
  } catch (const boost::system::system_error& e) {
    co_return CopyResult{e.code(), false};
  }
}

}  // namespace orvane::connector
