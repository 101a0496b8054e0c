// VIC-II video chip (timing core): raster counter, compare interrupt, registers, memory windows.
#include "vicii/vicii.h"

#include "c64/c64.h"
#include "c64/c64mem.h"
#include "core/alarm.h"
#include "core/clkguard.h"
#include "core/cmdline.h"
#include "core/framesync.h"
#include "core/interrupt.h"
#include "core/maincpu.h"
#include "core/resources.h"

#include <string>

namespace ktr {

vicii_state vicii;
vicii_settings_record vicii_settings;

namespace {

constexpr CLOCK NO_CLOCK = 0xFFFFFFFFu;

struct timing_row {
    unsigned lines_per_frame;
    unsigned cycles_per_line;
    int sprite_check_cycle;
};

constexpr timing_row TIMING_PAL = {312, 63, 54};
constexpr timing_row TIMING_NTSC = {263, 65, 55};
constexpr timing_row TIMING_NTSCOLD = {262, 64, 54};

// Bits that always read as 1, by register.
std::uint8_t read_mask(int reg)
{
    switch (reg) {
    case 0x16:
        return 0xC0;
    case 0x18:
        return 0x01;
    case 0x19:
        return 0x70;
    case 0x1A:
        return 0xF0;
    default:
        break;
    }
    if (reg >= 0x20 && reg <= 0x2E) {
        return 0xF0;
    }
    if (reg >= 0x2F) {
        return 0xFF;
    }
    return 0;
}

unsigned cycle_of(CLOCK clk)
{
    return clk % vicii.cycles_per_line;
}

// The raster line as $D011/$D012 show it: at cycle 0 of line 0 still the last line of the frame.
unsigned readable_line()
{
    unsigned line = vicii_line_of(maincpu_clock);
    if (line == 0 && cycle_of(maincpu_clock) == 0) {
        return vicii.lines_per_frame - 1;
    }
    return line;
}

CLOCK frame_cycles()
{
    return static_cast<CLOCK>(vicii.lines_per_frame) * vicii.cycles_per_line;
}

void irq_apply(CLOCK clk)
{
    if (vicii.regs[VICII_IRQ_MASK] & vicii.irq_flags & 0x0F) {
        vicii.irq_flags |= VICII_IRQ_ANY;
        interrupt_set_irq(maincpu_interrupts, static_cast<unsigned>(vicii.irq_source), 1, clk);
    } else {
        vicii.irq_flags &= ~VICII_IRQ_ANY;
        interrupt_set_irq(maincpu_interrupts, static_cast<unsigned>(vicii.irq_source), 0, clk);
    }
}

std::uint8_t irq_flags_read_value()
{
    if (vicii_line_of(maincpu_clock) == vicii.raster_irq_line && vicii.raster_irq_clock != NO_CLOCK &&
        vicii.raster_irq_clock <= maincpu_clock) {
        return static_cast<std::uint8_t>(vicii.irq_flags | ((vicii.regs[VICII_IRQ_MASK] & 1) ? 0xF1 : 0x71));
    }
    return static_cast<std::uint8_t>(vicii.irq_flags | 0x70);
}

void acknowledge_store(std::uint8_t v)
{
    CLOCK clk = maincpu_clock;
    if (maincpu_rmw_active) {
        // The dummy write of a read-modify-write acknowledges what the instruction's read saw.
        vicii.irq_flags &= ~((vicii.last_read_value & 0x0F) | 0x80);
        if (clk - 1 > vicii.raster_irq_clock && vicii.raster_irq_line < vicii.lines_per_frame) {
            vicii_raster_irq_advance_frame();
        }
    }
    if ((v & 1) && vicii.raster_irq_clock < clk && vicii.raster_irq_line < vicii.lines_per_frame) {
        vicii_raster_irq_advance_frame();
    }
    vicii.irq_flags &= ~((v & 0x0F) | 0x80);
    vicii_irq_update_line();
}

const timing_row &current_timing_row()
{
    int standard = MACHINE_SYNC_PAL;
    if (resource_type_of("MachineVideoStandard") == RES_INTEGER) {
        resource_fetch_int("MachineVideoStandard", &standard);
    }
    switch (standard) {
    case MACHINE_SYNC_NTSC:
        return TIMING_NTSC;
    case MACHINE_SYNC_NTSCOLD:
        return TIMING_NTSCOLD;
    default:
        return TIMING_PAL;
    }
}

void apply_timing_row(const timing_row &row)
{
    vicii.lines_per_frame = row.lines_per_frame;
    vicii.cycles_per_line = row.cycles_per_line;
    vicii.line_draw_cycle = static_cast<int>(row.cycles_per_line);
    vicii.sprite_check_cycle = row.sprite_check_cycle;
    vicii.pixels_per_line = static_cast<int>(row.cycles_per_line) * 8;
}

// ---- Settings ---------------------------------------------------------------------------------

int set_border_mode(int value, void *)
{
    if (value != vicii_settings.border_mode) {
        vicii_settings.border_mode = value;
        int standard = MACHINE_SYNC_PAL;
        if (resource_type_of("MachineVideoStandard") == RES_INTEGER) {
            resource_fetch_int("MachineVideoStandard", &standard);
        }
        c64_change_timing(standard ^ (value * 4096));
    }
    return 0;
}

int set_int_value(int value, void *param)
{
    *static_cast<int *>(param) = value;
    return 0;
}

const resource_int_decl vicii_int_settings[] = {
    {"VICIIBorderMode", 0, RES_EVENT_SAME, 0, &vicii_settings.border_mode, set_border_mode, nullptr},
    {"VICIICheckSsColl", 1, RES_EVENT_SAME, 0, &vicii_settings.check_ss_collisions, set_int_value,
     &vicii_settings.check_ss_collisions},
    {"VICIICheckSbColl", 1, RES_EVENT_SAME, 0, &vicii_settings.check_sb_collisions, set_int_value,
     &vicii_settings.check_sb_collisions},
    {"VICIINewLuminances", 1, RES_EVENT_NO, 0, &vicii_settings.new_luminances, set_int_value,
     &vicii_settings.new_luminances},
    {},
};

// "1"/"full" and "2"/"debug" pick those modes, anything else the normal borders; the timing is
// always re-applied.
int border_mode_option(const char *argument, void *)
{
    int standard = MACHINE_SYNC_PAL;
    if (resource_type_of("MachineVideoStandard") == RES_INTEGER) {
        resource_fetch_int("MachineVideoStandard", &standard);
    }
    std::string a = argument ? argument : "";
    int mode = 0;
    if (a == "1" || a == "full") {
        mode = 1;
    } else if (a == "2" || a == "debug") {
        mode = 2;
    }
    vicii_settings.border_mode = mode;
    c64_change_timing(standard ^ (mode * 4096));
    return 0;
}

const option_row vicii_options[] = {
    {"-VICIIborders", CALL_FUNCTION, NEEDS_ARG, border_mode_option, nullptr, nullptr, 0, "<mode>",
     "Set VIC-II border display mode (0: normal, 1: full, 2: debug)"},
    {"-VICIIchecksb", SET_RESOURCE, NO_ARG, nullptr, nullptr, "VICIICheckSbColl", 1, 0,
     "Enable sprite-background collision registers"},
    {"+VICIIchecksb", SET_RESOURCE, NO_ARG, nullptr, nullptr, "VICIICheckSbColl", 0, 0,
     "Disable sprite-background collision registers"},
    {"-VICIIcheckss", SET_RESOURCE, NO_ARG, nullptr, nullptr, "VICIICheckSsColl", 1, 0,
     "Enable sprite-sprite collision registers"},
    {"+VICIIcheckss", SET_RESOURCE, NO_ARG, nullptr, nullptr, "VICIICheckSsColl", 0, 0,
     "Disable sprite-sprite collision registers"},
    {"-newluminance", SET_RESOURCE, NO_ARG, nullptr, nullptr, "VICIINewLuminances", 1, 0, "Use new luminances"},
    {"+newluminance", SET_RESOURCE, NO_ARG, nullptr, nullptr, "VICIINewLuminances", 0, 0, "Use old luminances"},
    {},
};

} // namespace

unsigned vicii_line_of(CLOCK clk)
{
    return (clk / vicii.cycles_per_line) % vicii.lines_per_frame;
}

// ---- Life cycle -------------------------------------------------------------------------------

vicii_state *vicii_module_init(int variant)
{
    (void)variant;
    vicii.log = log_new_handle("VIC-II");
    vicii_irq_init();
    vicii.line_alarm = alarm_create(maincpu_alarm_queue, "VicIIRasterDraw", vicii_line_alarm, nullptr);
    vicii_power_on_state();
    vicii.initialized = 1;
    clock_guard_add_hook(maincpu_clock_guard, vicii_clock_overflow, nullptr);
    return &vicii;
}

void vicii_power_on_state()
{
    for (int &r : vicii.regs) {
        r = 0;
    }
    vicii.irq_flags = 0;
    vicii.raster_irq_line = 0;
    vicii.ram_base_phi1 = c64mem_ram;
    vicii.ram_base_phi2 = c64mem_ram;
    vicii.addr_mask_phi1 = vicii.addr_mask_phi2 = 0xFFFF;
    vicii.addr_offset_phi1 = vicii.addr_offset_phi2 = 0;
    vicii.light_pen_triggered = vicii.light_pen_x = vicii.light_pen_y = 0;
    vicii.bank_phi1 = vicii.bank_phi2 = 0;
    vicii.line_start_clock = 0;
    vicii_reset_chip();
}

void vicii_reset_chip()
{
    vicii.line_start_clock = 0;
    vicii.draw_clock = static_cast<CLOCK>(vicii.line_draw_cycle);
    if (vicii.line_alarm) {
        alarm_set(vicii.line_alarm, vicii.draw_clock);
    }
    vicii.raster_irq_line = 0;
    vicii.raster_irq_clock = 0;
    vicii.regs[VICII_CTRL1] = 0;
    vicii.regs[VICII_RASTER] = 0;
    // Line 0 compares one cycle late.
    if (vicii.raster_irq_alarm) {
        alarm_set(vicii.raster_irq_alarm, 1);
    }
    vicii.light_pen_triggered = vicii.light_pen_x = vicii.light_pen_y = 0;
    vicii.regs[VICII_IRQ_MASK] = 0;
    vicii.skip_frame = 0;
}

void vicii_clear_registers()
{
    if (!vicii.initialized) {
        return;
    }
    for (int i = 0; i < VICII_NUM_REGS; ++i) {
        vicii_register_write(static_cast<std::uint16_t>(0xD000 + i), 0);
    }
}

void vicii_change_timing(const machine_timing_values *timing, int border_mode)
{
    (void)timing;
    (void)border_mode;
    apply_timing_row(current_timing_row());
}

void vicii_module_shutdown()
{
    // The alarms belong to the main alarm queue, which frees them.
    vicii.initialized = 0;
    vicii.line_alarm = nullptr;
    vicii.raster_irq_alarm = nullptr;
}

display_canvas *vicii_current_canvas()
{
    return nullptr;
}

// ---- Catch-up ---------------------------------------------------------------------------------

void vicii_run_due_events(int n)
{
    // The events that happened before the access, n cycles ago (never before clock 0).
    CLOCK now = maincpu_clock >= static_cast<CLOCK>(n) ? maincpu_clock - static_cast<CLOCK>(n) : 0;
    while (vicii.draw_clock <= now) {
        vicii_line_alarm(0, nullptr);
    }
}

void vicii_catch_up(int n)
{
    if (vicii.initialized) {
        vicii_run_due_events(n);
    }
}

void vicii_catch_up_access()
{
    if (vicii.initialized) {
        vicii_run_due_events(maincpu_rmw_active + 1);
    }
}

void vicii_clock_overflow(CLOCK amount, void *)
{
    if (vicii.raster_irq_clock != NO_CLOCK) {
        vicii.raster_irq_clock -= amount;
    }
    vicii.line_start_clock -= amount;
    vicii.draw_clock -= amount;
}

void vicii_line_alarm(CLOCK, void *)
{
    // The next line's clocks are set first: the frame end runs the whole frame's host work, which
    // may read chips that catch the VIC-II up again.
    vicii.line_start_clock += vicii.cycles_per_line;
    vicii.draw_clock = vicii.line_start_clock + static_cast<CLOCK>(vicii.line_draw_cycle);
    alarm_set(vicii.line_alarm, vicii.draw_clock);
    if (vicii_line_of(vicii.line_start_clock) == 0) {
        vicii.light_pen_triggered = 0;
        vicii.skip_frame = framesync_frame_end(vicii_current_canvas(), vicii.skip_frame);
    }
}

// ---- Memory windows ---------------------------------------------------------------------------

void vicii_set_ram_base(std::uint8_t *base)
{
    vicii_catch_up_access();
    vicii.ram_base_phi1 = base;
    vicii.ram_base_phi2 = base;
}

void vicii_set_bank(int bank)
{
    vicii_catch_up_access();
    vicii.bank_phi1 = vicii.bank_phi2 = (bank & 3) * 0x4000;
}

void vicii_set_chargen_window(std::uint16_t mask, std::uint16_t value)
{
    vicii_set_chargen_window_phi1(mask, value);
    vicii_set_chargen_window_phi2(mask, value);
}

void vicii_set_chargen_window_phi1(std::uint16_t mask, std::uint16_t value)
{
    vicii.chargen_mask_phi1 = mask;
    vicii.chargen_value_phi1 = value;
    vicii_refresh_fetch_bases();
}

void vicii_set_chargen_window_phi2(std::uint16_t mask, std::uint16_t value)
{
    vicii.chargen_mask_phi2 = mask;
    vicii.chargen_value_phi2 = value;
    vicii_refresh_fetch_bases();
}

void vicii_set_address_mask_phi1(std::uint16_t mask, std::uint16_t offset)
{
    vicii.addr_mask_phi1 = mask;
    vicii.addr_offset_phi1 = offset;
    vicii_refresh_fetch_bases();
}

void vicii_set_address_mask_phi2(std::uint16_t mask, std::uint16_t offset)
{
    vicii.addr_mask_phi2 = mask;
    vicii.addr_offset_phi2 = offset;
    vicii_refresh_fetch_bases();
}

void vicii_refresh_fetch_bases()
{
    // Nothing is fetched yet: the bases are computed from the registers when they are needed.
}

// ---- Registers --------------------------------------------------------------------------------

void vicii_register_write(std::uint16_t addr, std::uint8_t value)
{
    int reg = addr & 0x3F;
    vicii_catch_up_access();
    // A store at cycle 0 of a line belongs to the new line.
    if (vicii.draw_clock <= maincpu_clock) {
        vicii_line_alarm(0, nullptr);
    }
    switch (reg) {
    case VICII_CTRL1:
        vicii_raster_compare_write(value, 1);
        vicii.regs[reg] = value;
        break;
    case VICII_RASTER:
        if (value != vicii.regs[reg]) {
            vicii.regs[reg] = value;
            vicii_raster_compare_write(value, 0);
        }
        break;
    case 0x13:
    case 0x14:
    case 0x1E:
    case 0x1F:
        break;
    case VICII_IRQ_FLAGS:
        acknowledge_store(value);
        break;
    case VICII_IRQ_MASK:
        vicii.regs[reg] = value & 0x0F;
        vicii_irq_update_line();
        break;
    default:
        if (reg >= 0x20 && reg <= 0x2E) {
            vicii.regs[reg] = value & 0x0F;
        } else if (reg < 0x2F) {
            vicii.regs[reg] = value;
        }
        break;
    }
}

std::uint8_t vicii_register_read(std::uint16_t addr)
{
    int reg = addr & 0x3F;
    vicii_run_due_events(0);
    unsigned line = readable_line();
    switch (reg) {
    case VICII_CTRL1:
        vicii.last_read_value = (vicii.regs[reg] & 0x7F) | static_cast<int>((line & 0x100) >> 1);
        return static_cast<std::uint8_t>(vicii.last_read_value);
    case VICII_RASTER:
        vicii.last_read_value = static_cast<int>(line & 0xFF);
        return static_cast<std::uint8_t>(vicii.last_read_value);
    case 0x13:
        return static_cast<std::uint8_t>(vicii.light_pen_x);
    case 0x14:
        return static_cast<std::uint8_t>(vicii.light_pen_y);
    case VICII_IRQ_FLAGS:
        vicii.last_read_value = irq_flags_read_value();
        return static_cast<std::uint8_t>(vicii.last_read_value);
    case 0x1E:
    case 0x1F:
        // No sprites are drawn, so nothing ever collides.
        return 0;
    default:
        return static_cast<std::uint8_t>(vicii.regs[reg] | read_mask(reg));
    }
}

std::uint8_t vicii_register_peek(std::uint16_t addr)
{
    int reg = addr & 0x3F;
    unsigned line = readable_line();
    switch (reg) {
    case VICII_CTRL1:
        return static_cast<std::uint8_t>((vicii.regs[reg] & 0x7F) | static_cast<int>((line & 0x100) >> 1));
    case VICII_RASTER:
        return static_cast<std::uint8_t>(line & 0xFF);
    case 0x13:
        return static_cast<std::uint8_t>(vicii.light_pen_x);
    case 0x14:
        return static_cast<std::uint8_t>(vicii.light_pen_y);
    case VICII_IRQ_FLAGS:
        return irq_flags_read_value();
    case 0x1E:
    case 0x1F:
        return 0;
    default:
        return static_cast<std::uint8_t>(vicii.regs[reg] | read_mask(reg));
    }
}

// ---- Watched stores and bus value -------------------------------------------------------------

void vicii_ram_store_watched(std::uint16_t addr, std::uint8_t value)
{
    if (vicii.initialized) {
        vicii_run_due_events(maincpu_rmw_active + 1);
    }
    vicii.ram_base_phi2[addr] = value;
}

void vicii_ram_store_watched_ecm(std::uint16_t addr, std::uint8_t value)
{
    vicii_ram_store_watched(addr, value);
}

void vicii_ram_store_watched_idle(std::uint16_t addr, std::uint8_t value)
{
    vicii_ram_store_watched(addr, value);
}

std::uint8_t vicii_phi1_bus_value()
{
    vicii_catch_up(0);
    return vicii_bus_value_now();
}

std::uint8_t vicii_bus_value_now()
{
    // Without fetches the chip reads the idle byte at the end of its bank in every cycle.
    return vicii.ram_base_phi1[(vicii.bank_phi1 + 0x3FFF) & 0xFFFF];
}

// ---- Interrupts -------------------------------------------------------------------------------

void vicii_irq_init()
{
    vicii.irq_source = static_cast<int>(interrupt_register_source(maincpu_interrupts, "VICII"));
    vicii.raster_irq_alarm = alarm_create(maincpu_alarm_queue, "VicIIRasterIrq", vicii_raster_irq_alarm, nullptr);
}

void vicii_irq_update_line()
{
    irq_apply(maincpu_clock);
}

void vicii_irq_raster_set(CLOCK clk)
{
    vicii.irq_flags |= VICII_IRQ_RASTER;
    irq_apply(clk);
}

void vicii_irq_lightpen_set(CLOCK clk)
{
    vicii.irq_flags |= VICII_IRQ_LIGHTPEN;
    irq_apply(clk);
}

void vicii_schedule_raster_irq(unsigned line)
{
    if (line == vicii.raster_irq_line && vicii.raster_irq_clock != NO_CLOCK) {
        return;
    }
    if (line >= vicii.lines_per_frame) {
        vicii.raster_irq_clock = NO_CLOCK;
        alarm_cancel(vicii.raster_irq_alarm);
        vicii.raster_irq_line = line;
        return;
    }
    CLOCK n = maincpu_clock / vicii.cycles_per_line;
    CLOCK cur = n % vicii.lines_per_frame;
    CLOCK t = (n + line - cur) * vicii.cycles_per_line;
    if (line == 0) {
        t += 1 + frame_cycles();
    } else if (line <= cur) {
        t += frame_cycles();
    }
    vicii.raster_irq_clock = t;
    alarm_set(vicii.raster_irq_alarm, t);
    vicii.raster_irq_line = line;
}

void vicii_raster_compare_write(std::uint8_t value, int from_d011)
{
    CLOCK clk = maincpu_clock;
    CLOCK old_clock = vicii.raster_irq_clock;
    unsigned old_line = vicii.raster_irq_line;
    unsigned new_line = from_d011 ? ((old_line & 0xFF) | ((value & 0x80u) << 1)) : ((old_line & 0x100) | value);
    if (new_line == old_line) {
        return;
    }
    unsigned cur = vicii_line_of(clk);
    unsigned cycle = cycle_of(clk);
    vicii_schedule_raster_irq(new_line);
    if (!(vicii.regs[VICII_IRQ_MASK] & 1)) {
        return;
    }
    CLOCK line_start = clk - cycle + (cur == 0 ? 1 : 0);
    bool late = line_start == old_clock;
    bool immediate = false;
    if (maincpu_rmw_active) {
        unsigned previous = cur == 0 ? vicii.lines_per_frame - 1 : cur - 1;
        if (from_d011) {
            unsigned q = (cycle == 0 && (cur & 0xFF) == 0) ? previous : cur;
            immediate = q != old_line && (q & 0xFF) == (old_line & 0xFF);
        } else {
            unsigned q = cycle == 0 ? previous : cur;
            immediate = q != old_line && (q & 0x100) == (old_line & 0x100);
        }
    }
    if ((new_line == cur && cur != old_line) || immediate) {
        vicii_irq_raster_set(clk);
    } else if (late) {
        vicii_irq_raster_set(old_clock);
    }
}

void vicii_raster_irq_alarm(CLOCK, void *)
{
    vicii_irq_raster_set(vicii.raster_irq_clock);
    vicii_raster_irq_advance_frame();
}

void vicii_raster_irq_advance_frame()
{
    vicii.raster_irq_clock += frame_cycles();
    alarm_set(vicii.raster_irq_alarm, vicii.raster_irq_clock);
}

void vicii_latch_pen_position(CLOCK clk)
{
    if (vicii.light_pen_triggered) {
        return;
    }
    vicii.light_pen_triggered = 1;
    int x = static_cast<int>(clk % vicii.cycles_per_line) * 8 - 104;
    if (x < 0) {
        x += vicii.pixels_per_line;
    }
    vicii.light_pen_x = x / 2 + 2;
    vicii.light_pen_y = static_cast<int>((clk / vicii.cycles_per_line) % vicii.lines_per_frame);
    vicii_irq_lightpen_set(clk);
}

// ---- Settings ---------------------------------------------------------------------------------

int vicii_register_settings()
{
    return resource_declare_ints(vicii_int_settings);
}

int vicii_register_options()
{
    return option_add_table(vicii_options);
}

} // namespace ktr
