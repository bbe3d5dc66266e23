// The language source format and its compiled form.
//
// A source has one text per line: the text number, its argument kind and,
// after one space, the text itself with C escapes (\n \t \r \\ \xHH).
// Empty lines and lines starting with '#' are skipped. The compiled file is
// what load_language reads: "STR0", the count, one 4-byte entry per number
// (24-bit offset, kind), then the zero-terminated strings. Numbers missing
// from the source get kind 0 (the empty text).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr int LANGUAGE_NUMBER_MAX = 4095;

// False with a message naming the line when the source is not valid.
bool language_compile(const std::string& source, std::vector<uint8_t>& out, std::string& error);
// False when the file is not a well-formed language file.
bool language_dump(const std::vector<uint8_t>& file, std::string& source, std::string& error);
