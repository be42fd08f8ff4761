#include "servers/extension-host/FileLimit.h"

#include <algorithm>

namespace multisoap::exthost {

std::size_t connectionsThatFit(std::size_t asked, std::size_t openFiles) {
  // A quarter, and at least 256, stays for everything else: the service connections of the
  // extension's sessions above all.
  const std::size_t reserve = std::max<std::size_t>(256, openFiles / 4);
  const std::size_t room = openFiles > reserve ? openFiles - reserve : 1;
  return std::max<std::size_t>(1, std::min(asked, room));
}

}  // namespace multisoap::exthost
