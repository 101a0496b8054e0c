// Command channel of the virtual drive: status line and latch, DOS command interpreter, block commands,
// initialise, validate and format.
#include "media/vdrive_command.h"

#include "media/cbmdos.h"
#include "media/diskimage.h"
#include "media/mediahooks.h"
#include "core/lib.h"
#include "core/log.h"
#include "media/vdrive.h"
#include "media/vdrive_bam.h"
#include "media/vdrive_channel.h"
#include "media/vdrive_dir.h"
#include "media/vdrive_rel.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ktr {

namespace {

// Turns a command line sent to the drive into a DOS code and a reply to be read back.
// vdrive_run_dos_command copies and trims the line, the first letter picks a handler, and the
// handler's code goes to vdrive_set_status, which writes the reply into the command channel's
// buffer. A handler whose reply carries numbers sets the status itself first, and the latch then
// keeps the general call from overwriting it. The handlers work on shared state in the record: the
// BAM in memory, the directory block held by the latest search, and the channel buffers.
log_handle command_log = LOG_ERR;

// The limit counts a trailing carriage return too: 127 characters and a return are accepted, 128
// characters and a return are not.
constexpr unsigned MAX_COMMAND_LENGTH = 128;

// A drive without an image counts as not protected, so callers have to test for a missing image
// separately to report "not ready".
bool write_protected(const virtual_drive *record)
{
    return record->image != nullptr && record->image->read_only;
}

// The direct-access buffer channel named by a command argument, or null.
vdrive_channel *direct_channel(virtual_drive *record, int channel)
{
    // The number comes straight from the command text and may be negative or huge, so it is
    // checked before it is used as an index.
    if (channel < 0 || channel >= static_cast<int>(VDRIVE_CHANNELS)) {
        return nullptr;
    }
    vdrive_channel &ch = record->channels[static_cast<unsigned>(channel)];
    return ch.mode == VDRIVE_MODE_DIRECT ? &ch : nullptr;
}


// B-R, B-W, U1, U2: channel, drive, track, sector.
int block_transfer(virtual_drive *record, char command, const uint8_t *text, unsigned length)
{
    // Numbers missing from the command keep these zeros, because the parser writes only those it
    // finds.
    int channel = 0, drive = 0, track = 0, sector = 0;
    int parsed = vdrive_parse_numbers(text, length, &channel, &drive, &track, &sector);
    // The parser returns the count of numbers negated, so a negative result means that at least
    // one was found.
    if (parsed >= 0) {
        log_write_message(command_log, "B-R/W invalid parameter C:%i D:%i T:%i S:%i.", channel, drive, track,
                          sector);
        return 0;
    }
    vdrive_channel *ch = direct_channel(record, channel);
    if (ch == nullptr) {
        return CBMDOS_IPE_NO_CHANNEL;
    }
    if (record->image == nullptr) {
        return CBMDOS_IPE_NOT_READY;
    }
    if (!vdrive_block_valid(record, track, sector)) {
        return CBMDOS_IPE_ILLEGAL_TRACK_OR_SECTOR;
    }
    // U2 writes just as B-W does, so both need an image that is not protected. This test comes
    // after those for channel, image and block, which decides the error reported when several
    // apply.
    const bool write = command == 'W' || command == '2';
    if (write && write_protected(record)) {
        return CBMDOS_IPE_WRITE_PROTECT_ON;
    }
    unsigned t = static_cast<unsigned>(track);
    unsigned s = static_cast<unsigned>(sector);
    switch (command) {
    case 'R': {
        int r = diskimage_read_block(record->image, ch->buffer.data(), t, s);
        if (r < 0) {
            return CBMDOS_IPE_NOT_READY;
        }
        // Byte 0 of the block holds the position of its last data byte. With 5 there, the length
        // becomes 6 and reading starts at position 1, past the count byte.
        ch->length = ch->buffer[0] + 1;
        ch->position = 1;
        return r;
    }
    case 'W': {
        // The data starts at position 1, so the position less one is the number of bytes. Position
        // 6 stores 5 in byte 0, which B-R later turns back into length 6. The stored count is
        // never below 1, even with the position at 0 or 1.
        int count = ch->position - 1;
        ch->buffer[0] = static_cast<uint8_t>(count < 1 ? 1 : count);
        if (diskimage_write_block(record->image, ch->buffer.data(), t, s) < 0) {
            return CBMDOS_IPE_NOT_READY;
        }
        ch->position = 1;
        return 0;
    }
    case '1': {
        int r = diskimage_read_block(record->image, ch->buffer.data(), t, s);
        if (r < 0) {
            return CBMDOS_IPE_NOT_READY;
        }
        // U1 treats byte 0 as data like the rest of the block, so the position goes to 0 and not
        // to 1 as after B-R.
        ch->position = 0;
        return r;
    }
    default:  // '2'
        if (diskimage_write_block(record->image, ch->buffer.data(), t, s) < 0) {
            return CBMDOS_IPE_NOT_READY;
        }
        ch->position = 0;
        return 0;
    }
}

// Copies one or more files into a new one: "C:NEW=A,B" writes A and then B to NEW. The output runs
// through channel 1 and the sources, one after another, through channel 0, so both channels are
// taken over for the duration. Each exit after a successful open closes what is still open.
int copy_command(virtual_drive *record, const uint8_t *line, unsigned n)
{
    const uint8_t *colon = static_cast<const uint8_t *>(std::memchr(line, ':', n));
    const uint8_t *equals = static_cast<const uint8_t *>(std::memchr(line, '=', n));
    if (colon == nullptr || equals == nullptr || equals < colon) {
        return CBMDOS_IPE_SYNTAX;
    }
    const uint8_t *end = line + n;
    if (vdrive_channel_open(record, colon + 1, static_cast<unsigned>(equals - colon - 1), 1, nullptr) != 0) {
        return CBMDOS_IPE_FILE_EXISTS;
    }
    const uint8_t *p = equals + 1;
    // The test includes the end itself, so a line that stops right after "=" or a comma still
    // tries to open an empty name instead of passing silently.
    while (p <= end) {
        const uint8_t *comma = static_cast<const uint8_t *>(std::memchr(p, ',', static_cast<size_t>(end - p)));
        const uint8_t *name_end = comma != nullptr ? comma : end;
        if (vdrive_channel_open(record, p, static_cast<unsigned>(name_end - p), 0, nullptr) != 0) {
            vdrive_channel_close(record, 1);
            return CBMDOS_IPE_NOT_FOUND;
        }
        for (;;) {
            uint8_t byte = 0;
            // Status 0x40 comes together with the last byte, so that byte has to be written before
            // the loop ends. With a status other than 0 and 0x40 there is no byte to write.
            int status = vdrive_channel_read(record, &byte, 0);
            if (status != 0 && status != 0x40) {
                break;
            }
            if (vdrive_channel_write(record, byte, 1) != 0) {
                vdrive_channel_close(record, 0);
                vdrive_channel_close(record, 1);
                return CBMDOS_IPE_DISK_FULL;
            }
            if (status == 0x40) {
                break;
            }
        }
        // Channel 0 has to be free again before the next source is opened on it, while channel 1
        // stays open so that the sources are joined in one file.
        vdrive_channel_close(record, 0);
        if (comma == nullptr) {
            break;
        }
        p = comma + 1;
    }
    vdrive_channel_close(record, 1);
    return 0;
}

// Handles "R:NEW=OLD" by changing the directory entry in place; the blocks of the file are not
// touched. The new name stands first, between the colon and the equals sign.
int rename_command(virtual_drive *record, const uint8_t *line, unsigned n)
{
    const uint8_t *colon = static_cast<const uint8_t *>(std::memchr(line, ':', n));
    const uint8_t *equals = static_cast<const uint8_t *>(std::memchr(line, '=', n));
    if (colon == nullptr || equals == nullptr || equals < colon) {
        return CBMDOS_IPE_SYNTAX;
    }
    cbmdos_open_request new_name{};
    new_name.text = colon + 1;
    new_name.text_length = static_cast<unsigned>(equals - colon - 1);
    cbmdos_open_request old_name{};
    old_name.text = equals + 1;
    old_name.text_length = static_cast<unsigned>(line + n - equals - 1);
    if (cbmdos_parse_name(&new_name) != 0 || cbmdos_parse_name(&old_name) != 0) {
        return CBMDOS_IPE_SYNTAX;
    }
    if (record->image == nullptr) {
        return CBMDOS_IPE_NOT_READY;
    }
    if (write_protected(record)) {
        return CBMDOS_IPE_WRITE_PROTECT_ON;
    }
    auto name_bytes = [](const cbmdos_open_request &r) { return reinterpret_cast<const uint8_t *>(r.name.data()); };
    // The check for the new name has to come before the search for the old one. Both use the same
    // directory buffer and search index, and the edit below needs them to point at the old entry.
    vdrive_dir_start_search(record, name_bytes(new_name), static_cast<int>(new_name.name_length), 0);
    if (vdrive_dir_next_entry(record) != nullptr) {
        return CBMDOS_IPE_FILE_EXISTS;
    }
    vdrive_dir_start_search(record, name_bytes(old_name), static_cast<int>(old_name.name_length),
                            old_name.file_type);
    if (vdrive_dir_next_entry(record) == nullptr) {
        return CBMDOS_IPE_NOT_FOUND;
    }
    // An entry takes 32 bytes, so index 3 lies at offset 96 of the directory block that the search
    // left in the buffer. The pointer returned by the search is read-only, hence the way through
    // the buffer.
    uint8_t *entry = record->dir_buffer.data() + 32 * record->search_index;
    auto field = cbmdos_name_pattern(name_bytes(new_name), new_name.name_length);
    std::memcpy(entry + SLOT_NAME_OFFSET, field.data(), 16);
    // A type is changed only when the new name gives one. A closed PRG, 0x82, renamed with type
    // SEQ, 1, becomes 0x81.
    if (new_name.file_type != 0) {
        // The file stays closed (and locked) as it was; only its type changes.
        entry[SLOT_TYPE_OFFSET] = static_cast<uint8_t>((entry[SLOT_TYPE_OFFSET] & (CBMDOS_FT_CLOSED | CBMDOS_FT_LOCKED)) |
                                                       new_name.file_type);
    }
    if (vdrive_dir_write_current(record) != 0) {
        return CBMDOS_IPE_WRITE_ERROR_VER;
    }
    return 0;
}

// Removes every file that matches the pattern after the colon and reports how many there were. A
// line without a colon is refused, so a bare "S" removes nothing.
int scratch_command(virtual_drive *record, const uint8_t *line, unsigned n)
{
    const uint8_t *colon = static_cast<const uint8_t *>(std::memchr(line, ':', n));
    if (colon == nullptr) {
        return CBMDOS_IPE_NO_NAME;
    }
    cbmdos_open_request request{};
    request.text = colon;
    request.text_length = static_cast<unsigned>(line + n - colon);
    if (cbmdos_parse_name(&request) != 0) {
        return CBMDOS_IPE_NO_NAME;
    }
    if (record->image == nullptr) {
        return CBMDOS_IPE_NOT_READY;
    }
    if (write_protected(record)) {
        return CBMDOS_IPE_WRITE_PROTECT_ON;
    }
    log_write_default("remove name= '%s' len=%d (%d) type= %d.", request.name.c_str(), request.name_length,
                      request.text_length, request.file_type);
    const uint8_t *pattern = reinterpret_cast<const uint8_t *>(request.name.data());
    int count = 0;
    // The search starts over after each removal, so the loop ends because a scratched entry no
    // longer matches the pattern.
    for (;;) {
        vdrive_dir_start_search(record, pattern, static_cast<int>(request.name_length), 0);
        const uint8_t *entry = vdrive_dir_next_entry(record);
        if (entry == nullptr) {
            break;
        }
        // A directory block that cannot be written back would be found again and again.
        if (vdrive_dir_scratch_entry(record, entry) != 0) {
            return CBMDOS_IPE_WRITE_ERROR_VER;
        }
        count++;
    }
    if (count == 0) {
        return CBMDOS_IPE_NOT_FOUND;
    }
    // The drive reports the number of files in the track field; programs read it there.
    vdrive_set_status(record, CBMDOS_IPE_DELETED, count, 0);
    // vdrive_run_dos_command sets this same code again with zeros for track and sector. The code
    // is not 0, so the latch already holds it and the count stays in the reply.
    return CBMDOS_IPE_DELETED;
}

// The bytes after the letter are binary: channel, two bytes for the record, and the position
// within the record. For 'P', 0x62, 44, 1, 10 the channel is 2 and the other three are passed on
// as 44, 1 and 10.
int position_command(virtual_drive *record, const uint8_t *line, unsigned n)
{
    if (n <= 1) {
        return CBMDOS_IPE_NO_CHANNEL;
    }
    // Only the low four bits count, so the secondary address may be sent with its upper bits set,
    // and the index stays within 0 to 15.
    unsigned channel = line[1] & 0x0f;
    if (record->channels[channel].mode != VDRIVE_MODE_RELATIVE) {
        return CBMDOS_IPE_NO_CHANNEL;
    }
    // Missing bytes count as 0; record and byte 0 mean 1.
    return vdrive_rel_position(record, channel, n > 2 ? line[2] : 0, n > 3 ? line[3] : 0, n > 4 ? line[4] : 0);
}

int user_command(virtual_drive *record, const uint8_t *line, unsigned n)
{
    if (n < 2) {
        return CBMDOS_IPE_NOT_READY;
    }
    uint8_t which = line[1];
    // Has to be caught before the switch, where the masked value 0 would end in the default case
    // as "not ready".
    if (which == '0') {
        return 0;
    }
    // "U1:2,0,18,0" and "U1 2 0 18 0" alike: the numbers follow the colon when there is one.
    const uint8_t *colon = static_cast<const uint8_t *>(std::memchr(line, ':', n));
    const uint8_t *args = colon != nullptr ? colon + 1 : line + 2;
    unsigned args_length = static_cast<unsigned>(line + n - args);
    // The low four bits make digits and letters equal: '1' is 0x31 and 'A' is 0x41, both giving 1.
    // In the same way '9' and 'I' give 9, and ':' and 'J' give 10.
    switch (which & 0x0f) {
    case 1:
        return block_transfer(record, '1', args, args_length);
    case 2:
        return block_transfer(record, '2', args, args_length);
    case 9:
        // "UI+" and "UI-" are accepted without effect and must not reach the reset below, which
        // would close all channels. A plain "UI" falls through and acts like "UJ".
        if (n >= 3 && (line[2] == '+' || line[2] == '-')) {
            return 0;
        }
        [[fallthrough]];
    case 10:
        vdrive_close_all_channels(record);
        return CBMDOS_IPE_DOS_VERSION;
    default:
        return CBMDOS_IPE_NOT_READY;
    }
}

// Gives the type number that vdrive_memory_read hands to the ROM hook. The 8050 and 8250 share
// 1001, and a format not listed counts as 1541, so there is a type for each format.
int drive_rom_type(int format)
{
    switch (format) {
    case VDRIVE_FORMAT_1571: return 1571;
    case VDRIVE_FORMAT_1581: return 1581;
    case VDRIVE_FORMAT_2040: return 2040;
    case VDRIVE_FORMAT_8050:
    case VDRIVE_FORMAT_8250: return 1001;
    default: return 1541;
    }
}

} // namespace

