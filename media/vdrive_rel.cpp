// Relative files of the virtual drive: side sectors, record positioning, byte reads and writes, growth and close.
//
// A record r of length L starts at byte r * L of the data; the data blocks hold 254 bytes each, and the d-th data
// block is listed in side sector d / 120 (counted over all groups) at entry d % 120.
#include "media/vdrive_rel.h"

#include "core/log.h"
#include "media/cbmdos.h"
#include "media/diskimage.h"
#include "media/vdrive.h"
#include "media/vdrive_bam.h"
#include "media/vdrive_channel.h"
#include "media/vdrive_command.h"
#include "media/vdrive_dir.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ktr {

namespace {

log_handle rel_log = LOG_ERR;

// Returned together with a byte: the last one of a record, or a substitute when there is nothing
// to read.
constexpr int STATUS_EOF = 0x40;
constexpr int STATUS_FAIL = 2;
constexpr uint8_t CARRIAGE_RETURN = 13;
constexpr uint8_t READ_ERROR_BYTE = 199;
// A block's 256 bytes less the two link bytes, so data runs from index 2 to 255.
constexpr unsigned DATA_BYTES = 254;
constexpr unsigned SIDE_POINTERS = 120;
constexpr unsigned GROUP_SIDES = 6;
// The group list starts at byte 3 of the super side sector with two bytes a group, so the last of
// 126 groups ends at byte 254.
constexpr unsigned MAX_GROUPS = 126;
// Stands in byte 2, where an ordinary side sector has its number from 0 to 5, so the two kinds can
// be told apart.
constexpr uint8_t SUPER_MARK = 0xFE;

// For the other formats the super side sector is built in memory alone: super_track stays 0 and
// finish_growth does not write it.
bool keeps_super_side_sector(int format)
{
    return format == VDRIVE_FORMAT_1581 || format == VDRIVE_FORMAT_8250;
}

// A link to a block outside the disk counts as a failed read. No status is set here, unlike in
// write_block, so the callers choose it.
bool read_block(virtual_drive *record, uint8_t *buffer, int track, int sector)
{
    return vdrive_block_valid(record, track, sector) &&
           diskimage_read_block(record->image, buffer, static_cast<unsigned>(track),
                                static_cast<unsigned>(sector)) == 0;
}

bool write_block(virtual_drive *record, const uint8_t *buffer, int track, int sector)
{
    if (diskimage_write_block(record->image, buffer, static_cast<unsigned>(track), static_cast<unsigned>(sector)) !=
        0) {
        vdrive_set_status(record, CBMDOS_IPE_WRITE_ERROR_VER, track, sector);
        return false;
    }
    return true;
}

// The pointer is good only until add_group resizes side_buffers.
uint8_t *side(vdrive_rel_fields &rel, unsigned k)
{
    return rel.side_buffers.data() + 256 * k;
}

unsigned side_slots(const vdrive_rel_fields &rel)
{
    return static_cast<unsigned>(rel.side_tracks.size());
}

// Keeps the four arrays the same length, six slots at a time. Track 0 marks a slot as unused until
// a side sector is read or created for it.
void add_group(vdrive_rel_fields &rel)
{
    const unsigned slots = side_slots(rel) + GROUP_SIDES;
    rel.side_buffers.resize(256 * slots, 0);
    rel.side_tracks.resize(slots, 0);
    rel.side_sectors.resize(slots, 0);
    rel.side_changed.resize(slots, false);
}

// The last side sector that exists, or -1.
int last_side(const vdrive_rel_fields &rel)
{
    for (unsigned k = side_slots(rel); k-- > 0;) {
        if (rel.side_tracks[k] != 0) {
            return static_cast<int>(k);
        }
    }
    return -1;
}

// A side sector that links on is full; the last one says in byte 1 where its list ends.
unsigned side_pointers(const uint8_t *buffer)
{
    if (buffer[0] != 0) {
        return SIDE_POINTERS;
    }
    return buffer[1] >= 17 ? std::min<unsigned>((buffer[1] - 15u) / 2u, SIDE_POINTERS) : 0;
}

// Counts each side sector before the last one as full: with side sector 1 as the last and 19 in
// its byte 1, the file has 120 + 2 = 122 data blocks.
unsigned data_blocks(vdrive_rel_fields &rel)
{
    const int last = last_side(rel);
    return last < 0 ? 0 : SIDE_POINTERS * static_cast<unsigned>(last) + side_pointers(side(rel, last));
}

// Data block 125 is entry 5 of side sector 1, at bytes 26 and 27. When the block is not listed,
// track and sector keep the caller's values.
bool data_block(vdrive_rel_fields &rel, unsigned d, int *track, int *sector)
{
    const unsigned k = d / SIDE_POINTERS, e = d % SIDE_POINTERS;
    if (k >= side_slots(rel) || rel.side_tracks[k] == 0 || e >= side_pointers(side(rel, k))) {
        return false;
    }
    *track = side(rel, k)[16 + 2 * e];
    *sector = side(rel, k)[17 + 2 * e];
    return true;
}

unsigned entry_blocks(const vdrive_channel &ch)
{
    return ch.entry[SLOT_NR_BLOCKS] | (ch.entry[SLOT_NR_BLOCKS + 1] << 8);
}

// Track 0 means the buffer holds no block, so there is nothing to write. A failed write has set
// the status by the time false comes back.
bool flush_data(virtual_drive *record, vdrive_channel &ch)
{
    if (!(ch.rel.flags & VDRIVE_REL_BUFFER_CHANGED) || ch.track == 0) {
        return true;
    }
    ch.rel.flags &= static_cast<uint8_t>(~VDRIVE_REL_BUFFER_CHANGED);
    return write_block(record, ch.buffer.data(), ch.track, ch.sector);
}

// Makes T/S the data buffer's block: the second buffer's block swaps in, any other is read.
bool load_data(virtual_drive *record, vdrive_channel &ch, int track, int sector)
{
    if (ch.track == track && ch.sector == sector) {
        return true;
    }
    vdrive_rel_fields &rel = ch.rel;
    if (!flush_data(record, ch)) {
        return false;
    }
    if (rel.next_track == track && rel.next_sector == sector) {
        std::swap(ch.buffer, rel.next_buffer);
        std::swap(ch.track, rel.next_track);
        std::swap(ch.sector, rel.next_sector);
        return true;
    }
    if (!read_block(record, ch.buffer.data(), track, sector)) {
        log_write_error(rel_log, "Cannot read track %i sector %i.", track, sector);
        // The failed read may have spoilt the buffer, and track 0 keeps it from being taken for a
        // block or flushed.
        ch.track = 0;
        ch.sector = 0;
        return false;
    }
    ch.track = track;
    ch.sector = sector;
    return true;
}

// The block the data buffer links to, in the second buffer; false for the file's last block or a failed read.
bool load_next(virtual_drive *record, vdrive_channel &ch)
{
    vdrive_rel_fields &rel = ch.rel;
    const int track = ch.buffer[0], sector = ch.buffer[1];
    if (track == 0) {
        return false;
    }
    if (rel.next_track == track && rel.next_sector == sector) {
        return true;
    }
    if (!read_block(record, rel.next_buffer.data(), track, sector)) {
        log_write_error(rel_log, "Cannot read track %i sector %i.", track, sector);
        rel.next_track = 0;
        rel.next_sector = 0;
        return false;
    }
    rel.next_track = track;
    rel.next_sector = sector;
    return true;
}

// Moves on to the linked block when the position has passed the data buffer's end.
bool move_to_next(virtual_drive *record, vdrive_channel &ch)
{
    if (!load_data(record, ch, ch.buffer[0], ch.buffer[1])) {
        return false;
    }
    ch.position -= static_cast<int>(DATA_BYTES);
    ch.length -= static_cast<int>(DATA_BYTES);
    ch.rel.record_end -= static_cast<int>(DATA_BYTES);
    return true;
}

// Index 256 is byte 2 of next_buffer, so load_next has to succeed before an index above 255 is
// asked for.
uint8_t record_byte(const vdrive_channel &ch, int index)
{
    return index < 256 ? ch.buffer[static_cast<unsigned>(index)]
                       : ch.rel.next_buffer[static_cast<unsigned>(index) - DATA_BYTES];
}

// A read stops at the record's last byte that is not 0, and never past the record's end.
bool shorten_record(virtual_drive *record, vdrive_channel &ch)
{
    // A record lies in this block and the next at most: a length from a damaged file reaches no further.
    int limit = std::min(ch.length, static_cast<int>(DATA_BYTES) + 255);
    // record_end is the index after the record, so more than 256 means that it reaches into the
    // linked block, whose bytes the loop below needs.
    if (ch.rel.record_end > 256 && ch.buffer[0] != 0 && !load_next(record, ch)) {
        return false;
    }
    if (ch.buffer[0] == 0) {
        limit = std::min(limit, 255);
    }
    while (limit > ch.position && record_byte(ch, limit) == 0) {
        limit--;
    }
    ch.length = std::max(limit, ch.position);
    return true;
}

// Steps 3 and 4 of a byte write: the record's bytes, crossing into the next block; false when nothing was stored.
bool put_byte(virtual_drive *record, vdrive_channel &ch, uint8_t data)
{
    vdrive_rel_fields &rel = ch.rel;
    if (ch.position > 255) {
        if (ch.buffer[0] == 0 || !move_to_next(record, ch)) {
            return false;
        }
    }
    if (ch.position >= rel.record_end) {
        vdrive_set_status(record, CBMDOS_IPE_OVERFLOW, 0, 0);
        return false;
    }
    ch.buffer[static_cast<unsigned>(ch.position++)] = data;
    rel.flags |= VDRIVE_REL_BUFFER_CHANGED | VDRIVE_REL_RECORD_WRITTEN;
    // The partial flag stays set until the last byte of the record is stored, and it is what makes
    // commit_record fill the rest.
    if (ch.position == rel.record_end) {
        rel.flags &= static_cast<uint8_t>(~VDRIVE_REL_RECORD_PARTIAL);
    } else {
        rel.flags |= VDRIVE_REL_RECORD_PARTIAL;
    }
    return true;
}

// A partly written record is filled with zeros up to its end.
void commit_record(virtual_drive *record, vdrive_channel &ch)
{
    vdrive_rel_fields &rel = ch.rel;
    if (rel.flags & VDRIVE_REL_RECORD_PARTIAL) {
        // put_byte follows the record into the next block, and its false ends the loop when no
        // further byte can be stored.
        while (ch.position < rel.record_end && put_byte(record, ch, 0)) {
        }
        rel.flags |= VDRIVE_REL_BUFFER_CHANGED;
    }
    rel.flags &= static_cast<uint8_t>(~(VDRIVE_REL_RECORD_PARTIAL | VDRIVE_REL_RECORD_WRITTEN));
}

// Lays new records over buffer[from..255]: each record's first byte 0xFF, the rest 0. `in_record` counts the
// bytes of the unfinished record; every record completed goes into the record count.
void fill_records(vdrive_rel_fields &rel, uint8_t *buffer, unsigned from, unsigned &in_record)
{
    for (unsigned i = from; i < 256; i++) {
        buffer[i] = in_record == 0 ? 0xFF : 0x00;
        if (++in_record == rel.record_length) {
            in_record = 0;
            rel.record_count++;
        }
    }
}

// Asked before each new block with the count from the directory entry, which includes the side
// sectors. An unknown format counts as full, so its files do not grow.
bool at_size_limit(const virtual_drive *record, unsigned blocks)
{
    switch (record->format) {
    case VDRIVE_FORMAT_1541:
    case VDRIVE_FORMAT_1571:
    case VDRIVE_FORMAT_2040:
        return blocks >= 706;
    case VDRIVE_FORMAT_8050:
        return blocks >= 726;
    case VDRIVE_FORMAT_1581:
        return blocks >= 3026;
    case VDRIVE_FORMAT_8250:
        return blocks > 4125;
    default:
        log_write_error(rel_log, "Unknown disk type %i.  Cannot determine max REL size.", record->format);
        return true;
    }
}

// Derives the count from the side sectors: 121 data blocks need two of them, making 123, or 124
// with a super side sector on disk.
unsigned file_blocks(vdrive_rel_fields &rel)
{
    const unsigned data = data_blocks(rel);
    return data + (data + SIDE_POINTERS - 1) / SIDE_POINTERS + (rel.super_track != 0 ? 1 : 0);
}

// Changes just the channel's copy of the entry; finish_growth brings it to the disk.
void set_entry_blocks(vdrive_channel &ch, unsigned blocks)
{
    ch.entry[SLOT_NR_BLOCKS] = static_cast<uint8_t>(blocks);
    ch.entry[SLOT_NR_BLOCKS + 1] = static_cast<uint8_t>(blocks >> 8);
}

void release_block(virtual_drive *record, int track, int sector)
{
    vdrive_bam_release_sector(record->format, record->bam.data(), static_cast<unsigned>(track),
                              static_cast<unsigned>(sector));
}

// The first data block of a file: the entry, the super side sector and, where the format keeps one on disk, its block.
bool start_chain(virtual_drive *record, unsigned channel, int data_track, int data_sector, int side_track,
                 int side_sector)
{
    vdrive_channel &ch = record->channels[channel];
    vdrive_rel_fields &rel = ch.rel;
    rel.super_buffer.fill(0);
    // The first side sector is named twice: bytes 0-1 link to it as the next block of the chain,
    // and bytes 3-4 list it as group 0.
    rel.super_buffer[0] = rel.super_buffer[3] = static_cast<uint8_t>(side_track);
    rel.super_buffer[1] = rel.super_buffer[4] = static_cast<uint8_t>(side_sector);
    rel.super_buffer[2] = SUPER_MARK;
    rel.super_changed = true;
    // The side sector's place is also where the search for the super side sector's own block
    // starts.
    int top_track = side_track, top_sector = side_sector;
    if (keeps_super_side_sector(record->format)) {
        if (vdrive_bam_take_next_sector(record, record->bam.data(), &top_track, &top_sector) < 0) {
            vdrive_set_status(record, CBMDOS_IPE_DISK_FULL, 0, 0);
            return false;
        }
        rel.super_track = top_track;
        rel.super_sector = top_sector;
    }
    ch.entry[SLOT_FIRST_TRACK] = static_cast<uint8_t>(data_track);
    ch.entry[SLOT_FIRST_SECTOR] = static_cast<uint8_t>(data_sector);
    ch.entry[SLOT_SIDE_TRACK] = static_cast<uint8_t>(top_track);
    ch.entry[SLOT_SIDE_SECTOR] = static_cast<uint8_t>(top_sector);
    vdrive_write_channel_entry(record, channel);
    return true;
}

// Lists a new data block: in the last side sector, or in a new one (a new group after six).
void list_data_block(vdrive_rel_fields &rel, bool new_side, int data_track, int data_sector, int side_track,
                     int side_sector)
{
    const int last = last_side(rel);
    if (!new_side) {
        uint8_t *buffer = side(rel, static_cast<unsigned>(last));
        const unsigned p = side_pointers(buffer);
        buffer[16 + 2 * p] = static_cast<uint8_t>(data_track);
        buffer[17 + 2 * p] = static_cast<uint8_t>(data_sector);
        // The index of the last used byte moves on by two: adding a second entry at 18 and 19
        // makes it 19.
        buffer[1] = static_cast<uint8_t>(2 * (p + 1) + 15);
        rel.side_changed[static_cast<unsigned>(last)] = true;
        return;
    }
    const unsigned k = static_cast<unsigned>(last + 1);
    // Growing moves side_buffers, so it has to come before a pointer into them is taken.
    if (k >= side_slots(rel)) {
        add_group(rel);
    }
    const unsigned group = k / GROUP_SIDES, place = k % GROUP_SIDES;
    uint8_t *buffer = side(rel, k);
    std::memset(buffer, 0, 256);
    rel.side_tracks[k] = static_cast<uint8_t>(side_track);
    rel.side_sectors[k] = static_cast<uint8_t>(side_sector);
    rel.side_changed[k] = true;
    // Bytes 4-15 of each side sector list all six of its group, so a new one has to be entered in
    // its predecessors too.
    for (unsigned i = group * GROUP_SIDES; i <= k; i++) {
        side(rel, i)[4 + 2 * place] = static_cast<uint8_t>(side_track);
        side(rel, i)[5 + 2 * place] = static_cast<uint8_t>(side_sector);
        rel.side_changed[i] = true;
    }
    if (place == 0) {
        rel.super_buffer[3 + 2 * group] = static_cast<uint8_t>(side_track);
        rel.super_buffer[4 + 2 * group] = static_cast<uint8_t>(side_sector);
        rel.super_changed = true;
    } else {
        // The new side sector takes the complete list from the first of its group, and its
        // predecessor gets the link. Groups are not linked to each other: the first of a group is
        // found through the super side sector alone.
        std::memcpy(buffer + 4, side(rel, group * GROUP_SIDES) + 4, 12);
        side(rel, k - 1)[0] = static_cast<uint8_t>(side_track);
        side(rel, k - 1)[1] = static_cast<uint8_t>(side_sector);
    }
    // One entry is in use. Byte 2 is the number within the group, which read_side_sectors checks
    // when the file is opened again.
    buffer[1] = 17;
    buffer[2] = static_cast<uint8_t>(place);
    buffer[3] = static_cast<uint8_t>(rel.record_length);
    buffer[16] = static_cast<uint8_t>(data_track);
    buffer[17] = static_cast<uint8_t>(data_sector);
}

// One new data block (and a side sector when one is needed) at the end of the file; false with the status set.
bool add_block(virtual_drive *record, unsigned channel)
{
    vdrive_channel &ch = record->channels[channel];
    vdrive_rel_fields &rel = ch.rel;
    uint8_t *bam = record->bam.data();
    const unsigned blocks = data_blocks(rel);
    int last_track = 0, last_sector = 0;
    int dt = 0, ds = 0;
    // The search for a free sector starts from the file's last block, or from the format's first
    // choice in an empty file.
    if (blocks > 0) {
        data_block(rel, blocks - 1, &last_track, &last_sector);
        dt = last_track;
        ds = last_sector;
    }
    if ((blocks > 0 ? vdrive_bam_take_next_sector(record, bam, &dt, &ds)
                    : vdrive_bam_take_first_sector(record, bam, &dt, &ds)) < 0) {
        vdrive_set_status(record, CBMDOS_IPE_DISK_FULL, 0, 0);
        return false;
    }
    const int last = last_side(rel);
    const bool new_side = last < 0 || side_pointers(side(rel, static_cast<unsigned>(last))) >= SIDE_POINTERS;
    int st = dt, ss = ds;
    // 126 groups of six allow 756 side sectors. The data sector is already taken at this point, so
    // it goes back when no side sector can be had.
    if (new_side && (side_slots(rel) >= GROUP_SIDES * MAX_GROUPS ||
                     vdrive_bam_take_next_sector(record, bam, &st, &ss) < 0)) {
        release_block(record, dt, ds);
        vdrive_set_status(record, CBMDOS_IPE_DISK_FULL, 0, 0);
        return false;
    }
    unsigned in_record = 0;
    if (blocks > 0) {
        if (!load_data(record, ch, last_track, last_sector)) {
            release_block(record, dt, ds);
            if (new_side) {
                release_block(record, st, ss);
            }
            vdrive_set_status(record, CBMDOS_IPE_ILLEGAL_TRACK_OR_SECTOR, last_track, last_sector);
            return false;
        }
        // In the last block byte 1 is the index of the last used byte, so it has to be read before
        // the link replaces it. The space behind it is filled with new records.
        const unsigned used = ch.buffer[1];
        ch.buffer[0] = static_cast<uint8_t>(dt);
        ch.buffer[1] = static_cast<uint8_t>(ds);
        fill_records(rel, ch.buffer.data(), used + 1, in_record);
        rel.flags |= VDRIVE_REL_BUFFER_CHANGED;
    } else if (!start_chain(record, channel, dt, ds, st, ss)) {
        release_block(record, dt, ds);
        release_block(record, st, ss);
        return false;
    }
    uint8_t block[256] = {};
    fill_records(rel, block, 2, in_record);
    // Points to the end of the last complete record: 54 bytes of an unfinished one give 201, and
    // the next growth starts over from 202.
    block[1] = static_cast<uint8_t>(255 - in_record);
    list_data_block(rel, new_side, dt, ds, st, ss);
    // Has to follow list_data_block, because the count is taken from the side sectors.
    set_entry_blocks(ch, file_blocks(rel));
    return write_block(record, block, dt, ds);
}

// Writes what growth changed: super side sector, side sectors, BAM and the entry's block count.
void finish_growth(virtual_drive *record, unsigned channel, unsigned old_blocks)
{
    vdrive_channel &ch = record->channels[channel];
    vdrive_rel_fields &rel = ch.rel;
    if (rel.super_changed && rel.super_track != 0) {
        write_block(record, rel.super_buffer.data(), rel.super_track, rel.super_sector);
    }
    rel.super_changed = false;
    for (unsigned k = 0; k < side_slots(rel); k++) {
        if (rel.side_changed[k]) {
            rel.side_changed[k] = false;
            write_block(record, side(rel, k), rel.side_tracks[k], rel.side_sectors[k]);
        }
    }
    vdrive_bam_write(record);
    if (entry_blocks(ch) != old_blocks) {
        vdrive_write_channel_entry(record, channel);
    }
}

// Reads the side sectors of every group the super side sector (on disk or built here) lists.
bool read_side_sectors(virtual_drive *record, vdrive_rel_fields &rel, int track, int sector)
{
    uint8_t top[256];
    if (!read_block(record, top, track, sector)) {
        log_write_error(rel_log, "Cannot read side sector.");
        return false;
    }
    if (top[2] == SUPER_MARK) {
        std::memcpy(rel.super_buffer.data(), top, 256);
        rel.super_track = track;
        rel.super_sector = sector;
    } else {
        rel.super_buffer.fill(0);
        rel.super_buffer[0] = rel.super_buffer[3] = static_cast<uint8_t>(track);
        rel.super_buffer[1] = rel.super_buffer[4] = static_cast<uint8_t>(sector);
        rel.super_buffer[2] = SUPER_MARK;
    }
    for (unsigned group = 0; group < MAX_GROUPS && rel.super_buffer[3 + 2 * group] != 0; group++) {
        add_group(rel);
        int t = rel.super_buffer[3 + 2 * group], s = rel.super_buffer[4 + 2 * group];
        // The bound of six stops a chain that links back into itself, and the number check below
        // rejects a side sector in the wrong place.
        for (unsigned place = 0; place < GROUP_SIDES && t != 0; place++) {
            const unsigned k = group * GROUP_SIDES + place;
            if (!read_block(record, side(rel, k), t, s)) {
                log_write_error(rel_log, "Cannot read side sector.");
                return false;
            }
            if (side(rel, k)[2] != place) {
                log_write_error(rel_log, "Side sector number do not match.");
                return false;
            }
            // Entered only after both checks, so last_side and data_block see no slot that failed
            // them.
            rel.side_tracks[k] = static_cast<uint8_t>(t);
            rel.side_sectors[k] = static_cast<uint8_t>(s);
            t = side(rel, k)[0];
            s = side(rel, k)[1];
        }
    }
    return true;
}

// Works from the last data block alone. With 100-byte records, one data block and 201 in byte 1,
// there are 201 - 1 = 200 bytes and so two records. A file without data blocks, or whose last
// block cannot be read, has none.
unsigned count_records(virtual_drive *record, vdrive_rel_fields &rel)
{
    const int last = last_side(rel);
    if (last < 0) {
        return 0;
    }
    const uint8_t *buffer = side(rel, static_cast<unsigned>(last));
    const unsigned n = side_pointers(buffer);
    if (n == 0) {
        return 0;
    }
    const int track = buffer[16 + 2 * (n - 1)], sector = buffer[17 + 2 * (n - 1)];
    uint8_t block[256];
    if (!read_block(record, block, track, sector)) {
        log_write_error(rel_log, "Cannot read relative file data sector.");
        vdrive_set_status(record, CBMDOS_IPE_ILLEGAL_TRACK_OR_SECTOR, track, sector);
        return 0;
    }
    const unsigned bytes = block[1] + (n - 1 + SIDE_POINTERS * static_cast<unsigned>(last)) * DATA_BYTES - 1;
    return bytes / rel.record_length;
}

int open_existing(virtual_drive *record, unsigned channel, const uint8_t *found, const char *name)
{
    vdrive_channel &ch = record->channels[channel];
    if ((found[SLOT_TYPE_OFFSET] & 7) != CBMDOS_FT_REL) {
        vdrive_set_status(record, CBMDOS_IPE_BAD_TYPE, 0, 0);
        return STATUS_FAIL;
    }
    const unsigned length = found[SLOT_RECORD_LENGTH];
    // Up to 254 bytes a record touches at most two blocks, which is what the data buffer and
    // next_buffer hold together.
    if (length < 2 || length > 254) {
        // Records cannot be laid out without a length.
        vdrive_set_status(record, CBMDOS_IPE_BAD_TYPE, 0, 0);
        return STATUS_FAIL;
    }
    log_write_message(LOG_DEFAULT, "Open existing REL file '%s' with record length %u on channel %u.", name, length,
                      channel);
    ch.entry.assign(found, found + 32);
    ch.rel.record_length = length;
    if (!read_side_sectors(record, ch.rel, found[SLOT_SIDE_TRACK], found[SLOT_SIDE_SECTOR])) {
        vdrive_set_status(record, CBMDOS_IPE_ILLEGAL_TRACK_OR_SECTOR, found[SLOT_SIDE_TRACK],
                          found[SLOT_SIDE_SECTOR]);
        return STATUS_FAIL;
    }
    return 0;
}

// Writes a directory entry without data blocks; vdrive_rel_open then grows the file to its first
// record.
int open_new(virtual_drive *record, unsigned channel, const cbmdos_open_request *request)
{
    vdrive_channel &ch = record->channels[channel];
    if (request->record_length == 0) {
        // Without a record length only an existing file can be opened.
        vdrive_set_status(record, CBMDOS_IPE_NOT_FOUND, 0, 0);
        return STATUS_FAIL;
    }
    if (record->image->read_only) {
        vdrive_set_status(record, CBMDOS_IPE_WRITE_PROTECT_ON, 0, 0);
        return STATUS_FAIL;
    }
    // Length -1 looks for a free slot and extends the directory when all are taken. Null is
    // therefore reported as a full disk.
    vdrive_dir_start_search(record, nullptr, -1, 0);
    if (vdrive_dir_next_entry(record) == nullptr) {
        vdrive_set_status(record, CBMDOS_IPE_DISK_FULL, 0, 0);
        return STATUS_FAIL;
    }
    log_write_message(LOG_DEFAULT, "Open new REL file '%s' with record length %i on channel %u.",
                      request->name.c_str(), request->record_length, channel);
    const unsigned name_length = std::min<unsigned>(static_cast<unsigned>(request->name.size()), 16);
    vdrive_new_file_entry(record, channel, reinterpret_cast<const uint8_t *>(request->name.data()), name_length,
                          CBMDOS_FT_REL | CBMDOS_FT_CLOSED);
    ch.entry[SLOT_RECORD_LENGTH] = static_cast<uint8_t>(request->record_length);
    // The entry's place is copied because the next directory search moves the cursor.
    ch.entry_track = static_cast<uint8_t>(record->search_track);
    ch.entry_sector = static_cast<uint8_t>(record->search_sector);
    ch.entry_index = static_cast<uint8_t>(record->search_index);
    // Bytes 0-1 are left out: in slot 0 they are the link of the directory block.
    std::memcpy(record->dir_buffer.data() + 32 * record->search_index + 2, ch.entry.data() + 2, 30);
    if (vdrive_dir_write_current(record) != 0) {
        vdrive_set_status(record, CBMDOS_IPE_WRITE_ERROR_VER, record->search_track, record->search_sector);
        return STATUS_FAIL;
    }
    ch.rel.record_length = static_cast<unsigned>(request->record_length);
    ch.rel.super_buffer.fill(0);
    ch.rel.super_buffer[2] = SUPER_MARK;
    // Six unused slots with track 0, so last_side gives -1 and the first add_block creates a side
    // sector.
    add_group(ch.rel);
    return 0;
}

// Null for a channel that is not open as a relative file; the public functions test this before
// they use the channel's buffers.
vdrive_channel *rel_channel(virtual_drive *record, unsigned channel)
{
    vdrive_channel &ch = record->channels[channel & 0x0f];
    return ch.mode == VDRIVE_MODE_RELATIVE ? &ch : nullptr;
}

} // namespace

