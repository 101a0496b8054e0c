// File-system device: a host directory served as a disk drive on units 8-11.
#include "media/fsdevice.h"

#include "core/charset.h"
#include "core/cmdline.h"
#include "core/hostfs.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/resources.h"
#include "media/cbmdos.h"
#include "media/hostfile.h"
#include "media/attach.h"
#include "media/plainfile.h"
#include "media/tapeimage.h"
#include "media/serial.h"
#include "media/vdrive.h"
#include "media/vdrive_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace ktr {

namespace {

namespace fs = std::filesystem;

// Serves a host directory to the emulated machine as a disk drive, through open, read, write,
// close and flush functions handed to the serial layer. Opening decides what a channel delivers: a
// generated directory listing, the first file of a tape image or a host file, which reads then
// hand out byte by byte. Channel 15 differs: its writes gather a command that runs only at the
// flush, and its reads return the status that set_error composed. Per-unit state is created on
// first use. The "cd" commands change the directory setting itself, within the root the user
// chose.
constexpr unsigned FIRST_UNIT = 8;
constexpr unsigned UNITS = 4;
constexpr unsigned COMMAND_MAX = 258;
// Goes out together with the last byte of a stream, not after it, which is why file reads look one
// byte ahead.
constexpr int STATUS_EOF = 0x40;
constexpr int STATUS_FAIL = 2;

enum channel_mode { MODE_WRITE = 0, MODE_READ = 1, MODE_APPEND = 2, MODE_DIRECTORY = 3 };

// State of one secondary address. Closing assigns a fresh fs_channel, so the defaults here
// describe a closed channel; the raw handles have to be released before that.
struct fs_channel {
    host_file_handle *file = nullptr;
    // A tape image opened by name is read file by file; its first file goes out with its load address.
    tape_image_handle *tape = nullptr;
    uint8_t prefix[2] = {};
    unsigned prefix_left = 0;
    hostfs_dir *listing = nullptr;
    int mode = MODE_READ;
    std::string dir_path;
    // One finished line of the listing. When line_pos reaches line_length, next_directory_line
    // builds another. dir_end says that the closing line has been built, not that it has been
    // read.
    uint8_t line[128] = {};
    unsigned line_length = 0;
    unsigned line_pos = 0;
    bool dir_end = false;
    int file_type = 0;
    // A byte fetched but not yet delivered; it has a meaning only while ahead_valid is set.
    uint8_t ahead = 0;
    bool ahead_valid = false;
    // PETSCII wildcard pattern of a listing; when empty, no entry is filtered by name.
    std::string pattern;
};

// State of one drive. error may hold raw memory bytes instead of text, so error_length marks its
// end and not a terminator. last_error is the code held until the status is read out or cleared.
struct fs_unit {
    char error[260] = {};
    int error_length = 0;
    int error_position = 0;
    int last_error = 0;
    uint8_t command[COMMAND_MAX + 1] = {};
    unsigned command_length = 0;
    fs_channel channels[16];
};

std::unique_ptr<fs_unit> units[UNITS];

// Settings.
char *fs_dir[UNITS];
int convert_p00[UNITS];
int save_p00[UNITS];
int hide_cbm[UNITS];
// The directory the user chose: "cd" moves inside it and never above it.
std::string fs_root[UNITS];
// True only while change_directory assigns the setting, which tells set_dir to keep fs_root.
bool moving_inside = false;

// Gives null for a missing context or a unit outside 8-11. index_of has no check of its own, so
// this one has to come first.
fs_unit *unit_of(const virtual_drive *context)
{
    if (context == nullptr || context->unit < static_cast<int>(FIRST_UNIT) ||
        context->unit >= static_cast<int>(FIRST_UNIT + UNITS)) {
        return nullptr;
    }
    unsigned i = static_cast<unsigned>(context->unit) - FIRST_UNIT;
    if (!units[i]) {
        units[i] = std::make_unique<fs_unit>();
    }
    return units[i].get();
}

unsigned index_of(const virtual_drive *context)
{
    return static_cast<unsigned>(context->unit) - FIRST_UNIT;
}

// An unset or empty directory stands for the working directory of the process.
const char *unit_dir(unsigned i)
{
    return fs_dir[i] != nullptr && fs_dir[i][0] != '\0' ? fs_dir[i] : ".";
}

// Selects the host files that reading may see: P00 files when conversion is on, plain files unless
// they are hidden.
unsigned read_flags(unsigned i)
{
    return (convert_p00[i] ? HOSTFILE_FLAG_P00 : 0) | (hide_cbm[i] ? 0 : HOSTFILE_FLAG_RAW);
}

// Only one form is chosen, since a new file has to be created as either P00 or plain.
unsigned write_flags(unsigned i)
{
    return save_p00[i] ? HOSTFILE_FLAG_P00 : HOSTFILE_FLAG_RAW;
}

// The copy is converted in place and keeps its length, so a position found in the host text also
// fits the PETSCII text. open_directory depends on that.
std::string host_text(const std::string &petscii)
{
    std::string s = petscii;
    petscii_convert_string(s.data(), PETSCII_TO_HOST);
    return s;
}

// A file name may not name anything outside the unit's directory.
bool safe_name(const std::string &host)
{
    // Two dots are refused anywhere in the name, so "a..b" fails as well. Callers pass the host
    // form of the name, not the PETSCII bytes.
    return host.find('/') == std::string::npos && host.find('\\') == std::string::npos &&
           host.find(':') == std::string::npos && host.find("..") == std::string::npos && host != ".";
}

// Compares whole path components and not characters: with the root /d/a, the path /d/ab is outside
// although its text begins alike. The root itself counts as inside. Both paths must already be
// canonical.
bool inside(const fs::path &path, const fs::path &root)
{
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) {
            continue;  // a trailing separator
        }
        if (p == path.end() || *p != *r) {
            return false;
        }
    }
    return true;
}

