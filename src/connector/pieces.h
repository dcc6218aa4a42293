// The buffers that the relays copy through ("pieces"), shared by every copy
// of the process. A copy takes one for each read and gives it back after the
// write, so that only copies with bytes in hand hold memory: an idle
// connection holds none, whatever it carried before.
//
// Sizes: a large piece (up to kCopyPiece) while few are out, since each piece
// costs a read, a wake-up and a TLS record or TCP segment cut short at its
// end; a small one (kSmallPiece, one TLS record) once kLargeBudget is out, so
// that each of many busy connections holds little.
//
// Giving back: pieces given back are kept for the next copy, up to a bound.
// Once no piece was taken for a second, the store frees what it keeps, and
// after a burst (a few MiB moved since the last time) it hands the heap's
// free pages back to the system: the heap keeps what a burst freed (the
// pieces, TLS record buffers) resident otherwise. That runs on a thread of
// the store's own, started by the first take, so that the trim, which walks
// the whole heap, never holds up an I/O thread.
#pragma once

#include <cstddef>
#include <memory>

#include "connector/multiplex/config.h"

namespace orvane::connector {

// The largest piece a copy reads and writes at once: two full loopback
// segments, eight full TLS records. On a busy link pieces of 64 KiB took a
// tenth more CPU per MB toward TLS and pieces of 32 KiB a fifth more.
inline constexpr std::size_t kCopyPiece = 128 * 1024;
// The piece of a copy while many are busy: one full TLS record.
inline constexpr std::size_t kSmallPiece = 16 * 1024;
// The piece of a copy into a multiplex stream with the window streams have
// by default: half of it (see the stream adapter's MaxWrite).
inline constexpr std::size_t kStreamPiece = multiplex::kDefaultWindowSize / 2;
// What large pieces may hold at once (by the bytes each serves) before
// copies get small ones: sixteen of kCopyPiece, or 64 of kStreamPiece.
inline constexpr std::size_t kLargeBudget = 2 << 20;

// A piece taken from the store; given back when destroyed. Its bytes are not
// zero-filled: a page is only touched (and resident) once a read reached it.
class Piece {
 public:
  Piece() = default;
  Piece(Piece&& other) noexcept;
  Piece& operator=(Piece&& other) noexcept;
  ~Piece();

  char* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }

 private:
  friend Piece TakePiece(std::size_t most);
  void GiveBack();

  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
  bool large_ = false;
};

// A piece of at most `most` bytes (at least 1). The first take starts the
// store's watch for quiet, a thread of its own for the life of the process.
Piece TakePiece(std::size_t most);

// What the store holds now: pieces out with copies, and pieces kept for the
// next copy.
struct PieceCounts {
  std::size_t out = 0;
  std::size_t kept = 0;
};
PieceCounts CountPieces();

}  // namespace orvane::connector
