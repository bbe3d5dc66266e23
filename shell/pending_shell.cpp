// Temporary: stand-ins until the shell lands. Delete each one as it is implemented.
#include <cstdarg>
#include "platform/platform.h"
#include "shell/config.h"
#include "shell/console.h"
#include "shell/language.h"
#include "shell/log.h"
#include "shell/server.h"

// The output functions here drop their text, so a message passed to them reaches neither the
// console nor the log.
void print_line(const char*) {}
void print_console(const char*) {}
void print_prompt(const char*) {}
void log_set_enabled(int) {}
void log_open(const char*) {}
void log_write(const char*, const char*) {}
void log_close() {}
void load_language(const char*, int) {}
void load_language_data(const uint8_t*, size_t) {}
void free_language() {}
bool language_loaded() { return false; }
// The letters live in a function-local static, so the returned reference stays valid after the
// call and each caller sees the same object.
const LanguageLetters& language_letters() {
  static LanguageLetters l{'Y', 'y', 'N', 'n'};
  return l;
}
const char* format_text(int, ...) { return ""; }
void load_config(Config&, const char*) {}
void free_config(Config&) {}
int start_from_config(Server&) { return -1; }
int start_interactive(Server&) { return -1; }
int start_server(Server&, FILE*, int, unsigned, const char*, int) { return -1; }
bool server_pass(Server&, float, int64_t, bool) { return false; }
void server_tick(Server&, int64_t) {}
// The server is built on the first call and lives until the process ends. Later calls return that
// same object, so state written through one reference is seen through the others.
Server& the_server() {
  static Server s;
  return s;
}
int console_poll(Server&, int) { return 0; }
int console_run_line(Server&, const char*) { return 0; }
uint64_t platform_counter() { return 0; }
// One rather than zero, so that dividing a counter difference by the frequency stays defined; with
// the counter fixed at 0, elapsed time comes out as 0.
uint64_t platform_counter_frequency() { return 1; }
void platform_sleep_ms(int) {}
bool platform_program_folder(char*, size_t) { return false; }
bool platform_change_directory(const char*) { return false; }
void platform_pause() {}
void console_input_begin() {}
void console_input_end() {}
bool console_key_waiting() { return false; }
int console_read_key() { return -1; }
void platform_install_stop_handlers() {}
bool platform_stop_requested() { return false; }
