// Host files as CBM files: raw and P00 forms.
#include "media/hostfile.h"

#include "core/charset.h"
#include "core/hostfs.h"
#include "core/lib.h"
#include "core/util.h"
#include "media/cbmdos.h"
#include "media/plainfile.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ktr {

namespace {

// The closing zero is part of the signature: reading and writing both handle all eight bytes, so a
// header whose eighth byte is not zero is rejected.
constexpr char p00_magic[8] = {'C', '6', '4', 'F', 'i', 'l', 'e', 0};
// The index of a letter is the file type number: D 0, S 1, P 2, U 3, R 4. The string is used in
// both directions, to build an extension and to read one, so its order must stay in step with the
// type numbers.
constexpr char type_letters[] = "DSPUR";

std::string to_host_text(const char *petscii)
{
    std::string s(petscii);
    petscii_convert_string(s.data(), PETSCII_TO_HOST);
    return s;
}

std::string to_petscii(const char *host)
{
    std::string s(host);
    petscii_convert_string(s.data(), PETSCII_FROM_HOST);
    return s;
}

// Compares two names as 16-character fields padded with 0xA0 (longer names are cut).
bool names_match(const char *pattern, const char *name)
{
    auto p = cbmdos_name_pattern(reinterpret_cast<const uint8_t *>(pattern), static_cast<unsigned>(std::strlen(pattern)));
    auto n = cbmdos_name_pattern(reinterpret_cast<const uint8_t *>(name), static_cast<unsigned>(std::strlen(name)));
    return cbmdos_name_match(p.data(), n.data()) != 0;
}

bool is_regular_file(const char *dir, const char *name)
{
    std::string path = plainfile_join(dir, name);
    int folder = 0;
    return hostfs_stat(path.c_str(), nullptr, &folder) == 0 && !folder;
}

// The first plain file of the directory whose host name matches the pattern.
std::string find_raw(const char *pattern, const char *dir)
{
    // A null or empty directory means the current one.
    hostfs_dir *listing = hostfs_dir_open(dir != nullptr && dir[0] ? dir : ".");
    if (listing == nullptr) {
        return "";
    }
    std::string found;
    while (const char *entry = hostfs_dir_next(listing)) {
        // The cheap name comparison comes first, so the file system is asked only about entries
        // that match. With several matches the directory order decides.
        if (names_match(pattern, entry) && is_regular_file(dir, entry)) {
            found = entry;
            break;
        }
    }
    hostfs_dir_close(listing);
    return found;
}

// Checks the signature and copies the 16-byte name field at offset 8. The name buffer needs 17
// bytes. On success the stream stands just behind the header, on the first data byte, and p00_open
// relies on that.
bool read_p00_header(plainfile *file, char *name)
{
    uint8_t header[P00_HEADER_SIZE];
    if (plainfile_seek(file, 0) != 0 || plainfile_read(file, header, sizeof header) != sizeof header ||
        std::memcmp(header, p00_magic, sizeof p00_magic) != 0) {
        return false;
    }
    std::memcpy(name, header + 8, 16);
    name[16] = 0;
    return true;
}

// Overwrites only the header at the start of the file, so it serves both a new file and the
// renaming of one that already holds data. Names under 16 characters are filled up with zeros,
// longer ones are cut.
bool write_p00_header(plainfile *file, const char *cbm_name)
{
    uint8_t header[P00_HEADER_SIZE] = {};
    std::memcpy(header, p00_magic, sizeof p00_magic);
    size_t n = std::strlen(cbm_name);
    std::memcpy(header + 8, cbm_name, n < 16 ? n : 16);
    return plainfile_seek(file, 0) == 0 && plainfile_write(file, header, sizeof header) == sizeof header;
}

// The handle takes over the open file. Its raw pointer leaves the unique_ptr here and is owned
// again in hostfile_close.
host_file_handle *new_handle(const std::string &name, int type, int format, plainfile *file)
{
    auto h = std::make_unique<host_file_handle>();
    h->name = name;
    h->name_length = static_cast<unsigned>(name.size());
    h->type = type;
    h->format = format;
    h->file = file;
    return h.release();
}

host_file_handle *raw_open(const char *name, const char *dir, unsigned mode, int type)
{
    // This bit tells which side the name comes from: a host name is used as it stands to open the
    // file and converted for the handle, a CBM name the other way round.
    const bool host_name = mode & HOSTFILE_MODE_HOST_NAME;
    std::string host = host_name ? std::string(name) : to_host_text(name);
    if (cbmdos_has_wildcards(reinterpret_cast<const uint8_t *>(host.data()), static_cast<unsigned>(host.size()))) {
        host = find_raw(host.c_str(), dir);
        if (host.empty()) {
            return nullptr;
        }
    }
    // The low four bits are the open mode; the host name flag is masked off.
    plainfile *file = plainfile_open(host.c_str(), dir, mode & 0x0f);
    if (file == nullptr) {
        return nullptr;
    }
    return new_handle(host_name ? to_petscii(name) : std::string(name), type, HOSTFILE_RAW, file);
}

// Mode 1 makes a new file under a free host name, while the other modes below 4 search the headers
// for the CBM name. The type argument matters only when a host name is built; the handle's type
// comes from the extension, so GAME.S01 opens as type 1.
host_file_handle *p00_open(const char *name, const char *dir, unsigned mode, int type)
{
    const unsigned open_mode = mode & 0x0f;
    std::string host;
    if (mode & HOSTFILE_MODE_HOST_NAME) {
        host = name;
    } else if (open_mode == 1) {
        host = p00_build_host_name(name, type, dir);
    } else if (open_mode >= 4) {
        return nullptr;
    } else {
        host = p00_find(name, dir);
    }
    if (host.empty()) {
        return nullptr;
    }
    int host_type = p00_type_of_name(host.c_str());
    if (host_type < 0 && open_mode != 1) {
        return nullptr;
    }
    plainfile *file = plainfile_open(host.c_str(), dir, open_mode);
    if (file == nullptr) {
        return nullptr;
    }
    char header_name[17];
    if (open_mode == 1) {
        if (!write_p00_header(file, name)) {
            plainfile_close(file);
            return nullptr;
        }
        // The handle gets the same 16 characters that the header holds, so a 20-character name
        // loses its last four in both places.
        std::string cut(name, std::strlen(name) < 16 ? std::strlen(name) : 16);
        return new_handle(cut, host_type, HOSTFILE_P00, file);
    }
    // Besides checking the file, this moves the stream past the header, so later reads begin with
    // the data.
    if (!read_p00_header(file, header_name)) {
        plainfile_close(file);
        return nullptr;
    }
    // Reading the header left the position at the start of the data; mode 3 has to go on at the
    // end.
    if (open_mode == 3) {
        std::fseek(file->stream, 0, SEEK_END);
    }
    return new_handle(header_name, host_type, HOSTFILE_P00, file);
}

// Gives 0 when done, 2 when the new name is taken and 1 for everything else. hostfile_rename
// treats only 1 as a reason to try the raw form.
int p00_rename(const char *old_name, const char *new_name, const char *dir)
{
    if (!p00_find(new_name, dir).empty()) {
        return 2;
    }
    std::string host = p00_find(old_name, dir);
    int type = host.empty() ? -1 : p00_type_of_name(host.c_str());
    if (type < 0) {
        return 1;
    }
    std::string path = plainfile_join(dir, host.c_str());
    // This plainfile lives on the stack just to hand the stream to write_p00_header, so the stream
    // is closed directly. Mode r+b keeps the data behind the header, which a w mode would erase.
    plainfile file{std::fopen(path.c_str(), "r+b"), host, dir != nullptr ? dir : "", 0};
    if (file.stream == nullptr) {
        return 1;
    }
    bool written = write_p00_header(&file, new_name);
    std::fclose(file.stream);
    if (!written) {
        return 1;
    }
    // The old host file still exists here and counts as taken: renaming "A-B" in A_B.P00 to "A B"
    // gives the same base and therefore A_B.P01.
    std::string target = p00_build_host_name(new_name, type, dir);
    if (target.empty()) {
        return 1;
    }
    return plainfile_rename(host.c_str(), target.c_str(), dir) == 0 ? 0 : 1;
}

// The target is tested before the source, so renaming an existing file to its own name gives 2,
// and so does a missing source when the target exists.
int raw_rename(const char *old_name, const char *new_name, const char *dir)
{
    std::string from = to_host_text(old_name);
    std::string to = to_host_text(new_name);
    // The host would silently replace a file of the new name.
    if (hostfs_access(plainfile_join(dir, to.c_str()).c_str(), 0) == 0) {
        return 2;
    }
    if (hostfs_access(plainfile_join(dir, from.c_str()).c_str(), 0) != 0) {
        return 1;
    }
    return plainfile_rename(from.c_str(), to.c_str(), dir);
}

} // namespace

