#include "control/restapi/head_edit.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/write.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvane::control::restapi {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using platform::http::Response;

// A head larger than this is no head one of our layers built.
constexpr std::size_t kMaxHead = 1 << 20;

// The head as finished bytes: the serializer writes them first and never
// frames the body itself, because the inner answer has framed it already.
class RawHead {
 public:
  std::string bytes;

  class writer {
   public:
    using const_buffers_type = net::const_buffer;
    writer(const RawHead& head, unsigned, unsigned) : bytes_(net::buffer(head.bytes)) {}
    const_buffers_type get() const { return bytes_; }

   private:
    net::const_buffer bytes_;
  };

 protected:
  beast::string_view get_method_impl() const { return {}; }
  beast::string_view get_target_impl() const { return {}; }
  beast::string_view get_reason_impl() const { return {}; }
  bool get_chunked_impl() const { return false; }
  // Whether the connection stays open is the server's business, not the head's.
  bool get_keep_alive_impl(unsigned) const { return false; }
  bool has_content_length_impl() const { return false; }
  void set_method_impl(beast::string_view) {}
  void set_target_impl(beast::string_view) {}
  void set_reason_impl(beast::string_view) {}
  void set_chunked_impl(bool) {}
  void set_content_length_impl(const boost::optional<std::uint64_t>&) {}
  void set_keep_alive_impl(unsigned, bool) {}
};

// The rest of the inner answer's bytes, handed on as it produces them.
struct PassBody {
  using value_type = std::optional<Response>;

  class writer {
   public:
    using const_buffers_type = Response::const_buffers_type;

    template <bool isRequest, class Fields>
    writer(http::header<isRequest, Fields>&, value_type& inner) : inner_(*inner) {}

    void init(beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      // The serializer asks again only once it has sent all it was given.
      inner_.consume(handed_);
      handed_ = 0;
      if (inner_.is_done()) {
        return boost::none;
      }
      const auto buffers = inner_.prepare(ec);
      handed_ = net::buffer_size(buffers);
      if (ec || handed_ == 0) {
        return boost::none;
      }
      return std::make_pair(buffers, true);
    }

   private:
    Response& inner_;
    std::size_t handed_ = 0;
  };
};

// Takes the head's bytes, up to and including the blank line, out of the
// answer; the body's bytes stay in it.
std::string TakeHead(Response& inner) {
  std::string head;
  while (!inner.is_done()) {
    beast::error_code ec;
    const auto buffers = inner.prepare(ec);
    if (ec) {
      throw std::runtime_error("answer head: " + ec.message());
    }
    std::size_t taken = 0;
    bool complete = false;
    for (const auto buffer : beast::buffers_range_ref(buffers)) {
      const std::string_view bytes(static_cast<const char*>(buffer.data()), buffer.size());
      for (const char c : bytes) {
        head += c;
        ++taken;
        if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) {
          complete = true;
          break;
        }
      }
      if (complete) {
        break;
      }
    }
    inner.consume(taken);
    if (complete) {
      return head;
    }
    if (head.size() > kMaxHead || taken == 0) {
      break;
    }
  }
  throw std::runtime_error("answer head: incomplete");
}

Head ParseHead(const std::string& bytes) {
  http::response_parser<http::empty_body> parser;
  parser.header_limit(kMaxHead + 1);
  parser.skip(true);  // only the head is given; the body is not parsed
  beast::error_code ec;
  parser.put(net::buffer(bytes), ec);
  if (ec || !parser.is_header_done()) {
    throw std::runtime_error("answer head: " + (ec ? ec.message() : std::string("incomplete")));
  }
  return std::move(parser.get().base());
}

}  // namespace

Response EditHead(Response inner, const HeadEdit& edit) {
  Head head = ParseHead(TakeHead(inner));
  edit(head);
  const http::fields::writer head_bytes(head, head.version(), head.result_int());

  http::message<false, PassBody, RawHead> edited;
  // The status line, the fields and the blank line.
  edited.base().bytes = beast::buffers_to_string(head_bytes.get());
  edited.body().emplace(std::move(inner));
  return Response(std::move(edited));
}

}  // namespace orvane::control::restapi
