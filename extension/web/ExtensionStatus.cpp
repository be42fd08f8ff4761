#include "extension/web/ExtensionStatus.h"

#include <algorithm>
#include <cstring>

namespace multisoap {

void fillExtensionStatus(HSE_EXTENSION_STATUS& status, bool started, std::string_view message) {
  status.fStarted = started ? TRUE : FALSE;
  if (started) message = {};
  std::size_t length = std::min(message.size(), sizeof status.szMessage - 1);
  // Never half a UTF-8 sequence at the cut: back up over its continuation bytes.
  if (length < message.size())
    while (length > 0 && (static_cast<unsigned char>(message[length]) & 0xC0) == 0x80) --length;
  if (length > 0) std::memcpy(status.szMessage, message.data(), length);  // an empty view's data may be null
  status.szMessage[length] = '\0';
}

}  // namespace multisoap
