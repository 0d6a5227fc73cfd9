#pragma once
// OpenSSL's libssl, loaded when a broker is reached over TLS: the programs themselves start with
// the C library only. The declarations are those of its stable interface (soname 3), written out
// here so that building needs no development package; the functions are looked up by name (those
// of libcrypto through libssl, which loads it).

#include <memory>

namespace scanpipe::host {

struct ssl_st;
struct ssl_ctx_st;
struct ssl_method_st;
struct X509_VERIFY_PARAM_st;

namespace tls {
inline constexpr int kErrorNone = 0;
inline constexpr int kErrorSsl = 1;
inline constexpr int kErrorWantRead = 2;
inline constexpr int kErrorWantWrite = 3;
inline constexpr int kErrorSyscall = 5;
inline constexpr int kErrorZeroReturn = 6;
inline constexpr int kVerifyPeer = 0x01;
inline constexpr long kVerifyOk = 0;  // X509_V_OK
// SSL_CTX_ctrl and SSL_ctrl commands behind OpenSSL's macros of the same meaning.
inline constexpr int kCtrlMode = 33;
inline constexpr int kCtrlSetTlsextHostname = 55;
inline constexpr int kCtrlSetMinProtoVersion = 123;
inline constexpr long kModeEnablePartialWrite = 0x1;
inline constexpr long kModeAcceptMovingWriteBuffer = 0x2;
inline constexpr long kTlsextNametypeHostName = 0;
inline constexpr long kTls12Version = 0x0303;
}  // namespace tls

inline constexpr const char* kTlsLibraryName = "libssl.so.3";

struct TlsLibrary {
  const ssl_method_st* (*TLS_client_method)();
  ssl_ctx_st* (*SSL_CTX_new)(const ssl_method_st*);
  void (*SSL_CTX_free)(ssl_ctx_st*);
  long (*SSL_CTX_ctrl)(ssl_ctx_st*, int command, long value, void* pointer);
  int (*SSL_CTX_set_default_verify_paths)(ssl_ctx_st*);
  int (*SSL_CTX_load_verify_locations)(ssl_ctx_st*, const char* file, const char* folder);
  void (*SSL_CTX_set_verify)(ssl_ctx_st*, int mode, int (*callback)(int, void*));
  ssl_st* (*SSL_new)(ssl_ctx_st*);
  void (*SSL_free)(ssl_st*);
  int (*SSL_set_fd)(ssl_st*, int);
  long (*SSL_ctrl)(ssl_st*, int command, long value, void* pointer);
  int (*SSL_set1_host)(ssl_st*, const char*);
  X509_VERIFY_PARAM_st* (*SSL_get0_param)(ssl_st*);
  int (*X509_VERIFY_PARAM_set1_ip_asc)(X509_VERIFY_PARAM_st*, const char*);
  int (*SSL_connect)(ssl_st*);
  int (*SSL_read)(ssl_st*, void*, int);
  int (*SSL_write)(ssl_st*, const void*, int);
  int (*SSL_pending)(const ssl_st*);
  int (*SSL_get_error)(const ssl_st*, int);
  long (*SSL_get_verify_result)(const ssl_st*);
  int (*SSL_shutdown)(ssl_st*);
  const char* (*X509_verify_cert_error_string)(long);
  unsigned long (*ERR_get_error)();
  void (*ERR_error_string_n)(unsigned long, char*, std::size_t);
  void (*ERR_clear_error)();

  void* handle = nullptr;
  ~TlsLibrary();
};

// The library with every function above, or null with the cause noted (what is missing and the
// Debian package that has it).
std::unique_ptr<TlsLibrary> LoadTlsLibrary(const char* name = kTlsLibraryName);

}  // namespace scanpipe::host
