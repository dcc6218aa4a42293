// The FTP control dialogue's readers: the input is cut into lines, and every
// line goes through the command-line splitter, the four address parsers and
// the reply assembler, whose lines together may form multi-line replies.
#include "connector/ftp_protocol.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace orvane::connector;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  FtpReplyParser replies;
  while (!input.empty()) {
    auto end = input.find('\n');
    auto line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);

    auto command = ParseLine(line);
    if (command.command.size() > line.size() || command.param.size() > line.size()) std::abort();
    for (auto parsed :
         {ParsePortParam(command.param), ParseEprtParam(command.param), ParsePasvMessage(line)}) {
      // What a parser accepts is a dialable address, and the rewritten
      // forms of it never fail.
      if (!parsed) continue;
      if (parsed->port == 0) std::abort();
      EprtParam(*parsed);
      if (Unmapped(parsed->ip).is_v4()) PasvReplyText(*parsed);
    }
    if (auto port = ParseEpsvMessage(line); port && *port == 0) std::abort();

    auto reply = replies.Feed(line);
    if (reply && *reply) {
      if ((*reply)->code < 100 || (*reply)->code > 999) std::abort();
      if ((*reply)->text.size() > kFtpMaxReply) std::abort();
      FormatAnyFtpReply((*reply)->code, (*reply)->text);
    }
  }
  return 0;
}
