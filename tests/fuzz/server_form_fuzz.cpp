// The form decoder and the title check: the input is "name\0body".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "server/http_request.h"
#include "server/rooms.h"

using namespace orvalen;

// The first zero byte of the input splits name from body: "a\0a=1" looks up "a" in "a=1", and an
// input without one gets an empty body. abort() is how a broken promise reaches the fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static char text[8192];
  // Leaves room for the terminator, so 8191 bytes is the longest input tried.
  if (size >= sizeof text) return 0;
  memcpy(text, data, size);
  text[size] = 0;
  const char* name = text;
  const size_t nameLen = strlen(text);
  const char* body = nameLen < size ? text + nameLen + 1 : "";
  char out[kFormValueBytes];
  if (FindFormField(body, name, out)) {
    const size_t n = strlen(out);
    // A found field is never empty and fits its buffer with the terminator; a field not found must
    // leave an empty string.
    if (n == 0 || n > kFormValueBytes - 1) abort();
  } else if (out[0] != 0) {
    abort();
  }
  char title[kMaxTitleBytes + 1];
  if (FindFormFieldLimited(body, "title", title, kMaxTitleBytes)) {
    if (strlen(title) > kMaxTitleBytes) abort();
    if (CheckRoomTitle(title) && strpbrk(title, "<>&\"'") != nullptr) abort();
  }
  return 0;
}
