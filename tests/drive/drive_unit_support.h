// Shared by the tests that run a drive's processor directly: the drive contexts and their timing, an empty track
// image for each, and unit 8 alone on the bus as a true drive, its processor view reading the test's clock.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/lib.h"
#include "drive/driveimage.h"
#include "media/diskimage.h"

#include "core/types.h"
#include "drive/drive.h"
#include "drive/drivecpu.h"
#include "drive/iecbus.h"
#include "drive/iecdrive.h"
#include "media/gcr.h"
#include "tests/support/test_support.h"

namespace ktr::test {

inline void set_up_true_drive_unit(CLOCK *host_clock)
{
    drive_alloc_contexts();
    drive_set_processor_view({host_clock, nullptr, nullptr});
    drivecpu_timing_init_all();
    for (drive_context *c : drive_contexts) {
        if (!c->record.gcr) {
            c->record.gcr = gcr_track_image_new();
        }
    }
    iecbus_configure_units(IECBUS_TRUE_DRIVE, 0, 1);
    iecbus_configure_units(IECBUS_DRIVE_PRESENT, DRIVE_FIRST_UNIT, 1);
}

// The unit as an enabled 1541 at 1 MHz that never idles, with the ROM it holds, its memory map built.
inline void run_as_plain_1541(drive_context *c)
{
    drive_record &rec = c->record;
    rec.idle_method = DRIVE_IDLE_NO_IDLE;
    rec.type = DRIVE_TYPE_1541;
    rec.clock_mhz = 1;
    rec.enabled = 1;
    drivecpu_build_sync_tables(c);
    drivemem_build_tables(c);
}

// Unit 8 so, running the ROM of a test program (a PRG: its load address first).
inline drive_context *unit_8_running_rom(const std::vector<std::uint8_t> &rom)
{
    drive_context *c = drive_contexts[0];
    std::memcpy(c->record.rom, rom.data() + 2, DRIVE_ROM_SIZE);
    run_as_plain_1541(c);
    return c;
}

// The 1541's own DOS from the shared folder (its 16 KB), or nothing when it is not there.
inline constexpr const char *DOS1541_MISSING = "the 1541 DOS ROM (roms/cbm/DRIVES/dos1541) is not in the shared folder";
inline std::optional<std::vector<std::uint8_t>> dos1541_rom()
{
    const auto path = shared_file("roms/cbm/DRIVES/dos1541");
    if (!path) {
        return std::nullopt;
    }
    return read_file_bytes(*path);
}

// A disk image file put in unit 8; null (and nothing left open) when it cannot be opened or mounted.
inline disk_image_handle *unit_8_put_in_disk(const std::string &path)
{
    disk_image_handle *disk = diskimage_handle_new();
    diskimage_media_create(disk);
    diskimage_set_name(disk, heap_copy_string(path.c_str()));
    const bool opened = diskimage_open(disk) == 0;
    if (opened && driveimage_mount(disk, DRIVE_FIRST_UNIT) == 0) {
        return disk;
    }
    if (opened) {
        diskimage_close(disk);
    }
    diskimage_media_destroy(disk);
    diskimage_handle_free(disk);
    return nullptr;
}

// Unit 8's disk taken out again, if there is one.
inline void unit_8_take_out_disk(disk_image_handle *&disk)
{
    if (disk) {
        driveimage_unmount(disk, DRIVE_FIRST_UNIT);
        diskimage_close(disk);
        diskimage_media_destroy(disk);
        diskimage_handle_free(disk);
        disk = nullptr;
    }
}

} // namespace ktr::test
