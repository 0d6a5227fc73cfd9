#include "collect/postgres_store.h"

#include <utility>

namespace scanpipe::host {

namespace {

// The columns of a field's message; "host" is taken from the id where a publisher leaves it out.
constexpr const char* kColumns =
    " (id text PRIMARY KEY, seq bigint, time timestamptz, port text, device text, host text, field text,"
    " gs1 jsonb, received timestamptz NOT NULL DEFAULT now())";
constexpr const char* kRows =
    " (id, seq, time, port, device, host, field, gs1)"
    " SELECT m->>'id',"
    " CASE WHEN jsonb_typeof(m->'seq') = 'number' THEN (m->>'seq')::numeric::bigint END,"
    " (m->>'time')::timestamptz, m->>'port', m->>'device', COALESCE(m->>'host', split_part(m->>'id', '/', 1)),"
    " m->>'field', m->'gs1'"
    " FROM jsonb_array_elements($1::jsonb) AS m ON CONFLICT (id) DO NOTHING";

std::string FirstLine(const char* text) {
  std::string line = text != nullptr ? text : "";
  if (const std::size_t end = line.find('\n'); end != std::string::npos) line.resize(end);
  return line.empty() ? std::string("no reason given") : line;
}

// A message the table cannot take as it is, which sending again does not change.
bool RefusedForGood(const char* sqlState) {
  const std::string state = sqlState != nullptr ? sqlState : "";
  return state.starts_with("22") || state.starts_with("23");
}

}  // namespace

std::string WithoutNulEscapes(const std::string& message) {
  std::string out;
  out.reserve(message.size());
  bool inString = false;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (!inString) {
      inString = c == '"';
      out.push_back(c);
      continue;
    }
    if (c == '"') inString = false;
    if (c == '\\' && i + 1 < message.size()) {
      if (message.compare(i + 1, 5, "u0000") == 0) {
        out.append("\\\\u0000");
        i += 5;
      } else {
        out.append(message, i, 2);
        i += 1;
      }
      continue;
    }
    out.push_back(c);
  }
  return out;
}

std::unique_ptr<PostgresStore> PostgresStore::Open(const DatabaseTarget& target, std::string& cause) {
  std::unique_ptr<PqLibrary> library = LoadPqLibrary(cause);
  if (!library) return nullptr;
  return std::unique_ptr<PostgresStore>(new PostgresStore(target, std::move(library)));
}

PostgresStore::PostgresStore(DatabaseTarget target, std::unique_ptr<PqLibrary> library)
    : target_(std::move(target)), pq_(std::move(library)) {}

PostgresStore::~PostgresStore() { Disconnect(); }

void PostgresStore::Disconnect() {
  if (connection_ != nullptr) pq_->PQfinish(connection_);
  connection_ = nullptr;
}

bool PostgresStore::Connect(std::string& cause) {
  // The URL's own settings come last and win; a database that does not answer is away after
  // this long, and the round is tried again. The server's notices ("relation already exists")
  // would go to standard error at every connect.
  const char* const keywords[] = {"connect_timeout", "application_name", "options", "dbname", nullptr};
  const char* const values[] = {"10", "scanpipe-collect", "-c client_min_messages=warning", target_.uri.c_str(), nullptr};
  connection_ = pq_->PQconnectdbParams(keywords, values, 1);
  if (connection_ == nullptr || pq_->PQstatus(connection_) != PqLibrary::kConnectionOk) {
    cause = "the database: " + FirstLine(connection_ != nullptr ? pq_->PQerrorMessage(connection_) : "out of memory");
    Disconnect();
    return false;
  }
  char* quoted = pq_->PQescapeIdentifier(connection_, target_.table.data(), target_.table.size());
  if (quoted == nullptr) {
    cause = "the database: " + FirstLine(pq_->PQerrorMessage(connection_));
    Disconnect();
    return false;
  }
  const std::string table = quoted;
  pq_->PQfreemem(quoted);
  const std::string create = "CREATE TABLE IF NOT EXISTS " + table + kColumns;
  PqResult* result = pq_->PQexecParams(connection_, create.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
  const bool made = result != nullptr && pq_->PQresultStatus(result) == PqLibrary::kCommandOk;
  if (!made) cause = "the database: " + FirstLine(result != nullptr ? pq_->PQresultErrorMessage(result) : pq_->PQerrorMessage(connection_));
  pq_->PQclear(result);
  if (!made) {
    Disconnect();
    return false;
  }
  insert_ = "INSERT INTO " + table + kRows;
  return true;
}

StoreResult PostgresStore::Store(const std::vector<StoredField>& fields, std::string& cause) {
  if (fields.empty()) return StoreResult::kStored;
  if (connection_ == nullptr && !Connect(cause)) return StoreResult::kAway;
  std::string rows = "[";
  for (const StoredField& field : fields) rows.append(rows.size() == 1 ? "" : ",").append(WithoutNulEscapes(field.line));
  rows.push_back(']');
  const char* const values[] = {rows.c_str()};
  PqResult* result = pq_->PQexecParams(connection_, insert_.c_str(), 1, nullptr, values, nullptr, nullptr, 0);
  const bool stored = result != nullptr && pq_->PQresultStatus(result) == PqLibrary::kCommandOk;
  if (stored) {
    pq_->PQclear(result);
    return StoreResult::kStored;
  }
  cause = "the database: " + FirstLine(result != nullptr ? pq_->PQresultErrorMessage(result) : pq_->PQerrorMessage(connection_));
  // A connection lost has no SQLSTATE of the server's: away, not refused.
  const bool forGood = result != nullptr && RefusedForGood(pq_->PQresultErrorField(result, PqLibrary::kDiagnosticSqlState));
  pq_->PQclear(result);
  if (forGood) return StoreResult::kFailed;
  // Whatever else went wrong (the server shut down, the connection cut, a table gone), a new
  // connection starts afresh; what the lost one may have committed is stored once anyway.
  Disconnect();
  return StoreResult::kAway;
}

}  // namespace scanpipe::host
