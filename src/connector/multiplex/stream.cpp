#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <limits>

#include "connector/multiplex/session_impl.h"
#include "connector/multiplex/stream_impl.h"

namespace orvane::connector::multiplex {

namespace {

// How long a locally reset stream stays in the table, so that the DATA the
// peer sent before it saw the CLOSE is absorbed by the stream.
constexpr std::chrono::seconds kRemovalDelay(5);

// The largest window update held back: below the smallest window a peer may
// announce (16,384), so that a peer never waits for one.
constexpr std::uint32_t kMaxHeldWindowUpdate = 8192;

}  // namespace

StreamImpl::StreamImpl(std::shared_ptr<SessionImpl> session, frame::StreamId id,
                       std::string clsType, std::string userId, std::string deviceId,
                       std::uint32_t ownWindow, std::uint32_t peerWindow, bool byPeer)
    : session_(std::move(session)),
      id_(id),
      clsType_(std::move(clsType)),
      userId_(std::move(userId)),
      deviceId_(std::move(deviceId)),
      counted_(byPeer),
      peerWindowSize_(peerWindow),
      window_(session_->Strand(), peerWindow),
      buffer_(session_->Strand(), ownWindow),
      writerCond_(session_->Strand()),
      minWindowUpdate_(std::clamp<std::uint32_t>(ownWindow / 4, 1, kMaxHeldWindowUpdate)) {}

std::shared_ptr<multiplex::Session> StreamImpl::Session() const { return session_; }

asio::any_io_executor StreamImpl::Executor() const { return session_->Strand(); }

void StreamImpl::Close() {
  asio::post(session_->Strand(),
             [self = shared_from_this()] { self->Reset(ErrCodeStreamClosed, ErrStreamClosed()); });
}

asio::awaitable<std::size_t> StreamImpl::Read(asio::mutable_buffer buffer, MuxError& err) {
  co_return co_await RunOn(session_->Strand(), ReadHere(buffer, err));
}

asio::awaitable<void> StreamImpl::WaitReadable() {
  co_await RunOn(session_->Strand(), buffer_.WaitReadable());
}

asio::awaitable<std::size_t> StreamImpl::ReadHere(asio::mutable_buffer buffer, MuxError& err) {
  std::size_t n = co_await buffer_.Read(
      std::span(static_cast<std::uint8_t*>(buffer.data()), buffer.size()), err);
  // The window goes back without waiting for the writer (a Read never waits
  // on the transport): a WNDINC not yet written takes these bytes too. A
  // closing stream gives nothing back.
  // Small updates wait until they add up to minWindowUpdate_: returned as
  // they come, they split the peer's window into ever smaller pieces, and so
  // its frames (a relay reading a 1-byte frame would return 1 byte, and the
  // peer would send one more frame of 1 byte). Meanwhile the peer keeps at
  // least its window less minWindowUpdate_, so it never stalls on them.
  if (n > 0 && !buffer_.Failed()) {
    windowUpdate_ = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{windowUpdate_} + n, 0xFFFFFFFF));
    if (!windowUpdateQueued_ && windowUpdate_ >= minWindowUpdate_) {
      windowUpdateQueued_ = true;
      session_->QueueStreamFrame(WriteItem::Kind::WndInc, shared_from_this());
    }
  }
  co_return n;
}

std::uint32_t StreamImpl::TakeWindowUpdate() {
  windowUpdateQueued_ = false;
  return std::exchange(windowUpdate_, 0);
}

asio::awaitable<std::size_t> StreamImpl::Write(asio::const_buffer data, MuxError& err) {
  co_return co_await RunOn(session_->Strand(), WriteHere(data, err));
}

asio::awaitable<std::size_t> StreamImpl::WriteHere(asio::const_buffer data, MuxError& err) {
  err = {};
  if (data.size() == 0) co_return 0;
  while (writing_) co_await writerCond_.Wait();
  writing_ = true;
  struct Turn {
    StreamImpl& stream;
    ~Turn() {
      stream.writing_ = false;
      stream.writerCond_.NotifyAll();
    }
  } turn{*this};
  auto self = shared_from_this();
  std::span bytes(static_cast<const std::uint8_t*>(data.data()), data.size());
  std::size_t written = 0;
  while (written < bytes.size()) {
    const std::size_t want = std::min(bytes.size() - written, frame::kMaxLength);
    std::size_t granted = window_.TryDecrement(want);
    if (granted == 0) granted = co_await window_.Decrement(want, err);
    if (err) break;
    if (platform::error::Error packErr = frData_.Pack(id_, bytes.subspan(written, granted))) {
      err = MuxError::New(ErrCodeInternal, "failed to pack DATA frame: " + packErr.Text());
      break;
    }
    // Mostly nothing waits ahead of the frame: its bytes go into the batch at
    // once, without a round through the writer task and back, and leave at
    // once unless a batch is on its way.
    bool appended = co_await session_->AppendData(frData_);
    if (appended) {
      written += granted;
      continue;
    }
    dataQueued_ = true;
    bool queued = co_await session_->QueueData(self);
    if (!queued) {
      dataQueued_ = false;
      err = ErrSessionClosed();
      break;
    }
    // The writer holds the caller's bytes until it calls DataDone: this wait
    // is not cut short by a cancellation.
    co_await writerCond_.WaitToEnd(dataQueued_);
    err = dataResult_;
    if (err) break;
    written += granted;
  }
  co_return written;
}

void StreamImpl::DataDone(const MuxError& result) {
  dataQueued_ = false;
  dataResult_ = result;
  writerCond_.NotifyAll();
}

void StreamImpl::CloseWith(const MuxError& err) {
  window_.SetError(err);
  buffer_.SetError(err);
}

void StreamImpl::HandleClose(const frame::Close& close) {
  CloseWith(MuxError::New(close.ErrorCode(), "stream reset by peer with remote error code: " +
                                                 std::to_string(close.ErrorCode())));
}

asio::awaitable<platform::error::Error> StreamImpl::HandleData(frame::Data& data) {
  if (data.Length() == 0) co_return platform::error::Error{};
  platform::error::Error err = co_await buffer_.ReadFrom(data.Reader());
  if (err.Is(ErrBufferFull())) {
    Reset(ErrCodeFlowControl, ErrFlowControl());
    co_return platform::error::Error{};
  }
  if (err.Is(ErrBufferClosed())) {
    Reset(ErrCodeStreamClosed, ErrStreamClosed());
    co_return platform::error::Error{};
  }
  co_return err;
}

void StreamImpl::Reset(ErrorCode code, const MuxError& err) {
  if (std::exchange(resetOnce_, true)) return;
  CloseWith(err);
  auto removal = std::make_shared<asio::steady_timer>(session_->Strand(), kRemovalDelay);
  removal->async_wait([removal, self = shared_from_this()](boost::system::error_code) {
    self->session_->RemoveStream(self->id_, self.get());
  });
  resetCode_ = code;
  session_->QueueStreamFrame(WriteItem::Kind::Reset, shared_from_this());
}

}  // namespace orvane::connector::multiplex
