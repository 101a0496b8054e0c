// Channels of the virtual drive: open, read, write, close, flush and listen for the 16 secondary addresses.
#include "media/vdrive_channel.h"

#include "media/cbmdos.h"
#include "media/diskimage.h"
#include "core/lib.h"
#include "core/log.h"
#include "media/vdrive.h"
#include "media/vdrive_bam.h"
#include "media/vdrive_command.h"
#include "media/vdrive_dir.h"
#include "media/vdrive_rel.h"

#include <cstdlib>
#include <cstring>

namespace ktr {

namespace {

// Holds LOG_ERR until vdrive_channel_module_init gives the module its own handle, so lines logged
// earlier still have a destination.
log_handle iec_log = LOG_ERR;

// Status values handed back to the bus side. STATUS_EOF goes with the last valid byte and is no
// failure in itself; the DOS error behind a STATUS_FAIL is read from the command channel.
constexpr int STATUS_EOF = 0x40;
constexpr int STATUS_FAIL = 2;
constexpr int STATUS_NO_NAME = 0x80;
// The byte a reader gets, together with STATUS_EOF, when the next block of a chain cannot be read.
constexpr uint8_t END_BYTE = 199;

// With no image attached this is false, so callers need no null check of their own before asking.
bool write_protected(const virtual_drive *record)
{
    return record->image != nullptr && record->image->read_only;
}

// Reading past the end still stores a defined byte, so the caller's variable does not keep an old
// value.
int drained(uint8_t *data)
{
    *data = CBMDOS_DRAINED_BYTE;
    return CBMDOS_STATUS_DRAINED;
}

// Replaces the whole channel by a default one, dropping buffer, entry and chain marks. Take what
// is still needed out of ch first: the close function keeps its result in a local for that reason.
void release_channel(vdrive_channel &ch)
{
    ch = vdrive_channel{};
}

// The block count is stored low byte first: bytes 0x2c 0x01 give 0x12c, that is 300 blocks.
unsigned entry_blocks(const vdrive_channel &ch)
{
    return ch.entry[SLOT_NR_BLOCKS] | (ch.entry[SLOT_NR_BLOCKS + 1] << 8);
}

void set_entry_blocks(vdrive_channel &ch, unsigned blocks)
{
    ch.entry[SLOT_NR_BLOCKS] = static_cast<uint8_t>(blocks);
    ch.entry[SLOT_NR_BLOCKS + 1] = static_cast<uint8_t>(blocks >> 8);
}

// Marks T/S as read by the channel's chain; false (with status 66) when it is outside the disk or was read before.
bool chain_step(virtual_drive *record, vdrive_channel &ch, int track, int sector)
{
    // chain_seen must already hold vdrive_block_count flags, which the functions that open a chain
    // see to before the first step.
    int index = vdrive_block_index(record, track, sector);
    if (index < 0 || ch.chain_seen[static_cast<unsigned>(index)]) {
        vdrive_set_status(record, CBMDOS_IPE_ILLEGAL_TRACK_OR_SECTOR, track, sector);
        return false;
    }
    // Since a block is accepted once per open, a chain that links back into itself ends with an
    // error after at most as many steps as the disk has blocks, instead of looping for ever.
    ch.chain_seen[static_cast<unsigned>(index)] = true;
    return true;
}

// Reads T/S into the channel's buffer; false with the DOS status set when the block cannot be read.
bool read_chain_block(virtual_drive *record, vdrive_channel &ch, int track, int sector)
{
    if (!chain_step(record, ch, track, sector)) {
        return false;
    }
    int r = diskimage_read_block(record->image, ch.buffer.data(), static_cast<unsigned>(track),
                                 static_cast<unsigned>(sector));
    // A negative result means the image could not deliver at all and becomes "not ready"; a
    // positive one is already a DOS error code and is passed on as it is.
    if (r != 0) {
        vdrive_set_status(record, r < 0 ? CBMDOS_IPE_NOT_READY : r, track, sector);
        return false;
    }
    // The position moves on only after a good read, so after a failure track and sector still name
    // the last block read.
    ch.track = track;
    ch.sector = sector;
    return true;
}

// Append: walks the file to its last block, counting blocks; 0 or 2.
int open_for_append(virtual_drive *record, vdrive_channel &ch, const uint8_t *entry)
{
    ch.mode = VDRIVE_MODE_SEQUENTIAL;
    ch.buffer.assign(256, 0);
    ch.entry.assign(entry, entry + 32);
    // The channel's copy loses the closed bit, and open_for_writing puts that copy in the
    // directory. The file thus shows as unclosed until vdrive_channel_close sets the bit again.
    ch.entry[SLOT_TYPE_OFFSET] &= static_cast<uint8_t>(~CBMDOS_FT_CLOSED);
    ch.chain_seen.assign(static_cast<size_t>(vdrive_block_count(record)), false);
    int track = entry[SLOT_FIRST_TRACK];
    int sector = entry[SLOT_FIRST_SECTOR];
    // A file without blocks has nothing to walk. Track 0 tells vdrive_write_file_block to take a
    // first sector when the first block is written.
    if (track == 0) {
        set_entry_blocks(ch, 0);
        ch.track = 0;
        ch.sector = 0;
        ch.position = 2;
        return 0;
    }
    // Starts at minus one in 16 bits so that the last block is left out: it is written again later
    // and vdrive_write_file_block counts it then. For three blocks the count runs 0xffff, 0, 1, 2,
    // and closing the file makes it 3.
    unsigned blocks = 0xffff;
    for (;;) {
        if (!read_chain_block(record, ch, track, sector)) {
            release_channel(ch);
            return STATUS_FAIL;
        }
        blocks = (blocks + 1) & 0xffff;
        if (ch.buffer[0] == 0) {
            break;
        }
        track = ch.buffer[0];
        sector = ch.buffer[1];
    }
    set_entry_blocks(ch, blocks);
    // In a last block byte 1 is the index of the last used byte, so new data goes one after it.
    // With byte 1 at 255 the position becomes 256, and the next write first sends the full block
    // out.
    ch.position = ch.buffer[1] + 1;
    return 0;
}

} // namespace

void vdrive_channel_module_init()
{
    iec_log = log_new_handle("VDriveIEC");
}

// Opens a chain for reading from a given block, which also serves for the directory's own blocks.
// The caller sets ch.access, since read_sequential refuses any channel not opened for reading.
int vdrive_open_block_chain(virtual_drive *record, unsigned channel, int track, int sector)
{
    vdrive_channel &ch = record->channels[channel];
    // The mode is set before the first read because the close on failure goes by it: a channel
    // still marked free would return at once and keep its buffers.
    ch.mode = VDRIVE_MODE_SEQUENTIAL;
    ch.position = 2;
    ch.buffer.assign(256, 0);
    ch.chain_seen.assign(static_cast<size_t>(vdrive_block_count(record)), false);
    if (!read_chain_block(record, ch, track, sector)) {
        vdrive_channel_close(record, channel);
        return STATUS_FAIL;
    }
    vdrive_remember_read_block(record, track, sector, ch.buffer.data());
    return 0;
}

// Prepares the entry and an empty buffer in memory; nothing reaches the disk here. The type is
// stored as passed, and the sector the file starts in is filled in by vdrive_write_file_block.
void vdrive_new_file_entry(virtual_drive *record, unsigned channel, const uint8_t *name, unsigned length, int type)
{
    vdrive_channel &ch = record->channels[channel];
    ch.entry.assign(32, 0);
    auto field = cbmdos_name_pattern(name, length);
    std::memcpy(ch.entry.data() + SLOT_NAME_OFFSET, field.data(), 16);
    ch.entry[SLOT_TYPE_OFFSET] = static_cast<uint8_t>(type);
    ch.buffer.assign(256, 0);
    ch.mode = VDRIVE_MODE_SEQUENTIAL;
    // Bytes 0 and 1 of a block hold the link to the next one, so data starts at 2 and a block
    // carries at most 254 bytes.
    ch.position = 2;
}

// Reads the directory block afresh and changes one entry in it, so the other entries keep whatever
// was written to them since this channel was opened. Returns 0 or a nonzero failure; the caller
// sets the DOS status.
int vdrive_write_channel_entry(virtual_drive *record, unsigned channel)
{
    vdrive_channel &ch = record->channels[channel];
    uint8_t block[256];
    if (diskimage_read_block(record->image, block, ch.entry_track, ch.entry_sector) != 0) {
        return -1;
    }
    // The first two bytes of the slot are left alone, since in slot 0 they are the block's link.
    // Index 3 covers bytes 98 to 127.
    std::memcpy(block + 32 * ch.entry_index + 2, ch.entry.data() + 2, 30);
    return diskimage_write_block(record->image, block, ch.entry_track, ch.entry_sector);
}

// Writes the channel's buffer to its current sector. A last_position of 512 means a full block
// with more to follow; any other value is one past the last used byte and ends the chain. Sectors
// are taken in the in-memory BAM alone, which vdrive_channel_close writes out.
int vdrive_write_file_block(virtual_drive *record, unsigned channel, int last_position)
{
    vdrive_channel &ch = record->channels[channel];
    uint8_t *bam = record->bam.data();
    if (ch.track == 0) {
        int t = 0, s = 0;
        if (vdrive_bam_take_first_sector(record, bam, &t, &s) < 0) {
            vdrive_set_status(record, CBMDOS_IPE_DISK_FULL, 0, 0);
            return -1;
        }
        ch.track = t;
        ch.sector = s;
        // While replacing, the new start goes into the replace fields and the old start stays in
        // its place, because the close needs it to release the old chain.
        bool replace = ch.flags & VDRIVE_FLAG_REPLACE;
        ch.entry[replace ? SLOT_REPLACE_TRACK : SLOT_FIRST_TRACK] = static_cast<uint8_t>(t);
        ch.entry[replace ? SLOT_REPLACE_SECTOR : SLOT_FIRST_SECTOR] = static_cast<uint8_t>(s);
        // Counting restarts with the first sector, so a replaced file does not carry over the size
        // of the old one.
        set_entry_blocks(ch, 0);
    }
    if (last_position == 512) {
        // The successor has to be taken before this block is written, because its address is the
        // link stored in the block. The search starts from the current sector.
        int t = ch.track, s = ch.sector;
        if (vdrive_bam_take_next_sector(record, bam, &t, &s) < 0) {
            vdrive_set_status(record, CBMDOS_IPE_DISK_FULL, 0, 0);
            return -1;
        }
        ch.buffer[0] = static_cast<uint8_t>(t);
        ch.buffer[1] = static_cast<uint8_t>(s);
        if (diskimage_write_block(record->image, ch.buffer.data(), static_cast<unsigned>(ch.track),
                                  static_cast<unsigned>(ch.sector)) != 0) {
            vdrive_set_status(record, CBMDOS_IPE_WRITE_ERROR_VER, ch.track, ch.sector);
            return -1;
        }
        // From here the channel stands on the new sector, which gets its contents with the next
        // call. The caller sets the position back to 2.
        ch.track = t;
        ch.sector = s;
    } else {
        // Link track 0 marks the last block, and byte 1 is the index of its last used byte. With
        // ten data bytes the position is 12, so 11 is stored.
        ch.buffer[0] = 0;
        ch.buffer[1] = static_cast<uint8_t>(last_position - 1);
        if (diskimage_write_block(record->image, ch.buffer.data(), static_cast<unsigned>(ch.track),
                                  static_cast<unsigned>(ch.sector)) != 0) {
            vdrive_set_status(record, CBMDOS_IPE_WRITE_ERROR_VER, ch.track, ch.sector);
            return -1;
        }
    }
    set_entry_blocks(ch, (entry_blocks(ch) + 1) & 0xffff);
    return 0;
}

namespace {

// The file name of an open request as the DOS uses it.
struct open_name {
    const uint8_t *raw;   // the text as sent: '#', '$' and '@' lead it
    bool replace;         // "@..." replaces an existing file
    const uint8_t *cbm;   // the name without drive part and '@'
    unsigned length;      // at most 16
};

// The result points into the request's name or text and owns nothing, so the request must outlive
// it.
open_name name_of(const cbmdos_open_request &request, const uint8_t *name)
{
    open_name n{};
    n.raw = request.text != nullptr && request.text_length > 0 ? request.text : name;
    n.replace = n.raw != nullptr && n.raw[0] == '@';
    n.cbm = reinterpret_cast<const uint8_t *>(request.name.data());
    n.length = static_cast<unsigned>(request.name.size());
    // The '@' is removed just where it still leads the parsed name: "@NAME" becomes "NAME" with
    // length 4. The replace flag was taken from the raw text before, so it is kept.
    if (n.replace && n.length > 0 && n.cbm[0] == '@') {
        n.cbm++;  // "@NAME" without a drive part
        n.length--;
    }
    if (n.length > 16) {
        n.length = 16;
    }
    return n;
}

// Opening the command channel sends its name as a command line.
int open_command_channel(virtual_drive *record, const uint8_t *name, unsigned length)
{
    int result = 0;
    for (unsigned i = 0; i < length; i++) {
        // The bytes are only collected here; the command runs in vdrive_channel_flush. The result
        // is that of the last byte, and an empty name returns 0 without touching a collected line.
        result = vdrive_channel_write(record, name[i], VDRIVE_COMMAND_CHANNEL);
    }
    if (length > 0) {
        record->channels[VDRIVE_COMMAND_CHANNEL].access = 1;
    }
    return result;
}

// "#": a block buffer for the block commands.
int open_direct(vdrive_channel &ch)
{
    ch.mode = VDRIVE_MODE_DIRECT;
    ch.buffer.assign(256, 0);
    // Reading starts at byte 1, and vdrive_channel_read returns there after byte 255.
    ch.position = 1;
    ch.length = 256;
    return 0;
}

// "$": on secondary 0 the listing as a program, on any other the directory's blocks as a file.
int open_directory(virtual_drive *record, vdrive_channel &ch, unsigned secondary, const open_name &n)
{
    if (secondary != 0) {
        ch.access = VDRIVE_ACCESS_READ;
        return vdrive_open_block_chain(record, secondary, record->dir_track, 0);
    }
    // The whole listing is built at open time, so later changes to the directory do not show in a
    // listing being read. Here length is a byte count, and reading stops when position reaches it.
    ch.mode = VDRIVE_MODE_BUFFER_READ;
    ch.buffer.assign(VDRIVE_LISTING_SIZE, 0);
    int count = vdrive_dir_listing(record, n.cbm, static_cast<int>(n.length), 0, ch.buffer.data());
    if (count < 0) {
        release_channel(ch);
        vdrive_set_status(record, CBMDOS_IPE_NOT_FOUND, 0, 0);
        return STATUS_FAIL;
    }
    ch.length = count;
    ch.position = 0;
    return 0;
}

// A relative file, new or found; a file of another type or record length under the name is refused.
int open_relative(virtual_drive *record, vdrive_channel &ch, unsigned secondary, cbmdos_open_request *request,
                  const uint8_t *found)
{
    // Both refusals come before the channel is given a mode, so it is still free and needs no
    // release.
    if (found != nullptr && (found[SLOT_TYPE_OFFSET] & 7) != CBMDOS_FT_REL) {
        vdrive_set_status(record, CBMDOS_IPE_BAD_TYPE, 0, 0);
        return STATUS_FAIL;
    }
    // A request with record length 0 accepts the length the file has. With a file of length 80, a
    // request for 0 or 80 goes on and one for 100 is refused.
    if (found != nullptr && request->record_length != 0 && request->record_length != found[SLOT_RECORD_LENGTH]) {
        vdrive_set_status(record, CBMDOS_IPE_NOT_EMPTY_REL, 0, 0);
        return STATUS_FAIL;
    }
    int r = vdrive_rel_open(record, secondary, request, found);
    if (r != 0) {
        release_channel(ch);
    }
    return r;
}

// The entry a written file goes into: the found one to append or replace, or a new one. 0 or 2.
int take_write_entry(virtual_drive *record, vdrive_channel &ch, unsigned secondary,
                     const cbmdos_open_request &request, const open_name &n, const uint8_t *found)
{
    // Without '@' an existing file can only be extended: plain write access is refused. With '@'
    // the found file is replaced, even when append access was asked for.
    if (found != nullptr && !n.replace) {
        if (request.access == VDRIVE_ACCESS_WRITE) {
            release_channel(ch);
            vdrive_set_status(record, CBMDOS_IPE_FILE_EXISTS, 0, 0);
            return STATUS_FAIL;
        }
        return open_for_append(record, ch, found) != 0 ? STATUS_FAIL : 0;
    }
    if (found != nullptr) {
        ch.buffer.assign(256, 0);
        ch.position = 2;
        ch.mode = VDRIVE_MODE_SEQUENTIAL;
        // The full entry is copied, old start included. It stays unchanged on the disk until the
        // close, so until then the directory still leads to the old contents.
        ch.entry.assign(found, found + 32);
        ch.flags |= VDRIVE_FLAG_REPLACE;
    } else {
        // Reached for any name not found, so appending to or replacing a missing file creates it.
        vdrive_new_file_entry(record, secondary, n.cbm, n.length, request.file_type);
        // This second search looks for a directory slot, not a name. It leaves the search position
        // on the slot to be used, which open_for_writing then copies; null means that there was
        // none.
        vdrive_dir_start_search(record, nullptr, -1, 0);
        if (vdrive_dir_next_entry(record) == nullptr) {
            release_channel(ch);
            vdrive_set_status(record, CBMDOS_IPE_DISK_FULL, 0, 0);
            return STATUS_FAIL;
        }
    }
    // Track 0 means that no sector has been taken yet. The append path has returned above, as it
    // must keep the last block it walked to.
    ch.track = 0;
    ch.sector = 0;
    return 0;
}

// Write, append or replace: the channel takes its entry, and a new file shows at once, not closed.
int open_for_writing(virtual_drive *record, vdrive_channel &ch, unsigned secondary,
                     const cbmdos_open_request &request, const open_name &n, const uint8_t *found)
{
    // Tested before the entry is taken, so a protected disk leaves both channel and directory as
    // they were.
    if (write_protected(record)) {
        vdrive_set_status(record, CBMDOS_IPE_WRITE_PROTECT_ON, 0, 0);
        return STATUS_FAIL;
    }
    if (take_write_entry(record, ch, secondary, request, n, found) != 0) {
        return STATUS_FAIL;
    }
    // The search position belongs to the drive and changes with the next search for any channel.
    // The channel keeps its own copy to find its entry again at close.
    ch.entry_track = static_cast<uint8_t>(record->search_track);
    ch.entry_sector = static_cast<uint8_t>(record->search_sector);
    ch.entry_index = static_cast<uint8_t>(record->search_index);
    // New and appended files write their unclosed entry now; a replaced one waits for the close.
    if (!(ch.flags & VDRIVE_FLAG_REPLACE)) {
        uint8_t *slot = record->dir_buffer.data() + 32 * record->search_index;
        std::memcpy(slot + 2, ch.entry.data() + 2, 30);
        if (vdrive_dir_write_current(record) != 0) {
            release_channel(ch);
            vdrive_set_status(record, CBMDOS_IPE_WRITE_ERROR_VER, record->search_track, record->search_sector);
            return STATUS_FAIL;
        }
    }
    return 0;
}

// A file by name: looked up, then opened as a relative file, for writing or for reading.
int open_file(virtual_drive *record, vdrive_channel &ch, unsigned secondary, cbmdos_open_request *request,
              const open_name &n)
{
    const int access = request->access;
    const bool writing = access == VDRIVE_ACCESS_WRITE || access == VDRIVE_ACCESS_APPEND;
    // A relative file is looked for under any type, so that a file of another type with its name is a mismatch.
    const bool any_type = access == VDRIVE_ACCESS_WRITE || request->file_type == CBMDOS_FT_REL;
    vdrive_dir_start_search(record, n.cbm, static_cast<int>(n.length), any_type ? 0 : request->file_type);
    // Deleted entries are passed over. The loop stops with the search position on the file found,
    // and open_for_writing relies on that when it appends or replaces.
    const uint8_t *found;
    while ((found = vdrive_dir_next_entry(record)) != nullptr && (found[SLOT_TYPE_OFFSET] & 7) == CBMDOS_FT_DEL) {
    }
    ch.access = access;
    // A relative file found under the name is opened as one even if the request did not ask for
    // that type.
    if (request->file_type == CBMDOS_FT_REL || (found != nullptr && (found[SLOT_TYPE_OFFSET] & 7) == CBMDOS_FT_REL)) {
        return open_relative(record, ch, secondary, request, found);
    }
    if (writing) {
        return open_for_writing(record, ch, secondary, *request, n, found);
    }
    if (found == nullptr) {
        release_channel(ch);
        vdrive_set_status(record, CBMDOS_IPE_NOT_FOUND, 0, 0);
        return STATUS_FAIL;
    }
    return vdrive_open_block_chain(record, secondary, found[SLOT_FIRST_TRACK], found[SLOT_FIRST_SECTOR]);
}

} // namespace

// Takes either a raw name, parsed here, or a finished request, in which case name, length and
// secondary come from the request and the arguments are ignored. Returns 0, or a nonzero status
// with the details mostly left in the DOS status.
int vdrive_channel_open(virtual_drive *record, const uint8_t *name, unsigned length, unsigned secondary,
                        cbmdos_open_request *request)
{
    if (request != nullptr) {
        name = reinterpret_cast<const uint8_t *>(request->name.data());
        length = request->name_length < 16 ? request->name_length : 16;
        secondary = request->secondary;
    } else if ((name == nullptr || length == 0) && secondary != VDRIVE_COMMAND_CHANNEL) {
        return STATUS_NO_NAME;
    }
    secondary &= 0x0f;
    // With no image attached the command channel and "#" buffers can still be opened, as neither
    // needs a disk to open.
    if (record->image == nullptr && secondary != VDRIVE_COMMAND_CHANNEL && (length == 0 || name[0] != '#')) {
        vdrive_set_status(record, CBMDOS_IPE_NOT_READY, 18, 0);
        log_write_message(iec_log, "Drive not ready.");
        return STATUS_FAIL;
    }
    // Branches off before the status is cleared below, so opening the command channel to read an
    // error does not itself wipe that error out.
    if (secondary == VDRIVE_COMMAND_CHANNEL) {
        return open_command_channel(record, name, length);
    }

    vdrive_set_status(record, 0, 0, 0);
    vdrive_channel &ch = record->channels[secondary];
    // An open channel is not closed implicitly; the caller has to close it before opening it
    // again.
    if (ch.mode != VDRIVE_MODE_FREE) {
        vdrive_set_status(record, CBMDOS_IPE_NO_CHANNEL, 0, 0);
        return STATUS_FAIL;
    }
    // Lives to the end of the function because request and the open_name both point into it while
    // the file is being opened.
    cbmdos_open_request parsed{};
    if (request == nullptr) {
        parsed.text = name;
        parsed.text_length = length;
        parsed.secondary = secondary;
        int r = cbmdos_parse_name(&parsed);
        if (r != 0) {
            // The bus sees the failure; the command channel says why.
            vdrive_set_status(record, r, 0, 0);
            return STATUS_FAIL;
        }
        request = &parsed;
    }
    const open_name n = name_of(*request, name);
    if (n.raw != nullptr && n.raw[0] == '#') {
        return open_direct(ch);
    }
    ch.flags = 0;
    if (n.raw != nullptr && n.raw[0] == '$') {
        return open_directory(record, ch, secondary, n);
    }
    return open_file(record, ch, secondary, request, n);
}

// Closing is what completes a written file: last block, then directory entry, then the old chain
// of a replaced file, then the BAM. Channels that only read are just released.
int vdrive_channel_close(virtual_drive *record, unsigned secondary)
{
    secondary &= 0x0f;
    vdrive_channel &ch = record->channels[secondary];
    switch (ch.mode) {
    case VDRIVE_MODE_FREE:
        return 0;
    case VDRIVE_MODE_BUFFER_READ:
    case VDRIVE_MODE_DIRECT:
        release_channel(ch);
        return 0;
    case VDRIVE_MODE_SEQUENTIAL: {
        // Nothing is pending for a reader, nor for a chain opened without an entry of its own.
        if (ch.access == VDRIVE_ACCESS_READ || ch.entry.empty()) {
            release_channel(ch);
            return 0;
        }
        if (write_protected(record)) {
            vdrive_set_status(record, CBMDOS_IPE_WRITE_PROTECT_ON, 0, 0);
            return STATUS_FAIL;
        }
        if (vdrive_write_file_block(record, secondary, ch.position) < 0) {
            // The entry stays unclosed (validation removes it); the blocks taken are kept in the BAM.
            vdrive_bam_write(record);
            release_channel(ch);
            return STATUS_FAIL;
        }
        // The closed bit is set only once the last block has been written, so an interrupted write
        // leaves an entry that shows as unclosed.
        ch.entry[SLOT_TYPE_OFFSET] |= CBMDOS_FT_CLOSED;
        int old_track = 0, old_sector = 0;
        // The new start moves into the normal fields and the old one is remembered for release.
        // The replace fields are zeroed so that no stale address goes to the disk.
        if (ch.flags & VDRIVE_FLAG_REPLACE) {
            old_track = ch.entry[SLOT_FIRST_TRACK];
            old_sector = ch.entry[SLOT_FIRST_SECTOR];
            ch.entry[SLOT_FIRST_TRACK] = ch.entry[SLOT_REPLACE_TRACK];
            ch.entry[SLOT_FIRST_SECTOR] = ch.entry[SLOT_REPLACE_SECTOR];
            ch.entry[SLOT_REPLACE_TRACK] = 0;
            ch.entry[SLOT_REPLACE_SECTOR] = 0;
        }
        int result = 0;
        // The entry is written before the old chain is released: if this write fails, the old
        // blocks stay in use, as the entry on the disk may still lead to them.
        if (vdrive_write_channel_entry(record, secondary) != 0) {
            vdrive_set_status(record, CBMDOS_IPE_WRITE_ERROR_VER, ch.entry_track, ch.entry_sector);
            result = STATUS_FAIL;
        } else if (old_track != 0) {
            vdrive_bam_release_chain(record, old_track, old_sector);
        }
        // The BAM is written even after a failed entry, but an error already reported is not
        // overwritten by a second one.
        if (vdrive_bam_write(record) != 0 && result == 0) {
            vdrive_set_status(record, CBMDOS_IPE_WRITE_ERROR_VER, record->bam_track, record->bam_sector);
            result = STATUS_FAIL;
        }
        release_channel(ch);
        return result;
    }
    case VDRIVE_MODE_RELATIVE:
        return vdrive_rel_close(record, secondary);
    // The command channel stays in its mode and has its status cleared, so it can be used again
    // without being opened.
    case VDRIVE_MODE_COMMAND:
        vdrive_set_status(record, 0, 0, 0);
        return 0;
    default:
        log_write_message(iec_log, "Fatal: unknown floppy-close-mode: %i.", ch.mode);
        return 0;
    }
}

namespace {

// The next byte of a file opened for reading, reading on along the chain at a block's end.
int read_sequential(virtual_drive *record, vdrive_channel &ch, uint8_t *data)
{
    if (ch.access != VDRIVE_ACCESS_READ) {
        return STATUS_FAIL;
    }
    // A nonzero byte 0 is the track of the next block, and such a block is used up to byte 255.
    // The next block is fetched when a byte of it is asked for, not earlier.
    if (ch.buffer[0] != 0 && ch.position > 255) {
        if (!read_chain_block(record, ch, ch.buffer[0], ch.buffer[1])) {
            // A read error ends the file with the error byte; the chain ends here.
            ch.buffer[0] = 0;
            // With both link bytes zero the position, which is past 255, lies beyond the end, so
            // every further read reports the file as drained.
            ch.buffer[1] = 0;
            *data = END_BYTE;
            return STATUS_EOF;
        }
        vdrive_remember_read_block(record, ch.track, ch.sector, ch.buffer.data());
        ch.position = 2;
    }
    // Covers an empty file too: its block has 1 in byte 1 and the position starts at 2, so the
    // first read is already drained.
    if (ch.buffer[0] == 0 && ch.position > ch.buffer[1]) {
        return drained(data);
    }
    // The end is signalled with the last byte, not after it. If byte 1 is 11, bytes 2 to 10 return
    // 0, byte 11 returns STATUS_EOF, and the read after that is drained.
    bool last = ch.buffer[0] == 0 && ch.position == ch.buffer[1];
    *data = ch.buffer[static_cast<unsigned>(ch.position++)];
    return last ? STATUS_EOF : 0;
}

} // namespace

// Delivers one byte into data and returns its status. On a free channel, or a sequential one
// opened for writing, it fails and leaves data untouched.
int vdrive_channel_read(virtual_drive *record, uint8_t *data, unsigned secondary)
{
    secondary &= 0x0f;
    vdrive_channel &ch = record->channels[secondary];
    switch (ch.mode) {
    case VDRIVE_MODE_FREE:
        vdrive_set_status(record, CBMDOS_IPE_NOT_OPEN, 0, 0);
        return STATUS_FAIL;
    case VDRIVE_MODE_BUFFER_READ:
        if (ch.position >= ch.length) {
            return drained(data);
        }
        *data = ch.buffer[static_cast<unsigned>(ch.position++)];
        return ch.position == ch.length ? STATUS_EOF : 0;
    case VDRIVE_MODE_SEQUENTIAL:
        return read_sequential(record, ch, data);
    case VDRIVE_MODE_DIRECT:
        *data = ch.buffer[static_cast<unsigned>(ch.position)];
        if (ch.position + 1 < ch.length) {
            ch.position++;
            return 0;
        }
        ch.position = 1;
        return STATUS_EOF;
    case VDRIVE_MODE_RELATIVE:
        return vdrive_rel_read(record, data, secondary);
    case VDRIVE_MODE_COMMAND:
        // Unlike the listing, length is here the index of the last byte: with length 2 the bytes
        // 0, 1 and 2 are delivered, the third with STATUS_EOF.
        if (ch.position > ch.length) {
            vdrive_set_status(record, 0, 0, 0);
        }
        *data = ch.buffer[static_cast<unsigned>(ch.position++)];
        if (ch.position > ch.length) {
            // Read to its end: the error has been seen, and the next one may show.
            vdrive_set_status(record, 0, 0, 0);
            return STATUS_EOF;
        }
        return 0;
    default:
        log_write_message(iec_log, "Fatal: unknown buffermode on floppy-read.");
        return 0;
    }
}

int vdrive_channel_write(virtual_drive *record, uint8_t data, unsigned secondary)
{
    secondary &= 0x0f;
    vdrive_channel &ch = record->channels[secondary];
    // The command channel is exempt, because it must take commands on a protected disk as well.
    if (write_protected(record) && ch.mode != VDRIVE_MODE_COMMAND) {
        vdrive_set_status(record, CBMDOS_IPE_WRITE_PROTECT_ON, 0, 0);
        return STATUS_FAIL;
    }
    switch (ch.mode) {
    case VDRIVE_MODE_FREE:
        vdrive_set_status(record, CBMDOS_IPE_NOT_OPEN, 0, 0);
        return STATUS_FAIL;
    case VDRIVE_MODE_BUFFER_READ:
        vdrive_set_status(record, CBMDOS_IPE_NOT_WRITE, 0, 0);
        return STATUS_FAIL;
    case VDRIVE_MODE_SEQUENTIAL:
        if (ch.access == VDRIVE_ACCESS_READ) {
            return STATUS_FAIL;
        }
        // A full block is held back until one more byte arrives, since only then is it known not
        // to be the last. A file of 254 bytes stays in one block and is ended by the close; byte
        // 255 sends the block out with a link.
        if (ch.position >= 256) {
            if (vdrive_write_file_block(record, secondary, 512) < 0) {
                // The position stays at 256 after a failure, so a further write tries the block
                // again instead of storing past the buffer.
                return STATUS_FAIL;
            }
            ch.position = 2;
        }
        ch.buffer[static_cast<unsigned>(ch.position++)] = data;
        return 0;
    case VDRIVE_MODE_DIRECT:
        ch.buffer[static_cast<unsigned>(ch.position)] = data;
        if (ch.position + 1 < ch.length) {
            ch.position++;
        } else {
            ch.position = 0;
        }
        return 0;
    case VDRIVE_MODE_RELATIVE:
        return vdrive_rel_write(record, data, secondary);
    case VDRIVE_MODE_COMMAND:
        // Access 1 means that a command line is being collected. The first byte after a flush
        // finds another value there and starts a new line.
        if (ch.access != 1) {
            record->command_length = 0;
            ch.access = 1;
        }
        // The line takes 256 bytes; later ones are refused and those already collected stay.
        if (record->command_length > 255) {
            return STATUS_FAIL;
        }
        record->command_line[static_cast<unsigned>(record->command_length++)] = data;
        return 0;
    default:
        // A channel in no known mode takes no bytes; the program goes on.
        log_write_error(iec_log, "Unknown write mode %i.", ch.mode);
        vdrive_set_status(record, CBMDOS_IPE_NOT_OPEN, 0, 0);
        return STATUS_FAIL;
    }
}

// Runs the collected command line. It does nothing for other channels or when no byte has arrived
// since the last flush, so it can be called after every transfer.
void vdrive_channel_flush(virtual_drive *record, unsigned secondary)
{
    secondary &= 0x0f;
    vdrive_channel &ch = record->channels[secondary];
    if (secondary != VDRIVE_COMMAND_CHANNEL || ch.mode != VDRIVE_MODE_COMMAND || ch.access != 1) {
        return;
    }
    // The length is taken and the collecting state reset before the command runs, so the next byte
    // written starts a new line whatever the outcome of the command.
    unsigned length = static_cast<unsigned>(record->command_length);
    record->command_length = 0;
    ch.access = 0;
    vdrive_run_dos_command(record, record->command_line.data(), length);
}

void vdrive_channel_listen(virtual_drive *record, unsigned secondary)
{
    // Only relative-file channels move on to the next record after a transfer.
    vdrive_rel_listen(record, secondary & 0x0f);
}

} // namespace ktr
