// The generic parts of each operation's type family: the handler interface
// (FetchCertificateHandler), its function adapter (FetchCertificateHandlerFunc)
// and the operation's HTTP handler (FetchCertificate), which binds the
// parameters, calls the slot's handler and writes the responder it returns.
//
// Where a handler runs: by default at once, on the connection's I/O thread.
// A handler that may block (disk, key generation, a slow peer, a lock that
// such work holds) names a lane (OnLane wraps one for that): the request is
// then bound and handled there, and the I/O thread serves other connections
// meanwhile. A handler that waits without blocking (on sockets or timers of
// the I/O thread) overrides HandleAsync.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "control/models/system.h"
#include "control/restapi/operations/binder.h"
#include "control/restapi/operations/context.h"
#include "control/restapi/operations/responder.h"
#include "platform/lane/lane.h"

namespace orvane::control::restapi::operations {

// The handler interface of one operation. Authenticated operations take the
// principal as a second argument.
template <class Params, class... Extra>
class OperationHandler {
 public:
  virtual ~OperationHandler() = default;
  virtual ResponderPtr Handle(Params params, Extra... extra) = 0;
  // The lane that binding and Handle run on; none: the I/O thread.
  virtual platform::lane::Lane* Lane() const { return nullptr; }
  // Called on the I/O thread for a handler without a lane.
  virtual boost::asio::awaitable<ResponderPtr> HandleAsync(Params params, Extra... extra) {
    co_return Handle(std::move(params), std::move(extra)...);
  }
};

// `inner` run on `lane`.
template <class Params, class... Extra>
class OnLaneHandler final : public OperationHandler<Params, Extra...> {
 public:
  OnLaneHandler(platform::lane::Lane& lane,
                std::shared_ptr<OperationHandler<Params, Extra...>> inner)
      : lane_(lane), inner_(std::move(inner)) {}
  ResponderPtr Handle(Params params, Extra... extra) override {
    return inner_->Handle(std::move(params), std::move(extra)...);
  }
  platform::lane::Lane* Lane() const override { return &lane_; }

 private:
  platform::lane::Lane& lane_;
  const std::shared_ptr<OperationHandler<Params, Extra...>> inner_;
};

template <class Params, class... Extra>
std::shared_ptr<OperationHandler<Params, Extra...>> OnLane(
    platform::lane::Lane& lane, std::shared_ptr<OperationHandler<Params, Extra...>> inner) {
  return std::make_shared<OnLaneHandler<Params, Extra...>>(lane, std::move(inner));
}

template <class Params, class... Extra>
class OperationHandlerFunc final : public OperationHandler<Params, Extra...> {
 public:
  using Func = std::function<ResponderPtr(Params, Extra...)>;
  explicit OperationHandlerFunc(Func func) : func_(std::move(func)) {}
  ResponderPtr Handle(Params params, Extra... extra) override {
    return func_(std::move(params), std::move(extra)...);
  }

 private:
  Func func_;
};

using OptionalPrincipal = std::optional<models::Principal>;

template <class Params, class... Extra>
class Operation final : public RouteHandler {
 public:
  Operation(const Context& context, const OperationSpec& operation,
            std::shared_ptr<OperationHandler<Params, Extra...>> handler)
      : context_(context), handler_(std::move(handler)), operation_(operation) {}

  boost::asio::awaitable<platform::http::Response> ServeHTTP(const platform::http::Request& request,
                                                             const RouteMatch& route) override {
    if (platform::lane::Lane* lane = handler_->Lane()) {
      co_return co_await lane->Run([&] {
        Bound bound = Bind(request, route);
        if (bound.failure) return std::move(*bound.failure);
        return context_.Respond(request, operation_, *Call(std::move(bound)));
      });
    }
    Bound bound = Bind(request, route);
    if (bound.failure) co_return std::move(*bound.failure);
    ResponderPtr responder;
    if constexpr (sizeof...(Extra) > 0) {
      responder =
          co_await handler_->HandleAsync(std::move(bound.params), std::move(bound.principal));
    } else {
      responder = co_await handler_->HandleAsync(std::move(bound.params));
    }
    co_return context_.Respond(request, operation_, *responder);
  }

 private:
  // The bound parameters, or the answer to a request that could not be bound.
  struct Bound {
    Params params;
    OptionalPrincipal principal;
    std::optional<platform::http::Response> failure;
  };

  Bound Bind(const platform::http::Request& request, const RouteMatch& route) {
    Bound bound;
    if constexpr (sizeof...(Extra) > 0) {
      auto auth = context_.Authorize(request, operation_);
      if (auth.error) {
        bound.failure = context_.ServeError(request, operation_, *auth.error);
        return bound;
      }
      bound.principal = std::move(auth.principal);
    }
    std::optional<Consumer> consumer;
    if (auto failure = context_.CheckContent(request, operation_, consumer)) {
      bound.failure = context_.ServeError(request, operation_, *failure);
      return bound;
    }
    Binder binder(request, route, operation_, context_.Formats(), std::move(consumer));
    bound.params.BindRequest(binder);
    if (auto failure = std::move(binder).Finish()) {
      bound.failure = context_.ServeError(request, operation_, *failure);
    }
    return bound;
  }

  ResponderPtr Call(Bound bound) {
    if constexpr (sizeof...(Extra) > 0) {
      return handler_->Handle(std::move(bound.params), std::move(bound.principal));
    } else {
      return handler_->Handle(std::move(bound.params));
    }
  }

  const Context& context_;
  const std::shared_ptr<OperationHandler<Params, Extra...>> handler_;
  const OperationSpec& operation_;
};

}  // namespace orvane::control::restapi::operations
