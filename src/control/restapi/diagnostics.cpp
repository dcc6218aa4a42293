/*
 * Answers a fixed table of /debug/ paths with process figures taken from /proc, the C allocator
 * and the symbol tables; any other path goes on to the next handler. PprofMiddleware wraps
 * Diagnostics, which decodes the path and looks it up in the table that Pages builds once. A page
 * runs inline, except symbol lookup, which runs on the blocking lane. Pages only read the server's
 * Counters. Every answer goes through Answer, which sets the content type and nosniff on a head of
 * the request's HTTP version.
 */
#include "control/restapi/diagnostics.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <malloc.h>

#include <boost/beast/http/string_body.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

#include "control/restapi/middleware.h"
#include "control/restapi/program_symbols.h"
#include "platform/fsutil/atomic_file.h"

namespace orvane::control::restapi {

namespace {

namespace http = boost::beast::http;
namespace fs = std::filesystem;
using platform::http::Handler;
using platform::http::Request;
using platform::http::Response;

// Addresses looked up in one symbol request, at most.
constexpr std::size_t kMaxSymbols = 4096;

Response Answer(const Request& request, http::status status, std::string_view type,
                std::string body) {
  platform::http::Head head = platform::http::MakeHead(status, request.version());
  head.set(http::field::content_type, type);
  // nosniff keeps browsers from treating the plain-text and JSON pages as some other type.
  head.set("X-Content-Type-Options", "nosniff");
  return platform::http::TextAnswer(std::move(head), std::move(body));
}

// A figure the kernel does not offer shows as empty.
std::string ReadProcFile(const std::string& path) {
  auto text = platform::fsutil::ReadWholeFile(path);
  // A file that cannot be read gives an empty string, so callers parse empty text instead of
  // failing.
  return text ? std::move(*text) : std::string();
}

// The command line as its arguments; the environment beside it in /proc is
// never read.
std::vector<std::string> CommandLine() {
  std::vector<std::string> args;
  const std::string raw = ReadProcFile("/proc/self/cmdline");
  std::size_t start = 0;
  // Every argument ends with a NUL. After the final NUL, start equals the size, so no empty
  // trailing argument is added: "a\0bc\0" gives ["a", "bc"].
  while (start < raw.size()) {
    const auto end = raw.find('\0', start);
    args.push_back(raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
    // A text without a final NUL ends with its last piece.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

// The kernel's memory figures of the process, in bytes.
nlohmann::ordered_json ProcessMemory() {
  nlohmann::ordered_json figures = nlohmann::ordered_json::object();
  std::istringstream status(ReadProcFile("/proc/self/status"));
  std::string line;
  while (std::getline(status, line)) {
    const auto colon = line.find(':');
    // Only the Vm and Rss lines are kept; the kernel gives their values in kB.
    const bool wanted = line.compare(0, 2, "Vm") == 0 || line.compare(0, 3, "Rss") == 0;
    if (colon == std::string::npos || !wanted) {
      continue;
    }
    const std::string key = line.substr(0, colon);
    // atoll skips the blanks after the colon and stops at " kB", so "VmRSS:   5120 kB" gives 5120,
    // stored as 5242880 bytes.
    const long long kib = std::atoll(line.c_str() + colon + 1);
    figures[key] = static_cast<std::uint64_t>(kib) * 1024;
  }
  return figures;
}

nlohmann::ordered_json AllocatorMemory() {
  // Each allocator figure is reported in bytes under a plainer name; hblkhd is the space held in
  // mmapped blocks.
  const struct mallinfo2 info = mallinfo2();
  return {{"arena", info.arena},   {"mmapped", info.hblkhd},      {"in_use", info.uordblks},
          {"free", info.fordblks}, {"releasable", info.keepcost}, {"free_chunks", info.ordblks}};
}

std::vector<std::string> ThreadIds() {
  std::vector<std::string> ids;
  std::error_code ec;
  // A directory that cannot be opened leaves ec set and yields an empty list instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator("/proc/self/task", ec)) {
    ids.push_back(entry.path().filename().string());
  }
  return ids;
}

// Without a newline, find returns npos and the whole text is kept.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

Response Vars(const Request& request, const Counters& counters) {
  const double uptime =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - counters.started).count();
  nlohmann::ordered_json answers = nlohmann::ordered_json::object();
  // CountAnswer never fills index 0, so only the classes 1xx to 5xx are listed.
  for (unsigned cls = 1; cls <= 5; ++cls) {
    answers[std::to_string(cls) + "xx"] = counters.answers[cls].load();
  }
  const nlohmann::ordered_json vars = {
      {"cmdline", CommandLine()},
      {"memory", {{"process", ProcessMemory()}, {"allocator", AllocatorMemory()}}},
      {"threads", ThreadIds().size()},
      {"uptime", uptime},
      {"requests",
       {{"connections", counters.connections.load()},
        {"open_connections", counters.open_connections.load()},
        {"requests", counters.requests.load()},
        {"in_progress", counters.in_progress.load()},
        {"failed", counters.failed.load()},
        {"timed_out", counters.timed_out.load()},
        {"answers", answers}}},
  };
  // error_handler_t::replace puts U+FFFD in place of invalid UTF-8, for example in a command-line
  // argument, where the default handler would throw.
  return Answer(request, http::status::ok, "application/json; charset=utf-8",
                vars.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

Response Index(const Request& request) {
  static const char* const kPage =
      "<html><head><title>/debug/pprof/</title></head><body>\n"
      "<p>Diagnostics of this process:</p>\n<ul>\n"
      "<li><a href=\"cmdline\">cmdline</a>: the command line</li>\n"
      "<li><a href=\"heap\">heap</a>: the allocator's state (XML)</li>\n"
      "<li><a href=\"threads\">threads</a>: every thread with its state</li>\n"
      "<li><a href=\"symbol\">symbol</a>: names of program addresses (GET or POST, "
      "addresses joined by +)</li>\n"
      "<li><a href=\"../vars\">/debug/vars</a>: figures as JSON</li>\n"
      "</ul>\n<p>Not available in this process (501): profile, trace, threadcreate, "
      "block.</p>\n</body></html>\n";
  return Answer(request, http::status::ok, "text/html; charset=utf-8", kPage);
}

Response Cmdline(const Request& request) {
  std::string text;
  for (const auto& arg : CommandLine()) {
    // Arguments are joined with NUL separators, as /proc gives them but without the trailing NUL.
    if (!text.empty()) text += '\0';
    text += arg;
  }
  return Answer(request, http::status::ok, "text/plain; charset=utf-8", text);
}

Response Heap(const Request& request) {
  char* data = nullptr;
  std::size_t size = 0;
  FILE* out = open_memstream(&data, &size);
  if (out == nullptr) {
    return Answer(request, http::status::internal_server_error, "text/plain; charset=utf-8",
                  "cannot take the heap state\n");
  }
  // malloc_info writes its XML into the memory stream. fclose flushes the stream and sets data and
  // size, so it must come before they are read.
  malloc_info(0, out);
  std::fclose(out);
  std::string xml(data, size);
  // open_memstream's buffer belongs to the caller, so it is released with free once it has been
  // copied.
  std::free(data);
  return Answer(request, http::status::ok, "text/xml; charset=utf-8", xml);
}

Response Threads(const Request& request) {
  std::string text = "tid name state wchan\n";
  const auto ids = ThreadIds();
  for (const auto& tid : ids) {
    const std::string dir = "/proc/self/task/" + tid + "/";
    const std::string stat = ReadProcFile(dir + "stat");
    // The state follows the name in parentheses, which may hold blanks.
    const auto close = stat.rfind(')');
    const std::string state = close == std::string::npos ? "?" : stat.substr(close + 2, 1);
    std::string wchan = ReadProcFile(dir + "wchan");
    // A missing or empty wchan shows as "-", so that column is never blank.
    if (wchan.empty()) wchan = "-";
    text += tid + " " + FirstLine(ReadProcFile(dir + "comm")) + " " + state + " " + wchan + "\n";
  }
  text += "threads: " + std::to_string(ids.size()) + "\n";
  return Answer(request, http::status::ok, "text/plain; charset=utf-8", text);
}

// Shared libraries' exported names through dladdr, the program's own from
// its symbol table.
std::string SymbolName(const ProgramSymbols& program, std::uintptr_t address) {
  Dl_info info{};
  // dladdr only searches the symbol tables; the address is never read.
  const bool exported =
      dladdr(reinterpret_cast<const void*>(address), &info) != 0 && info.dli_sname != nullptr;
  // dladdr finds only exported names, so anything else falls back to the program's own table. An
  // empty result means the address names nothing and produces no line.
  const std::string name = exported ? std::string(info.dli_sname) : program.NameOf(address);
  if (name.empty()) {
    return {};
  }
  int status = 0;
  // __cxa_demangle allocates its result with malloc, so unique_ptr frees it with free. A name that
  // is not a mangled C++ name gives a non-zero status and is returned as it came.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : name;
}

// GET without arguments tells that lookups work; a POST body or a query of
// addresses joined by "+" gets one line per address that names a symbol.
Response Symbol(const Request& request) {
  std::string_view input;
  if (request.method() == http::verb::post) {
    input = request.body();
  } else if (const auto query = request.target().find('?'); query != std::string_view::npos) {
    input = request.target().substr(query + 1);
  }
  if (input.empty()) {
    // A request with no addresses gets a fixed line announcing that lookups are available.
    return Answer(request, http::status::ok, "text/plain; charset=utf-8", "num_symbols: 1\n");
  }
  // One ProgramSymbols serves every address of this request.
  const ProgramSymbols program;
  std::string text;
  std::size_t looked_up = 0;
  std::size_t start = 0;
  // Using start <= size lets a trailing "+" yield one last empty word, which is skipped. The cap
  // counts only words that parse, so "0x10+zz+" makes one lookup.
  while (start <= input.size() && looked_up < kMaxSymbols) {
    const auto end = std::min(input.find('+', start), input.size());
    const std::string word(input.substr(start, end - start));
    start = end + 1;
    char* rest = nullptr;
    // Base 16 accepts an optional 0x prefix; a word with anything after its hex digits is skipped.
    const unsigned long long value = std::strtoull(word.c_str(), &rest, 16);
    if (word.empty() || rest == nullptr || *rest != '\0') {
      continue;
    }
    ++looked_up;
    const std::string name = SymbolName(program, static_cast<std::uintptr_t>(value));
    if (!name.empty()) {
      char hex[32];
      // %#llx writes the address back with a 0x prefix, so 4198400 appears as 0x401000.
      std::snprintf(hex, sizeof hex, "%#llx", value);
      text += std::string(hex) + " " + name + "\n";
    }
  }
  return Answer(request, http::status::ok, "text/plain; charset=utf-8", text);
}

Response NotAvailable(const Request& request, std::string_view name) {
  return Answer(request, http::status::not_implemented, "text/plain; charset=utf-8",
                std::string(name) + " is not available in this process\n");
}

using Page = std::function<Response(const Request&, const Counters&)>;

const std::map<std::string, Page, std::less<>>& Pages() {
  // The table is built on the first call and shared by every later one.
  static const std::map<std::string, Page, std::less<>> pages = [] {
    std::map<std::string, Page, std::less<>> table = {
        {"/debug/vars", Vars},
        {"/debug/pprof/", [](const Request& r, const Counters&) { return Index(r); }},
        {"/debug/pprof/cmdline", [](const Request& r, const Counters&) { return Cmdline(r); }},
        {"/debug/pprof/heap", [](const Request& r, const Counters&) { return Heap(r); }},
        {"/debug/pprof/threads", [](const Request& r, const Counters&) { return Threads(r); }},
        {"/debug/pprof/symbol", [](const Request& r, const Counters&) { return Symbol(r); }},
    };
    for (const char* name : {"profile", "trace", "threadcreate", "block"}) {
      // Each lambda captures its own name pointer, which points at a string literal and so
      // outlives the table.
      table[std::string("/debug/pprof/") + name] = [name](const Request& r, const Counters&) {
        return NotAvailable(r, name);
      };
    }
    return table;
  }();
  return pages;
}

boost::asio::awaitable<Response> Diagnostics(const Handler& next, const Counters& counters,
                                             platform::lane::Lane& blocking,
                                             const Request& request) {
  // The query is dropped and escapes are decoded, so /debug/pprof/%73ymbol?x matches the symbol
  // page.
  const std::string path = DecodedPath(request.target());
  const auto page = Pages().find(path);
  if (page == Pages().end()) {
    co_return co_await next(request);
  }
  // The symbol lookup reads the program's file.
  if (path == "/debug/pprof/symbol") {
    // The lambda captures request and page by reference; both stay valid because this coroutine
    // awaits Run's result before returning.
    co_return co_await blocking.Run([&] { return page->second(request, counters); });
  }
  // Every other page runs inline in this coroutine.
  co_return page->second(request, counters);
}

}  // namespace

Handler PprofMiddleware(Handler next, const Counters& counters, platform::lane::Lane& blocking) {
  // counters and blocking are held by reference, so both must outlive the returned handler.
  return [next = std::move(next), &counters, &blocking](const Request& request) {
    return Diagnostics(next, counters, blocking, request);
  };
}

}  // namespace orvane::control::restapi
