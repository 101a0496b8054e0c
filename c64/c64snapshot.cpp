// C64 machine snapshot: the module order of a snapshot file, and the memory modules "C64MEM" (processor
// port, expansion-port lines, RAM) and "C64ROM" (the three ROM images as loaded).
#include "c64/c64snapshot.h"

#include <cstdio>
#include <cstring>

#include "c64/c64.h"
#include "c64/c64mem.h"
#include "c64/c64rom.h"
#include "c64/joystick.h"
#include "c64/keyboard.h"
#include "cart/georam.h"
#include "c64/c64resources.h"
#include "cart/aciacart.h"
#include "cart/reu.h"
#include "chips/cia.h"
#include "media/tape.h"
#include "core/event.h"
#include "core/log.h"
#include "core/machine.h"
#include "core/maincpu.h"
#include "core/resources.h"
#include "core/snapshot.h"
#include "core/snapshot_fields.h"
#include "drive/drivecpu.h"
#include "drive/drivesnapshot.h"
#include "sound/sid.h"
#include "sound/sound.h"
#include "vicii/vicii.h"

namespace ktr {

namespace {

// Saves and restores a whole C64 as one file of named modules. Saving first catches up the sound
// and the drives, then runs a chain of module writers that stops at the first failure; loading
// runs the matching readers in the same order once the file version and the drive state are
// accepted. The memory module leads to the optional ROM, REU, GeoRAM and ACIA modules, whose
// presence depends on the machine's settings or the caller's choice. Both memory layouts are
// templates shared by writer and reader, so a field added there changes both directions together.
constexpr std::uint8_t SNAPSHOT_MAJOR = 1;
constexpr std::uint8_t SNAPSHOT_MINOR = 0;
constexpr const char *MEM_MODULE = "C64MEM";
constexpr const char *ROM_MODULE = "C64ROM";

// While ROM images travel through a snapshot the serial ROM traps are out of them.
class virtual_devices_off {
public:
    // The old setting is remembered only if it could be fetched; otherwise neither the constructor
    // nor the destructor touches it.
    virtual_devices_off()
    {
        have_ = resource_fetch_int("VirtualDevices", &saved_) == 0;
        if (have_) {
            resource_assign_int("VirtualDevices", 0);
        }
    }
    ~virtual_devices_off()
    {
        if (have_) {
            resource_assign_int("VirtualDevices", saved_);
        }
    }
    // A copy would put the setting back twice, the first time while the original still needs it at
    // 0.
    virtual_devices_off(const virtual_devices_off &) = delete;
    virtual_devices_off &operator=(const virtual_devices_off &) = delete;

private:
    int saved_ = 0;
    bool have_ = false;
};

// Logs the refusal and returns -1, so that a reader can return the call's result directly. The
// supported version is fixed at 0.0: a module marked 1.0 is reported as "(1.0) newer than 0.0".
int version_refused(std::uint8_t major, std::uint8_t minor)
{
    log_write_error(c64_log, "Snapshot module version (%d.%d) newer than %d.%d.", major, minor, 0, 0);
    return -1;
}

// Snapshot module "C64ROM" 0.0: the Kernal, BASIC and character ROM images.
struct rom_images {
    std::uint8_t *kernal;
    std::uint8_t *basic;
    std::uint8_t *chargen;
};

template <class Io>
void rom_fields(Io &io, const rom_images &f)
{
    // The order of these calls is the layout in the file. Swapping two of them makes existing
    // snapshots load into the wrong images.
    io.bytes(f.kernal, C64_KERNAL_ROM_SIZE);
    io.bytes(f.basic, C64_BASIC_ROM_SIZE);
    io.bytes(f.chargen, C64_CHARGEN_ROM_SIZE);
}

// Snapshot module "C64MEM" 0.0: the processor port's data and direction, the expansion-port lines, the RAM,
// then the port's read-back values (which older writers leave out).
struct mem_image {
    std::uint8_t data = 0;
    std::uint8_t dir = 0;
    std::uint8_t exrom = 0;
    std::uint8_t game = 0;
    std::uint8_t data_out = 0;
    std::uint8_t data_read = 0;
    std::uint8_t dir_read = 0;
};

template <class Io>
void mem_fields(Io &io, mem_image &f, std::uint8_t *ram)
{
    io.u8(f.data);
    io.u8(f.dir);
    io.u8(f.exrom);
    io.u8(f.game);
    io.bytes(ram, C64_RAM_SIZE);
    // New fields may only be added at the end, because a module that stops after the RAM must
    // still be readable. The three values form one group.
    io.optional([&] {
        io.u8(f.data_out);
        io.u8(f.data_read);
        io.u8(f.dir_read);
    });
}

int write_rom_module(snapshot_file *s)
{
    // A named local, so the setting stays at 0 until the module has been written and returns to
    // its old value on leaving the function.
    virtual_devices_off traps_out;
    const rom_images f{c64mem_kernal_rom, c64mem_basic_rom, c64mem_chargen_rom};
    return snapshot_write_module(s, ROM_MODULE, 0, 0, [&](snapshot_writer &w) { rom_fields(w, f); });
}

int read_rom_module(snapshot_file *s)
{
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    snapshot_module *m = snapshot_find_module(s, ROM_MODULE, &major, &minor);
    if (m == nullptr) {
        return 0;  // saved without ROMs: the ROMs loaded now stay
    }
    if (major != 0 || minor != 0) {
        // The module was found, so it has to be ended on this refusal too.
        snapshot_end_module(m);
        return version_refused(major, minor);
    }
    // Read whole before anything changes, so that a short module leaves the ROMs as they were.
    static std::uint8_t kernal[C64_KERNAL_ROM_SIZE];
    static std::uint8_t basic[C64_BASIC_ROM_SIZE];
    static std::uint8_t chargen[C64_CHARGEN_ROM_SIZE];
    const rom_images f{kernal, basic, chargen};
    if (!snapshot_read_whole(m, minor, [&](snapshot_reader &r) { rom_fields(r, f); }, ROM_MODULE)) {
        return -1;
    }
    snapshot_end_module(m);
    // Placed after the last failure exit, so a refused module never switches the setting. It lasts
    // until the function returns, which keeps the setting at 0 during the copies and both checks.
    virtual_devices_off traps_out;
    std::memcpy(c64mem_kernal_rom, kernal, sizeof kernal);
    // The Kernal has two copies in memory, and both must receive the same image.
    std::memcpy(c64mem_kernal_trap_rom, kernal, sizeof kernal);
    std::memcpy(c64mem_basic_rom, basic, sizeof basic);
    std::memcpy(c64mem_chargen_rom, chargen, sizeof chargen);
    c64rom_kernal_check();
    c64rom_basic_check();
    return 0;
}

}  // namespace

// Writes "C64MEM", then the ROMs if asked for, then a module for each expansion that is switched
// on. A unit that is off leaves no module, and the reader takes that absence as "off".
int c64mem_snapshot_write(snapshot_file *s, int save_roms)
{
    const cpu_port_state &p = c64mem_cpu_port;
    // The values follow the member order of mem_image, which differs from the order they might
    // suggest: the two line flags stand between the port's direction and its read-back values.
    mem_image f{p.data,
                p.dir,
                static_cast<std::uint8_t>(c64mem_exrom_asserted ? 1 : 0),
                static_cast<std::uint8_t>(c64mem_game_asserted ? 1 : 0),
                p.data_out,
                p.data_read,
                p.dir_read};
    if (snapshot_write_module(s, MEM_MODULE, 0, 0, [&](snapshot_writer &w) { mem_fields(w, f, c64mem_ram); }) < 0) {
        return -1;
    }
    if (save_roms != 0 && write_rom_module(s) < 0) {
        return -1;
    }
    if (reu_enabled() && reu_snapshot_write(s) < 0) {
        return -1;
    }
    if (georam_enabled() && georam_snapshot_write(s) < 0) {
        return -1;
    }
    if (c64_acia1_enabled && acia_snapshot_write(s) < 0) {
        return -1;
    }
    return 0;
}

int c64mem_snapshot_read(snapshot_file *s)
{
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    snapshot_module *m = snapshot_find_module(s, MEM_MODULE, &major, &minor);
    if (m == nullptr) {
        return -1;
    }
    if (major != 0 || minor != 0) {
        snapshot_end_module(m);
        return version_refused(major, minor);
    }
    // Older writers end after the RAM: the read-back values then keep what they are.
    cpu_port_state &p = c64mem_cpu_port;
    mem_image f;
    // Filled in before reading, because the optional group leaves these members untouched when the
    // module lacks it. Without this they would be set to 0 below.
    f.data_out = p.data_out;
    f.data_read = p.data_read;
    f.dir_read = p.dir_read;
    if (!snapshot_read_whole(m, minor, [&](snapshot_reader &r) { mem_fields(r, f, c64mem_ram); }, MEM_MODULE)) {
        return -1;
    }
    snapshot_end_module(m);
    p.data = f.data;
    p.dir = f.dir;
    c64mem_exrom_asserted = f.exrom != 0 ? 1 : 0;
    c64mem_game_asserted = f.game != 0 ? 1 : 0;
    p.data_out = f.data_out;
    p.data_read = f.data_read;
    p.dir_read = f.dir_read;
    // Runs only now that the port and both expansion lines hold their loaded values.
    c64mem_apply_pla_config();
    if (read_rom_module(s) < 0) {
        return -1;
    }
    // A snapshot without a unit's module was taken with the unit off.
    struct unit {
        int (*read)(snapshot_file *);
        const char *setting;
    };
    const unit units[] = {{reu_snapshot_read, "REU"}, {georam_snapshot_read, "GEORAM"}};
    int result = 0;
    // The loop goes on after a failure, so each unit still gets its setting corrected. A positive
    // result only switches the unit off; a negative one also makes the whole load fail.
    for (const unit &u : units) {
        const int r = u.read(s);
        if (r != 0) {
            resource_assign_int(u.setting, 0);
        }
        if (r < 0) {
            result = -1;
        }
    }
    // A snapshot without the ACIA's module was taken with it off; a module that cannot be read fails the load.
    const int acia = acia_snapshot_read(s);
    // Unlike the units above, the setting is written in both cases: 1 after a successful read, 0
    // when the module is absent or unreadable.
    resource_assign_int("Acia1Enable", acia == 0 ? 1 : 0);
    return acia < 0 ? -1 : result;
}

int c64_snapshot_save_file(const char *path, int save_roms, int save_disks, int event_mode)
{
    snapshot_file *s = snapshot_file_new(path, SNAPSHOT_MAJOR, SNAPSHOT_MINOR, C64_MACHINE_NAME);
    if (s == nullptr) {
        return -1;
    }
    // Sound and drives are brought up to the main CPU's clock before the first module is written,
    // so that all modules describe the same moment.
    sound_catch_up_for_snapshot();
    drive_run_all_until(maincpu_clock);
    const bool ok = maincpu_snapshot_store(s) == 0 && c64mem_snapshot_write(s, save_roms) == 0 &&
                    cia_snapshot_save(machine_cia1, s) == 0 && cia_snapshot_save(machine_cia2, s) == 0 &&
                    sid_save_snapshot(s) == 0 && drive_snapshot_save(s, save_disks, save_roms) == 0 &&
                    vicii_snapshot_write(s) == 0 &&
                    event_history_write_module(s, event_mode) == 0 && keyboard_snapshot_write(s) == 0 &&
                    joystick_snapshot_write(s) == 0 && tape_snapshot_write(s, save_disks) == 0;
    // Closed even after a failed write, and before the file is removed. A failing close counts as
    // a failed save, since the file may then be incomplete.
    const bool closed = snapshot_file_close(s) == 0;
    if (!ok || !closed) {
        std::remove(path);
        return -1;
    }
    return 0;
}

int c64_snapshot_load_file(const char *path, int event_mode)
{
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    snapshot_file *s = snapshot_file_open(path, &major, &minor, C64_MACHINE_NAME);
    if (s == nullptr) {
        return -1;
    }
    bool ok = true;
    if (major != SNAPSHOT_MAJOR || minor != SNAPSHOT_MINOR) {
        log_write_error(c64_log, "Snapshot version (%d.%d) not valid: expecting %d.%d.", major, minor, SNAPSHOT_MAJOR,
                        SNAPSHOT_MINOR);
        ok = false;
    }
    // A drive module that cannot be run is refused before the machine changes at all.
    if (ok && drive_snapshot_check(s) < 0) {
        log_write_error(c64_log, "Snapshot `%s' refused: it holds a drive state out of range.", path);
        snapshot_file_close(s);
        return -1;
    }
    if (ok) {
        // The preparations come before the first restore, while the chips still have the state of
        // the running machine.
        vicii_snapshot_prepare();
        cia_snapshot_prepare(machine_cia1);
        cia_snapshot_prepare(machine_cia2);
        // The order matches the save chain and must be changed together with it. The first failing
        // reader stops the rest.
        ok = maincpu_snapshot_restore(s) == 0 && c64mem_snapshot_read(s) == 0 &&
             cia_snapshot_load(machine_cia1, s) == 0 && cia_snapshot_load(machine_cia2, s) == 0 &&
             sid_load_snapshot(s) == 0 && drive_snapshot_load(s) == 0 && vicii_snapshot_read(s) == 0 &&
             event_history_read_module(s, event_mode) == 0 &&
             keyboard_snapshot_read(s) == 0 && joystick_snapshot_read(s) == 0 && tape_snapshot_read(s) == 0;
    }
    snapshot_file_close(s);
    // Readers that ran before the failure have already replaced parts of the machine, so it is a
    // mixture of two states and gets a reset.
    if (!ok) {
        machine_request_reset(0);
        return -1;
    }
    sound_mark_snapshot_done();
    return 0;
}

} // namespace ktr
