// C64DTV machine snapshot: processor, memory, DMA engine, blitter, the machine's own bytes, CIAs,
// SID, drives, video chip, event history, keyboard and joysticks, in this order.
#include "dtv/c64dtvsnapshot.h"

#include <cstdint>
#include <cstdio>

#include "c64/joystick.h"
#include "c64/keyboard.h"
#include "chips/cia.h"
#include "core/event.h"
#include "core/log.h"
#include "core/machine.h"
#include "core/maincpu.h"
#include "core/snapshot.h"
#include "drive/drivecpu.h"
#include "drive/drivesnapshot.h"
#include "dtv/c64dtv.h"
#include "dtv/c64dtvblitter.h"
#include "dtv/c64dtvcpu.h"
#include "dtv/c64dtvdma.h"
#include "dtv/c64dtvmem.h"
#include "dtv/c64dtvsnapshot_fields.h"
#include "dtv/hummeradc.h"
#include "dtv/video/c64dtvvicii.h"
#include "sound/sid.h"
#include "sound/sound.h"
#include "vicii/vicii.h"

namespace ktr {

namespace {

// Saves the whole emulated machine to one file and loads it back, module by module in one fixed
// order. Saving first brings sound and drives up to the processor's clock, then writes the modules
// and deletes the file if a step failed. Loading checks the version and the drive state before it
// touches the machine, then restores the modules in the order they were written. The converter's
// small module goes through one field list for both directions.
constexpr std::uint8_t SNAPSHOT_MAJOR = 1;
constexpr std::uint8_t SNAPSHOT_MINOR = 1;
constexpr const char *MISC_MODULE = "C64DTVMISC";

} // namespace

namespace {

// Snapshot module "C64DTVMISC" 0.0: the Hummer converter's six bytes.
template <class Io>
void misc_fields(Io &io, std::uint8_t (&hummer)[6])
{
    // Writer and reader share this list, so both keep the byte order that hummeradc_snapshot_bytes
    // lays down; a change here changes the stored format.
    io.bytes(hummer, sizeof hummer);
}

} // namespace

int c64dtvmisc_snapshot_write_module(snapshot_file *s)
{
    std::uint8_t hummer[6];
    hummeradc_snapshot_bytes(hummer);
    return snapshot_write_module(s, MISC_MODULE, 0, 0, [&](snapshot_writer &w) { misc_fields(w, hummer); });
}

int c64dtvmisc_snapshot_read_module(snapshot_file *s)
{
    snapshot_module *m = snapshot_find_exact_version(s, MISC_MODULE, 0, 0, c64dtv_log);
    if (m == nullptr) {
        return -1;
    }
    // The bytes land in a local array first, and the converter takes them after the whole module
    // was read, so a short module leaves it as it was.
    std::uint8_t hummer[6];
    if (!snapshot_read_whole(m, 0, [&](snapshot_reader &r) { misc_fields(r, hummer); }, MISC_MODULE)) {
        return -1;
    }
    snapshot_end_module(m);
    hummeradc_snapshot_restore(hummer);
    return 0;
}

int c64dtv_snapshot_save_file(const char *path, int save_roms, int save_disks, int event_mode)
{
    snapshot_file *s = snapshot_file_new(path, SNAPSHOT_MAJOR, SNAPSHOT_MINOR, C64DTV_MACHINE_NAME);
    if (s == nullptr) {
        return -1;
    }
    // Sound and drives can lag behind the main processor; without these two calls their modules
    // would describe an earlier moment than the processor's.
    sound_catch_up_for_snapshot();
    drive_run_all_until(maincpu_clock);
    // The chain stops at the first module that fails, and those after it are not written.
    const bool ok = c64dtvcpu_snapshot_store(s) == 0 && c64dtvmem_snapshot_write_module(s, save_roms) == 0 &&
                    c64dtvdma_snapshot_write_module(s) == 0 && c64dtvblitter_snapshot_write_module(s) == 0 &&
                    c64dtvmisc_snapshot_write_module(s) == 0 && cia_snapshot_save(c64dtv_cia1, s) == 0 &&
                    cia_snapshot_save(c64dtv_cia2, s) == 0 && sid_save_snapshot(s) == 0 &&
                    drive_snapshot_save(s, save_disks, save_roms) == 0 && c64dtvvicii_snapshot_write_module(s) == 0 &&
                    event_history_write_module(s, event_mode) == 0 && keyboard_snapshot_write(s) == 0 &&
                    joystick_snapshot_write(s) == 0;
    // Closing comes before the test so that the file is closed on failure too; a failed close also
    // counts as a failed save.
    const bool closed = snapshot_file_close(s) == 0;
    if (!ok || !closed) {
        std::remove(path);
        return -1;
    }
    return 0;
}

int c64dtv_snapshot_load_file(const char *path, int event_mode)
{
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    snapshot_file *s = snapshot_file_open(path, &major, &minor, C64DTV_MACHINE_NAME);
    if (s == nullptr) {
        return -1;
    }
    bool ok = true;
    // Both numbers must match exactly; a mismatch skips the loading but still ends in the soft
    // reset below.
    if (major != SNAPSHOT_MAJOR || minor != SNAPSHOT_MINOR) {
        log_write_error(c64dtv_log, "Snapshot version (%d.%d) not valid: expecting %d.%d.", major, minor,
                        SNAPSHOT_MAJOR, SNAPSHOT_MINOR);
        ok = false;
    }
    // A drive module that cannot be run is refused before the machine changes at all.
    if (ok && drive_snapshot_check(s) < 0) {
        log_write_error(c64dtv_log, "Snapshot `%s' refused: it holds a drive state out of range.", path);
        // This path returns on its own and requests no reset.
        snapshot_file_close(s);
        return -1;
    }
    if (ok) {
        vicii_snapshot_prepare();
        cia_snapshot_prepare(c64dtv_cia1);
        cia_snapshot_prepare(c64dtv_cia2);
        // A failure partway leaves the earlier modules already restored, a mix of two machine
        // states, which the soft reset below clears up.
        ok = c64dtvcpu_snapshot_restore(s) == 0 && c64dtvmem_snapshot_read_module(s) == 0 &&
             c64dtvdma_snapshot_read_module(s) == 0 && c64dtvblitter_snapshot_read_module(s) == 0 &&
             c64dtvmisc_snapshot_read_module(s) == 0 && cia_snapshot_load(c64dtv_cia1, s) == 0 &&
             cia_snapshot_load(c64dtv_cia2, s) == 0 && sid_load_snapshot(s) == 0 && drive_snapshot_load(s) == 0 &&
             c64dtvvicii_snapshot_read_module(s) == 0 && event_history_read_module(s, event_mode) == 0 &&
             keyboard_snapshot_read(s) == 0 && joystick_snapshot_read(s) == 0;
    }
    snapshot_file_close(s);
    if (!ok) {
        machine_request_reset(MACHINE_RESET_MODE_SOFT);
        return -1;
    }
    sound_mark_snapshot_done();
    return 0;
}

} // namespace ktr
