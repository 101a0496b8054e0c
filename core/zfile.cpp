// Compressed-file layer: unpacking into temporary files through zlib and external programs, the
// record list of open streams, and packing written copies back: soon after they change, and on close.
#include "core/zfile.h"

#include "core/lib.h"
#include "core/log.h"
#include "host/winhost.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace ktr {

namespace {

using steady = std::chrono::steady_clock;

// A copy that changes all the time (a long save) is packed at most this often.
constexpr auto PACK_INTERVAL = std::chrono::seconds(1);
// A changed copy nobody asked to pack (a write outside the drive's save points) waits this long for
// the writes that usually follow.
constexpr auto PACK_QUIET = std::chrono::milliseconds(500);

struct zfile_record {
    std::optional<std::string> tmp_name; // the unpacked copy that is really open
    std::string orig_name;               // the name the caller gave
    int write_mode = 0;
    std::FILE *stream = nullptr;
    int type = ZFILE_TYPE_PLAIN;
    int action = ZFILE_KEEP;
    std::optional<std::string> request_string;
    // Packing while the stream stays open.
    bool pending = false;            // changed since it was last packed
    steady::time_point due{};        // when a pending copy is packed
    std::optional<steady::time_point> packed_at;
    bool failure_reported = false;   // one message per run of failed packings
    int failure_errno = 0;
};

struct zfile_state {
    bool initialized = false;
    log_handle log = LOG_ERR;
    std::list<zfile_record> records; // newest first
    int pending = 0;                 // records with pending set: the frame tick's quick answer
};

zfile_state &state()
{
    static zfile_state s;
    return s;
}

log_handle zlog()
{
    return state().log;
}

struct file_closer {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

struct heap_text {
    char *text = nullptr;
    ~heap_text() { heap_release(text); }
};

struct archive_tool {
    const char *program;
    const char *list_option;
    const char *extract_option;
    const char *suffix;
    const char *header_word; // null: names start in the first column
};

constexpr archive_tool archive_tools[] = {
    {"unzip", "-l", "-p", ".zip", "Name"},    {"lha", "lv", "pq", ".lzh", nullptr},
    {"lha", "lv", "pq", ".lha", nullptr},     {"gtar", "-tf", "-xOf", ".tar", nullptr},
    {"tar", "-tf", "-xOf", ".tar", nullptr},  {"gtar", "-ztf", "-zxOf", ".tar.gz", nullptr},
    {"tar", "-ztf", "-zxOf", ".tar.gz", nullptr}, {"gtar", "-ztf", "-zxOf", ".tgz", nullptr},
    {"tar", "-ztf", "-zxOf", ".tgz", nullptr}, {"zoo", "lf1q", "xpq", ".zoo", nullptr},
};

// Members worth opening, by name suffix.
constexpr const char *image_suffixes[] = {".d64", ".d71", ".d80", ".d81", ".d82", ".g64", ".g41",
                                          ".ktr", ".dsk", ".t64", ".p00", ".prg", ".lnx", ".tap"};

bool same_icase(const char *a, const char *b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The name (of length n) is longer than the suffix and ends with it, ignoring case.
bool ends_with_icase(const char *name, std::size_t n, const char *suffix)
{
    std::size_t s = std::strlen(suffix);
    return n > s && same_icase(name + n - s, suffix, s);
}

// External programs see a file operand that is absolute or starts with "./", so that no name can
// pass for one of their options.
std::string operand(const std::string &name)
{
    if (!name.empty() && name[0] == '/') {
        return name;
    }
    return "./" + name;
}

void remove_quietly(const std::string &name)
{
    std::remove(name.c_str());
}

// Removes a file, reporting a failure on the ZFile log.
void remove_reported(const std::string &name)
{
    if (std::remove(name.c_str()) != 0) {
        log_write_error(zlog(), "Cannot unlink `%s': %s", name.c_str(), std::strerror(errno));
    }
}

// Runs the program with the operands; its standard output goes to a fresh temporary file whose
// name is stored in *output (also when the program failed, so the caller can remove it). The
// program's exit code, or -1 when it could not be run.
int run_captured(const char *program, const std::vector<std::string> &operands, std::string *output)
{
    std::vector<const char *> argv;
    argv.push_back(program);
    for (const std::string &s : operands) {
        argv.push_back(s.c_str());
    }
    argv.push_back(nullptr);
    char *slot = nullptr;
    int rc = winhost_run_redirected(program, argv.data(), &slot, nullptr);
    output->clear();
    if (slot != nullptr) {
        *output = slot;
        heap_release(slot);
    }
    return rc;
}

// The same with standard output into a named file (created or truncated).
int run_into(const char *program, const std::vector<std::string> &operands, const std::string &output)
{
    std::vector<const char *> argv;
    argv.push_back(program);
    for (const std::string &s : operands) {
        argv.push_back(s.c_str());
    }
    argv.push_back(nullptr);
    char *slot = heap_copy_string(output.c_str());
    int rc = winhost_run_redirected(program, argv.data(), &slot, nullptr);
    heap_release(slot);
    return rc;
}

// Without redirection.
int run_plain(const char *program, const std::vector<std::string> &operands)
{
    std::vector<const char *> argv;
    argv.push_back(program);
    for (const std::string &s : operands) {
        argv.push_back(s.c_str());
    }
    argv.push_back(nullptr);
    return winhost_run_redirected(program, argv.data(), nullptr, nullptr);
}

// A member name handed to an archiver must not read as an option nor carry control characters.
bool member_name_acceptable(const std::string &name)
{
    if (name.empty() || name[0] == '-') {
        return false;
    }
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Searches an archiver's listing for the first member worth opening.
std::optional<std::string> find_member(std::FILE *listing, const char *header_word)
{
    long column = header_word != nullptr ? -1 : 0;
    const std::size_t word_len = header_word != nullptr ? std::strlen(header_word) : 0;
    char line[1024];
    while (std::fgets(line, sizeof line, listing) != nullptr) {
        std::size_t len = std::strlen(line);
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) {
            line[--len] = '\0';
        }
        std::size_t trimmed = len;
        while (trimmed > 0 && is_blank(line[trimmed - 1])) {
            --trimmed;
        }
        for (std::size_t n = len; n >= 1; --n) {
            if (column < 0) {
                // The header word counts only as the last word of its line, so that a folder of
                // that name in the archive's own path (on the listing's first line) cannot set it.
                if (n == trimmed && n >= word_len && same_icase(line + n - word_len, header_word, word_len) &&
                    (n == word_len || is_blank(line[n - word_len - 1]))) {
                    column = static_cast<long>(n - word_len);
                }
                continue;
            }
            std::size_t col = static_cast<std::size_t>(column);
            if (col >= n) {
                break;
            }
            bool zipcode = line[col] >= '1' && line[col] <= '4' && line[col + 1] == '!' && n > col + 2;
            bool image = false;
            for (const char *suffix : image_suffixes) {
                std::size_t s = std::strlen(suffix);
                if (n >= col + s && same_icase(line + n - s, suffix, s)) {
                    image = true;
                    break;
                }
            }
            if (zipcode || image) {
                std::string member(line + col, n - col);
                if (member_name_acceptable(member)) {
                    return member;
                }
                for (char &c : member) {
                    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                        c = '?'; // the log shows no control characters either
                    }
                }
                log_write_error(zlog(), "Archive member `%s' refused.", member.c_str());
                break;
            }
        }
    }
    return std::nullopt;
}

// What one unpacking kind made of the file.
struct unpacked {
    enum { NONE, MADE, REFUSED } result = NONE;
    std::string tmp_name;
    int type = ZFILE_TYPE_PLAIN;
};

unpacked made(std::string tmp, int type)
{
    unpacked u;
    u.result = unpacked::MADE;
    u.tmp_name = std::move(tmp);
    u.type = type;
    return u;
}

unpacked refused()
{
    unpacked u;
    u.result = unpacked::REFUSED;
    return u;
}

unpacked try_archive(const std::string &name, bool write)
{
    for (const archive_tool &tool : archive_tools) {
        if (!ends_with_icase(name.c_str(), name.size(), tool.suffix)) {
            continue;
        }
        std::string listing;
        int rc = run_captured(tool.program, {tool.list_option, operand(name)}, &listing);
        if (rc != 0) {
            if (!listing.empty()) {
                remove_quietly(listing);
            }
            continue;
        }
        std::optional<std::string> member;
        {
            file_ptr f(std::fopen(listing.c_str(), "r"));
            if (f == nullptr) {
                remove_quietly(listing);
                continue;
            }
            member = find_member(f.get(), tool.header_word);
        }
        remove_quietly(listing);
        if (!member) {
            continue;
        }
        if (write) {
            return refused();
        }
        std::vector<std::string> operands = {tool.extract_option, operand(name)};
        if ((*member)[0] >= '1' && (*member)[0] <= '4' && (*member)[1] == '!') {
            for (char part = '1'; part <= '4'; ++part) {
                std::string piece = *member;
                piece[0] = part;
                operands.push_back(piece);
            }
        } else {
            operands.push_back(*member);
        }
        std::string out;
        rc = run_captured(tool.program, operands, &out);
        if (rc != 0) {
            if (!out.empty()) {
                remove_quietly(out);
            }
            continue;
        }
        return made(out, ZFILE_TYPE_ARCHIVE);
    }
    return {};
}

unpacked try_gzip(const std::string &name)
{
    if (!winhost_is_gzip_name(name.c_str())) {
        return {};
    }
    gzFile gz = gzopen(name.c_str(), "rb");
    if (gz == nullptr) {
        return {};
    }
    char *tmp_text = nullptr;
    std::FILE *out = winhost_open_temp_file(&tmp_text, "wb");
    if (out == nullptr) {
        gzclose(gz);
        return {};
    }
    std::string tmp = tmp_text;
    heap_release(tmp_text);

    std::vector<unsigned char> block(65536);
    std::size_t total = 0;
    bool ok = true;
    for (;;) {
        int n = gzread(gz, block.data(), static_cast<unsigned>(block.size()));
        if (n < 0) {
            int err = 0;
            log_write_error(zlog(), "gzip: cannot unpack `%s': %s", name.c_str(), gzerror(gz, &err));
            ok = false;
            break;
        }
        if (n == 0) {
            break;
        }
        total += static_cast<std::size_t>(n);
        if (total > ZFILE_GZIP_LIMIT) {
            log_write_error(zlog(), "gzip: `%s' unpacks to more than %zu bytes.", name.c_str(), ZFILE_GZIP_LIMIT);
            ok = false;
            break;
        }
        if (std::fwrite(block.data(), 1, static_cast<std::size_t>(n), out) != static_cast<std::size_t>(n)) {
            log_write_error(zlog(), "gzip: cannot write `%s': %s", tmp.c_str(), std::strerror(errno));
            ok = false;
            break;
        }
    }
    gzclose(gz);
    if (std::fclose(out) != 0) {
        ok = false;
    }
    if (!ok) {
        remove_quietly(tmp);
        return {};
    }
    return made(tmp, ZFILE_TYPE_GZIP);
}

unpacked try_bzip2(const std::string &name)
{
    if (name.size() <= 4 || !ends_with_icase(name.c_str(), name.size(), ".bz2")) {
        return {};
    }
    std::string out;
    int rc = run_captured("bzip2", {"-cd", operand(name)}, &out);
    if (rc != 0) {
        if (!out.empty()) {
            remove_quietly(out);
        }
        return {};
    }
    return made(out, ZFILE_TYPE_BZIP2);
}

bool is_zipcode_name(const std::string &name)
{
    std::size_t slash = name.rfind('/');
    std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    return file.size() > 2 && file[1] == '!';
}

// The first part of a zipcode set starts with 20 readable sectors of track 1, each number once.
bool zipcode_part_valid(const std::string &name)
{
    file_ptr f(std::fopen(name.c_str(), "rb"));
    if (f == nullptr) {
        return false;
    }
    std::uint8_t skip[4];
    if (std::fread(skip, 1, 4, f.get()) != 4) {
        return false;
    }
    bool seen[21] = {};
    std::uint8_t buffer[256];
    for (int i = 0; i < 20; ++i) {
        int sector = -1;
        if (zfile_read_zipcode_sector(f.get(), 1, &sector, buffer) != 0) {
            return false;
        }
        if (sector < 0 || sector > 20 || seen[sector]) {
            return false;
        }
        seen[sector] = true;
    }
    return true;
}

// A fresh, exclusively created temporary name for a tool that writes the file itself.
std::optional<std::string> fresh_temp_name()
{
    char *t = winhost_temp_name();
    if (t == nullptr) {
        return std::nullopt;
    }
    std::string s = t;
    heap_release(t);
    return s;
}

unpacked try_zipcode(const std::string &name, bool write)
{
    if (!is_zipcode_name(name)) {
        return {};
    }
    if (write) {
        return refused();
    }
    if (!zipcode_part_valid(name)) {
        return {};
    }
    std::optional<std::string> tmp = fresh_temp_name();
    if (!tmp) {
        return {};
    }
    if (run_plain("dimok", {"-zcreate", operand(*tmp), operand(name)}) != 0) {
        remove_quietly(*tmp);
        return {};
    }
    return made(*tmp, ZFILE_TYPE_ZIPCODE);
}

// A Lynx archive: a BASIC stub (load address $0801) ended by three zero bytes, then a carriage
// return and a line starting with the non-zero number of directory blocks.
bool is_lynx_file(const std::string &name)
{
    file_ptr f(std::fopen(name.c_str(), "rb"));
    if (f == nullptr) {
        return false;
    }
    if (std::fgetc(f.get()) != 0x01 || std::fgetc(f.get()) != 0x08) {
        return false;
    }
    int zeros = 0;
    while (zeros < 3) {
        int c = std::fgetc(f.get());
        if (c == EOF) {
            return false;
        }
        zeros = c == 0 ? zeros + 1 : 0;
    }
    if (std::fgetc(f.get()) != 0x0D) {
        return false;
    }
    char text[256];
    std::size_t n = 0;
    while (n < 254) {
        int c = std::fgetc(f.get());
        if (c == EOF || c == 0x0D) {
            break;
        }
        text[n++] = static_cast<char>(c);
    }
    text[n] = '\0';
    return std::atoi(text) != 0;
}

unpacked try_lynx(const std::string &name, bool write)
{
    if (!is_lynx_file(name)) {
        return {};
    }
    if (write) {
        return refused();
    }
    std::optional<std::string> tmp = fresh_temp_name();
    if (!tmp) {
        return {};
    }
    if (run_plain("dimok", {"-format", "lynximage,00", "ktr", operand(*tmp), "-unlynx", operand(name)}) != 0) {
        remove_quietly(*tmp);
        return {};
    }
    return made(*tmp, ZFILE_TYPE_LYNX);
}

unpacked try_tzx(const std::string &name, bool write)
{
    if (name.size() < 4 || !same_icase(name.c_str() + name.size() - 4, ".tzx", 4)) {
        return {};
    }
    // A converted tape is never written back, so it is not opened for writing at all.
    if (write) {
        return refused();
    }
    std::string out;
    if (run_captured("64tzxtap", {operand(name)}, &out) != 0) {
        if (!out.empty()) {
            remove_quietly(out);
        }
        return {};
    }
    return made(out, ZFILE_TYPE_TZX);
}

unpacked try_unpack(const std::string &name, bool write)
{
    unpacked u = try_archive(name, write);
    if (u.result == unpacked::NONE) {
        u = try_gzip(name);
    }
    if (u.result == unpacked::NONE) {
        u = try_bzip2(name);
    }
    if (u.result == unpacked::NONE) {
        u = try_zipcode(name, write);
    }
    if (u.result == unpacked::NONE) {
        u = try_lynx(name, write);
    }
    if (u.result == unpacked::NONE) {
        u = try_tzx(name, write);
    }
    return u;
}

bool packs_back(const zfile_record &r)
{
    return r.tmp_name && r.write_mode && (r.type == ZFILE_TYPE_GZIP || r.type == ZFILE_TYPE_BZIP2);
}

// Writes the unpacked copy to the descriptor through zlib at the best compression.
bool gzip_into(const std::string &source, int fd)
{
    file_ptr in(std::fopen(source.c_str(), "rb"));
    if (in == nullptr) {
        return false;
    }
    const int gz_fd = dup(fd);
    if (gz_fd < 0) {
        return false;
    }
    gzFile gz = gzdopen(gz_fd, "wb9");
    if (gz == nullptr) {
        close(gz_fd);
        return false;
    }
    std::vector<unsigned char> block(65536);
    bool ok = true;
    for (;;) {
        std::size_t n = std::fread(block.data(), 1, block.size(), in.get());
        if (n == 0) {
            ok = std::ferror(in.get()) == 0;
            break;
        }
        if (gzwrite(gz, block.data(), static_cast<unsigned>(n)) != static_cast<int>(n)) {
            ok = false;
            break;
        }
    }
    if (gzclose(gz) != Z_OK) {
        ok = false;
    }
    return ok;
}

std::string folder_of(const std::string &name)
{
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : name.substr(0, slash);
}

// Packs the copy into a new file beside the packed one, puts it on the disk and renames it over the
// packed file: a crash or a full disk at any moment leaves the old packed file or the new one, whole.
// 0, or -1 with errno set (the packed file untouched).
int pack_atomically(const zfile_record &r)
{
    const std::string &packed = r.orig_name;
    if (access(packed.c_str(), W_OK) != 0) {
        return -1;
    }
    struct stat st {};
    const mode_t mode = stat(packed.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    // A short name of its own, so that a packed file with a long name can be replaced too.
    const std::size_t slash = packed.rfind('/');
    std::string fresh = (slash == std::string::npos ? std::string() : packed.substr(0, slash + 1)) + ".ktr-XXXXXX";
    const int fd = mkstemp(fresh.data());
    if (fd < 0) {
        return -1;
    }
    bool ok = fchmod(fd, mode) == 0;
    if (ok && r.type == ZFILE_TYPE_GZIP) {
        ok = gzip_into(*r.tmp_name, fd);
    } else if (ok) {
        ok = run_into("bzip2", {"-c", operand(*r.tmp_name)}, fresh) == 0;
        if (!ok && errno == 0) {
            errno = EIO;
        }
    }
    ok = ok && fsync(fd) == 0;
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && std::rename(fresh.c_str(), packed.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        remove_quietly(fresh);
        errno = err != 0 ? err : EIO;
        return -1;
    }
    // The rename itself reaches the disk with the folder.
    const int dir = open(folder_of(packed).c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return 0;
}

void set_pending(zfile_record &r, bool pending)
{
    if (r.pending != pending) {
        state().pending += pending ? 1 : -1;
        r.pending = pending;
    }
}

// Packs an open copy now: what the stream buffered goes to the copy first. 0 or -1; a failure is
// reported once until a packing succeeds again, and the packing is tried again a second later.
int pack_open_copy(zfile_record &r)
{
    const steady::time_point now = steady::now();
    r.packed_at = now;
    errno = 0;
    if (std::fflush(r.stream) == 0 && pack_atomically(r) == 0) {
        set_pending(r, false);
        if (r.failure_reported) {
            r.failure_reported = false;
            log_write_message(zlog(), "`%s' is saved again.", r.orig_name.c_str());
        }
        return 0;
    }
    const int err = errno != 0 ? errno : EIO;
    r.failure_errno = err;
    if (!r.failure_reported) {
        r.failure_reported = true;
        log_write_error(zlog(), "Cannot save `%s': %s. The old file is kept; the changes are in `%s' until it can "
                                "be saved.",
                        r.orig_name.c_str(), std::strerror(err), r.tmp_name->c_str());
    }
    set_pending(r, true);
    r.due = now + PACK_INTERVAL;
    errno = err;
    return -1;
}

// Packs a written copy back into its file on close. 0 or -1.
int compress_back(const zfile_record &r)
{
    const char *kind = nullptr;
    switch (r.type) {
    case ZFILE_TYPE_ARCHIVE:
        kind = "archive-file";
        break;
    case ZFILE_TYPE_ZIPCODE:
        kind = "zipcode-file";
        break;
    case ZFILE_TYPE_LYNX:
        kind = "lynx-file";
        break;
    case ZFILE_TYPE_TZX:
        kind = "tzx-file";
        break;
    default:
        break;
    }
    if (kind != nullptr) {
        log_write_error(zlog(), "compress: trying to compress %s.", kind);
        return -1;
    }
    if (r.type != ZFILE_TYPE_GZIP && r.type != ZFILE_TYPE_BZIP2) {
        log_write_error(zlog(), "compress: unknown compression type");
        return -1;
    }
    const std::string &packed = r.orig_name;
    if (access(packed.c_str(), W_OK) != 0) {
        log_write_error(zlog(), "compress: `%s' is not writable.", packed.c_str());
        return -1;
    }
    if (pack_atomically(r) != 0) {
        log_write_error(zlog(), "compress: cannot write `%s': %s", packed.c_str(), std::strerror(errno));
        return -1;
    }
    // A backup left by an older way of packing is stale now.
    heap_text b{winhost_backup_name(packed.c_str())};
    if (b.text != nullptr && access(b.text, F_OK) == 0 && std::remove(b.text) != 0) {
        log_write_error(zlog(), "Warning: could not remove backup file.");
    }
    return 0;
}

void initialize()
{
    zfile_state &s = state();
    if (!s.initialized) {
        s.log = log_new_handle("ZFile");
        s.records.clear();
        s.initialized = true;
    }
}

} // namespace

std::FILE *zfile_open(const char *name, const char *mode)
{
    initialize();
    if (name == nullptr || *name == '\0' || mode == nullptr) {
        return nullptr;
    }
    bool write = std::strchr(mode, 'w') != nullptr || std::strchr(mode, '+') != nullptr;
    // This layer never creates files.
    if (write && access(name, W_OK) != 0) {
        return nullptr;
    }
    std::string source = name;
    unpacked u = try_unpack(source, write);
    if (u.result == unpacked::REFUSED) {
        errno = EACCES;
        return nullptr;
    }
    zfile_record r;
    r.orig_name = source;
    r.write_mode = write ? 1 : 0;
    if (u.result == unpacked::MADE) {
        r.stream = std::fopen(u.tmp_name.c_str(), mode);
        if (r.stream == nullptr) {
            int err = errno;
            remove_quietly(u.tmp_name);
            errno = err;
            return nullptr;
        }
        r.tmp_name = u.tmp_name;
        r.type = u.type;
    } else {
        r.stream = std::fopen(name, mode);
        if (r.stream == nullptr) {
            return nullptr;
        }
    }
    std::FILE *stream = r.stream;
    state().records.push_front(std::move(r));
    return stream;
}

int zfile_close(std::FILE *stream)
{
    if (stream == nullptr) {
        errno = EBADF;
        return -1;
    }
    zfile_state &s = state();
    auto it = s.records.begin();
    while (it != s.records.end() && it->stream != stream) {
        ++it;
    }
    if (it == s.records.end()) {
        return std::fclose(stream) == 0 ? 0 : -1;
    }
    set_pending(*it, false);
    zfile_record r = std::move(*it);
    s.records.erase(it);

    // The stream is gone after fclose whatever it answers, so the record goes too. A written copy
    // whose last data could not be flushed is not packed back over the good file; it stays for the
    // user to look at.
    if (std::fclose(r.stream) != 0) {
        int err = errno;
        log_write_error(s.log, "Cannot close `%s': %s", r.orig_name.c_str(), std::strerror(err));
        if (r.tmp_name) {
            if (r.write_mode) {
                log_write_error(s.log, "Changes to `%s' are kept in `%s'.", r.orig_name.c_str(), r.tmp_name->c_str());
            } else {
                remove_quietly(*r.tmp_name);
            }
        }
        errno = err;
        return -1;
    }
    if (r.tmp_name) {
        if (r.write_mode) {
            if (compress_back(r) < 0) {
                // Nothing the user wrote is lost: the unpacked copy stays and is named.
                log_write_error(s.log, "Changes to `%s' are kept in `%s'.", r.orig_name.c_str(), r.tmp_name->c_str());
                errno = EBADF;
                return -1;
            }
        }
        remove_reported(*r.tmp_name);
    }
    if ((r.action == ZFILE_DEL || r.action == ZFILE_REQUEST) && !r.orig_name.empty()) {
        remove_reported(r.orig_name);
    }
    return 0;
}

int zfile_set_close_action(const char *name, int action, const char *request)
{
    if (name == nullptr) {
        return -1;
    }
    for (zfile_record &r : state().records) {
        if (r.orig_name == name) {
            r.action = action;
            r.request_string = request != nullptr ? std::optional<std::string>(request) : std::nullopt;
            return 0;
        }
    }
    return -1;
}

void zfile_forget_all()
{
    zfile_state &s = state();
    for (const zfile_record &r : s.records) {
        if (r.tmp_name && !r.write_mode) {
            remove_quietly(*r.tmp_name);
        }
    }
    s.records.clear();
    s.pending = 0;
    s.initialized = false;
    s.log = LOG_ERR;
}

namespace {

zfile_record *packing_record(std::FILE *stream)
{
    if (stream == nullptr) {
        return nullptr;
    }
    for (zfile_record &r : state().records) {
        if (r.stream == stream) {
            return packs_back(r) ? &r : nullptr;
        }
    }
    return nullptr;
}

} // namespace

int zfile_write_back(std::FILE *stream)
{
    zfile_record *r = packing_record(stream);
    if (r == nullptr) {
        return 0;
    }
    const steady::time_point now = steady::now();
    if (!r->packed_at || now - *r->packed_at >= PACK_INTERVAL) {
        return pack_open_copy(*r);
    }
    if (!r->pending) {
        set_pending(*r, true);
        r->due = *r->packed_at + PACK_INTERVAL;
    } else if (r->due > *r->packed_at + PACK_INTERVAL) {
        r->due = *r->packed_at + PACK_INTERVAL;
    }
    // Still unsaved after a failure: the caller hears it, though the message came once.
    if (r->failure_reported) {
        errno = r->failure_errno;
        return -1;
    }
    return 0;
}

void zfile_note_written(std::FILE *stream)
{
    zfile_record *r = packing_record(stream);
    if (r == nullptr || r->pending) {
        return;
    }
    const steady::time_point now = steady::now();
    steady::time_point due = now + PACK_QUIET;
    if (r->packed_at && *r->packed_at + PACK_INTERVAL > due) {
        due = *r->packed_at + PACK_INTERVAL;
    }
    set_pending(*r, true);
    r->due = due;
}

void zfile_pack_due()
{
    zfile_state &s = state();
    if (s.pending == 0) {
        return;
    }
    const steady::time_point now = steady::now();
    for (zfile_record &r : s.records) {
        if (r.pending && now >= r.due) {
            pack_open_copy(r);
        }
    }
}

int zfile_read_zipcode_sector(std::FILE *file, int track, int *sector, std::uint8_t *buffer)
{
    int t = std::fgetc(file);
    int sec = std::fgetc(file);
    if (sec != EOF && sector != nullptr) {
        *sector = sec;
    }
    if (t == EOF || sec == EOF || (t & 0x3F) != track) {
        return -1;
    }
    if (t & 0x80) {
        int length = std::fgetc(file);
        int marker = std::fgetc(file);
        if (length == EOF || marker == EOF) {
            return -2;
        }
        int out = 0;
        for (int i = 0; i < length;) {
            int c = std::fgetc(file);
            if (c == EOF) {
                return -3;
            }
            if (c != marker) {
                if (out < 256) {
                    buffer[out++] = static_cast<std::uint8_t>(c);
                }
                ++i;
                continue;
            }
            int count = std::fgetc(file);
            int value = std::fgetc(file);
            if (count == EOF || value == EOF) {
                return 1;
            }
            for (int k = 0; k < count; ++k) {
                if (out < 256) {
                    buffer[out++] = static_cast<std::uint8_t>(value);
                }
            }
            i += 3;
        }
    } else if (t & 0x40) {
        int fill = std::fgetc(file);
        if (fill == EOF) {
            return -4;
        }
        std::memset(buffer, fill, 256);
    } else if (std::fread(buffer, 1, 256, file) != 256) {
        return -5;
    }
    return 0;
}

} // namespace ktr
