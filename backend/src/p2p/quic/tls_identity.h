// The endpoint's TLS identity: a self-signed X.509 certificate that carries its
// Ed25519 key, and reading the peer's key back out of a handshake.
#pragma once

#include <gnutls/gnutls.h>

#include "base/endpoint_id.h"
#include "base/error.h"

namespace corvane::p2p {

class TlsIdentity {
 public:
  // `verify` runs for the peer's certificate in every handshake (both sides);
  // it returns 0 to accept or GNUTLS_E_CERTIFICATE_ERROR to refuse.
  using VerifyFn = int (*)(gnutls_session_t);
  static Result<TlsIdentity> create(const SecretKey& key, VerifyFn verify);

  TlsIdentity(const TlsIdentity&) = delete;
  TlsIdentity& operator=(const TlsIdentity&) = delete;
  TlsIdentity(TlsIdentity&& o) noexcept : cred_(o.cred_) { o.cred_ = nullptr; }
  TlsIdentity& operator=(TlsIdentity&& o) noexcept;
  ~TlsIdentity();

  gnutls_certificate_credentials_t credentials() const { return cred_; }

 private:
  explicit TlsIdentity(gnutls_certificate_credentials_t c) : cred_(c) {}
  gnutls_certificate_credentials_t cred_ = nullptr;
};

// The Ed25519 key of the single certificate the peer presented in `session`.
Result<EndpointId> peer_key(gnutls_session_t session);

}  // namespace corvane::p2p
