// Palettes and palette files.
#include "video/palette.h"

#include <cctype>
#include <cstdio>
#include <memory>

#include "core/lib.h"
#include "core/log.h"
#include "core/sysfile.h"
#include "core/util.h"

namespace ktr {

namespace {


// Keeps palettes as counted arrays of colours and moves them to and from text files with one entry
// a line, four hexadecimal numbers each. Reading finds the file by name, parses line by line into
// a scratch palette, and copies the colours to the caller's palette only after the number of
// entries has proved right. Writing produces the same layout, with each colour name on a comment
// line that the reader skips. Errors found in the text go to a log whose handle is shared by the
// whole file and created on first use; LOG_ERR marks it as not yet created.
log_handle palette_handle = LOG_ERR;

// Opened at the first message: a palette named on the command line is read before the logs are set up.
log_handle palette_log_handle()
{
    // If creating the log fails, the handle is still LOG_ERR and the next message tries again.
    if (palette_handle == LOG_ERR) {
        palette_handle = log_new_handle("Palette");
    }
    return palette_handle;
}

// Buffer size for one line of a palette file, terminator included.
constexpr int line_capacity = 1024;

// Compares the last three letters in either case and does not ask for a dot: "a.ZPL" and "zpl"
// both match, "a.zp" does not.
bool ends_with_zpl(const char *name)
{
    const std::string n(name);
    if (n.size() < 3) {
        return false;
    }
    const std::string tail = n.substr(n.size() - 3);
    return (tail[0] == 'z' || tail[0] == 'Z') && (tail[1] == 'p' || tail[1] == 'P') && (tail[2] == 'l' || tail[2] == 'L');
}

bool is_blank_line(const char *line)
{
    for (; *line != '\0'; ++line) {
        // The cast matters: std::isspace is undefined for negative values, which a plain char
        // above 127 can have.
        if (!std::isspace(static_cast<unsigned char>(*line))) {
            return false;
        }
    }
    return true;
}

// unique_ptr does not call its deleter for a null pointer, so a file that was not found never
// reaches fclose.
struct file_closer {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

struct palette_deleter {
    void operator()(color_palette *p) const { palette_release(p); }
};
using palette_ptr = std::unique_ptr<color_palette, palette_deleter>;

// Opens a palette by name along the system-file path, trying the name with ".zpl" appended when the name
// alone is not found.
file_ptr open_palette_file(const char *name, std::string &full_path)
{
    std::FILE *f = sysfile_open_found(name, &full_path, "rt");
    if (f == nullptr && !ends_with_zpl(name)) {
        // The extended name is a separate heap string that this function has to release, whether
        // or not the second search succeeds.
        char *with_ext = util_with_extension(name, "zpl");
        f = sysfile_open_found(with_ext, &full_path, "rt");
        heap_release(with_ext);
    }
    return file_ptr(f);
}

// Parses one entry line into four values; returns false after logging why it is not one.
bool parse_entry_line(const char *file_name, int line_number, const char *line, long values[4])
{
    const char *p = line;
    for (int i = 0; i < 4; ++i) {
        const char *end = nullptr;
        long value = 0;
        // Each number is parsed from where the one before it ended. "FF 80 00 A" gives 255, 128, 0
        // and 10.
        if (util_parse_integer(p, &end, 16, &value) < 0) {
            log_write_error(palette_log_handle(), "%s, %d: number expected.", file_name, line_number);
            return false;
        }
        // The fourth value is the dither, a single hexadecimal digit; the three colour values may
        // fill a byte. So "100 0 0 0" is rejected, as 100 is 256 here.
        const long limit = i == 3 ? 15 : 255;
        if (value < 0 || value > limit) {
            log_write_error(palette_log_handle(), "%s, %d: invalid value %lx.", file_name, line_number, value);
            return false;
        }
        values[i] = value;
        p = end;
    }
    if (!is_blank_line(p)) {
        log_write_error(palette_log_handle(), "%s, %d: garbage at end of line.", file_name, line_number);
        return false;
    }
    return true;
}

}  // namespace

// With names given, the array must hold at least count pointers; a null among them leaves that
// entry's name empty. The unique_ptr frees the palette if an allocation throws before it is handed
// over.
color_palette *palette_alloc(unsigned count, const char *const *names)
{
    auto palette = std::make_unique<color_palette>();
    palette->count = count;
    palette->entries.resize(count);
    if (names != nullptr) {
        for (unsigned i = 0; i < count; ++i) {
            if (names[i] != nullptr) {
                palette->entries[i].name = names[i];
            }
        }
    }
    return palette.release();
}

void palette_release(color_palette *palette)
{
    std::unique_ptr<color_palette> owned(palette);
}

// The dither is stored as given; for files, parse_entry_line has already held it to 0-15.
int palette_set_entry(color_palette *palette, unsigned index, uint8_t red, uint8_t green, uint8_t blue,
                      uint8_t dither)
{
    if (palette == nullptr || index >= palette->count) {
        return -1;
    }
    color_palette_entry &e = palette->entries[index];
    e.red = red;
    e.green = green;
    e.blue = blue;
    e.dither = dither;
    return 0;
}

int palette_read_file(const char *name, color_palette *palette)
{
    if (palette == nullptr) {
        return -1;
    }
    std::string full_path;
    file_ptr f = open_palette_file(name, full_path);
    if (!f) {
        return -1;
    }
    log_write_message(palette_log_handle(), "Loading palette `%s'.", full_path.c_str());

    // Filling a scratch palette of the same size is what lets any error return early without
    // touching the caller's colours; palette_ptr frees it on each path.
    palette_ptr scratch(palette_alloc(palette->count, nullptr));
    char line[line_capacity];
    int line_number = 0;
    unsigned filled = 0;
    int length;
    while ((length = util_read_line(line, sizeof line, f.get())) >= 0) {
        // Comments and blank lines are counted too, so the number in a message matches the line in
        // the file.
        ++line_number;
        if (line[0] == '#' || is_blank_line(line)) {
            continue;
        }
        long v[4];
        if (!parse_entry_line(name, line_number, line, v)) {
            return -1;
        }
        // Checked only once a further valid entry has been parsed, so comments and blank lines
        // after the last entry are accepted.
        if (filled >= scratch->count) {
            log_write_error(palette_log_handle(), "%s: too many entries, %d expected.", name, static_cast<int>(scratch->count));
            return -1;
        }
        if (palette_set_entry(scratch.get(), filled, static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]),
                              static_cast<uint8_t>(v[2]), static_cast<uint8_t>(v[3])) < 0) {
            log_write_error(palette_log_handle(), "Failed to set palette entry.");
            return -1;
        }
        ++filled;
    }
    // Tells a file that yielded no line at all from one that has lines but too few entries.
    if (line_number == 0) {
        log_write_error(palette_log_handle(), "Could not read from palette file.");
        return -1;
    }
    if (filled < scratch->count) {
        log_write_error(palette_log_handle(), "%s: too few entries, %d found, %d expected.", name, static_cast<int>(filled),
                        static_cast<int>(scratch->count));
        return -1;
    }
    // Copies the four numbers one by one rather than whole entries: the scratch names are empty
    // and would wipe the caller's.
    for (unsigned i = 0; i < palette->count; ++i) {
        const color_palette_entry &s = scratch->entries[i];
        color_palette_entry &d = palette->entries[i];
        d.red = s.red;
        d.green = s.green;
        d.blue = s.blue;
        d.dither = s.dither;
    }
    return 0;
}

int palette_write_file(const char *path, const color_palette *palette)
{
    if (path == nullptr || palette == nullptr) {
        return -1;
    }
    std::FILE *f = std::fopen(path, "w");
    if (f == nullptr) {
        return -1;
    }
    std::fputs("#\n# ZELK Palette file\n#\n", f);
    std::fputs("# Syntax:\n# Red Green Blue Dither\n#\n\n", f);
    for (const color_palette_entry &e : palette->entries) {
        // An entry named Orange with 255, 128, 0 and dither 10 comes out as "# Orange" and then
        // "FF 80 00 A", which parse_entry_line reads back to the same values.
        std::fprintf(f, "# %s\n%02X %02X %02X %01X\n\n", e.name.c_str(), e.red, e.green, e.blue, e.dither);
    }
    return std::fclose(f);
}

// Creates the log ahead of the first message; once the handle exists, a further call changes
// nothing.
void palette_open_log()
{
    palette_log_handle();
}

}  // namespace ktr
