// Disk images held in host files: opening, type probe, and block reads and writes by file position.
#include "media/fileimage.h"

#include "media/diskimage.h"
#include "media/g64image.h"
#include "media/gcr.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/util.h"
#include "core/zfile.h"

#include <cstring>
#include <vector>

namespace ktr {

namespace {

// Opens the host file behind an image handle, finds out its type, and then reads and writes
// 256-byte blocks by seeking to their position. The probe goes by file length first and by header
// bytes second, and fills in the type, track count and optional error table on which later block
// access relies. Stream, name and error table live in the media record, which copies of a handle
// share, so closing through one copy closes the image for all. G64 images have no fixed block
// positions, and their sectors go through the g64image functions.
log_handle image_log = LOG_ERR;
log_handle probe_log = LOG_ERR;

constexpr unsigned D71_BLOCKS = 1366;

// The null is a signal as well as a guard against a second release: fileimage_read_block takes a
// null table to mean that the image carries no error bytes.
void drop_error_info(disk_image_handle *image)
{
    heap_release(image->media->error_info);
    image->media->error_info = nullptr;
}

// Reads count bytes at offset, one for each block in block order. The buffer has room for the
// largest type and is zeroed, so entries past count decode to 0. It overwrites the old pointer,
// which is why callers drop the previous table first. A short table is dropped whole and fails the
// probe.
bool load_error_info(disk_image_handle *image, long offset, size_t count)
{
    FILE *f = image->media->stream;
    image->media->error_info = static_cast<uint8_t *>(heap_alloc_zeroed(DISK_IMAGE_MAX_BLOCKS, 1));
    if (std::fseek(f, offset, SEEK_SET) != 0 || std::fread(image->media->error_info, 1, count, f) != count) {
        drop_error_info(image);
        return false;
    }
    return true;
}

// Reads 256-byte blocks from the start until a short read, at most max_blocks; the count read.
int count_blocks(FILE *f, int max_blocks)
{
    std::rewind(f);
    uint8_t block[256];
    int n = 0;
    // The limit keeps error bytes behind the blocks out of the count: a D71 with errors has enough
    // of them to pass for five more blocks.
    while (n < max_blocks && std::fread(block, 1, sizeof block, f) == sizeof block) {
        n++;
    }
    return n;
}

bool probe_d64(disk_image_handle *image, long length)
{
    FILE *f = image->media->stream;
    for (unsigned t = 35; t <= 42; t++) {
        // Each track past 35 adds 17 blocks, so 40 tracks give 683 + 85 = 768 blocks, which is
        // 196608 bytes plain or 197376 with one error byte per block. No two of the sixteen
        // lengths are equal, so length alone settles both the track count and the error table.
        long n = D64_BLOCKS_35 + 17 * (t - 35);
        bool plain = length == 256 * n;
        bool with_errors = length == 257 * n;
        if (!plain && !with_errors) {
            continue;
        }
        std::rewind(f);
        uint8_t buf[4096];
        long left = length;
        // Nothing is kept from this loop. It proves that the whole file can be read before the
        // image is accepted.
        while (left > 0) {
            size_t want = left < static_cast<long>(sizeof buf) ? static_cast<size_t>(left) : sizeof buf;
            size_t got = std::fread(buf, 1, want, f);
            if (got == 0) {
                log_write_error(probe_log, "Cannot read D64 image.");
                return false;
            }
            left -= static_cast<long>(got);
        }
        image->type = DISK_IMAGE_TYPE_D64;
        image->tracks = t;
        drop_error_info(image);
        // The error table follows directly after the last block, at 256 * n.
        if (with_errors && !load_error_info(image, 256 * n, static_cast<size_t>(n))) {
            return false;
        }
        fileimage_probe_log(image, "D64");
        return true;
    }
    return false;
}

// The fixed-size types without error bytes.
bool probe_fixed(disk_image_handle *image, long length, long size, unsigned type, unsigned tracks, int blocks,
                 const char *word)
{
    // A wrong length is not an error and is not logged; it just lets the next probe try.
    if (length != size) {
        return false;
    }
    image->type = type;
    image->tracks = tracks;
    if (fileimage_probe_check_blocks(count_blocks(image->media->stream, blocks), blocks) < 0) {
        return false;
    }
    drop_error_info(image);
    fileimage_probe_log(image, word);
    return true;
}

bool probe_d71(disk_image_handle *image, long length)
{
    // 351062 is 1366 * 257, the blocks and one error byte for each. The table then starts at
    // 349696, the plain size.
    bool with_errors = length == 351062;
    if (length != 349696 && !with_errors) {
        return false;
    }
    image->type = DISK_IMAGE_TYPE_D71;
    image->tracks = 70;
    if (fileimage_probe_check_blocks(count_blocks(image->media->stream, D71_BLOCKS), D71_BLOCKS) < 0) {
        return false;
    }
    drop_error_info(image);
    if (with_errors && !load_error_info(image, 349696, D71_BLOCKS)) {
        return false;
    }
    fileimage_probe_log(image, "D71");
    return true;
}

// Files without the signature are passed over silently, while those that have it but fail a later
// check get a logged reason. All records are checked before the handle is changed.
bool probe_g64(disk_image_handle *image)
{
    FILE *f = image->media->stream;
    uint8_t header[32];
    std::rewind(f);
    size_t got = std::fread(header, 1, sizeof header, f);
    if (got == 0) {
        log_write_error(probe_log, "Cannot read image header.");
        return false;
    }
    // A shorter file may still be read up to here, but the fixed fields end at byte 11, so 12
    // bytes are the least that can be judged.
    if (got < 12 || std::memcmp(header, "GCR-1541", 8) != 0) {
        return false;
    }
    unsigned track_size = header[10] | (header[11] << 8);
    if (header[8] != 0) {
        log_write_error(probe_log, "Import GCR: Unknown GCR image version %i.", header[8]);
        return false;
    }
    // The field counts half tracks, so 70 to 84 means 35 to 42 tracks.
    if (header[9] < 70 || header[9] > 84) {
        log_write_error(probe_log, "Import GCR: Invalid number of tracks (%i).", header[9]);
        return false;
    }
    // Tools differ in the record room they give every track: any room that holds each of the file's tracks
    // (and no more than a drive can hold) is taken; the writer keeps within it.
    if (track_size < G64_MIN_TRACK_LENGTH || track_size > GCR_MAX_TRACK_SIZE) {
        log_write_error(probe_log, "Import GCR: Invalid track field number %i.", track_size);
        return false;
    }
    const unsigned half_tracks = header[9];
    std::vector<uint8_t> offsets(4u * half_tracks);
    if (std::fseek(f, 12, SEEK_SET) != 0 || std::fread(offsets.data(), 1, offsets.size(), f) != offsets.size()) {
        log_write_error(probe_log, "Import GCR: Cannot read the track table.");
        return false;
    }
    for (unsigned i = 0; i < half_tracks; ++i) {
        // The top byte is widened to unsigned before its shift, since a value of 0x80 or more
        // would otherwise run into the sign bit of int.
        const long at = static_cast<long>(offsets[4 * i] | (offsets[4 * i + 1] << 8) | (offsets[4 * i + 2] << 16) |
                                          (static_cast<uint32_t>(offsets[4 * i + 3]) << 24));
        uint8_t len[2];
        // Offset 0 marks a half track without a record, which is normal for the halves between
        // whole tracks.
        if (at == 0) {
            continue;
        }
        if (std::fseek(f, at, SEEK_SET) != 0 || std::fread(len, 1, 2, f) != 2) {
            // Index 34 prints as track 18.0 and index 35 as 18.5.
            log_write_error(probe_log, "Import GCR: Cannot read the record of track %u.%u.", i / 2 + 1, (i & 1) * 5);
            return false;
        }
        const unsigned length = len[0] | (len[1] << 8);
        if (length > track_size) {
            log_write_error(probe_log, "Import GCR: Track %u.%u holds %u bytes, more than the track field %u.",
                            i / 2 + 1, (i & 1) * 5, length, track_size);
            return false;
        }
    }
    image->type = DISK_IMAGE_TYPE_G64;
    image->tracks = header[9] / 2;
    drop_error_info(image);
    fileimage_probe_log(image, "GCR");
    // When a drive has lent its track buffer, the whole image is loaded as part of the probe, and
    // a failed load rejects the file. The type and track count must be set before this call.
    if (image->gcr != nullptr && g64image_read_image(image) < 0) {
        return false;
    }
    return true;
}

bool probe_ktr(disk_image_handle *image)
{
    FILE *f = image->media->stream;
    uint8_t header[KTR_HEADER_SIZE];
    std::rewind(f);
    if (std::fread(header, 1, sizeof header, f) != sizeof header) {
        return false;
    }
    // Track counts above 42 are refused because the block table ends there. A count of 0 passes,
    // but then beyond_own_tracks turns away every track.
    if (header[0] != 'C' || header[1] != 21 || header[2] != 'A' || header[3] != 'd' || header[7] > 42) {
        return false;
    }
    image->type = DISK_IMAGE_TYPE_KTR;
    image->tracks = header[7];
    drop_error_info(image);
    fileimage_probe_log(image, "KTR");
    return true;
}

// Lists the types whose blocks lie at fixed positions. G64 is absent because reads and writes
// branch off to g64image before asking.
bool known_sector_type(unsigned type)
{
    switch (type) {
    case DISK_IMAGE_TYPE_KTR:
    case DISK_IMAGE_TYPE_D64:
    case DISK_IMAGE_TYPE_D71:
    case DISK_IMAGE_TYPE_D81:
    case DISK_IMAGE_TYPE_D67:
    case DISK_IMAGE_TYPE_D80:
    case DISK_IMAGE_TYPE_D82:
        return true;
    default:
        return false;
    }
}

// Types whose track count varies keep every access inside their own tracks: a block past them would grow the
// file or land on its error bytes.
bool beyond_own_tracks(const disk_image_handle *image, unsigned track)
{
    // In a 35-track D64, track 36, sector 0 has index 683 and byte position 174848, which is the
    // end of the blocks and the first error byte if there are any.
    return (image->type == DISK_IMAGE_TYPE_D64 || image->type == DISK_IMAGE_TYPE_KTR) && track > image->tracks;
}

// Only KTR has a header in front of its blocks: block 357 is at 91392 in a D64 and at 91456 in a
// KTR file.
long block_position(const disk_image_handle *image, int index)
{
    return 256L * index + (image->type == DISK_IMAGE_TYPE_KTR ? KTR_HEADER_SIZE : 0);
}

} // namespace

void fileimage_init()
{
    image_log = log_new_handle("Filesystem Image");
    g64image_init();
    probe_log = log_new_handle("Filesystem Image Probe");
}

// Needs a media record with a name. On failure the stream is null again while the name stays, so
// the caller still destroys the media.
int fileimage_open(disk_image_handle *image)
{
    disk_image_file *file = image->media;
    if (file == nullptr || file->name == nullptr) {
        log_write_error(image_log, "Cannot open file `%s'.", file != nullptr && file->name ? file->name : "");
        return -1;
    }
    if (image->read_only) {
        file->stream = zfile_open(file->name, "rb");
    } else {
        file->stream = zfile_open(file->name, "r+b");
        if (file->stream == nullptr) {
            file->stream = zfile_open(file->name, "rb");
            if (file->stream != nullptr) {
                // A file that cannot be opened for writing is used read-only. The flag has to be
                // set before the probe, whose log line reports it, and it makes
                // fileimage_write_block refuse writes.
                image->read_only = 1;
            }
        }
    }
    if (file->stream == nullptr) {
        log_write_error(image_log, "Cannot open file `%s'.", file->name);
        return -1;
    }
    if (fileimage_probe(image) < 0) {
        zfile_close(file->stream);
        file->stream = nullptr;
        drop_error_info(image);
        log_write_message(image_log, "Unknown disk image `%s'.", file->name);
        return -1;
    }
    return 0;
}

int fileimage_close(disk_image_handle *image)
{
    disk_image_file *file = image->media;
    if (file == nullptr || file->stream == nullptr) {
        log_write_error(image_log, "Cannot close file `%s'.", file != nullptr && file->name ? file->name : "");
        return -1;
    }
    int result = zfile_close(file->stream);
    // Cleared even if the close failed, because the stream may not be used again either way. The
    // record and its name remain for diskimage_media_destroy.
    file->stream = nullptr;
    drop_error_info(image);
    return result;
}

// buf needs room for 256 bytes. A track or sector outside the geometry of the type gives 66, but
// one past the image's own tracks gives -1: on a 35-track D64 track 43 returns 66 and track 40
// returns -1.
int fileimage_read_block(disk_image_handle *image, uint8_t *buf, unsigned track, unsigned sector)
{
    disk_image_file *file = image->media;
    if (file == nullptr || file->stream == nullptr) {
        log_write_error(image_log, "Attempt to read without disk image.");
        return 74;
    }
    if (image->type == DISK_IMAGE_TYPE_G64) {
        return g64image_read_sector(image, buf, track, sector) < 0 ? -1 : 0;
    }
    if (!known_sector_type(image->type)) {
        log_write_error(image_log, "Unknown disk image type %i.  Cannot read sector.", image->type);
        return -1;
    }
    int index = diskimage_block_offset(image, track, sector);
    if (index < 0) {
        log_write_error(image_log, "Track %i, Sector %i out of bounds.", track, sector);
        return 66;
    }
    // The seek is needed even for the next block in line, since C requires repositioning when an
    // update stream changes between writing and reading.
    if (beyond_own_tracks(image, track) || std::fseek(file->stream, block_position(image, index), SEEK_SET) != 0 ||
        std::fread(buf, 1, 256, file->stream) != 256) {
        log_write_error(image_log, "Error reading T:%i S:%i from disk image.", track, sector);
        return -1;
    }
    if (file->error_info != nullptr) {
        // The data is already in buf at this point, so the caller gets both the block and the
        // error code recorded for it.
        return diskimage_error_byte_to_code(file->error_info[index]);
    }
    return 0;
}

int fileimage_write_block(disk_image_handle *image, const uint8_t *buf, unsigned track, unsigned sector)
{
    disk_image_file *file = image->media;
    if (file == nullptr || file->stream == nullptr) {
        log_write_error(image_log, "Attempt to write without disk image.");
        return -1;
    }
    if (image->read_only) {
        log_write_error(image_log, "Attempt to write to read-only disk image.");
        return -1;
    }
    if (image->type == DISK_IMAGE_TYPE_G64) {
        if (g64image_write_sector(image, buf, track, sector) < 0) {
            return -1;
        }
        zfile_note_written(file->stream);
        return 0;
    }
    if (!known_sector_type(image->type)) {
        log_write_error(image_log, "Unknown disk image.  Cannot write sector.");
        return -1;
    }
    int index = diskimage_block_offset(image, track, sector);
    // Both range checks come before the seek, so a refused write leaves the file unchanged.
    if (index < 0 || beyond_own_tracks(image, track)) {
        log_write_error(image_log, "Track: %i, Sector: %i out of bounds.", track, sector);
        return -1;
    }
    if (std::fseek(file->stream, block_position(image, index), SEEK_SET) != 0 ||
        std::fwrite(buf, 1, 256, file->stream) != 256) {
        log_write_error(image_log, "Error writing T:%i S:%i to disk image.", track, sector);
        return -1;
    }
    // Without the flush a write error could stay hidden in the buffer and appear only at a later
    // call. It also comes before the note below, so that the unpacked copy is complete by then.
    if (std::fflush(file->stream) != 0) {
        log_write_error(image_log, "Error writing T:%i S:%i to disk image.", track, sector);
        return -1;
    }
    // A packed image follows its unpacked copy soon, also when no drive asks (the virtual drive).
    zfile_note_written(file->stream);
    return 0;
}

void fileimage_probe_log(const disk_image_handle *image, const char *type_word)
{
    log_write_message(probe_log, "%s disk image recognised: %s, %d tracks%s", type_word, diskimage_file_name(image),
                      image->tracks, image->read_only ? " (read only)." : ".");
}

int fileimage_probe_check_blocks(int blocks_read, int blocks_expected)
{
    // Blocks count from 0, so the number read is also the index of the first one missing: after 5
    // good blocks the log names block 5.
    if (blocks_read < blocks_expected) {
        log_write_error(probe_log, "Cannot read block %d.", blocks_read);
        return -1;
    }
    return 0;
}

// The chain stops at the first probe that accepts. The sector types are told apart by lengths that
// do not overlap, so their order among themselves is free. G64 and KTR go by header bytes and come
// last, after every exact length has been tried.
int fileimage_probe(disk_image_handle *image)
{
    FILE *f = image->media->stream;
    long length = util_file_length(f);
    if (probe_d64(image, length) || probe_fixed(image, length, 176640, DISK_IMAGE_TYPE_D67, 35, 690, "D67") ||
        probe_d71(image, length) || probe_fixed(image, length, 819200, DISK_IMAGE_TYPE_D81, 80, 3200, "D81") ||
        probe_fixed(image, length, 533248, DISK_IMAGE_TYPE_D80, 77, 2083, "D80") ||
        probe_fixed(image, length, 1066496, DISK_IMAGE_TYPE_D82, 154, 4166, "D82") || probe_g64(image) ||
        probe_ktr(image)) {
        return 0;
    }
    return -1;
}

} // namespace ktr