// Symbolic links and dots are resolved in the same way as for the target in resolve_directory, so
// that the two can be compared.
fs::path canonical_root(unsigned i)
{
    std::error_code ec;
    std::string root = fs_root[i].empty() ? unit_dir(i) : fs_root[i];
    fs::path p = fs::weakly_canonical(fs::absolute(root, ec), ec);
    return p;
}

// Resolves a directory argument against the unit's directory; 0 with the absolute path, or a DOS code.
int resolve_directory(unsigned i, const std::string &arg, fs::path *out)
{
    // Unlike a file name, the argument may contain slashes and "..", so the decision about the
    // root has to wait for the resolved path.
    if (arg.empty() || arg[0] == '/' || arg.find('\\') != std::string::npos || arg.find(':') != std::string::npos) {
        return CBMDOS_IPE_PERMISSION;
    }
    std::error_code ec;
    fs::path target = fs::weakly_canonical(fs::absolute(fs::path(unit_dir(i)) / arg, ec), ec);
    if (ec) {
        return CBMDOS_IPE_NOT_FOUND;
    }
    // With the root /d and the current directory /d/a, ".." resolves to /d and passes; a second
    // ".." resolves to / and is refused. A link is judged by where it leads.
    if (!inside(target, canonical_root(i))) {
        return CBMDOS_IPE_PERMISSION;
    }
    if (!fs::is_directory(target, ec)) {
        return CBMDOS_IPE_NOT_FOUND;
    }
    *out = target;
    return 0;
}

int change_directory(unsigned i, const std::string &arg)
{
    fs::path target;
    int code = resolve_directory(i, arg, &target);
    if (code != 0) {
        return code;
    }
    // Going through the setting keeps it equal to the directory in use. Without the flag set_dir
    // would take the subdirectory as the new root and bar the way back up; if the flag stayed set,
    // the user's next choice would not become the root.
    moving_inside = true;
    resource_assign_string_fmt("FSDevice%uDir", target.string().c_str(), i + FIRST_UNIT);
    moving_inside = false;
    return 0;
}

int make_directory(unsigned i, const std::string &name)
{
    if (name.empty() || !safe_name(name)) {
        return CBMDOS_IPE_PERMISSION;
    }
    std::string path = plainfile_join(unit_dir(i), name.c_str());
    // The umask of the process may take further rights from 0770. The tests below depend on the
    // error this call leaves, so no other call may come between.
    if (::mkdir(path.c_str(), 0770) == 0) {
        return 0;
    }
    if (hostfs_errno_is(HOSTFS_ERR_NO_ENTRY)) {
        return CBMDOS_IPE_NOT_FOUND;
    }
    if (hostfs_errno_is(HOSTFS_ERR_ACCESS)) {
        return CBMDOS_IPE_PERMISSION;
    }
    if (hostfs_errno_is(HOSTFS_ERR_EXISTS)) {
        return CBMDOS_IPE_FILE_EXISTS;
    }
    return CBMDOS_IPE_INVAL;
}

int remove_directory(unsigned i, const std::string &name)
{
    if (name.empty() || !safe_name(name)) {
        return CBMDOS_IPE_PERMISSION;
    }
    std::string path = plainfile_join(unit_dir(i), name.c_str());
    // rmdir takes only empty directories, so the command cannot remove files along with one.
    if (::rmdir(path.c_str()) == 0) {
        return 0;
    }
    return errno == EPERM || errno == EACCES ? CBMDOS_IPE_PERMISSION : CBMDOS_IPE_NOT_EMPTY;
}

void set_error(virtual_drive *context, fs_unit *u, int code)
{
    // The first real error stays until it is read or cleared with code 0, and later errors are
    // dropped. The version message and memory contents are not errors, so they give way to any
    // code.
    const int held = u->last_error;
    if (code != 0 && held != 0 && held != CBMDOS_IPE_DOS_VERSION && held != CBMDOS_IPE_MEMORY_READ) {
        return;
    }
    u->last_error = code;
    if (code == CBMDOS_IPE_MEMORY_READ) {
        // memory_read_last is the index of the last byte, hence one more for the count.
        int n = context->memory_read_last + 1;
        std::memcpy(u->error, context->memory_read.data(), static_cast<size_t>(n));
        u->error_length = n;
    } else {
        const char *text = code == CBMDOS_IPE_DOS_VERSION ? "ZELK FS DRIVER V2.0" : cbmdos_status_text(code);
        // The two fixed zeros stand where a disk drive reports track and sector.
        u->error_length = std::snprintf(u->error, sizeof u->error, "%02d,%s,00,00\r", code, text);
        if (code != 0 && code != CBMDOS_IPE_DOS_VERSION) {
            log_write_default("Fsdevice: ERR = %02d, %s", code, text);
        }
    }
    u->error_position = 0;
}

