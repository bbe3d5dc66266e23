// A real PostgreSQL server of a test's own: initdb in a fresh folder under
// /tmp, run as an unprivileged user (nobody, when the tests run as root),
// listening on 127.0.0.1 only at the port given, trusting local users.
//
//   PostgresServer pg;
//   std::string why;
//   if (!pg.start(41690, why)) GTEST_SKIP() << "SKIPPED: " << why;
//   std::string url = pg.url();           // postgresql://zdr@127.0.0.1:41690/postgres
//
// Where no PostgreSQL is installed, or it cannot start, start() says why.
#pragma once
#include <string>
#include <sys/types.h>

struct PostgresServer {
  PostgresServer() = default;
  ~PostgresServer();  // stops the server and removes its folder
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  bool start(int port, std::string& why);
  // Stops it (fast shutdown); start() may be called again with the same data.
  void stop();
  // Starts it again on the data of the last start().
  bool restart(std::string& why);
  std::string url(const std::string& database = "postgres") const;
  bool running() const { return pid > 0; }

  std::string folder;  // data in folder/data, the socket in folder
  int port = 0;
  pid_t pid = -1;

 private:
  bool launch(std::string& why);
};

// The first PostgreSQL binary folder installed (/usr/lib/postgresql/N/bin),
// or "" when there is none.
std::string postgres_bin_folder();
