// The host's TLS certificate and key, read from their files at start and again on SIGHUP. The
// library asks for the pair at each handshake (its certificate callback), so a reload reaches every
// new connection while the open ones keep theirs; a pair that cannot be used leaves the old one
// serving.
#pragma once

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace multisoap::exthost {

class TlsCertificates {
 public:
  // Reads and checks the pair; throws StartupError (exit code 2) when it cannot be used. The
  // handshake callback has no context of its own: the process's handshakes get the latest instance's.
  TlsCertificates(std::string certPath, std::string keyPath);
  // After the daemon has stopped: no handshake may still ask.
  ~TlsCertificates();
  TlsCertificates(const TlsCertificates&) = delete;
  TlsCertificates& operator=(const TlsCertificates&) = delete;

  // Reads both files again. Returns the reason when the new pair cannot be used; the old one
  // still serves then.
  std::optional<std::string> reload();

  const std::string& certPath() const { return certPath_; }
  const std::string& keyPath() const { return keyPath_; }

  // For MHD_OPTION_HTTPS_CERT_CALLBACK.
  static gnutls_certificate_retrieve_function2* handshakeCallback();

 private:
  struct Pair;
  // Both files read, parsed and checked to belong together; throws StartupError.
  static std::unique_ptr<Pair> loadPair(const std::string& certPath, const std::string& keyPath);
  static int retrieve(gnutls_session_t, const gnutls_datum_t*, int, const gnutls_pk_algorithm_t*, int,
                      gnutls_pcert_st** certificates, unsigned int* count, gnutls_privkey_t* key);

  std::string certPath_;
  std::string keyPath_;
  std::mutex reloadLock_;  // guards pairs_; one reload at a time, never held by a handshake
  // Every pair loaded, kept to the end: a handshake that took an older one may still be using it.
  std::vector<std::unique_ptr<Pair>> pairs_;
  static std::atomic<const Pair*> serving_;  // the pair new handshakes get
};

}  // namespace multisoap::exthost