// n must not exceed the 128 bytes of ch.line; the lines built in this module take 32.
void put_line(fs_channel &ch, const uint8_t *bytes, unsigned n)
{
    std::memcpy(ch.line, bytes, n);
    ch.line_length = n;
    ch.line_pos = 0;
}

// Builds the next directory line; false once the final line has gone.
bool next_directory_line(unsigned i, fs_channel &ch)
{
    if (ch.dir_end) {
        return false;
    }
    // Entries that cannot be opened under the current flags or miss the pattern are passed over,
    // so one call may use up several. When none is left, the closing line follows.
    while (const char *entry = ch.listing != nullptr ? hostfs_dir_next(ch.listing) : nullptr) {
        std::string path = plainfile_join(ch.dir_path.c_str(), entry);
        int folder = 0;
        size_t size = 0;
        bool have_size = hostfs_stat(path.c_str(), &size, &folder) == 0;
        host_file_handle *h = nullptr;
        std::string name;
        int type = CBMDOS_FT_PRG;
        if (folder) {
            std::string petscii(entry);
            petscii_convert_string(petscii.data(), PETSCII_FROM_HOST);
            name = petscii;
        } else {
            // The file is opened only to learn the name and type shown to the machine, since the
            // name of a P00 file can differ from its host name.
            h = hostfile_open(entry, ch.dir_path.c_str(), read_flags(i), 0 | HOSTFILE_MODE_HOST_NAME, CBMDOS_FT_PRG);
            if (h == nullptr) {
                continue;
            }
            name = h->name;
            type = h->type;
            hostfile_close(h);
        }
        // Cut before matching, so a pattern is held against the 16 characters that will be shown.
        if (name.size() > 16) {
            name.resize(16);
        }
        if (!ch.pattern.empty()) {
            auto p = cbmdos_name_pattern(reinterpret_cast<const uint8_t *>(ch.pattern.data()),
                                         static_cast<unsigned>(ch.pattern.size()));
            auto n = cbmdos_name_pattern(reinterpret_cast<const uint8_t *>(name.data()),
                                         static_cast<unsigned>(name.size()));
            if (!cbmdos_name_match(p.data(), n.data())) {
                continue;
            }
        }
        // A block carries 254 bytes and the count is rounded up: 254 bytes make 1 block, 255 make
        // 2. It stops at 65535 because the line has just two bytes for it.
        unsigned blocks = have_size ? static_cast<unsigned>(size / 254 + (size % 254 != 0 ? 1 : 0)) : 0;
        if (have_size && (size + 253) / 254 > 65535) {
            blocks = 65535;
        }
        uint8_t l[64];
        // The line has the form of a BASIC program line: two link bytes, a two-byte line number,
        // text and a zero. A zero link would end the program, so it is non-zero; the block count
        // serves as the line number.
        l[0] = 1;
        l[1] = 1;
        l[2] = static_cast<uint8_t>(blocks);
        l[3] = static_cast<uint8_t>(blocks >> 8);
        unsigned p = 4;
        // Keeps the opening quotes in one column: 5 gets three blanks, 42 two and 683 one, so
        // number and blanks are four characters wide together.
        unsigned blanks = blocks <= 9 ? 3 : blocks <= 99 ? 2 : blocks <= 999 ? 1 : 0;
        for (unsigned k = 0; k < blanks; k++) {
            l[p++] = ' ';
        }
        l[p++] = '"';
        std::memcpy(l + p, name.data(), name.size());
        p += static_cast<unsigned>(name.size());
        l[p++] = '"';
        // The padding goes behind the closing quote, so the name stays exact and the type column
        // still lines up.
        for (size_t k = name.size(); k < 16; k++) {
            l[p++] = ' ';
        }
        if (folder) {
            std::memcpy(l + p, " DIR", 4);
            p += 4;
        } else {
            // An empty file, or one whose size could not be read, gets the '*' that CBM listings
            // use for files not closed properly.
            l[p++] = blocks == 0 ? '*' : ' ';
            const char *tn = cbmdos_file_type_name(type);
            std::memcpy(l + p, tn != nullptr ? tn : "PRG", 3);
            p += 3;
        }
        // CBM listings mark locked files with '<'; here it marks an entry that fails the access
        // check.
        if (hostfs_access(path.c_str(), 2) != 0) {
            l[p++] = '<';
        }
        // At most 30 bytes are in use at this point, so each entry is padded to 31 and its closing
        // zero is byte 32.
        while (p < 4 + 27) {
            l[p++] = ' ';
        }
        l[p++] = 0;
        put_line(ch, l, p);
        return true;
    }
    // Link, a line number of 0, text and blanks fill bytes 0 to 28. The three zeros left over are
    // the end of the line and the empty link that ends the program.
    uint8_t last[32] = {1, 1, 0, 0};
    std::memcpy(last + 4, "BLOCKS FREE.", 12);
    std::memset(last + 16, ' ', 13);
    put_line(ch, last, 32);
    ch.dir_end = true;
    return true;
}

