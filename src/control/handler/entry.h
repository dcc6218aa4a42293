// The common part of every handler: the shared service runtime it calls.
#pragma once

#include <memory>
#include <utility>

#include "services/runtime/runtime.h"

namespace orvane::control::handler {

using RuntimePtr = std::shared_ptr<services::runtime::Runtime>;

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