// Lists the start of each chain to be released when a file is scratched; track 0 gives an empty
// list. Group 0 needs no pair of its own, since the super side sector links to it, but later
// groups are reached by no link.
std::vector<std::pair<int, int>> vdrive_rel_side_chains(virtual_drive *record, int track, int sector)
{
    std::vector<std::pair<int, int>> chains;
    if (track == 0) {
        return chains;
    }
    chains.emplace_back(track, sector);
    uint8_t top[256];
    if (keeps_super_side_sector(record->format) && read_block(record, top, track, sector) && top[2] == SUPER_MARK) {
        for (unsigned group = 1; group < MAX_GROUPS && top[3 + 2 * group] != 0; group++) {
            chains.emplace_back(top[3 + 2 * group], top[4 + 2 * group]);
        }
    }
    return chains;
}

void vdrive_rel_module_init()
{
    rel_log = log_new_handle("VDriveREL");
}

// Loads or creates the side sectors, derives the record count from them and ends on the first byte
// of record 1. The entry's place is taken from the directory cursor, so for an existing file no
// other search may come between finding it and this call.
int vdrive_rel_open(virtual_drive *record, unsigned channel, const cbmdos_open_request *request,
                    const uint8_t *found)
{
    vdrive_channel &ch = record->channels[channel];
    ch.rel = vdrive_rel_fields{};
    int r;
    if (found != nullptr) {
        ch.entry_track = static_cast<uint8_t>(record->search_track);
        ch.entry_sector = static_cast<uint8_t>(record->search_sector);
        ch.entry_index = static_cast<uint8_t>(record->search_index);
        r = open_existing(record, channel, found, request->name.c_str());
    } else {
        r = open_new(record, channel, request);
    }
    if (r != 0) {
        return r;
    }
    // Set before growing and positioning, because vdrive_rel_position refuses a channel that is
    // not in this mode.
    ch.mode = VDRIVE_MODE_RELATIVE;
    ch.buffer.assign(256, 0);
    ch.rel.next_buffer.assign(256, 0);
    ch.track = ch.sector = 0;
    ch.rel.record = 0;
    ch.rel.record_count = count_records(record, ch.rel);
    // Growing to record 0 gives a new file its first data block and side sector.
    if (found == nullptr && vdrive_rel_grow(record, channel, 0) != 0) {
        return STATUS_FAIL;
    }
    vdrive_rel_position(record, channel, 1, 0, 1);
    return 0;
}

