// The common part of every handler: the shared service runtime it calls.
#pragma once

#include <memory>
#include <utility>

#include "platform/lane/lane.h"
#include "services/runtime/runtime.h"

namespace orvane::control::handler {

using RuntimePtr = std::shared_ptr<services::runtime::Runtime>;

// Where handlers that may block run (never on an I/O thread): `reads` for
// those that only read the services' state, but under locks that blocking
// work may hold for a while; `blocking` for those that block themselves
// (disk writes, key generation, exchanges with the PKI server). Two lanes,
// so that reads never queue behind slow work.
struct Lanes {
  platform::lane::Lane& reads;
  platform::lane::Lane& blocking;
};

template <class Interface>
class RuntimeEntry : public Interface {
 public:
  explicit RuntimeEntry(RuntimePtr runtime) : runtime_(std::move(runtime)) {}

 protected:
  RuntimePtr runtime_;
};

// A handler of type Entry as its operation's interface.
template <class Entry>
auto NewEntry(RuntimePtr runtime) {
  return std::make_shared<Entry>(std::move(runtime));
}

}  // namespace orvane::control::handler