int open_directory(virtual_drive *context, fs_unit *u, fs_channel &ch, unsigned i, const std::string &name)
{
    std::string host = host_text(name);
    std::string dir_part;
    std::string pattern;
    size_t slash = host.rfind('/');
    // With wildcards, the part behind the last slash is a filter: "sub/a*" lists sub with the
    // pattern "a*". Without them the whole name is a directory to list. The pattern is cut from
    // the PETSCII text because entry names are matched in PETSCII.
    bool wild = cbmdos_has_wildcards(reinterpret_cast<const uint8_t *>(host.data()),
                                     static_cast<unsigned>(host.size()));
    if (wild) {
        pattern = slash == std::string::npos ? name : name.substr(slash + 1);
        dir_part = slash == std::string::npos ? "" : host.substr(0, slash);
    } else {
        dir_part = host;
    }
    std::string path = unit_dir(i);
    if (!dir_part.empty()) {
        fs::path target;
        int code = resolve_directory(i, dir_part, &target);
        if (code != 0) {
            set_error(context, u, code);
            return STATUS_FAIL;
        }
        path = target.string();
    }
    ch.listing = hostfs_dir_open(path.c_str());
    if (ch.listing == nullptr) {
        std::string lower = path;
        for (char &c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        ch.listing = hostfs_dir_open(lower.c_str());
        path = lower;
    }
    if (ch.listing == nullptr) {
        set_error(context, u, CBMDOS_IPE_NOT_FOUND);
        return STATUS_FAIL;
    }
    ch.dir_path = path;
    ch.pattern = pattern;
    ch.dir_end = false;
    ch.mode = MODE_DIRECTORY;

    std::string shown = dir_part.empty() ? unit_dir(i) : dir_part;
    petscii_convert_string(shown.data(), PETSCII_FROM_HOST);
    // Only the last 16 characters fit in the title: "/home/user/games/disks" is shown as
    // "user/games/disks".
    if (shown.size() > 16) {
        shown = shown.substr(shown.size() - 16);
    }
    // The first line carries two extra bytes in front of its link, the load address of the
    // listing. It comes to 32 bytes as well: 8 fixed ones, 16 of title, 7 behind the title and the
    // zero.
    uint8_t l[32] = {0x01, 0x04, 0x01, 0x01, 0x00, 0x00, 0x12, '"'};
    std::memset(l + 8, ' ', 16);
    std::memcpy(l + 8, shown.data(), shown.size());
    std::memcpy(l + 24, "\" ZELK ", 7);
    l[31] = 0;
    put_line(ch, l, 32);
    set_error(context, u, 0);
    return 0;
}

// Gives 1 with a byte, 0 at the end and -1 when the host stream failed. The tape branch reports no
// failure: a read that does not yield exactly one byte counts as the end.
int fetch_byte(fs_channel &ch, uint8_t *b)
{
    if (ch.tape != nullptr) {
        // prefix_left counts down from 2, so the index runs 0, 1 and the low byte of the load
        // address goes out before the high byte.
        if (ch.prefix_left > 0) {
            *b = ch.prefix[2 - ch.prefix_left--];
            return 1;
        }
        return tape_image_read(ch.tape, b, 1) == 1 ? 1 : 0;
    }
    if (hostfile_read(ch.file, b, 1) == 1) {
        return 1;
    }
    if (hostfile_stream_failed(ch.file)) {
        return -1;
    }
    std::clearerr(ch.file->file->stream);  // at the end now; the file may still grow
    return 0;
}

// A tape image under the name serves its first file; false when the name is no tape image or holds no file.
bool open_tape_file(fs_channel &ch, const std::string &path)
{
    // The handle stays with this function until it is stored in ch.tape. If the open fails, name
    // and handle are released by hand; after a successful open tape_image_free is used, as in
    // fsdevice_close.
    auto *t = new tape_image_handle;
    t->name = heap_copy_string(path.c_str());
    t->read_only = 1;
    if (tape_image_open(t) < 0) {
        heap_release(t->name);
        delete t;
        return false;
    }
    const tape_file_record *f = tape_image_seek_next(t, 0) == 0 ? tape_image_current_file(t) : nullptr;
    if (f == nullptr) {
        tape_image_free(t);
        return false;
    }
    ch.tape = t;
    ch.prefix_left = 0;
    // A start address of 0x0801 goes out as 0x01, 0x08, the order in which a program file on disk
    // carries it. Files of other types are sent without an address.
    if (f->type == 1 || f->type == 3) {
        ch.prefix[0] = static_cast<uint8_t>(f->start_addr & 0xFF);
        ch.prefix[1] = static_cast<uint8_t>(f->start_addr >> 8);
        ch.prefix_left = 2;
    }
    return true;
}

void execute_command(virtual_drive *context, fs_unit *u, unsigned i)
{
    unsigned n = u->command_length;
    // BASIC's PRINT# ends a command with a carriage return, which is no part of it.
    while (n > 0 && u->command[n - 1] == '\r') {
        n--;
    }
    std::string raw(reinterpret_cast<const char *>(u->command), n);
    // Keywords are tested in host form, where unshifted PETSCII letters are lower case. The raw
    // bytes are kept beside it for binary arguments and for the names passed on to the hostfile
    // calls.
    std::string text = host_text(raw);
    size_t start = text.find_first_not_of(' ');
    text = start == std::string::npos ? "" : text.substr(start);
    size_t colon = text.find(':');
    // Without a colon the whole text is the command and the argument is empty.
    std::string command = text.substr(0, colon);
    std::string arg = colon == std::string::npos ? "" : text.substr(colon + 1);
    size_t raw_colon = raw.find(':');
    std::string raw_arg = raw_colon == std::string::npos ? "" : raw.substr(raw_colon + 1);
    char letter = text.empty() ? 0 : text[0];
    const char *dir = unit_dir(i);

    int code;
    // Tested on the raw bytes, because address and count are binary and not text. The address
    // comes low byte first: 0x00, 0x1C means 0x1C00. A missing count stands for one byte.
    if (raw.compare(0, 3, "M-R") == 0) {
        if (raw.size() < 5) {
            code = CBMDOS_IPE_SYNTAX;
        } else {
            unsigned address = static_cast<uint8_t>(raw[3]) | (static_cast<uint8_t>(raw[4]) << 8);
            int count = raw.size() > 5 ? static_cast<uint8_t>(raw[5]) : 1;
            code = vdrive_memory_read(context, address, count);
        }
    } else if (command == "cd") {
        code = change_directory(i, arg);
    } else if (raw == "CD\x5f") {
        // 0x5F is the left arrow in PETSCII. This form goes to the parent directory, under the
        // same limit as any other move.
        code = change_directory(i, "..");
    } else if (letter == '/') {
        // The slash has two uses: "/:games" enters games, while "/:games,wxyz,c" creates it. The
        // middle field has to be four characters long, but its content is not used.
        if (colon == std::string::npos || arg.empty()) {
            code = CBMDOS_IPE_SYNTAX;
        } else if (arg.find(',') == std::string::npos) {
            code = change_directory(i, arg);
        } else {
            size_t c1 = arg.find(',');
            size_t c2 = arg.find(',', c1 + 1);
            if (c2 != std::string::npos && c2 - c1 - 1 == 4 && arg.substr(c2 + 1) == "c") {
                code = make_directory(i, arg.substr(0, c1));
            } else {
                code = CBMDOS_IPE_SYNTAX;
            }
        }
    } else if (command == "md") {
        code = make_directory(i, arg);
    } else if (command == "rd") {
        // This branch has to stand before the one for the letter 'r', which would take "rd:name"
        // for a rename.
        code = remove_directory(i, arg);
    } else if (command == "ui") {
        code = CBMDOS_IPE_DOS_VERSION;
    } else if (letter == 'i') {
        code = 0;  // nothing to initialise on a host directory
    } else if (letter == 'r' && colon != std::string::npos) {
        // The new name stands in front of the equals sign, as in "r:new=old"; leaving out either
        // side is a syntax error.
        size_t eq = raw_arg.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == raw_arg.size()) {
            code = CBMDOS_IPE_SYNTAX;
        } else {
            std::string to = raw_arg.substr(0, eq);
            std::string from = raw_arg.substr(eq + 1);
            if (!safe_name(host_text(to)) || !safe_name(host_text(from))) {
                code = CBMDOS_IPE_BAD_NAME;
            } else {
                static constexpr int answers[] = {0, CBMDOS_IPE_NOT_FOUND, CBMDOS_IPE_FILE_EXISTS,
                                                  CBMDOS_IPE_PERMISSION};
                int r = hostfile_rename(from.c_str(), to.c_str(), dir, read_flags(i));
                // Results 0 to 3 index the table; a value outside it is reported as not found.
                code = r >= 0 && r <= 3 ? answers[r] : CBMDOS_IPE_NOT_FOUND;
            }
        }
    } else if (letter == 's' && colon != std::string::npos) {
        if (raw_arg.empty()) {
            code = CBMDOS_IPE_SYNTAX;
        } else if (!safe_name(host_text(raw_arg))) {
            code = CBMDOS_IPE_BAD_NAME;
        } else {
            int r = hostfile_remove(raw_arg.c_str(), dir, read_flags(i));
            code = r == 1 ? CBMDOS_IPE_NOT_FOUND : r == 3 ? CBMDOS_IPE_PERMISSION : r == 4 ? CBMDOS_IPE_DELETED : 0;
        }
    } else {
        code = CBMDOS_IPE_SYNTAX;
    }
    // Code 0 also clears an error held from before, while another code gives way to it.
    set_error(context, u, code);
    u->command_length = 0;
}

