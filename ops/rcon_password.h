// Where the remote console's password comes from: the file rconpassword_file
// names (its first line), or else the environment variable ZDR_RCONPASSWORD.
// Never from the configuration file's own text, and the password itself is
// never printed: reports name only where it came from.
#pragma once
#include <string>

enum RconPasswordSource : unsigned char {
  RCON_PASSWORD_NONE,        // neither is set (or the one set is empty)
  RCON_PASSWORD_FILE,
  RCON_PASSWORD_ENVIRONMENT,
  RCON_PASSWORD_UNREADABLE,  // the file is named but cannot be read
};

struct RconPassword {
  RconPasswordSource source = RCON_PASSWORD_NONE;
  std::string value;
};

constexpr const char* RCON_PASSWORD_VARIABLE = "ZDR_RCONPASSWORD";

// file: rconpassword_file (empty: not set); env: NAME=VALUE strings ending
// with nullptr. A named file wins over the variable, also when it cannot
// be read (the operator meant the file). Its first line counts, without
// the line break, so a file written by an editor or a Secret works alike.
RconPassword rcon_find_password(const char* file, const char* const* env);