// Accepts a last extension of one type letter, in either case, and two digits: GAME.p00 gives 2,
// A.B.S07 gives 1, GAME.PRG gives -1.
int p00_type_of_name(const char *host_name)
{
    const char *dot = std::strrchr(host_name, '.');
    if (dot == nullptr || std::strlen(dot + 1) != 3) {
        return -1;
    }
    if (!std::isdigit(static_cast<unsigned char>(dot[2])) || !std::isdigit(static_cast<unsigned char>(dot[3]))) {
        return -1;
    }
    const char *letter = std::strchr(type_letters, std::toupper(static_cast<unsigned char>(dot[1])));
    // strchr also finds the terminating zero, which is not a type letter.
    if (letter == nullptr || *letter == 0) {
        return -1;
    }
    return static_cast<int>(letter - type_letters);
}

// Builds a base of at most 8 characters and adds the first free extension. "SPACE INVADERS"
// becomes SPACE_INVADERS, loses the underscore, then five vowels from the end, and stops at
// SPCNVDRS.
std::string p00_build_host_name(const char *cbm_name, int type, const char *dir)
{
    std::string base;
    for (size_t i = 0; cbm_name[i] != 0 && i < 16; i++) {
        unsigned char c = static_cast<unsigned char>(cbm_name[i]);
        if (c == ' ' || c == '-') {
            base.push_back('_');
        } else if (std::islower(c)) {
            base.push_back(static_cast<char>(std::toupper(c)));
        } else if (std::isalnum(c)) {
            base.push_back(static_cast<char>(c));
        }
    }
    // A name made up entirely of dropped characters still needs a base.
    if (base.empty()) {
        base = "_";
    }
    // Shorten to 8 in four passes from the end: underscores, vowels, letters, anything.
    auto drop = [&base](auto removable) {
        // Going backwards keeps the indexes still to be visited valid after an erase. The loop
        // ends as soon as 8 characters are left, so short names pass through unchanged.
        for (size_t i = base.size(); i > 0 && base.size() > 8; i--) {
            if (removable(static_cast<unsigned char>(base[i - 1]))) {
                base.erase(i - 1, 1);
            }
        }
    };
    drop([](unsigned char c) { return c == '_'; });
    drop([](unsigned char c) { return std::strchr("AEIOU", c) != nullptr && c != 0; });
    drop([](unsigned char c) { return std::isalpha(c) != 0; });
    // Reached with more than 8 characters only when digits remain: 1234567890 becomes 12345678.
    drop([](unsigned char) { return true; });

    char letter = type >= 0 && type <= 4 ? type_letters[type] : 'P';
    // Tries 00 to 98. With GAME.P00 present the result is GAME.P01; when all 99 are taken the
    // result is empty, which callers treat as failure.
    for (int n = 0; n < 99; n++) {
        char ext[8];
        std::snprintf(ext, sizeof ext, ".%c%02d", letter, n);
        std::string candidate = base + ext;
        if (!util_file_readable(plainfile_join(dir, candidate.c_str()).c_str())) {
            return candidate;
        }
    }
    return "";
}

