/*
 * Turns an Ed25519 key into TLS credentials and reads a peer's key back from its certificate.
 * create() imports the key, wraps it in a self-signed certificate and hands both to a GnuTLS
 * credentials object, which TlsIdentity owns and frees. peer_key() goes the other way, from a
 * session's certificate to an EndpointId. Small owning wrappers release the GnuTLS objects on
 * every early return.
 */
#include "p2p/quic/tls_identity.h"

#include <gnutls/x509.h>
#include <sodium.h>

#include <ctime>
#include <string>

namespace corvane::p2p {
namespace {

Error gnutls_error(const char* call, int rv) {
  return Error(gnutls_strerror(rv)).context(call);
}

struct PrivKey {
  gnutls_x509_privkey_t k = nullptr;
  ~PrivKey() {
    if (k) gnutls_x509_privkey_deinit(k);
  }
};
struct Cert {
  gnutls_x509_crt_t c = nullptr;
  ~Cert() {
    if (c) gnutls_x509_crt_deinit(c);
  }
};
// For buffers that GnuTLS allocates and the caller must release with gnutls_free.
struct Datum {
  gnutls_datum_t d{nullptr, 0};
  ~Datum() { gnutls_free(d.data); }
};

}  // namespace

// The old credentials are freed before the new ones are taken. Without the self-check, assigning
// an object to itself would free the handle and lose it.
TlsIdentity& TlsIdentity::operator=(TlsIdentity&& o) noexcept {
  if (this != &o) {
    if (cred_) gnutls_certificate_free_credentials(cred_);
    cred_ = o.cred_;
    o.cred_ = nullptr;
  }
  return *this;
}

TlsIdentity::~TlsIdentity() {
  if (cred_) gnutls_certificate_free_credentials(cred_);
}

Result<TlsIdentity> TlsIdentity::create(const SecretKey& key, VerifyFn verify) {
  EndpointId pub = key.public_id();
  PrivKey pk;
  int rv = gnutls_x509_privkey_init(&pk.k);
  if (rv < 0) return fail(gnutls_error("gnutls_x509_privkey_init", rv));
  gnutls_datum_t x{const_cast<unsigned char*>(pub.bytes.data()), 32};
  gnutls_datum_t k{const_cast<unsigned char*>(key.seed().data()), 32};
  // An Ed25519 public key has a single coordinate, passed as x, so y is null. The seed is the
  // private part.
  rv = gnutls_x509_privkey_import_ecc_raw(pk.k, GNUTLS_ECC_CURVE_ED25519, &x, nullptr, &k);
  if (rv < 0) return fail(gnutls_error("gnutls_x509_privkey_import_ecc_raw", rv));

  Cert crt;
  if ((rv = gnutls_x509_crt_init(&crt.c)) < 0)
    return fail(gnutls_error("gnutls_x509_crt_init", rv));
  unsigned char serial[16];
  randombytes_buf(serial, sizeof serial);
  // DER integers are signed, so a set top bit would read as negative: 0x9c becomes 0x1c.
  serial[0] &= 0x7f;  // a positive INTEGER
  std::time_t now = std::time(nullptr);
  // Validity is never checked (the key is the identity); the range only has to be well formed.
  if ((rv = gnutls_x509_crt_set_version(crt.c, 3)) < 0 ||
      (rv = gnutls_x509_crt_set_serial(crt.c, serial, sizeof serial)) < 0 ||
      (rv = gnutls_x509_crt_set_activation_time(crt.c, now - 86400)) < 0 ||
      (rv = gnutls_x509_crt_set_expiration_time(crt.c, now + 20 * 365 * 86400L)) < 0 ||
      (rv = gnutls_x509_crt_set_dn_by_oid(crt.c, GNUTLS_OID_X520_COMMON_NAME, 0, "corvane", 7)) <
          0 ||
      (rv = gnutls_x509_crt_set_key(crt.c, pk.k)) < 0) {
    return fail(gnutls_error("building the certificate", rv));
  }
  // Issuer and subject are the same certificate, which makes it self-signed. This comes last
  // because the signature covers all the fields set above.
  if ((rv = gnutls_x509_crt_sign2(crt.c, crt.c, pk.k, GNUTLS_DIG_SHA512, 0)) < 0) {
    return fail(gnutls_error("gnutls_x509_crt_sign2", rv));
  }

  gnutls_certificate_credentials_t cred = nullptr;
  if ((rv = gnutls_certificate_allocate_credentials(&cred)) < 0) {
    return fail(gnutls_error("gnutls_certificate_allocate_credentials", rv));
  }
  // Takes ownership at once, so that a failure below frees the credentials.
  TlsIdentity id(cred);
  if ((rv = gnutls_certificate_set_x509_key(cred, &crt.c, 1, pk.k)) < 0) {
    return fail(gnutls_error("gnutls_certificate_set_x509_key", rv));
  }
  gnutls_certificate_set_verify_function(cred, verify);
  return id;
}

// Requires exactly one X.509 certificate with an Ed25519 key; names and dates play no part in the
// result.
Result<EndpointId> peer_key(gnutls_session_t session) {
  if (gnutls_certificate_type_get2(session, GNUTLS_CTYPE_PEERS) != GNUTLS_CRT_X509) {
    return fail("the peer presented no X.509 certificate");
  }
  unsigned n = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &n);
  if (!certs || n != 1) return fail("the peer must present exactly one certificate");
  Cert crt;
  int rv = gnutls_x509_crt_init(&crt.c);
  if (rv < 0) return fail(gnutls_error("gnutls_x509_crt_init", rv));
  if ((rv = gnutls_x509_crt_import(crt.c, &certs[0], GNUTLS_X509_FMT_DER)) < 0) {
    return fail(gnutls_error("gnutls_x509_crt_import", rv));
  }
  if (gnutls_x509_crt_get_pk_algorithm(crt.c, nullptr) != GNUTLS_PK_EDDSA_ED25519) {
    return fail("the peer's certificate does not carry an Ed25519 key");
  }
  gnutls_ecc_curve_t curve{};
  Datum x, y;
  if ((rv = gnutls_x509_crt_get_pk_ecc_raw(crt.c, &curve, &x.d, &y.d)) < 0) {
    return fail(gnutls_error("gnutls_x509_crt_get_pk_ecc_raw", rv));
  }
  // The copy below reads 32 bytes, so the size must be certain first.
  if (curve != GNUTLS_ECC_CURVE_ED25519 || x.d.size != 32) {
    return fail("the peer's certificate does not carry an Ed25519 key");
  }
  EndpointId id;
  std::copy(x.d.data, x.d.data + 32, id.bytes.begin());
  return id;
}

}  // namespace corvane::p2p
