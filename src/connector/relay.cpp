#include "connector/relay.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane::connector {

namespace asio = boost::asio;
using boost::system::error_code;

asio::awaitable<CopyResult> Copy(platform::stream::Stream& from, platform::stream::Stream& to) {
  const std::size_t most = std::min(kCopyPiece, std::max<std::size_t>(1, to.MaxWrite()));
  try {
    for (;;) {
      // No piece while either side waits: while `from` has nothing, and
      // while `to` takes nothing (the bytes stay in the kernel's buffers).
      // And no more than `to` takes at once, so that the piece goes back
      // after the write rather than waiting with it.
      error_code readEc;
      co_await from.WaitReadable(readEc);
      if (readEc) co_return CopyResult{readEc, false};
      error_code writeEc;
      const std::size_t room = co_await to.WaitWritable(writeEc);
      if (writeEc) co_return CopyResult{writeEc, true};
      // The other tasks of the thread have their turn here, before the piece
      // is taken: the read after a wait that saw bytes, and a write with
      // room, go through without one, so a piece is out only while bytes
      // move through this copy.
      co_await asio::post(asio::use_awaitable);
      Piece piece = TakePiece(std::min(most, room));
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
