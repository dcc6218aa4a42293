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
#include <variant>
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
bool Repack(const Open& f, Open& out) {
  return !out.Pack(f.StreamId(), f.ClsType(), f.ClsId(), f.OrvId(), f.LinkedStrmId(), f.Active(),
                   f.Linked());
}
bool Repack(const Close& f, Close& out) { return !out.Pack(f.StreamId(), f.ErrorCode()); }
bool Repack(const WndInc& f, WndInc& out) { return !out.Pack(f.StreamId(), f.WindowIncrement()); }
bool Repack(const Settings& f, Settings& out) {
  if (!f.Ack() && !f.HasInitialWndSize()) return false;
  return !out.Pack(f.StreamId(), f.Start(), f.Ack(), f.InitialWndSize());
}
bool Repack(const Ping& f, Ping& out) { return !out.Pack(f.StreamId(), f.Ack(), f.Data()); }
bool Repack(const Ntp& f, Ntp& out) { return !out.Pack(f.StreamId(), f.Ack(), f.Bytes()); }
bool Repack(const Info& f, Info& out) {
  return !out.Pack(f.StreamId(), f.ClsType(), f.UserId(), f.DeviceId(), f.ProtocolInfo(),
                   f.Active(), f.Deleted());
}
// DATA bodies are read, not packed again; unknown frames cannot be written.
bool Repack(const Data&, Data&) { return false; }
bool Repack(const Unknown&, Unknown&) { return false; }

bool SameFields(const Open& x, const Open& y) {
  return x.ClsType() == y.ClsType() && x.ClsId() == y.ClsId() && x.OrvId() == y.OrvId() &&
         x.Linked() == y.Linked() && (!x.Linked() || x.LinkedStrmId() == y.LinkedStrmId());
}
bool SameFields(const Close& x, const Close& y) { return x.ErrorCode() == y.ErrorCode(); }
bool SameFields(const WndInc& x, const WndInc& y) {
  return x.WindowIncrement() == y.WindowIncrement();
}
bool SameFields(const Settings& x, const Settings& y) {
  return x.Ack() == y.Ack() && x.Start() == y.Start() &&
         (x.Ack() || x.InitialWndSize() == y.InitialWndSize());
}
bool SameFields(const Ping& x, const Ping& y) { return x.Data() == y.Data(); }
bool SameFields(const Ntp& x, const Ntp& y) { return x.Bytes() == y.Bytes(); }
bool SameFields(const Info& x, const Info& y) {
  return x.ClsType() == y.ClsType() && x.UserId() == y.UserId() && x.DeviceId() == y.DeviceId() &&
         x.ProtocolInfo() == y.ProtocolInfo();
}
bool SameFields(const Data&, const Data&) { return true; }
bool SameFields(const Unknown&, const Unknown&) { return true; }

// Writes `packed` and reads it back; the two must agree, the record read
// back being of the same type.
template <class T>
asio::awaitable<void> RoundTrip(asio::io_context& io, T& packed) {
  auto out = std::make_shared<MemoryStream>(io, Bytes{});
  Framer writer(out);
  Require(!(co_await writer.WriteFrame(packed)));
  Require(out->Output().size() == kHeaderSize + packed.Length());
  auto in = std::make_shared<MemoryStream>(io, out->Output());
  Framer reader(in);
  Error err;
  auto again = co_await reader.ReadFrame(err);
  Require(again.has_value());
  T** typed = std::get_if<T*>(&*again);
  Require(typed != nullptr && SameHeader(**typed, packed) && SameFields(**typed, packed));
  auto after = co_await reader.ReadFrame(err);
  Require(!after && err.Is(ErrEndOfInput()));
}

// A frame of version 1 is packed again from its fields and read back.
template <class T>
asio::awaitable<void> CheckRepacked(asio::io_context& io, const T& read) {
  T packed;
  if (read.Version() == 1 && Repack(read, packed)) co_await RoundTrip(io, packed);
}

// Reads the DATA body to its end, in chunks; false when the input ended
// inside it.
asio::awaitable<bool> ReadBody(BodyReader& reader, std::size_t length,
                               std::vector<std::uint8_t>& body) {
  Require(reader.Remaining() == length);
  std::size_t got = 0;
  Error err;
  while (reader.Remaining() > 0) {
    std::size_t n = co_await reader.ReadSome(body, err);
    got += n;
    if (err) break;
    Require(n > 0);
  }
  if (err) {
    Require(err.Is(ErrUnexpectedEnd()));
    co_return false;
  }
  Require(got == length);
  co_return true;
}

asio::awaitable<int> ReadAll(asio::io_context& io, std::shared_ptr<MemoryStream> in,
                             std::size_t chunk, bool readBodies, std::size_t size) {
  Framer framer(in);
  std::vector<std::uint8_t> body(chunk);
  for (;;) {
    Error err;
    auto frame = co_await framer.ReadFrame(err);
    if (!frame) {
      // The memory stream fails only by ending: every other failure is a
      // typed frame error.
      Require(err.Is(ErrEndOfInput()) || err.Is(ErrUnexpectedEnd()) || TypeOf(err).has_value());
      break;
    }
    const Frame& base = Base(*frame);
    Require(in->Consumed() <= size && base.Length() <= kMaxLength);
    Require(base.Version() == 1 || base.Type() == Type::Unknown);
    (void)base.String();
    if (Data** data = std::get_if<Data*>(&*frame)) {
      if (!readBodies) continue;
      bool whole = co_await ReadBody((*data)->Reader(), (*data)->Length(), body);
      if (!whole) break;
      continue;
    }
    auto check = std::visit([&io](auto* record) { return CheckRepacked(io, *record); }, *frame);
    co_await std::move(check);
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
