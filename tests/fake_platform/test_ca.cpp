#include "test_ca.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace velmora::fake {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

[[noreturn]] void openssl_failure(const char* what) {
  char text[256] = {};
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  throw std::runtime_error(std::string(what) + ": " + text);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) openssl_failure("EVP_EC_gen");
  return key;
}

void add_extension(X509* certificate, X509V3_CTX& context, int nid, const char* value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr || X509_add_ext(certificate, extension, -1) != 1) openssl_failure("extension");
  X509_EXTENSION_free(extension);
}

// Signs a certificate for `key`; self-signed when no issuer is given.
Certificate new_certificate(EVP_PKEY* key, const char* common_name, long serial, X509* issuer,
                            EVP_PKEY* issuer_key) {
  Certificate certificate(X509_new(), X509_free);
  X509* x = certificate.get();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 7L * 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Velmora tests"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                             -1, -1, 0);
  X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name);

  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer != nullptr ? issuer : x, x, nullptr, nullptr, 0);
  add_extension(x, context, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    add_extension(x, context, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(x, context, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(x, context, NID_authority_key_identifier, "keyid:always");
    add_extension(x, context, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(x, context, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(x, context, NID_ext_key_usage, "serverAuth");
    add_extension(x, context, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  if (X509_sign(x, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) openssl_failure("X509_sign");
  return certificate;
}

template <class Write>
void write_pem(const std::string& path, Write write) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  const bool written = write(file);
  std::fclose(file);
  if (!written) openssl_failure("PEM write");
}

}  // namespace

TestCertificates make_test_certificates(const std::string& directory) {
  static long serial = 1;
  const Key ca_key = new_key();
  const Certificate ca = new_certificate(ca_key.get(), "Velmora test CA", serial++, nullptr, nullptr);
  const Key server_key = new_key();
  const Certificate server = new_certificate(server_key.get(), "localhost", serial++, ca.get(), ca_key.get());

  TestCertificates files{directory + "/ca.pem", directory + "/server.pem", directory + "/server-key.pem"};
  write_pem(files.ca_file, [&](std::FILE* f) { return PEM_write_X509(f, ca.get()) == 1; });
  write_pem(files.certificate_file, [&](std::FILE* f) { return PEM_write_X509(f, server.get()) == 1; });
  write_pem(files.key_file, [&](std::FILE* f) {
    return PEM_write_PrivateKey(f, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
  return files;
}

}  // namespace velmora::fake
