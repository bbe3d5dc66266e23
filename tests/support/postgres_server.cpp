/*
 * Runs a private PostgreSQL cluster for one test. start makes a folder, hands it to the account
 * the server will run as, runs initdb to its end and then calls launch, which starts postgres in
 * the background and polls until it answers. restart goes through the same launch on the data left
 * in the folder, so it needs an earlier start that got past initdb. The calls share folder, port
 * and pid, and pid is above zero only while there is a child still to be reaped.
 */
#include "tests/support/postgres_server.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "tests/support/test_server.h"

namespace fs = std::filesystem;

namespace {

// The account the server runs as: PostgreSQL refuses to run as root.
bool unprivileged(uid_t& uid, gid_t& gid, std::string& why) {
  uid = getuid();
  gid = getgid();
  // Only root has to switch accounts; any other user runs the server as itself.
  if (geteuid() != 0) return true;
  const passwd* pw = getpwnam("nobody");
  if (pw == nullptr) {
    why = "running as root and there is no user nobody to run PostgreSQL as";
    return false;
  }
  uid = pw->pw_uid;
  gid = pw->pw_gid;
  return true;
}

// Runs exe as uid:gid; wait: until it ends (its status), else its pid.
pid_t spawn(const std::vector<std::string>& args, uid_t uid, gid_t gid, const std::string& log, bool wait,
            int* status) {
  const pid_t pid = fork();
  if (pid == 0) {
    // A session of its own keeps a Ctrl-C typed at the tests' terminal from reaching the child.
    setsid();
    // The group goes first: once setuid has given up root, setgid would be refused.
    if (geteuid() == 0 && (setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails; _exit leaves the exit handlers and stdio buffers copied from
    // the parent alone.
    _exit(127);
  }
  if (pid > 0 && wait) {
    int st = 0;
    waitpid(pid, &st, 0);
    *status = st;
  }
  return pid;
}

std::string tail_of(const std::string& path) {
  const std::string all = read_whole_file(path);
  return all.size() > 600 ? all.substr(all.size() - 600) : all;
}

}  // namespace

std::string postgres_bin_folder() {
  std::error_code ec;
  std::string best;
  // With ec given, a missing directory yields no entries instead of an exception, and the result
  // stays empty.
  for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const fs::path bin = e.path() / "bin";
    if (fs::exists(bin / "initdb") && fs::exists(bin / "postgres") && bin.string() > best) best = bin.string();
  }
  return best;
}

PostgresServer::~PostgresServer() {
  // The server must be gone before its data folder is removed under it.
  stop();
  std::error_code ec;
  if (!folder.empty()) fs::remove_all(folder, ec);
}

bool PostgresServer::start(int port_, std::string& why) {
  port = port_;
  const std::string bin = postgres_bin_folder();
  if (bin.empty()) {
    why = "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb; setup.sh test installs it)";
    return false;
  }
  uid_t uid;
  gid_t gid;
  if (!unprivileged(uid, gid, why)) return false;
  char tmpl[] = "/tmp/zdr-pg-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    why = "cannot make a folder under /tmp";
    return false;
  }
  folder = tmpl;
  // mkdtemp makes the folder accessible to its owner only, so without this an initdb running as
  // nobody could not enter it.
  if (chown(folder.c_str(), uid, gid) != 0) {
    why = "cannot give " + folder + " to the PostgreSQL user";
    return false;
  }
  int status = 0;
  spawn({bin + "/initdb", "-D", folder + "/data", "-U", "zdr", "--auth=trust", "-E", "UTF8", "--no-sync",
         "--no-instructions"},
        uid, gid, folder + "/initdb.log", true, &status);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    why = "initdb failed: " + tail_of(folder + "/initdb.log");
    return false;
  }
  return launch(why);
}

bool PostgresServer::launch(std::string& why) {
  uid_t uid;
  gid_t gid;
  if (!unprivileged(uid, gid, why)) return false;
  const std::string bin = postgres_bin_folder();
  pid = spawn({bin + "/postgres", "-D", folder + "/data", "-k", folder, "-p", std::to_string(port), "-c",
               "listen_addresses=127.0.0.1", "-c", "fsync=off", "-c", "max_connections=40"},
              uid, gid, folder + "/server.log", false, nullptr);
  if (pid <= 0) {
    why = "cannot start postgres";
    pid = -1;
    return false;
  }
  const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(port) + " user=zdr dbname=postgres connect_timeout=2";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    if (PQping(conninfo.c_str()) == PQPING_OK) return true;
    int st;
    // WNOHANG notices a postgres that died early, for example on a port already taken, without
    // waiting out the 30 seconds.
    if (waitpid(pid, &st, WNOHANG) == pid) {
      pid = -1;
      why = "postgres ended at start: " + tail_of(folder + "/server.log");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  why = "postgres did not answer within 30 s: " + tail_of(folder + "/server.log");
  stop();
  return false;
}

void PostgresServer::stop() {
  if (pid <= 0) return;
  kill(pid, SIGINT);  // fast shutdown: clients are disconnected
  int st;
  // Blocks until the process has ended, so that restart finds the port and the data folder
  // released.
  waitpid(pid, &st, 0);
  pid = -1;
}

bool PostgresServer::restart(std::string& why) {
  stop();
  return launch(why);
}

std::string PostgresServer::url(const std::string& database) const {
  return "postgresql://zdr@127.0.0.1:" + std::to_string(port) + "/" + database;
}
