// One HTTP/1.1 exchange over a plain socket, with the request target sent exactly as given (an HTTP
// library would normalise "..", which is what the static-file tests must send), and the status line
// as it came on the wire.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace multisoap::test {

struct RawReply {
  int status = 0;
  std::string head;  // without the blank line that ends it
  std::string body;
  std::string statusLine() const { return head.substr(0, head.find("\r\n")); }
};

// Sends request as it is, from sourceAddress when one is given, and reads until the host closes.
inline RawReply rawExchange(int port, const std::string& request, const std::string& sourceAddress = "") {
  RawReply reply;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return reply;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  const bool bound = sourceAddress.empty() ||
                     (::inet_pton(AF_INET, sourceAddress.c_str(), &source.sin_addr) == 1 &&
                      ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0);
  if (bound && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      std::string raw;
      char buffer[8192];
      ssize_t n;
      while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) raw.append(buffer, static_cast<std::size_t>(n));
      const std::size_t end = raw.find("\r\n\r\n");
      reply.head = raw.substr(0, end);
      if (end != std::string::npos) reply.body = raw.substr(end + 4);
      if (raw.rfind("HTTP/1.", 0) == 0 && raw.size() > 12) reply.status = std::atoi(raw.c_str() + 9);
    }
  }
  ::close(fd);
  return reply;
}

inline RawReply rawGet(int port, const std::string& target) {
  return rawExchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

}  // namespace multisoap::test
