// VIC-II memory fetch: the fetch bases of both clock phases, the video-matrix fetch of bad lines, the sprite
// DMA check and sprite data fetches with the cycles they steal, bad lines started or ended by $D011 writes,
// the RAM stores the chip watches, and the byte it leaves on the bus in the first clock phase.
#include <algorithm>
#include <utility>

#include "core/alarm.h"
#include "core/6510writecycles.h"
#include "core/mem.h"
#include "vicii/vicii.h"
#include "vicii/vicii_machine.h"

namespace ktr {

namespace {

// Indexed by the eight-bit sprite mask. Sprites in different groups lie at least three numbers
// apart, so a mask yields at most three groups (sprites 0, 3 and 6); the fourth entry therefore
// ends every list with a cycle of -1, which code that reads one entry ahead relies on.
struct fetch_table {
    vicii_sprite_fetch groups[256][4];
};

// Sprites of the mask in ascending order join the previous group when they lie at most two numbers past its
// last sprite (one disabled sprite between them is bridged); a group f..l starts 2f cycles after the DMA
// check and steals 2(l - f) + 5 cycles.
constexpr fetch_table build_fetch_table()
{
    fetch_table t{};
    for (int mask = 0; mask < 256; ++mask) {
        int count = 0;
        for (int n = 0; n < 8; ++n) {
            if ((mask & (1 << n)) == 0) {
                continue;
            }
            // Mask 0x05 (sprites 0 and 2) gives one group 0..2, as 2 - 0 <= 2. Mask 0x09 (sprites
            // 0 and 3) gives two groups, starting 0 and 6 cycles after the check.
            if (count > 0 && n - t.groups[mask][count - 1].last <= 2) {
                t.groups[mask][count - 1].last = n;
            } else {
                t.groups[mask][count] = vicii_sprite_fetch{2 * n, 0, n, n};
                ++count;
            }
        }
        // The steal count waits until the groups are final, because a later sprite can still
        // extend one. Group 0..2 steals 2 * 2 + 5 = 9 cycles, a lone sprite 5.
        for (int g = 0; g < count; ++g) {
            t.groups[mask][g].steal = 2 * (t.groups[mask][g].last - t.groups[mask][g].first) + 5;
        }
        for (int g = count; g < 4; ++g) {
            t.groups[mask][g] = vicii_sprite_fetch{-1, 0, 0, 0};
        }
    }
    return t;
}

constexpr fetch_table sprite_fetch_table = build_fetch_table();

// Relies on lines starting at whole multiples of cycles_per_line, as cycle_now() does.
CLOCK line_start_now()
{
    return vicii_now() - vicii_now() % vicii.cycles_per_line;
}

int cycle_now()
{
    return static_cast<int>(vicii_now() % vicii.cycles_per_line);
}

// A machine without this flag passes null, which counts as the mode being off.
bool ultimax(const int *flag)
{
    return flag != nullptr && *flag != 0;
}

// Start of the selected 8 KB bank of the ROMH image, bank 0 when the machine gives no bank number.
// The result is null without an image, and callers then fall back to RAM.
std::uint8_t *romh_bank_start()
{
    const vicii_machine_view &v = vicii.view;
    if (v.romh_data == nullptr || *v.romh_data == nullptr) {
        return nullptr;
    }
    return *v.romh_data + (v.romh_bank != nullptr ? *v.romh_bank : 0) * 0x2000;
}

// The chip's character-ROM window test of one phase.
bool chargen_hit(unsigned addr, std::uint16_t mask, std::uint16_t value)
{
    return (addr & mask) == value;
}

// The const is dropped so that the ROM pointer fits the same variables as RAM pointers; nothing
// may be written through it. Null means that there is no character ROM.
std::uint8_t *chargen()
{
    return const_cast<std::uint8_t *>(vicii.view.chargen_rom);
}

// The cycles of the instruction just executed that were write cycles, which the processor completes
// before it yields the bus.
struct write_window {
    // While this is false, overlap() is 0 and a fetch takes its full number of cycles.
    bool present = false;
    CLOCK first = 0;
    CLOCK last = 0;