// Until this has run, messages from here go out under the general error handle.
void vdrive_command_module_init()
{
    command_log = log_new_handle("VDriveCommand");
}

// Writes the reply for a code into the command channel and rewinds it. While an error is held, a
// further nonzero code is dropped whole, with its track and sector, so the first cause stays
// readable. Code 0 always passes and clears the latch: with 62 held, 74 changes nothing, but a
// following 0 replaces the reply.
void vdrive_set_status(virtual_drive *record, int code, int track, int sector)
{
    // Only errors hold: the start-up message and memory-read data give way to whatever comes next.
    const int held = record->status_latch;
    if (code != 0 && held != 0 && held != CBMDOS_IPE_DOS_VERSION && held != CBMDOS_IPE_MEMORY_READ) {
        return;
    }
    record->status_latch = code;
    vdrive_channel &ch = record->channels[VDRIVE_COMMAND_CHANNEL];
    // Both branches below write into the buffer, and the memory branch copies 128 bytes whatever
    // was asked for, so it must have its full size first.
    if (ch.buffer.size() < 256) {
        ch.buffer.assign(256, 0);
    }
    if (code == CBMDOS_IPE_MEMORY_READ) {
        std::memcpy(ch.buffer.data(), record->memory_read.data(), 128);
        ch.length = record->memory_read_last - 1;
    } else {
        int n = std::snprintf(reinterpret_cast<char *>(ch.buffer.data()), ch.buffer.size(), "%02d,%s,%02d,%02d\r",
                              code, cbmdos_status_text(code), track, sector);
        // The length is the index of the last character, the carriage return: a reply of 13
        // characters gives 12.
        ch.length = n - 1;
    }
    ch.position = 0;
    ch.access = 0;
    if (code != 0 && code != CBMDOS_IPE_MEMORY_READ && code != CBMDOS_IPE_DOS_VERSION) {
        log_write_message(command_log, "ERR = %02d, %s, %02d, %02d", code, cbmdos_status_text(code), track, sector);
    }
}

