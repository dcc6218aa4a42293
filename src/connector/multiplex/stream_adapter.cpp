#include "connector/multiplex/stream_adapter.h"

#include <algorithm>

namespace orvane::connector::multiplex {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

class Category final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "multiplex"; }
  std::string message(int) const override { return "multiplex stream failed"; }
};

class Adapter final : public platform::stream::Stream {
 public:
  explicit Adapter(std::shared_ptr<multiplex::Stream> stream) : stream_(std::move(stream)) {}

  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override {
    ec = {};
    MuxError err;
    std::size_t n = co_await stream_->Read(buffer, err);
    if (err) ec = Failed(err);
    co_return n;
  }

  asio::awaitable<void> WaitReadable(error_code& ec) override {
    ec = {};
    co_await stream_->WaitReadable();
  }

  asio::awaitable<void> Write(asio::const_buffer buffer, error_code& ec) override {
    ec = {};
    MuxError err;
    co_await stream_->Write(buffer, err);
    if (err) ec = Failed(err);
  }

  // Half the send window, so that a piece leaves as one frame while the one
  // before it is still on its way: with pieces of the whole window each would
  // wait for the window of the one before, and with larger ones the last
  // bytes of each window would leave as frames of their own.
  std::size_t MaxWrite() const override {
    return std::max<std::uint32_t>(1, stream_->PeerWindowSize() / 2);
  }

  void Close() override { stream_->Close(); }
  asio::any_io_executor Executor() override { return stream_->Executor(); }

  std::string ErrorText(const error_code& ec) const override {
    return ec.category() == StreamCategory() ? text_ : ec.message();
  }

 private:
  error_code Failed(const MuxError& err) {
    text_ = err.Text();
    return {1, StreamCategory()};
  }

  std::shared_ptr<multiplex::Stream> stream_;
  std::string text_;  // the latest failure; a stream's errors are sticky
};

}  // namespace

const boost::system::error_category& StreamCategory() {
  static const Category category;
  return category;
}

std::shared_ptr<platform::stream::Stream> AsPlatformStream(std::shared_ptr<Stream> stream) {
  return std::make_shared<Adapter>(std::move(stream));
}

}  // namespace orvane::connector::multiplex
