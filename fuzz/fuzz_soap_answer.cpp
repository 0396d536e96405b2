// The SOAP client's reading of an answer: any body, under both a success and
// an error status and under Content-Types that name no charset, UTF-16 or a
// multi-byte encoding, either gives a result or raises soapexception.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/soap/soap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  for (long status : {200L, 500L}) {
    for (bool has_result : {true, false}) {
      for (const char* content_type :
           {"", "text/xml; charset=utf-16", "text/xml; charset=\"GB18030\""}) {
        try {
          pb::soapwire::read_answer("GetSyncOffset", status, body, has_result, content_type);
        } catch (const pb::soapexception&) {
        }
      }
    }
  }
  return 0;
}