// Reads up to four numbers and returns their count negated, or the positive syntax code. Outputs
// not reached are left alone, so callers set them beforehand. "2 0 18 0" returns -4, and "2,X,18"
// returns -3 with 2, 0 and 18.
int vdrive_parse_numbers(const uint8_t *text, unsigned length, int *n1, int *n2, int *n3, int *n4)
{
    int *out[4] = {n1, n2, n3, n4};
    int count = 0;
    unsigned p = 0;
    while (p < length && count < 4) {
        uint8_t c = text[p];
        if (c == ' ' || c == ')' || c == ',' || c == '#' || c == 29) {
            p++;
            continue;
        }
        // A decimal number as strtol reads it; a start that is no number gives 0 and is passed over.
        std::string digits(reinterpret_cast<const char *>(text + p), length - p);
        char *end = nullptr;
        long value = std::strtol(digits.c_str(), &end, 10);
        unsigned used = static_cast<unsigned>(end - digits.c_str());
        // A long may be wider than an int; without the clamp a huge number could wrap around in
        // the cast and pass for a valid one.
        if (value > 0x7fffffffL) {
            value = 0x7fffffffL;
        } else if (value < -0x7fffffffL) {
            value = -0x7fffffffL;
        }
        *out[count++] = static_cast<int>(value);
        // A character that is no number is skipped by one, since otherwise the loop would stay on
        // it for ever.
        p += used > 0 ? used : 1;
    }
    // Only a letter or digit directly after the fourth number is an error: "2 0 18 0X" fails,
    // while "2 0 18 0 5" passes and the fifth number is ignored.
    if (count == 4 && p < length && std::isalnum(text[p])) {
        return CBMDOS_IPE_SYNTAX;
    }
    return -count;
}