// Record and byte numbers start at 1, and 0 is taken as 1; low 44 and high 1 select record 300.
// The record is found by calculation and the side sectors, without following the data chain.
int vdrive_rel_position(virtual_drive *record, unsigned channel, unsigned record_low, unsigned record_high,
                        unsigned byte_position)
{
    vdrive_channel *chp = rel_channel(record, channel);
    if (chp == nullptr) {
        return CBMDOS_IPE_NO_CHANNEL;
    }
    vdrive_channel &ch = *chp;
    vdrive_rel_fields &rel = ch.rel;
    const unsigned number = std::max(1u, record_low + 256 * record_high);
    const unsigned byte = std::max(1u, byte_position);
    if (byte - 1 >= rel.record_length) {
        log_write_message(rel_log, "Position larger than record!?");
        return CBMDOS_IPE_OVERFLOW;
    }
    // Stored even when the record does not exist yet, so that a later vdrive_rel_write grows the
    // file up to it. Record 1 of an empty file is no error.
    rel.record = number - 1;
    if (rel.record >= rel.record_count) {
        return number == 1 ? CBMDOS_IPE_OK : CBMDOS_IPE_NOT_EMPTY_REL;
    }
    commit_record(record, ch);
    log_write_message(LOG_DEFAULT, "Requested position %u, %u on channel %u.", number, byte, channel & 0x0f);
    // Record 300 of 100 bytes starts at byte 29900: data block 117, remainder 182, so index 184.
    // Its record_end is 284, which means that it runs on into block 118.
    const unsigned long offset = static_cast<unsigned long>(rel.record) * rel.record_length;
    int track = 0, sector = 0;
    if (!data_block(rel, static_cast<unsigned>(offset / DATA_BYTES), &track, &sector) ||
        !load_data(record, ch, track, sector)) {
        vdrive_set_status(record, CBMDOS_IPE_ILLEGAL_TRACK_OR_SECTOR, track, sector);
        return CBMDOS_IPE_ILLEGAL_TRACK_OR_SECTOR;
    }
    const int index = static_cast<int>(offset % DATA_BYTES) + 2;
    ch.position = index + static_cast<int>(byte) - 1;
    rel.record_end = index + static_cast<int>(rel.record_length);
    ch.length = rel.record_end - 1;
    shorten_record(record, ch);
    return CBMDOS_IPE_OK;
}

