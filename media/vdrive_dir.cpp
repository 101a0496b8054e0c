// Directory of the virtual drive: search cursor, directory growth, scratch, and the "$" listing.
#include "media/vdrive_dir.h"
#include "media/vdrive_rel.h"

#include "media/cbmdos.h"
#include "media/diskimage.h"
#include "core/lib.h"
#include "core/log.h"
#include "media/vdrive.h"
#include "media/vdrive_bam.h"
#include "media/vdrive_command.h"

#include <cstring>

namespace ktr {

namespace {

log_handle dir_log = LOG_ERR;

// Compared with the bytes already written, before the next 32-byte line is laid down: the header
// and 317 entries make 10176, so a 318th entry gives up. With the footer the longest listing is
// 10208 bytes, which the caller's buffer has to hold.
constexpr unsigned LISTING_LIMIT = 10175;

struct dir_candidates {
    int track;
    int first, last;
};

// Tells a first visit from a repeated one: false for a block outside the disk or one already
// marked in this search. search_seen gets its size in vdrive_dir_start_search, so a search has to
// be started first.
bool mark_seen(virtual_drive *record, int track, int sector)
{
    int index = vdrive_block_index(record, track, sector);
    if (index < 0 || record->search_seen[static_cast<unsigned>(index)]) {
        return false;
    }
    record->search_seen[static_cast<unsigned>(index)] = true;
    return true;
}

// Tries the format's directory sectors in rising order until vdrive_dir_new_block gets one, for
// example 18/1 to 18/18 and then 53/0 to 53/18 on a 1571. dir_buffer must hold the last block of
// the chain, because the link to the new block is written into it.
uint8_t *grow_directory(virtual_drive *record)
{
    dir_candidates list[2] = {};
    unsigned count = 1;
    switch (record->format) {
    case VDRIVE_FORMAT_1541:
    case VDRIVE_FORMAT_2040:
        list[0] = {18, 1, 18};
        break;
    case VDRIVE_FORMAT_1571:
        list[0] = {18, 1, 18};
        list[1] = {53, 0, 18};
        count = 2;
        break;
    case VDRIVE_FORMAT_1581:
        list[0] = {40, 3, 39};
        break;
    case VDRIVE_FORMAT_8050:
    case VDRIVE_FORMAT_8250:
        list[0] = {39, 1, 28};
        break;
    default:
        log_write_message(dir_log, "Unknown disk type %i.  Cannot find directory slot.", record->format);
        return nullptr;
    }
    for (unsigned i = 0; i < count; i++) {
        for (int s = list[i].first; s <= list[i].last; s++) {
            // Null stands for a sector in use, one outside the disk or a link that could not be
            // written. In each case dir_buffer is still the old last block, so the next sector can
            // be tried.
            uint8_t *entry = vdrive_dir_new_block(record, list[i].track, s);
            if (entry != nullptr) {
                return entry;
            }
        }
    }
    return nullptr;
}

// Copies no terminating zero, so the bytes behind the text keep what the line already holds there.
void put_text(uint8_t *dest, const char *text)
{
    std::memcpy(dest, text, std::strlen(text));
}

} // namespace

void vdrive_dir_module_init()
{
    dir_log = log_new_handle("VDriveDIR");
}

void vdrive_dir_unpad(uint8_t *bytes, unsigned n)
{
    for (unsigned i = 0; i < n; i++) {
        if (bytes[i] == 0xa0) {
            bytes[i] = ' ';
        }
    }
}

// Sets up the cursor shared by the functions below: search_track, search_sector and search_index
// name a slot, and dir_buffer holds that slot's block. The index starts at -1 because
// vdrive_dir_next_entry steps forward before it looks. Starting a search discards the one in
// progress.
int vdrive_dir_start_search(virtual_drive *record, const uint8_t *name, int length, int type)
{
    // A negative length leaves the old pattern in place, since a search for a free slot compares
    // no names.
    if (length > 0) {
        record->search_pattern = cbmdos_name_pattern(name, static_cast<unsigned>(length));
    } else if (length == 0) {
        record->search_pattern.fill(0xa0);  // an empty name matches only an empty name
    }
    record->search_length = length;
    record->search_type = type;
    record->search_index = -1;
    record->search_track = record->dir_track;
    record->search_sector = record->dir_sector;
    record->search_error = 0;
    record->search_seen.assign(static_cast<size_t>(vdrive_block_count(record)), false);
    if (record->image == nullptr) {
        record->search_error = CBMDOS_IPE_NOT_READY;
        return CBMDOS_IPE_NOT_READY;
    }
    mark_seen(record, record->search_track, record->search_sector);
    int r = diskimage_read_block(record->image, record->dir_buffer.data(), static_cast<unsigned>(record->search_track),
                                 static_cast<unsigned>(record->search_sector));
    // search_error makes each later vdrive_dir_next_entry return null until a new search starts,
    // while the caller still gets the raw read result.
    if (r != 0) {
        record->search_error = r < 0 ? CBMDOS_IPE_NOT_READY : r;
    }
    return r;
}

// Looks through the eight slots of dir_buffer, then follows the link in bytes 0-1. At the end of
// the chain a name search returns null, but a search for a free slot adds a block and returns its
// first slot.
const uint8_t *vdrive_dir_next_entry(virtual_drive *record)
{
    if (record->search_error != 0) {
        return nullptr;
    }
    record->search_index++;
    for (;;) {
        while (record->search_index >= 0 && record->search_index < 8) {
            const uint8_t *e = record->dir_buffer.data() + 32 * record->search_index;
            bool accept;
            if (record->search_length < 0) {
                accept = e[SLOT_TYPE_OFFSET] == 0;
            } else {
                // The mask drops the locked and closed bits, so a type byte of 0xC2 is found by a
                // search for type 2.
                accept = e[SLOT_TYPE_OFFSET] != 0 &&
                         (record->search_type == 0 || (e[SLOT_TYPE_OFFSET] & 7) == record->search_type) &&
                         cbmdos_name_match(record->search_pattern.data(), e + SLOT_NAME_OFFSET);
            }
            if (accept) {
                std::memcpy(record->found_entry.data(), e, 32);
                return record->found_entry.data();
            }
            record->search_index++;
        }
        int t = record->dir_buffer[0];
        int s = record->dir_buffer[1];
        if (t == 0) {
            break;
        }
        // A link out of the disk or back into the chain would make the search run away.
        if (!mark_seen(record, t, s)) {
            record->search_error = CBMDOS_IPE_ILLEGAL_TRACK_OR_SECTOR;
            vdrive_set_status(record, CBMDOS_IPE_ILLEGAL_TRACK_OR_SECTOR, t, s);
            return nullptr;
        }
        int r = diskimage_read_block(record->image, record->dir_buffer.data(), static_cast<unsigned>(t),
                                     static_cast<unsigned>(s));
        if (r != 0) {
            // Ends the directory; the cursor no longer stands on a block, so nothing may be written into it.
            record->search_error = r < 0 ? CBMDOS_IPE_NOT_READY : r;
            return nullptr;
        }
        // The cursor moves only after a good read, since vdrive_dir_write_current sends dir_buffer
        // to the block named here.
        record->search_track = t;
        record->search_sector = s;
        record->search_index = 0;
    }
    // Slot 8 does not exist, so after a null result another call skips the slot loop, meets the
    // zero link and ends here again.
    record->search_index = 8;
    if (record->search_length >= 0) {
        return nullptr;
    }
    uint8_t *entry = grow_directory(record);
    if (entry == nullptr) {
        return nullptr;
    }
    std::memcpy(record->found_entry.data(), entry, 32);
    return record->found_entry.data();
}

int vdrive_dir_write_current(virtual_drive *record)
{
    if (record->image == nullptr) {
        return -1;
    }
    return diskimage_write_block(record->image, record->dir_buffer.data(), static_cast<unsigned>(record->search_track),
                                 static_cast<unsigned>(record->search_sector));
}

// Writes just the old last block with its new link. The new block itself exists only in dir_buffer
// until vdrive_dir_write_current, and the sector's allocation only in the BAM in memory until that
// is written.
uint8_t *vdrive_dir_new_block(virtual_drive *record, int track, int sector)
{
    if (!vdrive_block_valid(record, track, sector) ||
        !vdrive_bam_take_sector(record->format, record->bam.data(), static_cast<unsigned>(track),
                                static_cast<unsigned>(sector))) {
        return nullptr;
    }
    // Kept so that a failed write can make the buffer the end of the chain again.
    uint8_t old_link[2] = {record->dir_buffer[0], record->dir_buffer[1]};
    record->dir_buffer[0] = static_cast<uint8_t>(track);
    record->dir_buffer[1] = static_cast<uint8_t>(sector);
    if (vdrive_dir_write_current(record) != 0) {
        record->dir_buffer[0] = old_link[0];
        record->dir_buffer[1] = old_link[1];
        vdrive_bam_release_sector(record->format, record->bam.data(), static_cast<unsigned>(track),
                                  static_cast<unsigned>(sector));
        return nullptr;
    }
    // Zeros make all eight slots free and end the chain here.
    record->dir_buffer.fill(0);
    record->dir_buffer[1] = 0xff;
    record->search_track = track;
    record->search_sector = sector;
    record->search_index = 0;
    mark_seen(record, track, sector);
    return record->dir_buffer.data();
}

// Searches for the name and type again, which puts the cursor and dir_buffer on the entry to be
// changed. A caller walking the directory has to start its own search anew afterwards.
int vdrive_dir_scratch_entry(virtual_drive *record, const uint8_t *entry)
{
    // The entry may be found_entry itself, which the search below overwrites.
    uint8_t copy[32];
    std::memcpy(copy, entry, 32);
    int length = 0;
    while (length < 16 && copy[SLOT_NAME_OFFSET + length] != 0xa0) {
        length++;
    }
    vdrive_dir_start_search(record, copy + SLOT_NAME_OFFSET, length, copy[SLOT_TYPE_OFFSET] & 7);
    const uint8_t *found = vdrive_dir_next_entry(record);
    if (found == nullptr) {
        return CBMDOS_IPE_NOT_FOUND;
    }
    vdrive_bam_release_chain(record, found[SLOT_FIRST_TRACK], found[SLOT_FIRST_SECTOR]);
    for (auto [track, sector] : vdrive_rel_side_chains(record, found[SLOT_SIDE_TRACK], found[SLOT_SIDE_SECTOR])) {
        vdrive_bam_release_chain(record, track, sector);
    }
    int result = vdrive_bam_write(record);
    // Clearing the type byte is enough to free the slot; the rest of the entry stays as it was.
    record->dir_buffer[32 * static_cast<unsigned>(record->search_index) + SLOT_TYPE_OFFSET] = 0;
    result |= vdrive_dir_write_current(record);
    return result;
}

namespace {

// The listing's first line: the disk name in reverse video and the ID.
void listing_header(const virtual_drive *record, uint8_t *l)
{
    const uint8_t *bam = record->bam.data();
    const uint8_t header[] = {0x01, 0x04, 0x01, 0x01, 0x00, 0x00, 0x12, '"'};
    std::memcpy(l, header, sizeof header);
    std::memcpy(l + 8, bam + record->name_offset, 16);
    vdrive_dir_unpad(l + 8, 16);
    l[24] = '"';
    l[25] = ' ';
    std::memcpy(l + 26, bam + record->id_offset, 5);
    vdrive_dir_unpad(l + 26, 5);
    l[31] = 0;
}

// One file's line: blocks, quoted name, '*' when never closed, type and '<' when locked.
void listing_entry(const uint8_t *e, uint8_t *l)
{
    unsigned blocks = e[SLOT_NR_BLOCKS] | (e[SLOT_NR_BLOCKS + 1] << 8);
    l[0] = 1;
    l[1] = 1;
    l[2] = static_cast<uint8_t>(blocks);
    l[3] = static_cast<uint8_t>(blocks >> 8);
    std::memset(l + 4, ' ', 27);
    l[31] = 0;
    // The block count is the BASIC line number, so fewer digits need more spaces to keep the names
    // in one column: 9 puts the quote at 7, 99 at 6 and 100 at 5. At most the lock mark lands on
    // 29, short of the closing zero.
    unsigned q = 4 + (blocks <= 9 ? 3 : blocks <= 99 ? 2 : 1);
    l[q] = '"';
    std::memcpy(l + q + 1, e + SLOT_NAME_OFFSET, 16);
    vdrive_dir_unpad(l + q + 1, 16);
    unsigned name_length = 16;
    // Just the padding at the end is cut, so the closing quote follows the name directly: TEST
    // with 12 blocks has its quotes at 6 and 11.
    while (name_length > 0 && e[SLOT_NAME_OFFSET + name_length - 1] == 0xa0) {
        name_length--;
    }
    l[q + 1 + name_length] = '"';
    uint8_t type_byte = e[SLOT_TYPE_OFFSET];
    l[q + 18] = (type_byte & CBMDOS_FT_CLOSED) ? ' ' : '*';
    const char *name = cbmdos_file_type_name(type_byte & 7);
    put_text(l + q + 19, name != nullptr ? name : "???");
    l[q + 22] = (type_byte & CBMDOS_FT_LOCKED) ? '<' : ' ';
}

// The last line: the free blocks.
void listing_footer(virtual_drive *record, uint8_t *l)
{
    unsigned free_blocks = static_cast<unsigned>(vdrive_bam_free_blocks(record));
    l[0] = 1;
    l[1] = 1;
    l[2] = static_cast<uint8_t>(free_blocks);
    l[3] = static_cast<uint8_t>(free_blocks >> 8);
    put_text(l + 4, "BLOCKS FREE.");
    std::memset(l + 16, ' ', 13);
    l[29] = 0;
    l[30] = 0;
    l[31] = 0;
}

} // namespace

int vdrive_dir_listing(virtual_drive *record, const uint8_t *pattern, int length, int type, uint8_t *out)
{
    if (length != 0 && pattern != nullptr) {
        if (length > 0 && pattern[0] == '$') {
            pattern++;
            length--;
        }
        if (length > 0 && pattern[0] == ':') {
            pattern++;
            length--;
        }
    }
    uint8_t *l = out;
    listing_header(record, l);
    l += 32;

    static const uint8_t star = '*';
    // An empty pattern has to become a star here: the search would take length 0 as an empty name
    // and -1 as a request for a free slot.
    if (length <= 0 || pattern == nullptr) {
        pattern = &star;
        length = 1;
    }
    vdrive_dir_start_search(record, pattern, length, type);
    const uint8_t *e;
    while ((e = vdrive_dir_next_entry(record)) != nullptr) {
        if (static_cast<unsigned>(l - out) > LISTING_LIMIT) {
            log_write_error(dir_log, "Directory too long: giving up.");
            return -1;
        }
        listing_entry(e, l);
        l += 32;
    }
    listing_footer(record, l);
    l += 32;
    return static_cast<int>(l - out);
}

} // namespace ktr
