/*
 * Runs curl with -i, so that the heads and the body arrive in one stream, then splits that output
 * at each blank line that ends a head. Interim 1xx heads are dropped, and the status is read from
 * the final head.
 */
#include "support/curl/curl.h"

#include <strings.h>

#include <cstdlib>
#include <sstream>

#include "support/process/process.h"

namespace orvane::testsupport {

std::vector<std::string> CurlAnswer::Header(const std::string& name) const {
  std::vector<std::string> values;
  std::istringstream lines(head);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    // The colon must sit exactly at the name's length, so "Content-Length" does not match
    // "Content-Length-X". The letters are compared without regard to case.
    if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
      // Skips the colon and one space: "Content-Length: 5" gives "5".
      values.push_back(line.substr(colon + 2));
    }
  }
  return values;
}

CurlAnswer Curl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"curl", "-s", "-S", "-i", "--max-time", "20"};
  argv.insert(argv.end(), args.begin(), args.end());
  Child child(argv);
  CurlAnswer answer;
  // A curl that does not finish within 30 seconds yields exit -1.
  answer.exit = child.Wait(std::chrono::seconds(30)).value_or(-1);
  std::string out = child.Output();
  while (true) {
    const auto end = out.find("\r\n\r\n");
    if (end == std::string::npos) break;
    answer.head = out.substr(0, end + 2);
    out.erase(0, end + 4);
    // Only a head starting "HTTP/1.1 1" makes the loop go on: after "100 Continue" and "200 OK",
    // head is the 200 head.
    if (answer.head.rfind("HTTP/1.1 1", 0) != 0) break;
  }
  answer.body = out;
  // The status digits start at offset 9 of "HTTP/1.1 200 OK"; the size check keeps a short or
  // missing head at status 0.
  if (answer.head.size() > 12) answer.status = std::atoi(answer.head.c_str() + 9);
  return answer;
}

}  // namespace orvane::testsupport
