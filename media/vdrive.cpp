// Virtual drive core: module and unit set-up, attach and detach of images, private drives on image files.
#include "media/vdrive.h"

#include "media/cbmdos.h"
#include "media/diskimage.h"
#include "media/mediahooks.h"
#include "media/attach.h"
#include "media/serial.h"
#include "core/lib.h"
#include "core/log.h"
#include "media/vdrive_bam.h"
#include "media/vdrive_channel.h"
#include "media/vdrive_command.h"
#include "media/vdrive_dir.h"
#include "media/vdrive_rel.h"
#include "media/vdrive_snapshot.h"

#include <cstring>

namespace ktr {

namespace {

// Both handles hold LOG_ERR until vdrive_module_init has run; the second one serves the private
// drives of vdrive_internal_open.
log_handle vdrive_log_handle = LOG_ERR;
log_handle internal_log = LOG_ERR;

struct format_layout {
    int bam_track, name_offset, id_offset, dir_track, dir_sector;
};

// The default row serves the 1541, 1571 and 2040, which share one header layout.
format_layout layout_of(int format)
{
    switch (format) {
    case VDRIVE_FORMAT_1581:
        return {40, 4, 22, 40, 3};
    case VDRIVE_FORMAT_8050:
    case VDRIVE_FORMAT_8250:
        return {39, 6, 24, 39, 1};
    default:
        return {18, 144, 162, 18, 1};
    }
}

// Format and log word of an image type; false for types the virtual drive does not serve.
bool format_of_type(unsigned type, int *format, const char **word)
{
    // The default case writes neither output, so a caller must test the result before it reads
    // format or word.
    switch (type) {
    case DISK_IMAGE_TYPE_KTR: *format = VDRIVE_FORMAT_1541; *word = "KTR"; return true;
    case DISK_IMAGE_TYPE_D64: *format = VDRIVE_FORMAT_1541; *word = "D64"; return true;
    case DISK_IMAGE_TYPE_G64: *format = VDRIVE_FORMAT_1541; *word = "G64"; return true;
    case DISK_IMAGE_TYPE_D71: *format = VDRIVE_FORMAT_1571; *word = "D71"; return true;
    case DISK_IMAGE_TYPE_D81: *format = VDRIVE_FORMAT_1581; *word = "D81"; return true;
    case DISK_IMAGE_TYPE_D67: *format = VDRIVE_FORMAT_2040; *word = "D67"; return true;
    case DISK_IMAGE_TYPE_D80: *format = VDRIVE_FORMAT_8050; *word = "D80"; return true;
    case DISK_IMAGE_TYPE_D82: *format = VDRIVE_FORMAT_8250; *word = "D82"; return true;
    default: return false;
    }
}

// Drops the channel's data but leaves its mode and the other fields as they are. Clearing a vector
// keeps its capacity, hence the extra request to shrink the data buffer.
void free_channel(vdrive_channel &ch)
{
    ch.buffer.clear();
    ch.buffer.shrink_to_fit();
    ch.entry.clear();
    ch.chain_seen.clear();
}

} // namespace

int vdrive_log()
{
    return vdrive_log_handle;
}

// The log handle is created first, so that vdrive_log() already returns the real one while the
// other modules set themselves up.
void vdrive_module_init()
{
    vdrive_log_handle = log_new_handle("VDrive");
    vdrive_command_module_init();
    vdrive_dir_module_init();
    vdrive_channel_module_init();
    vdrive_internal_init();
    vdrive_rel_module_init();
    vdrive_snapshot_module_init();
}

virtual_drive *vdrive_record_new()
{
    // The empty braces matter: they zero the plain members, which have no initialisers of their
    // own. The image starts out null and the channels start as VDRIVE_MODE_FREE, whose value is 0.
    return new virtual_drive{};
}

// Deletes the record alone. An image it still points to is not closed or freed, so detach first.
void vdrive_record_free(virtual_drive *record)
{
    delete record;
}

// Resets channels 0 to 14 without going through vdrive_channel_close, so files still open on them
// must be closed beforehand. The image and the layout fields stay untouched.
int vdrive_setup_unit(virtual_drive *record, int unit)
{
    record->unit = unit;
    for (unsigned i = 0; i < VDRIVE_COMMAND_CHANNEL; i++) {
        free_channel(record->channels[i]);
        record->channels[i] = vdrive_channel{};
    }
    vdrive_channel &cmd = record->channels[VDRIVE_COMMAND_CHANNEL];
    // This mode keeps channel 15 out of vdrive_close_all_channels, so the command channel stays
    // open across a detach.
    cmd.mode = VDRIVE_MODE_COMMAND;
    cmd.access = 0;
    cmd.buffer.assign(256, 0);
    cmd.position = 0;
    record->status_latch = 0;  // a unit set up afresh shows its start-up message
    vdrive_set_status(record, CBMDOS_IPE_DOS_VERSION, 0, 0);
    return 0;
}

// Gives up the channel data, including that of channel 15, without closing files or writing to the
// image. The record itself survives until vdrive_record_free.
void vdrive_release_unit(virtual_drive *record)
{
    if (record == nullptr) {
        return;
    }
    for (vdrive_channel &ch : record->channels) {
        free_channel(ch);
    }
}

void vdrive_close_all_channels(virtual_drive *record)
{
    for (unsigned i = 0; i < VDRIVE_CHANNELS; i++) {
        int mode = record->channels[i].mode;
        if (mode != VDRIVE_MODE_FREE && mode != VDRIVE_MODE_COMMAND) {
            vdrive_channel_close(record, i);
        }
    }
}

// The track is not checked against the disk here; vdrive_block_valid and the allocator do that
// before they call. An unknown format gives -1, which makes every sector invalid in
// vdrive_block_valid.
int vdrive_sectors_per_track(int format, unsigned track)
{
    switch (format) {
    case VDRIVE_FORMAT_1541:
        return static_cast<int>(diskimage_sectors_in_track(DISK_IMAGE_TYPE_D64, track));
    case VDRIVE_FORMAT_1571:
        return static_cast<int>(diskimage_sectors_in_track(DISK_IMAGE_TYPE_D71, track));
    case VDRIVE_FORMAT_1581:
        return 40;
    case VDRIVE_FORMAT_8050:
        return static_cast<int>(diskimage_sectors_in_track(DISK_IMAGE_TYPE_D80, track));
    case VDRIVE_FORMAT_8250:
        // The second side repeats the sector counts of the first, so track 78 is looked up as
        // track 1 and track 154 as track 77.
        return static_cast<int>(diskimage_sectors_in_track(DISK_IMAGE_TYPE_D82, track > 77 ? track - 77 : track));
    case VDRIVE_FORMAT_2040:
        return static_cast<int>(diskimage_sectors_in_track(DISK_IMAGE_TYPE_D67, track));
    default:
        log_write_message(vdrive_log_handle, "Unknown disk type %i.  Cannot calculate max sectors", format);
        return -1;
    }
}

bool vdrive_block_valid(const virtual_drive *record, int track, int sector)
{
    if (track < 1 || track > record->tracks || sector < 0) {
        return false;
    }
    return sector < vdrive_sectors_per_track(record->format, static_cast<unsigned>(track));
}

// Counts from 0 by adding up the sectors of the tracks before this one. On a 1541 disk, 18/1 gives
// 17 * 21 + 1 = 358. A valid result is below vdrive_block_count, so it can index a list with one
// item per block.
int vdrive_block_index(const virtual_drive *record, int track, int sector)
{
    if (!vdrive_block_valid(record, track, sector)) {
        return -1;
    }
    int index = sector;
    for (int t = 1; t < track; t++) {
        index += vdrive_sectors_per_track(record->format, static_cast<unsigned>(t));
    }
    return index;
}

int vdrive_block_count(const virtual_drive *record)
{
    int n = 0;
    for (int t = 1; t <= record->tracks; t++) {
        n += vdrive_sectors_per_track(record->format, static_cast<unsigned>(t));
    }
    return n;
}

int vdrive_register_serial_device(int unit, const char *name)
{
    return serial_register_device(static_cast<unsigned>(unit), name, vdrive_channel_read, vdrive_channel_write,
                                  vdrive_channel_open, vdrive_channel_close, vdrive_channel_flush,
                                  vdrive_channel_listen);
}

// Fills in the geometry from the image type and then loads the BAM into the record. An unsupported
// type gives -1 with only the unit number changed. The record borrows the image handle; detaching
// does not free it.
int vdrive_attach_image(disk_image_handle *image, int unit, virtual_drive *record)
{
    record->unit = unit;
    int format;
    const char *word;
    if (!format_of_type(image->type, &format, &word)) {
        return -1;
    }
    diskimage_log_attached(image, vdrive_log_handle, static_cast<unsigned>(unit), word);
    record->format = format;
    // A G64 is served as a standard 35-track disk whatever its own track count.
    record->tracks = image->type == DISK_IMAGE_TYPE_G64 ? 35 : static_cast<int>(image->tracks);
    format_layout l = layout_of(format);
    record->bam_track = l.bam_track;
    record->bam_sector = 0;
    record->name_offset = l.name_offset;
    record->id_offset = l.id_offset;
    record->dir_track = l.dir_track;
    record->dir_sector = l.dir_sector;
    record->image = image;
    // Format and image must be set by now: vdrive_bam_read picks its blocks by the format and
    // reads them through record->image. Both stay set when the read fails.
    if (vdrive_bam_read(record) != 0) {
        log_write_error(vdrive_log_handle, "Cannot access BAM.");
        return -1;
    }
    return 0;
}

void vdrive_detach_image(disk_image_handle *image, int unit, virtual_drive *record)
{
    int format;
    const char *word;
    if (image == nullptr || !format_of_type(image->type, &format, &word)) {
        return;
    }
    diskimage_log_detached(image, vdrive_log_handle, static_cast<unsigned>(unit), word);
    // Channels are closed while the record still has its image, because closing a file opened for
    // writing may need the disk.
    vdrive_close_all_channels(record);
    record->image = nullptr;
}

// The buffer handed out lies inside the record, so the next vdrive_remember_read_block changes its
// contents. Copy it if it has to last.
void vdrive_last_read_block(const virtual_drive *record, int *track, int *sector, const uint8_t **buffer)
{
    // Static, so that the pointer handed out for a null record stays valid after the return.
    static constexpr uint8_t no_block[256] = {};
    *track = record != nullptr ? record->last_read_track : 0;
    *sector = record != nullptr ? record->last_read_sector : 0;
    *buffer = record != nullptr ? record->last_read_buffer.data() : no_block;
}

// Copies a full 256 bytes, so the source must be a whole block, and it may be reused right
// afterwards.
void vdrive_remember_read_block(virtual_drive *record, int track, int sector, const uint8_t *buffer)
{
    record->last_read_track = track;
    record->last_read_sector = sector;
    std::memcpy(record->last_read_buffer.data(), buffer, 256);
}

void vdrive_internal_init()
{
    internal_log = log_new_handle("VDrive Internal");
}

// For units 8 to 11 this returns the record the attach layer already keeps, and ignores name and
// read_only. Other unit numbers open the named file on a new record, which vdrive_internal_close
// destroys.
virtual_drive *vdrive_internal_open(const char *name, int unit, int read_only)
{
    // The hook is optional. It runs before an image is looked at, so that track data held by a
    // true drive is flushed first.
    if (mediahooks_true_drive().flush_gcr_all != nullptr) {
        mediahooks_true_drive().flush_gcr_all();
    }
    if (unit >= 8 && unit <= 11) {
        return attach_unit_vdrive(static_cast<unsigned>(unit));
    }
    disk_image_handle *image = diskimage_handle_new();
    image->device = DISK_IMAGE_DEVICE_FILE;
    image->read_only = read_only;
    image->gcr = nullptr;
    diskimage_media_create(image);
    diskimage_set_name(image, heap_copy_string(name != nullptr ? name : ""));
    if (diskimage_open(image) < 0) {
        diskimage_media_destroy(image);
        diskimage_handle_free(image);
        log_write_error(internal_log, "Cannot open file `%s'", name != nullptr ? name : "");
        return nullptr;
    }
    virtual_drive *record = vdrive_record_new();
    // Unit 100 lies outside 8 to 11, which is how vdrive_internal_close recognises a record that
    // it has to free.
    vdrive_setup_unit(record, VDRIVE_INTERNAL_UNIT);
    vdrive_attach_image(image, VDRIVE_INTERNAL_UNIT, record);
    return record;
}

int vdrive_internal_close(virtual_drive *record)
{
    if (record == nullptr) {
        return -1;
    }
    // This record belongs to the attach layer and was only borrowed, so it stays attached and
    // counts as closed.
    if (record->unit >= 8 && record->unit <= 11) {
        return 0;
    }
    disk_image_handle *image = record->image;
    if (image != nullptr) {
        // Detaching comes before diskimage_close, so open channels are closed while the image can
        // still be written.
        vdrive_detach_image(image, VDRIVE_INTERNAL_UNIT, record);
        if (diskimage_close(image) < 0) {
            return -1;
        }
        diskimage_media_destroy(image);
        diskimage_handle_free(image);
    }
    vdrive_release_unit(record);
    vdrive_record_free(record);
    return 0;
}

// Creates the file, opens it as a private drive, formats it and closes it again. A failure after
// the first step leaves the created file in place.
int vdrive_create_formatted_image(const char *name, const char *name_and_id, unsigned type)
{
    if (diskimage_create(name, type) < 0) {
        return -1;
    }
    // Unit 0 is not one of 8 to 11, so the file is opened by its name instead of borrowing an
    // attached drive.
    virtual_drive *record = vdrive_internal_open(name, 0, 0);
    if (record == nullptr) {
        return -1;
    }
    int result = vdrive_format_disk(record, name_and_id != nullptr ? name_and_id : " ");
    // The drive is closed even when formatting failed, and a failed close gives -1 although the
    // format itself succeeded.
    if (vdrive_internal_close(record) < 0) {
        return -1;
    }
    return result == 0 ? 0 : -1;
}

} // namespace ktr
