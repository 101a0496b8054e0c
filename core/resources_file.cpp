// Settings file: reading this machine's section, and writing it back while keeping every other section.
#include "core/resources_file.h"

#include <cstring>
#include <memory>
#include <unistd.h>

#include "core/resources.h"
#include "core/lib.h"
#include "core/log.h"
#include "host/winhost.h"

namespace ktr {

namespace {

// Loads and saves one machine's settings in a text file where each machine has a section under a
// bracketed header. Loading skips lines until one equals our header, then passes each following
// line to the line parser, which assigns it through the settings store, until the next header or
// the end of the file. Saving moves the old file to a backup name and builds the new one from it:
// the lines before our section, our section written afresh from the store, then the later
// sections. Both directions read through the same trimming line reader.
struct file_closer {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// The program's own text files end their lines with CR LF.
constexpr const char *LINE_END = "\r\n";

std::string section_header()
{
    return std::string("[") + resource_section_name() + "]";
}

bool file_exists_readable(const std::string &name)
{
    file_ptr f(std::fopen(name.c_str(), "r"));
    return f != nullptr;
}

bool write_text(std::FILE *f, const std::string &text)
{
    // An empty text counts as written, since both sides are then 0.
    return std::fwrite(text.data(), 1, text.size(), f) == text.size();
}

bool copy_line(std::FILE *out, const std::string &line)
{
    // The reader has stripped the old line end, so a copied line gets CR LF whatever it ended with
    // before.
    return write_text(out, line) && write_text(out, LINE_END);
}

std::string config_name(const char *file_name)
{
    // Null and an empty name both select the default path.
    return file_name != nullptr && *file_name != '\0' ? std::string(file_name) : resource_default_config_path();
}

} // namespace

std::string resource_default_config_path()
{
    // The host hands over a heap text that must be released here, after the copy is taken.
    char *path = winhost_default_settings_path();
    std::string out = path;
    heap_release(path);
    return out;
}

bool resource_read_line(std::FILE *file, std::string &line)
{
    line.clear();
    int c = 0;
    bool any = false;
    // A line holding just LF sets any before the break, so it comes back as an empty line with
    // true. A last line without LF is still returned.
    while ((c = std::fgetc(file)) != EOF) {
        any = true;
        if (c == '\n') {
            break;
        }
        line.push_back(static_cast<char>(c));
    }
    if (!any) {
        return false;
    }
    // Line ends go before blanks: "A=1 " with CR LF becomes "A=1", while in the other order the CR
    // would shield the blank.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.pop_back();
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    std::size_t lead = line.find_first_not_of(' ');
    line.erase(0, lead == std::string::npos ? line.size() : lead);
    return true;
}

int resource_parse_line_counted(std::FILE *file, int *line_number)
{
    std::string line;
    if (!resource_read_line(file, line)) {
        return 0;
    }
    // Counted before any check, so the number is that of the line just read, a header included.
    if (line_number != nullptr) {
        ++*line_number;
    }
    if (line.empty()) {
        return 1;
    }
    // The header is already consumed here, so a further call would go on with the lines below it.
    if (line[0] == '[') {
        return 0;
    }
    // The first '=' splits the line: A=b=c sets A to b=c. Blanks beside the '=' stay part of the
    // name or the value.
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
        return -1;
    }
    std::string name = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    // For a non-empty value, line.back() is also its last character. One outer pair of quotes
    // goes, so "a"b" becomes a"b; a lone quote is both first and last and gives an empty text.
    if (!value.empty() && value.front() == '"' && line.back() == '"') {
        value = value.size() == 1 ? std::string() : value.substr(1, value.size() - 2);
    }
    int type = resource_type_of(name.c_str());
    if (type < 0) {
        log_write_error(LOG_DEFAULT, "Unknown resource `%s'.", name.c_str());
        // Kept apart from -1 so that a caller can warn about an unknown name without calling the
        // file invalid.
        return -2;
    }
    // Integers convert like atoi, texts are taken as they are; the setter decides.
    if (resource_assign_from_text(name.c_str(), value.c_str()) < 0) {
        log_write_error(LOG_DEFAULT, "Cannot assign value to resource `%s'.", name.c_str());
        return -1;
    }
    return 1;
}

int resource_parse_line(std::FILE *file)
{
    return resource_parse_line_counted(file, nullptr);
}

int resource_load_config(const char *file_name)
{
    std::string name = config_name(file_name);
    file_ptr f(std::fopen(name.c_str(), "r"));
    if (f == nullptr) {
        return -1;
    }
    log_write_default("Reading configuration file `%s'.", name.c_str());

    const std::string header = section_header();
    std::string line;
    int line_number = 0;
    bool found = false;
    while (resource_read_line(f.get(), line)) {
        ++line_number;
        if (line == header) {
            found = true;
            break;
        }
    }
    if (!found) {
        return -3;
    }

    bool invalid = false;
    for (;;) {
        int r = resource_parse_line_counted(f.get(), &line_number);
        if (r == 0) {
            break;
        }
        if (r == -1) {
            log_write_error(LOG_DEFAULT, "%s: Invalid resource specification at line %d.", name.c_str(), line_number);
            invalid = true;
        } else if (r == -2) {
            log_write_warning(LOG_DEFAULT, "%s: Unknown resource specification at line %d.", name.c_str(), line_number);
        }
    }
    return invalid ? -2 : 0;
}

std::optional<std::string> resource_format_entry(const char *name, const char *suffix)
{
    resource_value v;
    int type = resource_type_of(name);
    if (type < 0 || resource_fetch_value(name, &v) < 0) {
        log_write_warning(LOG_DEFAULT, "Trying to save unknown resource '%s'", name != nullptr ? name : "");
        return std::nullopt;
    }
    std::string out = resource_declared_name(name);
    out += '=';
    // The number 5 gives Name=5 and the text a.bin gives Name="a.bin". An empty text gives
    // Name="", but a null one gives Name= without quotes.
    if (type == RES_INTEGER) {
        out += std::to_string(v.number);
    } else if (v.text != nullptr) {
        out += '"';
        out += v.text;
        out += '"';
    }
    out += suffix != nullptr ? suffix : "";
    return out;
}

int resource_write_entry(std::FILE *file, const char *name)
{
    std::optional<std::string> line = resource_format_entry(name, LINE_END);
    if (!line || !write_text(file, *line)) {
        return -1;
    }
    return 0;
}

int resource_save_config(const char *file_name)
{
    std::string name = config_name(file_name);
    bool had_file = file_exists_readable(name);
    if (!had_file && access(name.c_str(), F_OK) == 0) {
        // It exists but cannot be read: writing would replace it without a backup.
        return -3;
    }
    // Checked before anything is moved, so a refusal leaves the old file where it was.
    if (had_file && access(name.c_str(), W_OK) != 0) {
        return -6;
    }
    char *backup_text = winhost_backup_name(name.c_str());
    std::string backup = backup_text;
    heap_release(backup_text);
    // C leaves renaming onto an existing file to the implementation, so an old backup is removed
    // first.
    if (access(backup.c_str(), F_OK) == 0) {
        if (access(backup.c_str(), W_OK) != 0) {
            return -6;
        }
        if (std::remove(backup.c_str()) != 0) {
            return -5;
        }
    }
    if (had_file && std::rename(name.c_str(), backup.c_str()) != 0) {
        return -7;
    }

    log_write_default("Writing configuration file `%s'.", name.c_str());
    file_ptr out(std::fopen(name.c_str(), "w"));
    if (out == nullptr) {
        return -4;
    }

    const std::string header = section_header();
    file_ptr in;
    std::string line;
    bool ok = true;
    if (had_file) {
        in.reset(std::fopen(backup.c_str(), "r"));
        if (in == nullptr) {
            return -3;
        }
        // If our header is missing, this copies the whole old file and leaves nothing for the
        // second loop, so our section lands at the end.
        while (resource_read_line(in.get(), line) && line != header) {
            ok = ok && copy_line(out.get(), line);
        }
    }

    ok = ok && copy_line(out.get(), header);
    for (std::size_t i = 0; i < resource_count(); ++i) {
        // Once ok is false, the short circuit stops further writing.
        ok = ok && resource_write_entry(out.get(), resource_name_at(i)) == 0;
    }
    // Separates our section from the next. The old blank lines of our section are dropped below,
    // so repeated saves do not pile them up.
    ok = ok && write_text(out.get(), LINE_END);

    if (had_file) {
        // Our old lines are dropped up to the next section, which is copied with everything after it.
        bool in_next = false;
        while (resource_read_line(in.get(), line)) {
            if (!in_next && (line.empty() || line[0] != '[')) {
                continue;
            }
            in_next = true;
            ok = ok && copy_line(out.get(), line);
        }
    }
    // A failed write is reported; the previous contents stay in the backup.
    if (std::fflush(out.get()) != 0) {
        ok = false;
    }
    // A close can itself report a failed write. release() gives up ownership, so the file is not
    // closed a second time.
    if (std::fclose(out.release()) != 0) {
        ok = false;
    }
    return ok ? 0 : -4;
}

} // namespace ktr
