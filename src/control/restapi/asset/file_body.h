// The body of a file answer: pieces, each a short text (a multipart header,
// or nothing) followed by a byte range of an open File. The file is read a
// buffer at a time while the answer is written, so a compressed file is
// inflated piece by piece and never whole.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/restapi/asset/file_system.h"
#include "platform/http/types.h"

namespace orvane::control::restapi::asset {

struct FilePiece {
  std::string text;  // sent before the bytes
  std::int64_t offset = 0;
  std::int64_t length = 0;
};

class FileSource final : public platform::http::BodySource {
 public:
  // Bytes read from the file per piece, at most.
  static constexpr std::size_t kReadSize = 16 * 1024;

  FileSource(std::unique_ptr<File> file, std::vector<FilePiece> pieces)
      : file_(std::move(file)), pieces_(std::move(pieces)) {}
  static std::uint64_t Size(const std::vector<FilePiece>& pieces);

  // Throws std::runtime_error when the file cannot be read as stated.
  boost::asio::awaitable<bool> Next(std::string& piece) override;

 private:
  std::unique_ptr<File> file_;
  std::vector<FilePiece> pieces_;
  std::size_t piece_ = 0;
  bool text_sent_ = false;
  std::optional<std::int64_t> left_;  // bytes of the current piece's range still to send
};

}  // namespace orvane::control::restapi::asset
