// Logging: named logs whose lines go to the host debug output and to the log file.
#pragma once

namespace ktr {

// An open log: 0 and up index the name table; LOG_DEFAULT has no name; LOG_ERR writes nothing.
using log_handle = int;
inline constexpr log_handle LOG_DEFAULT = -2;
inline constexpr log_handle LOG_ERR = -1;

// Level words: "" for messages, "Warning - ", "Error - ".
enum log_level { LOG_LEVEL_MESSAGE = 0, LOG_LEVEL_WARNING = 1, LOG_LEVEL_ERROR = 2 };

// Opens a named log (the name is copied); reuses the first closed slot. Never fails.
log_handle log_new_handle(const char *name);
// 0, or -1 when the slot is not open.
int log_close(log_handle handle);
// Closes every log and frees the name table; the log file stays open.
void log_close_all();

// printf-style; 0, or -1 when the handle is invalid or a file write fails.
int log_write_message(log_handle handle, const char *format, ...) __attribute__((format(printf, 2, 3)));
int log_write_warning(log_handle handle, const char *format, ...) __attribute__((format(printf, 2, 3)));
int log_write_error(log_handle handle, const char *format, ...) __attribute__((format(printf, 2, 3)));
// A message on the default log.
int log_write_default(const char *format, ...) __attribute__((format(printf, 1, 2)));

// How many messages were written so far, and the text of the last one (without its log's name): what went
// wrong in an action can be shown by the message written meanwhile.
unsigned long log_message_count();
const char *log_last_message();

// Opens the log file named by the log file name (empty or unset: "zelk.log" in the program's folder,
// "-": standard output). -1 when a log was opened before it, or when no file could be opened.
int log_start();

// Setter of the `LogFileName` setting: keeps a copy of the name and, when a log file is open,
// reopens it under the new name. Returns 0. `param` is the setting's parameter (unused).
int log_set_file_name(const char *name, void *param);
// The current value of `LogFileName` (may be null).
const char *log_file_name();
// Declare `LogFileName` (text, factory "") and register `-logfile <name>`. 0 or -1.
int log_register_resources();
int log_register_options();
// Frees the `LogFileName` text (shutdown).
void log_free_resources();
// Closes the log file (standard output is only flushed). Lets tests and a restart begin afresh.
void log_close_file();
// The descriptor of the open log file, -1 when none is open (for a last line written where nothing
// else may run, as in a crash).
int log_file_descriptor();

} // namespace ktr