// An assignment that does not come from change_directory is a new choice of directory and moves
// the root as well. param carries the unit number, 8 to 11, and not the index.
int set_dir(const char *value, void *param)
{
    unsigned i = static_cast<unsigned>(resource_param_int(param)) - FIRST_UNIT;
    util_replace_string(&fs_dir[i], value != nullptr ? value : "");
    if (!moving_inside) {
        fs_root[i] = fs_dir[i];
    }
    return 0;
}

int set_convert_p00(int value, void *param)
{
    unsigned i = static_cast<unsigned>(resource_param_int(param)) - FIRST_UNIT;
    convert_p00[i] = value != 0;
    return 0;
}

int set_save_p00(int value, void *param)
{
    unsigned i = static_cast<unsigned>(resource_param_int(param)) - FIRST_UNIT;
    save_p00[i] = value != 0;
    return 0;
}

// Refused while P00 conversion is off, because read_flags would then select neither plain nor P00
// files.
int set_hide_cbm(int value, void *param)
{
    unsigned i = static_cast<unsigned>(resource_param_int(param)) - FIRST_UNIT;
    if (value && !convert_p00[i]) {
        return -1;
    }
    hide_cbm[i] = value != 0;
    return 0;
}

// Adds a closing slash when there is none. The value goes through the setting, so set_dir also
// makes it the new root.
int option_fs_dir(const char *argument, void *param)
{
    std::string dir = argument != nullptr ? argument : "";
    if (dir.empty() || dir.back() != '/') {
        dir.push_back('/');
    }
    return resource_assign_string_fmt("FSDevice%dDir", dir.c_str(), resource_param_int(param));
}

} // namespace

