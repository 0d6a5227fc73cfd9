#pragma once
// Certificates for a broker's TLS listener, made with the `openssl` command in a folder of their
// own: a CA, and server certificates it signs for a name (and, as a name's SAN, 127.0.0.1 when
// asked). A second CA stands for one the client has never heard of.
//
//   TestCertificates certificates;
//   const auto server = certificates.Server("localhost");
//   ... broker options: server.certificate, server.key; client: certificates.CaFile()

#include <filesystem>
#include <string>

namespace scanpipe::testing {

class TestCertificates {
 public:
  struct Pair {
    std::filesystem::path certificate;
    std::filesystem::path key;
  };
  static bool Available();  // the openssl command is there

  TestCertificates();  // makes the CA; throws with openssl's output when it cannot
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  std::filesystem::path CaFile() const { return folder_ / "ca.crt"; }
  // A server certificate for `name` (a DNS name or an IP address in its subjectAltName), signed
  // by this CA or, with `strangerCa`, by a CA made for it alone.
  Pair Server(const std::string& name, bool strangerCa = false);

 private:
  void MakeCa(const std::string& stem);
  std::filesystem::path folder_;
  int made_ = 0;
};

}  // namespace scanpipe::testing
