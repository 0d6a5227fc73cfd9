#pragma once
// A real PostgreSQL 15 cluster for host tests, made by the test: initdb into a folder of its
// own, the server on a loopback port and a socket in that folder, run as nobody when the tests
// run as root (initdb refuses root). It can be stopped as an administrator stops it (SIGINT: a
// fast shutdown), killed as a crash would (SIGKILL to the server and its backends), and started
// again on the same folder. The user "scanpipe" is trusted from loopback and the socket.
//
//   PostgresServer database;
//   ... "postgresql://scanpipe@127.0.0.1:" + std::to_string(database.port()) + "/postgres" ...
//   database.Query("SELECT count(*) FROM fields");

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace scanpipe::testing {

class PostgresServer {
 public:
  // Why the server cannot run here; none when it can.
  static std::optional<std::string> Unavailable();

  explicit PostgresServer(bool durable = false);  // durable: fsync on, for a measurement
  ~PostgresServer();                               // kills the server and removes the folder
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string socketFolder() const { return folder_.string(); }
  std::string url() const { return "postgresql://scanpipe@127.0.0.1:" + std::to_string(port_) + "/postgres"; }

  void Start();  // waits until it takes connections; throws with its log if it does not
  void Stop();   // SIGINT, and waits for its end
  void Kill();   // SIGKILL to its process group, and waits
  // psql's unaligned answer, rows on lines; throws when psql fails.
  std::string Query(const std::string& sql) const;
  std::string Log() const;

 private:
  std::filesystem::path folder_;
  std::uint16_t port_ = 0;
  bool durable_ = false;
  pid_t child_ = -1;
};

}  // namespace scanpipe::testing