// Runs the block command named by its letter. Allocate and free take drive, track and sector and
// change just the BAM in memory; the position command takes channel and position; reading and
// writing go to block_transfer.
int vdrive_block_command(virtual_drive *record, char command, const uint8_t *text, unsigned length)
{
    switch (command) {
    case 'A':
    case 'F': {
        int drive = 0, track = 0, sector = 0, unused = 0;
        int parsed = vdrive_parse_numbers(text, length, &drive, &track, &sector, &unused);
        if (parsed == CBMDOS_IPE_SYNTAX) {
            return parsed;
        }
        if (record->image == nullptr) {
            return CBMDOS_IPE_NOT_READY;
        }
        if (!vdrive_block_valid(record, track, sector)) {
            return CBMDOS_IPE_ILLEGAL_TRACK_OR_SECTOR;
        }
        unsigned t = static_cast<unsigned>(track);
        unsigned s = static_cast<unsigned>(sector);
        if (command == 'F') {
            vdrive_bam_release_sector(record->format, record->bam.data(), t, s);
            return 0;
        }
        // True means that the block was free and is now taken. Otherwise the caller is told of
        // another block, which it can ask for with a second command.
        if (vdrive_bam_take_sector(record->format, record->bam.data(), t, s)) {
            return 0;
        }
        // In use: name the next free block the way a file would find it, and leave it free.
        int nt = track, ns = sector;
        if (vdrive_bam_take_next_sector(record, record->bam.data(), &nt, &ns) == 0) {
            vdrive_bam_release_sector(record->format, record->bam.data(), static_cast<unsigned>(nt),
                                      static_cast<unsigned>(ns));
        } else {
            // No free block was found, and the reply says so with track and sector 0.
            nt = 0;
            ns = 0;
        }
        // Set here because the general call knows no track or sector; the latch then keeps this
        // reply.
        vdrive_set_status(record, CBMDOS_IPE_NO_BLOCK, nt, ns);
        return CBMDOS_IPE_NO_BLOCK;
    }
    case 'P': {
        int channel = 0, position = 0, unused1 = 0, unused2 = 0;
        int parsed = vdrive_parse_numbers(text, length, &channel, &position, &unused1, &unused2);
        if (parsed == CBMDOS_IPE_SYNTAX) {
            return parsed;
        }
        vdrive_channel *ch = direct_channel(record, channel);
        if (ch == nullptr) {
            return CBMDOS_IPE_NO_CHANNEL;
        }
        // The buffer holds one block of 256 bytes, so 255 is the last position. A position left
        // out is 0.
        if (position < 0 || position > 255) {
            return CBMDOS_IPE_SYNTAX;
        }
        ch->position = position;
        return 0;
    }
    case 'R':
    case 'W':
        return block_transfer(record, command, text, length);
    default:
        return CBMDOS_IPE_INVAL;
    }
}

