/*
 * Checks the framer against hand-written hex frames: each golden vector is packed, written through
 * a MemoryStream and compared byte for byte, then read back whole and one byte at a time and its
 * fields checked. The Reader and Write helpers drive a Framer over a MemoryStream on a private
 * io_context through Run, so each step ends before the test goes on. Further tests feed bad,
 * unknown or truncated frames and compare the typed error, its text and how much input the read
 * took. The pack tests check the order of argument checks, the boundary values and that a failing
 * Pack leaves the record as it was.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "connector/multiplex/frame/error.h"
#include "connector/multiplex/frame/framer.h"
#include "connector/multiplex/memory_stream.h"

namespace orvane::connector::multiplex::frame {
namespace {

using testing::Bytes;
using testing::FromHex;
using testing::MemoryStream;
using testing::Run;
using testing::ToHex;

// The outcome of one ReadFrame: the variant as returned, a pointer to its common Frame side, and
// the error. `frame` stays null when the read failed, which the violation tests check.
struct Read {
  std::optional<AnyFrame> any;
  Frame* frame = nullptr;  // the record's common side, when read
  Error err;
};

// Reads frames from `hex` in pieces of `piece` bytes.
class Reader {
 public:
  // The default piece of 1 MiB hands a whole vector over in one transport read. A piece of 1 hands
  // out one byte per read, so the framer must cope with partial reads and Consumed shows exactly
  // where it stopped.
  explicit Reader(const std::string& hex, std::size_t piece = 1 << 20)
      : stream_(std::make_shared<MemoryStream>(io_, FromHex(hex), piece)), framer_(stream_) {}

  // The lambda takes the framer by reference and is called at once, so the coroutine holds it as a
  // parameter. std::visit turns whichever record pointer came back into its Frame base. The
  // pointer refers to a record the framer reuses (see LenientBodies), so it is only good until the
  // next Next.
  Read Next() {
    return Run(io_, [](Framer& framer) -> asio::awaitable<Read> {
      Read read;
      read.any = co_await framer.ReadFrame(read.err);
      if (read.any) read.frame = std::visit([](Frame* record) { return record; }, *read.any);
      co_return read;
    }(framer_));
  }
  // Counts the bytes the stream has handed out, not the bytes the framer decoded. This is how the
  // tests see whether a body was read.
  std::size_t Consumed() const { return stream_->Consumed(); }

 private:
  // Declared first so that it exists before stream_ is built with a reference to it.
  asio::io_context io_;
  std::shared_ptr<MemoryStream> stream_;
  Framer framer_;
};

struct Written {
  std::string hex;
  int writes = 0;
  Error err;
};

// Packs nothing itself: it writes an already packed frame into a stream with empty input. It
// returns the hex of all bytes written and the number of Write calls, so a frame split over
// several writes shows.
Written Write(Frame& frame) {
  asio::io_context io;
  auto stream = std::make_shared<MemoryStream>(io, Bytes{});
  Framer framer(stream);
  Written written;
  written.err = Run(io, framer.WriteFrame(frame));
  written.hex = ToHex(stream->Output());
  written.writes = stream->Writes();
  return written;
}

// One golden vector per frame type: packing gives exactly these bytes, and
// reading them (whole or one byte at a time) gives back the same fields.
struct Golden {
  const char* name;
  const char* hex;
  // Builds a fresh record on each call, so the read test has an independent packed copy to compare
  // String() against.
  std::function<std::unique_ptr<Frame>()> pack;
  std::function<void(Frame&)> check;
};

// The dynamic_cast checks that the frame read back has the expected record type, and records a
// failure otherwise.
template <class T>
T& As(Frame& frame) {
  auto* typed = dynamic_cast<T*>(&frame);
  EXPECT_NE(typed, nullptr);
  return *typed;
}

// Turns a lambda that calls Pack on a new record into a factory. Any error from that Pack fails
// the test.
template <class T, class F>
std::function<std::unique_ptr<Frame>()> Packed(F fill) {
  return [fill] {
    auto frame = std::make_unique<T>();
    Error err = fill(*frame);
    EXPECT_FALSE(err) << err.Text();
    return frame;
  };
}

// The DATA vector's body, 68656c6c6f.
const std::uint8_t kPayload[] = {'h', 'e', 'l', 'l', 'o'};
const std::uint8_t kNtpPacket[] = {0xde, 0xad, 0xbe, 0xef};

// Each header is a version byte, a two-byte body length, a byte with the type in its high nibble
// and the flags in its low one, and a four-byte stream id. For example, the first OPEN has length
// 0x0e = 14, three strings of 1+3, 1+4 and 1+4 bytes. Its flags are 1 for active, so its linked id
// 9 is not written. The linked OPEN sets flag 2 and adds the 4-byte id: 14 + 4 = 18 = 0x12.
const Golden kGolden[] = {
    {"DATA", "01 0005 00 00000003 68656c6c6f",
     Packed<Data>([](Data& f) { return f.Pack(3, kPayload); }),
     [](Frame& f) {
       auto& data = As<Data>(f);
       // A DATA body is not decoded into the record. Only the bytes still waiting for the consumer
       // are counted.
       EXPECT_EQ(data.Reader().Remaining(), 5u);
     }},
    {"OPEN", "01 000e 11 00000003 03544350 04636c7331 046f727631",
     Packed<Open>([](Open& f) { return f.Pack(3, "TCP", "cls1", "orv1", 9, true, false); }),
     [](Frame& f) {
       auto& open = As<Open>(f);
       EXPECT_TRUE(open.Active());
       EXPECT_FALSE(open.Linked());
       EXPECT_EQ(open.ClsType() + "/" + open.ClsId() + "/" + open.OrvId(), "TCP/cls1/orv1");
     }},
    {"linked OPEN", "01 0012 12 00000005 03544350 04636c7331 046f727631 00000003",
     Packed<Open>([](Open& f) { return f.Pack(5, "TCP", "cls1", "orv1", 3, false, true); }),
     [](Frame& f) {
       auto& open = As<Open>(f);
       EXPECT_FALSE(open.Active());
       EXPECT_TRUE(open.Linked());
       // Taken from the trailing 00000003 that only the linked flag adds.
       EXPECT_EQ(open.LinkedStrmId(), 3u);
     }},
    {"CLOSE", "01 0004 30 00000007 00000009", Packed<Close>([](Close& f) { return f.Pack(7, 9); }),
     [](Frame& f) { EXPECT_EQ(As<Close>(f).ErrorCode(), 9u); }},
    {"SETTINGS", "01 0006 41 00000000 0004 0000ffff",
     Packed<Settings>([](Settings& f) { return f.Pack(0, true, false, 65535); }),
     [](Frame& f) {
       // The body is a single entry: id 0004 followed by the value 0000ffff.
       auto& settings = As<Settings>(f);
       EXPECT_TRUE(settings.Start());
       EXPECT_FALSE(settings.Ack());
       EXPECT_EQ(settings.InitialWndSize(), 65535u);
     }},
    {"SETTINGS ack", "01 0000 43 00000000",
     Packed<Settings>([](Settings& f) { return f.Pack(0, true, true, 0); }),
     [](Frame& f) {
       // Packing with ack set writes an empty body even though a window value is passed.
       // FramePack.Passes shows the same with 5.
       auto& settings = As<Settings>(f);
       EXPECT_TRUE(settings.Start());
       EXPECT_TRUE(settings.Ack());
     }},
    {"PING", "01 0008 60 00000000 0102030405060708",
     Packed<Ping>([](Ping& f) { return f.Pack(0, false, 0x0102030405060708); }),
     [](Frame& f) {
       EXPECT_FALSE(As<Ping>(f).Ack());
       EXPECT_EQ(As<Ping>(f).Data(), 0x0102030405060708u);
     }},
    {"PING ack", "01 0008 61 00000000 ffffffffffffffff",
     Packed<Ping>([](Ping& f) { return f.Pack(0, true, ~std::uint64_t{0}); }),
     [](Frame& f) {
       EXPECT_TRUE(As<Ping>(f).Ack());
       EXPECT_EQ(As<Ping>(f).Data(), ~std::uint64_t{0});
     }},
    {"NTP", "01 0004 71 00000000 deadbeef",
     Packed<Ntp>([](Ntp& f) { return f.Pack(0, true, kNtpPacket); }),
     [](Frame& f) {
       EXPECT_TRUE(As<Ntp>(f).Ack());
       EXPECT_EQ(ToHex(As<Ntp>(f).Bytes()), "deadbeef");
     }},
    {"WNDINC", "01 0004 80 00000003 00009c40",
     Packed<WndInc>([](WndInc& f) { return f.Pack(3, 40000); }),
     [](Frame& f) { EXPECT_EQ(As<WndInc>(f).WindowIncrement(), 40000u); }},
    {"INFO", "01 0010 a3 00000000 03544350 027531 026431 0570726f746f",
     Packed<Info>([](Info& f) { return f.Pack(0, "TCP", "u1", "d1", "proto", true, true); }),
     [](Frame& f) {
       // Length 0x10 = 16 = 4 for TCP, 3 each for u1 and d1, and 6 for proto, each counting its
       // one-byte length prefix.
       auto& info = As<Info>(f);
       EXPECT_TRUE(info.Active());
       EXPECT_TRUE(info.Deleted());
       EXPECT_EQ(
           info.ClsType() + "/" + info.UserId() + "/" + info.DeviceId() + "/" + info.ProtocolInfo(),
           "TCP/u1/d1/proto");
     }},
};

// The vectors are spaced for reading, while ToHex writes none.
std::string Compact(std::string hex) {
  std::erase(hex, ' ');
  return hex;
}

TEST(FrameGolden, PackingWritesTheVector) {
  for (const Golden& golden : kGolden) {
    SCOPED_TRACE(golden.name);
    auto frame = golden.pack();
    Written written = Write(*frame);
    EXPECT_FALSE(written.err);
    EXPECT_EQ(written.hex, Compact(golden.hex));
    EXPECT_EQ(written.writes, 1);  // every frame leaves in one write
  }
}

TEST(FrameGolden, ReadingTheVectorGivesTheFields) {
  for (const Golden& golden : kGolden) {
    // Each vector is read whole and then one byte per transport read.
    for (std::size_t piece : {std::size_t{1} << 20, std::size_t{1}}) {
      SCOPED_TRACE(std::string(golden.name) + " in pieces of " + std::to_string(piece));
      auto packed = golden.pack();
      Reader reader(golden.hex, piece);
      Read read = reader.Next();
      ASSERT_FALSE(read.err) << read.err.Text();
      ASSERT_NE(read.frame, nullptr);
      // Comparing String() checks the header fields together: type, length, stream id and flags.
      EXPECT_EQ(read.frame->String(), packed->String());
      EXPECT_EQ(read.frame->Version(), 1);
      golden.check(*read.frame);
    }
  }
}

TEST(FrameRead, DataBodyIsReadByTheConsumer) {
  // One byte per transport read, so that what the framer took shows.
  Reader reader("01 0005 00 00000003 68656c6c6f 01 0000 00 00000004", 1);
  Read read = reader.Next();
  ASSERT_FALSE(read.err);
  // 8 is the header alone: the framer returns a DATA frame before its 5 body bytes are taken.
  EXPECT_EQ(reader.Consumed(), 8u);  // the body is left to the consumer
  // A body the consumer left is dropped before the next frame: the framing holds.
  read = reader.Next();
  ASSERT_FALSE(read.err);
  // Reading the second header means the 5 skipped body bytes were consumed exactly, no more and no
  // less.
  EXPECT_EQ(read.frame->StreamId(), 4u);
  EXPECT_EQ(read.frame->Length(), 0u);
  // Reading accepts a stream id with its top bit set, though packing refuses one (see
  // ChecksInOrder).
  EXPECT_EQ(Reader("01 0000 00 80000005").Next().frame->StreamId(), 0x80000005u);
}

// Both frames are skipped by their length field alone: one because its version is 2, one because
// type 5 has no record. The CLOSE read afterwards proves that their bodies of 10 and 3 bytes were
// consumed exactly.
TEST(FrameRead, UnknownFramesAreSkipped) {
  Reader reader(
      "02 000a 00 00000003 00112233445566778899"  // version 2
      "01 0003 50 00000000 aabbcc"                // type 5
      "01 0004 30 00000007 00000009");
  for (int i = 0; i < 2; ++i) {
    Read read = reader.Next();
    ASSERT_FALSE(read.err);
    // Whatever type number the header gave: the record is the unknown one.
    ASSERT_TRUE(std::holds_alternative<Unknown*>(*read.any));
    EXPECT_EQ(read.frame->Type(), Type::Unknown);
    // The header's version is kept on the unknown record, so the first gives 2.
    EXPECT_EQ(read.frame->Version(), i == 0 ? 2 : 1);
    EXPECT_EQ(read.frame->String(),
              i == 0 ? "FRAME [TYPE: UNKNOWN | LENGTH: 10 | STREAMID: 3 | FLAGS: 0]"
                     : "FRAME [TYPE: UNKNOWN | LENGTH: 3 | STREAMID: 0 | FLAGS: 0]");
  }
  Read read = reader.Next();
  ASSERT_FALSE(read.err);
  EXPECT_EQ(As<Close>(*read.frame).ErrorCode(), 9u);
}

// Violations, in the order the frames are checked, and how much of the input
// each read took before it failed.
TEST(FrameRead, ViolationsAreTypedErrors) {
  // `consumed` shows at which step each check fires. 8 means the header alone decided, for a bad
  // stream id or a length below the type's minimum. 12 or 14 means the body was read first, as for
  // the CLOSE or WNDINC zero id and for OPEN strings whose prefix (0x0a = 10 after the 6-byte body
  // began) runs past the frame.
  struct Case {
    const char* hex;
    ErrorType type;
    const char* text;
    std::size_t consumed;
  } cases[] = {
      {"01 0000 00 00000000", ErrorType::Protocol, "DATA frame stream id must not be zero, got: 0",
       8},
      {"01 0006 10 00000000 010101010101", ErrorType::Protocol,
       "OPEN frame stream id must not be zero, got: 0", 8},
      {"01 0005 10 00000003 0101010101", ErrorType::FrameSize, "illegal OPEN frame length: 0x5", 8},
      // a string running past the frame's length, and the linked id missing
      {"01 0006 10 00000003 0a0101010101", ErrorType::FrameSize, "illegal OPEN frame length: 0x6",
       14},
      {"01 0006 12 00000003 010101010101", ErrorType::FrameSize, "illegal OPEN frame length: 0x6",
       14},
      {"01 0005 30 00000003 0000000000", ErrorType::FrameSize, "illegal CLOSE frame length: 0x5",
       8},
      {"01 0004 30 00000000 00000004", ErrorType::Protocol, "CLOSE stream id must not be zero", 12},
      {"01 0006 40 00000001 00040000ffff", ErrorType::Protocol,
       "SETTINGS stream id must be zero, got: 1", 8},
      {"01 0006 42 00000000 00040000ffff", ErrorType::FrameSize,
       "illegal SETTINGS frame length: 0x6", 8},
      {"01 0007 40 00000000 00040000ffff00", ErrorType::FrameSize,
       "illegal SETTINGS frame length: 0x7", 8},
      {"01 0008 60 00000003 0000000000000000", ErrorType::Protocol,
       "PING stream id must be zero, got: 3", 8},
      {"01 0007 60 00000000 00000000000000", ErrorType::FrameSize, "illegal PING frame length: 0x7",
       8},
      {"01 0001 70 00000002 00", ErrorType::Protocol, "NTP stream id must be zero, got: 2", 8},
      {"01 0003 80 00000003 000000", ErrorType::FrameSize, "illegal WNDINC frame length: 0x3", 8},
      {"01 0004 80 00000000 00000001", ErrorType::Protocol,
       "WNDINC stream id must not be zero, got: 0", 12},
      {"01 0004 80 00000007 00000000", ErrorType::StreamProtocol,
       "WNDINC increment must not be zero, got: 0", 12},
      {"01 0006 a0 00000001 010101010100", ErrorType::Protocol,
       "INFO stream id must be zero, got: 1", 8},
      {"01 0005 a0 00000000 0101010101", ErrorType::FrameSize, "illegal INFO frame length: 0x5", 8},
      {"01 0006 a0 00000000 01010101010a", ErrorType::FrameSize, "illegal INFO frame length: 0x6",
       14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    Reader reader(c.hex, 1);  // one byte per transport read: no read-ahead
    Read read = reader.Next();
    EXPECT_EQ(read.frame, nullptr);
    EXPECT_EQ(read.err.Text(), c.text);
    EXPECT_EQ(TypeOf(read.err), c.type);
    // With one byte per read, Consumed is exactly the bytes the framer asked for before failing.
    EXPECT_EQ(reader.Consumed(), c.consumed);
  }
}

TEST(FrameRead, EndsOfInput) {
  // Empty input is a clean end. Input ending inside a header or inside a body is an unexpected
  // end.
  EXPECT_TRUE(Reader("").Next().err.Is(ErrEndOfInput()));
  EXPECT_TRUE(Reader("01 0004").Next().err.Is(ErrUnexpectedEnd()));
  EXPECT_TRUE(Reader("01 0004 30 00000003 0000").Next().err.Is(ErrUnexpectedEnd()));
  // The end-of-input errors carry no ErrorType, unlike the violations.
  EXPECT_FALSE(TypeOf(Reader("01 0004").Next().err));
}

// First frame: length 0, no entries. Second: two id-4 entries, the later value 0x9000 kept. Third:
// only an id-3 entry, which sets no window.
TEST(FrameRead, LenientBodies) {
  // No entries; an entry of another id; the window only from id 4, the last one winning.
  Reader reader(
      "01 0000 40 00000000"
      "01 000c 40 00000000 0004 00008000 0004 00009000"
      "01 0006 40 00000000 0003 00000001");
  Read read = reader.Next();
  ASSERT_FALSE(read.err);
  EXPECT_FALSE(As<Settings>(*read.frame).HasInitialWndSize());
  read = reader.Next();
  EXPECT_EQ(As<Settings>(*read.frame).InitialWndSize(), 0x9000u);
  read = reader.Next();
  // The reused record still reports the earlier window; only the flag says it is stale.
  EXPECT_FALSE(As<Settings>(*read.frame).HasInitialWndSize());
  EXPECT_EQ(As<Settings>(*read.frame).InitialWndSize(), 0x9000u);

  // An OPEN longer than its strings: the rest of its body is skipped.
  Reader open(
      "01 000a 12 00000005 015401550156 00000003"
      "01 0008 10 00000007 0154015501560000"
      "01 0004 30 00000007 00000009");
  // Length 0x0a = 10: three strings of 2 bytes each plus the 4-byte linked id.
  read = open.Next();
  EXPECT_EQ(As<Open>(*read.frame).LinkedStrmId(), 3u);
  // Length 8 holds 6 bytes of strings and 2 trailing zero bytes. Those are skipped, so the CLOSE
  // after it is still read on its boundary.
  read = open.Next();
  ASSERT_FALSE(read.err);
  EXPECT_FALSE(As<Open>(*read.frame).Linked());
  EXPECT_EQ(As<Open>(*read.frame).LinkedStrmId(), 3u);  // the reused record's earlier id
  EXPECT_EQ(read.frame->String(),
            "FRAME [TYPE: OPEN | LENGTH: 8 | STREAMID: 7 | FLAGS: 0]"
            "[CLSTYPE: T | CLSID: U | ORVID: V | LINKED: 3]");
  EXPECT_EQ(As<Close>(*open.Next().frame).ErrorCode(), 9u);
}

// Each Pack call returns only the first failed check, in argument order. So an empty cls type is
// reported before the stream id is looked at.
TEST(FramePack, ChecksInOrder) {
  // 256 is the first length a one-byte length prefix cannot hold.
  std::string longText(256, 'x');
  Open open;
  Info info;
  Settings settings;
  Ping ping;
  Ntp ntp;
  WndInc wndInc;
  Data data;
  Close close;
  // One more than the two-byte length field can hold.
  std::vector<std::uint8_t> big(65536);
  struct Case {
    Error err;
    const char* text;
  } cases[] = {
      {open.Pack(3, "", "u", "d", 0, true, false), "OPEN cls type must not be empty"},
      {open.Pack(3, longText, "u", "d", 0, true, false),
       "OPEN length cls type must be less than 256"},
      {open.Pack(3, "T", "", "d", 0, true, false), "OPEN user id must not be empty"},
      {open.Pack(3, "T", longText, "d", 0, true, false), "OPEN user id type must be less than 256"},
      {open.Pack(3, "T", "u", "", 0, true, false), "OPEN device id must not be empty"},
      {open.Pack(3, "T", "u", longText, 0, true, false),
       "OPEN length device id must be less than 256"},
      {open.Pack(0x80000000, "T", "u", "d", 0, true, false), "invalid stream id: 2147483648"},
      {info.Pack(0, "", "u", "d", "", true, false), "INFO cls type must not be empty"},
      {info.Pack(0, longText, "u", "d", "", true, false),
       "INFO length cls type must be less than 256"},
      {info.Pack(0, "T", "", "d", "", true, false), "INFO user id must not be empty"},
      {info.Pack(0, "T", longText, "d", "", true, false),
       "INFO user id type must be less than 256"},
      {info.Pack(0, "T", "u", "", "", true, false), "INFO device id must not be empty"},
      {info.Pack(0, "T", "u", longText, "", true, false),
       "INFO length device id must be less than 256"},
      {info.Pack(0, "T", "u", "d", longText, true, false),
       "INFO length protocol info must be less than 256"},
      {settings.Pack(1, false, false, 65535), "invalid stream id: 1"},
      {settings.Pack(0, false, false, 16383), "invalid initial window size: 16383"},
      {ping.Pack(2, false, 1), "invalid stream id: 2"},
      {ntp.Pack(2, false, {}), "invalid stream id: 2"},
      {wndInc.Pack(3, 0), "invalid window increment: 0"},
      {wndInc.Pack(0x80000000, 1), "invalid stream id: 2147483648"},
      {data.Pack(3, big), "invalid length: 65536"},
      {close.Pack(0x80000000, 1), "invalid stream id: 2147483648"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.err.Text(), c.text);
    // The checks of the strings are protocol errors, the others plain ones.
    if (std::string_view(c.text).starts_with("invalid")) {
      EXPECT_FALSE(TypeOf(c.err));
    } else {
      EXPECT_EQ(TypeOf(c.err), ErrorType::Protocol);
    }
  }
  // Nothing was stored by the failures above: every record is still empty
  // (and of its own type).
  EXPECT_EQ(open.String(),
            "FRAME [TYPE: OPEN | LENGTH: 0 | STREAMID: 0 | FLAGS: 0]"
            "[CLSTYPE:  | CLSID:  | ORVID:  | LINKED: 0]");
  // The failed 65536-byte pack stored no length.
  EXPECT_EQ(data.Length(), 0u);
}

// The boundary values just inside each limit are accepted: a 65535-byte DATA body and a 16384
// window.
TEST(FramePack, Passes) {
  std::vector<std::uint8_t> max(65535);
  Data data;
  EXPECT_FALSE(data.Pack(3, max));
  EXPECT_EQ(data.Length(), 65535u);
  Settings settings;
  EXPECT_FALSE(settings.Pack(0, false, false, 16384));
  // With ack set, the window is neither checked nor written, so 5 passes and the body stays empty.
  EXPECT_FALSE(settings.Pack(0, false, true, 5));
  EXPECT_EQ(settings.Length(), 0u);
  Info info;
  EXPECT_FALSE(info.Pack(0, "TCP", "u1", "d1", "", true, false));
  // 11 bytes: 4 for TCP, 3 each for u1 and d1, and 1 for the empty protocol info's prefix.
  EXPECT_EQ(info.Length(), 4u + 3 + 2 + 2);
  Open open;
  EXPECT_FALSE(open.Pack(3, "T", "U", "V", 7, true, true));
  // 2 + 2 + 2 bytes of strings plus the 4-byte linked id. Without linking, the same record shrinks
  // to 6.
  EXPECT_EQ(open.Length(), 10u);
  EXPECT_FALSE(open.Pack(3, "T", "U", "V", 0, true, false));
  EXPECT_EQ(open.Length(), 6u);
  // A failing pack leaves the record as the last good one made it.
  std::string before = open.String();
  EXPECT_TRUE(open.Pack(9, "T", "U", "", 0, false, false));
  EXPECT_EQ(open.String(), before);
  Ping ping;
  EXPECT_FALSE(ping.Pack(0, true, 42));
  // An ack ping carries flag 1 and its 8-byte value as body.
  EXPECT_EQ(ping.String(), "FRAME [TYPE: PING | LENGTH: 8 | STREAMID: 0 | FLAGS: 1]");
}

TEST(FrameWrite, UnknownIsRefused) {
  Unknown unknown;
  // An unknown record can be read but has no encoding, so writing one fails.
  EXPECT_EQ(Write(unknown).err.Text(), "cannot write unknown frame");
}

}  // namespace
}  // namespace orvane::connector::multiplex::frame
