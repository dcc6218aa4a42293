// Takes every free file descriptor of the test process, as a flood of
// connections would: while one lives, whatever opens a descriptor (an
// accept, a dial, a file) fails with EMFILE. The soft limit is lowered first,
// so that only a few descriptors need to be taken; both come back at the end.
// Open every socket the test itself needs before.
#pragma once

#include <sys/resource.h>

#include <vector>

namespace orvane::testsupport {

class NoFreeDescriptors {
 public:
  // False in the AddressSanitizer build: its UndefinedBehaviorSanitizer tests
  // whether memory can be read through a pipe, and without descriptors it
  // takes every dynamic type check it has not cached for a fault.
  static bool Possible();

  NoFreeDescriptors();
  ~NoFreeDescriptors();
  NoFreeDescriptors(const NoFreeDescriptors&) = delete;
  NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

  // How many it took.
  std::size_t Taken() const { return taken_.size(); }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

}  // namespace orvane::testsupport
