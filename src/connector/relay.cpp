#include "connector/relay.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>

namespace orvane::connector {

namespace asio = boost::asio;
using boost::system::error_code;

asio::awaitable<CopyResult> Copy(platform::stream::Stream& from, platform::stream::Stream& to) {
  const std::size_t most = std::min(kCopyPiece, std::max<std::size_t>(1, to.MaxWrite()));
  try {
    for (;;) {
      // No piece while either side waits: while `from` has nothing, and
      // while `to` takes nothing (the bytes stay in the kernel's buffers).
      error_code readEc;
      co_await from.WaitReadable(readEc);
      if (readEc) co_return CopyResult{readEc, false};
      error_code writeEc;
      co_await to.WaitWritable(writeEc);
      if (writeEc) co_return CopyResult{writeEc, true};
      Piece piece = TakePiece(most);
      std::size_t n = co_await from.ReadSome(asio::buffer(piece.data(), piece.size()), readEc);
      if (n > 0) {
        co_await to.Write(asio::buffer(piece.data(), n), writeEc);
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
