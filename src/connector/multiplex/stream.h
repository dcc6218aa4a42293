// One bidirectional byte stream inside a session, with its own flow control.
// A stream ends by a reset in either direction; its reads deliver the bytes
// already received and then the error of its latest close, which every later
// read and write returns.
//
// Reads and writes may run at once; every operation may be called from any
// task (they move to the session's strand).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <memory>
#include <string>

#include "connector/multiplex/errors.h"
#include "connector/multiplex/frame/common.h"

namespace orvane::connector::multiplex {

class Session;

class Stream {
 public:
  virtual ~Stream() = default;

  // Resets the stream with code 4 "stream closed" without waiting for I/O;
  // a second call does nothing.
  virtual void Close() = 0;
  // True once the CLOSE of the local reset has been written (or dropped by
  // the session's end).
  virtual bool Closed() const = 0;
  virtual const std::string& ClsType() const = 0;
  virtual const std::string& DeviceId() const = 0;
  virtual frame::StreamId Id() const = 0;
  // True for a stream the peer opened with the linked flag.
  virtual bool IsLinked() const = 0;
  // The id that OPEN carried (0 when not linked).
  virtual frame::StreamId LinkedStreamId() const = 0;
  // Takes at least one received byte, waiting while there is none; gives the
  // peer as many bytes of window back.
  virtual boost::asio::awaitable<std::size_t> Read(boost::asio::mutable_buffer buffer,
                                                   MuxError& err) = 0;
  // Waits until a Read would not wait (bytes came, or the stream failed), so
  // that a reader needs no buffer while the stream is idle.
  virtual boost::asio::awaitable<void> WaitReadable() = 0;
  virtual std::shared_ptr<multiplex::Session> Session() const = 0;
  virtual const std::string& UserId() const = 0;
  // Sends all of `data` within the send window, in frames of at most 65,535
  // bytes; returns the bytes of the frames the writer took. The writer takes
  // a frame by copying it for the transport, so `data` is free again on
  // return; a transport write failing after that ends the session, and the
  // stream's next call reports it.
  virtual boost::asio::awaitable<std::size_t> Write(boost::asio::const_buffer data,
                                                    MuxError& err) = 0;
  // The session's strand.
  virtual boost::asio::any_io_executor Executor() const = 0;
  // The send window the stream started with: the window the peer announced.
  virtual std::uint32_t PeerWindowSize() const = 0;
};

}  // namespace orvane::connector::multiplex
