// Drive core: the four units' contexts, `DriveTrueEmulation` and the drive types, enabling and disabling,
// head movement, the per-frame run, the LED and track report, and autostart's hand-over of the disk state.
#include "drive/drive.h"

#include <cstring>
#include <memory>
#include <string>

#include "core/clkguard.h"
#include "core/cmdline.h"
#include "core/lib.h"
#include "core/resources.h"
#include "core/sysfile.h"
#include "drive/drivecpu.h"
#include "drive/driveimage.h"
#include "drive/drivemon.h"
#include "drive/iecbus.h"
#include "drive/iecdrive.h"
#include "drive/ieeedrive.h"
#include "drive/rotation.h"
#include "media/diskimage.h"
#include "media/gcr.h"
#include "media/mediahooks.h"
#include "media/serialtrap.h"
#include "media/vdrive_bam.h"

namespace ktr {

// Keeps one context per unit, and most other code here reads or changes the record inside it.
// Settings may arrive before drive_setup_all has loaded the ROMs; until then the setters just
// store values in type_settings, extend_settings and true_emulation, and setup applies them.
// Afterwards a type change or a switch of true emulation goes through drive_enable or
// drive_disable, and drive_route_bus then points the bus at whatever is still enabled.
// drive_run_on_frame brings the drives up to the host clock, and drive_shutdown_all flushes tracks
// before it frees anything.
drive_context *drive_contexts[DRIVE_NUM] = {};
CLOCK drive_clocks[DRIVE_NUM] = {};

namespace {
const CLOCK no_host_clock = 0;
} // namespace

// Until the machine installs its own view, the host clock reads as a constant 0, so code that
// dereferences clk needs no null check.
drive_processor_view drive_host_cpu{&no_host_clock, nullptr, nullptr};

void drive_set_processor_view(const drive_processor_view &view)
{
    // The struct is copied, so a missing clock is replaced in the copy and the caller's view stays
    // unchanged.
    drive_host_cpu = view;
    if (!drive_host_cpu.clk) {
        drive_host_cpu.clk = &no_host_clock;
    }
}

namespace {

// A unit's processor and chips go with its context, also when the program ends without its shutdown.
void release_unit_parts(drive_context *ctx)
{
    // The processor is shut down while the context's RAM expansions and track image still exist.
    // Freed pointers are set to null so that nothing in the record refers to released memory.
    drivecpu_shutdown(ctx);
    for (std::uint8_t *&buffer : ctx->record.ram_expansion) {
        heap_release(buffer);
        buffer = nullptr;
    }
    if (ctx->record.gcr) {
        gcr_track_image_free(ctx->record.gcr);
        ctx->record.gcr = nullptr;
    }
}

// Covers the exit path where drive_shutdown_all never ran. After a regular shutdown ctx has been
// reset, so the destructor finds null and does not release the parts a second time.
struct drive_context_holder {
    std::unique_ptr<drive_context> ctx;
    ~drive_context_holder()
    {
        if (ctx) {
            release_unit_parts(ctx.get());
        }
    }
};
drive_context_holder context_storage[DRIVE_NUM];

int true_emulation = 1;
int roms_loaded = 0;
// Indexed from 0, so entry 0 is unit 8. These are the values the resources are bound to; the type
// in a unit's record is a separate copy, and the two have to be kept in step.
int type_settings[DRIVE_NUM] = {DRIVE_TYPE_1541, 0, 0, 0};
int extend_settings[DRIVE_NUM] = {};
int led_colour[DRIVE_NUM] = {};
// LOG_ERR marks a log that has not been opened yet; settings_log checks for it.
log_handle drive_log = LOG_ERR;
drive_ui_hooks ui;
int (*bus_kinds_hook)() = nullptr;

int bus_kinds()
{
    // Result is a bit mask: 1 for the serial bus, 2 for IEEE-488, 4 for the 1551. Without a hook
    // the machine counts as having the serial bus only.
    return bus_kinds_hook ? bus_kinds_hook() : 1;
}

// The drives' log, or the default one while settings and options are applied before it is opened.
log_handle settings_log()
{
    return drive_log != LOG_ERR ? drive_log : LOG_DEFAULT;
}

// Where a type's missing ROM was looked for, for the messages that refuse the type.
std::string missing_rom(int type)
{
    const char *name = drive_type_is_ieee(type) ? ieeedrive_rom_name(type) : iecdrive_rom_name(type);
    const char *path = sysfile_search_path();
    // Both lookups may give null, and adding a null char pointer to a std::string is undefined, so
    // an empty text takes its place.
    return std::string("`") + (name != nullptr ? name : "") + "' is not in " + (path != nullptr ? path : "");
}

// Follows the loaders' convention: 0 means the ROM is there and a non-zero value means it is not.
// DRIVE_TYPE_ANY_SERIAL is satisfied by either family, serial or IEEE.
int rom_available(int type)
{
    if (type == DRIVE_TYPE_ANY_SERIAL) {
        return iecdrive_rom_available(type) == 0 || ieeedrive_rom_available(type) == 0 ? 0 : -1;
    }
    return drive_type_is_ieee(type) ? ieeedrive_rom_available(type) : iecdrive_rom_available(type);
}

// Whether the bus of the serial drives sees this unit.
int serial_present(int type)
{
    // Asks with a fixed mask of 1 instead of the machine's own, so an IEEE drive or a 1551 gives 0
    // here even where the machine has a bus for it.
    return drive_type_fits_bus(type, 1);
}

int set_extend_policy(int value, void *param)
{
    if (value < DRIVE_EXTEND_NEVER || value > DRIVE_EXTEND_ACCESS) {
        return -1;
    }
    int unit = resource_param_int(param);
    extend_settings[unit] = value;
    // Without a context the setting alone is stored; drive_alloc_contexts copies it into the
    // record later.
    if (drive_contexts[unit]) {
        drive_contexts[unit]->record.extend_image_policy = value;
    }
    return 0;
}

void install_type(drive_context *ctx)
{
    iecdrive_install_rom(ctx);
    ieeedrive_install_rom(ctx);
}

void hand_indicators_to_ui()
{
    // Bit n stands for unit 8 + n, so units 8 and 10 enabled give 1 | 4 = 5.
    int mask = 0;
    for (drive_context *ctx : drive_contexts) {
        if (ctx && ctx->record.enabled) {
            mask |= 1 << ctx->unit;
            // No real LED status or half track is -1, so the next drive_report_ui_status sees a
            // difference and sends the values again to the fresh indicators.
            ctx->record.shown_led_status = -1;
            ctx->record.shown_half_track = -1;
        }
    }
    // A dual drive on unit 8 shows its second mechanism as unit 9.
    if (drive_contexts[0] && drive_contexts[0]->record.enabled && drive_type_is_dual(drive_contexts[0]->record.type)) {
        // Unit 9 itself has type 0 and is not enabled while a dual drive is on unit 8, so the loop
        // above leaves its bit out.
        mask |= 2;
        drive_contexts[1]->record.shown_led_status = -1;
    }
    if (ui.enable_indicators) {
        ui.enable_indicators(mask, led_colour);
    }
}

// The types this build runs on its processors; the others are refused with a message until they exist.
bool type_is_runnable(int type)
{
    return type == DRIVE_TYPE_NONE || drive_type_is_iec(type) || drive_type_is_ieee(type);
}

// The 1541-II and the 1581 show a green LED, the others a red one.
int led_colour_of(int type)
{
    return type == DRIVE_TYPE_1541II || type == DRIVE_TYPE_1581 ? 1 : 0;
}

} // namespace

// The bus routing and the serial traps follow whether any unit runs on its processor: the traps serve only
// the printers then, and every unit while none does.
void drive_route_bus()
{
    // Has to run after the enabled flags have changed, since the answer is taken from them.
    // drive_disable does not call it; its callers do so once they are finished.
    int on = drive_true_emulation_active();
    iecbus_configure_units(IECBUS_TRUE_DRIVE, 0, on);
    serial_select_true_drive_mode(on);
}

void drive_set_ui_hooks(const drive_ui_hooks &hooks)
{
    ui = hooks;
}

int drive_type_is_known(int type)
{
    switch (type) {
    case DRIVE_TYPE_NONE: case DRIVE_TYPE_1541: case DRIVE_TYPE_1541II: case DRIVE_TYPE_1551:
    case DRIVE_TYPE_1570: case DRIVE_TYPE_1571: case DRIVE_TYPE_1571CR: case DRIVE_TYPE_1581:
    case DRIVE_TYPE_2031: case DRIVE_TYPE_2040: case DRIVE_TYPE_3040: case DRIVE_TYPE_4040:
    case DRIVE_TYPE_1001: case DRIVE_TYPE_8050: case DRIVE_TYPE_8250:
        return 1;
    default:
        return 0;
    }
}

int drive_type_is_serial_gcr(int type)
{
    return type == DRIVE_TYPE_1541 || type == DRIVE_TYPE_1541II;
}

int drive_type_is_1571(int type)
{
    return type == DRIVE_TYPE_1570 || type == DRIVE_TYPE_1571 || type == DRIVE_TYPE_1571CR;
}

int drive_type_is_gcr(int type)
{
    return drive_type_is_serial_gcr(type) || drive_type_is_1571(type);
}

int drive_type_is_iec(int type)
{
    return drive_type_is_gcr(type) || type == DRIVE_TYPE_1581;
}

int drive_type_has_fdc(int type)
{
    switch (type) {
    case DRIVE_TYPE_1001: case DRIVE_TYPE_2040: case DRIVE_TYPE_3040: case DRIVE_TYPE_4040:
    case DRIVE_TYPE_8050: case DRIVE_TYPE_8250:
        return 1;
    default:
        return 0;
    }
}

int drive_type_is_dual(int type)
{
    // Leaves the 2040, 3040, 4040, 8050 and 8250: the 1001 has the same kind of controller but a
    // single mechanism.
    return drive_type_has_fdc(type) && type != DRIVE_TYPE_1001;
}

// kinds is the mask described at bus_kinds. An empty unit fits any machine; with kinds 2 a 2031
// fits and a 1541 does not.
int drive_type_fits_bus(int type, int kinds)
{
    if (type == DRIVE_TYPE_NONE) {
        return 1;
    }
    if (drive_type_is_ieee(type)) {
        return (kinds & 2) ? 1 : 0;
    }
    if (type == DRIVE_TYPE_1551) {
        return (kinds & 4) ? 1 : 0;
    }
    return drive_type_is_known(type) && (kinds & 1) ? 1 : 0;
}

void drive_set_bus_kinds_hook(int (*hook)())
{
    bus_kinds_hook = hook;
}

int drive_bus_kinds()
{
    return bus_kinds();
}

int drive_default_clock_mhz(int type)
{
    // The callers compare this with 2 to choose the rotation speed setting, so the value acts as a
    // switch as well as a rate.
    return type == DRIVE_TYPE_1551 || type == DRIVE_TYPE_1581 ? 2 : 1;
}

// Checks the unit range, the processor emulation, the bus, the dual drive rules and finally the
// ROM. It reads the types in the records, not type_settings, so the order in which units are
// settled matters.
int drive_type_allowed(int type, unsigned unit_index)
{
    if (unit_index >= DRIVE_NUM || !type_is_runnable(type) || !drive_type_fits_bus(type, bus_kinds())) {
        return 0;
    }
    // A dual drive lives on unit 8 only and takes unit 9 with it.
    if (drive_type_is_dual(type) && (unit_index != 0 || (drive_contexts[1] && drive_contexts[1]->record.type))) {
        return 0;
    }
    if (unit_index > 0 && type != DRIVE_TYPE_NONE && drive_contexts[0] &&
        drive_type_is_dual(drive_contexts[0]->record.type)) {
        return 0;
    }
    return rom_available(type) == 0;
}

void drive_alloc_contexts()
{
    for (int u = 0; u < DRIVE_NUM; ++u) {
        // Units that already have a context are skipped, so registration and setup can both call
        // this and pointers handed out earlier stay valid.
        if (context_storage[u].ctx) {
            continue;
        }
        context_storage[u].ctx = std::make_unique<drive_context>();
        drive_context *ctx = context_storage[u].ctx.get();
        ctx->unit = u;
        // Context and record point at the same element of drive_clocks, so both see one clock per
        // unit.
        ctx->clock = &drive_clocks[u];
        ctx->record.unit = u;
        ctx->record.clock = &drive_clocks[u];
        // Picks up settings made while there was no context, including those still stored after a
        // shutdown.
        ctx->record.type = type_settings[u];
        ctx->record.extend_image_policy = extend_settings[u];
        drive_contexts[u] = ctx;
        drivecpu_setup_context(ctx);
        iecdrive_build_chip_contexts(ctx);
        ieeedrive_build_chip_contexts(ctx);
        drivemem_build_tables(ctx);
    }
}

int drive_register_resources()
{
    // The contexts come first so that the setters bound below have records to write to.
    drive_alloc_contexts();
    iecbus_init();
    // Attached images reach the true drives through the media layers' hooks.
    media_true_drive_hooks media;
    media.mount = driveimage_mount;
    media.unmount = driveimage_unmount;
    media.poke_disk_header = drive_poke_disk_header;
    media.poke_last_sector = drive_poke_last_sector;
    media.flush_gcr_all = drive_flush_gcr_all;
    mediahooks_install_true_drive(media);
    static const resource_int_decl global[] = {
        {"DriveTrueEmulation", 1, RES_EVENT_STRICT, 1, &true_emulation, drive_set_true_emulation, nullptr},
        {},
    };
    for (int u = 0; u < DRIVE_NUM; ++u) {
        std::string type_name = "Drive" + std::to_string(u + DRIVE_FIRST_UNIT) + "Type";
        std::string extend_name = "Drive" + std::to_string(u + DRIVE_FIRST_UNIT) + "ExtendImagePolicy";
        const resource_int_decl rows[] = {
            {type_name.c_str(), u == 0 ? DRIVE_TYPE_1541 : 0, RES_EVENT_SAME, 0, &type_settings[u], drive_set_type,
             resource_param_of(u)},
            {extend_name.c_str(), DRIVE_EXTEND_NEVER, RES_EVENT_SAME, 0, &extend_settings[u], set_extend_policy,
             resource_param_of(u)},
            {},
        };
        if (resource_declare_ints(rows) < 0) {
            return -1;
        }
    }
    // Bitwise or, unlike ||, runs all three registrations even if one fails, and a -1 from any of
    // them makes the whole result -1.
    return iecdrive_resources_register() | ieeedrive_resources_register() | resource_declare_ints(global);
}

int drive_register_cmdline_options()
{
    for (int unit = DRIVE_FIRST_UNIT; unit < DRIVE_FIRST_UNIT + DRIVE_NUM; ++unit) {
        std::string type_opt = "-drive" + std::to_string(unit) + "type";
        std::string type_res = "Drive" + std::to_string(unit) + "Type";
        std::string extend_opt = "-drive" + std::to_string(unit) + "extend";
        std::string extend_res = "Drive" + std::to_string(unit) + "ExtendImagePolicy";
        const option_row rows[] = {
            {type_opt.c_str(), SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, type_res.c_str(), {}, "<type>",
             "Set drive type (0: no drive)"},
            {extend_opt.c_str(), SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, extend_res.c_str(), {}, "<method>",
             "Set drive 40 track extension policy (0: never, 1: ask, 2: on access)"},
            {},
        };
        if (option_add_table(rows) < 0) {
            return -1;
        }
    }
    static const option_row options[] = {
        {"-truedrive", SET_RESOURCE, NO_ARG, nullptr, nullptr, "DriveTrueEmulation", 1, {},
         "Enable hardware-level emulation of disk drives"},
        {"+truedrive", SET_RESOURCE, NO_ARG, nullptr, nullptr, "DriveTrueEmulation", 0, {},
         "Disable hardware-level emulation of disk drives"},
        {},
    };
    return iecdrive_cmdline_register() | ieeedrive_cmdline_register() | option_add_table(options);
}

void drive_set_host_clock(unsigned cycles_per_second)
{
    drivecpu_set_sync_factor(cycles_per_second);
}

int drive_setup_all()
{
    // Repeated calls after a success do nothing. After a failure roms_loaded is still 0, so a
    // later call tries to load the ROMs again.
    if (roms_loaded) {
        return 0;
    }
    drive_alloc_contexts();
    drive_log = log_new_handle("Drive");
    driveimage_open_log();
    for (drive_context *ctx : drive_contexts) {
        char name[32];
        std::snprintf(name, sizeof name, "Drive %i", ctx->unit + DRIVE_FIRST_UNIT);
        ctx->record.log = log_new_handle(name);
        *ctx->clock = 0;
    }
    drivecpu_timing_init_all();
    const int serial_roms = iecdrive_load_roms();
    ieeedrive_load_roms();
    // One missing family is no failure, since units of the other family can still run. Only when
    // neither has a ROM are all units set to type 0 and -1 returned.
    if (serial_roms < 0 && ieeedrive_rom_available(DRIVE_TYPE_ANY_SERIAL) < 0) {
        log_write_error(drive_log,
                        "No ROM image found at all!  Hardware-level emulation is not available; the disk units are "
                        "served by the virtual drive.");
        for (drive_context *ctx : drive_contexts) {
            ctx->record.type = DRIVE_TYPE_NONE;
            type_settings[ctx->unit] = DRIVE_TYPE_NONE;
            ctx->record.enabled = 0;
        }
        return -1;
    }
    log_write_message(drive_log, "Finished loading ROM images.");
    // Has to be set before the loops below, because drive_enable refuses to work while it is 0.
    roms_loaded = 1;
    for (drive_context *ctx : drive_contexts) {
        drive_record &rec = ctx->record;
        iecbus_release_unit(static_cast<unsigned>(ctx->unit));
        // Units are settled in ascending order, so when units 9 to 11 are checked, unit 8 already
        // has its final type: a dual drive refused there no longer blocks them.
        if (!drive_type_allowed(rec.type, static_cast<unsigned>(ctx->unit))) {
            if (rec.type != DRIVE_TYPE_NONE) {
                log_write_warning(rec.log, "No %d ROM loaded (%s): unit %d is served by the virtual drive.", rec.type,
                                  missing_rom(rec.type).c_str(), ctx->unit + DRIVE_FIRST_UNIT);
            }
            rec.type = DRIVE_TYPE_NONE;
            type_settings[ctx->unit] = DRIVE_TYPE_NONE;
        }
        install_type(ctx);
    }
    for (drive_context *ctx : drive_contexts) {
        drive_record &rec = ctx->record;
        if (!rec.gcr) {
            rec.gcr = gcr_track_image_new();
        }
        // Starts at the first track; drive_set_half_track below moves it to the right one, which
        // is why the track image must exist by now.
        rec.track_data = rec.gcr->data;
        rec.shown_led_status = 0;
        rec.shown_half_track = 0;
        rec.write_latch = 0x55;
        rec.attach_clock = rec.detach_clock = rec.reattach_clock = 0;
        rec.gcr_loaded = rec.write_protected = rec.track_dirty = rec.mechanics_bits = 0;
        // A size of 0 makes drive_set_half_track start the head at position 0 instead of scaling a
        // position left from before.
        rec.track_size = 0;
        rec.side = 0;
        rec.led_on_cycles = 0;
        rec.byte_ready_line = rec.byte_ready_overflow = 1;
        rec.clock_mhz = drive_default_clock_mhz(rec.type);
        rec.led_on_since = rec.led_reported_at = *rec.clock;
        gcr_rotation_init(&rec);
        drive_set_empty_layout(&rec);
        // Half track 36 is track 18, the directory track of a 1541 disk.
        drive_set_half_track(36, &rec);
        led_colour[ctx->unit] = led_colour_of(rec.type);
    }
    // A second pass, so that the records of all units are filled in before drive_enable reports
    // the indicators, which looks at every unit.
    for (drive_context *ctx : drive_contexts) {
        drive_record &rec = ctx->record;
        drive_apply_idle_patch(&rec);
        gcr_rotation_reset(rec.clock_mhz == 2, static_cast<unsigned>(ctx->unit));
        drivemem_build_tables(ctx);
        drivecpu_reset(ctx);
        drivecpu_build_sync_tables(ctx);
        // Set before drive_enable, which does not set the flag itself but passes it on to the
        // indicators.
        rec.enabled = true_emulation && rec.type != DRIVE_TYPE_NONE;
        iecbus_configure_units(IECBUS_DRIVE_PRESENT, static_cast<unsigned>(ctx->unit + DRIVE_FIRST_UNIT),
                               rec.type != DRIVE_TYPE_NONE && serial_present(rec.type));
        if (rec.enabled) {
            drive_enable(ctx);
        }
    }
    if (drive_host_cpu.guard) {
        // When the guard moves the host clock back to keep it from overflowing, the drives' stored
        // clock values have to move by the same amount. The lambda only drops the unused user
        // pointer.
        clock_guard_add_hook(drive_host_cpu.guard, [](CLOCK amount, void *) { drive_rebase_clocks_all(amount); },
                             nullptr);
    }
    drivemon_register_all();
    drive_route_bus();
    return 0;
}

void drive_shutdown_all()
{
    // What the drives wrote reaches the images even when the program ends with them attached.
    drive_flush_gcr_all();
    drivemon_unregister_all();
    for (int u = 0; u < DRIVE_NUM; ++u) {
        drive_context *ctx = drive_contexts[u];
        if (!ctx) {
            continue;
        }
        if (ctx->record.image) {
            // The image can outlive the drive, and its gcr pointer would dangle once
            // release_unit_parts has freed the track image.
            ctx->record.image->gcr = nullptr;
        }
        release_unit_parts(ctx);
        drive_contexts[u] = nullptr;
        // Destroys the context after its parts are gone; the holder's destructor then has nothing
        // left to do.
        context_storage[u].ctx.reset();
    }
    iecdrive_resources_free();
    ieeedrive_resources_free();
    roms_loaded = 0;
}

void drive_reset_all()
{
    for (drive_context *ctx : drive_contexts) {
        // A context whose processor has no alarm context yet is skipped.
        if (!ctx || !ctx->cpu.alarms) {
            continue;
        }
        drivecpu_reset(ctx);
        // LED timing restarts from the clock as the reset leaves it; otherwise the next report
        // would measure across the reset.
        ctx->record.led_on_since = ctx->record.led_reported_at = *ctx->clock;
        ctx->record.led_on_cycles = 0;
    }
}

int drive_true_emulation_setting()
{
    return true_emulation;
}

int drive_true_emulation_active()
{
    for (drive_context *ctx : drive_contexts) {
        if (ctx && ctx->record.enabled) {
            return 1;
        }
    }
    return 0;
}

int drive_unit_emulated(unsigned unit_index)
{
    return unit_index < DRIVE_NUM && drive_contexts[unit_index] && drive_contexts[unit_index]->record.enabled;
}

int drive_set_true_emulation(int value, void *)
{
    true_emulation = value ? 1 : 0;
    // Before the ROMs are loaded the value is only stored; drive_setup_all reads it when it
    // decides which units to enable.
    if (!roms_loaded) {
        return 0;
    }
    // The traps serve only the printers while the drives run; without an emulated unit they keep serving all.
    if (true_emulation) {
        // All flags are set before the first drive_enable, so the indicators are reported with the
        // complete set of units from the start. For units of type 0 the second loop does nothing.
        for (drive_context *ctx : drive_contexts) {
            if (ctx->record.type != DRIVE_TYPE_NONE) {
                ctx->record.enabled = 1;
                drivecpu_resync(ctx);
            }
        }
        for (drive_context *ctx : drive_contexts) {
            drive_enable(ctx);
        }
    } else {
        for (drive_context *ctx : drive_contexts) {
            drive_disable(ctx);
            if (ctx->record.image) {
                // Comes after drive_disable, which writes a changed track back first; the virtual
                // drive takes over from here and must not go on with the block map it held before
                // the true drive wrote.
                vdrive_reload_unit_bam(static_cast<unsigned>(ctx->unit + DRIVE_FIRST_UNIT));
            }
        }
    }
    drive_route_bus();
    return 0;
}

// Expects the caller to have set the record's enabled flag. Gives -1 before the ROMs are loaded,
// and 0 without doing anything when emulation is off or the unit is empty.
int drive_enable(drive_context *ctx)
{
    if (!roms_loaded) {
        return -1;
    }
    drive_record &rec = ctx->record;
    if (!true_emulation || rec.type == DRIVE_TYPE_NONE) {
        return 0;
    }
    if (rec.image) {
        // Mounts the attached image again, since it may have been attached while the unit was not
        // running.
        driveimage_mount(rec.image, static_cast<unsigned>(ctx->unit + DRIVE_FIRST_UNIT));
    }
    drivecpu_check_lag(ctx);
    led_colour[ctx->unit] = led_colour_of(rec.type);
    hand_indicators_to_ui();
    return 0;
}

void drive_disable(drive_context *ctx)
{
    drive_record &rec = ctx->record;
    // Cleared first so that the indicator mask built at the end no longer contains this unit.
    rec.enabled = 0;
    if (roms_loaded) {
        iecbus_release_unit(static_cast<unsigned>(ctx->unit));
        drive_write_back_track(&rec);
    }
    hand_indicators_to_ui();
}

namespace {

// A unit leaves the bus (type 0).
void clear_unit_type(int unit)
{
    type_settings[unit] = DRIVE_TYPE_NONE;
    drive_context *ctx = drive_contexts[unit];
    if (!ctx) {
        return;
    }
    // The type goes before drive_disable, so a dual drive leaving unit 8 no longer claims unit 9's
    // indicator.
    ctx->record.type = DRIVE_TYPE_NONE;
    drive_disable(ctx);
    iecbus_configure_units(IECBUS_DRIVE_PRESENT, static_cast<unsigned>(unit + DRIVE_FIRST_UNIT), 0);
    drive_route_bus();
}

} // namespace

int drive_set_type(int type, void *unit_param)
{
    int unit = resource_param_int(unit_param);
    if (unit < 0 || unit >= DRIVE_NUM || !drive_type_is_known(type)) {
        return -1;
    }
    // A type the machine's buses cannot carry becomes the nearest one that fits.
    const int kinds = bus_kinds();
    if (!drive_type_fits_bus(type, kinds)) {
        // Serial is preferred over IEEE: kinds 3 gives a 1541, kinds 2 a 2031, and kinds 4 leaves
        // the unit empty.
        const int fitting = (kinds & 1) ? DRIVE_TYPE_1541 : (kinds & 2) ? DRIVE_TYPE_2031 : DRIVE_TYPE_NONE;
        log_write_warning(settings_log(), "Drive type %d does not fit this machine's %s: unit %d becomes type %d.", type,
                          drive_type_is_ieee(type) ? "bus (the IEEE-488 drives need the IEEE-488 interface cartridge)"
                                                   : "IEEE-488 bus",
                          unit + DRIVE_FIRST_UNIT, fitting);
        type = fitting;
    }
    if (type == DRIVE_TYPE_1571CR) {
        log_write_error(settings_log(), "The 1571CR has no DOS ROM setting; unit %d keeps type %d.", unit + DRIVE_FIRST_UNIT,
                        type_settings[unit]);
        return -1;
    }
    if (!type_is_runnable(type)) {
        log_write_error(settings_log(), "Drive type %d is not emulated on the processor level; unit %d keeps type %d.",
                        type, unit + DRIVE_FIRST_UNIT, type_settings[unit]);
        return -1;
    }
    drive_context *ctx = drive_contexts[unit];
    const log_handle unit_log = ctx ? ctx->record.log : settings_log();
    // While a dual drive holds unit 8, a type asked for on units 9 to 11 becomes 0, and this still
    // counts as success. Once the ROMs are loaded it applies only if unit 8 is enabled.
    if (unit > 0 && type != DRIVE_TYPE_NONE && drive_type_is_dual(type_settings[0]) &&
        (!drive_contexts[0] || drive_contexts[0]->record.enabled || !roms_loaded)) {
        log_write_warning(unit_log, "Dual disk drive disables second emulated drive");
        clear_unit_type(unit);
        return 0;
    }
    if (unit == 0 && drive_type_is_dual(type)) {
        log_write_warning(unit_log, "Dual disk drive disables second emulated drive");
        clear_unit_type(1);
    }
    // Stored ahead of the ROM check; if that fails, the record's type, still the old one, is
    // copied back.
    type_settings[unit] = type;
    if (!ctx) {
        return 0;
    }
    drive_record &rec = ctx->record;
    if (type == DRIVE_TYPE_NONE) {
        clear_unit_type(unit);
        return 0;
    }
    if (roms_loaded && rom_available(type) != 0) {
        log_write_error(rec.log, "No ROM for drive type %d (%s): unit %d keeps type %d.", type,
                        missing_rom(type).c_str(), unit + DRIVE_FIRST_UNIT, rec.type);
        type_settings[unit] = rec.type;
        return -1;
    }
    if (type != rec.type) {
        const bool wide = type == DRIVE_TYPE_1001 || type == DRIVE_TYPE_8050 || type == DRIVE_TYPE_8250;
        // A new type starts with the head at half track 76 (track 38) on the 1001, 8050 and 8250,
        // and at 36 (track 18) on the others. Choosing the same type again leaves the head where
        // it is.
        rec.current_half_track = wide ? 76 : 36;
    }
    rec.type = type;
    // Without ROMs the choice ends here; drive_setup_all does the rest with the type now in the
    // record.
    if (!roms_loaded) {
        return 0;
    }
    if (true_emulation) {
        rec.enabled = 1;
        drivecpu_resync(ctx);
        drive_enable(ctx);
    }
    iecbus_configure_units(IECBUS_DRIVE_PRESENT, static_cast<unsigned>(unit + DRIVE_FIRST_UNIT),
                           serial_present(type));
    drive_apply_type(type, ctx);
    drive_apply_idle_patch(&rec);
    // Last, since the enabled flag may have changed above and the routing depends on it.
    drive_route_bus();
    return 0;
}

int drive_apply_type(int type, drive_context *ctx)
{
    // Tested before anything is changed, so a refused type leaves the drive running as it was.
    if (rom_available(type) != 0) {
        return -1;
    }
    drive_record &rec = ctx->record;
    if (rec.mechanics_bits == 6) {
        // Runs while the old clock rate and side still stand, because both are replaced just
        // below.
        gcr_rotate(&rec);
    }
    rec.clock_mhz = drive_default_clock_mhz(type);
    gcr_rotation_reset(rec.clock_mhz == 2, static_cast<unsigned>(ctx->unit));
    rec.type = type;
    rec.side = 0;
    install_type(ctx);
    drivecpu_build_sync_tables(ctx);
    led_colour[ctx->unit] = led_colour_of(type);
    drivemem_build_tables(ctx);
    // The reset comes after the ROM, sync tables and memory tables, so the processor starts with
    // everything belonging to the new type.
    drivecpu_reset(ctx);
    return 0;
}

void drive_set_half_track(int half_track, drive_record *rec)
{
    // Half tracks count on across the sides of a 1571: 2 to 70 for the first and 72 to 140 for the
    // second. Other types stop at 84, which is track 42.
    const int highest = rec->type == DRIVE_TYPE_1571 || rec->type == DRIVE_TYPE_1571CR ? 140 : 84;
    if (half_track > highest) {
        half_track = highest;
    }
    if (half_track < 2) {
        half_track = 2;
    }
    rec->current_half_track = half_track;
    // Odd half tracks share the data of the track below: 36 and 37 both give index 17, track 18.
    unsigned track_index = static_cast<unsigned>(half_track / 2 - 1);
    rec->track_data = rec->gcr ? rec->gcr->data + track_index * GCR_MAX_TRACK_SIZE : nullptr;
    std::uint32_t new_size = rec->gcr ? rec->gcr->size[track_index] : 0;
    if (rec->track_size) {
        // Keeps the head at the same angle on a track of another length: position 3500 of 7000
        // bytes becomes 3000 of 6000. The product is formed in 64 bits so that it cannot overflow.
        rec->head_position = static_cast<std::uint32_t>(
            static_cast<std::uint64_t>(new_size) * rec->head_position / rec->track_size);
    } else {
        rec->head_position = 0;
    }
    rec->track_size = new_size;
    // Catches a position at or past the end of the new track, so that it can be used as an index.
    if (rec->track_size && rec->head_position >= rec->track_size) {
        rec->head_position = 0;
    }
}

void drive_move_head(int step, drive_record *rec)
{
    // The double-sided drives keep the sides apart: half track 71 lies between them.
    if ((rec->type == DRIVE_TYPE_1571 || rec->type == DRIVE_TYPE_1571CR) && rec->current_half_track + step == 71) {
        // Refused from both directions: stepping in from 70 and stepping out from 72 leave the
        // head where it is.
        return;
    }
    // The write-back has to precede the move, which replaces track_data and track_size with those
    // of the new track.
    drive_write_back_track(rec);
    drive_set_half_track(rec->current_half_track + step, rec);
}

void drive_set_side(int side, drive_record *rec)
{
    if (rec->mechanics_bits == 6) {
        gcr_rotate(rec);
    }
    // As in drive_move_head, the old track is saved while side and half track still describe it.
    drive_write_back_track(rec);
    rec->side = side ? 1 : 0;
    int h = rec->current_half_track;
    if (h > 70) {
        // Reduces to the first side's numbering before the side is added: 36 becomes 106 for side
        // 1, and 106 becomes 36 again for side 0.
        h -= 70;
    }
    drive_set_half_track(h + 70 * rec->side, rec);
}

void drive_refresh_track_size(drive_record *rec)
{
    unsigned track_index = static_cast<unsigned>(rec->current_half_track / 2 - 1);
    // For a track whose length changed under the head: only the size is read again, while the data
    // pointer and head position stay.
    rec->track_size = rec->gcr ? rec->gcr->size[track_index] : 0;
}

namespace {

// About half a second: a drive that keeps its motor running over a written track (a program holding the
// motor on, a copier between two passes) still has the track saved soon.
constexpr int WRITE_BACK_IDLE_FRAMES = 25;

// A changed track goes back to the image once the drive has left it alone for a while. The head leaving the
// track and the motor stopping write it at once; this catches the rest. Only in read mode: a sector being
// written is never saved half done.
void write_back_idle_track(drive_record &rec)
{
    if (!rec.track_dirty || !rec.image) {
        return;
    }
    // A 1 in track_dirty means changed since the last look; it is turned into 2 and the count
    // starts over. Frames that find 2 in read mode are counted, and the 25th writes the track. A
    // new change or write mode starts the wait again.
    if (rec.track_dirty == 1 || !rec.read_mode) {
        rec.track_dirty = 2;
        rec.track_idle_frames = 0;
        return;
    }
    if (++rec.track_idle_frames >= WRITE_BACK_IDLE_FRAMES) {
        drive_write_back_track(&rec);
    }
}

} // namespace

void drive_run_on_frame()
{
    if (!roms_loaded) {
        return;
    }
    drive_report_ui_status();
    for (drive_context *ctx : drive_contexts) {
        // Units set to skip cycles are not run here. The others are caught up with the host clock
        // at least once a frame, even if nothing on the bus asked for them.
        if (ctx->record.enabled && ctx->record.idle_method != DRIVE_IDLE_SKIP_CYCLES) {
            drivecpu_run_until(ctx, drive_host_clock());
        }
        // Also done for disabled units; without a changed track or an image it returns at once.
        write_back_idle_track(ctx->record);
    }
    iecdrive_frame_tick();
}

void drive_report_ui_status()
{
    if (!ui.show_led && !ui.show_track) {
        return;
    }
    // Unit 9's record carries the LEDs of a dual drive's second mechanism on unit 8.
    const bool dual_on_8 = drive_contexts[0] && drive_contexts[0]->record.enabled &&
                           drive_type_is_dual(drive_contexts[0]->record.type);
    for (drive_context *ctx : drive_contexts) {
        if (!ctx || (!ctx->record.enabled && !(dual_on_8 && ctx->unit == 1))) {
            continue;
        }
        drive_record &rec = ctx->record;
        CLOCK now = *rec.clock;
        // A drive that skips cycles shows a dark LED whatever its program last set.
        int led = rec.idle_method == DRIVE_IDLE_SKIP_CYCLES ? 0 : rec.led_status;
        if (rec.led_status) {
            // Adds the time the LED has been lit since the last accounting. Both time stamps then
            // move to now, so that no stretch is counted twice.
            rec.led_on_cycles += now - rec.led_on_since;
        }
        rec.led_on_since = now;
        CLOCK elapsed = now - rec.led_reported_at;
        rec.led_reported_at = now;
        if (elapsed) {
            // Share of the interval with the LED on: 5000 of 20000 cycles gives 250. The 64-bit
            // product matters because cycles * 1000 exceeds 32 bits above 4294967 cycles. No
            // elapsed time means no division and no report.
            int per_mille = static_cast<int>(static_cast<std::uint64_t>(rec.led_on_cycles) * 1000 / elapsed);
            rec.led_on_cycles = 0;
            if (per_mille != rec.shown_led_per_mille || led != rec.shown_led_status) {
                rec.shown_led_per_mille = per_mille;
                rec.shown_led_status = led;
                if (ui.show_led) {
                    // The second value is for the LED in bit 1 of the status, which is reported as
                    // fully on or off instead of by its share of time.
                    ui.show_led(ctx->unit, per_mille, (led & 2) ? 1000 : 0);
                }
            }
        }
        if (rec.current_half_track != rec.shown_half_track) {
            rec.shown_half_track = rec.current_half_track;
            if (ui.show_track) {
                // The base number is 0 for both mechanisms of a dual drive and 8 for separate
                // units.
                ui.show_track(ctx->unit, dual_on_8 && ctx->unit < 2 ? 0 : DRIVE_FIRST_UNIT, rec.current_half_track);
            }
        }
    }
}

void drive_poke_disk_header(const std::uint8_t id[2], int track, int sector, unsigned unit_index)
{
    // Only the GCR drives keep the header where autostart hands it over.
    if (!drive_unit_emulated(unit_index) || !drive_type_is_gcr(drive_contexts[unit_index]->record.type)) {
        return;
    }
    std::uint8_t *ram = drive_contexts[unit_index]->cpu_data.ram;
    // Zero page cells of the drive's DOS: the disk ID at 0x12 and again in the last header at
    // 0x16, followed by that header's track and sector. 0x22 holds the track the head is on, so it
    // gets the same number as 0x18.
    ram[0x12] = ram[0x16] = id[0];
    ram[0x13] = ram[0x17] = id[1];
    ram[0x18] = ram[0x22] = static_cast<std::uint8_t>(track);
    ram[0x19] = static_cast<std::uint8_t>(sector);
}

void drive_poke_last_sector(int track, int, const std::uint8_t *buffer, unsigned unit_index)
{
    if (!drive_unit_emulated(unit_index) || !buffer) {
        return;
    }
    drive_context *ctx = drive_contexts[unit_index];
    drive_write_back_track(&ctx->record);
    // Puts the head where the load would have left it: track 18 becomes half track 36. The changed
    // track is written back first because the move replaces it.
    drive_set_half_track(track * 2, &ctx->record);
    // Copies a whole sector, so the caller's buffer must hold 256 bytes; it fills drive RAM from
    // 0x400 to 0x4FF.
    std::memcpy(ctx->cpu_data.ram + 0x400, buffer, 256);
}

} // namespace ktr
