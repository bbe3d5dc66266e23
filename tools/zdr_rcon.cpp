// The remote console from a shell: logs in to a server's remote console,
// runs one command and prints its answer, or reads commands line by line
// (a prompt on a terminal) when none is given.
//   zdr_rcon [--host H] [--port P] [--password-file F] [--timeout S] [COMMAND...]
// The password: the first line of --password-file, else ZDR_RCONPASSWORD,
// else asked on the terminal (without echo). Exit status 0 when every
// command was answered, 1 when the login was refused or a command got no
// answer (the server closed the connection or did not answer in time), 2
// for a wrong command line or no password, 3 when the server was not reached.
#include <CLI/CLI.hpp>

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "ops/rcon_client.h"

namespace {

constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_UNREACHED = 3;

std::string strip_line_end(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The password typed on the terminal, without echo; false when there is no terminal.
bool ask_password(std::string& out) {
  if (!isatty(STDIN_FILENO)) return false;
  std::fputs("password: ", stderr);
  std::fflush(stderr);
  termios old{};
  const bool quiet = tcgetattr(STDIN_FILENO, &old) == 0;
  if (quiet) {
    termios silent = old;
    silent.c_lflag &= static_cast<tcflag_t>(~ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &silent);
  }
  const bool got = static_cast<bool>(std::getline(std::cin, out));
  if (quiet) tcsetattr(STDIN_FILENO, TCSANOW, &old);
  std::fputs("\n", stderr);
  out = strip_line_end(out);
  return got;
}

// 0 when the password is there, else the exit status.
int find_password(const std::string& file, std::string& out) {
  if (!file.empty()) {
    std::ifstream in(file);
    if (!in || !std::getline(in, out)) {
      std::fprintf(stderr, "zdr_rcon: cannot read the password file %s\n", file.c_str());
      return EXIT_USAGE;
    }
    out = strip_line_end(out);
    return 0;
  }
  if (const char* env = std::getenv("ZDR_RCONPASSWORD"); env != nullptr && env[0] != 0) {
    out = env;
    return 0;
  }
  if (ask_password(out)) return 0;
  std::fprintf(stderr, "zdr_rcon: no password: give --password-file F or set ZDR_RCONPASSWORD\n");
  return EXIT_USAGE;
}

// Runs one command and prints its answer; 0 or the exit status.
int run(RconClient& c, const std::string& command, double timeout) {
  std::string answer;
  const RconClientResult r = rcon_client_command(c, command, answer);
  if (r == RCON_CLIENT_OK) {
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    if (!answer.empty() && answer.back() != '\n') std::fputc('\n', stdout);
    std::fflush(stdout);
    return 0;
  }
  if (r == RCON_CLIENT_TIMEOUT)
    std::fprintf(stderr, "zdr_rcon: no answer within %g seconds\n", timeout);
  else
    std::fprintf(stderr, "zdr_rcon: the server closed the connection\n");
  return EXIT_REFUSED;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Remote console client: runs console commands on a running server.", "zdr_rcon"};
  std::string host = "127.0.0.1";
  int port = 32887;
  std::string password_file;
  double timeout = 10.0;
  std::vector<std::string> words;
  app.add_option("--host", host, "server address or name")->capture_default_str();
  app.add_option("--port", port, "remote console TCP port")->check(CLI::Range(1, 65535))->capture_default_str();
  app.add_option("--password-file", password_file,
                 "file whose first line is the password (else ZDR_RCONPASSWORD, else asked)")
      ->type_name("F");
  app.add_option("--timeout", timeout, "seconds to wait for the connection and each answer")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("command", words, "the command; without one, commands are read line by line");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : EXIT_USAGE;
  }

  std::string password;
  if (const int status = find_password(password_file, password); status != 0) return status;

  RconClient c;
  c.timeout_s = timeout;
  if (rcon_client_connect(c, host.c_str(), static_cast<uint16_t>(port)) != RCON_CLIENT_OK) {
    std::fprintf(stderr, "zdr_rcon: cannot reach %s port %d\n", host.c_str(), port);
    return EXIT_UNREACHED;
  }
  const RconClientResult login = rcon_client_login(c, password);
  if (login != RCON_CLIENT_OK) {
    std::fprintf(stderr, login == RCON_CLIENT_TIMEOUT ? "zdr_rcon: no answer to the login\n"
                                                     : "zdr_rcon: login refused\n");
    return EXIT_REFUSED;
  }

  if (!words.empty()) {
    std::string command;
    for (const std::string& w : words) command += (command.empty() ? "" : " ") + w;
    const int status = run(c, command, timeout);
    rcon_client_close(c);
    return status;
  }
  const bool prompt = isatty(STDIN_FILENO);
  std::string line;
  for (;;) {
    if (prompt) {
      std::fputs("rcon> ", stdout);
      std::fflush(stdout);
    }
    if (!std::getline(std::cin, line)) break;
    line = strip_line_end(line);
    if (line.empty()) continue;
    if (const int status = run(c, line, timeout); status != 0) return status;
  }
  if (prompt) std::fputc('\n', stdout);
  rcon_client_close(c);
  return 0;
}
