// The host's TLS certificate and key, read from their files at start and again on SIGHUP. Each pair
// makes a TLS context of its own; a new connection takes the context in force, so a reload reaches
// every new connection while the open ones keep theirs. A pair that cannot be used leaves the old
// one serving.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace multisoap::exthost {

class TlsCertificates {
 public:
  // Reads and checks the pair; throws StartupError (exit code 2) when it cannot be used.
  TlsCertificates(std::string certPath, std::string keyPath);
  TlsCertificates(const TlsCertificates&) = delete;
  TlsCertificates& operator=(const TlsCertificates&) = delete;

  // Reads both files again. Returns the reason when the new pair cannot be used; the old one
  // still serves then.
  std::optional<std::string> reload();

  const std::string& certPath() const { return certPath_; }
  const std::string& keyPath() const { return keyPath_; }

  // For a new connection; it keeps the context for as long as it lives.
  std::shared_ptr<boost::asio::ssl::context> serving() const;

 private:
  // Both files read, parsed and checked to belong together; throws StartupError.
  static std::shared_ptr<boost::asio::ssl::context> load(const std::string& certPath, const std::string& keyPath);

  std::string certPath_;
  std::string keyPath_;
  mutable std::mutex mutex_;  // guards serving_; a leaf lock
  std::shared_ptr<boost::asio::ssl::context> serving_;
};

}  // namespace multisoap::exthost
