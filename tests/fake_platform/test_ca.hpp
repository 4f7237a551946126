#pragma once

// Certificates made at test time: a certificate authority and a server
// certificate it signs for 127.0.0.1 and localhost, written as PEM files.

#include <string>

#include "fake_platform.hpp"

namespace velmora::fake {

struct TestCertificates {
  std::string ca_file;           // the authority's certificate: what a client trusts
  std::string certificate_file;  // the server's certificate
  std::string key_file;          // the server's private key

  TlsFiles tls() const { return {certificate_file, key_file}; }
};

// Writes ca.pem, server.pem and server-key.pem into `directory` (which must
// exist). Each call makes a new authority. Throws std::runtime_error on failure.
TestCertificates make_test_certificates(const std::string& directory);

}  // namespace velmora::fake
