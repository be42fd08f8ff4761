/*
 * Takes a password from the first line of a file; a carriage return left by a CRLF line end is
 * dropped too.
 */
#include "redis/PasswordFile.h"

#include <fstream>

#include "redis/RedisConnection.h"
#include "redis/RedisErrors.h"

namespace multisoap::redis {

std::string readPasswordFile(const std::string& path) {
  if (path.empty()) return {};
  std::ifstream in(path);
  if (!in) throw StoreError(passwordFileText(path));
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace multisoap::redis
