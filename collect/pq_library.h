#pragma once
// libpq, PostgreSQL's client library, loaded when a postgresql:// target is named and not
// before: the collector needs it for nothing else, and a site storing into a file need not
// install it. Only the calls the store makes, declared here so that no libpq header is needed.

#include <memory>
#include <string>

namespace scanpipe::host {

struct PqConnection;
struct PqResult;

struct PqLibrary {
  // libpq's values for the states the store looks at.
  static constexpr int kConnectionOk = 0;
  static constexpr int kCommandOk = 1;
  static constexpr int kTuplesOk = 2;
  static constexpr int kDiagnosticSqlState = 'C';

  PqConnection* (*PQconnectdbParams)(const char* const* keywords, const char* const* values, int expandDbname) = nullptr;
  int (*PQstatus)(const PqConnection*) = nullptr;
  char* (*PQerrorMessage)(const PqConnection*) = nullptr;
  void (*PQfinish)(PqConnection*) = nullptr;
  PqResult* (*PQexecParams)(PqConnection*, const char* command, int count, const unsigned* types,
                            const char* const* values, const int* lengths, const int* formats, int resultFormat) = nullptr;
  int (*PQresultStatus)(const PqResult*) = nullptr;
  char* (*PQresultErrorMessage)(const PqResult*) = nullptr;
  char* (*PQresultErrorField)(const PqResult*, int field) = nullptr;
  char* (*PQcmdTuples)(PqResult*) = nullptr;
  void (*PQclear)(PqResult*) = nullptr;
  char* (*PQescapeIdentifier)(PqConnection*, const char* text, std::size_t length) = nullptr;
  void (*PQfreemem)(void*) = nullptr;

  void* handle = nullptr;
  PqLibrary() = default;
  PqLibrary(const PqLibrary&) = delete;
  PqLibrary& operator=(const PqLibrary&) = delete;
  ~PqLibrary();
};

// The library, or none with `cause` naming what is missing and the Debian package that has it.
std::unique_ptr<PqLibrary> LoadPqLibrary(std::string& cause, const char* name = "libpq.so.5");

}  // namespace scanpipe::host
