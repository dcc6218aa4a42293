#include "connector/multiplex/frame/frames.h"

namespace orvane::connector::multiplex::frame {

// A failed read is not reported here: the next header read meets it.
asio::awaitable<Error> Unknown::ReadFrom(Stream& in) {
  std::vector<std::uint8_t> body;
  co_await ReadBody(in, body);
  co_return Error{};
}

asio::awaitable<Error> Unknown::WriteTo(Stream&) {
  co_return Error::New("cannot write unknown frame");
}

}  // namespace orvane::connector::multiplex::frame
