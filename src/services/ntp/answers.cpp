/*
 * Splits one loopback read into NTP answers of the latest request's length.
 */
#include "services/ntp/answers.h"

namespace orvane::services::ntp {

std::vector<std::string> SplitAnswers(std::string_view read, std::size_t requestSize) {
  // Example: a size of 48 splits 96 bytes into two answers, while 48 or 100 bytes stay whole.
  if (requestSize < kNtpHeaderSize || read.size() <= requestSize ||
      read.size() % requestSize != 0) {
    return {std::string(read)};
  }
  std::vector<std::string> answers;
  for (std::size_t at = 0; at < read.size(); at += requestSize) {
    answers.emplace_back(read.substr(at, requestSize));
  }
  return answers;
}

}  // namespace orvane::services::ntp
