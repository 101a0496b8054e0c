// Logging: named logs whose lines go to the host debug output and to the log file.
#include "core/log.h"

#include "core/cmdline.h"
#include "core/lib.h"
#include "core/resources.h"
#include "core/translate.h"
#include "host/hostlog.h"
#include "host/winhost.h"

#include <cstdarg>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace ktr {

namespace {

struct LogSlot {
    std::string name;
    bool open = false;
};

struct LogState {
    std::vector<LogSlot> slots;
    bool table_exists = false;   // set by the first log_new_handle, cleared by log_close_all
    std::FILE *file = nullptr;
    bool file_is_stdout = false;
};

// The last message's text (without its log's name) and the count of messages: plain data, since the exit
// handler still logs after the static objects are gone.
char last_message[512];
unsigned long messages = 0;

char *log_file_name_value = nullptr; // `LogFileName`, our own copy

LogState &state()
{
    static LogState s;
    return s;
}

const char *const level_words[] = {"", "Warning - ", "Error - "};

void open_log_file()
{
    LogState &s = state();
    const char *name = log_file_name_value;
    if (name == nullptr || *name == '\0') {
        s.file = winhost_open_default_log(); // buffered by the runtime library
        s.file_is_stdout = false;
        return;
    }
    if (std::strcmp(name, "-") == 0) {
        s.file = stdout;
        s.file_is_stdout = true;
    } else {
        s.file = std::fopen(name, "w");
        s.file_is_stdout = false;
    }
    if (s.file != nullptr) {
        std::setvbuf(s.file, nullptr, _IONBF, 0);
    }
}

void close_log_file()
{
    LogState &s = state();
    if (s.file != nullptr && !s.file_is_stdout) {
        std::fclose(s.file);
    } else if (s.file != nullptr) {
        std::fflush(s.file); // standard output stays usable for the rest of the program
    }
    s.file = nullptr;
    s.file_is_stdout = false;
}

int write_line(log_handle handle, int level, const char *format, std::va_list args)
{
    LogState &s = state();
    if (handle == LOG_ERR) {
        return -1;
    }
    std::string prefix;
    if (handle != LOG_DEFAULT) {
        if (handle < 0 || static_cast<std::size_t>(handle) >= s.slots.size() || !s.slots[handle].open) {
            return -1;
        }
        const std::string &name = s.slots[handle].name;
        if (!name.empty()) {
            prefix = name + ": " + level_words[level];
        }
    }

    std::va_list file_args;
    va_copy(file_args, args);

    // Debug output: one line per newline-separated piece of the message; an empty piece goes
    // without the prefix.
    char *text = heap_vformat(format, args);
    std::snprintf(last_message, sizeof last_message, "%s", text);
    ++messages;
    const char *piece = text;
    for (;;) {
        const char *nl = std::strchr(piece, '\n');
        std::string part = nl != nullptr ? std::string(piece, static_cast<std::size_t>(nl - piece)) : piece;
        winhost_debug_output(part.empty() ? "" : prefix.c_str(), part.c_str());
        if (nl == nullptr) {
            break;
        }
        piece = nl + 1;
    }
    heap_release(text);

    int result = 0;
    if (s.file != nullptr) {
        if (std::fputs(prefix.c_str(), s.file) < 0 || std::vfprintf(s.file, format, file_args) < 0 ||
            std::fputs("\n", s.file) < 0) {
            result = -1;
        }
    }
    va_end(file_args);
    return result;
}

} // namespace

log_handle log_new_handle(const char *name)
{
    LogState &s = state();
    s.table_exists = true;
    std::string copy = name != nullptr ? name : "";
    for (std::size_t i = 0; i < s.slots.size(); i++) {
        if (!s.slots[i].open) {
            s.slots[i].name = std::move(copy);
            s.slots[i].open = true;
            return static_cast<log_handle>(i);
        }
    }
    s.slots.push_back(LogSlot{std::move(copy), true});
    return static_cast<log_handle>(s.slots.size() - 1);
}

int log_close(log_handle handle)
{
    LogState &s = state();
    if (handle < 0 || static_cast<std::size_t>(handle) >= s.slots.size() || !s.slots[handle].open) {
        return -1;
    }
    s.slots[handle].open = false;
    s.slots[handle].name.clear();
    return 0;
}

void log_close_all()
{
    LogState &s = state();
    s.slots.clear();
    s.slots.shrink_to_fit();
    s.table_exists = false;
}

unsigned long log_message_count()
{
    return messages;
}

const char *log_last_message()
{
    return last_message;
}

int log_write_message(log_handle handle, const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    int rc = write_line(handle, LOG_LEVEL_MESSAGE, format, args);
    va_end(args);
    return rc;
}

int log_write_warning(log_handle handle, const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    int rc = write_line(handle, LOG_LEVEL_WARNING, format, args);
    va_end(args);
    return rc;
}

int log_write_error(log_handle handle, const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    int rc = write_line(handle, LOG_LEVEL_ERROR, format, args);
    va_end(args);
    return rc;
}

namespace {
// The host layer lies below the log: it writes its messages here through the writer it is given,
// installed before any code of the program runs.
[[maybe_unused]] const bool host_writer_installed = [] {
    hostlog_set_writer([](const char *text) { log_write_default("%s", text); });
    return true;
}();
} // namespace

int log_write_default(const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    int rc = write_line(LOG_DEFAULT, LOG_LEVEL_MESSAGE, format, args);
    va_end(args);
    return rc;
}

int log_start()
{
    LogState &s = state();
    if (s.table_exists) {
        return -1;
    }
    if (s.file == nullptr) {
        open_log_file();
    }
    return s.file != nullptr ? 0 : -1;
}

int log_set_file_name(const char *name, void *param)
{
    LogState &s = state();
    if (s.file != nullptr && name != nullptr && *name != '\0' && std::strcmp(name, "-") != 0) {
        // While logging runs, a file that cannot be opened is refused and the log stays where it is.
        std::FILE *probe = std::fopen(name, "a");
        if (probe == nullptr) {
            log_write_error(LOG_DEFAULT, "Cannot open log file `%s': %s.", name, std::strerror(errno));
            return -1;
        }
        std::fclose(probe);
    }
    util_replace_string(&log_file_name_value, name);
    if (s.file != nullptr) {
        close_log_file();
        open_log_file();
    }
    return 0;
}

const char *log_file_name()
{
    return log_file_name_value;
}

void log_free_resources()
{
    heap_release(log_file_name_value);
    log_file_name_value = nullptr;
}

int log_register_resources()
{
    static const resource_string_decl settings[] = {
        {"LogFileName", "", RES_EVENT_NO, nullptr, &log_file_name_value, log_set_file_name, nullptr},
        {},
    };
    return resource_declare_strings(settings);
}

int log_register_options()
{
    static const option_row options[] = {
        {"-logfile", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "LogFileName", 0, IDCLS_P_NAME,
         IDCLS_SPECIFY_LOG_FILE_NAME},
        {},
    };
    return option_add_table(options);
}

void log_close_file()
{
    close_log_file();
}

int log_file_descriptor()
{
    std::FILE *f = state().file;
    return f != nullptr ? fileno(f) : -1;
}

} // namespace ktr
