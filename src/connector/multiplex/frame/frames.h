// The frame records, one per type. A record is packed by its Pack operation
// (which checks, fills the header and stores the body, or changes nothing and
// returns the failure) and read by the Framer, which reuses one record per
// type for every frame it reads. A record's type is fixed by its class.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "connector/multiplex/frame/common.h"

namespace orvane::connector::multiplex::frame {

// Flag bits by type.
inline constexpr std::uint8_t kFlagActive = 0x1;   // OPEN, INFO
inline constexpr std::uint8_t kFlagLinked = 0x2;   // OPEN
inline constexpr std::uint8_t kFlagDeleted = 0x2;  // INFO
inline constexpr std::uint8_t kFlagStart = 0x1;    // SETTINGS
inline constexpr std::uint8_t kFlagSettingsAck = 0x2;
inline constexpr std::uint8_t kFlagAck = 0x1;  // PING, NTP

// The setting id of the initial window size, the only setting there is.
inline constexpr std::uint16_t kSettingInitialWindow = 4;
// The smallest initial window a SETTINGS frame may announce.
inline constexpr std::uint32_t kMinWindowSize = 16384;

// The body of a DATA frame, read straight from the transport: it yields
// exactly the frame's length and must be read to its end (or discarded)
// before the next frame is read.
class BodyReader {
 public:
  std::size_t Remaining() const { return remaining_; }
  // Reads up to buffer.size() bytes, at least one while any remain.
  asio::awaitable<std::size_t> ReadSome(std::span<std::uint8_t> buffer, Error& err);
  // Reads and drops what remains.
  asio::awaitable<Error> Discard();

 private:
  friend class Data;
  Stream* in_ = nullptr;
  std::size_t remaining_ = 0;
};

class Data final : public Frame {
 public:
  Data() : Frame(Type::Data) {}
  // The payload is referred to, not copied: it must outlive the write.
  Error Pack(frame::StreamId id, std::span<const std::uint8_t> payload);
  BodyReader& Reader() { return toRead_; }
  std::span<const std::uint8_t> Bytes() const { return toWrite_; }

 private:
  asio::awaitable<Error> ReadFrom(Stream& in) override;
  asio::awaitable<Error> WriteTo(Stream& out) override;
  BodyReader toRead_;
  std::span<const std::uint8_t> toWrite_;
};

class Open final : public Frame {
 public:
  Open() : Frame(Type::Open) {}
  Error Pack(frame::StreamId id, std::string_view clsType, std::string_view clsId,
             std::string_view orvId, frame::StreamId linkedId, bool active, bool linked);
  bool Active() const { return Flags().IsSet(kFlagActive); }
  bool Linked() const { return Flags().IsSet(kFlagLinked); }
  const std::string& ClsType() const { return clsType_; }
  const std::string& ClsId() const { return clsId_; }
  const std::string& OrvId() const { return orvId_; }
  // Belongs to this frame only when Linked(): a reused record keeps the id
  // of the last linked OPEN.
  frame::StreamId LinkedStrmId() const { return linkedStrmId_; }
  std::string String() const override;

 private:
  asio::awaitable<Error> ReadFrom(Stream& in) override;
  asio::awaitable<Error> WriteTo(Stream& out) override;
  std::string clsType_, clsId_, orvId_;
  frame::StreamId linkedStrmId_ = 0;
};

class Close final : public Frame {
 public:
  Close() : Frame(Type::Close) {}
  Error Pack(frame::StreamId id, frame::ErrorCode code);
  frame::ErrorCode ErrorCode() const { return ScratchWord(); }

 private:
  asio::awaitable<Error> ReadFrom(Stream& in) override;
  asio::awaitable<Error> WriteTo(Stream& out) override;
};

class WndInc final : public Frame {
 public:
  WndInc() : Frame(Type::WndInc) {}
  Error Pack(frame::StreamId id, std::uint32_t increment);
  std::uint32_t WindowIncrement() const { return ScratchWord(); }

 private:
  asio::awaitable<Error> ReadFrom(Stream& in) override;
  asio::awaitable<Error> WriteTo(Stream& out) override;
};

class Settings final : public Frame {
 public:
  Settings() : Frame(Type::Settings) {}
  // The window is stored also with `ack`, which sends no body.
  Error Pack(frame::StreamId id, bool start, bool ack, std::uint32_t initialWindow);
  bool Start() const { return Flags().IsSet(kFlagStart); }
  bool Ack() const { return Flags().IsSet(kFlagSettingsAck); }
  // The window of the last frame read that had one (the record is reused).
  std::uint32_t InitialWndSize() const { return initialWndSize_; }
  // Whether the frame read last carried the window setting.
  bool HasInitialWndSize() const { return hasInitialWndSize_; }

 private:
  asio::awaitable<Error> ReadFrom(Stream& in) override;
  asio::awaitable<Error> WriteTo(Stream& out) override;
  std::uint32_t initialWndSize_ = 0;
  bool hasInitialWndSize_ = false;
};

class Ping final : public Frame {
 public:
  Ping() : Frame(Type::Ping) {}
  Error Pack(frame::StreamId id, bool ack, std::uint64_t value);
  bool Ack() const { return Flags().IsSet(kFlagAck); }
  std::uint64_t Data() const { return data_; }

 private:
  asio::awaitable<Error> ReadFrom(Stream& in) override;
  asio::awaitable<Error> WriteTo(Stream& out) override;
  std::uint64_t data_ = 0;
};

class Ntp final : public Frame {
 public:
  Ntp() : Frame(Type::Ntp) {}
  // The packet is copied: an NTP frame is queued without waiting.
  Error Pack(frame::StreamId id, bool ack, std::span<const std::uint8_t> packet);
  bool Ack() const { return Flags().IsSet(kFlagAck); }
  const std::vector<std::uint8_t>& Bytes() const { return data_; }

 private:
  asio::awaitable<Error> ReadFrom(Stream& in) override;
  asio::awaitable<Error> WriteTo(Stream& out) override;
  std::vector<std::uint8_t> data_;
};

class Info final : public Frame {
 public:
  Info() : Frame(Type::Info) {}
  Error Pack(frame::StreamId id, std::string_view clsType, std::string_view userId,
             std::string_view deviceId, std::string_view protocolInfo, bool active, bool deleted);
  bool Active() const { return Flags().IsSet(kFlagActive); }
  bool Deleted() const { return Flags().IsSet(kFlagDeleted); }
  const std::string& ClsType() const { return clsType_; }
  const std::string& UserId() const { return userId_; }
  const std::string& DeviceId() const { return deviceId_; }
  const std::string& ProtocolInfo() const { return protocolInfo_; }

 private:
  asio::awaitable<Error> ReadFrom(Stream& in) override;
  asio::awaitable<Error> WriteTo(Stream& out) override;
  std::string clsType_, userId_, deviceId_, protocolInfo_;
};

// Any other type, or any frame of a version other than 1: its body is read
// past. Its header is the one read, with the type number it gave.
class Unknown final : public Frame {
 public:
  Unknown() : Frame(Type::Unknown) {}

 private:
  asio::awaitable<Error> ReadFrom(Stream& in) override;
  asio::awaitable<Error> WriteTo(Stream& out) override;
};

}  // namespace orvane::connector::multiplex::frame