// Closes the channels first, because closing a file can still change the BAM, and reading it
// afterwards replaces the copy in memory. Without an image just the channels are closed, and the
// result is still 0.
int vdrive_initialize(virtual_drive *record)
{
    vdrive_close_all_channels(record);
    if (record->image != nullptr) {
        vdrive_bam_read(record);
    }
    return 0;
}

namespace {

// A BAM with every block free but the header's chain and the format's system blocks; 0 or a DOS code.
int validate_system_blocks(virtual_drive *record)
{
    uint8_t *bam = record->bam.data();
    // Clearing marks every block as used, and the loop then frees only those that exist on each
    // track. Blocks beyond the end of a track therefore stay unavailable.
    vdrive_bam_clear(record->format, bam);
    for (int t = 1; t <= record->tracks; t++) {
        int n = vdrive_sectors_per_track(record->format, static_cast<unsigned>(t));
        for (int s = 0; s < n; s++) {
            vdrive_bam_release_sector(record->format, bam, static_cast<unsigned>(t), static_cast<unsigned>(s));
        }
    }
    // The header block links to the directory, so following the chain from it takes the directory
    // blocks as well.
    int result = vdrive_bam_take_chain(record, record->bam_track, record->bam_sector);
    // Track 53 is reserved on a 1571 for the BAM of the second side and holds no file data, so all
    // its 19 sectors, 0 to 18, are taken.
    if (result == 0 && record->format == VDRIVE_FORMAT_1571) {
        for (unsigned s = 0; s < 19; s++) {
            vdrive_bam_take_sector(record->format, bam, 53, s);
        }
    }
    // The two BAM blocks of a 1581 are not linked from the header, so the chain above misses them.
    if (result == 0 && record->format == VDRIVE_FORMAT_1581) {
        vdrive_bam_take_sector(record->format, bam, 40, 1);
        vdrive_bam_take_sector(record->format, bam, 40, 2);
    }
    return result;
}

// Takes the blocks of every closed file (side sectors too) and removes the entries never closed.
int validate_files(virtual_drive *record)
{
    int result = 0;
    const uint8_t star = '*';
    // The pattern "*" with type 0 is meant to visit every entry, whatever its name.
    vdrive_dir_start_search(record, &star, 1, 0);
    const uint8_t *entry;
    while (result == 0 && (entry = vdrive_dir_next_entry(record)) != nullptr) {
        if (entry[SLOT_TYPE_OFFSET] & CBMDOS_FT_CLOSED) {
            // Data blocks and side sectors form separate chains, and both have to be taken, or a
            // later write could be given a block that a relative file still uses.
            result = vdrive_bam_take_chain(record, entry[SLOT_FIRST_TRACK], entry[SLOT_FIRST_SECTOR]);
            for (auto [track, sector] : vdrive_rel_side_chains(record, entry[SLOT_SIDE_TRACK],
                                                                entry[SLOT_SIDE_SECTOR])) {
                if (result == 0) {
                    result = vdrive_bam_take_chain(record, track, sector);
                }
            }
        } else {
            // Never closed: the file was not completely written.
            record->dir_buffer[32 * static_cast<unsigned>(record->search_index) + SLOT_TYPE_OFFSET] = 0;
            if (vdrive_dir_write_current(record) != 0) {
                result = CBMDOS_IPE_WRITE_ERROR_VER;
            }
        }
    }
    // The search also returns null when it fails, so its error has to be checked before the end of
    // the directory is believed; otherwise files not seen would lose their blocks.
    return result == 0 ? record->search_error : result;
}

} // namespace

