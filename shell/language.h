// Language texts by number, loaded from "languages/ZdrLang-XX.bin".
#pragma once
#include <cstddef>
#include <cstdint>

struct LanguageLetters {
  char yes_upper, yes_lower, no_upper, no_lower;
};

void load_language(const char* prefix, int index);
// Loads a language file from memory (tests, fuzzing); same rules as the loader.
void load_language_data(const uint8_t* data, size_t size);
void free_language();
bool language_loaded();
const LanguageLetters& language_letters();
// The formatted text of number, or "" when unavailable. The arguments follow
// the text's kind (Part of the language table); the result lives in one shared
// buffer overwritten by the next call.
const char* format_text(int number, ...);
