// VIC-II interrupts and light pen: the four flags and the IRQ line, the raster compare alarm with its
// behaviour around mid-line and read-modify-write writes, the acknowledge, and the light pen latch.
#include "core/alarm.h"
#include "core/interrupt.h"
#include "vicii/vicii.h"

namespace ktr {

namespace {

// The first factor is widened to CLOCK before the multiplication. With 312 lines of 63 cycles the
// result is 19656.
CLOCK frame_cycles()
{
    return static_cast<CLOCK>(vicii.lines_per_frame) * vicii.cycles_per_line;
}

// The line is up exactly while an enabled flag is set.
void update_line(CLOCK clk)
{
    // Only the low four bits of mask and flags take part, so the summary bit set below is a result
    // of this test and never an input to it.
    if (vicii.regs[VICII_IRQ_MASK] & vicii.irq_flags & 0x0F) {
        vicii.irq_flags |= VICII_IRQ_ANY;
        interrupt_set_irq(vicii.view.cpu.interrupts, static_cast<unsigned>(vicii.irq_source), 1, clk);
    } else {
        vicii.irq_flags &= ~VICII_IRQ_ANY;
        interrupt_set_irq(vicii.view.cpu.interrupts, static_cast<unsigned>(vicii.irq_source), 0, clk);
    }
}

}  // namespace

// The alarm pointer doubles as the once-only guard: a second call registers nothing. The processor
// view must be installed before the first call, because both its interrupt and its alarm queue are
// used here.
void vicii_irq_init()
{
    if (vicii.raster_irq_alarm == nullptr) {
        vicii.irq_source = static_cast<int>(interrupt_register_source(vicii.view.cpu.interrupts, "VICII"));
        vicii.raster_irq_alarm =
            alarm_create(vicii.view.cpu.alarms, "VicIIRasterIrq", vicii_raster_irq_alarm, nullptr);
    }
}

void vicii_irq_update_line()
{
    update_line(vicii_now());
}

// The caller passes the clock, because a compare can be served later than it was due and the line
// must still rise at the due clock.
void vicii_irq_raster_set(CLOCK clk)
{
    vicii.irq_flags |= VICII_IRQ_RASTER;
    update_line(clk);
}

void vicii_irq_sb_collision_set()
{
    vicii.irq_flags |= VICII_IRQ_SB_COLL;
    update_line(vicii_now());
}

// Dropping this flag lowers the line only if no other enabled flag is still set; update_line
// decides that from the remaining bits.
void vicii_irq_sb_collision_clear()
{
    vicii.irq_flags &= ~VICII_IRQ_SB_COLL;
    update_line(vicii_now());
}

void vicii_irq_ss_collision_set()
{
    vicii.irq_flags |= VICII_IRQ_SS_COLL;
    update_line(vicii_now());
}

void vicii_irq_ss_collision_clear()
{
    vicii.irq_flags &= ~VICII_IRQ_SS_COLL;
    update_line(vicii_now());
}

void vicii_irq_lightpen_set(CLOCK clk)
{
    vicii.irq_flags |= VICII_IRQ_LIGHTPEN;
    update_line(clk);
}

void vicii_schedule_raster_irq(unsigned line)
{
    if (vicii.raster_irq_off != 0) {
        vicii.raster_irq_clock = VICII_NO_CLOCK;
        alarm_cancel(vicii.raster_irq_alarm);
        return;
    }
    // A pending compare keeps its clock. Computing it again during its own line would push it a
    // whole frame ahead.
    if (line == vicii.raster_irq_line && vicii.raster_irq_clock != VICII_NO_CLOCK) {
        return;
    }
    // A line past the end of the frame never matches, but its number is kept, since the next
    // register write changes only part of it.
    if (line >= vicii.lines_per_frame) {
        vicii.raster_irq_clock = VICII_NO_CLOCK;
        alarm_cancel(vicii.raster_irq_alarm);
        vicii.raster_irq_line = line;
        return;
    }
    const CLOCK n = vicii_now() / vicii.cycles_per_line;
    const CLOCK cur = n % vicii.lines_per_frame;
    CLOCK t = (n + line - cur) * vicii.cycles_per_line;
    if (line == 0) {
        // Line 0 compares one cycle late, in the next frame.
        t += 1 + frame_cycles();
    } else if (line <= cur) {
        t += frame_cycles();
    }
    t += static_cast<CLOCK>(vicii.raster_irq_cycle_offset);
    vicii.raster_irq_clock = t;
    alarm_set(vicii.raster_irq_alarm, t);
    vicii.raster_irq_line = line;
}

void vicii_raster_compare_write(std::uint8_t value, int from_d011)
{
    const CLOCK clk = vicii_now();
    // Both old values are read before the rescheduling below overwrites them.
    const CLOCK old_clock = vicii.raster_irq_clock;
    const unsigned old_line = vicii.raster_irq_line;
    const unsigned new_line =
        from_d011 != 0 ? ((old_line & 0xFF) | ((value & 0x80u) << 1)) : ((old_line & 0x100) | value);
    if (new_line == old_line) {
        return;
    }
    const unsigned cur = vicii_line_of(clk);
    const unsigned cycle = vicii_cycle_of(clk);
    vicii_schedule_raster_irq(new_line);
    if ((vicii.regs[VICII_IRQ_MASK] & VICII_IRQ_RASTER) == 0) {
        return;
    }
    // The compare due at the start of this line has not been served yet.
    const CLOCK line_start = clk - cycle + (cur == 0 ? 1 : 0);
    const bool late = line_start == old_clock;
    bool immediate = false;
    if (vicii_cpu_rmw() > 0) {
        // The dummy write of a read-modify-write: the old compare line matched in the part of the line
        // number this write does not change.
        const unsigned previous = cur == 0 ? vicii.lines_per_frame - 1 : cur - 1;
        if (from_d011 != 0) {
            const unsigned q = (cycle == 0 && (cur & 0xFF) == 0) ? previous : cur;
            immediate = q != old_line && (q & 0xFF) == (old_line & 0xFF);
        } else {
            const unsigned q = cycle == 0 ? previous : cur;
            immediate = q != old_line && (q & 0x100) == (old_line & 0x100);
        }
    }
    // A new line equal to the current one matches now. The schedule has already moved its next
    // compare to the following frame, so it is not raised twice.
    if ((new_line == cur && cur != old_line) || immediate) {
        vicii_irq_raster_set(clk);
    } else if (late) {
        // Rescheduling took the alarm away from the old compare, so it is raised here with its own
        // clock.
        vicii_irq_raster_set(old_clock);
    }
}

// Raises the flag at the scheduled clock, not at the clock the alarm passes in. The advance has to
// come last because it overwrites that clock.
void vicii_raster_irq_alarm(CLOCK, void *)
{
    if (vicii.view.raster_irq != nullptr) {
        vicii.view.raster_irq();
    }
    vicii_irq_raster_set(vicii.raster_irq_clock);
    vicii_raster_irq_advance_frame();
}

// Steps from the due clock and not from now, so a late alarm does not shift later frames.
void vicii_raster_irq_advance_frame()
{
    vicii.raster_irq_clock += frame_cycles();
    alarm_set(vicii.raster_irq_alarm, vicii.raster_irq_clock);
}

void vicii_irq_acknowledge(std::uint8_t value)
{
    const CLOCK clk = vicii_now();
    if (vicii_cpu_rmw() > 0) {
        // The dummy write acknowledges what the instruction's read saw.
        vicii.irq_flags &= ~((vicii.last_read_value & 0x0F) | 0x80);
        // A line outside the frame has no alarm, and the second test keeps this from setting one.
        if (clk - 1 > vicii.raster_irq_clock && vicii.raster_irq_line < vicii.lines_per_frame) {
            vicii_raster_irq_advance_frame();
        }
    }
    if ((value & 1) != 0 && vicii.raster_irq_clock < clk && vicii.raster_irq_line < vicii.lines_per_frame) {
        // A compare that is due but not yet raised is dropped.
        vicii_raster_irq_advance_frame();
    }
    // The summary bit is always cleared here; the line update sets it again if another enabled
    // flag remains.
    vicii.irq_flags &= ~((value & 0x0F) | 0x80);
    vicii_irq_update_line();
}

// A compare that is due but whose alarm has not run yet is shown as set, without changing any
// state, so a peek can use this too.
std::uint8_t vicii_irq_flags_read_value()
{
    if (vicii_line_of(vicii_now()) == vicii.raster_irq_line && vicii.raster_irq_clock != VICII_NO_CLOCK &&
        vicii.raster_irq_clock <= vicii_now()) {
        return static_cast<std::uint8_t>(vicii.irq_flags | ((vicii.regs[VICII_IRQ_MASK] & 1) != 0 ? 0xF1 : 0x71));
    }
    return static_cast<std::uint8_t>(vicii.irq_flags | 0x70);
}

// Takes one position until light_pen_triggered is cleared. Cycle 20 gives 160 - 104 = 56, hence x
// = 30; cycle 5 gives -64, which wraps to 440 on a line of 504 pixels, hence x = 222.
void vicii_latch_pen_position(CLOCK clk)
{
    if (vicii.light_pen_triggered != 0) {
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

}  // namespace ktr
