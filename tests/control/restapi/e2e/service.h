// The built service on 127.0.0.1 with port 0 and every path in a scratch
// folder, for the end-to-end tests: asked with curl (--path-as-is, so "//"
// and ".." reach it unchanged) or with raw bytes on a socket of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/process/process.h"

namespace orvane {

struct Reply {
  unsigned status = 0;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::optional<std::string> Header(const std::string& name) const {
    const auto found = headers.find(name);
    if (found == headers.end()) return std::nullopt;
    return found->second;
  }
};

// What a test adds to the service's folders before it starts.
struct ServiceSetup {
  std::string properties;    // further lines of the primary properties file
  std::string gateway_pool;  // PEM certificates of the gateway pool (the PKI link's roots)
};

class Service {
 public:
  explicit Service(const ServiceSetup& setup = {});
  ~Service();

  std::string Dir(const std::string& rel) const { return (tmp_.Path() / rel).string(); }
  std::filesystem::path Scratch(const std::string& name) const { return tmp_.Path() / name; }
  std::uint16_t Port() const { return port_; }

  // One request with curl; the body, when given, is sent as it stands.
  Reply Send(const std::string& method, const std::string& path,
             const std::vector<std::string>& headers = {},
             const std::optional<std::string>& body = std::nullopt);

 private:
  testsupport::TempDir tmp_;
  std::optional<testsupport::Child> child_;
  std::string base_;
  std::uint16_t port_ = 0;
};

// Sends `bytes` on a new connection to 127.0.0.1:`port` and returns all that
// arrives until the server closes (or `timeout` passes without a byte).
std::string RawExchange(std::uint16_t port, const std::string& bytes,
                        std::chrono::seconds timeout = std::chrono::seconds(20));

}  // namespace orvane