// The CBM name is stored inside the file, so each candidate has to be opened. The extension and
// the file kind are checked first to keep other entries from being opened.
std::string p00_find(const char *cbm_name, const char *dir)
{
    hostfs_dir *listing = hostfs_dir_open(dir != nullptr && dir[0] ? dir : ".");
    if (listing == nullptr) {
        return "";
    }
    auto pattern = cbmdos_name_pattern(reinterpret_cast<const uint8_t *>(cbm_name),
                                       static_cast<unsigned>(std::strlen(cbm_name)));
    std::string found;
    while (const char *entry = hostfs_dir_next(listing)) {
        if (p00_type_of_name(entry) < 0 || !is_regular_file(dir, entry)) {
            continue;
        }
        plainfile *file = plainfile_open(entry, dir, 0);
        if (file == nullptr) {
            continue;
        }
        char name[17];
        bool ok = read_p00_header(file, name);
        // Closed before the result is looked at, so a bad header leaves no stream open.
        plainfile_close(file);
        if (!ok) {
            continue;
        }
        uint8_t field[16];
        // The header pads with zeros but the pattern with 0xA0, so "GAME" and its 12 zeros must
        // become "GAME" and 12 times 0xA0 before the two can match.
        for (unsigned i = 0; i < 16; i++) {
            field[i] = name[i] == 0 ? 0xa0 : static_cast<uint8_t>(name[i]);
        }
        if (cbmdos_name_match(pattern.data(), field)) {
            found = entry;
            break;
        }
    }
    hostfs_dir_close(listing);
    return found;
}

