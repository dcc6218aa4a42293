#include "services/ntp/answers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvane::services::ntp {
namespace {

using ::testing::ElementsAreArray;

std::string Packets(std::size_t count, std::size_t size) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) bytes += std::string(size, static_cast<char>('a' + i));
  return bytes;
}

TEST(SplitAnswers, WholePacketsOfTheRequestsLengthBecomeOneDatagramEach) {
  struct Case {
    const char* what;
    std::string read;
    std::size_t requestSize;
    std::vector<std::string> datagrams;
  };
  const std::vector<Case> cases = {
      {"three plain answers",
       Packets(3, 48),
       48,
       {std::string(48, 'a'), std::string(48, 'b'), std::string(48, 'c')}},
      {"two answers with a MAC", Packets(2, 68), 68, {std::string(68, 'a'), std::string(68, 'b')}},
      {"one answer", Packets(1, 48), 48, {Packets(1, 48)}},
      {"not whole packets", Packets(2, 48) + "xy", 48, {Packets(2, 48) + "xy"}},
      {"answers of another length than the request", Packets(2, 48), 68, {Packets(2, 48)}},
      {"no request written yet", Packets(2, 48), 0, {Packets(2, 48)}},
      {"requests shorter than an NTP header", "answer:oneanswer:two", 10, {"answer:oneanswer:two"}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(SplitAnswers(c.read, c.requestSize), ElementsAreArray(c.datagrams)) << c.what;
  }
}

}  // namespace
}  // namespace orvane::services::ntp
