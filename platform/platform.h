// The few services the server takes from its operating system.
#pragma once
#include <cstddef>
#include <cstdint>

// High-resolution monotonic counter.
uint64_t platform_counter();
uint64_t platform_counter_frequency();
void platform_sleep_ms(int ms);
// Folder of the program's own file; false when unavailable.
bool platform_program_folder(char* out, size_t cap);
bool platform_change_directory(const char* path);
// Waits for one key when standard input is a terminal; otherwise returns at once.
void platform_pause();

// Console keys: raw, non-blocking, one key at a time. Works from a terminal
// and from a pipe; end of input stops console reading.
void console_input_begin();
void console_input_end();
bool console_key_waiting();
int console_read_key();  // the key, echoed on a terminal; -1 when none

// SIGINT and SIGTERM request a clean stop.
void platform_install_stop_handlers();
bool platform_stop_requested();
