#include "platform/host/publish/tls_library.h"

#include <dlfcn.h>

#include <string>

#include "platform/host/process/failure_cause.h"

namespace scanpipe::host {

namespace {

constexpr const char* kDebianPackage = "libssl3";

template <typename Function>
bool Find(void* handle, const char* symbol, Function& function, const char* library) {
  function = reinterpret_cast<Function>(::dlsym(handle, symbol));
  if (function != nullptr) return true;
  NoteFailureCause(std::string(library)
                       .append(" has no ")
                       .append(symbol)
                       .append(": install the Debian package ")
                       .append(kDebianPackage));
  return false;
}

}  // namespace

TlsLibrary::~TlsLibrary() {
  if (handle != nullptr) ::dlclose(handle);
}

std::unique_ptr<TlsLibrary> LoadTlsLibrary(const char* name) {
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    NoteFailureCause(std::string("mqtts:// (MQTT over TLS) needs ")
                         .append(name)
                         .append(", which cannot be loaded (")
                         .append(why != nullptr ? why : "not found")
                         .append("): install the Debian package ")
                         .append(kDebianPackage));
    return nullptr;
  }
  auto library = std::make_unique<TlsLibrary>();
  library->handle = handle;
  TlsLibrary& t = *library;
#define SCANPIPE_FIND(function) Find(handle, #function, t.function, name)
  const bool whole = SCANPIPE_FIND(TLS_client_method) && SCANPIPE_FIND(SSL_CTX_new) && SCANPIPE_FIND(SSL_CTX_free) &&
                     SCANPIPE_FIND(SSL_CTX_ctrl) && SCANPIPE_FIND(SSL_CTX_set_default_verify_paths) &&
                     SCANPIPE_FIND(SSL_CTX_load_verify_locations) && SCANPIPE_FIND(SSL_CTX_set_verify) &&
                     SCANPIPE_FIND(SSL_new) && SCANPIPE_FIND(SSL_free) && SCANPIPE_FIND(SSL_set_fd) &&
                     SCANPIPE_FIND(SSL_ctrl) && SCANPIPE_FIND(SSL_set1_host) && SCANPIPE_FIND(SSL_get0_param) &&
                     SCANPIPE_FIND(X509_VERIFY_PARAM_set1_ip_asc) && SCANPIPE_FIND(SSL_connect) &&
                     SCANPIPE_FIND(SSL_read) && SCANPIPE_FIND(SSL_write) && SCANPIPE_FIND(SSL_pending) &&
                     SCANPIPE_FIND(SSL_get_error) && SCANPIPE_FIND(SSL_get_verify_result) &&
                     SCANPIPE_FIND(SSL_shutdown) && SCANPIPE_FIND(X509_verify_cert_error_string) &&
                     SCANPIPE_FIND(ERR_get_error) && SCANPIPE_FIND(ERR_error_string_n) && SCANPIPE_FIND(ERR_clear_error);
#undef SCANPIPE_FIND
  if (!whole) return nullptr;
  return library;
}

}  // namespace scanpipe::host