// Rebuilds the BAM from the directory and the block chains. The new BAM is written to the image
// only after all chains have been followed without error.
int vdrive_validate(virtual_drive *record)
{
    vdrive_initialize(record);
    if (record->image == nullptr) {
        return CBMDOS_IPE_NOT_READY;
    }
    if (write_protected(record)) {
        return CBMDOS_IPE_WRITE_PROTECT_ON;
    }
    // Copied after the initialise, which may have replaced the BAM, and before the rebuild
    // overwrites it. A failure puts this copy back; directory entries already removed stay
    // removed.
    const auto saved = record->bam;
    int result = validate_system_blocks(record);
    if (result == 0) {
        result = validate_files(record);
    }
    if (result != 0) {
        record->bam = saved;
        return result;
    }
    if (vdrive_bam_write(record) != 0) {
        return CBMDOS_IPE_WRITE_ERROR_VER;
    }
    return 0;
}

// Creates an empty directory and a new BAM, with data blocks left unwritten here. "TEST,AB" gives
// the name TEST and the ID AB; "TEST,A" gives the ID "A" and a blank.
int vdrive_format_disk(virtual_drive *record, const char *name_and_id)
{
    if (name_and_id == nullptr) {
        return CBMDOS_IPE_SYNTAX;
    }
    if (write_protected(record)) {
        return CBMDOS_IPE_WRITE_PROTECT_ON;
    }
    if (record->image == nullptr ||
        (record->image->device == DISK_IMAGE_DEVICE_FILE && diskimage_file_stream(record->image) == nullptr)) {
        return CBMDOS_IPE_NOT_READY;
    }
    // "name,id": a missing name is one blank, missing ID characters are blanks.
    char name[17] = {};
    char id[3] = {' ', ' ', 0};
    const char *comma = std::strchr(name_and_id, ',');
    size_t name_length = comma != nullptr ? static_cast<size_t>(comma - name_and_id) : std::strlen(name_and_id);
    // At most 16 characters are copied, so the seventeenth byte stays 0 and ends the name.
    std::memcpy(name, name_and_id, name_length < 16 ? name_length : 16);
    if (name[0] == 0) {
        name[0] = ' ';
    }
    if (comma != nullptr && comma[1] != 0) {
        id[0] = comma[1];
        if (comma[2] != 0) {
            id[1] = comma[2];
        }
    }
    // An empty directory block: link track 0 ends the chain, 0xff marks the block as used to its
    // last byte, and the zeros are unused entries. It must be in place before the validate below,
    // which follows the directory chain.
    uint8_t block[256] = {};
    block[1] = 0xff;
    if (diskimage_write_block(record->image, block, static_cast<unsigned>(record->dir_track),
                              static_cast<unsigned>(record->dir_sector)) < 0) {
        return CBMDOS_IPE_WRITE_ERROR_VER;
    }
    vdrive_bam_create(record, name, id);
    // The validate starts by reading the BAM from the image, so the new one has to be written
    // first or it would be lost.
    if (vdrive_bam_write(record) != 0) {
        return CBMDOS_IPE_WRITE_ERROR_VER;
    }
    return vdrive_validate(record);
}

