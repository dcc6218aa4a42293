/*
 * Each non-empty Error points to a shared, immutable node holding its text and the node it wraps,
 * so a cause chain is a singly linked list. The empty error has no node, and Is() compares nodes
 * by address along that list.
 */
#include "platform/error/error.h"

namespace orvane::platform::error {

struct Error::Impl {
  std::string text;
  std::shared_ptr<const Impl> cause;
};

Error Error::New(std::string text) {
  return Error(std::make_shared<const Impl>(Impl{std::move(text), nullptr}));
}

Error Error::Wrap(std::string text, const Error& cause) {
  return Error(std::make_shared<const Impl>(Impl{std::move(text), cause.impl_}));
}

const std::string& Error::Text() const {
  static const std::string empty;
  return impl_ ? impl_->text : empty;
}

Error Error::Cause() const { return impl_ ? Error(impl_->cause) : Error(); }

bool Error::Is(const Error& target) const {
  // An empty target matches only the empty error, since no node in a chain is ever null.
  if (!target.impl_) {
    return !impl_;
  }
  for (const Impl* p = impl_.get(); p != nullptr; p = p->cause.get()) {
    if (p == target.impl_.get()) {
      return true;
    }
  }
  return false;
}

}  // namespace orvane::platform::error
