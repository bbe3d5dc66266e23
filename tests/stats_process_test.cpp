// The real server binary records statistics without any set-up: a fresh
// run folder gets stats.sqlite3, the console says so, the console commands
// read it (the remote console's too, answered once the store was read), and
// the match cut off by quit ends there without a winner. With stats empty
// nothing is written.
#include <gtest/gtest.h>

#include "stats/db.h"
#include "tests/support/server_process.h"

namespace {

std::string config(int port, const std::string& extra = "") {
  return "[server]\nport = " + std::to_string(port) + "\nname = Fresh\n" + extra;
}

TEST(StatsProcess, FreshServerRecordsIntoStatsSqlite3) {
  RunFolder run;
  run.write("server_config.ini", config(41605, "rcon = 127.0.0.1:41615\nrconpassword_file = rconpassword\n"));
  run.write("client.exe", "client build");
  run.write("rconpassword", "secret\n");
  ServerProcess p;
  ASSERT_TRUE(p.start(run));
  ASSERT_TRUE(p.wait_for(en_report(300, "stats.sqlite3"))) << p.output;
  p.send("lastmatches\n");
  ASSERT_TRUE(p.wait_for(en_report(309))) << p.output;  // the first match still runs
  p.send("top 3\n");
  ASSERT_TRUE(p.wait_for(en_report(307))) << p.output;
  const ProgramResult remote = run_program(std::string(ZDR_BINARY_DIR) + "/zdr_rcon",
                                           {"--port", "41615", "--password-file", run.path + "/rconpassword", "top"});
  EXPECT_EQ(remote.status, 0) << remote.err;
  EXPECT_NE(remote.out.find(en_text(307)), std::string::npos) << remote.out << remote.err;
  p.send("quit\n");
  EXPECT_EQ(p.wait_exit(), 0);
  ASSERT_TRUE(run.exists("stats.sqlite3"));

  std::string error;
  StatsOpenOptions o;
  o.create = false;
  StatsDb* db = stats_db_open((run.path + "/stats.sqlite3").c_str(), o, error);
  ASSERT_NE(db, nullptr) << error;
  std::string row;
  EXPECT_TRUE(stats_db_run(db,
                           "SELECT server || ' ' || map || ' ' || mode || ' ' || CAST(seed IS NOT NULL AS TEXT) ||"
                           " ' ' || COALESCE(CAST(winner AS TEXT), 'none') || ' ' ||"
                           " CAST(ended_at >= started_at AS TEXT) FROM matches",
                           nullptr, 0, [&](const SqlRow& r) { row = sql_column_text(r, 0); }, error))
      << error;
  EXPECT_EQ(row, "Fresh lastgen ctf 1 none 1");  // a generated map, its seed kept
  stats_db_close(db);
}

TEST(StatsProcess, EmptyKeyRecordsNothing) {
  RunFolder run;
  run.write("server_config.ini", config(41606, "stats =\n"));
  run.write("client.exe", "client build");
  ServerProcess p;
  ASSERT_TRUE(p.start(run));
  ASSERT_TRUE(p.wait_for("ready port=41606")) << p.output;
  p.send("top\n");
  ASSERT_TRUE(p.wait_for(en_report(304))) << p.output;
  p.send("quit\n");
  EXPECT_EQ(p.wait_exit(), 0);
  EXPECT_FALSE(run.exists("stats.sqlite3"));
  const std::string recording = en_text(300, "\x01");
  EXPECT_EQ(p.output.find(recording.substr(0, recording.find('\x01'))), std::string::npos) << p.output;
}

}  // namespace
