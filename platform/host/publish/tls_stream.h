#pragma once
// MQTT over TLS for a session the halt's poll drives: the client's context (the system's CA store
// or a named bundle, TLS 1.2 at least, the broker's certificate always verified) and one
// connection over a connected, non-blocking socket. No call waits: each says what the socket must
// become before the same call is made again. The socket stays the caller's; a write to a broker
// gone fails without a SIGPIPE, as the session's own sends do.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/host/publish/tls_library.h"

namespace scanpipe::host {

class TlsStream {
 public:
  enum class Result : std::uint8_t { kDone, kWantRead, kWantWrite, kClosed, kFailed };

  TlsStream(const TlsLibrary& library, ssl_st* ssl, std::string subject);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // kDone once the broker's certificate is verified for its name; no application byte goes before.
  Result Handshake();
  Result Read(char* buffer, std::size_t size, std::size_t& count);
  // Once kWantRead or kWantWrite, the next call carries the same bytes again, at least as many.
  Result Write(const char* data, std::size_t size, std::size_t& count);
  // Bytes libssl has already taken from the socket: the poll will not report them.
  bool Buffered() const;
  // The last call that asked for it wants the socket writable.
  bool WantsWrite() const { return wantsWrite_; }
  // Sends the close notice as far as the socket takes it at once.
  void Close();
  // After kFailed: one line naming the broker and the cause.
  const std::string& Cause() const { return cause_; }

 private:
  Result Outcome(int returned, const char* during);

  const TlsLibrary& library_;
  ssl_st* ssl_;
  std::string subject_;
  bool wantsWrite_ = false;
  std::string cause_;
};

class TlsClient {
 public:
  // The context, or null with the cause noted: libssl missing (the package named), a CA bundle
  // that cannot be read.
  static std::unique_ptr<TlsClient> Make(const std::optional<std::string>& caFile);
  ~TlsClient();
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  // A connection on `socket` to `host` (a name or an address, checked against the certificate;
  // a name is also sent as the server name), or null with `cause` set.
  std::unique_ptr<TlsStream> Start(int socket, const std::string& host, const std::string& subject, std::string& cause) const;

 private:
  TlsClient(std::unique_ptr<TlsLibrary> library, ssl_ctx_st* context);

  std::unique_ptr<TlsLibrary> library_;
  ssl_ctx_st* context_;
};

}  // namespace scanpipe::host
