// WD1770 floppy controller of the 1581 (and the unused one of the 1570/1571): command-level Restore, Seek, Step,
// Read/Write Sector, Read Address, Read/Write Track and Force Interrupt on a D81 image by 512-byte sectors.
//
//   reg  read            write
//   0    status          command
//   1    track           track
//   2    sector          sector
//   3    data            data
#pragma once

#include <cstdint>

#include "core/types.h"

namespace ktr {

struct disk_image_handle;
struct drive_context;

enum : unsigned { WD1770_STATUS = 0, WD1770_TRACK = 1, WD1770_SECTOR = 2, WD1770_DATA = 3 };

// Status bits (type I: index, track 0, spin-up; types II and III: data request, write fault).
enum : std::uint8_t {
    WD1770_ST_BUSY = 0x01,
    WD1770_ST_INDEX = 0x02,    // type I
    WD1770_ST_DRQ = 0x02,      // types II, III
    WD1770_ST_TRACK0 = 0x04,   // type I
    WD1770_ST_RNF = 0x10,
    WD1770_ST_SPINUP = 0x20,   // type I
    WD1770_ST_WFAULT = 0x20,   // types II, III
    WD1770_ST_PROTECT = 0x40,
    WD1770_ST_MOTOR = 0x80,
};

inline constexpr unsigned WD1770_BUFFER_SIZE = 6800;
inline constexpr CLOCK WD1770_BUSY_CYCLES = 100;
inline constexpr CLOCK WD1770_SPINUP_CYCLES = 50;
inline constexpr CLOCK WD1770_SETTLE_CYCLES = 1800000;
inline constexpr int WD1770_SECTORS = 10;

std::uint8_t wd1770_read(drive_context *ctx, std::uint16_t address);
void wd1770_store(drive_context *ctx, std::uint16_t address, std::uint8_t value);
// The register without side effects (monitor).
std::uint8_t wd1770_peek(drive_context *ctx, std::uint16_t address);
void wd1770_init(drive_context *ctx);
void wd1770_reset(unsigned unit_index);
// The D81 image of the unit (null: none); attaching starts the disk-change settle time.
void wd1770_set_image(unsigned unit_index, disk_image_handle *image, CLOCK now);
disk_image_handle *wd1770_image(unsigned unit_index);
// A D81 image goes to the unit's controller (logged as attached), whatever the unit's type; detach withdraws it.
void wd1770_attach_image(disk_image_handle *image, unsigned unit_index);
void wd1770_detach_image(disk_image_handle *image, unsigned unit_index);
// 1 when no image is in or it was attached less than the settle time ago; 0 once the disk has settled.
int wd1770_disk_settled(drive_context *ctx);
void wd1770_set_side(unsigned unit_index, int side);
int wd1770_head_track(unsigned unit_index);
// Once per frame for a 1581: the index pulse comes every eleventh frame.
void wd1770_index_tick(unsigned unit_index);

} // namespace ktr
