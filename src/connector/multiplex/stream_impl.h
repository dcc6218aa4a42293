// A stream's own side, used by its session on the session's strand.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "connector/multiplex/buffer.h"
#include "connector/multiplex/condition.h"
#include "connector/multiplex/frame/frames.h"
#include "connector/multiplex/stream.h"
#include "connector/multiplex/window_manager.h"

namespace orvane::connector::multiplex {

class SessionImpl;

class StreamImpl final : public Stream, public std::enable_shared_from_this<StreamImpl> {
 public:
  // `ownWindow` bounds the receive buffer, `peerWindow` starts the send
  // window; `byPeer` marks a stream the peer opened.
  StreamImpl(std::shared_ptr<SessionImpl> session, frame::StreamId id, std::string clsType,
             std::string userId, std::string deviceId, std::uint32_t ownWindow,
             std::uint32_t peerWindow, bool byPeer);

  void Close() override;  // any thread
  bool Closed() const override { return closed_.load(); }
  const std::string& ClsType() const override { return clsType_; }
  const std::string& DeviceId() const override { return deviceId_; }
  frame::StreamId Id() const override { return id_; }
  bool IsLinked() const override { return isLinked_; }
  frame::StreamId LinkedStreamId() const override { return linkedStreamId_; }
  asio::awaitable<std::size_t> Read(asio::mutable_buffer buffer, MuxError& err) override;
  asio::awaitable<void> WaitReadable() override;
  std::shared_ptr<multiplex::Session> Session() const override;
  const std::string& UserId() const override { return userId_; }
  asio::awaitable<std::size_t> Write(asio::const_buffer data, MuxError& err) override;
  asio::any_io_executor Executor() const override;
  std::uint32_t PeerWindowSize() const override { return peerWindowSize_; }

  // For the session.
  // Whether the stream counts toward the cap of the peer's streams: one the
  // peer opened, from its entry until it leaves the table or its local
  // reset's CLOSE is written.
  bool CountsTowardCap() const { return counted_; }
  // Ends the counting; true when it counted until now.
  bool StopCounting() { return std::exchange(counted_, false); }
  void SetLinkedStream(frame::StreamId id) {
    linkedStreamId_ = id;
    isLinked_ = true;
  }
  // Fails reads and writes with `err`; sends nothing.
  void CloseWith(const MuxError& err);
  // The peer reset the stream.
  void HandleClose(const frame::Close& close);
  // Takes a DATA body; a transport failure is returned.
  asio::awaitable<platform::error::Error> HandleData(frame::Data& data);
  void HandleWndInc(const frame::WndInc& wndInc) { window_.Increment(wndInc.WindowIncrement()); }
  // The local reset: fails reads and writes, sends CLOSE with `code` without
  // waiting, and leaves the table 5 s later. At most once.
  void Reset(ErrorCode code, const MuxError& err);

  // For the writer.
  frame::Data& DataFrame() { return frData_; }
  void DataDone(const MuxError& result);
  ErrorCode ResetCode() const { return resetCode_; }
  void ResetDone() { closed_ = true; }
  // The window to give back in the next WNDINC; clears it.
  std::uint32_t TakeWindowUpdate();

 private:
  asio::awaitable<std::size_t> ReadHere(asio::mutable_buffer buffer, MuxError& err);
  asio::awaitable<std::size_t> WriteHere(asio::const_buffer data, MuxError& err);

  std::shared_ptr<SessionImpl> session_;
  frame::StreamId id_;
  std::string clsType_, userId_, deviceId_;
  frame::StreamId linkedStreamId_ = 0;
  bool isLinked_ = false;
  bool counted_;
  std::uint32_t peerWindowSize_;

  SendWindow window_;
  ReceiveBuffer buffer_;

  // Write holds it for its whole call; several writers take turns.
  bool writing_ = false;
  bool dataQueued_ = false;  // frData_ is with the writer
  MuxError dataResult_;
  Condition writerCond_;
  frame::Data frData_;

  std::uint32_t minWindowUpdate_;    // the smallest WNDINC sent
  std::uint32_t windowUpdate_ = 0;   // read bytes not yet given back
  bool windowUpdateQueued_ = false;  // a WNDINC is with the writer
  bool resetOnce_ = false;
  ErrorCode resetCode_ = 0;
  std::atomic<bool> closed_{false};
};

}  // namespace orvane::connector::multiplex
