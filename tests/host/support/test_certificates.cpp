#include "tests/host/support/test_certificates.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "tests/host/support/child_process.h"

namespace scanpipe::testing {

namespace {

constexpr const char* kOpenssl = "/usr/bin/openssl";

void Run(const std::filesystem::path& folder, std::vector<std::string> words) {
  words.insert(words.begin(), kOpenssl);
  const std::filesystem::path log = folder / "openssl.log";
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ChildSetup setup;
  setup.argv = words;
  setup.folder = folder.string();
  setup.output = out;
  setup.errors = out;
  const pid_t child = StartChild(setup);
  ::close(out);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    throw std::runtime_error("openssl " + words[1] + " failed: " + text.str());
  }
}

bool IsAddress(const std::string& name) {
  unsigned char bytes[16];
  return ::inet_pton(AF_INET, name.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, name.c_str(), bytes) == 1;
}

}  // namespace

bool TestCertificates::Available() { return ::access(kOpenssl, X_OK) == 0; }

TestCertificates::TestCertificates() {
  std::string pattern = (std::filesystem::temp_directory_path() / "scanpipe-certificates-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  folder_ = pattern;
  // The broker, run as root, reads them as its own user.
  std::filesystem::permissions(folder_, std::filesystem::perms(0755));
  MakeCa("ca");
}

TestCertificates::~TestCertificates() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void TestCertificates::MakeCa(const std::string& stem) {
  Run(folder_, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                "-subj", "/CN=scanpipe test " + stem, "-keyout", stem + ".key", "-out", stem + ".crt"});
}

TestCertificates::Pair TestCertificates::Server(const std::string& name, bool strangerCa) {
  const std::string stem = "server-" + std::to_string(++made_);
  std::string ca = "ca";
  if (strangerCa) {
    ca = "stranger-" + std::to_string(made_);
    MakeCa(ca);
  }
  {
    std::ofstream extensions(folder_ / (stem + ".ext"));
    extensions << "subjectAltName=" << (IsAddress(name) ? "IP:" : "DNS:") << name << "\n";
  }
  Run(folder_, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=" + name,
                "-keyout", stem + ".key", "-out", stem + ".csr"});
  Run(folder_, {"x509", "-req", "-in", stem + ".csr", "-CA", ca + ".crt", "-CAkey", ca + ".key", "-CAcreateserial",
                "-days", "2", "-extfile", stem + ".ext", "-out", stem + ".crt"});
  for (const char* suffix : {".key", ".crt"}) {
    std::filesystem::permissions(folder_ / (stem + suffix), std::filesystem::perms(0644));
  }
  std::filesystem::permissions(folder_ / "ca.crt", std::filesystem::perms(0644));
  return {folder_ / (stem + ".crt"), folder_ / (stem + ".key")};
}

}  // namespace scanpipe::testing
