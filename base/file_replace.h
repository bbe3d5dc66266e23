// Replacing a whole file so that a crash never leaves it half written.
#pragma once
#include <cstddef>

// How far replace_file goes; tests stop before the rename to play a crash.
enum ReplaceStep { REPLACE_ALL, REPLACE_STOP_BEFORE_RENAME };

// Writes data to "PATH.tmp" beside path, flushes it to the disk and renames
// it over path. Until the rename, path keeps its old content whole. False
// when any step failed (the temporary file is then removed).
bool replace_file(const char* path, const void* data, size_t size, ReplaceStep step = REPLACE_ALL);
