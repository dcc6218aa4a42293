/*
 * Runs the two directions of a relay as separate copy tasks that report into one shared channel,
 * and RelayWithStream waits for whichever copy ends first and logs it. Each task turns a copy
 * failure into text taken from the stream that failed: the destination for a write error, the
 * source otherwise.
 */
#include "connector/mux_relay.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>

#include "connector/log_values.h"
#include "connector/relay.h"

namespace orvane::connector {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using platform::stream::Stream;
// Room for both results, so neither copy ever waits to leave its own.
using Results = asio::experimental::channel<void(error_code, int, std::string)>;

constexpr int kFromStream = 0;
constexpr int kFromLocal = 1;

// An empty text means the copy reached the end of `from` without an error.
asio::awaitable<void> CopyTask(std::shared_ptr<Stream> from, std::shared_ptr<Stream> to, int which,
                               std::shared_ptr<Results> results) {
  auto result = co_await Copy(*from, *to);
  std::string text;
  if (result.error) text = (result.onWrite ? to : from)->ErrorText(result.error);
  // try_send never suspends, so the task ends right after its copy even when nobody receives any
  // more.
  results->try_send(error_code{}, which, std::move(text));
}

}  // namespace

asio::awaitable<void> RelayWithStream(std::shared_ptr<Stream> local, std::shared_ptr<Stream> stream,
                                      const platform::log::Logger& log, TaskGroup& tasks,
                                      RelayExitTexts texts) {
  auto strand = co_await asio::this_coro::executor;
  auto results = std::make_shared<Results>(strand, 2);
  tasks.Spawn(strand, CopyTask(stream, local, kFromStream, results), log, "QVM/SMGW --> Local");
  tasks.Spawn(strand, CopyTask(local, stream, kFromLocal, results), log, "Local --> QVM/SMGW");
  // Only the first result is received; the tasks hold the channel too, so the second copy can
  // still report after this coroutine has returned.
  auto [ec, which, text] = co_await results->async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return;  // cancelled: the channel shuts down
  log.Debug(which == kFromStream ? texts.fromStream : texts.fromLocal,
            {{"error", ErrorValue(text)}});
}

}  // namespace orvane::connector