// Returns 0 while the record has more bytes and STATUS_EOF with its last one. The next block is
// fetched when the position has passed 255, not when the last byte of the old one is read.
int vdrive_rel_read(virtual_drive *record, uint8_t *data, unsigned channel)
{
    vdrive_channel *chp = rel_channel(record, channel);
    if (chp == nullptr) {
        return STATUS_FAIL;
    }
    vdrive_channel &ch = *chp;
    vdrive_rel_fields &rel = ch.rel;
    if (rel.record >= rel.record_count) {
        *data = CARRIAGE_RETURN;
        vdrive_set_status(record, CBMDOS_IPE_NOT_EMPTY_REL, 0, 0);
        return STATUS_EOF;
    }
    if (ch.position > 255 && ch.buffer[0] != 0 && !move_to_next(record, ch)) {
        *data = READ_ERROR_BYTE;
        return STATUS_EOF;
    }
    // In the last block byte 1 is the last used index, so a position behind it has no data.
    if (ch.buffer[0] == 0 && ch.position > ch.buffer[1]) {
        *data = CARRIAGE_RETURN;
        vdrive_set_status(record, CBMDOS_IPE_NOT_EMPTY_REL, 0, 0);
        return STATUS_EOF;
    }
    *data = ch.buffer[static_cast<unsigned>(ch.position)];
    if (ch.length > ch.position) {
        ch.position++;
        return 0;
    }
    // The record is done: the next read starts the next record.
    ch.position = rel.record_end;
    rel.record_end += static_cast<int>(rel.record_length);
    ch.length = rel.record_end - 1;
    rel.record++;
    if (rel.record < rel.record_count) {
        shorten_record(record, ch);
        log_write_message(LOG_DEFAULT, "Forced from read to position %u, 0 on channel %u.", rel.record + 1,
                          channel & 0x0f);
    }
    return STATUS_EOF;
}

