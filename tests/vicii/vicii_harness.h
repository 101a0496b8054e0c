// Test harness for the VIC-II: the chip on a fake machine (64 KB RAM, character ROM, colour RAM), driven by
// its own alarms with no processor, plus helpers to store registers at a cycle and to read the frame buffer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/alarm.h"
#include "core/interrupt.h"
#include "core/modes.h"
#include "core/maincpu.h"
#include "core/resources.h"
#include "tests/core/cpu_harness.h"
#include "tests/support/alarm_run.h"
#include "vicii/vicii_machine.h"
#include "vicii/vicii.h"

namespace ktr::test {

struct vic_fake_machine {
    static inline std::uint8_t ram[0x10000];
    static inline std::uint8_t chargen[0x1000];
    static inline std::uint8_t color_ram[0x400];
    static inline int frames = 0;
    static inline int video_standard = -1;  // MachineVideoStandard
    static inline int skip_frames = 0;       // what the frame end answers: 1 as when warp skips the window

    static int frame_end(display_canvas *, int)
    {
        ++frames;
        return skip_frames;
    }
    // The machine's timing change: (border mode x 4096) XOR standard.
    static void change_timing(int value)
    {
        const int border = ((value ^ -1) >> 12) & 3;
        video_standard = value ^ (border * 4096);
        vicii_change_timing(nullptr, border);
    }
    static int set_standard(int value, void *)
    {
        video_standard = value;
        vicii_change_timing(nullptr, vicii_settings.border_mode);
        return 0;
    }
};

// A recognisable character ROM: row r of code k is k XOR (r x 37), never the same for two rows of a code.
inline std::uint8_t fake_char_row(unsigned code, unsigned row)
{
    return static_cast<std::uint8_t>(code ^ (row * 37u));
}

// Creates the chip once per test program and brings it to power-on state, clock 0, on PAL timing.
inline void vic_harness_reset()
{
    static bool created = false;
    if (!created) {
        console_mode = 1;  // no window: the frame buffer is drawn, nothing is shown
        cpu_harness_reset();
        resource_setup("C64");
        const resource_int_decl machine_settings[] = {
            {"MachineVideoStandard", -1, RES_EVENT_SAME, 0, &vic_fake_machine::video_standard,
             vic_fake_machine::set_standard, nullptr},
            {},
        };
        ASSERT_EQ(resource_declare_ints(machine_settings), 0);
        ASSERT_EQ(vicii_register_settings(), 0);
        vicii_machine_view v;
        v.ram = vic_fake_machine::ram;
        v.ram_size = sizeof vic_fake_machine::ram;
        v.chargen_rom = vic_fake_machine::chargen;
        v.color_ram = vic_fake_machine::color_ram;
        v.frame_end = vic_fake_machine::frame_end;
        v.change_timing = vic_fake_machine::change_timing;
        v.cpu = vicii_main_cpu_view();
        vicii_set_machine_view(v);
        vicii_apply_timing(0);
        ASSERT_NE(vicii_module_init(0), nullptr);
        created = true;
    }
    cpu_harness_reset();
    for (unsigned i = 0; i < 0x1000; ++i) {
        vic_fake_machine::chargen[i] = fake_char_row(i / 8, i % 8);
    }
    std::memset(vic_fake_machine::ram, 0, sizeof vic_fake_machine::ram);
    std::memset(vic_fake_machine::color_ram, 0, sizeof vic_fake_machine::color_ram);
    vic_fake_machine::frames = 0;
    vic_fake_machine::skip_frames = 0;
    raster_set_frame_skip(&vicii.raster, 0);
    // What a previous test left in the chip's buffers must not show.
    std::memset(vicii.matrix_buffer, 0, sizeof vicii.matrix_buffer);
    std::memset(vicii.color_buffer, 0, sizeof vicii.color_buffer);
    vicii.background_source = 0;
    vicii_power_on_state();
    vicii_clear_registers();
    vicii_set_chargen_window(0x7000, 0x1000);
    raster_mark_full_redraw(&vicii.raster);
    vicii.ss_collision_bits = 0;
    vicii.sb_collision_bits = 0;
}

// Runs the chip's alarms up to clock t.
inline void vic_run_to(CLOCK t) { run_alarms_to(t); }

inline CLOCK vic_clock_of(unsigned frame, unsigned line, unsigned cycle)
{
    return (frame * vicii.lines_per_frame + line) * vicii.cycles_per_line + cycle;
}

// A processor store at cycle `cycle` of `line` of `frame`: the clock already counts the write cycle.
inline void vic_store_at(unsigned frame, unsigned line, unsigned cycle, std::uint16_t addr, std::uint8_t value)
{
    vic_run_to(vic_clock_of(frame, line, cycle) - 1);
    maincpu_clock = vic_clock_of(frame, line, cycle);
    vicii_register_write(addr, value);
}

// Stores at the current clock (the display set-up of a test, made before line 0 of frame 0 is drawn).
inline void vic_store(std::uint16_t addr, std::uint8_t value)
{
    vicii_register_write(addr, value);
}

// Pixel x (from the first pixel of the picture, border included) of frame line `line`.
inline std::uint8_t vic_pixel(unsigned line, int x)
{
    const canvas_pixel_buffer &pb = *vicii.raster.canvas->pixels;
    return pb.buffer[static_cast<size_t>(line) * pb.buffer_width + vicii.raster.geometry->extra_left + x];
}

inline std::vector<std::uint8_t> vic_frame_buffer()
{
    const canvas_pixel_buffer &pb = *vicii.raster.canvas->pixels;
    return {pb.buffer, pb.buffer + static_cast<size_t>(pb.buffer_width) * pb.buffer_height};
}

// The standard text screen: matrix at $0400, characters from the character ROM, 25 rows, 40 columns.
inline void vic_text_screen(std::uint8_t border, std::uint8_t background)
{
    vic_store(0xD011, 0x1B);
    vic_store(0xD016, 0x08);
    vic_store(0xD018, 0x14);
    vic_store(0xD020, border);
    vic_store(0xD021, background);
}

}  // namespace ktr::test
