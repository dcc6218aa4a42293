// The session's own side: its state, its three tasks and what its streams
// call. Everything here runs on the session's strand unless marked.
#pragma once

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <deque>
#include <memory>

#include "connector/multiplex/condition.h"
#include "connector/multiplex/frame/framer.h"
#include "connector/multiplex/session.h"
#include "connector/multiplex/stream_map.h"
#include "platform/log/logger.h"

namespace orvane::connector::multiplex {

namespace asio = boost::asio;

// (g++ 12 destroys a temporary made inside a co_await expression twice: the
// coroutines here are called with exact types, never with a converted value.)
// Runs `task` on `strand` while the caller waits: every public operation runs
// there, at once when the caller is there already, else spawned there. A
// cancellation of the caller reaches the task on `strand` through a signal
// that the forwarding holds: co_spawn's own forwarding (Asio 1.81) posts a
// bare pointer into a handler that the caller's next operation destroys, so
// a cancellation that crossed the task's end wrote into freed memory.
template <class T>
asio::awaitable<T> RunOn(const asio::any_io_executor& strand, asio::awaitable<T> task) {
  if ((co_await asio::this_coro::executor) == strand) co_return co_await std::move(task);
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot caller = state.slot();
  // Without a slot there is no cancellation to forward (and co_spawn installs
  // no handler of its own).
  if (!caller.is_connected())
    co_return co_await asio::co_spawn(strand, std::move(task), asio::use_awaitable);
  auto forward = std::make_shared<asio::cancellation_signal>();
  // Cleared by the caller's resumption, before the caller goes on.
  caller.assign([forward, strand](asio::cancellation_type type) {
    asio::post(strand, [forward, type] { forward->emit(type); });
  });
  co_return co_await asio::co_spawn(
      strand, std::move(task), asio::bind_cancellation_slot(forward->slot(), asio::use_awaitable));
}

class StreamImpl;

// One entry of the writer's queue.
struct WriteItem {
  enum class Kind : std::uint8_t {
    Queued,   // a frame a caller queued when there was room (counted)
    Data,     // a stream's DATA record; the stream waits for the result (counted)
    Control,  // a CLOSE the reader queued to refuse a stream (own bound)
    Reset,    // a stream's CLOSE after its local reset (one per stream)
    WndInc,   // a stream's window update (one queued per stream at a time)
  };
  Kind kind;
  std::unique_ptr<frame::Frame> owned;  // Queued, Control
  std::shared_ptr<StreamImpl> stream;   // Data, Reset, WndInc
};

class SessionImpl final : public Session, public std::enable_shared_from_this<SessionImpl> {
 public:
  SessionImpl(std::shared_ptr<platform::stream::Stream> transport, Config config, bool isClient);
  // Starts the reader, the writer and the pinger.
  void Start();

  asio::awaitable<std::shared_ptr<Stream>> AcceptStream(MuxError& err) override;
  MuxError Close() override;  // any thread
  asio::awaitable<void> Dead() override;
  const std::string& Name() const override { return config_.SessionName; }
  asio::awaitable<std::shared_ptr<Stream>> OpenLinkedStream(const Stream& stream, bool active,
                                                            MuxError& err) override;
  asio::awaitable<std::shared_ptr<Stream>> OpenStream(std::string clsType, std::string clsId,
                                                      std::string orvId, bool active,
                                                      MuxError& err) override;
  asio::awaitable<MuxError> SendInfo(std::string clsType, std::string userId, std::string deviceId,
                                     std::string protocolInfo, bool active, bool deleted) override;
  asio::awaitable<MuxError> SendNtp(std::vector<std::uint8_t> packet, bool ack) override;
  asio::awaitable<MuxError> SendSettings(bool start) override;
  asio::awaitable<MuxError> Wait() override;
  asio::awaitable<std::vector<std::uint8_t>> WaitNtp(std::chrono::milliseconds timeout, bool& ack,
                                                     MuxError& err) override;

  // For the streams.
  const asio::any_io_executor& Strand() const { return strand_; }
  const platform::log::Logger& Log() const { return log_; }
  // Ends the session with `cause` unless it has ended; then returns
  // "session closed".
  MuxError Die(MuxError cause);
  // Removes the entry of `id` if it is `stream` (a later stream may have
  // taken the id).
  void RemoveStream(frame::StreamId id, const StreamImpl* stream);
  // Copies a packed DATA frame straight into the writer's next batch when no
  // frame is queued ahead of it and the batch has room; false when the frame
  // must be queued (QueueData). A frame alone in the batch lets the writer
  // take it before it returns.
  asio::awaitable<bool> AppendData(const frame::Data& data);
  // Queues the stream's DATA record once there is room; false on death.
  asio::awaitable<bool> QueueData(const std::shared_ptr<StreamImpl>& stream);
  // Queues a stream's CLOSE or window update without waiting.
  void QueueStreamFrame(WriteItem::Kind kind, std::shared_ptr<StreamImpl> stream);

