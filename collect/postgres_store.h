#pragma once
// The collector's fields as rows of a PostgreSQL table: each round one INSERT of the round's
// messages, which PostgreSQL takes apart itself (a JSON array of them), ON CONFLICT (id) DO
// NOTHING, so that a field sent again is stored once; the statement is its own transaction and
// returns once it is committed, before anything is acknowledged. The table is made when missing.
// A database that cannot be reached, or that lost the connection, is away: the round is kept
// and tried again, and nothing is acknowledged meanwhile.

#include <memory>
#include <string>
#include <vector>

#include "collect/database_target.h"
#include "collect/field_store.h"
#include "collect/pq_library.h"

namespace scanpipe::host {

class PostgresStore final : public FieldStore {
 public:
  // libpq loaded (no connection yet: a database away at the start is waited for like one that
  // goes away later); none with `cause` set when the library is missing.
  static std::unique_ptr<PostgresStore> Open(const DatabaseTarget& target, std::string& cause);
  ~PostgresStore() override;
  PostgresStore(const PostgresStore&) = delete;
  PostgresStore& operator=(const PostgresStore&) = delete;

  // The table decides: the INSERT leaves out what it has.
  bool Has(const std::string&) const override { return false; }
  StoreResult Store(const std::vector<StoredField>& fields, std::string& cause) override;

 private:
  PostgresStore(DatabaseTarget target, std::unique_ptr<PqLibrary> library);
  // Connected, with the table there; false with `cause` set.
  bool Connect(std::string& cause);
  void Disconnect();

  DatabaseTarget target_;
  std::unique_ptr<PqLibrary> pq_;
  PqConnection* connection_ = nullptr;
  std::string insert_;  // the statement, the table's name quoted
};

// `message` with each JSON escape of a NUL (\u0000) written as the six characters it is, as
// PostgreSQL's text, which holds no NUL, can keep it.
std::string WithoutNulEscapes(const std::string& message);

}  // namespace scanpipe::host
