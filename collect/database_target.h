#pragma once
// A database as the collector's target: postgresql://[USER@]HOST[:PORT]/DB[?table=NAME], or a
// local socket's folder as libpq takes it (postgresql:///DB?host=/run/postgresql). The password
// is never part of it: libpq reads it from PGPASSFILE (~/.pgpass by default), so that it shows
// in no process list or unit file.

#include <string>
#include <string_view>
#include <variant>

namespace scanpipe::host {

struct DatabaseTarget {
  std::string uri;               // for libpq, without the table
  std::string table = "fields";  // a plain identifier
};

// Whether the collector's FILE names a database rather than a file.
bool IsDatabaseTarget(std::string_view target);

// The target, or the reason it is refused (one line).
std::variant<DatabaseTarget, std::string> ParseDatabaseTarget(std::string_view target);

}  // namespace scanpipe::host
