// The generic parts of each operation's type family: the handler interface
// (FetchCertificateHandler), its function adapter (FetchCertificateHandlerFunc)
// and the operation's HTTP handler (FetchCertificate), which binds the
// parameters, calls the slot's handler and writes the responder it returns.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "control/models/system.h"
#include "control/restapi/operations/binder.h"
#include "control/restapi/operations/context.h"
#include "control/restapi/operations/responder.h"

namespace orvane::control::restapi::operations {

// The handler interface of one operation. Authenticated operations take the
// principal as a second argument.
template <class Params, class... Extra>
class OperationHandler {
 public:
  virtual ~OperationHandler() = default;
  virtual ResponderPtr Handle(Params params, Extra... extra) = 0;
};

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

  platform::http::Response ServeHTTP(const platform::http::Request& request,
                                     const RouteMatch& route) override {
    OptionalPrincipal principal;
    if constexpr (sizeof...(Extra) > 0) {
      auto auth = context_.Authorize(request, operation_);
      if (auth.error) return context_.ServeError(request, operation_, *auth.error);
      principal = std::move(auth.principal);
    }
    std::optional<Consumer> consumer;
    if (auto failure = context_.CheckContent(request, operation_, consumer)) {
      return context_.ServeError(request, operation_, *failure);
    }
    Params params;
    Binder binder(request, route, operation_, context_.Formats(), std::move(consumer));
    params.BindRequest(binder);
    if (auto failure = std::move(binder).Finish()) {
      return context_.ServeError(request, operation_, *failure);
    }
    ResponderPtr responder;
    if constexpr (sizeof...(Extra) > 0) {
      responder = handler_->Handle(std::move(params), std::move(principal));
    } else {
      responder = handler_->Handle(std::move(params));
    }
    return context_.Respond(request, operation_, *responder);
  }

 private:
  const Context& context_;
  const std::shared_ptr<OperationHandler<Params, Extra...>> handler_;
  const OperationSpec& operation_;
};

}  // namespace orvane::control::restapi::operations
