// Disk image layer: geometry, handle and media, dispatch of block access by device, creation of image files.
#include "media/diskimage.h"

#include "media/fileimage.h"
#include "media/g64image.h"
#include "media/gcr.h"
#include "media/serialclient.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/zfile.h"

#include <cstring>
#include <unistd.h>
#include <memory>
#include <vector>

namespace ktr {

namespace {

// Maps track and sector to block numbers for each image type, and routes the open, close, read and
// write calls of a handle by its device: file images go on to the fileimage and g64image
// functions, block reads of a real device to the serial bus. A handle is created zeroed, given a
// media record and a name, and then opened. Teardown runs the other way, as close, media destroy
// and handle free each leave the other parts alone. Creating an image writes a new host file and
// needs no handle. The log handles are shared state that diskimage_module_init sets.
log_handle access_log = LOG_ERR;
log_handle create_log = LOG_ERR;
log_handle real_log = LOG_ERR;

// Track 0 would also give 21 and any track above 30 gives 17, so callers check the range of the
// track first.
constexpr unsigned sectors_1541(unsigned track)
{
    return track <= 17 ? 21 : track <= 24 ? 19 : track <= 30 ? 18 : 17;
}

// Differs from sectors_1541 only on tracks 18 to 24, with 20 sectors in place of 19. Those seven
// extra blocks make 690 over 35 tracks instead of 683.
constexpr unsigned sectors_2040(unsigned track)
{
    return track <= 17 ? 21 : track <= 24 ? 20 : track <= 30 ? 18 : 17;
}

// Over 77 tracks this adds up to 39 * 29 + 14 * 27 + 11 * 25 + 13 * 23 = 2083 blocks, the number
// at which the second half of a D82 starts.
constexpr unsigned sectors_8050(unsigned track)
{
    return track <= 39 ? 29 : track <= 53 ? 27 : track <= 64 ? 25 : 23;
}

// Sum of the sectors of tracks 1 .. track - 1, for every track up to LAST: one lookup per block access.
template <unsigned LAST> struct first_blocks {
    int of[LAST + 1];
};

// Builds a running sum at compile time. With sectors_1541, of[18] is 17 * 21 = 357 and of[36] is
// 683, the size of a 35-track disk.
template <unsigned LAST, typename F> constexpr first_blocks<LAST> make_first_blocks(F sectors)
{
    first_blocks<LAST> t{};
    // Entries 0 and 1 keep the zero of the initialiser: track 1 starts at block 0, and track 0
    // does not exist, so lookups must reject it themselves.
    for (unsigned track = 2; track <= LAST; track++) {
        t.of[track] = t.of[track - 1] + static_cast<int>(sectors(track - 1));
    }
    return t;
}

constexpr auto first_blocks_1541 = make_first_blocks<42>(sectors_1541);
constexpr auto first_blocks_2040 = make_first_blocks<35>(sectors_2040);
constexpr auto first_blocks_8050 = make_first_blocks<77>(sectors_8050);

// Guards the functions that branch on the device, so that past this check anything that is not
// FILE must be REAL.
bool device_ok(const disk_image_handle *image)
{
    if (image->device == DISK_IMAGE_DEVICE_FILE || image->device == DISK_IMAGE_DEVICE_REAL) {
        return true;
    }
    log_write_error(access_log, "Unknow image device %i.", image->device);
    return false;
}

struct file_closer {
    void operator()(FILE *f) const { std::fclose(f); }
};
using unique_file = std::unique_ptr<FILE, file_closer>;

// Stores the low byte first whatever the byte order of the host, the order in which probe_g64 puts
// track offsets together again.
void put_u32_le(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// A freshly formatted G64 of 42 tracks: blank 0x07 data blocks, ID 0xA0 0xA0.
int create_g64(FILE *f)
{
    constexpr unsigned half_tracks = 84;
    constexpr unsigned record = 2 + GCR_MAX_TRACK_SIZE;
    // Byte 8 is the version 0, byte 9 the number of half tracks and bytes 10 and 11 the record
    // room, low byte first. probe_g64 checks these same fields, so both must change together.
    uint8_t header[12] = {'G', 'C', 'R', '-', '1', '5', '4', '1', 0, half_tracks, 0, 0};
    header[10] = GCR_MAX_TRACK_SIZE & 0xff;
    header[11] = GCR_MAX_TRACK_SIZE >> 8;
    if (std::fwrite(header, sizeof header, 1, f) != 1) {
        log_write_error(create_log, "Cannot write GCR header.");
        return -1;
    }
    uint8_t table[half_tracks * 4] = {};
    for (unsigned j = 0; j < G64_MAX_TRACKS; j++) {
        // Each entry has 4 bytes and stands for a half track, so a step of 8 fills the whole
        // tracks and leaves the halves at 0, meaning no record. The header and the two tables of
        // 336 bytes take 12 + 672 = 684 bytes, which is where the first record begins.
        put_u32_le(table + 8 * j, 12 + half_tracks * 8 + record * j);
    }
    if (std::fwrite(table, sizeof table, 1, f) != 1) {
        log_write_error(create_log, "Cannot write track header.");
        return -1;
    }
    std::memset(table, 0, sizeof table);
    for (unsigned j = 0; j < G64_MAX_TRACKS; j++) {
        // The second table has the same layout and holds the speed zone of each whole track.
        put_u32_le(table + 8 * j, diskimage_zone_of_track_1541(j));
    }
    if (std::fwrite(table, sizeof table, 1, f) != 1) {
        log_write_error(create_log, "Cannot write speed header.");
        return -1;
    }
    std::vector<uint8_t> rec(record);
    uint8_t block[GCR_DATA_BLOCK_PLAIN] = {0x07};
    for (unsigned j = 0; j < G64_MAX_TRACKS; j++) {
        unsigned track = j + 1;
        // The stored length depends on the zone, but every record takes the same room in the file.
        // That is what lets the offset table be a plain multiple of the record size.
        unsigned len = gcr_zone_track_size[diskimage_zone_of_track_1541(j)];
        rec[0] = static_cast<uint8_t>(len);
        rec[1] = static_cast<uint8_t>(len >> 8);
        // The buffer is reused, so it is filled anew for each track. Otherwise the last sectors of
        // a 21-sector track would remain behind the 19 sectors of track 18.
        std::memset(rec.data() + 2, 0xff, GCR_MAX_TRACK_SIZE);
        // Asks with the D64 type because G64 has no case of its own in diskimage_sectors_in_track;
        // the sector layout is the same.
        unsigned n = diskimage_sectors_in_track(DISK_IMAGE_TYPE_D64, track);
        for (unsigned s = 0; s < n; s++) {
            gcr_encode_sector(block, rec.data() + 2 + s * GCR_SECTOR_SIZE, track, s, 0xa0, 0xa0, 0);
        }
        if (std::fwrite(rec.data(), record, 1, f) != 1) {
            log_write_error(create_log, "Cannot write track data.");
            return -1;
        }
    }
    return 0;
}

} // namespace

int diskimage_log_access()
{
    return access_log;
}

int diskimage_log_create()
{
    return create_log;
}

// Returns 0 for a track without sectors. Track 0 does so silently, a track past the limit of the
// type with a log line.
unsigned diskimage_sectors_in_track(unsigned type, unsigned track)
{
    unsigned max_track;
    switch (type) {
    case DISK_IMAGE_TYPE_KTR:
    case DISK_IMAGE_TYPE_D64:
        max_track = 42;
        break;
    case DISK_IMAGE_TYPE_D71:
        max_track = 70;
        break;
    case DISK_IMAGE_TYPE_D67:
        max_track = 35;
        break;
    case DISK_IMAGE_TYPE_D80:
    case DISK_IMAGE_TYPE_D82:
        max_track = 77;
        break;
    default:
        log_write_message(access_log, "Unknown disk type %i.  Cannot calculate sectors per track", type);
        return 0;
    }
    if (track == 0) {
        return 0;
    }
    if (track > max_track) {
        log_write_message(access_log, "Track %i exceeds sector map.", track);
        return 0;
    }
    switch (type) {
    case DISK_IMAGE_TYPE_D71:
        // Side two repeats the layout of side one, so track 53 counts as track 18 and has 19
        // sectors.
        return sectors_1541(track > 35 ? track - 35 : track);
    case DISK_IMAGE_TYPE_D67:
        return sectors_2040(track);
    case DISK_IMAGE_TYPE_D80:
    case DISK_IMAGE_TYPE_D82:
        return sectors_8050(track);
    default:
        return sectors_1541(track);
    }
}

// Takes an index from 0, not a track number: index 17 is track 18 and lies in zone 2.
unsigned diskimage_zone_of_track_1541(unsigned track_index)
{
    unsigned track = track_index + 1;
    return track <= 17 ? 3 : track <= 24 ? 2 : track <= 30 ? 1 : 0;
}

unsigned diskimage_zone_of_track_1571(unsigned track_index)
{
    return diskimage_zone_of_track_1541(track_index >= 35 ? track_index - 35 : track_index);
}

// Gives a block number counted from 0, not a byte position, or -1 when the type has no such block.
// D64 and KTR are checked here against the full 42 tracks only; the file layer compares them with
// the image's own track count.
int diskimage_block_offset(const disk_image_handle *image, unsigned track, unsigned sector)
{
    if (image->device == DISK_IMAGE_DEVICE_REAL) {
        return 0;
    }
    if (track == 0) {
        return -1;
    }
    switch (image->type) {
    case DISK_IMAGE_TYPE_KTR:
    case DISK_IMAGE_TYPE_D64:
        // The track test has to come first, since it also keeps the table lookup below inside its
        // bounds.
        if (track > 42 || sector >= sectors_1541(track)) {
            return -1;
        }
        return first_blocks_1541.of[track] + static_cast<int>(sector);
    case DISK_IMAGE_TYPE_G64:
        if (track > 42 || track > image->tracks || sector >= sectors_1541(track)) {
            return -1;
        }
        return first_blocks_1541.of[track] + static_cast<int>(sector);
    case DISK_IMAGE_TYPE_D71: {
        if (track > 70) {
            return -1;
        }
        bool side_b = track > 35;
        unsigned t = side_b ? track - 35 : track;
        if (sector >= sectors_1541(t)) {
            return -1;
        }
        // Side two starts after the 683 blocks of side one: track 53, sector 0 becomes 683 + 357 =
        // 1040.
        return (side_b ? 683 : 0) + first_blocks_1541.of[t] + static_cast<int>(sector);
    }
    case DISK_IMAGE_TYPE_D81:
        if (track > 80 || sector >= 40) {
            return -1;
        }
        // All 80 tracks have 40 sectors, so no table is needed. Track 80, sector 39 is 40 * 79 +
        // 39 = 3199, the last block.
        return 40 * static_cast<int>(track - 1) + static_cast<int>(sector);
    case DISK_IMAGE_TYPE_D67:
        if (track > 35 || sector >= sectors_2040(track)) {
            return -1;
        }
        return first_blocks_2040.of[track] + static_cast<int>(sector);
    case DISK_IMAGE_TYPE_D80:
        if (track > 77 || sector >= sectors_8050(track)) {
            return -1;
        }
        return first_blocks_8050.of[track] + static_cast<int>(sector);
    case DISK_IMAGE_TYPE_D82: {
        if (track > 154) {
            return -1;
        }
        bool second = track > 77;
        unsigned t = second ? track - 77 : track;
        if (sector >= sectors_8050(t)) {
            return -1;
        }
        return (second ? 2083 : 0) + first_blocks_8050.of[t] + static_cast<int>(sector);
    }
    default:
        return -1;
    }
}

// The zero fill matters: a new handle is a FILE device with no media, and its type reads as KTR
// until the probe sets it.
disk_image_handle *diskimage_handle_new()
{
    return static_cast<disk_image_handle *>(heap_alloc_zeroed(1, sizeof(disk_image_handle)));
}

// Releases the handle alone. The media record may be shared with copies of the handle and has its
// own destroy call.
void diskimage_handle_free(disk_image_handle *image)
{
    heap_release(image);
}

// Only file images get a record, and it starts with null stream, name and error table. Call it on
// a handle that has no media yet, because the old pointer is overwritten.
void diskimage_media_create(disk_image_handle *image)
{
    if (!device_ok(image)) {
        return;
    }
    if (image->device == DISK_IMAGE_DEVICE_FILE) {
        image->media = static_cast<disk_image_file *>(heap_alloc_zeroed(1, sizeof(disk_image_file)));
    }
}

// Does not close the stream, so diskimage_close has to run first. Only this handle's pointer is
// cleared; copies of the handle must not use theirs afterwards.
void diskimage_media_destroy(disk_image_handle *image)
{
    if (image == nullptr || !device_ok(image)) {
        return;
    }
    if (image->device == DISK_IMAGE_DEVICE_FILE && image->media != nullptr) {
        heap_release(image->media->name);
        heap_release(image->media->error_info);
        heap_release(image->media);
        image->media = nullptr;
    }
}

// Takes ownership of name in every case, releasing it at once when there is no media to hold it.
// The name must come from the project's heap and must not be the pointer already stored, which is
// released first.
void diskimage_set_name(disk_image_handle *image, char *name)
{
    if (image->media == nullptr) {
        heap_release(name);
        return;
    }
    heap_release(image->media->name);
    image->media->name = name;
}

void diskimage_set_name_if_file(disk_image_handle *image, char *name)
{
    if (image->device == DISK_IMAGE_DEVICE_FILE) {
        diskimage_set_name(image, name);
    } else {
        heap_release(name);
    }
}

const char *diskimage_name(const disk_image_handle *image)
{
    if (!device_ok(image) || image->device != DISK_IMAGE_DEVICE_FILE) {
        return nullptr;
    }
    return diskimage_file_name(image);
}

const char *diskimage_file_name(const disk_image_handle *image)
{
    return image->media != nullptr ? image->media->name : nullptr;
}

FILE *diskimage_file_stream(const disk_image_handle *image)
{
    return image->media != nullptr ? image->media->stream : nullptr;
}

int diskimage_open(disk_image_handle *image)
{
    if (!device_ok(image)) {
        return -1;
    }
    if (image->device == DISK_IMAGE_DEVICE_FILE) {
        return fileimage_open(image);
    }
    return 0;
}

int diskimage_close(disk_image_handle *image)
{
    if (image == nullptr) {
        return 0;
    }
    if (!device_ok(image)) {
        return -1;
    }
    if (image->device == DISK_IMAGE_DEVICE_FILE) {
        return fileimage_close(image);
    }
    return 0;
}

// File images return 0, a DOS code or -1. A real device is read through the bus as unit 8, and the
// type and geometry of the handle play no part.
int diskimage_read_block(disk_image_handle *image, uint8_t *buf, unsigned track, unsigned sector)
{
    if (!device_ok(image)) {
        return -1;
    }
    if (image->device == DISK_IMAGE_DEVICE_FILE) {
        return fileimage_read_block(image, buf, track, sector);
    }
    return serial_read_sector_via_bus(8, track, sector, buf);
}

int diskimage_write_block(disk_image_handle *image, const uint8_t *buf, unsigned track, unsigned sector)
{
    if (!device_ok(image)) {
        return -1;
    }
    if (image->device == DISK_IMAGE_DEVICE_FILE) {
        return fileimage_write_block(image, buf, track, sector);
    }
    return 0;
}

// With no open file there is nothing to sync, and the result is 0.
int diskimage_sync(disk_image_handle *image)
{
    if (!device_ok(image) || image->device != DISK_IMAGE_DEVICE_FILE || image->media == nullptr ||
        image->media->stream == nullptr) {
        return 0;
    }
    FILE *f = image->media->stream;
    // The order counts: fflush hands the C library's buffer to the system, and only then can fsync
    // force it onto the disk. If either fails, the packed original is not rewritten.
    if (std::fflush(f) != 0 || fsync(fileno(f)) != 0) {
        return -1;
    }
    // A packed image (.d64.gz) is the file the user keeps: it follows the unpacked copy.
    return zfile_write_back(f);
}

int diskimage_read_gcr_track(disk_image_handle *image, unsigned track, uint8_t *buf, unsigned *size)
{
    return g64image_read_track(image, track, buf, size);
}

int diskimage_write_gcr_track(disk_image_handle *image, unsigned track, unsigned size, const uint8_t *speed_zones,
                              uint8_t *data)
{
    return g64image_write_track(image, track, size, speed_zones, data);
}

int diskimage_read_gcr_image(disk_image_handle *image)
{
    return g64image_read_image(image);
}

void diskimage_log_attached(const disk_image_handle *image, int log, unsigned unit, const char *type_word)
{
    if (image->device == DISK_IMAGE_DEVICE_FILE) {
        log_write_message(log, "Unit %d: %s disk image attached: %s.", unit, type_word, diskimage_file_name(image));
    }
}

// Log the detach before the media is destroyed, because the name comes from the media record.
void diskimage_log_detached(const disk_image_handle *image, int log, unsigned unit, const char *type_word)
{
    if (image->device == DISK_IMAGE_DEVICE_FILE) {
        log_write_message(log, "Unit %d: %s disk image detached: %s.", unit, type_word, diskimage_file_name(image));
    }
}

void diskimage_module_init()
{
    access_log = log_new_handle("Disk Access");
    diskimage_create_init();
    fileimage_init();
    real_log = log_new_handle("Real Image");
}

int diskimage_register_resources()
{
    return 0;
}

int diskimage_register_options()
{
    return 0;
}

void diskimage_module_shutdown() {}

void diskimage_create_init()
{
    create_log = log_new_handle("Disk Create");
}

// Bytes 2 to 5 and 7 to 11 are the DOS code less 18, so 5 gives 23. 15 and 16 break that pattern,
// and unlisted values count as good blocks.
int diskimage_error_byte_to_code(uint8_t error_byte)
{
    switch (error_byte) {
    case 2: return 20;
    case 3: return 21;
    case 4: return 22;
    case 5: return 23;
    case 7: return 25;
    case 8: return 26;
    case 9: return 27;
    case 10: return 28;
    case 11: return 29;
    case 15: return 74;
    case 16: return 24;
    default: return 0;
    }
}

int diskimage_create(const char *name, unsigned type)
{
    size_t size;
    switch (type) {
    case DISK_IMAGE_TYPE_KTR:
    // Each size is the block count times 256, for D64 683 * 256 = 174848. A KTR file holds the
    // same blocks behind its header, and the 0 of G64 selects create_g64 below.
    case DISK_IMAGE_TYPE_D64: size = 174848; break;
    case DISK_IMAGE_TYPE_D71: size = 349696; break;
    case DISK_IMAGE_TYPE_D81: size = 819200; break;
    case DISK_IMAGE_TYPE_D67: size = 176640; break;
    case DISK_IMAGE_TYPE_D80: size = 533248; break;
    case DISK_IMAGE_TYPE_D82: size = 1066496; break;
    case DISK_IMAGE_TYPE_G64: size = 0; break;
    default:
        log_write_error(create_log, "Wrong image type.  Cannot create disk image.");
        return -1;
    }
    // Mode "wb" empties a file that already has this name.
    unique_file f(std::fopen(name, "wb"));
    if (!f) {
        log_write_error(create_log, "Cannot create disk image `%s'.", name);
        return -1;
    }
    int result = 0;
    if (type == DISK_IMAGE_TYPE_KTR) {
        // The first four bytes are what probe_ktr looks for, and the 35 at index 7 is the track
        // count it reads back.
        uint8_t header[KTR_HEADER_SIZE] = {'C', 21, 'A', 'd', 1, 2, 1, 35, 1};
        if (std::fwrite(header, sizeof header, 1, f.get()) != 1) {
            log_write_error(create_log, "Cannot write KTR header to disk image `%s'.", name);
        }
    }
    if (size > 0) {
        const uint8_t block[256] = {};
        for (size_t i = 0; i < size / 256; i++) {
            if (std::fwrite(block, sizeof block, 1, f.get()) != 1) {
                log_write_error(create_log, "Cannot seek to end of disk image `%s'.", name);
                result = -1;
                break;
            }
        }
    } else {
        result = create_g64(f.get());
    }
    // The pointer is released so that the close happens here and its result is seen. Buffered data
    // may reach the disk only now, so a full disk can show up first at this point.
    if (std::fclose(f.release()) != 0) {
        result = -1;
    }
    return result;
}

} // namespace ktr
