#include "collect/pq_library.h"

#include <dlfcn.h>

namespace scanpipe::host {

namespace {

constexpr const char* kDebianPackage = "libpq5";

template <typename Function>
bool Find(void* handle, const char* symbol, Function& function, const char* library, std::string& cause) {
  function = reinterpret_cast<Function>(::dlsym(handle, symbol));
  if (function != nullptr) return true;
  cause = std::string(library).append(" has no ").append(symbol).append(": install the Debian package ").append(kDebianPackage);
  return false;
}

}  // namespace

PqLibrary::~PqLibrary() {
  if (handle != nullptr) ::dlclose(handle);
}

std::unique_ptr<PqLibrary> LoadPqLibrary(std::string& cause, const char* name) {
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    cause = std::string("a postgresql:// target needs ")
                .append(name)
                .append(", which cannot be loaded (")
                .append(why != nullptr ? why : "not found")
                .append("): install the Debian package ")
                .append(kDebianPackage);
    return nullptr;
  }
  auto library = std::make_unique<PqLibrary>();
  library->handle = handle;
  PqLibrary& l = *library;
#define SCANPIPE_FIND(function) Find(handle, #function, l.function, name, cause)
  const bool whole = SCANPIPE_FIND(PQconnectdbParams) && SCANPIPE_FIND(PQstatus) && SCANPIPE_FIND(PQerrorMessage) &&
                     SCANPIPE_FIND(PQfinish) && SCANPIPE_FIND(PQexecParams) && SCANPIPE_FIND(PQresultStatus) &&
                     SCANPIPE_FIND(PQresultErrorMessage) && SCANPIPE_FIND(PQresultErrorField) &&
                     SCANPIPE_FIND(PQcmdTuples) && SCANPIPE_FIND(PQclear) && SCANPIPE_FIND(PQescapeIdentifier) &&
                     SCANPIPE_FIND(PQfreemem);
#undef SCANPIPE_FIND
  if (!whole) return nullptr;
  return library;
}

}  // namespace scanpipe::host
