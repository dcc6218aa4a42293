// The codec object: reads typed frames from a transport and writes packed
// ones to it. One task reads and one writes (its frames may be added by
// others on the writer's strand); the two sides share nothing.
#pragma once

#include <memory>
#include <optional>
#include <variant>

#include "connector/multiplex/frame/buffers.h"
#include "connector/multiplex/frame/frames.h"

namespace orvane::connector::multiplex::frame {

// A frame read: the record that holds it, named by its own type, so that
// what is done with a frame follows from the record that was read (a visit),
// never from a type number beside it.
using AnyFrame =
    std::variant<Data*, Open*, Close*, Settings*, Ping*, Ntp*, WndInc*, Info*, Unknown*>;
// What every record has: the header, the text form.
const Frame& Base(const AnyFrame& frame);

class Framer {
 public:
  explicit Framer(std::shared_ptr<Stream> transport);

  // Reads the next frame. The frame is one of the framer's own records and
  // stays valid until the next call; a DATA body not consumed by then is
  // dropped. Fails (nothing, and `err`) with a frame error (see error.h),
  // ErrEndOfInput at a clean end between frames, ErrUnexpectedEnd inside one,
  // or the transport's error.
  asio::awaitable<std::optional<AnyFrame>> ReadFrame(Error& err);
  // Writes a packed frame; the record must not change until this returns.
  asio::awaitable<Error> WriteFrame(Frame& frame);
  // Writing several frames in one write of the transport: Add copies a
  // packed frame (the record is free again when it returns), Flush writes
  // what was added, in order. Frames added while a Flush is on its way wait
  // for the next one.
  asio::awaitable<Error> Add(Frame& frame);
  // Add for a packed DATA frame, which cannot fail: no coroutine on the way
  // of every payload.
  void AddData(const Data& data);
  asio::awaitable<Error> Flush();
  // The bytes added and not yet handed to a Flush.
  std::size_t Added() const { return out_.Size(); }

 private:
  // The record that reads a frame of this header.
  AnyFrame RecordFor(const Header& header);

  ReadBuffer in_;
  WriteCollector out_;
  std::array<std::uint8_t, kHeaderSize> header_{};
  Open open_;
  Close close_;
  Data data_;
  WndInc wndInc_;
  Settings settings_;
  Unknown unknown_;
  Info info_;
  Ping ping_;
  Ntp ntp_;
};

}  // namespace orvane::connector::multiplex::frame
