/*
 * Joins store name, address and reason into one-line messages. Where there is a reason it comes
 * last, as it may be the words of hiredis or of the server.
 */
#include "redis/RedisErrors.h"

namespace multisoap::redis {

std::string badStoreAddressText(std::string_view text) {
  return "invalid store address '" + std::string(text) + "' (redis://HOST[:PORT][/DB] or unix:/PATH[?db=DB])";
}

std::string storeUnreachableText(std::string_view storeName, const std::string& address, const std::string& reason) {
  return "cannot connect to the " + std::string(storeName) + " at " + address + ": " + reason;
}

// The reason is the bare one from send(), so the store and its address appear once in the message.
std::string storeAuthenticationText(std::string_view storeName, const std::string& address,
                                    const std::string& reason) {
  return "the " + std::string(storeName) + " at " + address + " refused the password: " + reason;
}

std::string storeFailedText(std::string_view storeName, const std::string& address, const std::string& reason) {
  return "the " + std::string(storeName) + " at " + address + " failed: " + reason;
}

// Gives the path alone, nothing of what the file holds.
std::string passwordFileText(const std::string& path) { return "cannot read the password file " + path; }

}  // namespace multisoap::redis
