// The game modes and the word operators, scripts and status callers know each
// by: "ctf" for capture the flag, "tc" for territory control. Includes nothing
// of the project, so every floor that names a mode can use it.
#pragma once
#include <cstring>

enum GameMode { MODE_CTF = 0, MODE_TC = 1 };

// Every value that is not capture the flag reads as territory control, as the
// mode field has always been read.
constexpr const char* mode_word(int mode) { return mode == MODE_CTF ? "ctf" : "tc"; }

// Exactly "ctf" or "tc" (as typed at the setup prompt or in a rotation line);
// false for any other word, and mode is left as it was.
inline bool mode_of_word(const char* word, int& mode) {
  if (std::strcmp(word, "ctf") == 0) mode = MODE_CTF;
  else if (std::strcmp(word, "tc") == 0) mode = MODE_TC;
  else return false;
  return true;
}