    // Counts the write cycles from t to the end of the window, both ends included. With writes in
    // cycles 100 and 101, t = 100 gives 2, t = 101 gives 1, and t = 99 or 102 gives 0.
    int overlap(CLOCK t) const
    {
        return present && t >= first && t <= last ? static_cast<int>(last - t + 1) : 0;
    }
    void move_on(int cycles)
    {
        first += static_cast<CLOCK>(cycles);
        last += static_cast<CLOCK>(cycles);
    }
};

// Places the writes relative to the current clock, taken as the first cycle after the instruction.
// It is meaningful only when an alarm runs late, that is, after the instruction has completed.
write_window window_of_last_instruction()
{
    write_window w;
    const unsigned op = (*vicii.view.cpu.last_opcode) & 0xFF;
    const CLOCK c = vicii_now();
    // BRK pushes three bytes and then reads its vector in two more cycles, so its writes end three
    // cycles before now.
    if (op == 0x00) {
        w = write_window{true, c - 5, c - 3};
    } else if (op == 0x20) {
        // JSR pushes two bytes and then reads the high byte of its target, so one read cycle
        // follows the writes.
        w = write_window{true, c - 3, c - 2};
    } else if (const int n = cpu6510_opcode_write_cycles(op); n > 0) {
        w = write_window{true, c - static_cast<CLOCK>(n), c - 1};
    }
    return w;
}

// Takes cycles from the processor for a fetch at start, less the write cycles it still completes:
// a 43-cycle fetch that begins on the first of two writes steals 41. Without an overlap the window
// moves by the full count, so that a later fetch handled in the same alarm run is compared with
// the shifted clock. In fast mode nothing is stolen.
void steal(CLOCK start, int cycles, const write_window &w, write_window *moving)
{
    if (vicii.fast_mode != 0) {
        return;
    }
    const int o = w.overlap(start);
    vicii.view.cpu.steal_cycles(vicii_now(), start, std::max(cycles - o, 0), static_cast<CLOCK>(o));
    if (o == 0) {
        moving->move_on(cycles);
    }
}

// Where the data of a sprite pointer lies in one phase.
const std::uint8_t *sprite_data_base(unsigned pointer, std::uint8_t *ram, int bank, const int *ultimax_flag,
                                     std::uint16_t mask, std::uint16_t value)
{
    const unsigned addr = pointer * 64;
    if (ultimax(ultimax_flag)) {
        std::uint8_t *romh = romh_bank_start();
        // Pointers from 0xC0 up address the top 4 KB of the 16 KB bank, which the upper half of
        // the ROMH bank supplies: 0xC0 * 64 = 0x3000 becomes offset 0x1000.
        if (pointer >= 0xC0 && romh != nullptr) {
            return romh + addr - 0x2000;
        }
    } else if (chargen() != nullptr && chargen_hit(addr + static_cast<unsigned>(bank), mask, value)) {
        // The low six pointer bits choose one of the 64 blocks of the 4 KB ROM, so a hit with
        // pointer 0x41 reads from offset 0x40.
        return chargen() + (pointer & 0x3F) * 64;
    }
    return ram + bank + addr;
}

// A sprite base in the machine's RAM, moved by the sprite bank; one in a ROM stays.
const std::uint8_t *sprite_banked(const std::uint8_t *p)
{
    const std::uint8_t *ram = vicii.view.ram;
    if (vicii.sprite_bank_offset == 0 || p < ram || p >= ram + vicii.view.ram_size) {
        return p;
    }
    return ram + ((static_cast<std::size_t>(p - ram) + vicii.sprite_bank_offset) % vicii.view.ram_size);
}

// Reads the pointer from the last eight bytes of the 1 KB screen block and then three data bytes:
// the first and third through the second-phase base, the middle one through the first-phase base.
// The phases can see different memory, so one block may mix two sources.
void fetch_sprite_data(int n)
{
    raster_sprite_status &s = *vicii.raster.sprite_status;
    const unsigned pointer = sprite_banked(vicii.screen_base_phi1 + 0x3F8 + n)[0];
    const std::uint8_t *phi2 = sprite_banked(sprite_data_base(pointer, vicii.ram_base_phi2, vicii.bank_phi2,
                                                              vicii.view.ultimax_phi2, vicii.chargen_mask_phi2,
                                                              vicii.chargen_value_phi2));
    const std::uint8_t *phi1 = sprite_banked(sprite_data_base(pointer, vicii.ram_base_phi1, vicii.bank_phi1,
                                                              vicii.view.ultimax_phi1, vicii.chargen_mask_phi1,
                                                              vicii.chargen_value_phi1));
    const int m = s.sprites[n].sprite_data_pos & 63;
    // The first byte goes into the highest of the three: 0x12, 0x34, 0x56 become 0x123456. The
    // offsets wrap within the 64-byte block.
    s.new_sprite_data()[n] = (static_cast<std::uint32_t>(phi2[m]) << 16) |
                           (static_cast<std::uint32_t>(phi1[(m + 1) & 63]) << 8) | phi2[(m + 2) & 63];
}

bool sprite_can_start(const raster_sprite_status &s, unsigned line);
bool sprite_checks_idle(const raster_sprite_status &s);
void skip_sprite_checks(const raster_sprite_status &s, unsigned line, CLOCK check);
void after_sprite_work();

// With Y expansion the step begins at 0, so the next check leaves the position alone and the first
// row is fetched twice. Without it the step is 3 from the start.
void start_sprite_dma(raster_sprite_record &rec, int bit, raster_sprite_status &s)
{
    s.next_fetch_mask = static_cast<std::uint8_t>(s.next_fetch_mask | bit);
    rec.dma = 1;
    rec.sprite_data_pos = 0;
    rec.y_expand_phase = rec.y_expanded != 0 ? 0 : 1;
    rec.sprite_data_step = rec.y_expand_phase != 0 ? 3 : 0;
}

// The sprite DMA check at sprite_check_cycle.
void check_sprite_dma(CLOCK cycles_late)
{
    raster_state &r = vicii.raster;
    raster_sprite_status &s = *r.sprite_status;
    const unsigned line = r.current_line;
    // The buffers swap before any fetch of this check, since fetch_sprite_data() writes into
    // new_sprite_data() afterwards.
    s.swap_sprite_data();
    if ((s.enabled_mask | s.fetch_mask) != 0) {
        s.next_fetch_mask = s.fetch_mask;
        for (int i = 0; i < VICII_NUM_SPRITES; ++i) {
            const int b = 1 << i;
            raster_sprite_record &rec = s.sprites[i];
            const bool match = (s.enabled_mask & b) != 0 && static_cast<unsigned>(rec.y) == (line & 0xFF);
            if (match && rec.dma == 0) {
                start_sprite_dma(rec, b, s);
            } else if (rec.dma != 0) {
                // The step chosen by the previous check is applied first and the next one chosen
                // after it. Unexpanded, the position rises by 3 per check and reaches 63 after 21
                // checks; expanded, it rises on every second check and takes 42.
                rec.sprite_data_pos = (rec.sprite_data_pos + rec.sprite_data_step) & 63;
                if (rec.y_expanded != 0) {
                    rec.y_expand_phase ^= 1;
                }
                rec.sprite_data_step = rec.y_expand_phase != 0 ? 3 : 0;
                // At 63 the 21 rows of three bytes are used up. The mask bit is cleared before the
                // match is looked at, so a sprite that matches on this very line starts again
                // without a gap.
                if (rec.sprite_data_pos == 63) {
                    rec.dma = 0;
                    s.next_fetch_mask = static_cast<std::uint8_t>(s.next_fetch_mask & ~b);
                    if (match) {
                        start_sprite_dma(rec, b, s);
                    }
                }
            }
        }
    }
    if ((s.fetch_mask | s.next_fetch_mask) != 0) {
        vicii_sprite_line_clear();
    }
    // The group cycles in the table count from this clock, and after_sprite_work() derives the
    // next line from it, so it must stay unchanged until the last group has been fetched.
    vicii.sprite_fetch_clock = line_start_now() + static_cast<CLOCK>(vicii.sprite_check_cycle);
    vicii.sprite_fetch_mask = s.next_fetch_mask;
    const vicii_sprite_fetch *g = vicii_sprite_fetch_group(vicii.sprite_fetch_mask);
    if (g[0].cycle < 0) {
        after_sprite_work();
    } else {
        vicii.fetch_phase = VICII_FETCH_SPRITE;
        vicii.sprite_fetch_index = 0;
        vicii.fetch_clock = vicii.sprite_fetch_clock + static_cast<CLOCK>(g[0].cycle);
    }
    // A store that made vicii_ram_store_watched() run this check is put into RAM here if it comes
    // early enough for the fetches that follow to see it. Otherwise they still read the old byte,
    // and the caller writes the new one once the chip has caught up.
    if (vicii.pending_store_clock != VICII_NO_CLOCK &&
        vicii.pending_store_clock + cycles_late - 3 < vicii.fetch_clock) {
        vicii.ram_base_phi2[vicii.pending_store_address] = vicii.pending_store_value;
    }
    vicii.pending_store_clock = VICII_NO_CLOCK;
    // Stores remembered since the last check become the previous line's. As sprite_checks_idle()
    // wants both counts at 0, a remembered store keeps the checks running until it has passed
    // through both lists.
    std::copy(vicii.store_history, vicii.store_history + vicii.store_history_count, vicii.previous_store_history);
    vicii.previous_store_history_count = vicii.store_history_count;
    vicii.store_history_count = 0;
    const unsigned next = (line + 1) % vicii.lines_per_frame;
    // after_sprite_work() has just chosen the next line's check. If that one would change nothing
    // either, the alarm sleeps past it.
    if (vicii.fetch_phase == VICII_CHECK_SPRITE_DMA && sprite_checks_idle(s) && !sprite_can_start(s, next)) {
        skip_sprite_checks(s, next, vicii.fetch_clock);
    }
    // The check settled what the rest of the line draws.
    vicii_sprite_collisions_arm();
}

// Whether the matrix-fetch test of `line` can find a bad line with $D011 as it stands. The first line that
// can be bad always counts: its own start decides whether bad lines are armed for the frame.
bool badline_possible(unsigned line)
{
    if (line < vicii.first_badline_line || line > vicii.last_badline_line) {
        return false;
    }
    return line == vicii.first_badline_line ||
           (vicii.bad_lines_armed != 0 && (line & 7) == static_cast<unsigned>(vicii.raster.scroll_y));
}

// Lines from `line` to the next one whose matrix-fetch test can find a bad line; the test of the lines
// between changes nothing (the line alarm reloads VC for them), so the alarm sleeps over them.
unsigned lines_to_badline_test(unsigned line)
{
    // The search starts with the following line. If no other line qualifies, the result is a whole
    // frame, which brings the alarm back to the same line.
    for (unsigned n = 1; n < vicii.lines_per_frame; ++n) {
        if (badline_possible((line + n) % vicii.lines_per_frame)) {
            return n;
        }
    }
    return vicii.lines_per_frame;
}

// Where the fetch alarm sleeps after the matrix fetch of `line` when no sprite needs the DMA check.
void sleep_after_matrix_fetch(unsigned line)
{
    // fetch_clock still stands at this line's matrix test, so adding whole lines keeps it at cycle
    // 11. The phase stays VICII_FETCH_MATRIX.
    vicii.fetch_clock += lines_to_badline_test(line) * vicii.cycles_per_line;
}

// After the sprite DMA check at sprite_fetch_clock and the fetches it started (the last may fall in the
// next line): the next line's matrix-fetch test when that line can be bad, else the next line's DMA check.
void after_sprite_work()
{
    const unsigned next = (vicii_line_of(vicii.sprite_fetch_clock) + 1) % vicii.lines_per_frame;
    if (badline_possible(next)) {
        vicii.fetch_phase = VICII_FETCH_MATRIX;
        // Subtracting the check cycle gives the start of the check's line; one line and 11 cycles
        // later comes the next matrix test.
        vicii.fetch_clock = vicii.sprite_fetch_clock - static_cast<CLOCK>(vicii.sprite_check_cycle) +
                            vicii.cycles_per_line + 11;
    } else {
        vicii.fetch_phase = VICII_CHECK_SPRITE_DMA;
        vicii.fetch_clock = vicii.sprite_fetch_clock + vicii.cycles_per_line;
    }
}

// Whether the DMA check of a line can start an enabled sprite.
bool sprite_can_start(const raster_sprite_status &s, unsigned line)
{
    for (int i = 0; i < VICII_NUM_SPRITES; ++i) {
        if ((s.enabled_mask & (1 << i)) != 0 && static_cast<unsigned>(s.sprites[i].y) == (line & 0xFF)) {
            return true;
        }
    }
    return false;
}

// A sprite DMA check changes nothing while no sprite takes DMA, none starts and no store the checks pass
// on is remembered.
bool sprite_checks_idle(const raster_sprite_status &s)
{
    if ((s.fetch_mask | s.next_fetch_mask) != 0 || vicii.store_history_count != 0 ||
        vicii.previous_store_history_count != 0) {
        return false;
    }
    for (int i = 0; i < VICII_NUM_SPRITES; ++i) {
        if (s.sprites[i].dma != 0) {
            return false;
        }
    }
    return true;
}

// Passes over the idle DMA check of `line` at `check` and the checks after it, up to the first line a
// sprite can start on or the next matrix-fetch test that can find a bad line, whichever comes first; the
// alarm sleeps until then.
void skip_sprite_checks(const raster_sprite_status &s, unsigned line, CLOCK check)
{
    // Kept so that vicii_sprite_checks_resume() can bring back a skipped check when a change makes
    // it matter.
    vicii.sprite_checks_skipped_from = check;
    for (unsigned n = 0; n < vicii.lines_per_frame; ++n) {
        // The matrix test in cycle 11 is looked at before the DMA check of the same line. The
        // test, once run, schedules that line's check itself, so a sprite starting there is not
        // missed.
        if (badline_possible((line + 1) % vicii.lines_per_frame)) {
            vicii.fetch_phase = VICII_FETCH_MATRIX;
            vicii.fetch_clock = check - static_cast<CLOCK>(vicii.sprite_check_cycle) + vicii.cycles_per_line + 11;
            return;
        }
        line = (line + 1) % vicii.lines_per_frame;
        check += vicii.cycles_per_line;
        if (sprite_can_start(s, line)) {
            break;
        }
    }
    vicii.fetch_phase = VICII_CHECK_SPRITE_DMA;
    vicii.fetch_clock = check;
}

// Reads at an offset into the 16 KB bank straight from the first-phase RAM base, without testing
// for character ROM or ROMH.
std::uint8_t bank_byte_phi1(unsigned offset)
{
    return vicii.ram_base_phi1[vicii.bank_phi1 + static_cast<int>(offset)];
}

}  // namespace

// The result points into a constant table and stays valid. Walk it until an entry has a negative
// cycle.
const vicii_sprite_fetch *vicii_sprite_fetch_group(int mask)
{
    return sprite_fetch_table.groups[mask & 0xFF];
}

// Ends a sleep over idle DMA checks once something has changed that they must see. The first check
// at or after not_before is reinstated; the alarm is only moved forward to an earlier clock, never
// put off. Nothing happens when no checks are being skipped.
void vicii_sprite_checks_resume(CLOCK not_before)
{
    CLOCK c = vicii.sprite_checks_skipped_from;
    if (c == VICII_NO_CLOCK) {
        return;
    }
    vicii.sprite_checks_skipped_from = VICII_NO_CLOCK;
    if (not_before > c) {
        // Rounds up to whole lines so that the clock stays on the check cycle. With 63 cycles per
        // line, checks skipped from 1000 and not_before 1100, two lines are added, giving 1126.
        c += (not_before - c + vicii.cycles_per_line - 1) / vicii.cycles_per_line * vicii.cycles_per_line;
    }
    if (c < vicii.fetch_clock) {
        vicii.fetch_phase = VICII_CHECK_SPRITE_DMA;
        vicii.fetch_clock = c;
        alarm_set(vicii.fetch_alarm, vicii.fetch_clock);
    }
}

// Wakes the alarm for the first matrix test at or after not_before, for changes that can make a
// line bad which the sleep had ruled out. Like the resume of the sprite checks, it can only bring
// the alarm forward.
void vicii_badline_tests_resume(CLOCK not_before)
{
    // A sprite fetch still to come decides what follows it with the registers as they are then.
    if (vicii.initialized == 0 || vicii.fetch_phase == VICII_FETCH_SPRITE) {
        return;
    }
    // With 63 cycles per line and not_before 1000, the line starts at 945 and its test at 956 has
    // passed, so the test at 1019 is taken.
    CLOCK t = not_before - not_before % vicii.cycles_per_line + 11;
    if (t < not_before) {
        t += vicii.cycles_per_line;
    }
    if (t < vicii.fetch_clock) {
        vicii.fetch_phase = VICII_FETCH_MATRIX;
        vicii.fetch_clock = t;
        alarm_set(vicii.fetch_alarm, vicii.fetch_clock);
    }
}

// A repeated call keeps the alarm that already exists.
void vicii_fetch_init()
{
    if (vicii.fetch_alarm == nullptr) {
        vicii.fetch_alarm = alarm_create(vicii.view.cpu.alarms, "VicIIRasterFetch", vicii_fetch_alarm, nullptr);
    }
}

// Runs the phase that is due and sets the alarm for the next one. When called late it goes on
// until fetch_clock lies past the current clock; as stealing can move that clock, further phases
// may fall due on the way. vicii_ram_store_watched() also calls it directly to catch up before a
// store.
void vicii_fetch_alarm(CLOCK cycles_late, void *)
{
    write_window w;
    // Only a late run can find the fetch start among the writes of an instruction that has already
    // completed.
    if (cycles_late > 0) {
        w = window_of_last_instruction();
    }
    raster_state &r = vicii.raster;
    raster_sprite_status &s = *r.sprite_status;
    // Whatever the alarm slept over has passed.
    vicii.sprite_checks_skipped_from = VICII_NO_CLOCK;
    for (;;) {
        switch (vicii.fetch_phase) {
        case VICII_FETCH_MATRIX: {
            const unsigned line = r.current_line;
            const write_window before = w;
            // State 1 marks the line as tested and 2 as fetched. vicii_badline_on_d011() also sets
            // 2, which keeps this test from fetching the same line again.
            if (vicii.matrix_fetch_state == 0) {
                vicii.matrix_fetch_state = 1;
                // Must come before the fetch, since vicii_matrix_fetch() adds vc to the column to
                // find the screen address.
                vicii.vc = vicii.vc_base;
                if ((line & 7) == static_cast<unsigned>(r.scroll_y) && vicii.bad_lines_armed != 0 &&
                    line >= vicii.first_badline_line && line <= vicii.last_badline_line) {
                    vicii_matrix_fetch(0, 40, 0);
                    vicii.idle_byte_location = 0;
                    r.idle_state = 0;
                    r.row_counter = 0;
                    vicii.idle_state = 0;
                    vicii.row_counter_reset_done = 1;
                    vicii.matrix_fetch_state = 2;
                    if (vicii.badline_steal_off == 0) {
                        // The 43 cycles are the 40 column fetches and the three cycles before them
                        // in which the bus is claimed.
                        steal(vicii.fetch_clock, 43, before, &w);
                    }
                    vicii.bad_line = 1;
                }
            }
            // With no sprite enabled or being fetched, this line's DMA check is left out as well
            // and the alarm goes straight to the next useful matrix test.
            if ((s.enabled_mask | s.fetch_mask) == 0) {
                sleep_after_matrix_fetch(line);
                alarm_set(vicii.fetch_alarm, vicii.fetch_clock);
                return;
            }
            vicii.fetch_phase = VICII_CHECK_SPRITE_DMA;
            vicii.fetch_clock = line_start_now() + static_cast<CLOCK>(vicii.sprite_check_cycle);
            if (sprite_checks_idle(s) && !sprite_can_start(s, line)) {
                skip_sprite_checks(s, line, vicii.fetch_clock);
            }
            break;
        }
        case VICII_CHECK_SPRITE_DMA:
            check_sprite_dma(cycles_late);
            break;
        case VICII_FETCH_SPRITE: {
            const vicii_sprite_fetch *g = vicii_sprite_fetch_group(vicii.sprite_fetch_mask);
            const int index = std::clamp(vicii.sprite_fetch_index, 0, 3);
            if (g[index].cycle < 0) {
                // Nothing left to fetch on this line (the mask changed under a snapshot).
                after_sprite_work();
                break;
            }
            const vicii_sprite_fetch &group = g[index];
            for (int n = group.first; n <= group.last; ++n) {
                // A group may bridge a disabled sprite. Its cycles are part of the steal count,
                // but its data is not fetched: mask 0x05 steals for 0..2 and skips sprite 1.
                if ((vicii.sprite_fetch_mask & (1 << n)) != 0) {
                    fetch_sprite_data(n);
                }
            }
            const write_window before = w;
            if (vicii.sprite_steal_off == 0) {
                steal(vicii.fetch_clock, group.steal, before, &w);
            }
            vicii.sprite_fetch_index = index + 1;
            // Reading one entry ahead stays in bounds, because an entry with a valid cycle is at
            // most the third and the fourth ends the list.
            if (g[index + 1].cycle < 0) {
                after_sprite_work();
                // The line's sprite data is complete.
                vicii_sprite_collisions_arm();
            } else {
                vicii.fetch_clock = vicii.sprite_fetch_clock + static_cast<CLOCK>(g[index + 1].cycle);
            }
            // Stolen cycles may have carried the clock past the point where the line is due to be
            // drawn. That is done here, before any later fetch changes what the drawing reads.
            if (vicii.draw_clock <= vicii_now()) {
                vicii_line_alarm(0, nullptr);
            }
            if (vicii.fetch_clock > vicii_now() || cycles_late == 0) {
                alarm_set(vicii.fetch_alarm, vicii.fetch_clock);
                return;
            }
            // If the loop has more to catch up on, a raster interrupt that has fallen due is
            // handled first and told how late it is.
            if (vicii.raster_irq_clock <= vicii_now()) {
                vicii_raster_irq_alarm(vicii_now() - vicii.raster_irq_clock, nullptr);
            }
            continue;
        }
        default:
            // An unknown phase value restarts the sequence at the next line's matrix test.
            vicii.fetch_phase = VICII_FETCH_MATRIX;
            vicii.fetch_clock = line_start_now() + vicii.cycles_per_line + 11;
            break;
        }
        if (vicii.fetch_clock > vicii_now() || cycles_late == 0) {
            alarm_set(vicii.fetch_alarm, vicii.fetch_clock);
            return;
        }
    }
}

// Works out where both clock phases read the screen, character set and bitmap, from the memory
// pointer register, the banks and the cartridge mode. It must run again after a change to any of
// these. The cycle decides whether the new bases apply to the whole line or from some column on.
void vicii_recompute_fetch_bases(int cycle)
{
    const int r18 = vicii.regs[VICII_MEMPTR];
    // The upper four register bits select the screen in 1 KB steps and bits 1 to 3 the character
    // set in 2 KB steps: 0x14 gives 0x400 and 0x1000 within the bank.
    const unsigned screen_addr =
        ((((static_cast<unsigned>(r18 & 0xF0) * 64) + static_cast<unsigned>(vicii.bank_phi2)) & 0xFFFF &
          vicii.addr_mask_phi2) |
         vicii.addr_offset_phi2);
    const unsigned char_addr =
        ((((static_cast<unsigned>(r18 & 0x0E) * 1024) + static_cast<unsigned>(vicii.bank_phi1)) &
          vicii.addr_mask_phi1) |
         vicii.addr_offset_phi1);
    // The bitmap is aligned to 8 KB and handled as two 4 KB halves, because ROM can cover the
    // upper half while the lower one comes from RAM.
    const unsigned bitmap_bank = char_addr & 0xE000;
    std::uint8_t *bitmap_low = vicii.ram_base_phi1 + bitmap_bank;
    std::uint8_t *cg = chargen();
    std::uint8_t *romh = romh_bank_start();

    // In this mode the top 4 KB of each 16 KB bank comes from the upper half of the ROMH bank, and
    // the character ROM is not visible.
    if (ultimax(vicii.view.ultimax_phi2) && romh != nullptr && (screen_addr & 0x3FFF) >= 0x3000) {
        vicii.screen_base_phi2 = romh + 0x1000 + (screen_addr & 0xFFF);
    } else if (!ultimax(vicii.view.ultimax_phi2) && cg != nullptr &&
               chargen_hit(screen_addr, vicii.chargen_mask_phi2, vicii.chargen_value_phi2)) {
        vicii.screen_base_phi2 = cg + (screen_addr & 0xC00);
    } else {
        vicii.screen_base_phi2 = vicii.ram_base_phi2 + screen_addr;
    }

    std::uint8_t *charset;
    std::uint8_t *bitmap_high;
    if (ultimax(vicii.view.ultimax_phi1)) {
        const bool rom_ok = romh != nullptr;
        vicii.screen_base_phi1 = rom_ok && (screen_addr & 0x3FFF) >= 0x3000
                                     ? romh + 0x1000 + (screen_addr & 0xFFF)
                                     : vicii.ram_base_phi1 + screen_addr;
        charset = rom_ok && (char_addr & 0x3FFF) >= 0x3000 ? romh + 0x1000 + (char_addr & 0xFFF)
                                                            : vicii.ram_base_phi1 + char_addr;
        bitmap_high = rom_ok && ((bitmap_bank + 0x1000) & 0x3FFF) >= 0x3000 ? romh + 0x1000 : bitmap_low + 0x1000;
    } else {
        const bool cg_ok = cg != nullptr;
        vicii.screen_base_phi1 =
            cg_ok && chargen_hit(screen_addr, vicii.chargen_mask_phi1, vicii.chargen_value_phi1)
                ? cg + (screen_addr & 0xC00)
                : vicii.ram_base_phi1 + screen_addr;
        // Bit 11 picks one of the two 2 KB sets in the ROM: with the window at 0x1000, address
        // 0x1800 reads from offset 0x800.
        charset = cg_ok && chargen_hit(char_addr, vicii.chargen_mask_phi1, vicii.chargen_value_phi1)
                      ? cg + (char_addr & 0x800)
                      : vicii.ram_base_phi1 + char_addr;
        bitmap_high = cg_ok && chargen_hit(bitmap_bank + 0x1000, vicii.chargen_mask_phi1, vicii.chargen_value_phi1)
                          ? cg
                          : bitmap_low + 0x1000;
    }

    // A nonzero location means that an idle byte is on display. It lies at a fixed offset in the
    // bank, so a bank switch changes it from the current column on.
    if (vicii.idle_byte_location != 0 && vicii.bank_phi2 != vicii.seen_bank_phi2) {
        const int offset = vicii.idle_byte_location == 2 ? 0x39FF : 0x3FFF;
        vicii_change_foreground(cycle - 15, vicii_target(vicii_field::idle_byte), vicii.ram_base_phi2[vicii.bank_phi2 + offset]);
    }
    vicii.seen_bank_phi2 = vicii.bank_phi2;

    std::uint8_t *matrix = vicii.screen_base_phi2;
    if (vicii.view.extension.adjust_fetch_bases != nullptr) {
        // The extension may replace any of the four bases. screen_base_phi2 was set earlier and
        // keeps the unadjusted address, which vicii_matrix_fetch() reads.
        vicii.view.extension.adjust_fetch_bases(&matrix, &charset, &bitmap_low, &bitmap_high);
    }
    const int p = cycle - 15;
    // Before the first column of a line still to be drawn, the bases can be set outright. Later
    // changes carry their column, so that the part of the line to the left keeps the old base.
    if (p <= 0 && vicii_now() < vicii.draw_clock) {
        vicii.matrix_base = matrix;
        vicii.bitmap_base_low = bitmap_low;
        vicii.bitmap_base_high = bitmap_high;
        vicii.charset_base = charset;
    } else {
        // Compared with the base last handed over, so that an unchanged one does not produce
        // another change.
        if (matrix != vicii.given_matrix_base) {
            vicii_change_fetch_base(p, vicii_field::matrix_base, matrix);
        }
        if (bitmap_low != vicii.given_bitmap_base_low) {
            vicii_change_fetch_base(p, vicii_field::bitmap_base_low, bitmap_low);
        }
        if (bitmap_high != vicii.given_bitmap_base_high) {
            vicii_change_fetch_base(p, vicii_field::bitmap_base_high, bitmap_high);
        }
        if (charset != vicii.given_charset_base) {
            vicii_change_fetch_base(p, vicii_field::charset_base, charset);
        }
    }
    vicii.given_matrix_base = matrix;
    vicii.given_bitmap_base_low = bitmap_low;
    vicii.given_bitmap_base_high = bitmap_high;
    vicii.given_charset_base = charset;
}

// Fills the matrix and colour buffers for count columns from first_column, the first leading_ff of
// them without reading the screen. For (6, 34, 3), columns 6 to 8 get 0xFF and 9 to 39 come from
// the screen. An extension's fetch replaces all of this.
void vicii_matrix_fetch(int first_column, int count, int leading_ff)
{
    if (vicii.view.extension.matrix_fetch != nullptr) {
        vicii.view.extension.matrix_fetch(first_column, count, leading_ff);
        return;
    }
    int o = first_column;
    int n = count;
    if (leading_ff > 0) {
        // The processor still owns the bus: the chip reads $FF and the colour nibble of the opcode byte.
        const int k = std::min(n, leading_ff);
        const std::uint8_t color = vicii.ram_base_phi2[mem_published_pc & 0xFFFF] & 0x0F;
        for (int i = 0; i < k && o + i < 40; ++i) {
            vicii.matrix_buffer[o + i] = 0xFF;
            vicii.color_buffer[o + i] = color;
        }
        // No column was read from the screen, so 0xFF is also what the gap colour is taken from.
        if (n <= leading_ff) {
            vicii.background_source = 0xFF;
        }
    }
    if (n > leading_ff) {
        o += std::max(leading_ff, 0);
        n -= std::max(leading_ff, 0);
        // Limits the count to the 40 columns, which keeps the writes inside the buffers.
        n = std::min(n, 40 - o);
        const std::uint8_t *color_ram = vicii.view.color_ram;
        // The position wraps within the 1 KB screen and colour RAM, so a fetch near the end goes
        // on at offset 0.
        int start = (o + vicii.vc) & 0x3FF;
        for (int i = 0; i < n; ++i) {
            vicii.matrix_buffer[o + i] = vicii.screen_base_phi2[start];
            vicii.color_buffer[o + i] = color_ram != nullptr ? (color_ram[start] & 0x0F) : 0;
            start = (start + 1) & 0x3FF;
        }
        vicii.background_source = vicii.matrix_buffer[39];
    }
    // The gap colour changes only when the fetch reached the last column. Mode 2 takes the low
    // nibble of the byte; mode 4 uses its top two bits to pick a background register, so 0xC0
    // picks the fourth.
    if (o + n > 39) {
        if (vicii.gap_background_mode == 2) {
            vicii_change_next_line(raster_field::scroll_fill_color, vicii.background_source & 0x0F);
        } else if (vicii.gap_background_mode == 4) {
            vicii_change_next_line(raster_field::scroll_fill_color, vicii.regs[VICII_BACKGROUND_0 + (vicii.background_source >> 6)]);
        }
    }
}

// Compares the line's state before and after a $D011 write and acts only on a change. It must run
// while scroll_y still holds the old value but bad_lines_armed already the new one, with the old
// flag passed as previous_armed.
void vicii_badline_on_d011(std::uint8_t value, int cycle, unsigned line, int previous_armed)
{
    raster_state &r = vicii.raster;
    const bool was = previous_armed != 0 && (line & 7) == static_cast<unsigned>(r.scroll_y);
    const bool now = vicii.bad_lines_armed != 0 && (value & 7u) == (line & 7);
    const int n = cycle;
    if (was && !now) {
        // Before cycle 11 the matrix fetch has not happened yet, so the line stops being bad
        // altogether.
        if (n < 11) {
            vicii.bad_line = 0;
        }
        if (n > 0) {
            vicii_change_foreground(n - 15, raster_field::idle_state, 0);
            vicii_change_background(vicii_x_of_cycle(n), raster_field::idle_state, 0);
            vicii.idle_state = 0;
            vicii.idle_byte_location = 0;
            // A line that was bad past cycle 13 still gets its row counter reset, unless that has
            // been done already.
            if (n > 13 && vicii.row_counter_reset_done == 0) {
                r.row_counter = 0;
                vicii.row_counter_reset_done = 1;
            }
        }
        return;
    }
    if (!now || was) {
        return;
    }
    if (n >= 11 && n <= 53) {
        // The line becomes bad while the fetch can still happen.
        vicii.bad_line = 1;
        if (n < 14) {
            r.row_counter = 0;
        }
        const int p = n - vicii.view.extension.badline_first_column_cycle;
        // k is the number of columns left. If the first column cycle is 14, a write in cycle 20
        // gives p = 6 and k = 34.
        const int k = 40 - p;
        vicii.row_counter_reset_done = 1;
        if (vicii.fast_mode == 0 && vicii.badline_steal_off == 0) {
            vicii.view.cpu.steal_cycles(vicii_now(), vicii_now(), k, 0);
        }
        int first = 0;
        int count = 40;
        int leading = 0;
        int increment = 40;
        if (k <= 40) {
            count = k;
            leading = 3;
            // In display state the remaining columns are filled in place. From idle state the
            // fetch fills the buffer from column 0, and the counter later advances by k instead of
            // 40, which shifts the picture that follows.
            if (vicii.idle_state == 0) {
                first = std::min(p, 39);
                increment = 40;
            } else {
                first = 0;
                increment = k;
            }
        } else {
            // The write came before the first column, so all 40 are fetched, but one column reads
            // 0xFF for each cycle after 11: cycle 13 gives two.
            leading = n - 11;
        }
        vicii.vc = vicii.vc_base;
        if (vicii.idle_state != 0 && p > 0) {
            vicii.display_start_column = p;
        }
        vicii_change_foreground(p, raster_field::idle_state, 0);
        vicii_change_background(vicii_x_of_cycle(n + 1), raster_field::idle_state, 0);
        vicii.idle_state = 0;
        vicii.idle_byte_location = 0;
        if (count > 0) {
            vicii_matrix_fetch(first, count, leading);
        }
        vicii.vc_increment = increment;
        // Tells vicii_fetch_alarm() that this line has its fetch.
        vicii.matrix_fetch_state = 2;
        r.blank_released = 1;
    } else if (n < 11 || (n >= 54 && n <= 57)) {
        vicii.bad_line = 1;
        if (vicii.idle_state != 0) {
            vicii.vc_increment = 0;
        }
        vicii_change_foreground(n - 14, raster_field::idle_state, 0);
        vicii_change_background(vicii_x_of_cycle(n + 1), raster_field::idle_state, 0);
        vicii.idle_state = 0;
        vicii.idle_byte_location = 0;
    } else {
        // From cycle 58 on the line is left as it is and only the flag is set.
        vicii.display_forced = 1;
    }
}

// Stores a byte the chip may be reading. The fetches and drawing due before the store run first,
// so that they still see the old byte; only then is the new one written.
void vicii_ram_store_watched(std::uint16_t addr, std::uint8_t value)
{
    if (vicii.initialized == 0) {
        // Before the chip exists a store still lands in the machine's RAM.
        std::uint8_t *ram = vicii.ram_base_phi2 != nullptr ? vicii.ram_base_phi2 : vicii.view.ram;
        if (ram != nullptr) {
            ram[addr] = value;
        }
        return;
    }
    CLOCK m = vicii_store_clock();
    if (vicii_store_needs_no_catch_up(m)) {
        vicii.ram_base_phi2[addr] = value;
        return;
    }
    // Running the alarm can steal cycles and so move the store to a later clock, at which more
    // work may be due. The loop ends when a pass finds nothing to run.
    for (;;) {
        bool ran = false;
        if (vicii.fetch_clock <= m) {
            if (vicii.fetch_clock == m) {
                // A fetch starting in the cycle of the store sees the new value.
                vicii.ram_base_phi2[addr] = value;
            }
            // The sprite fetches that follow a check may lie on either side of the store, so
            // check_sprite_dma() is given the store and decides whether they see it.
            if (vicii.fetch_phase == VICII_CHECK_SPRITE_DMA) {
                vicii.pending_store_clock = m;
                vicii.pending_store_address = addr;
                vicii.pending_store_value = value;
            }
            vicii_fetch_alarm(vicii_now() - vicii.fetch_clock, nullptr);
            vicii.pending_store_clock = VICII_NO_CLOCK;
            m = vicii_store_clock();
            ran = true;
        }
        if (m >= vicii.draw_clock) {
            vicii_line_alarm(0, nullptr);
            ran = true;
        }
        if (!ran) {
            break;
        }
    }
    vicii.ram_base_phi2[addr] = value;
}

void vicii_ram_store_watched_ecm(std::uint16_t addr, std::uint8_t value)
{
    vicii_ram_store_watched(addr, value);
    // The mask drops the bank bits, so the test matches this offset in each of the four 16 KB
    // banks.
    if (vicii.initialized != 0 && vicii.idle_byte_location == 2 && (addr & 0x3FFF) == 0x39FF) {
        vicii_change_foreground(cycle_now() - 15, vicii_target(vicii_field::idle_byte), value);
    }
}

void vicii_ram_store_watched_idle(std::uint16_t addr, std::uint8_t value)
{
    vicii_ram_store_watched(addr, value);
    if (vicii.initialized == 0 || (addr & 0x3FFF) != 0x3FFF) {
        return;
    }
    if (vicii.idle_byte_location == 1) {
        vicii_change_foreground(cycle_now() - 15, vicii_target(vicii_field::idle_byte), value);
    }
    const raster_sprite_status &s = *vicii.raster.sprite_status;
    if ((s.enabled_mask | s.fetch_mask) != 0 && vicii.store_history_count < VICII_STORE_HISTORY_SIZE) {
        // The checks remember the store: the ones after it run again (a check in its cycle ran before it).
        vicii_sprite_checks_resume(vicii_store_clock() + 1);
        // Later stores of a line past the history's room are dropped.
        vicii.store_history[vicii.store_history_count++] = vicii_store_entry{vicii_now(), value};
    }
}

// The chip is brought up to date first, because vicii_bus_value_now() reads buffers and counters
// as they stand.
std::uint8_t vicii_phi1_bus_value()
{
    vicii_catch_up(0);
    return vicii_bus_value_now();
}

// Rebuilds the byte from the cycle within the line: sprite pointers, refresh, 40 graphics columns,
// then sprite pointers again. The caller must have the chip caught up.
std::uint8_t vicii_bus_value_now()
{
    if (vicii.ram_base_phi1 == nullptr) {
        return 0xFF;
    }
    const int c = cycle_now();
    const auto sprite_pointer = [](int n) {
        const unsigned a = ((static_cast<unsigned>(vicii.regs[VICII_MEMPTR] & 0xF0) * 64) + 0x3F8 +
                            static_cast<unsigned>(n)) & 0xFFFF;
        return bank_byte_phi1(a & 0x3FFF);
    };
    if (c < 10) {
        // Even cycles 0 to 8 read the pointers of sprites 3 to 7; those of sprites 0 to 2 come at
        // the end of the line, in cycles 57, 59 and 61.
        return (c & 1) == 0 ? sprite_pointer(3 + c / 2) : bank_byte_phi1(0x3FFF);
    }
    if (c < 15) {
        const unsigned line = vicii_line_of(vicii_now());
        const unsigned i = static_cast<unsigned>(c - 10);
        return bank_byte_phi1(0x3F00 + (~(i + 5 * line) & 0xFF));
    }
    if (c < 55) {
        const int k = c - 15;
        const raster_state &r = vicii.raster;
        const int mode = r.video_mode;
        const bool idle = vicii.idle_state != 0;
        const unsigned rc = static_cast<unsigned>(r.row_counter & 7);
        switch (mode) {
        case 0:
        case 1:
            return idle ? bank_byte_phi1(0x3FFF) : vicii.charset_base[vicii.matrix_buffer[k] * 8u + rc];
        // Here the top two bits of the matrix byte choose the background colour, which leaves six
        // for the character.
        case 4:
        case 5:
            return idle ? bank_byte_phi1(0x39FF) : vicii.charset_base[(vicii.matrix_buffer[k] & 0x3Fu) * 8u + rc];
        case 2:
        case 3:
        case 6:
        case 7: {
            if (idle) {
                return bank_byte_phi1(mode >= 6 ? 0x39FF : 0x3FFF);
            }
            const unsigned a = rc + 8u * static_cast<unsigned>(vicii.vc_base) + 8u * static_cast<unsigned>(k);
            // Modes 6 and 7 hold address bits 9 and 10 at 0, hence 0x9FF. Bit 12 picks the half:
            // vc_base 480 and column 32 give 0x1000, the first byte of the upper one.
            const unsigned mask = mode >= 6 ? 0x9FFu : 0xFFFu;
            return (a & 0x1000) != 0 ? vicii.bitmap_base_high[a & mask] : vicii.bitmap_base_low[a & mask];
        }
        default:
            return bank_byte_phi1(0x3FFF);
        }
    }
    if (c < 57) {
        return bank_byte_phi1(0x3FFF);
    }
    if (c < 63) {
        return (c & 1) == 1 ? sprite_pointer((c - 57) / 2) : bank_byte_phi1(0x3FFF);
    }
    // Reached only on lines longer than 63 cycles.
    return 0x40;
}

}  // namespace ktr
