// ROM sets: set files through the settings-file line parser, the set archive in memory and in its
// text file, and activation of an archive entry.
#include "core/romset.h"

#include "core/lib.h"
#include "core/log.h"
#include "core/resources.h"
#include "core/resources_file.h"
#include "core/sysfile.h"
#include "core/util.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace ktr {

namespace {

// Keeps named sets of setting lines and applies them to the settings store. A set file goes
// through the settings-file line parser, so its values take effect while it is read; an archive
// file is first collected as text entries in memory, and an entry reaches the store when it is
// activated. Writing goes the other way and formats current values from the store into a file or
// an entry. Changing RomsetArchiveActive activates the entry it names, so its setter and the
// activation can call each other through the store.
struct file_closer {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

constexpr const char *LINE_END = "\r\n";
constexpr std::size_t MAX_LINE = 255;

struct romset_entry {
    std::string name;
    std::vector<std::string> lines; // "name=value"
};

// Names stay unique because the file reader and romset_archive_put_entry both look for a name
// before adding it. Adding or erasing can move entries, so a pointer from find_entry holds only
// until then.
std::vector<romset_entry> archive;
// Messages use this handle until romset_open_log replaces it.
log_handle romset_log = LOG_ERR;

int source_file = 1;
// The three texts are heap copies owned by this module: null until a setter fills them, and null
// again after romset_free_resources.
char *archive_name = nullptr;
char *archive_active = nullptr;
char *file_name = nullptr;

int set_source_file(int value, void *)
{
    if (value != 0 && value != 1) {
        return -1;
    }
    source_file = value;
    return 0;
}

int set_text(const char *value, void *param)
{
    // param is the address of the text variable, taken from the table row, which lets two settings
    // share this setter. Null is stored as an empty text.
    util_replace_string(static_cast<char **>(param), value != nullptr ? value : "");
    return 0;
}

int set_archive_active(const char *value, void *)
{
    const char *v = value != nullptr ? value : "";
    // Must be worked out before the new text is stored, because afterwards the two would be equal.
    bool changed = archive_active == nullptr || std::strcmp(archive_active, v) != 0;
    // Stored before activation: if the entry has a line setting RomsetArchiveActive to this same
    // name, the nested call sees no change and does not activate again.
    util_replace_string(&archive_active, v);
    if (changed) {
        romset_archive_activate(v);
    }
    // The result of the activation is not passed on, so a name without an entry is still stored
    // and accepted.
    return 0;
}

const resource_int_decl int_settings[] = {
    {"RomsetSourceFile", 1, RES_EVENT_NO, 0, &source_file, set_source_file, nullptr},
    {},
};

const resource_string_decl string_settings[] = {
    {"RomsetArchiveName", "default", RES_EVENT_NO, nullptr, &archive_name, set_text, &archive_name},
    {"RomsetArchiveActive", "", RES_EVENT_NO, nullptr, &archive_active, set_archive_active, nullptr},
    {"RomsetFileName", "default", RES_EVENT_NO, nullptr, &file_name, set_text, &file_name},
    {},
};

romset_entry *find_entry(const char *name)
{
    for (romset_entry &e : archive) {
        // Names match exactly, including case.
        if (e.name == name) {
            return &e;
        }
    }
    return nullptr;
}

// Whether X belongs to a set file: its flag setting "Romset" + X reads as non-zero.
bool in_set(const char *name)
{
    std::string flag = std::string("Romset") + name;
    int value = 0;
    // The type is checked first, so a flag that is unknown or holds text counts as not in the set.
    return resource_type_of(flag.c_str()) == RES_INTEGER && resource_fetch_int(flag.c_str(), &value) == 0 &&
           value != 0;
}

// One archive line: leading blanks and tabs dropped, line end removed. False at end of file.
bool read_archive_line(std::FILE *f, std::string &line, int *line_number)
{
    // One place more than MAX_LINE for the ending zero. fgets counts the line end among the 255,
    // so for a line of exactly 255 characters the loop below eats the LF.
    char buffer[MAX_LINE + 1];
    if (std::fgets(buffer, sizeof buffer, f) == nullptr) {
        return false;
    }
    // An overlong line counts once, which keeps the numbers in parse errors in step with the file.
    ++*line_number;
    std::size_t n = std::strlen(buffer);
    if (n > 0 && buffer[n - 1] != '\n') {
        // Lines are at most 255 characters; the rest of a longer one is dropped.
        int c = 0;
        while ((c = std::fgetc(f)) != EOF && c != '\n') {
        }
    }
    // Takes CR LF as well as plain LF. Trailing blanks are kept, unlike in resource_read_line.
    while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) {
        buffer[--n] = '\0';
    }
    const char *p = buffer;
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    line = p;
    return true;
}

std::string archive_text(const char *line_end)
{
    std::string out;
    for (const romset_entry &e : archive) {
        // An entry S with the line A=1 becomes four lines: S, {, a tab with A=1, and }. The tab is
        // dropped again on reading.
        out += e.name + line_end + "{" + line_end;
        for (const std::string &l : e.lines) {
            out += "\t" + l + line_end;
        }
        out += std::string("}") + line_end;
    }
    return out;
}

bool write_all(std::FILE *f, const std::string &text)
{
    return std::fwrite(text.data(), 1, text.size(), f) == text.size();
}

} // namespace

