// Block availability map of the virtual drive.
#include "media/vdrive_bam.h"

#include "media/diskimage.h"
#include "media/attach.h"
#include "media/vdrive.h"
#include "media/cbmdos.h"
#include "media/vdrive_command.h"

#include <cstring>

namespace ktr {

namespace {

struct bam_block {
    int track, sector;
};

// The order in these tables is the memory layout: block k is loaded at record->bam + 256 * k. On
// an 8250, 38/6 has index 3 and therefore starts at byte 768. vdrive_bam_entry and
// vdrive_bam_clear use fixed offsets that depend on this order.
constexpr bam_block blocks_1541[] = {{18, 0}};
constexpr bam_block blocks_1571[] = {{18, 0}, {53, 0}};
constexpr bam_block blocks_1581[] = {{40, 0}, {40, 1}, {40, 2}};
constexpr bam_block blocks_8050[] = {{39, 0}, {38, 0}, {38, 3}};
constexpr bam_block blocks_8250[] = {{39, 0}, {38, 0}, {38, 3}, {38, 6}, {38, 9}};

// An unknown format yields a null pointer with count 0, so loops over the list do nothing.
struct block_list {
    const bam_block *blocks;
    unsigned count;
};

block_list bam_blocks(int format)
{
    switch (format) {
    case VDRIVE_FORMAT_1541:
    case VDRIVE_FORMAT_2040:
        return {blocks_1541, 1};
    case VDRIVE_FORMAT_1571:
        return {blocks_1571, 2};
    case VDRIVE_FORMAT_1581:
        return {blocks_1581, 3};
    case VDRIVE_FORMAT_8050:
        return {blocks_8050, 3};
    case VDRIVE_FORMAT_8250:
        return {blocks_8250, 5};
    default:
        return {nullptr, 0};
    }
}

// Sectors of a track as the allocator sees them (0 for tracks outside the disk).
unsigned sectors_of(const virtual_drive *record, int track)
{
    if (track < 1 || track > record->tracks) {
        return 0;
    }
    int n = vdrive_sectors_per_track(record->format, static_cast<unsigned>(track));
    // The -1 for an unknown format must not reach the unsigned result, where it would turn into a
    // huge sector count.
    return n > 0 ? static_cast<unsigned>(n) : 0;
}

// Success means the sector is already marked used and the track's free count lowered, so nothing
// more has to be reserved. On failure the sector output is left alone.
bool take_lowest_free(virtual_drive *record, uint8_t *bam, int track, int *sector)
{
    unsigned n = sectors_of(record, track);
    for (unsigned s = 0; s < n; s++) {
        if (vdrive_bam_take_sector(record->format, bam, static_cast<unsigned>(track), s)) {
            *sector = static_cast<int>(s);
            return true;
        }
    }
    return false;
}

void fill(uint8_t *p, uint8_t value, unsigned n)
{
    std::memset(p, value, n);
}

} // namespace

unsigned vdrive_bam_block_count(int format)
{
    return bam_blocks(format).count;
}

// An index past the end gives 0/0, which is no block on a disk because tracks count from 1.
void vdrive_bam_block(int format, unsigned k, int *track, int *sector)
{
    block_list list = bam_blocks(format);
    if (k < list.count) {
        *track = list.blocks[k].track;
        *sector = list.blocks[k].sector;
    } else {
        *track = 0;
        *sector = 0;
    }
}

// Finds a track's free count and bitmap inside the caller's BAM buffer. The pointers lead into
// that buffer, so writing through them changes the map. Tracks without an entry give null pointers
// and a size of 0, which callers must test for.
vdrive_bam_track vdrive_bam_entry(int format, uint8_t *bam, unsigned track)
{
    switch (format) {
    case VDRIVE_FORMAT_1541:
        if (track >= 1 && track <= 35) {
            // Four bytes per track, the free count and then 24 bitmap bits: track 1 starts at byte
            // 4 and track 18 at byte 72.
            return {bam + 4 * track, bam + 4 * track + 1, 3};
        }
        if (track >= 36 && track <= 42) {
            // The extra tracks lie behind the disk name and ID: track 36 starts at 4 * 36 + 48 =
            // 192 and track 42 ends at byte 219.
            return {bam + 4 * track + 48, bam + 4 * track + 49, 3};
        }
        break;
    case VDRIVE_FORMAT_2040:
        if (track >= 1 && track <= 35) {
            return {bam + 4 * track, bam + 4 * track + 1, 3};
        }
        break;
    case VDRIVE_FORMAT_1571:
        if (track >= 1 && track <= 35) {
            return {bam + 4 * track, bam + 4 * track + 1, 3};
        }
        if (track >= 36 && track <= 70) {
            // On the second side the count and bitmap are apart. Counts fill bytes 221 to 255 of
            // the header block, while the bitmaps start the second BAM block, 53/0: track 37 has
            // its count at 222 and its bitmap at 259.
            return {bam + track + 185, bam + 256 + 3 * (track - 36), 3};
        }
        break;
    case VDRIVE_FORMAT_1581:
        if (track >= 1 && track <= 40) {
            // Six bytes per track, a count and 40 bitmap bits. Track 1 starts at 272 and track 40
            // ends at 511, the last byte of block 40/1; track 41 starts afresh at 528 in block
            // 40/2.
            return {bam + 256 + 16 + 6 * (track - 1), bam + 256 + 17 + 6 * (track - 1), 5};
        }
        if (track >= 41 && track <= 80) {
            return {bam + 512 + 16 + 6 * (track - 41), bam + 512 + 17 + 6 * (track - 41), 5};
        }
        break;
    case VDRIVE_FORMAT_8050:
    case VDRIVE_FORMAT_8250: {
        // Block 0 is the header and holds no track entries, so the search runs over blocks 1 to
        // last - 1.
        unsigned last = format == VDRIVE_FORMAT_8050 ? 3 : 5;
        for (unsigned k = 1; k < last; k++) {
            uint8_t *block = bam + 256 * k;
            unsigned lo = block[4];
            // The upper bound is exclusive: a block with 51 and 101 covers tracks 51 to 100. Until
            // vdrive_bam_create or vdrive_bam_read has filled in these range bytes, no track is
            // found.
            unsigned hi = block[5];
            // The range comes from the disk; an entry must also fit inside its block (at most 50 tracks).
            if (track >= lo && track < hi && track - lo < 50) {
                // On an 8250, track 60 lies in block 2 with lo 51, so its entry starts at 512 + 6
                // + 5 * 9 = 563. The slot for lo + 49 takes bytes 251 to 255 and ends the block.
                uint8_t *e = block + 6 + 5 * (track - lo);
                return {e, e + 1, 4};
            }
        }
        break;
    }
    default:
        break;
    }
    return {nullptr, nullptr, 0};
}

// Adds without clamping, so the byte wraps at 0 and 255. The take and release functions call it
// only after a bit has really changed, which keeps count and bitmap in step.
void vdrive_bam_adjust_free_count(vdrive_bam_track entry, int delta)
{
    if (entry.count != nullptr) {
        *entry.count = static_cast<uint8_t>(*entry.count + delta);
    }
}

// A set bit means free; sector 10 is bit 2 of bitmap byte 1. The limit tested is the size of the
// bitmap, not of the track: with 3 bytes, sectors 21 to 23 pass even on a track of 21 sectors, so
// callers must bound the sector themselves.
int vdrive_bam_sector_free(int format, uint8_t *bam, unsigned track, unsigned sector)
{
    vdrive_bam_track e = vdrive_bam_entry(format, bam, track);
    if (e.bitmap == nullptr || sector >= 8 * e.bitmap_bytes) {
        return 0;
    }
    return (e.bitmap[sector / 8] >> (sector % 8)) & 1;
}

// Tests and claims in one step. The result is 1 only if the sector was free before the call; 0
// stands for a used sector as well as for one without a map entry, and then nothing changes.
int vdrive_bam_take_sector(int format, uint8_t *bam, unsigned track, unsigned sector)
{
    vdrive_bam_track e = vdrive_bam_entry(format, bam, track);
    if (e.bitmap == nullptr || sector >= 8 * e.bitmap_bytes) {
        return 0;
    }
    uint8_t bit = static_cast<uint8_t>(1u << (sector % 8));
    if (!(e.bitmap[sector / 8] & bit)) {
        return 0;
    }
    e.bitmap[sector / 8] &= static_cast<uint8_t>(~bit);
    vdrive_bam_adjust_free_count(e, -1);
    return 1;
}

// Mirror of vdrive_bam_take_sector: 0 means the sector was already free or has no entry.
// vdrive_bam_release_chain relies on this to notice a block it has released before.
int vdrive_bam_release_sector(int format, uint8_t *bam, unsigned track, unsigned sector)
{
    vdrive_bam_track e = vdrive_bam_entry(format, bam, track);
    if (e.bitmap == nullptr || sector >= 8 * e.bitmap_bytes) {
        return 0;
    }
    uint8_t bit = static_cast<uint8_t>(1u << (sector % 8));
    if (e.bitmap[sector / 8] & bit) {
        return 0;
    }
    e.bitmap[sector / 8] |= bit;
    vdrive_bam_adjust_free_count(e, 1);
    return 1;
}

// Zeroes counts and bitmaps, which marks the tracks as completely used, since a set bit means
// free. Links, names, IDs and track ranges survive.
void vdrive_bam_clear(int format, uint8_t *bam)
{
    switch (format) {
    case VDRIVE_FORMAT_1541:
        // 35 tracks of 4 bytes each.
        fill(bam + 4, 0, 140);
        fill(bam + 192, 0, 28);  // tracks 36-42
        break;
    case VDRIVE_FORMAT_2040:
        fill(bam + 4, 0, 140);
        break;
    case VDRIVE_FORMAT_1571:
        fill(bam + 4, 0, 140);
        // The 35 separate free counts of the second side, followed by their 35 bitmaps of 3 bytes
        // in the next block.
        fill(bam + 221, 0, 35);
        fill(bam + 256, 0, 105);
        break;
    case VDRIVE_FORMAT_1581:
        fill(bam + 272, 0, 240);
        fill(bam + 528, 0, 240);
        break;
    case VDRIVE_FORMAT_8250:
        // Clears blocks 3 and 4, then falls through for blocks 1 and 2, which the 8050 has too.
        // Starting 6 bytes into a block spares the range in bytes 4 and 5, without which
        // vdrive_bam_entry would find no track; 250 bytes are 50 entries of 5.
        fill(bam + 774, 0, 250);
        fill(bam + 1030, 0, 250);
        [[fallthrough]];
    case VDRIVE_FORMAT_8050:
        fill(bam + 262, 0, 250);
        fill(bam + 518, 0, 250);
        break;
    default:
        break;
    }
}

// Copies up to n characters and writes neither a terminator nor padding. The rest of the field
// keeps its earlier filler: a two-letter disk name leaves 14 bytes of 0xa0 behind it.
void vdrive_copy_text(uint8_t *destination, const char *source, unsigned n)
{
    for (unsigned i = 0; i < n && source[i] != '\0'; i++) {
        destination[i] = static_cast<uint8_t>(source[i]);
    }
}

namespace {

// The header block's link, format letter, name and ID; false for formats without a BAM of their own.
bool bam_header(virtual_drive *record, uint8_t *bam, const char *name, const char *id)
{
    switch (record->format) {
    case VDRIVE_FORMAT_1541:
    case VDRIVE_FORMAT_1571:
    case VDRIVE_FORMAT_1581:
    case VDRIVE_FORMAT_2040:
        bam[0] = static_cast<uint8_t>(record->dir_track);
        bam[1] = static_cast<uint8_t>(record->dir_sector);
        bam[2] = record->format == VDRIVE_FORMAT_1581 ? 'D' : 'A';
        if (record->format == VDRIVE_FORMAT_1571) {
            bam[3] = 0x80;
        }
        // The padding spans name, ID and the DOS version after them: bytes 144 to 170, or 4 to 28
        // on a 1581. It has to come before the texts are copied in.
        fill(bam + record->name_offset, 0xa0, record->format == VDRIVE_FORMAT_1581 ? 25 : 27);
        break;
    case VDRIVE_FORMAT_8050:
    case VDRIVE_FORMAT_8250:
        // The header links to the first BAM block, 38/0, and not to the directory; the last BAM
        // block carries the link to 39/1.
        bam[0] = 38;
        bam[1] = 0;
        bam[2] = 'C';
        fill(bam + 6, 0xa0, 27);
        break;
    default:
        return false;
    }
    vdrive_copy_text(bam + record->name_offset, name, 16);
    vdrive_copy_text(bam + record->id_offset, id, 2);
    return true;
}

// The 1581's two BAM blocks after the header, each with the disk ID.
void bam_blocks_1581(const virtual_drive *record, uint8_t *bam)
{
    uint8_t *b1 = bam + 256;
    uint8_t *b2 = bam + 512;
    b1[0] = static_cast<uint8_t>(record->bam_track);
    b1[1] = 2;
    // Track 0 ends the chain that runs from 40/1 to 40/2.
    b2[0] = 0;
    b2[1] = 0xff;
    for (uint8_t *b : {b1, b2}) {
        b[2] = 'D';
        b[3] = 0xbb;
        b[4] = bam[record->id_offset];
        // The ID is taken from the header block, so bam_header must have run before.
        b[5] = bam[record->id_offset + 1];
        b[6] = 0xc0;
    }
}

// The 8050's and 8250's BAM blocks: link and the range of tracks each one covers.
void bam_blocks_8x50(const virtual_drive *record, uint8_t *bam)
{
    struct blk {
        uint8_t link_track, link_sector, lo, hi;
    };
    // Each row links to the next BAM block and the last one to the directory at 39/1. The upper
    // bounds are exclusive, so 78 and 155 stand for last tracks 77 and 154. The ranges must join
    // without gaps, or vdrive_bam_entry would miss a track.
    static constexpr blk b8050[] = {{38, 3, 1, 51}, {39, 1, 51, 78}};
    static constexpr blk b8250[] = {{38, 3, 1, 51}, {38, 6, 51, 101}, {38, 9, 101, 151}, {39, 1, 151, 155}};
    const blk *list = record->format == VDRIVE_FORMAT_8050 ? b8050 : b8250;
    unsigned count = record->format == VDRIVE_FORMAT_8050 ? 2 : 4;
    for (unsigned k = 0; k < count; k++) {
        // Row 0 describes 38/0, which is block 1 in memory because the header comes first.
        uint8_t *b = bam + 256 * (k + 1);
        b[0] = list[k].link_track;
        b[1] = list[k].link_sector;
        b[2] = 'C';
        b[4] = list[k].lo;
        b[5] = list[k].hi;
    }
}

} // namespace

// Builds a new BAM in memory only; vdrive_bam_write puts it on the disk. Counts and bitmaps come
// out as zero, so no sector is free until sectors are released. The record's format, offsets and
// directory position must already be set, as vdrive_attach_image does.
void vdrive_bam_create(virtual_drive *record, const char *name, const char *id)
{
    uint8_t *bam = record->bam.data();
    fill(bam, 0, static_cast<unsigned>(record->bam.size()));
    if (!bam_header(record, bam, name, id)) {
        return;
    }
    // The DOS version, then the blocks beyond the header.
    switch (record->format) {
    case VDRIVE_FORMAT_1541:
    case VDRIVE_FORMAT_1571:
        // These bytes lie inside the field that bam_header padded with 0xa0, so they must be
        // written after it.
        bam[165] = '2';
        bam[166] = 'A';
        break;
    case VDRIVE_FORMAT_2040:
        // Replaces the letter 'A' that bam_header put there for the whole format group.
        bam[2] = 1;
        bam[164] = 0x20;
        bam[165] = 0x20;
        break;
    case VDRIVE_FORMAT_1581:
        bam[25] = '3';
        bam[26] = 'D';
        bam_blocks_1581(record, bam);
        break;
    case VDRIVE_FORMAT_8050:
    case VDRIVE_FORMAT_8250:
        bam[27] = '2';
        bam[28] = 'C';
        bam_blocks_8x50(record, bam);
        break;
    default:
        break;
    }
}

// Overwrites the record's BAM, so changes not yet written are lost. It stops at the first block
// that fails, with earlier blocks already replaced. Positive DOS codes pass through and negative
// results become CBMDOS_IPE_NOT_READY.
int vdrive_bam_read(virtual_drive *record)
{
    block_list list = bam_blocks(record->format);
    for (unsigned k = 0; k < list.count; k++) {
        int r = diskimage_read_block(record->image, record->bam.data() + 256 * k,
                                     static_cast<unsigned>(list.blocks[k].track),
                                     static_cast<unsigned>(list.blocks[k].sector));
        if (r != 0) {
            return r < 0 ? CBMDOS_IPE_NOT_READY : r;
        }
    }
    return 0;
}

int vdrive_bam_write(virtual_drive *record)
{
    block_list list = bam_blocks(record->format);
    int result = 0;
    for (unsigned k = 0; k < list.count; k++) {
        // A failure does not stop the remaining blocks from being written. The results are ORed
        // together, so a caller can rely on zero or nonzero but not on the value as an error code.
        result |= diskimage_write_block(record->image, record->bam.data() + 256 * k,
                                        static_cast<unsigned>(list.blocks[k].track),
                                        static_cast<unsigned>(list.blocks[k].sector));
    }
    return result;
}

int vdrive_reload_unit_bam(unsigned unit)
{
    virtual_drive *record = attach_unit_vdrive(unit);
    if (record == nullptr || record->image == nullptr) {
        return CBMDOS_IPE_NOT_READY;
    }
    return vdrive_bam_read(record);
}

// Takes the ID from the BAM in memory without reading the disk. Detaching does not clear that
// copy, so the ID of the last disk stays available.
int vdrive_get_disk_id(unsigned unit, uint8_t *id)
{
    virtual_drive *record = attach_unit_vdrive(unit);
    if (record == nullptr || id == nullptr) {
        return -1;
    }
    id[0] = record->bam[static_cast<size_t>(record->id_offset)];
    id[1] = record->bam[static_cast<size_t>(record->id_offset) + 1];
    return 0;
}

// Sums the stored count bytes and does not look at the bitmaps. An empty 35-track 1541 disk gives
// 683 - 19 = 664.
int vdrive_bam_free_blocks(virtual_drive *record)
{
    int sum = 0;
    for (int t = 1; t <= record->tracks; t++) {
        // Directory track space is not offered for files. On a 1571 this also leaves out track 18
        // + 35 = 53, which holds the second BAM block.
        if (t == record->dir_track || (record->format == VDRIVE_FORMAT_1571 && t == record->dir_track + 35)) {
            continue;
        }
        vdrive_bam_track e = vdrive_bam_entry(record->format, record->bam.data(), static_cast<unsigned>(t));
        if (e.count != nullptr) {
            sum += *e.count;
        }
    }
    return sum;
}

int vdrive_interleave(int format)
{
    switch (format) {
    case VDRIVE_FORMAT_1571:
    case VDRIVE_FORMAT_8050:
        return 6;
    case VDRIVE_FORMAT_1581:
        return 1;
    case VDRIVE_FORMAT_8250:
        return 7;
    default:
        return 10;
    }
}

// Measured in tracks from the directory track: on a 1571, 18 + 52 reaches track 70, the last one.
int vdrive_search_distance(int format)
{
    switch (format) {
    case VDRIVE_FORMAT_1571:
        return 52;
    case VDRIVE_FORMAT_1581:
        return 40;
    case VDRIVE_FORMAT_8050:
    case VDRIVE_FORMAT_8250:
        return 39;
    default:
        return 22;
    }
}

// Picks the first block of a file close to the directory. With the directory on 18 the order is
// 17, 19, 16, 20 and so on; d starts at 1, so the directory track itself is not used. The block is
// claimed in the map passed in, and on -1 both outputs are unchanged.
int vdrive_bam_take_first_sector(virtual_drive *record, uint8_t *bam, int *track, int *sector)
{
    int header = record->dir_track;
    int distance = vdrive_search_distance(record->format);
    for (int d = 1; d <= distance; d++) {
        for (int t : {header - d, header + d}) {
            // One side runs out before the other: at d = 18 on a 1541, header - d is already 0
            // while header + d is still 36.
            if (t > 0 && t <= record->tracks && take_lowest_free(record, bam, t, sector)) {
                *track = t;
                return 0;
            }
        }
    }
    return -1;
}

// Starts with the given track itself. The directory track is not skipped, so a caller that wants
// to avoid it must start above it.
int vdrive_bam_take_upward(virtual_drive *record, uint8_t *bam, int *track, int *sector)
{
    for (int t = *track; t >= 1 && t <= record->tracks; t++) {
        if (take_lowest_free(record, bam, t, sector)) {
            *track = t;
            return 0;
        }
    }
    return -1;
}

int vdrive_bam_take_downward(virtual_drive *record, uint8_t *bam, int *track, int *sector)
{
    // A start beyond the disk is pulled back to the last track; a start below 1 finds nothing.
    for (int t = *track < record->tracks ? *track : record->tracks; t >= 1; t--) {
        if (take_lowest_free(record, bam, t, sector)) {
            *track = t;
            return 0;
        }
    }
    return -1;
}

// Chooses the block after the given one in a file: first on the same track at the interleave, then
// on other tracks. A start on the directory track is refused, and the fallback searches do not
// cross that track either. Outputs change only on success.
int vdrive_bam_take_next_sector(virtual_drive *record, uint8_t *bam, int *track, int *sector)
{
    int t = *track;
    int dir = record->dir_track;
    if (t == dir) {
        return -1;
    }
    unsigned n = sectors_of(record, t);
    if (n > 0) {
        int s = *sector + vdrive_interleave(record->format);
        if (s >= static_cast<int>(n)) {
            // Wraps past the end of the track and steps back by one unless it lands on 0. With 21
            // sectors and interleave 10, sector 15 leads to 25 - 21 - 1 = 3, while sector 11 leads
            // to 0.
            s -= static_cast<int>(n);
            if (s != 0) {
                s--;
            }
        }
        // Brings a start sector from outside the track back into range before it is used as an
        // unsigned value.
        s = (s < 0 ? 0 : s) % static_cast<int>(n);
        // Tries n neighbouring sectors with wrap-around, so the track counts as full only after
        // each sector has been tested.
        for (unsigned i = 0; i < n; i++) {
            unsigned cand = (static_cast<unsigned>(s) + i) % n;
            if (vdrive_bam_take_sector(record->format, bam, static_cast<unsigned>(t), cand)) {
                *sector = static_cast<int>(cand);
                return 0;
            }
        }
    }
    // The track is full: move away from it, then to the other side of the directory track.
    struct step {
        bool upward;
        int from;
    };
    // From track 10 with the directory on 18, this searches 10 down to 1, then 17 down to 1, which
    // adds tracks 11 to 17, and finally 19 upward.
    const step below[] = {{false, t}, {false, dir - 1}, {true, dir + 1}};
    const step above[] = {{true, t}, {true, dir + 1}, {false, dir - 1}};
    const step *order = t < dir ? below : above;
    for (unsigned i = 0; i < 3; i++) {
        int tt = order[i].from;
        int ss = 0;
        int r = order[i].upward ? vdrive_bam_take_upward(record, bam, &tt, &ss)
                                : vdrive_bam_take_downward(record, bam, &tt, &ss);
        if (r == 0) {
            *track = tt;
            *sector = ss;
            return 0;
        }
    }
    return -1;
}

// Follows a file's links and marks its blocks used in the BAM in memory. On an error the blocks
// taken so far stay marked. Only the two checks on the block itself set the drive status; read
// errors are just returned.
int vdrive_bam_take_chain(virtual_drive *record, int track, int sector)
{
    uint8_t buf[256];
    while (track != 0) {
        // The first test uses the format's geometry, the second asks whether the image has a place
        // for the block.
        if (!vdrive_block_valid(record, track, sector) ||
            diskimage_block_offset(record->image, static_cast<unsigned>(track), static_cast<unsigned>(sector)) < 0) {
            vdrive_set_status(record, CBMDOS_IPE_ILLEGAL_TRACK_OR_SECTOR, track, sector);
            return CBMDOS_IPE_ILLEGAL_TRACK_OR_SECTOR;
        }
        // A block already in use may belong to another file or to this chain: a link back to an
        // earlier block ends here, so a looping chain cannot run forever.
        if (!vdrive_bam_take_sector(record->format, record->bam.data(), static_cast<unsigned>(track),
                                    static_cast<unsigned>(sector))) {
            vdrive_set_status(record, CBMDOS_IPE_NO_BLOCK, track, sector);
            return CBMDOS_IPE_NO_BLOCK;
        }
        int r = diskimage_read_block(record->image, buf, static_cast<unsigned>(track), static_cast<unsigned>(sector));
        if (r > 0) {
            return r;
        }
        if (r < 0) {
            return CBMDOS_IPE_NOT_READY;
        }
        // The first two bytes of a block link to the next one, and track 0 marks the last block.
        track = buf[0];
        sector = buf[1];
    }
    return 0;
}

// Frees a file's blocks in memory; the disk keeps the old map until vdrive_bam_write. It reports
// nothing and simply stops at an invalid link, so the rest of a damaged chain stays allocated.
void vdrive_bam_release_chain(virtual_drive *record, int track, int sector)
{
    uint8_t buf[256];
    while (track != 0 && vdrive_block_valid(record, track, sector)) {
        // In a looping chain the second visit finds the block already free, and this ends the
        // walk.
        if (!vdrive_bam_release_sector(record->format, record->bam.data(), static_cast<unsigned>(track),
                                       static_cast<unsigned>(sector))) {
            break;
        }
        if (diskimage_read_block(record->image, buf, static_cast<unsigned>(track), static_cast<unsigned>(sector)) <
            0) {
            break;  // no link to follow
        }
        track = buf[0];
        sector = buf[1];
    }
}

} // namespace ktr
