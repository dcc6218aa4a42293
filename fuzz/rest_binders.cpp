// The control channel's request readers: the path cleaning and unescaping,
// the query parser, and the JSON body reader with the record decoders and
// validation of the bodies the API takes. The first byte picks the reader.
#include <cstdint>
#include <string_view>

#include "control/models/communication_profile.h"
#include "control/models/multiplex_profile.h"
#include "control/models/validation.h"
#include "control/restapi/operations/binder.h"
#include "control/restapi/operations/router.h"

namespace models = orvane::control::models;
namespace ops = orvane::control::restapi::operations;

namespace {

template <class Record>
void DecodeBody(std::string_view body) {
  static const ops::Consumer consumer = ops::JSONConsumer();
  auto json = consumer(body);
  if (!json) return;
  auto record = Record::FromJson(*json);
  if (record) (void)record->Validate(models::FormatRegistry::Default());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      (void)ops::ParseQuery(text);
      (void)ops::CleanPath(text);
      (void)ops::EscapedPath(text);
      (void)ops::Unescape(text, (data[0] & 4) != 0);
      break;
    case 1:
      (void)ops::ParseBoolWord(text);
      (void)ops::JSONConsumer()(text);
      break;
    case 2:
      DecodeBody<models::CommunicationProfile>(text);
      break;
    case 3:
      DecodeBody<models::MultiplexProfile>(text);
      break;
  }
  return 0;
}
