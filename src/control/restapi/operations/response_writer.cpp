#include "control/restapi/operations/response_writer.h"

#include <boost/asio/buffer.hpp>
#include <utility>

namespace orvane::control::restapi::operations {

namespace beast_http = platform::http::beast_http;

namespace {

// A Beast body whose bytes come from a BodySource while the message is
// serialised.
struct SourceBody {
  struct value_type {
    std::shared_ptr<BodySource> source;
  };

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const beast_http::header<isRequest, Fields>&, const value_type& body)
        : source_(body.source) {}

    void init(boost::beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
      ec = {};
      piece_.clear();
      while (source_ && piece_.empty()) {
        if (!source_->Next(piece_)) source_.reset();
      }
      if (piece_.empty()) return boost::none;
      return std::make_pair(const_buffers_type(piece_.data(), piece_.size()), true);
    }

   private:
    std::shared_ptr<BodySource> source_;
    std::string piece_;
  };
};

template <class Body>
beast_http::response<Body> Start(const platform::http::Request& request, unsigned status,
                                 beast_http::fields& header) {
  beast_http::response<Body> response{static_cast<beast_http::status>(status), request.version()};
  for (const auto& field : header) response.insert(field.name_string(), field.value());
  response.keep_alive(false);
  return response;
}

}  // namespace

ResponseWriter::ResponseWriter(const platform::http::Request& request) : request_(request) {}

platform::http::Response ResponseWriter::Finish() && {
  if (request_.method() == beast_http::verb::head) {
    auto response = Start<beast_http::empty_body>(request_, status_, header_);
    if (!source_) response.content_length(body_.size());
    return response;
  }
  if (source_) {
    auto response = Start<SourceBody>(request_, status_, header_);
    response.body().source = std::move(source_);
    response.prepare_payload();
    return response;
  }
  auto response = Start<beast_http::string_body>(request_, status_, header_);
  // A 204 carries neither a body nor a length.
  if (status_ != 204) {
    response.body() = std::move(body_);
    response.prepare_payload();
  }
  return response;
}

}  // namespace orvane::control::restapi::operations