// Collects the bytes in the record; they reach the command channel when the returned code is
// passed to vdrive_set_status. A length outside 1 to 128 counts as 128.
int vdrive_memory_read(virtual_drive *record, unsigned address, int length)
{
    if (length < 1 || length > 128) {
        length = 128;
    }
    int type = drive_rom_type(record->format);
    for (int i = 0; i < length; i++) {
        // The address wraps at 16 bits, so the byte after 0xffff comes from address 0.
        uint16_t a = static_cast<uint16_t>(address + static_cast<unsigned>(i));
        uint8_t value = 0;
        // Only the upper half of the address space is looked up in the ROM; addresses below 0x8000
        // read as 0. A byte that the hook cannot supply reads as 0x55.
        if (a & 0x8000) {
            if (mediahooks().drive_rom_peek(type, a, &value) < 0) {
                value = 0x55;
            }
        }
        record->memory_read[static_cast<unsigned>(i)] = value;
    }
    record->memory_read_last = length - 1;
    return CBMDOS_IPE_MEMORY_READ;
}

namespace {

// "B-x": a block command, its parameters after a colon or straight after the letter.
int block_line(virtual_drive *record, const uint8_t *line, unsigned n)
{
    // The letter is at index 2, so three bytes are the least that can be read here.
    if (n < 3 || line[1] != '-') {
        return CBMDOS_IPE_INVAL;
    }
    const uint8_t *colon = static_cast<const uint8_t *>(std::memchr(line, ':', n));
    if (colon != nullptr) {
        return vdrive_block_command(record, static_cast<char>(line[2]), colon + 1,
                                    static_cast<unsigned>(line + n - colon - 1));
    }
    // In "B-P 2 1" the text begins with a blank, which the number parser skips.
    return vdrive_block_command(record, static_cast<char>(line[2]), line + 3, n - 3);
}

// "M-R": a read of drive memory; the other memory commands are not served.
int memory_line(virtual_drive *record, const uint8_t *line, unsigned n)
{
    const uint8_t *colon = static_cast<const uint8_t *>(std::memchr(line, ':', n));
    const uint8_t *minus = static_cast<const uint8_t *>(std::memchr(line, '-', n));
    unsigned working = colon != nullptr ? static_cast<unsigned>(line + n - colon) : n;
    if (minus == nullptr) {
        return CBMDOS_IPE_INVAL;
    }
    if (minus + 1 >= line + n || minus[1] != 'R') {
        return CBMDOS_IPE_SYNTAX;
    }
    // Both address bytes must be present, low byte first: 0xa0 and 0xfe after the letter R give
    // 0xfea0.
    if (minus + 3 >= line + n) {
        return CBMDOS_IPE_SYNTAX;  // no address
    }
    return vdrive_memory_read(record, minus[2] | (minus[3] << 8), static_cast<int>(working));
}

// "N:name,id": a format.
int new_line(virtual_drive *record, const uint8_t *line, unsigned n)
{
    const uint8_t *colon = static_cast<const uint8_t *>(std::memchr(line, ':', n));
    if (colon == nullptr) {
        return CBMDOS_IPE_SYNTAX;
    }
    // The format routine expects a terminated string, which the line with its separate length does
    // not promise, hence the copy. Anything between the letter and the colon, such as a drive
    // number, is ignored.
    std::string text(reinterpret_cast<const char *>(colon + 1), static_cast<size_t>(line + n - colon - 1));
    return vdrive_format_disk(record, text.c_str());
}

// One command line, without its carriage return, by its first letter.
int dispatch_line(virtual_drive *record, const uint8_t *line, unsigned n)
{
    // The caller guarantees at least one byte. Only the first letter is compared, so "I", "I0" and
    // "INITIALIZE" do the same.
    switch (line[0]) {
    case 'B':
        return block_line(record, line, n);
    case 'C':
        return copy_command(record, line, n);
    case 'I':
        return vdrive_initialize(record);
    case 'M':
        return memory_line(record, line, n);
    case 'N':
        return new_line(record, line, n);
    case 'P':
        return position_command(record, line, n);
    case 'R':
        return rename_command(record, line, n);
    case 'S':
        return scratch_command(record, line, n);
    case 'U':
        return user_command(record, line, n);
    case 'V':
        return vdrive_validate(record);
    default:
        return CBMDOS_IPE_INVAL;
    }
}

} // namespace