// A write behind the last record first creates all records up to it. Apart from a wrong channel or
// a read-only image the result is 0, so a byte beyond the record's end shows only in the status.
int vdrive_rel_write(virtual_drive *record, uint8_t data, unsigned channel)
{
    vdrive_channel *chp = rel_channel(record, channel);
    if (chp == nullptr) {
        return STATUS_FAIL;
    }
    if (record->image->read_only) {
        vdrive_set_status(record, CBMDOS_IPE_WRITE_PROTECT_ON, 0, 0);
        return STATUS_FAIL;
    }
    vdrive_rel_fields &rel = chp->rel;
    if (rel.record >= rel.record_count && vdrive_rel_grow(record, channel & 0x0f, rel.record) != 0) {
        return 0;  // the byte is dropped; the status says why
    }
    put_byte(record, *chp, data);
    return 0;
}

// Closes a record that has received bytes and steps to the next, so the following bytes start a
// new record even if this one was not filled. Without written bytes the position stays.
void vdrive_rel_listen(virtual_drive *record, unsigned channel)
{
    vdrive_channel *chp = rel_channel(record, channel);
    if (chp == nullptr || !(chp->rel.flags & VDRIVE_REL_RECORD_WRITTEN)) {
        return;
    }
    vdrive_channel &ch = *chp;
    vdrive_rel_fields &rel = ch.rel;
    commit_record(record, ch);
    // May lie beyond 255; shorten_record and put_byte both deal with a position in the linked
    // block.
    ch.position = rel.record_end;
    rel.record_end += static_cast<int>(rel.record_length);
    ch.length = rel.record_end - 1;
    rel.record++;
    if (rel.record < rel.record_count && !shorten_record(record, ch)) {
        return;
    }
    log_write_message(LOG_DEFAULT, "Forced from write to position %u, 0 on channel %u.", rel.record + 1,
                      channel & 0x0f);
}