// Each row hands its unit number to the setter, which turns it into an index. The integers are
// declared only after the strings succeeded.
int fsdevice_register_resources()
{
    static const resource_string_decl strings[] = {
        {"FSDevice8Dir", ".", RES_EVENT_NO, nullptr, &fs_dir[0], set_dir, resource_param_of(8)},
        {"FSDevice9Dir", ".", RES_EVENT_NO, nullptr, &fs_dir[1], set_dir, resource_param_of(9)},
        {"FSDevice10Dir", ".", RES_EVENT_NO, nullptr, &fs_dir[2], set_dir, resource_param_of(10)},
        {"FSDevice11Dir", ".", RES_EVENT_NO, nullptr, &fs_dir[3], set_dir, resource_param_of(11)},
        {},
    };
    static const resource_int_decl ints[] = {
        {"FSDevice8ConvertP00", 1, RES_EVENT_NO, 0, &convert_p00[0], set_convert_p00, resource_param_of(8)},
        {"FSDevice9ConvertP00", 1, RES_EVENT_NO, 0, &convert_p00[1], set_convert_p00, resource_param_of(9)},
        {"FSDevice10ConvertP00", 1, RES_EVENT_NO, 0, &convert_p00[2], set_convert_p00, resource_param_of(10)},
        {"FSDevice11ConvertP00", 1, RES_EVENT_NO, 0, &convert_p00[3], set_convert_p00, resource_param_of(11)},
        {"FSDevice8SaveP00", 1, RES_EVENT_NO, 0, &save_p00[0], set_save_p00, resource_param_of(8)},
        {"FSDevice9SaveP00", 1, RES_EVENT_NO, 0, &save_p00[1], set_save_p00, resource_param_of(9)},
        {"FSDevice10SaveP00", 1, RES_EVENT_NO, 0, &save_p00[2], set_save_p00, resource_param_of(10)},
        {"FSDevice11SaveP00", 0, RES_EVENT_NO, 0, &save_p00[3], set_save_p00, resource_param_of(11)},
        {"FSDevice8HideCBMFiles", 0, RES_EVENT_NO, 0, &hide_cbm[0], set_hide_cbm, resource_param_of(8)},
        {"FSDevice9HideCBMFiles", 0, RES_EVENT_NO, 0, &hide_cbm[1], set_hide_cbm, resource_param_of(9)},
        {"FSDevice10HideCBMFiles", 0, RES_EVENT_NO, 0, &hide_cbm[2], set_hide_cbm, resource_param_of(10)},
        {"FSDevice11HideCBMFiles", 0, RES_EVENT_NO, 0, &hide_cbm[3], set_hide_cbm, resource_param_of(11)},
        {},
    };
    if (resource_declare_strings(strings) < 0) {
        return -1;
    }
    return resource_declare_ints(ints);
}

// The pointers are nulled because unit_dir reads null as "." and would otherwise follow freed
// memory.
void fsdevice_free_resources()
{
    for (unsigned i = 0; i < UNITS; i++) {
        heap_release(fs_dir[i]);
        fs_dir[i] = nullptr;
        fs_root[i].clear();
    }
}

int fsdevice_register_options()
{
    static const option_row options[] = {
        {"-fs8", CALL_FUNCTION, NEEDS_ARG, option_fs_dir, resource_param_of(8), nullptr, 0, "<Name>",
         "Use <Name> as directory for file system device #8"},
        {"-fs9", CALL_FUNCTION, NEEDS_ARG, option_fs_dir, resource_param_of(9), nullptr, 0, "<Name>",
         "Use <Name> as directory for file system device #9"},
        {"-fs10", CALL_FUNCTION, NEEDS_ARG, option_fs_dir, resource_param_of(10), nullptr, 0, "<Name>",
         "Use <Name> as directory for file system device #10"},
        {"-fs11", CALL_FUNCTION, NEEDS_ARG, option_fs_dir, resource_param_of(11), nullptr, 0, "<Name>",
         "Use <Name> as directory for file system device #11"},
        {},
    };
    return option_add_table(options);
}

// Units that unit_of has already created are kept, along with their open channels.
void fsdevice_alloc_unit_buffers()
{
    for (auto &u : units) {
        if (!u) {
            u = std::make_unique<fs_unit>();
        }
    }
}

// fs_channel has no destructor, so file and listing handles are closed before the unit is dropped.
// unit_of creates a new one if the unit is used again.
void fsdevice_free_unit_buffers()
{
    for (auto &u : units) {
        if (u) {
            for (fs_channel &ch : u->channels) {
                hostfile_close(ch.file);
                if (ch.listing != nullptr) {
                    hostfs_dir_close(ch.listing);
                }
            }
        }
        u.reset();
    }
}

// Gives 1, not -1, when the serial layer refuses the device. The version message then waits as the
// first status to be read, as on a disk drive after power-on.
int fsdevice_attach(unsigned unit, const char *name)
{
    if (serial_register_device(unit, name, fsdevice_read, fsdevice_write, fsdevice_open, fsdevice_close,
                               fsdevice_flush, nullptr) != 0) {
        return 1;
    }
    virtual_drive *record = attach_unit_vdrive(unit);
    if (record != nullptr) {
        record->format = VDRIVE_FORMAT_1541;
        fsdevice_error(record, CBMDOS_IPE_DOS_VERSION);
    }
    return 0;
}

