#include "servers/extension-host/TlsCertificates.h"

#include <gnutls/x509.h>

#include <fstream>
#include <sstream>

#include "servers/extension-host/ExtensionHostErrors.h"

namespace multisoap::exthost {

// A certificate chain and its key, in the form the handshake takes.
struct TlsCertificates::Pair {
  static constexpr unsigned kMaxChain = 16;
  gnutls_pcert_st chain[kMaxChain];
  unsigned count = 0;
  gnutls_privkey_t key = nullptr;

  Pair() = default;
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;
  ~Pair() {
    for (unsigned i = 0; i < count; ++i) gnutls_pcert_deinit(&chain[i]);
    if (key != nullptr) gnutls_privkey_deinit(key);
  }
};

std::atomic<const TlsCertificates::Pair*> TlsCertificates::serving_{nullptr};

namespace {

std::string readFile(const std::string& what, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw fileUnreadable(what, path, "cannot open it");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw fileUnreadable(what, path, "read error");
  return text.str();
}

gnutls_datum_t datum(const std::string& text) {
  return {reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())), static_cast<unsigned>(text.size())};
}

struct CredentialsFree {
  void operator()(gnutls_certificate_credentials_st* credentials) const {
    gnutls_certificate_free_credentials(credentials);
  }
};

}  // namespace

std::unique_ptr<TlsCertificates::Pair> TlsCertificates::loadPair(const std::string& certPath,
                                                                 const std::string& keyPath) {
  const std::string certPem = readFile("TLS certificate", certPath);
  const std::string keyPem = readFile("TLS key", keyPath);
  const gnutls_datum_t cert = datum(certPem);
  const gnutls_datum_t key = datum(keyPem);
  // The library's own check that the key is the certificate's: a throwaway set of credentials.
  gnutls_certificate_credentials_t raw = nullptr;
  if (gnutls_certificate_allocate_credentials(&raw) < 0) throw tlsPairUnusable(certPath, keyPath, "out of memory");
  const std::unique_ptr<gnutls_certificate_credentials_st, CredentialsFree> check(raw);
  if (const int rc = gnutls_certificate_set_x509_key_mem2(raw, &cert, &key, GNUTLS_X509_FMT_PEM, nullptr, 0); rc < 0)
    throw tlsPairUnusable(certPath, keyPath, gnutls_strerror(rc));

  auto pair = std::make_unique<Pair>();
  unsigned count = Pair::kMaxChain;
  if (const int rc = gnutls_pcert_list_import_x509_raw(pair->chain, &count, &cert, GNUTLS_X509_FMT_PEM, 0); rc < 0)
    throw tlsPairUnusable(certPath, keyPath, gnutls_strerror(rc));
  pair->count = count;
  if (const int rc = gnutls_privkey_init(&pair->key); rc < 0) throw tlsPairUnusable(certPath, keyPath, gnutls_strerror(rc));
  if (const int rc = gnutls_privkey_import_x509_raw(pair->key, &key, GNUTLS_X509_FMT_PEM, nullptr, 0); rc < 0)
    throw tlsPairUnusable(certPath, keyPath, gnutls_strerror(rc));
  return pair;
}

TlsCertificates::TlsCertificates(std::string certPath, std::string keyPath)
    : certPath_(std::move(certPath)), keyPath_(std::move(keyPath)) {
  pairs_.push_back(loadPair(certPath_, keyPath_));
  serving_.store(pairs_.back().get());
}

TlsCertificates::~TlsCertificates() {
  const std::lock_guard lock(reloadLock_);
  for (const auto& pair : pairs_) {
    const Pair* mine = pair.get();
    serving_.compare_exchange_strong(mine, nullptr);
  }
}

std::optional<std::string> TlsCertificates::reload() {
  const std::lock_guard lock(reloadLock_);
  try {
    pairs_.push_back(loadPair(certPath_, keyPath_));
  } catch (const StartupError& error) {
    return std::string(error.what());
  }
  serving_.store(pairs_.back().get());
  return std::nullopt;
}

gnutls_certificate_retrieve_function2* TlsCertificates::handshakeCallback() { return &TlsCertificates::retrieve; }

int TlsCertificates::retrieve(gnutls_session_t, const gnutls_datum_t*, int, const gnutls_pk_algorithm_t*, int,
                              gnutls_pcert_st** certificates, unsigned int* count, gnutls_privkey_t* key) {
  const Pair* pair = serving_.load();
  if (pair == nullptr) return -1;  // ends the handshake
  // The library neither frees nor changes what it is given here.
  *certificates = const_cast<gnutls_pcert_st*>(pair->chain);
  *count = pair->count;
  *key = pair->key;
  return 0;
}

}  // namespace multisoap::exthost
