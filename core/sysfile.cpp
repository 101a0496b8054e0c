// System file lookup along the search path, and the ROM loader with its size rules.
#include "core/sysfile.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "core/cmdline.h"
#include "core/resources.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/hostfs.h"
#include "core/util.h"
#include "host/winhost.h"

namespace ktr {

namespace {

// Turns the search path setting into a list of absolute folders, then uses that list to find, open
// and load system files. Setup has to run before the setting is applied: the setter puts the
// default list in place of "$$", and setup overwrites the expanded path. Lookups read only that
// expanded path. The ROM loader opens its file through the same lookup and then fits it to the
// caller's buffer by size.
struct file_closer {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// The text that "$$" stands for; empty before setup and after teardown.
std::string default_path;
std::string expanded_path;
// The setting as given, with "$$" left unexpanded; heap storage, released by
// sysfile_free_resources.
char *directory_setting = nullptr;

std::string current_folder()
{
    // With an error code this call does not throw; on failure the folder is empty, so a relative
    // entry "roms" becomes "/roms".
    std::error_code ec;
    return std::filesystem::current_path(ec).string();
}

const resource_string_decl string_settings[] = {
    {"Directory", "$$", RES_EVENT_NO, nullptr, &directory_setting, sysfile_set_search_path, nullptr},
    {},
};

const option_row options[] = {
    {"-directory", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "Directory", 0, "<path>",
     "Define search path to locate system files"},
    {},
};

} // namespace

int sysfile_setup(const char *machine_name)
{
    default_path = winhost_default_sysfile_path(machine_name != nullptr ? machine_name : "");
    expanded_path = default_path;
    return 0;
}

void sysfile_teardown()
{
    default_path.clear();
    default_path.shrink_to_fit();
    expanded_path.clear();
    expanded_path.shrink_to_fit();
}

int sysfile_register_resources()
{
    return resource_declare_strings(string_settings);
}

int sysfile_register_options()
{
    return option_add_table(options);
}

void sysfile_free_resources()
{
    heap_release(directory_setting);
    directory_setting = nullptr;
}

int sysfile_set_search_path(const char *value, void *)
{
    const char *v = value != nullptr ? value : "";
    // Compares addresses, not text: when the stored setting itself is passed in, replacing it
    // could free the string that is still read below.
    if (directory_setting != v) {
        util_replace_string(&directory_setting, v);
    }
    // With default "/p/M;/p/DRIVES" and current folder "/home", the value "$$;roms" ends up as
    // "/p/M;/p/DRIVES;/home/roms".
    char *replaced_text = util_replace_all(v, "$$", default_path.c_str());
    std::string replaced = replaced_text;
    heap_release(replaced_text);
    std::string joined;
    std::size_t start = 0;
    std::string cwd = current_folder();
    for (;;) {
        std::size_t end = replaced.find(';', start);
        std::string entry = replaced.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty entry, as after a trailing ';', means the current folder.
        if (entry.empty() || winhost_path_is_relative(entry.c_str()) != 0) {
            entry = cwd + "/" + entry;
        }
        if (!joined.empty() || start > 0) {
            joined += ';';
        }
        joined += entry;
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    expanded_path = joined;
    return 0;
}

const char *sysfile_search_path()
{
    return expanded_path.c_str();
}

const char *sysfile_default_path()
{
    return default_path.c_str();
}

std::FILE *sysfile_open_found(const char *name, std::string *full_path, const char *mode)
{
    // Cleared first, so a failed lookup or open leaves the caller an empty path.
    if (full_path != nullptr) {
        full_path->clear();
    }
    if (name == nullptr || *name == '\0') {
        log_write_error(LOG_DEFAULT, "Missing name for system file.");
        return nullptr;
    }
    char *found_text = util_find_path(name, expanded_path.c_str(), 4); // readable
    if (found_text == nullptr) {
        return nullptr;
    }
    std::string found = found_text;
    heap_release(found_text);
    std::FILE *f = std::fopen(found.c_str(), mode != nullptr ? mode : "r");
    if (f != nullptr && full_path != nullptr) {
        *full_path = found;
    }
    return f;
}

// The buffer must hold size bytes. The file is closed on each return by file_ptr.
int sysfile_read_rom(const char *name, uint8_t *buffer, std::size_t minimum_size, std::size_t size)
{
    std::string path;
    file_ptr f(sysfile_open_found(name, &path, "rb"));
    if (f == nullptr) {
        return -1;
    }
    log_write_default("Loading system file `%s'.", path.c_str());

    std::error_code ec;
    auto file_size = std::filesystem::file_size(path, ec);
    if (ec) {
        return -1;
    }
    std::size_t length = static_cast<std::size_t>(file_size);
    if (length < minimum_size) {
        log_write_error(LOG_DEFAULT, "ROM %s: short file.", path.c_str());
        return -1;
    }
    std::size_t offset = 0;
    // Has to come before the long-file case, which would keep the two leading bytes and cut the
    // end. With size 8192, a file of 8194 bytes is read from byte 2.
    if (length == size + 2) {
        log_write_warning(LOG_DEFAULT, "ROM `%s': two bytes too large - removing assumed start address.", path.c_str());
        if (std::fseek(f.get(), 2, SEEK_SET) != 0) {
            return -1;
        }
        length = size;
    }
    if (length < size) {
        // A short image is aligned to the end of the buffer: 4096 bytes for a size of 8192 land at
        // offset 4096, and the bytes before it stay untouched.
        offset = size - length;
    } else if (length > size) {
        log_write_warning(LOG_DEFAULT, "ROM `%s': long file, discarding end.", path.c_str());
        length = size;
    }
    std::size_t got = std::fread(buffer + offset, 1, length, f.get());
    if (got < minimum_size) {
        return -1;
    }
    return static_cast<int>(got);
}

} // namespace ktr