// The target counts from 0, so target 5 adds blocks until there are at least six records. One
// block can complete several, so the count may end up higher.
int vdrive_rel_grow(virtual_drive *record, unsigned channel, unsigned target)
{
    vdrive_channel &ch = record->channels[channel];
    vdrive_rel_fields &rel = ch.rel;
    // A partly written record is finished before the data buffer takes another block.
    commit_record(record, ch);
    const unsigned old_blocks = entry_blocks(ch);
    int result = 0;
    while (target >= rel.record_count) {
        if (at_size_limit(record, entry_blocks(ch))) {
            vdrive_set_status(record, CBMDOS_IPE_TOOLARGE, 0, 0);
            result = 1;
            break;
        }
        if (!add_block(record, channel)) {
            result = 1;
            break;
        }
    }
    // Done on failure too, since earlier rounds of the loop may have added blocks.
    finish_growth(record, channel, old_blocks);
    // add_block left the file's last block in the data buffer, so the position has to be worked
    // out again. vdrive_rel_position counts from 1, hence the added one.
    if (rel.record < rel.record_count) {
        vdrive_rel_position(record, channel, (rel.record + 1) & 0xff, (rel.record + 1) >> 8, 1);
    }
    return result;
}

// The record is padded first, as that changes the data buffer, which is then written. Side
// sectors, BAM and entry were already written when the file grew. Resetting the channel discards
// both buffers.
int vdrive_rel_close(virtual_drive *record, unsigned channel)
{
    vdrive_channel *chp = rel_channel(record, channel);
    if (chp == nullptr) {
        return 0;
    }
    log_write_message(LOG_DEFAULT, "VDrive REL close channel %u.", channel & 0x0f);
    commit_record(record, *chp);
    flush_data(record, *chp);
    *chp = vdrive_channel{};
    return 0;
}

} // namespace ktr
