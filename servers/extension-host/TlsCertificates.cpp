/*
 * Turns a certificate file and a key file into a TLS context, and swaps in a new one on request.
 * load() does all the reading and checking and touches no member, so the constructor and reload()
 * share it. Only a context that passed every check reaches serving_, and serving() hands out
 * shared ownership of it.
 */
#include "servers/extension-host/TlsCertificates.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/buffer.hpp>
#include <boost/system/system_error.hpp>
#include <fstream>
#include <sstream>

#include "servers/extension-host/ExtensionHostErrors.h"

namespace multisoap::exthost {
namespace {

namespace ssl = boost::asio::ssl;

std::string readFile(const std::string& what, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw fileUnreadable(what, path, "cannot open it");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw fileUnreadable(what, path, "read error");
  return text.str();
}

// The reason OpenSSL gives for its last failure, or fallback.
std::string openSslReason(const std::string& fallback) {
  // ERR_get_error() takes the oldest entry of this thread's queue. The others are cleared, so that
  // they are not taken for the cause of a later failure.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : fallback;
}

}  // namespace

std::shared_ptr<ssl::context> TlsCertificates::load(const std::string& certPath, const std::string& keyPath) {
  const std::string certPem = readFile("TLS certificate", certPath);
  const std::string keyPem = readFile("TLS key", keyPath);
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  try {
    // With these versions switched off, TLS 1.2 is the lowest a client can negotiate.
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                         ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    context->use_certificate_chain(boost::asio::buffer(certPem));
    context->use_private_key(boost::asio::buffer(keyPem), ssl::context::pem);
  } catch (const boost::system::system_error& error) {
    // The exception already holds the error code, so the queue can be emptied before the message
    // is built.
    ERR_clear_error();
    throw tlsPairUnusable(certPath, keyPath, error.code().message());
  }
  // Catches a certificate replaced without its key before any connection is given the context.
  if (SSL_CTX_check_private_key(context->native_handle()) != 1)
    throw tlsPairUnusable(certPath, keyPath, openSslReason("the key is not the certificate's"));
  return context;
}

// The members are initialised in the order they are declared. serving_ must stay after both paths,
// because load() reads the members and the parameters have been moved from by then.
TlsCertificates::TlsCertificates(std::string certPath, std::string keyPath)
    : certPath_(std::move(certPath)), keyPath_(std::move(keyPath)), serving_(load(certPath_, keyPath_)) {}

std::optional<std::string> TlsCertificates::reload() {
  std::shared_ptr<ssl::context> fresh;
  try {
    // Done before the lock is taken, so new connections are not held up by file reads. A failure
    // returns with serving_ untouched.
    fresh = load(certPath_, keyPath_);
  } catch (const StartupError& error) {
    return std::string(error.what());
  }
  const std::lock_guard lock(mutex_);
  // Connections that took the old context hold their own reference, and the last of them frees it.
  serving_ = std::move(fresh);
  return std::nullopt;
}

std::shared_ptr<ssl::context> TlsCertificates::serving() const {
  const std::lock_guard lock(mutex_);
  return serving_;
}

}  // namespace multisoap::exthost
