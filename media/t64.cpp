// T64 images: reading the header and directory and the data of one file at a time.
#include "media/t64.h"

#include <algorithm>
#include <cstring>

#include "core/lib.h"
#include "core/log.h"
#include "core/zfile.h"
#include "media/imagecontents.h"

namespace ktr {

namespace {

// Compared as prefixes of 19, 14 and 20 characters, all within the 32-byte signature area. What
// follows them in the area plays no part.
constexpr const char *signatures[] = {"C64 tape image file", "C64S tape file", "C64S tape image file"};
constexpr std::size_t HEADER_SIZE = 64;
constexpr std::size_t ENTRY_SIZE = 32;

std::uint16_t u16(const std::uint8_t *p)
{
    // Low byte first: 01 08 gives 0x0801.
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

bool known_signature(const std::uint8_t *magic)
{
    for (const char *s : signatures) {
        if (std::memcmp(magic, s, std::strlen(s)) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

t64_image *t64_open(const char *name, int *read_only)
{
    std::FILE *fd = zfile_open(name, "rb");
    if (fd == nullptr) {
        return nullptr;
    }
    *read_only = 1;
    // *read_only is already 1 here and stays so even when the header is turned down below.
    std::uint8_t h[HEADER_SIZE];
    if (std::fread(h, 1, sizeof h, fd) != sizeof h || !known_signature(h)) {
        zfile_close(fd);
        return nullptr;
    }
    auto *t = new t64_image;
    std::memcpy(t->magic, h, sizeof t->magic);
    t->version = u16(h + 32);
    t->num_entries = u16(h + 34);
    // A stated maximum of 0 is taken as 1, so at least one record is read and an opened image has
    // at least one entry.
    if (t->num_entries == 0) {
        t->num_entries = 1;
    }
    t->num_used = u16(h + 36);
    std::memcpy(t->description, h + 40, sizeof t->description);
    // More used than maximum entries makes the header contradictory, and the image is refused
    // without reading the directory.
    bool ok = t->num_used <= t->num_entries;
    for (unsigned i = 0; ok && i < t->num_entries; i++) {
        std::uint8_t e[ENTRY_SIZE];
        // A directory cut short refuses the whole image, so after a successful open entries.size()
        // equals num_entries.
        if (std::fread(e, 1, sizeof e, fd) != sizeof e) {
            ok = false;
            break;
        }
        t64_file_record r;
        r.entry_type = e[0];
        r.cbm_type = e[1];
        r.start_addr = u16(e + 2);
        r.end_addr = u16(e + 4);
        // The top byte is shifted as an unsigned value, because shifting an int into its sign bit
        // could overflow. Bytes 00 04 00 00 give offset 1024.
        r.contents = static_cast<std::uint32_t>(e[8] | (e[9] << 8) | (e[10] << 16)) |
                     (static_cast<std::uint32_t>(e[11]) << 24);
        std::memcpy(r.name, e + 16, sizeof r.name);
        t->entries.push_back(r);
    }
    if (!ok) {
        zfile_close(fd);
        delete t;
        return nullptr;
    }
    // From here the image owns the stream and the copy of the name; t64_close gives both back.
    t->fd = fd;
    t->file_name = heap_copy_string(name);
    return t;
}

int t64_close(t64_image *t64)
{
    if (t64 == nullptr) {
        return -1;
    }
    int r = t64->fd != nullptr ? zfile_close(t64->fd) : 0;
    heap_release(t64->file_name);
    delete t64;
    return r;
}

void t64_get_header(t64_image *t64, dir_listing *listing)
{
    // Takes the first 16 of the 24 name bytes, padding included.
    listing->name.assign(reinterpret_cast<const char *>(t64->description), 16);
}

int t64_seek_to_file(t64_image *t64, int n)
{
    // Checks the range alone: an entry that is not a normal tape file can be selected too.
    if (n < 0 || n >= t64->num_entries) {
        return -1;
    }
    t64->current_file_number = n;
    t64->current_file_position = 0;
    return 0;
}

int t64_rewind(t64_image *t64)
{
    return t64_seek_to_file(t64, 0);
}

int t64_seek_next(t64_image *t64, int wrap)
{
    const int count = static_cast<int>(t64->entries.size());
    // A wrapped search goes on from entry 0 and may come back to the entry it started from.
    const int last = wrap ? t64->current_file_number + 1 + count : count;
    // With 5 entries and file 3 current, a wrapped search has last = 9 and tries 4, 0, 1, 2, 3;
    // without wrap it tries just 4. From -1, right after opening, it begins at 0.
    for (int step = t64->current_file_number + 1; step < last; step++) {
        int i = step % count;
        if (t64->entries[static_cast<std::size_t>(i)].entry_type == 1) {
            t64->current_file_number = i;
            t64->current_file_position = 0;
            return i;
        }
    }
    // Nothing found leaves the current file and its position untouched.
    return -1;
}

t64_file_record *t64_entry(t64_image *t64, int n)
{
    if (n < 0 || n >= static_cast<int>(t64->entries.size())) {
        return nullptr;
    }
    return &t64->entries[static_cast<std::size_t>(n)];
}

t64_file_record *t64_current_entry(t64_image *t64)
{
    if (t64->current_file_number < 0) {
        log_write_error(LOG_ERR, "T64: Negative file number.");
        return nullptr;
    }
    return t64_entry(t64, t64->current_file_number);
}

std::size_t t64_file_size(const t64_file_record &entry)
{
    // The cast makes the difference wrap: 0x0801 to 0x0A01 is 512 bytes, and 0xC000 to 0x0000, the
    // end of memory, is 16384.
    return static_cast<std::uint16_t>(entry.end_addr - entry.start_addr);
}

int t64_read(t64_image *t64, std::uint8_t *buffer, long length)
{
    // A negative file number is turned away here, before t64_current_entry would log an error for
    // it.
    if (t64->fd == nullptr || length < 0 || t64->current_file_number < 0) {
        return -1;
    }
    const t64_file_record *e = t64_current_entry(t64);
    if (e == nullptr) {
        return -1;
    }
    std::size_t size = t64_file_size(*e);
    // Comes before the test for length 0, so at the end of the file even an empty request returns
    // -1. A file of size 0 gives -1 at once.
    if (t64->current_file_position >= size) {
        return -1;
    }
    if (length == 0) {
        return 0;
    }
    // Each call seeks afresh from the entry's offset and the position reached, so nothing depends
    // on where the stream was left.
    if (std::fseek(t64->fd, static_cast<long>(e->contents + t64->current_file_position), SEEK_SET) != 0) {
        return 0;
    }
    std::size_t want = std::min(static_cast<std::size_t>(length), size - t64->current_file_position);
    std::size_t got = std::fread(buffer, 1, want, t64->fd);
    // Advances by what really arrived: if the image ends early, the next call tries again from
    // there.
    t64->current_file_position += got;
    return static_cast<int>(got);
}

} // namespace ktr
