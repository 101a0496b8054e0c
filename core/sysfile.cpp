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
#include "core/svclog.h"

namespace ktr {

namespace {

struct file_closer {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

std::string default_path;
std::string expanded_path;
char *directory_setting = nullptr;

std::string program_folder()
{
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::filesystem::current_path(ec).string();
    }
    return exe.parent_path().string();
}

std::string current_folder()
{
    std::error_code ec;
    return std::filesystem::current_path(ec).string();
}

bool is_relative(const std::string &entry)
{
    return entry.empty() || entry[0] != '/';
}

std::string replace_all(const std::string &text, const std::string &pattern, const std::string &with)
{
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t hit = text.find(pattern, pos);
        if (hit == std::string::npos) {
            out.append(text, pos, std::string::npos);
            return out;
        }
        out.append(text, pos, hit - pos);
        out += with;
        pos = hit + pattern.size();
    }
}

// Longest path the lookup builds; longer candidates are skipped.
constexpr std::size_t PATH_LIMIT = 254;

// A name that holds a folder separator is a path: relative ones are taken from the current folder.
std::string find_along_path(const std::string &name, const std::string &path_list)
{
    if (name.find('/') != std::string::npos) {
        std::filesystem::path p(name);
        if (p.is_relative()) {
            p = std::filesystem::path(current_folder()) / p;
        }
        return p.lexically_normal().string();
    }
    std::size_t start = 0;
    while (start <= path_list.size()) {
        std::size_t end = path_list.find(';', start);
        if (end == std::string::npos) {
            end = path_list.size();
        }
        std::string entry = path_list.substr(start, end - start);
        std::string candidate = entry;
        if (candidate.empty() || candidate.back() != '/') {
            candidate += '/';
        }
        candidate += name;
        if (candidate.size() <= PATH_LIMIT && access(candidate.c_str(), R_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::string();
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
    std::string folder = program_folder();
    default_path = folder + "/" + (machine_name != nullptr ? machine_name : "") + ";" + folder + "/DRIVES;" +
                   folder + "/PRINTER";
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
    std::free(directory_setting);
    directory_setting = nullptr;
}

int sysfile_set_search_path(const char *value, void *)
{
    const char *v = value != nullptr ? value : "";
    if (directory_setting != v) {
        char *copy = strdup(v);
        std::free(directory_setting);
        directory_setting = copy;
    }
    std::string replaced = replace_all(v, "$$", default_path);
    std::string joined;
    std::size_t start = 0;
    std::string cwd = current_folder();
    for (;;) {
        std::size_t end = replaced.find(';', start);
        std::string entry = replaced.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (is_relative(entry)) {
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
    if (full_path != nullptr) {
        full_path->clear();
    }
    if (name == nullptr || *name == '\0') {
        svclog_error("Missing name for system file.");
        return nullptr;
    }
    std::string found = find_along_path(name, expanded_path);
    if (found.empty()) {
        return nullptr;
    }
    std::FILE *f = std::fopen(found.c_str(), mode != nullptr ? mode : "r");
    if (f != nullptr && full_path != nullptr) {
        *full_path = found;
    }
    return f;
}

int sysfile_read_rom(const char *name, uint8_t *buffer, std::size_t minimum_size, std::size_t size)
{
    std::string path;
    file_ptr f(sysfile_open_found(name, &path, "rb"));
    if (f == nullptr) {
        return -1;
    }
    svclog_message("Loading system file `%s'.", path.c_str());

    std::error_code ec;
    auto file_size = std::filesystem::file_size(path, ec);
    if (ec) {
        return -1;
    }
    std::size_t length = static_cast<std::size_t>(file_size);
    if (length < minimum_size) {
        svclog_error("ROM %s: short file.", path.c_str());
        return -1;
    }
    std::size_t offset = 0;
    if (length == size + 2) {
        svclog_warning("ROM `%s': two bytes too large - removing assumed start address.", path.c_str());
        if (std::fseek(f.get(), 2, SEEK_SET) != 0) {
            return -1;
        }
        length = size;
    }
    if (length < size) {
        offset = size - length;
    } else if (length > size) {
        svclog_warning("ROM `%s': long file, discarding end.", path.c_str());
        length = size;
    }
    std::size_t got = std::fread(buffer + offset, 1, length, f.get());
    if (got < minimum_size) {
        return -1;
    }
    return static_cast<int>(got);
}

} // namespace ktr
