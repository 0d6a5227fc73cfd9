#include "platform/host/publish/tls_stream.h"

#include <arpa/inet.h>
#include <signal.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "platform/host/process/failure_cause.h"

namespace scanpipe::host {

namespace {

bool IsAddress(const std::string& host) {
  unsigned char bytes[16];
  return ::inet_pton(AF_INET, host.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

std::string LibraryErrors(const TlsLibrary& library) {
  std::string text;
  while (const unsigned long code = library.ERR_get_error()) {
    char line[256];
    library.ERR_error_string_n(code, line, sizeof line);
    if (!text.empty()) text.append("; ");
    text.append(line);
  }
  return text;
}

// libssl writes to the socket with write(), not send(MSG_NOSIGNAL): a broker gone would raise
// SIGPIPE in an owner that does not ignore it. Held for the call, and one the call raised taken
// back, so that the owner sees only the failed write.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, &found_);
    sigset_t pending;
    alreadyPending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeHeld() {
    const int saved = errno;
    sigset_t pending;
    if (!alreadyPending_ && ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      const timespec none{};
      ::sigtimedwait(&pipe, nullptr, &none);
    }
    ::pthread_sigmask(SIG_SETMASK, &found_, nullptr);
    errno = saved;
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t found_;
  bool alreadyPending_ = false;
};

int Clamp(std::size_t size) { return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size); }

}  // namespace

TlsStream::TlsStream(const TlsLibrary& library, ssl_st* ssl, std::string subject)
    : library_(library), ssl_(ssl), subject_(std::move(subject)) {}

TlsStream::~TlsStream() { library_.SSL_free(ssl_); }

TlsStream::Result TlsStream::Outcome(int returned, const char* during) {
  const int savedErrno = errno;
  const int error = library_.SSL_get_error(ssl_, returned);
  wantsWrite_ = error == tls::kErrorWantWrite;
  switch (error) {
    case tls::kErrorNone: return Result::kDone;
    case tls::kErrorWantRead: return Result::kWantRead;
    case tls::kErrorWantWrite: return Result::kWantWrite;
    case tls::kErrorZeroReturn: return Result::kClosed;
    default: break;
  }
  const long verified = library_.SSL_get_verify_result(ssl_);
  if (verified != tls::kVerifyOk) {
    library_.ERR_clear_error();
    cause_ = std::string(subject_)
                 .append(": its certificate is not accepted (")
                 .append(library_.X509_verify_cert_error_string(verified))
                 .append("); nothing was sent");
    return Result::kFailed;
  }
  const std::string errors = LibraryErrors(library_);
  if (!errors.empty()) {
    cause_ = std::string(subject_).append(": TLS failed ").append(during).append(" (").append(errors).append(")");
  } else if (error == tls::kErrorSyscall && savedErrno != 0) {
    cause_ = std::string(subject_).append(": ").append(std::strerror(savedErrno)).append(" ").append(during);
  } else {
    cause_ = std::string(subject_).append(": the broker closed the connection ").append(during);
  }
  return Result::kFailed;
}

TlsStream::Result TlsStream::Handshake() {
  const SigpipeHeld held;
  errno = 0;
  return Outcome(library_.SSL_connect(ssl_), "during the TLS handshake");
}

TlsStream::Result TlsStream::Read(char* buffer, std::size_t size, std::size_t& count) {
  count = 0;
  const SigpipeHeld held;  // a read may have to write (a key update's answer)
  errno = 0;
  const int returned = library_.SSL_read(ssl_, buffer, Clamp(size));
  if (returned > 0) {
    count = static_cast<std::size_t>(returned);
    wantsWrite_ = false;
    return Result::kDone;
  }
  return Outcome(returned, "while reading");
}

TlsStream::Result TlsStream::Write(const char* data, std::size_t size, std::size_t& count) {
  count = 0;
  const SigpipeHeld held;
  errno = 0;
  const int returned = library_.SSL_write(ssl_, data, Clamp(size));
  if (returned > 0) {
    count = static_cast<std::size_t>(returned);
    wantsWrite_ = false;
    return Result::kDone;
  }
  return Outcome(returned, "while sending");
}

bool TlsStream::Buffered() const { return library_.SSL_pending(ssl_) > 0; }

void TlsStream::Close() {
  const SigpipeHeld held;
  library_.SSL_shutdown(ssl_);
  library_.ERR_clear_error();
}

TlsClient::TlsClient(std::unique_ptr<TlsLibrary> library, ssl_ctx_st* context)
    : library_(std::move(library)), context_(context) {}

TlsClient::~TlsClient() { library_->SSL_CTX_free(context_); }

std::unique_ptr<TlsClient> TlsClient::Make(const std::optional<std::string>& caFile) {
  std::unique_ptr<TlsLibrary> library = LoadTlsLibrary();
  if (!library) return nullptr;
  const TlsLibrary& l = *library;
  ssl_ctx_st* context = l.SSL_CTX_new(l.TLS_client_method());
  if (context == nullptr) {
    NoteFailureCause("TLS: no client context (" + LibraryErrors(l) + ")");
    return nullptr;
  }
  std::unique_ptr<TlsClient> client(new TlsClient(std::move(library), context));
  l.SSL_CTX_ctrl(context, tls::kCtrlSetMinProtoVersion, tls::kTls12Version, nullptr);
  // Writes go on from where the socket stopped, out of a buffer that may have moved since.
  l.SSL_CTX_ctrl(context, tls::kCtrlMode, tls::kModeEnablePartialWrite | tls::kModeAcceptMovingWriteBuffer, nullptr);
  l.SSL_CTX_set_verify(context, tls::kVerifyPeer, nullptr);
  const bool loaded = caFile ? l.SSL_CTX_load_verify_locations(context, caFile->c_str(), nullptr) == 1
                             : l.SSL_CTX_set_default_verify_paths(context) == 1;
  if (!loaded) {
    const std::string errors = LibraryErrors(l);
    NoteFailureCause(caFile ? "the CA bundle " + EscapedControls(*caFile) + " cannot be read (" + errors + ")"
                            : "TLS: the system's CA store cannot be read (" + errors + ")");
    return nullptr;
  }
  return client;
}

std::unique_ptr<TlsStream> TlsClient::Start(int socket, const std::string& host, const std::string& subject,
                                            std::string& cause) const {
  const TlsLibrary& l = *library_;
  ssl_st* ssl = l.SSL_new(context_);
  if (ssl == nullptr) {
    cause = subject + ": TLS: no connection state (" + LibraryErrors(l) + ")";
    return nullptr;
  }
  auto stream = std::make_unique<TlsStream>(l, ssl, subject);
  bool ready = l.SSL_set_fd(ssl, socket) == 1;
  if (IsAddress(host)) {
    // An address is no server name (RFC 6066); the certificate must name the address itself.
    ready = ready && l.X509_VERIFY_PARAM_set1_ip_asc(l.SSL_get0_param(ssl), host.c_str()) == 1;
  } else {
    ready = ready && l.SSL_ctrl(ssl, tls::kCtrlSetTlsextHostname, tls::kTlsextNametypeHostName,
                                const_cast<char*>(host.c_str())) == 1;
    ready = ready && l.SSL_set1_host(ssl, host.c_str()) == 1;
  }
  if (!ready) {
    cause = subject + ": TLS: cannot set up the check of the broker's name (" + LibraryErrors(l) + ")";
    return nullptr;
  }
  return stream;
}

}  // namespace scanpipe::host
