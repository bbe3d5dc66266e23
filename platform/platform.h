// The few services the server takes from its operating system.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// High-resolution monotonic counter.
uint64_t platform_counter();
uint64_t platform_counter_frequency();
// Processor time the calling thread has used (user and system), in seconds:
// what work costs, whatever else the machine runs meanwhile.
double platform_thread_cpu_seconds();
// Makes the calling thread run only when no ordinary thread wants its
// processor, so a thread's long job never lengthens a tick, even on a
// machine with one processor.
void platform_yield_to_the_tick();
// Sleeps until the counter reaches deadline, in one wake-up; returns earlier
// when a signal arrives (a stop request is then seen at once).
void platform_sleep_until(uint64_t deadline);
// What tells one version of a file from another: when a file is replaced or
// rewritten, one of these changes. exists is false when there is no file.
struct FileIdentity {
  bool exists;
  uint64_t device, inode, size;
  int64_t modified_ns;
};
FileIdentity platform_file_identity(const char* path);
bool same_file_identity(const FileIdentity& a, const FileIdentity& b);
// Sleeps until the counter reaches deadline or one of the descriptors
// (negative ones are left out) is readable, or a signal arrives.
void platform_wait_readable(const int* fds, int count, uint64_t deadline);
// Wall-clock time in seconds with its fraction.
double platform_wall_seconds();
// Folder of the program's own file; false when unavailable.
bool platform_program_folder(char* out, size_t cap);
bool platform_change_directory(const char* path);
bool platform_path_exists(const char* path);
bool platform_make_directory(const char* path);
// Pushes what was written to an open file down to the disk (fflush and the
// system's sync); false when either fails.
bool platform_sync_file(FILE* f);
// Renames from to to, replacing to if it exists, as one step: a reader sees
// the old file or the new one, never a mixture. False when it failed.
bool platform_replace_file(const char* from, const char* to);
// Why platform_open_regular gave nullptr.
enum OpenRefusal {
  OPEN_MISSING,      // no such file
  OPEN_NOT_REGULAR,  // a folder, a FIFO, a device, a socket
  OPEN_DENIED,       // there, but the system refuses it (permissions, ...)
};
// Opens a regular file for reading ("r", "rb") or appending ("a", "ab")
// without ever waiting: a FIFO, a device or a folder under that name gives
// nullptr at once, as a missing file does; *why (when given) says which.
FILE* platform_open_regular(const char* path, const char* mode, OpenRefusal* why = nullptr);
// The process environment as NAME=VALUE strings, ending with nullptr.
const char* const* platform_environment();
// Waits for one key when standard input is a terminal; otherwise returns at once.
void platform_pause();

// Console input. One reader over standard input serves both the set-up
// questions (blocking reads) and the console keys (non-blocking), so no byte
// typed ahead is lost between the two. Tests point it at another descriptor.
void platform_set_input_fd(int fd);
bool platform_input_is_terminal();
bool platform_error_output_is_terminal();  // standard error (a live status line belongs only there)
int platform_input_peek();  // next byte without taking it, waits; -1 at end of input
int platform_input_get();   // next byte, waits; -1 at end of input

// Console keys: raw, non-blocking, one key at a time. Works from a terminal
// and from a pipe; end of input stops console reading.
void console_input_begin();
void console_input_end();
bool console_key_waiting();
int console_read_key();  // the key, echoed on a terminal; -1 when none
// The descriptor console keys come from, -1 once its input has ended or
// while keys already read wait to be taken (nothing to wait for then).
int console_input_fd();

// SIGINT and SIGTERM request a clean stop.
void platform_install_stop_handlers();
bool platform_stop_requested();
// The signal that asked for the stop (SIGINT, SIGTERM); 0 when none did.
int platform_stop_signal();
// "SIGTERM", "SIGINT", ...
const char* platform_signal_name(int sig);
void platform_clear_stop_request();  // tests
// SIGHUP (installed with the stop handlers) asks to reopen the log and
// re-read the lists; true once per signal.
bool platform_take_hangup_request();

// The service manager (systemd): a state such as "READY=1" or "STATUS=...",
// and how often it wants "WATCHDOG=1" (microseconds; 0 = it does not).
void platform_notify(const char* state);
uint64_t platform_watchdog_usec();

// Resident memory of this process in bytes; 0 when unknown.
uint64_t platform_resident_bytes();
// Fixes the C library's allocation thresholds for the whole run: blocks from
// 8 MiB up get mappings of their own, returned when freed, and free memory at
// the top of a heap beyond 128 KiB goes back to the system. Left to itself
// the library raises both to the size of each mapped block freed (the trim
// threshold to twice that), after which the megabytes a map change makes and
// frees on the map worker stay in heaps that are never trimmed. Smaller
// blocks, such as the chunk layouts a join assembles in the tick, keep coming
// from the heaps, without a fresh mapping's page faults. Call once, at the start.
void platform_keep_large_blocks_mapped();
// Zeroed memory straight from the system, pages only becoming resident when
// written, and given back to it whole by platform_pages_free (bytes as
// asked). Null when the system has none.
void* platform_pages_new(size_t bytes);
void platform_pages_free(void* block, size_t bytes);
// What monitoring reports of the process itself (zeros where unknown).
struct ProcessFigures {
  double cpu_seconds;         // user and system time of all threads
  uint64_t resident_bytes;
  uint64_t virtual_bytes;
  double start_time_seconds;  // since 1970 (UTC)
  int64_t open_fds;
  int64_t max_fds;            // the soft limit; -1 when there is none
};
ProcessFigures platform_process_figures();
// The receive buffer the system grants a socket, as it books it (what the
// datagrams waiting hold, the system's overhead included); 0 when it
// cannot be read.
size_t platform_socket_receive_buffer(int fd);
// Binds a TCP socket to the address (as platform_parse_socket_address gave
// it) and listens, then closes it again: false with the system's reason
// when that is refused.
bool platform_try_listen_tcp(const void* address, size_t len, char* reason, size_t cap);
// Ends a TCP connection another thread serves, without closing its
// descriptor (which stays its owner's to close): both directions are shut,
// so the owner's next read finds the end of the stream and the peer sees
// the connection end at once.
void platform_end_connection(intptr_t socket);
// Parses "ADDRESS:PORT" (IPv4 dotted, or [IPv6]:PORT) into a socket address
// of at most cap bytes; returns its length, 0 when malformed.
size_t platform_parse_socket_address(const char* text, void* out, size_t cap);
