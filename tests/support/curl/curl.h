// curl as the client of HTTP tests: runs it with the test's arguments and
// splits what it received into status, head and body.
#pragma once

#include <string>
#include <vector>

namespace orvane::testsupport {

struct CurlAnswer {
  int exit = -1;  // curl's exit status (0: an answer arrived)
  int status = 0;
  std::string head;  // the final head's lines, each ending in "\r\n"
  std::string body;
  // Every value of header `name` (any letter case) in the final head.
  std::vector<std::string> Header(const std::string& name) const;
};

// `curl -s -S -i --max-time 20` followed by `args` (the URL among them);
// interim answers such as 100 Continue are skipped.
CurlAnswer Curl(const std::vector<std::string>& args);

}  // namespace orvane::testsupport
