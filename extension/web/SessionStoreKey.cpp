/*
 * Builds a session's store key by appending the hex form of its hashed identifying part to a fixed
 * prefix.
 */
#include "extension/web/SessionStoreKey.h"

#include <openssl/evp.h>

#include "extension/web/HostErrors.h"

namespace multisoap {

std::string sessionStoreKey(std::string_view sessionId) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // libcurl brings OpenSSL's libcrypto into the library already.
  if (EVP_Digest(sessionId.data(), sessionId.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw Exception(host_errors::sessionStoreHashFailed());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key = "multisoap:session:";
  // Each byte gives two digits, high half first: 0x4f becomes "4f", so 32 bytes add 64 characters.
  for (unsigned int i = 0; i < length; ++i) {
    key.push_back(kHex[digest[i] >> 4]);
    key.push_back(kHex[digest[i] & 0x0f]);
  }
  return key;
}

}  // namespace multisoap
