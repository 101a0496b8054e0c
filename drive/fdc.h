// Floppy controller of the IEEE drives (2040, 3040, 4040, 1001, 8050, 8250): a timed job processor that
// reads the DOS's job queue from the RAM it shares with the controller and runs each job on the disk
// image by 256-byte blocks.
//
// Shared RAM (the drive RAM from $0100): $00 handshake; $03-$11 job codes of slots 0-14 (bit 7 pending,
// bit 0 mechanism); $21 + 8 * slot job header (ID 1, ID 2, track, sector); $A6/$A7 disk-change flags;
// $100 + 256 * slot the slot's buffer.
#pragma once

#include <cstdint>

#include "core/types.h"

namespace ktr {

struct disk_image_handle;
struct drive_context;
struct snapshot_file;

inline constexpr CLOCK FDC_PASS_CYCLES = 30000;

// Result codes written back into the job queue.
enum : std::uint8_t {
    FDC_OK = 1,
    FDC_NO_DISK = 3,
    FDC_FORMAT_WRITE_ERROR = 5,
    FDC_VERIFY_MISMATCH = 7,
    FDC_WRITE_PROTECTED = 8,
    FDC_ID_MISMATCH = 11,
    FDC_ERROR = 15,
};

enum fdc_run_state : int { FDC_STOPPED = 0, FDC_RESET = 1, FDC_WAIT_DOS = 2, FDC_INIT = 3, FDC_RUNNING = 4 };

void fdc_init_drive(drive_context *ctx);
void fdc_reset_drive(unsigned unit_index, int type);
// Units 8 and 9; 0, or -1 when the serving controller does not take this kind of image.
int fdc_attach_image(disk_image_handle *image, unsigned unit);
int fdc_detach_image(disk_image_handle *image, unsigned unit);
int fdc_snapshot_save(snapshot_file *s, unsigned unit_index);
int fdc_snapshot_load(snapshot_file *s, unsigned unit_index);
// For tests and the monitor: the controller's state, and the image of a mechanism's unit.
int fdc_state_of(unsigned unit_index);
disk_image_handle *fdc_image_of(unsigned unit_index);

} // namespace ktr
