/*
 * Makes keys and X.509 certificates in memory with OpenSSL, writes them as PEM and hashes public
 * keys. A certificate made without an issuer signs itself, and one made with ca set can then be
 * passed as issuer for others. Returned objects are owned by smart pointers; raw pointers passed
 * in are only borrowed.
 */
#include "tls_certs.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace lh::test {

void PkeyFree::operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
void X509Free::operator()(X509* c) const { X509_free(c); }

KeyPtr MakeKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) throw std::runtime_error("EC key generation failed");
  return key;
}

KeyPtr MakeRsaKey(unsigned bits) {
  KeyPtr key(EVP_RSA_gen(bits));
  if (!key) throw std::runtime_error("RSA key generation failed");
  return key;
}

namespace {

// value uses OpenSSL's configuration syntax, such as "critical,CA:TRUE". The certificate stores a
// copy, so the extension is freed here.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) throw std::runtime_error("bad extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

}  // namespace

// issuer and issuerKey belong together: one supplies the name, the other the signature.
CertPtr MakeCert(const CertSpec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
  static long serial = 1000;
  CertPtr cert(X509_new());
  // The field counts from zero: 2 means version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ++serial);
  // Offsets are seconds from now: -1 day is -86400. A negative validToDays gives an expired
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), spec.validFromDays * 86400L);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), spec.validToDays * 86400L);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(spec.commonName.c_str()),
                             -1, -1, 0);
  // A self-signed certificate copies its own subject, so that must be filled in first.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert.get();
  std::string san;
  for (const auto& ip : spec.ipNames) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
  for (const auto& dns : spec.dnsNames) san += (san.empty() ? "" : ",") + std::string("DNS:") + dns;
  if (!san.empty()) AddExtension(cert.get(), signer, NID_subject_alt_name, san);
  AddExtension(cert.get(), signer, NID_basic_constraints, spec.ca ? "critical,CA:TRUE" : "CA:FALSE");
  if (spec.clientAuth) AddExtension(cert.get(), signer, NID_ext_key_usage, "clientAuth");
  // The signature covers all fields and extensions, so it comes last.
  if (X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) == 0) throw std::runtime_error("sign failed");
  return cert;
}

// No cipher is passed, so the key is written unencrypted.
void WriteKeyPem(const std::string& path, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

void WriteCertPem(const std::string& path, X509* cert, bool append) {
  FILE* f = std::fopen(path.c_str(), append ? "a" : "w");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  PEM_write_X509(f, cert);
  std::fclose(f);
}

// Hashes the DER form of the public half only, giving 64 lowercase hex digits.
std::string KeyHash(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  // A null der makes OpenSSL allocate the buffer.
  const int len = i2d_PUBKEY(key, &der);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  EVP_Digest(der, static_cast<size_t>(len), md, &mdLen, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < mdLen; ++i) {
    // High half first: 0xa7 becomes "a7".
    hex += digits[md[i] >> 4];
    hex += digits[md[i] & 15];
  }
  return hex;
}

}  // namespace lh::test