// Runs one command and leaves its outcome both as the return value and as the reply on the command
// channel. An empty command leaves the status as it is, so an error that is waiting can still be
// read.
int vdrive_run_dos_command(virtual_drive *record, const uint8_t *bytes, unsigned length)
{
    if (length == 0) {
        return 0;
    }
    if (length > MAX_COMMAND_LENGTH) {
        vdrive_set_status(record, CBMDOS_IPE_LONG_LINE, 0, 0);
        return CBMDOS_IPE_LONG_LINE;
    }
    uint8_t line[MAX_COMMAND_LENGTH + 1] = {};
    std::memcpy(line, bytes, length);
    unsigned n = length;
    // Just one carriage return is removed, and only at the end.
    if (line[n - 1] == '\r') {
        n--;
    }
    if (n == 0) {
        return 0;  // a lone carriage return is no command
    }
    const int result = dispatch_line(record, line, n);
    if (result == CBMDOS_IPE_INVAL) {
        std::string text(reinterpret_cast<const char *>(line), n);
        log_write_message(command_log, "Wrong command `%s'.", text.c_str());
    }
    // A successful command passes 0 and so clears an error still held from before. An error passed
    // here gives way to one already latched while the command ran.
    vdrive_set_status(record, result, 0, 0);
    return result;
}

} // namespace ktr
