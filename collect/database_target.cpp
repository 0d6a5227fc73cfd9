#include "collect/database_target.h"

#include <vector>

namespace scanpipe::host {

namespace {

constexpr std::string_view kSchemes[] = {"postgresql://", "postgres://"};
// PostgreSQL's longest identifier without quoting's help.
constexpr std::size_t kMostIdentifier = 63;

bool PlainIdentifier(std::string_view name) {
  if (name.empty() || name.size() > kMostIdentifier) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(name[0])) return false;
  for (const char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

}  // namespace

bool IsDatabaseTarget(std::string_view target) {
  for (const std::string_view scheme : kSchemes) {
    if (target.starts_with(scheme)) return true;
  }
  return false;
}

std::variant<DatabaseTarget, std::string> ParseDatabaseTarget(std::string_view target) {
  if (!IsDatabaseTarget(target)) return std::string("a database target begins with postgresql://");
  const std::size_t schemeEnd = target.find("//") + 2;
  const std::size_t queryAt = target.find('?');
  const std::string_view beforeQuery = target.substr(0, queryAt);
  const std::size_t pathAt = beforeQuery.find('/', schemeEnd);
  const std::string_view authority = beforeQuery.substr(schemeEnd, pathAt == std::string_view::npos ? std::string_view::npos : pathAt - schemeEnd);
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos && authority.substr(0, at).find(':') != std::string_view::npos) {
    return std::string("the database's password goes in PGPASSFILE (~/.pgpass), never in the URL");
  }
  if (pathAt == std::string_view::npos || pathAt + 1 == beforeQuery.size()) {
    return std::string("name the database: postgresql://[USER@]HOST[:PORT]/DB");
  }
  DatabaseTarget parsed;
  parsed.uri = std::string(beforeQuery);
  std::vector<std::string_view> kept;
  if (queryAt != std::string_view::npos) {
    std::string_view query = target.substr(queryAt + 1);
    while (!query.empty()) {
      const std::size_t amp = query.find('&');
      const std::string_view pair = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
      if (pair.starts_with("table=")) {
        parsed.table = std::string(pair.substr(6));
        if (!PlainIdentifier(parsed.table)) {
          return "table=" + parsed.table + " is no plain name (letters, digits and _, up to 63, not a digit first)";
        }
      } else if (pair.starts_with("password=")) {
        return std::string("the database's password goes in PGPASSFILE (~/.pgpass), never in the URL");
      } else if (!pair.empty()) {
        kept.push_back(pair);
      }
    }
  }
  for (std::size_t i = 0; i < kept.size(); ++i) parsed.uri.append(i == 0 ? "?" : "&").append(kept[i]);
  return parsed;
}

}  // namespace scanpipe::host
