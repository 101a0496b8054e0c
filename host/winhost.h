// Host services on Linux: program path and folder, where our own files live, temporary files,
// debug output, running external programs, small name helpers.
#pragma once

#include <cstdio>

namespace ktr {

// Keeps argv[0] and the current folder. Files are binary by default on this host. Returns 0.
int winhost_startup(int *argc, char **argv);
// Frees the kept paths.
void winhost_shutdown();

// The file part of the program path up to its first '.', e.g. "ktr".
const char *winhost_program_name();
// The folder of the executable, without a trailing '/'; the current folder when unknown.
const char *winhost_program_folder();
// Tests point the program folder at a private folder; null goes back to the executable's folder.
void winhost_set_program_folder(const char *folder);
// The folder for the user's own files (settings file, log file, fliplist): the program folder when
// a "zelk.ini" is there, else $XDG_CONFIG_HOME/ktr (default ~/.config/ktr), created when missing.
const char *winhost_user_file_folder();
// The folder where a user adds system files: $XDG_DATA_HOME/ktr (default ~/.local/share/ktr).
const char *winhost_user_data_folder();

// "zelk.ini" in the user file folder (new text, heap_release it).
char *winhost_default_settings_path();
// Opens "zelk.log" in the user file folder for writing, replacing an older file; null on failure.
std::FILE *winhost_open_default_log();
// Default system-file search path, kept: <folder>/<machine>;<folder>/DRIVES;<folder>/PRINTER for the
// program folder, then the same for the user data folder.
const char *winhost_default_sysfile_path(const char *machine_name);

// Copy of the name with its last character replaced by '~' (new text).
char *winhost_backup_name(const char *name);
// 0 for no name or an absolute name (leading '/'), else 1.
int winhost_path_is_relative(const char *name);
// 1 when the name ends in ".gz" or ".z" (any case) or its fourth-last character is '.' and its
// last 'z' or 'Z'; else 0.
int winhost_is_gzip_name(const char *name);

// A fresh temporary file, created exclusively (empty, owner read/write) in $TMPDIR or /tmp;
// returns its name (new text), or null when none could be created. The file exists, so nobody
// else can take the name; the caller removes it.
char *winhost_temp_name();
// Creates a fresh temporary file as above and opens it with the mode ("w", "w+", "wb" ...);
// *name receives its name (new text). Null when it cannot be created.
std::FILE *winhost_open_temp_file(char **name, const char *mode);
// Arguments go to external programs as a vector, never through a shell, so they need no quotes:
// both return an unchanged copy (new text).
char *winhost_quote(const char *text);
char *winhost_quote_path(const char *path);

// Runs the program found along PATH with the null-terminated argument vector (args[0] is the
// name the program sees) and waits for it. output_name: null, or a slot whose text names the file
// that receives standard output (created or truncated, owner read/write); an empty slot gets a
// fresh temporary file whose name is stored there. error_file: null, or the file that receives
// standard error. Returns the exit code, or -1 when the program could not be started or a
// redirection file could not be opened.
int winhost_run_redirected(const char *program, const char *const *args, char **output_name,
                           const char *error_file);

// The default fliplist: "fliplist-<machine>.zfl" in the user file folder (new text).
char *winhost_default_fliplist_name(const char *machine_name);
// Paths need no expansion on this host: a new copy in *slot. Returns 0.
int winhost_copy_path(char **slot, const char *path);
// 1 exactly for "/dev/cbm", the name real drives on the host's IEC cable are attached under.
int winhost_is_real_drive_name(const char *name);
// Called after the compressed-file layer wrote a file back; nothing to do on this host.
void winhost_after_compressed_write();
// Gives the free pages the allocator still holds back to the system (the start-up's passing
// allocations: files read whole, the display driver's shader builds); 0 when none were released.
int winhost_release_free_memory();

// Directory listings: every entry the system reports (also "." and ".."), in its order.
struct winhost_dir_entry {
    const char *name;
    std::size_t length;
};
struct winhost_dir;
winhost_dir *winhost_opendir(const char *folder);
// The next entry (overwritten by the next call), or null at the end.
const winhost_dir_entry *winhost_readdir(winhost_dir *listing);
void winhost_closedir(winhost_dir *listing);

// The program's texts and the window system's use the same form (UTF-8) here: plain copies.
char *uistr_to_system(const char *text);
char *uistr_from_system(const char *text);
void uistr_free_system(char *text);
void uistr_free_from_system(char *text);
// Copies at most n characters, filling the rest of the n with zero bytes; gives the length of the
// text in the destination.
std::size_t uistr_copy_n(char *destination, const char *source, std::size_t n);
std::size_t uistr_copy_n_to_system(char *destination, const char *source, std::size_t n);

// Sends "*** <prefix> <text>\n" to the host debug output. Returns 0.
int winhost_debug_output(const char *prefix, const char *text);
// Where debug output goes: standard error by default; tests install a sink (null restores it).
using winhost_debug_sink = void (*)(const char *line, void *context);
void winhost_set_debug_sink(winhost_debug_sink sink, void *context);

// Where start-up errors are shown besides the log (the user interface's error box); null: the log only.
void winhost_set_error_box(void (*show)(const char *text));

// The user's language for the texts the host shows (start-up errors, dialog templates, popup menus): the
// program installs a translator that maps a text to its wording in the current language (null: the texts as
// they are).
void winhost_set_text_translator(const char *(*translate)(const char *text));
const char *winhost_translate(const char *text);
// Formats the message, writes it to the default log and shows it to the user.
void winhost_startup_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace ktr