// Does not set moving_inside, so the directory given becomes the new root too.
void fsdevice_set_directory(const char *directory, unsigned unit)
{
    if (unit < FIRST_UNIT || unit >= FIRST_UNIT + UNITS) {
        log_write_default("Invalid unit number %u.", unit);
        return;
    }
    resource_assign_string_fmt("FSDevice%uDir", directory, unit);
}

// The pointer leads to the setting's own string, so it should not be kept across a change of
// directory.
const char *fsdevice_get_path(unsigned unit)
{
    if (unit < FIRST_UNIT || unit >= FIRST_UNIT + UNITS) {
        log_write_error(LOG_DEFAULT, "fsdevice_get_path() called with invalid device %u.", unit);
        return nullptr;
    }
    return unit_dir(unit - FIRST_UNIT);
}

void fsdevice_error(virtual_drive *context, int code)
{
    fs_unit *u = unit_of(context);
    if (u != nullptr) {
        set_error(context, u, code);
    }
}

int fsdevice_open(virtual_drive *context, const uint8_t *name, unsigned length, unsigned secondary,
                  cbmdos_open_request *extra)
{
    (void)extra;
    fs_unit *u = unit_of(context);
    if (u == nullptr) {
        return STATUS_FAIL;
    }
    secondary &= 0x0f;
    const unsigned i = index_of(context);
    if (secondary == 15) {
        int result = 0;
        // A name given when opening channel 15 is command text. It is gathered like bytes written
        // later and runs at the flush, not here.
        for (unsigned k = 0; k < length; k++) {
            result = fsdevice_write(context, name[k], 15);
        }
        return result;
    }
    fs_channel &ch = u->channels[secondary];
    if (ch.file != nullptr || ch.listing != nullptr) {
        return STATUS_FAIL;
    }
    cbmdos_open_request req{};
    req.text = name;
    req.text_length = length;
    req.secondary = secondary;
    int parsed = cbmdos_parse_name(&req);
    if (parsed != 0) {
        set_error(context, u, parsed);
        return STATUS_FAIL;
    }
    ch.file_type = req.file_type;
    // Any access other than read or write is handled as append.
    ch.mode = req.access == VDRIVE_ACCESS_READ ? MODE_READ : req.access == VDRIVE_ACCESS_WRITE ? MODE_WRITE : MODE_APPEND;
    ch.ahead_valid = false;

    if (length > 0 && name[0] == '$') {
        // The listing is generated for reading, so it is offered on secondary address 0 alone and
        // refused in the writing modes.
        if (secondary != 0 || ch.mode != MODE_READ) {
            set_error(context, u, CBMDOS_IPE_NOT_WRITE);
            return STATUS_FAIL;
        }
        return open_directory(context, u, ch, i, req.name);
    }

    std::string cbm = req.name;
    if (!cbm.empty() && cbm[0] == ',') {
        cbm.resize(1);
    }
    std::string host = host_text(cbm);
    // A name to be written or appended to has to stand for one file, so wildcards pass only when
    // reading.
    if (ch.mode != MODE_READ &&
        cbmdos_has_wildcards(reinterpret_cast<const uint8_t *>(host.data()), static_cast<unsigned>(host.size()))) {
        set_error(context, u, CBMDOS_IPE_BAD_NAME);
        return STATUS_FAIL;
    }
    if (cbm.empty() || !safe_name(host)) {
        set_error(context, u, cbm.empty() ? CBMDOS_IPE_NO_NAME : CBMDOS_IPE_BAD_NAME);
        return STATUS_FAIL;
    }
    const char *dir = unit_dir(i);
    const int type = ch.file_type != 0 ? ch.file_type : CBMDOS_FT_PRG;
    host_file_handle *h = nullptr;
    int failure = CBMDOS_IPE_NOT_FOUND;
    // Tried ahead of the host file and under the literal host name, so wildcards are not expanded
    // for tape images. If the name is no tape image, the search goes on with hostfile_open.
    if (ch.mode == MODE_READ && open_tape_file(ch, (fs::path(dir) / host).string())) {
        set_error(context, u, 0);
        return 0;
    }
    if (ch.mode == MODE_READ) {
        h = hostfile_open(cbm.c_str(), dir, read_flags(i), 0, type);
    } else if (ch.mode == MODE_APPEND) {
        // Takes the reading flags, since the file to be extended may already exist in either form.
        h = hostfile_open(cbm.c_str(), dir, read_flags(i), 3, type);
    } else {
        // SAVE never replaces a file silently; "@" asks for it.
        const bool replace = length > 0 && name[0] == '@';
        // The old file is looked for with the reading flags because it may be stored in another
        // form than the one write_flags picks for the new file.
        if (host_file_handle *old = hostfile_open(cbm.c_str(), dir, read_flags(i), 0, type)) {
            hostfile_close(old);
            if (!replace) {
                set_error(context, u, CBMDOS_IPE_FILE_EXISTS);
                return STATUS_FAIL;
            }
            hostfile_remove(cbm.c_str(), dir, read_flags(i));
        }
        h = hostfile_open(cbm.c_str(), dir, write_flags(i), 1, type);
        failure = CBMDOS_IPE_FILE_EXISTS;
    }
    if (h == nullptr) {
        set_error(context, u, failure);
        return STATUS_FAIL;
    }
    ch.file = h;
    // Success clears an error held from before, so the status fits this open.
    set_error(context, u, 0);
    return 0;
}

