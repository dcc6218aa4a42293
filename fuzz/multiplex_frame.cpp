// The multiplex frame decoder: fuzzed bytes read through the Framer frame by
// frame until it fails or the input ends. The first byte sets the size of the
// transport's reads (a header split over reads takes another path than a
// whole one) and how DATA bodies are consumed: in chunks, or left for the
// framer to skip. Every frame read is packed again from its decoded fields,
// written and read back, and must give the same fields; a frame the packer
// refuses is not compared.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "connector/multiplex/frame/error.h"
#include "connector/multiplex/frame/framer.h"
#include "connector/multiplex/memory_stream.h"

namespace asio = boost::asio;
using namespace orvane::connector::multiplex::frame;
using orvane::connector::multiplex::testing::Bytes;
using orvane::connector::multiplex::testing::MemoryStream;
using orvane::connector::multiplex::testing::Run;

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool SameHeader(const Frame& a, const Frame& b) {
  return a.Version() == b.Version() && a.Type() == b.Type() && a.StreamId() == b.StreamId() &&
         a.Length() == b.Length() && a.Flags().Bits() == b.Flags().Bits();
}

// Packs a record of the frame's type from its decoded fields; false when the
// packer refuses them or the type has no packer.
bool Repack(Frame& read, Open& open, Close& close, WndInc& wndInc, Settings& settings, Ping& ping,
            Ntp& ntp, Info& info, Frame*& packed) {
  Error err;
  switch (read.Type()) {
    case Type::Open: {
      auto& f = static_cast<Open&>(read);
      err = open.Pack(f.StreamId(), f.ClsType(), f.ClsId(), f.OrvId(), f.LinkedStrmId(), f.Active(),
                      f.Linked());
      packed = &open;
      break;
    }
    case Type::Close:
      err = close.Pack(read.StreamId(), static_cast<Close&>(read).ErrorCode());
      packed = &close;
      break;
    case Type::WndInc:
      err = wndInc.Pack(read.StreamId(), static_cast<WndInc&>(read).WindowIncrement());
      packed = &wndInc;
      break;
    case Type::Settings: {
      auto& f = static_cast<Settings&>(read);
      if (!f.Ack() && !f.HasInitialWndSize()) return false;
      err = settings.Pack(f.StreamId(), f.Start(), f.Ack(), f.InitialWndSize());
      packed = &settings;
      break;
    }
    case Type::Ping:
      err = ping.Pack(read.StreamId(), static_cast<Ping&>(read).Ack(),
                      static_cast<Ping&>(read).Data());
      packed = &ping;
      break;
    case Type::Ntp:
      err =
          ntp.Pack(read.StreamId(), static_cast<Ntp&>(read).Ack(), static_cast<Ntp&>(read).Bytes());
      packed = &ntp;
      break;
    case Type::Info: {
      auto& f = static_cast<Info&>(read);
      err = info.Pack(f.StreamId(), f.ClsType(), f.UserId(), f.DeviceId(), f.ProtocolInfo(),
                      f.Active(), f.Deleted());
      packed = &info;
      break;
    }
    default:
      return false;
  }
  return !err;
}

bool SameFields(const Frame& a, const Frame& b) {
  switch (a.Type()) {
    case Type::Open: {
      auto& x = static_cast<const Open&>(a);
      auto& y = static_cast<const Open&>(b);
      return x.ClsType() == y.ClsType() && x.ClsId() == y.ClsId() && x.OrvId() == y.OrvId() &&
             x.Linked() == y.Linked() && (!x.Linked() || x.LinkedStrmId() == y.LinkedStrmId());
    }
    case Type::Close:
      return static_cast<const Close&>(a).ErrorCode() == static_cast<const Close&>(b).ErrorCode();
    case Type::WndInc:
      return static_cast<const WndInc&>(a).WindowIncrement() ==
             static_cast<const WndInc&>(b).WindowIncrement();
    case Type::Settings: {
      auto& x = static_cast<const Settings&>(a);
      auto& y = static_cast<const Settings&>(b);
      return x.Ack() == y.Ack() && x.Start() == y.Start() &&
             (x.Ack() || x.InitialWndSize() == y.InitialWndSize());
    }
    case Type::Ping:
      return static_cast<const Ping&>(a).Data() == static_cast<const Ping&>(b).Data();
    case Type::Ntp:
      return static_cast<const Ntp&>(a).Bytes() == static_cast<const Ntp&>(b).Bytes();
    case Type::Info: {
      auto& x = static_cast<const Info&>(a);
      auto& y = static_cast<const Info&>(b);
      return x.ClsType() == y.ClsType() && x.UserId() == y.UserId() &&
             x.DeviceId() == y.DeviceId() && x.ProtocolInfo() == y.ProtocolInfo();
    }
    default:
      return true;
  }
}

// Writes `packed` and reads it back; the two must agree.
asio::awaitable<void> RoundTrip(asio::io_context& io, Frame& packed) {
  auto out = std::make_shared<MemoryStream>(io, Bytes{});
  Framer writer(out);
  Require(!(co_await writer.WriteFrame(packed)));
  Require(out->Output().size() == kHeaderSize + packed.Length());
  auto in = std::make_shared<MemoryStream>(io, out->Output());
  Framer reader(in);
  Error err;
  Frame* again = co_await reader.ReadFrame(err);
  Require(again != nullptr && SameHeader(*again, packed) && SameFields(*again, packed));
  co_await reader.ReadFrame(err);
  Require(err.Is(ErrEndOfInput()));
}

asio::awaitable<int> ReadAll(asio::io_context& io, std::shared_ptr<MemoryStream> in,
                             std::size_t chunk, bool readBodies, std::size_t size) {
  Framer framer(in);
  Open open;
  Close close;
  WndInc wndInc;
  Settings settings;
  Ping ping;
  Ntp ntp;
  Info info;
  std::vector<std::uint8_t> body(chunk);
  for (;;) {
    Error err;
    Frame* frame = co_await framer.ReadFrame(err);
    if (!frame) {
      // The memory stream fails only by ending: every other failure is a
      // typed frame error.
      Require(err.Is(ErrEndOfInput()) || err.Is(ErrUnexpectedEnd()) || TypeOf(err).has_value());
      break;
    }
    Require(in->Consumed() <= size && frame->Length() <= kMaxLength);
    (void)frame->String();
    if (frame->Type() == Type::Data && frame->Version() == 1) {
      BodyReader& reader = static_cast<Data*>(frame)->Reader();
      Require(reader.Remaining() == frame->Length());
      if (!readBodies) continue;
      std::size_t got = 0;
      while (reader.Remaining() > 0) {
        std::size_t n = co_await reader.ReadSome(body, err);
        got += n;
        if (err) break;
        Require(n > 0);
      }
      if (err) {
        Require(err.Is(ErrUnexpectedEnd()));
        break;
      }
      Require(got == frame->Length());
      continue;
    }
    Frame* packed = nullptr;
    if (frame->Version() == 1 &&
        Repack(*frame, open, close, wndInc, settings, ping, ntp, info, packed)) {
      co_await RoundTrip(io, *packed);
    }
  }
  co_return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 1 << 17) return 0;
  std::size_t piece = data[0] & 0x3F ? data[0] & 0x3F : 1 << 20;
  bool readBodies = (data[0] & 0x40) != 0;
  std::size_t chunk = data[0] & 0x80 ? 4096 : 3;
  asio::io_context io;
  auto in = std::make_shared<MemoryStream>(io, Bytes(data + 1, data + size), piece);
  Run(io, ReadAll(io, in, chunk, readBodies, size - 1));
  return 0;
}
