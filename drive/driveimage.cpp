// Disk images in the true drives: mounting converts a sector image into GCR tracks (damaged sectors for the
// image's error bytes) or reads a G64 as it is; write-back decodes the sectors of a changed track into the image.
#include "drive/driveimage.h"

#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "drive/drive.h"
#include "drive/drivecpu.h"
#include "drive/ieeedrive.h"
#include "drive/wd1770.h"
#include "media/diskimage.h"
#include "media/gcr.h"

namespace ktr {

namespace {

// Moves disk contents between an image and the GCR track buffer of a true drive. Mounting first
// offers the disk to the block-based controllers; for a GCR drive it sets the track sizes, takes
// the disk ID from the BAM and encodes the sectors, or loads ready GCR tracks. Changes gather in
// the buffer under a dirty flag until drive_write_back_track decodes the current track and stores
// the sectors that differ. It saves that one track only, so it must run while the head is still
// there and before unmounting clears the buffer.
log_handle image_log = LOG_ERR;

constexpr unsigned FIRST_UNIT = 8;
constexpr unsigned LAST_UNIT = 11;
constexpr unsigned D64_STANDARD_TRACKS = 35;
constexpr unsigned D64_EXTENDED_TRACKS = 40;

// The null result doubles as a test: mounting and unmounting both fail with -1 for a type that has
// no name here.
const char *image_type_name(unsigned type)
{
    switch (type) {
    case DISK_IMAGE_TYPE_KTR: return "KTR";
    case DISK_IMAGE_TYPE_G64: return "G64";
    case DISK_IMAGE_TYPE_D64: return "D64";
    case DISK_IMAGE_TYPE_D67: return "D67";
    case DISK_IMAGE_TYPE_D71: return "D71";
    default: return nullptr;
    }
}

bool double_sided(int drive_type)
{
    return drive_type == DRIVE_TYPE_1571 || drive_type == DRIVE_TYPE_1571CR;
}

// The GCR drives read the single-sided GCR images; the double-sided ones also D71.
bool image_suits_drive(unsigned image_type, int drive_type)
{
    if (!drive_type_is_gcr(drive_type)) {
        return false;
    }
    if (image_type == DISK_IMAGE_TYPE_D71) {
        return double_sided(drive_type);
    }
    return image_type == DISK_IMAGE_TYPE_KTR || image_type == DISK_IMAGE_TYPE_G64 ||
           image_type == DISK_IMAGE_TYPE_D64 || image_type == DISK_IMAGE_TYPE_D67;
}

// The outer tracks hold the most data: track 17 is in zone 3, 18 in zone 2, 25 in zone 1 and 31 in
// zone 0. Tracks above 35 stay in zone 0.
unsigned zone_of_track(unsigned track)
{
    return track <= 17 ? 3 : track <= 24 ? 2 : track <= 30 ? 1 : 0;
}

constexpr unsigned D71_TRACKS = 70;
constexpr unsigned SIDE_TRACKS = 35;

// Side B of a double-sided disk repeats side A's speed zones.
void set_layout_double_sided(drive_record *rec)
{
    for (unsigned t = 1; t <= D71_TRACKS; ++t) {
        // Track 36 is treated as track 1 (zone 3) and track 70 as track 35 (zone 0).
        unsigned zone = zone_of_track(t > SIDE_TRACKS ? t - SIDE_TRACKS : t);
        rec->gcr->size[t - 1] = gcr_zone_track_size[zone];
        std::memset(rec->gcr->speed_zone + (t - 1) * GCR_MAX_TRACK_SIZE, static_cast<int>(zone), GCR_MAX_TRACK_SIZE);
    }
}

// Builds one track in the drive's buffer. The track's size and the record's disk_id must be set
// beforehand, since sector positions come from the one and the sector headers from the other.
void encode_track(drive_record *rec, disk_image_handle *image, unsigned track)
{
    gcr_track_image *gcr = rec->gcr;
    std::uint8_t *data = gcr->data + (track - 1) * GCR_MAX_TRACK_SIZE;
    unsigned size = gcr->size[track - 1];
    unsigned sectors = diskimage_sectors_in_track(image->type, track);
    // What no sector covers is SYNC. It is filled as the sectors are laid down, in their order, so each byte is
    // written once and a sector that overlaps the one before it still overwrites that one's tail.
    unsigned filled = 0;
    for (unsigned s = 0; s < sectors; ++s) {
        std::uint8_t block[GCR_DATA_BLOCK_PLAIN];
        int r = diskimage_read_block(image, block + 1, track, s);
        // These results mean there is no block to encode. The skipped sector leaves a gap that the
        // next fill turns into SYNC; other codes are disk errors to be reproduced on the track.
        if (r < 0 || r == 66 || r == 74) {
            log_write_error(rec->log, "Cannot read T:%d S:%d from disk image.", track, s);
            continue;
        }
        // Error 21 concerns the whole track: sectors already laid down are wiped and the remaining
        // ones are not encoded.
        if (r == 21) {
            // No SYNC anywhere on the track.
            std::memset(data, 0x00, GCR_MAX_TRACK_SIZE);
            return;
        }
        // The plain block is an id byte, 256 data bytes, a checksum and two zero bytes. Error 22
        // spoils the id, error 23 the checksum: a sum of $3C is stored as $C3.
        block[0] = r == 22 ? 0xFF : 0x07;
        const std::uint8_t sum = gcr_data_checksum(block + 1);
        block[257] = r == 23 ? static_cast<std::uint8_t>(~sum) : sum;
        block[258] = 0;
        block[259] = 0;
        // Multiplying before dividing keeps rounding from adding up: with 21 sectors on 7692
        // bytes, sector 20 starts at 7325, where 20 times a rounded 366 would give 7320.
        const unsigned start = s * size / sectors;
        if (start > filled) {
            std::memset(data + filled, 0xFF, start - filled);
        }
        gcr_encode_sector(block, data + start, track, s, rec->disk_id[0], rec->disk_id[1], r);
        filled = std::max(filled, start + GCR_SECTOR_SIZE);
    }
    // The filler runs to the end of the track's slot in the buffer, past the track's own size, so
    // nothing of an earlier disk remains there.
    if (filled < GCR_MAX_TRACK_SIZE) {
        std::memset(data + filled, 0xFF, GCR_MAX_TRACK_SIZE - filled);
    }
}

void log_once(drive_record *rec, const char *text)
{
    // One flag serves all the callers, so after the first message the others stay silent until the
    // next mount clears it.
    if (!rec->write_back_failure_logged) {
        rec->write_back_failure_logged = 1;
        log_write_error(rec->log, "%s", text);
    }
}

} // namespace

void driveimage_open_log()
{
    // LOG_ERR stands for a log not yet opened, so repeated calls keep the first handle.
    if (image_log == LOG_ERR) {
        image_log = log_new_handle("DriveImage");
    }
}

void drive_set_layout_single_sided(drive_record *rec)
{
    if (!rec->gcr) {
        return;
    }
    for (unsigned t = 1; t <= 42; ++t) {
        unsigned zone = zone_of_track(t);
        rec->gcr->size[t - 1] = gcr_zone_track_size[zone];
        std::memset(rec->gcr->speed_zone + (t - 1) * GCR_MAX_TRACK_SIZE, static_cast<int>(zone), GCR_MAX_TRACK_SIZE);
    }
    // Sizes and zones are both written now, so there is nothing left to settle.
    rec->speed_zones_pending = 0;
}

// Sets the sizes at once but puts off filling the much larger speed zone map. Code that reads
// speed_zone must call drive_settle_speed_zones first, or it sees the zones of an earlier layout.
void drive_set_empty_layout(drive_record *rec)
{
    if (!rec->gcr) {
        return;
    }
    for (unsigned t = 1; t <= 42; ++t) {
        rec->gcr->size[t - 1] = gcr_zone_track_size[zone_of_track(t)];
    }
    rec->speed_zones_pending = 1;
}

void drive_settle_speed_zones(drive_record *rec)
{
    if (rec->speed_zones_pending != 0) {
        drive_set_layout_single_sided(rec);
    }
}

// Returns 0 when the disk is taken and -1 when it is refused. The checks on drive and image type
// come before the record is changed, so a disk refused by them leaves a GCR drive's record as it
// was.
int driveimage_mount(disk_image_handle *image, unsigned unit)
{
    if (unit < FIRST_UNIT || unit > LAST_UNIT || !image) {
        return -1;
    }
    // The controller-based IEEE drives read their disks by blocks through the floppy controller.
    if (ieeedrive_attach_image(image, unit) == 0) {
        return 0;
    }
    drive_context *ctx = drive_contexts[unit - FIRST_UNIT];
    if (!ctx || !ctx->record.gcr) {
        return -1;
    }
    drive_record *rec = &ctx->record;
    if (image->type == DISK_IMAGE_TYPE_D81) {
        // The 1581 reads its disk through the floppy controller, not as GCR.
        wd1770_attach_image(image, unit - FIRST_UNIT);
        return -1;
    }
    const char *name = image_type_name(image->type);
    if (!name || !image_suits_drive(image->type, rec->type)) {
        return -1;
    }
    rec->write_protected = image->read_only;
    drivecpu_wake(ctx);
    rec->attach_clock = *rec->clock;
    // A nonzero detach_clock means a disk was taken out shortly before, so this mount is also
    // noted as a disk change.
    if (rec->detach_clock) {
        rec->reattach_clock = *rec->clock;
    }
    rec->may_ask_extend = 1;
    rec->write_back_failure_logged = 0;
    diskimage_log_attached(image, image_log, unit, name);
    rec->image = image;
    // The image borrows the drive's buffer. This must be set before diskimage_read_gcr_image,
    // which is given nothing but the image.
    image->gcr = rec->gcr;

    if (image->type == DISK_IMAGE_TYPE_G64) {
        // A fill left pending by an earlier sector image would later write the standard sizes and
        // zones over this image's layout, so it is done before the load.
        drive_settle_speed_zones(rec);
        if (diskimage_read_gcr_image(image) < 0) {
            rec->image = nullptr;
            return -1;
        }
    } else {
        std::uint8_t bam[256];
        int r = diskimage_read_block(image, bam, 18, 0);
        // Only a missing block stops the mount; a BAM that carries a disk error code is still used
        // for the ID.
        if (r < 0 || r == 66 || r == 74) {
            log_write_error(rec->log, "Cannot read the BAM (T:18 S:0) of the disk image.");
            rec->image = nullptr;
            return -1;
        }
        // Bytes 162 and 163 of the BAM hold the disk ID. It has to be known before the encoding
        // below, which puts it in each sector header.
        rec->disk_id[0] = bam[162];
        rec->disk_id[1] = bam[163];
        if (image->type == DISK_IMAGE_TYPE_D71 || double_sided(rec->type)) {
            set_layout_double_sided(rec);
            // The zones were just written in full; a pending flag left set would later replace
            // them with the single-sided layout.
            rec->speed_zones_pending = 0;
        } else {
            // The speed zones of a sector image are the standard ones: written when someone reads them.
            drive_set_empty_layout(rec);
        }
        drive_set_half_track(rec->current_half_track, rec);
        // The second limit keeps an image with more tracks than the buffer has slots from being
        // encoded past its end.
        for (unsigned t = 1; t <= image->tracks && t <= GCR_NUM_TRACKS; ++t) {
            encode_track(rec, image, t);
        }
    }
    drive_refresh_track_size(rec);
    rec->gcr_loaded = 1;
    return 0;
}

// Returns 0 also when there is nothing to remove. A null image stands for whatever the GCR drive
// holds, since the comparison with rec->image is skipped for it.
int driveimage_unmount(disk_image_handle *image, unsigned unit)
{
    if (unit < FIRST_UNIT || unit > LAST_UNIT) {
        return -1;
    }
    drive_context *ctx = drive_contexts[unit - FIRST_UNIT];
    if (!ctx) {
        return 0;
    }
    drive_record *rec = &ctx->record;
    if (ieeedrive_detach_image(image, unit) == 0) {
        return 0;
    }
    if (image && image == wd1770_image(unit - FIRST_UNIT)) {
        wd1770_detach_image(image, unit - FIRST_UNIT);
        return 0;
    }
    if (rec->image && image && rec->image != image) {
        // Another image is in this drive (a snapshot's GCR data): nothing of it belongs to this one.
        return 0;
    }
    if (rec->image) {
        const char *name = image_type_name(rec->image->type);
        if (!name) {
            return -1;
        }
        diskimage_log_detached(rec->image, image_log, unit, name);
        // The write-back needs rec->image and the track data, so it comes before the buffer is
        // zeroed and the image pointers are dropped.
        drive_write_back_track(rec);
        rec->image->gcr = nullptr;
    }
    if (rec->gcr) {
        std::memset(rec->gcr->data, 0, sizeof rec->gcr->data);
    }
    // driveimage_mount looks at this clock to tell a disk change from a first insertion.
    rec->detach_clock = *rec->clock;
    drivecpu_wake(ctx);
    rec->gcr_loaded = 0;
    rec->write_protected = 0;
    rec->image = nullptr;
    return 0;
}

// Grows the image to 40 tracks by writing 85 zeroed blocks, 17 on each of tracks 36 to 40. A block
// that fails is logged and the rest are still written. The caller makes sure that an image is
// mounted.
void drive_extend_image(drive_record *rec)
{
    disk_image_handle *image = rec->image;
    // The track count is raised first, so the blocks written below already lie within the image's
    // stated size.
    image->tracks = D64_EXTENDED_TRACKS;
    static const std::uint8_t zero[256] = {};
    for (unsigned t = D64_STANDARD_TRACKS + 1; t <= D64_EXTENDED_TRACKS; ++t) {
        for (unsigned s = 0; s < 17; ++s) {
            if (diskimage_write_block(image, zero, t, s) != 0) {
                log_write_error(rec->log, "Could not update T:%d S:%d.", t, s);
            }
        }
    }
}

void drive_write_back_track(drive_record *rec)
{
    disk_image_handle *image = rec->image;
    if (!image || !rec->track_dirty) {
        return;
    }
    // Two half tracks make a track: half track 36 is track 18, and so is 37.
    unsigned t = static_cast<unsigned>(rec->current_half_track / 2);
    // A G64 holds raw tracks, so this one is stored whole, without decoding any sectors.
    if (image->type == DISK_IMAGE_TYPE_G64) {
        if (diskimage_write_gcr_track(image, t, rec->track_size, rec->gcr->speed_zone, rec->track_data) < 0) {
            log_once(rec, "Could not write a changed GCR track back to the disk image; changes are not saved.");
        }
        rec->track_dirty = 0;
        diskimage_sync(image);
        return;
    }
    if (image->type != DISK_IMAGE_TYPE_D64 && image->type != DISK_IMAGE_TYPE_KTR &&
        image->type != DISK_IMAGE_TYPE_D71) {
        log_once(rec, "Changes to this kind of disk image are not written back by the true drive.");
        rec->track_dirty = 0;
        return;
    }
    if (image->type == DISK_IMAGE_TYPE_D71) {
        if (t > D71_TRACKS) {
            return;
        }
    } else if (t > D64_EXTENDED_TRACKS) {
        log_once(rec, "A track beyond 40 was written: it is not saved in the disk image.");
        return;
    }
    // With a 35-track image, half track 72 gives track 36 and the extension policy decides. Only
    // the default case goes on to save the track.
    if (t > image->tracks) {
        switch (rec->extend_image_policy) {
        case DRIVE_EXTEND_NEVER:
            rec->may_ask_extend = 1;
            log_once(rec, "The drive wrote beyond track 35, and the extension policy says never: tracks beyond 35 "
                          "are not saved.");
            return;
        case DRIVE_EXTEND_ASK:
            // No question can be asked from here: the answer is no, once per mount.
            if (rec->may_ask_extend) {
                rec->may_ask_extend = 0;
                log_once(rec, "The drive wrote beyond track 35; the image was not extended, so tracks beyond 35 "
                              "are not saved.");
            }
            return;
        default:
            rec->may_ask_extend = 1;
            drive_extend_image(rec);
            break;
        }
    }
    rec->track_dirty = 0;
    // KTR images share the D64 sector counts.
    unsigned sectors = diskimage_sectors_in_track(image->type == DISK_IMAGE_TYPE_D71 ? DISK_IMAGE_TYPE_D71
                                                                                      : DISK_IMAGE_TYPE_D64, t);
    bool written = false;
    for (unsigned s = 0; s < sectors; ++s) {
        // Each sector is found by its header, then by the SYNC before its data. A sector that
        // cannot be found or decoded is logged and skipped, so the image keeps its old block while
        // the others are still saved.
        const std::uint8_t *header = gcr_locate_header(t, s, rec->track_data, rec->track_size);
        if (!header) {
            log_write_error(rec->log, "Could not find header of T:%d S:%d.", t, s);
            continue;
        }
        const std::uint8_t *sync = gcr_locate_data_sync(header, rec->track_data, rec->track_size);
        if (!sync) {
            log_write_error(rec->log, "Could not find data sync of T:%d S:%d.", t, s);
            continue;
        }
        std::uint8_t block[GCR_DATA_BLOCK_PLAIN];
        gcr_decode_data_block(block, sync, rec->track_data, rec->track_size);
        // The id that encode_track gives a good block; without it the decoded bytes are not taken
        // as sector data.
        if (block[0] != 0x07) {
            log_write_error(rec->log, "Could not find data block id of T:%d S:%d.", t, s);
            continue;
        }
        // Only the sectors that changed are written: a track saved while the drive idles rewrites little, and
        // the blocks it leaves alone cannot be spoilt by a write cut short.
        std::uint8_t old_block[256];
        // Only images held in a file are compared. For other devices, and where the old block
        // cannot be read, r makes the test below fail and the sector is written.
        const int r = image->device == DISK_IMAGE_DEVICE_FILE ? diskimage_read_block(image, old_block, t, s) : -1;
        if (r >= 0 && r != 66 && r != 74 && std::memcmp(old_block, block + 1, sizeof old_block) == 0) {
            continue;
        }
        if (diskimage_write_block(image, block + 1, t, s) != 0) {
            log_write_error(rec->log, "Could not update T:%d S:%d.", t, s);
            log_once(rec, "The disk image could not be updated; the drive's changes are not all saved.");
        }
        written = true;
    }
    // One sync after the last sector covers them all; when no sector differed, the host file is
    // not touched.
    if (written && diskimage_sync(image) != 0) {
        log_once(rec, "The disk image could not be saved to the host disk; the drive's changes may be lost.");
    }
}

// Saves only the track each drive's head is on; drives without an image or with an unchanged track
// return at once.
void drive_flush_gcr_all()
{
    for (drive_context *ctx : drive_contexts) {
        if (ctx) {
            drive_write_back_track(&ctx->record);
        }
    }
}

} // namespace ktr