int romset_read_set_file(const char *name)
{
    if (name == nullptr) {
        log_write_error(romset_log, "ROM set filename is NULL!");
        return -1;
    }
    // Cleared so that an error left by an earlier call is not reported; if the search fails
    // without setting errno, ENOENT is used below.
    errno = 0;
    file_ptr f(sysfile_open_found(name, nullptr, "r"));
    if (f == nullptr) {
        int err = errno != 0 ? errno : ENOENT; // not found along the path
        log_write_warning(romset_log, "Could not open file '%s' for reading (%s)!", name, std::strerror(err));
        return -1;
    }
    log_write_message(romset_log, "Loading ROM set from file '%s'", name);
    int result = 0;
    int line_number = 0;
    for (;;) {
        // Each line is applied as it is read, so values before an invalid line stay in force. A
        // line starting with '[' ends the set just like the end of the file.
        int r = resource_parse_line_counted(f.get(), &line_number);
        if (r == 0) {
            break;
        }
        if (r == -1) {
            log_write_error(romset_log, "%s: Invalid resource specification at line %d.", name, line_number);
            // Reading goes on after an invalid line, and the result remembers it. Unknown names
            // are only logged and leave the result as it is.
            result = 1;
        } else if (r == -2) {
            log_write_warning(romset_log, "%s: Unknown resource specification at line %d.", name, line_number);
        }
    }
    return result;
}

int romset_write_set_file(const char *name, romset_list list)
{
    if (name == nullptr) {
        log_write_error(romset_log, "ROM set filename is NULL!");
        return -1;
    }
    // The name comes back as a heap text, released here once copied.
    char *full = util_with_extension(name, "zrs");
    std::string path = full;
    heap_release(full);
    file_ptr f(std::fopen(path.c_str(), "w"));
    if (f == nullptr) {
        log_write_warning(romset_log, "Could not open file '%s' for writing (%s)!", path.c_str(), std::strerror(errno));
        return -1;
    }
    log_write_message(romset_log, "Saving ROM set to file '%s'", path.c_str());
    bool ok = write_all(f.get(), romset_set_as_text(list));
    // A set that did not reach the disk is reported, not taken for saved.
    if (std::fclose(f.release()) != 0 || !ok) {
        log_write_error(romset_log, "Could not write file '%s' (%s)!", path.c_str(), std::strerror(errno));
        return -1;
    }
    return 0;
}

std::string romset_set_as_text(romset_list list)
{
    std::string out;
    for (std::size_t i = 0; list != nullptr && list[i] != nullptr; ++i) {
        // The flag only selects: for X, "RomsetX" is tested, but the line written holds X itself.
        if (!in_set(list[i])) {
            continue;
        }
        std::optional<std::string> line = resource_format_entry(list[i], LINE_END);
        if (line) {
            out += *line;
        }
    }
    return out;
}

int romset_archive_read_file(const char *name, int activate)
{
    if (name == nullptr) {
        log_write_error(romset_log, "ROM set filename is NULL!");
        return -1;
    }
    file_ptr f(std::fopen(name, "r"));
    if (f == nullptr) {
        log_write_warning(romset_log, "Could not open file '%s' for reading!", name);
        return -1;
    }
    log_write_message(romset_log, "Loading ROM set archive from file '%s'", name);
    int line_number = 0;
    std::optional<std::string> first;
    std::string line;
    for (;;) {
        if (!read_archive_line(f.get(), line, &line_number)) {
            break;
        }
        // Blank lines and # lines are skipped between entries only; inside the braces they are
        // stored like other lines.
        if (line.empty() || line[0] == '#') {
            continue;
        }
        romset_entry entry;
        entry.name = line;
        // The brace must open the very next line, so even a blank line in between is an error.
        // Entries completed earlier stay in the archive, but nothing is activated.
        if (!read_archive_line(f.get(), line, &line_number) || line.empty() || line[0] != '{') {
            log_write_warning(romset_log, "Parse error at line %d", line_number);
            return -1;
        }
        bool closed = false;
        while (read_archive_line(f.get(), line, &line_number)) {
            if (!line.empty() && line[0] == '}') {
                closed = true;
                break;
            }
            entry.lines.push_back(line);
        }
        // The file ended inside a block, and this entry is discarded.
        if (!closed) {
            log_write_warning(romset_log, "Parse error at line %d", line_number);
            return -1;
        }
        // Copied before the entry is moved into the archive, since a moved-from name can no longer
        // be relied on.
        if (!first) {
            first = entry.name;
        }
        // An entry already present takes the new lines and keeps its place; it changes only once
        // its new block is complete, so a damaged file cannot empty it.
        if (romset_entry *old = find_entry(entry.name.c_str())) {
            old->lines = std::move(entry.lines);
        } else {
            archive.push_back(std::move(entry));
        }
    }
    if (activate && first) {
        romset_archive_activate(first->c_str());
    }
    return 0;
}

