// A small file table for the store's and the file server's tests: one
// compressed file with known content, plain files, a directory without an
// index page.
#pragma once

#include <string>
#include <vector>

#include "control/restapi/asset/file_system.h"
#include "platform/http/types.h"

namespace orvane::control::restapi::asset {

// 20000 bytes whose every position is easy to check: "000000 000001 ...".
const std::string& PatternText();
std::string Gzip(const std::string& bytes);

class Fixture {
 public:
  Fixture();
  const FileSystem& files() const { return *files_; }

  static constexpr std::int64_t kTime = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT

 private:
  std::string gzip_;
  std::vector<FileRecord> records_;
  std::unique_ptr<FileSystem> files_;
};

// The whole answer as a client reads it (for HEAD, without a body).
struct Answer {
  unsigned status = 0;
  platform::http::beast_http::fields headers;
  std::string body;
};
Answer Serve(const FileSystem& files, platform::http::Request request);
platform::http::Request Get(std::string target,
                            std::vector<std::pair<std::string, std::string>> headers = {});

}  // namespace orvane::control::restapi::asset