 private:
  struct NtpPacket {
    bool ack;
    std::vector<std::uint8_t> data;
  };

  asio::awaitable<std::shared_ptr<Stream>> OpenHere(std::string clsType, std::string clsId,
                                                    std::string orvId, frame::StreamId linked,
                                                    bool active, MuxError& err);
  asio::awaitable<MuxError> SendSettingsHere(bool start);
  asio::awaitable<std::vector<std::uint8_t>> WaitNtpHere(std::chrono::milliseconds timeout,
                                                         bool& ack, MuxError& err);
  // Waits for room in the write queue; false on death.
  asio::awaitable<bool> WaitRoom();
  // Queues a frame once there is room; "session closed" on death.
  asio::awaitable<MuxError> Queue(std::unique_ptr<frame::Frame> frame);
  // Queues a CLOSE refusing a stream the peer opened, unless the reader has
  // queued too many that the writer has not yet written: then the refusal
  // goes unanswered. An error only when the CLOSE cannot be packed.
  MuxError Refuse(frame::StreamId id, ErrorCode code);
  void AddStream(const std::shared_ptr<StreamImpl>& stream);
  // The stream table's text, made only when the record is written.
  platform::log::Lazy StreamsText() const;
  void Perish(MuxError cause);

  asio::awaitable<void> Reader();
  // The handling of each record the reader gets; an error kills the session.
  asio::awaitable<MuxError> Handle(frame::Data& data);
  asio::awaitable<MuxError> Handle(frame::Open& open);
  asio::awaitable<MuxError> Handle(frame::Close& close);
  asio::awaitable<MuxError> Handle(frame::Settings& settings);
  asio::awaitable<MuxError> Handle(frame::Ping& ping);
  asio::awaitable<MuxError> Handle(frame::Ntp& ntp);
  asio::awaitable<MuxError> Handle(frame::WndInc& wndInc);
  asio::awaitable<MuxError> Handle(frame::Info& info);
  asio::awaitable<MuxError> Handle(frame::Unknown& unknown);
  MuxError HandleSettings(const frame::Settings& settings);
  asio::awaitable<void> Writer();
  // The next frame to write: acknowledgements first, then the queue.
  frame::Frame* Next(WriteItem& item, MuxError& err);
  void Done(WriteItem& item, const MuxError& result);
  asio::awaitable<void> Pinger();

  std::shared_ptr<platform::stream::Stream> transport_;
  asio::any_io_executor strand_;
  Config config_;
  platform::log::Logger log_;
  frame::Framer framer_;

  std::atomic<bool> dieOnce_{false};  // any thread
  bool dead_ = false;
  MuxError dieErr_;
  Condition deadCond_;

  bool firstStart_ = false;
  frame::StreamId lastId_;
  std::uint32_t peerWindowSize_;
  StreamMap streams_;
  std::size_t peerStreams_ = 0;  // entries that count toward the peer's cap

  std::deque<std::shared_ptr<StreamImpl>> accept_;
  Condition acceptCond_;
  std::deque<NtpPacket> ntp_;
  Condition ntpCond_;

  std::deque<WriteItem> queue_;
  std::size_t queued_ = 0;   // Queued and Data entries
  std::size_t control_ = 0;  // Control entries
  Condition room_;           // queued_ went down
  Condition work_;           // something to write
  // Acknowledgements to send are flags, so that the reader never waits for
  // the writer: SETTINGS acks by their start flag, the PING ack by its value.
  // So is the pinger's own PING, so that it never waits for room.
  std::uint32_t settingsAcks_[2] = {0, 0};
  bool pingAckDue_ = false;
  std::uint64_t pingAckValue_ = 0;
  bool pingDue_ = false;
  std::uint64_t pingValue_ = 0;
  frame::Settings settingsAck_;
  frame::Ping pingAck_;
  frame::Ping ping_;
  frame::Close close_;
  frame::WndInc wndInc_;

  // Acknowledgements received, one of each kept.
  bool settingsAcked_ = false;
  Condition settingsCond_;
  bool pingAcked_ = false;
  Condition pingerCond_;
};

}  // namespace orvane::connector::multiplex