int fsdevice_close(virtual_drive *context, unsigned secondary)
{
    fs_unit *u = unit_of(context);
    if (u == nullptr) {
        return STATUS_FAIL;
    }
    secondary &= 0x0f;
    if (secondary == 15) {
        set_error(context, u, 0);
        return 0;
    }
    // Closing a channel that is not open fails. An open one is reset as a whole after its handle
    // is released, so no mode, pattern or byte read ahead carries over to the next open.
    fs_channel &ch = u->channels[secondary];
    if (ch.mode == MODE_DIRECTORY) {
        if (ch.listing == nullptr) {
            return STATUS_FAIL;
        }
        hostfs_dir_close(ch.listing);
        ch = fs_channel{};
        return 0;
    }
    if (ch.tape != nullptr) {
        tape_image_free(ch.tape);
        ch = fs_channel{};
        return 0;
    }
    if (ch.file == nullptr) {
        return STATUS_FAIL;
    }
    hostfile_close(ch.file);
    ch = fs_channel{};
    return 0;
}

int fsdevice_read(virtual_drive *context, uint8_t *data, unsigned secondary)
{
    fs_unit *u = unit_of(context);
    if (u == nullptr) {
        return STATUS_FAIL;
    }
    secondary &= 0x0f;
    if (secondary == 15) {
        // No status was composed for this unit yet, so the text for code 0 is made now.
        if (u->error_length == 0) {
            set_error(context, u, 0);
        }
        *data = static_cast<uint8_t>(u->error[u->error_position++]);
        // The last byte goes out with the end mark and the text for code 0 takes its place, so an
        // error is reported once and the next read starts at position 0.
        if (u->error_position >= u->error_length) {
            u->last_error = 0;
            set_error(context, u, 0);
            return STATUS_EOF;
        }
        return 0;
    }
    fs_channel &ch = u->channels[secondary];
    if (ch.mode == MODE_DIRECTORY) {
        if (ch.listing == nullptr) {
            return STATUS_FAIL;
        }
        if (ch.line_pos >= ch.line_length && !next_directory_line(index_of(context), ch)) {
            *data = CBMDOS_DRAINED_BYTE;
            return CBMDOS_STATUS_DRAINED;
        }
        *data = ch.line[ch.line_pos++];
        // Both conditions are needed, because dir_end is already set while the closing line is
        // still being read.
        return ch.dir_end && ch.line_pos >= ch.line_length ? STATUS_EOF : 0;
    }
    if (ch.mode != MODE_READ || (ch.file == nullptr && ch.tape == nullptr)) {
        return STATUS_FAIL;
    }
    // Nothing is held on the first read or after an end was seen. An empty file has no byte to
    // give here and is reported as drained at once.
    if (!ch.ahead_valid) {
        int r = fetch_byte(ch, &ch.ahead);
        if (r < 0) {
            return STATUS_FAIL;
        }
        if (r == 0) {
            *data = CBMDOS_DRAINED_BYTE;
            return CBMDOS_STATUS_DRAINED;
        }
        ch.ahead_valid = true;
    }
    *data = ch.ahead;
    // Fetching the following byte now shows whether this one is the last. For a file holding A and
    // B, the first read returns A with 0 and the second returns B with STATUS_EOF; a third finds
    // no byte and reports the stream as drained.
    int r = fetch_byte(ch, &ch.ahead);
    if (r < 0) {
        ch.ahead_valid = false;
        return STATUS_FAIL;
    }
    if (r == 0) {
        // Makes the next read ask the source again, so bytes added to a host file in the meantime
        // are still delivered.
        ch.ahead_valid = false;
        return STATUS_EOF;
    }
    return 0;
}

int fsdevice_write(virtual_drive *context, uint8_t data, unsigned secondary)
{
    fs_unit *u = unit_of(context);
    if (u == nullptr) {
        return STATUS_FAIL;
    }
    secondary &= 0x0f;
    if (secondary == 15) {
        // The buffer takes 258 bytes. A further one is refused with an error, while those already
        // gathered stay for the flush.
        if (u->command_length >= COMMAND_MAX) {
            set_error(context, u, CBMDOS_IPE_LONG_LINE);
            return STATUS_FAIL;
        }
        u->command[u->command_length++] = data;
        return 0;
    }
    fs_channel &ch = u->channels[secondary];
    if ((ch.mode != MODE_WRITE && ch.mode != MODE_APPEND) || ch.file == nullptr) {
        return STATUS_FAIL;
    }
    return hostfile_write(ch.file, &data, 1) == 1 ? 0 : STATUS_FAIL;
}

void fsdevice_flush(virtual_drive *context, unsigned secondary)
{
    fs_unit *u = unit_of(context);
    // Only the command channel acts on a flush. With no command gathered there is nothing to run,
    // and the status is left as it is.
    if (u == nullptr || (secondary & 0x0f) != 15 || u->command_length == 0) {
        return;
    }
    execute_command(context, u, index_of(context));
}

} // namespace ktr
