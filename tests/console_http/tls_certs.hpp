// Keys and certificates made by the tests with OpenSSL: self-signed, expired, wrong-name,
// and a small CA for client certificates.
#pragma once

#include <memory>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace lh::test {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const;
};
struct X509Free {
  void operator()(X509* c) const;
};
using KeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using CertPtr = std::unique_ptr<X509, X509Free>;

struct CertSpec {
  std::string commonName = "device";
  std::vector<std::string> ipNames;   // subjectAltName IP entries
  std::vector<std::string> dnsNames;  // subjectAltName DNS entries
  long validFromDays = -1;            // relative to now
  long validToDays = 30;
  bool ca = false;
  bool clientAuth = false;
};

KeyPtr MakeKey();  // EC P-256
KeyPtr MakeRsaKey(unsigned bits);
// Signed by issuer/issuerKey, or self-signed when issuer is null.
CertPtr MakeCert(const CertSpec& spec, EVP_PKEY* key, X509* issuer = nullptr, EVP_PKEY* issuerKey = nullptr);
void WriteKeyPem(const std::string& path, EVP_PKEY* key);
void WriteCertPem(const std::string& path, X509* cert, bool append = false);
// SHA-256 of the key, hex, as the pin store keeps it.
std::string KeyHash(EVP_PKEY* key);

}  // namespace lh::test