// Tries the P00 form first when its flag is set and falls back to the raw form if that fails for
// whatever reason.
host_file_handle *hostfile_open(const char *name, const char *dir, unsigned flags, unsigned mode, int type)
{
    if (name == nullptr) {
        return nullptr;
    }
    // Declared out here because dir and name may point into these strings until the function
    // returns.
    std::string own_dir;
    std::string own_name;
    // A host path without a separate directory is split, so that the directory and the bare file
    // name can be passed on separately.
    if ((mode & HOSTFILE_MODE_HOST_NAME) && dir == nullptr) {
        char *folder = nullptr;
        char *file = nullptr;
        util_split_path(name, &folder, &file);
        if (folder != nullptr) {
            own_dir = folder;
            dir = own_dir.c_str();
        }
        own_name = file != nullptr ? file : "";
        name = own_name.c_str();
        // Both parts have been copied by now, so the split buffers can go.
        heap_release(folder);
        heap_release(file);
    }
    if (flags & HOSTFILE_FLAG_P00) {
        if (host_file_handle *h = p00_open(name, dir, mode, type)) {
            return h;
        }
    }
    if (flags & HOSTFILE_FLAG_RAW) {
        return raw_open(name, dir, mode, type);
    }
    return nullptr;
}

void hostfile_close(host_file_handle *handle)
{
    if (handle == nullptr) {
        return;
    }
    std::unique_ptr<host_file_handle> owned(handle);
    plainfile_close(owned->file);
}

// Both forms read alike, since p00_open has already moved the stream behind the header. The handle
// must not be null; only hostfile_close accepts that.
std::size_t hostfile_read(host_file_handle *handle, uint8_t *bytes, std::size_t count)
{
    if (handle->format != HOSTFILE_RAW && handle->format != HOSTFILE_P00) {
        return 0;
    }
    return plainfile_read(handle->file, bytes, count);
}

std::size_t hostfile_write(host_file_handle *handle, const uint8_t *bytes, std::size_t count)
{
    if (handle->format != HOSTFILE_RAW && handle->format != HOSTFILE_P00) {
        return 0;
    }
    return plainfile_write(handle->file, bytes, count);
}

int hostfile_stream_failed(host_file_handle *handle)
{
    if (handle->format != HOSTFILE_RAW && handle->format != HOSTFILE_P00) {
        return 0;
    }
    return plainfile_stream_failed(handle->file);
}

int hostfile_rename(const char *old_name, const char *new_name, const char *dir, unsigned flags)
{
    if (flags & HOSTFILE_FLAG_P00) {
        int r = p00_rename(old_name, new_name, dir);
        // Success and a taken name are final; only 1 lets the raw form try.
        if (r != 1) {
            return r;
        }
    }
    if (flags & HOSTFILE_FLAG_RAW) {
        return raw_rename(old_name, new_name, dir);
    }
    return 1;
}

// Follows the same order as renaming: the first P00 file whose header matches is removed, and the
// raw form is tried if none matches or the removal gives 1.
int hostfile_remove(const char *name, const char *dir, unsigned flags)
{
    if (flags & HOSTFILE_FLAG_P00) {
        std::string host = p00_find(name, dir);
        if (!host.empty()) {
            int r = plainfile_remove(host.c_str(), dir);
            if (r != 1) {
                return r;
            }
        }
    }
    if (flags & HOSTFILE_FLAG_RAW) {
        std::string host = to_host_text(name);
        return plainfile_remove(host.c_str(), dir);
    }
    return 1;
}

} // namespace ktr