int romset_archive_write_file(const char *name)
{
    if (name == nullptr) {
        log_write_error(romset_log, "ROM set filename is NULL!");
        return -1;
    }
    char *full = util_with_extension(name, "zra");
    std::string path = full;
    heap_release(full);
    file_ptr f(std::fopen(path.c_str(), "w"));
    if (f == nullptr) {
        log_write_warning(romset_log, "Could not open file '%s' for writing!", path.c_str());
        return -1;
    }
    log_write_message(romset_log, "Saving ROM set archive to file '%s'", path.c_str());
    bool ok = write_all(f.get(), archive_text(LINE_END));
    // The close is checked because buffered text may fail to be written only at that point.
    if (std::fclose(f.release()) != 0 || !ok) {
        log_write_error(romset_log, "Could not write file '%s' (%s)!", path.c_str(), std::strerror(errno));
        return -1;
    }
    return 0;
}

std::string romset_archive_as_text()
{
    return archive_text(LINE_END);
}

int romset_archive_put_entry(const char *entry, romset_list list)
{
    if (entry == nullptr) {
        return -1;
    }
    romset_entry *e = find_entry(entry);
    if (e == nullptr) {
        archive.push_back(romset_entry{entry, {}});
        // Fetched after push_back, which may have moved the whole vector.
        e = &archive.back();
    }
    // The new lines replace the old ones rather than join them, so a null or empty list leaves the
    // entry without lines.
    e->lines.clear();
    for (std::size_t i = 0; list != nullptr && list[i] != nullptr; ++i) {
        // Unknown settings are left out. The "Romset" flags are not consulted here, unlike for a
        // set file.
        if (resource_type_of(list[i]) < 0) {
            continue;
        }
        // No line end is stored, because archive_text adds it when writing.
        std::optional<std::string> line = resource_format_entry(list[i], "");
        if (line) {
            e->lines.push_back(*line);
        }
    }
    return 0;
}

int romset_archive_activate(const char *entry)
{
    romset_entry *e = entry != nullptr ? find_entry(entry) : nullptr;
    if (e == nullptr) {
        return -1;
    }
    // The setters may change the archive (a set that names RomsetArchiveActive), so work on a copy.
    const std::vector<std::string> lines = e->lines;
    for (const std::string &l : lines) {
        std::size_t eq = l.find('=');
        // Lines without '=', such as blank ones kept from the file, are passed over.
        if (eq == std::string::npos) {
            continue;
        }
        std::string name = l.substr(0, eq);
        std::string value;
        // Quotes are dropped wherever they stand: A="a.bin" gives the value a.bin.
        for (char c : l.substr(eq + 1)) {
            if (c != '"') {
                value += c;
            }
        }
        int type = resource_type_of(name.c_str());
        if (type == RES_INTEGER) {
            // The setter's answer is not looked at, so a refused value does not stop the lines
            // after it.
            resource_assign_int(name.c_str(), resource_text_to_int(value.c_str()));
        } else if (type == RES_STRING) {
            resource_assign_string(name.c_str(), value.c_str());
        }
    }
    return 0;
}

int romset_archive_drop_entry(const char *entry)
{
    // Names are unique, so the search can end at the first match; returning at once also avoids
    // using the iterator that erase made invalid. A null name matches nothing and gives -1.
    for (auto it = archive.begin(); it != archive.end(); ++it) {
        if (entry != nullptr && it->name == entry) {
            archive.erase(it);
            return 0;
        }
    }
    return -1;
}

std::size_t romset_archive_size()
{
    return archive.size();
}

const char *romset_archive_entry_name(std::size_t i)
{
    // The pointer belongs to the entry and holds only until the archive changes.
    return i < archive.size() ? archive[i].name.c_str() : nullptr;
}

int romset_register_resources()
{
    // If the integer table is refused, the text settings are not declared at all.
    if (resource_declare_ints(int_settings) < 0) {
        return -1;
    }
    return resource_declare_strings(string_settings);
}

void romset_free_resources()
{
    heap_release(archive_name);
    // Nulled so that a later set_archive_active or a second call here does not touch freed text.
    archive_name = nullptr;
    heap_release(archive_active);
    archive_active = nullptr;
    heap_release(file_name);
    file_name = nullptr;
    archive.clear();
    // clear() keeps the vector's storage; this asks for it to be given back.
    archive.shrink_to_fit();
}

void romset_open_log()
{
    romset_log = log_new_handle("Romset");
}

} // namespace ktr
