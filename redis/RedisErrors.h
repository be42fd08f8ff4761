// The texts of Redis connection and address failures, for the value store and the session store
// alike (storeName says which). Never with a password.
#pragma once

#include <string>
#include <string_view>

namespace multisoap::redis {

std::string badStoreAddressText(std::string_view text);
std::string storeUnreachableText(std::string_view storeName, const std::string& address, const std::string& reason);
std::string storeAuthenticationText(std::string_view storeName, const std::string& address, const std::string& reason);
std::string storeFailedText(std::string_view storeName, const std::string& address, const std::string& reason);
std::string passwordFileText(const std::string& path);

}  // namespace multisoap::redis
