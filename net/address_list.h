// "banlist.txt" and "adminlist.txt": one IPv4 address per line.
#pragma once
#include <cstdint>
#include <cstdio>

// Dotted decimal of an address in network byte order, as inet_ntoa writes it.
void format_ipv4(uint32_t address, char out[16]);
// True when a line's first word equals the address (lines read in pieces of
// at most 63 characters; empty lines and words beginning with '#' skipped).
bool list_contains_address(const char* path, uint32_t address);
// Both open only regular files and never wait (a FIFO counts as missing).
// Appends the address, "\t# " and the name without CR or LF and with every
// other control character written as '?', then fields (nullptr: none), and
// a line feed. Before fields a '=' of the name is written as '?' too, so that
// no name reads as a field. False when the file cannot be written.
bool list_append_entry(const char* path, uint32_t address, const char* name,
                       const char* fields = nullptr);
// Opens a list for appending one entry: every entry the server writes ends
// with a line feed, so a line added by hand (`echo ADDRESS >> banlist.txt`)
// stands on its own; a file that does not end with one (an older server's
// entries began with the line feed, and an editor may leave the last line
// open) gets one first. nullptr when it cannot be opened.
FILE* list_open_for_append(const char* path);
