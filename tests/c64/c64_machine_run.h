// Test helper: the whole C64 brought up in-process through the program's start-up (the shared folder's
// ROMs, no window, no sound device), runs of whole frames, and what a run is compared by.
#pragma once

#include <string>
#include <vector>

#include "c64/c64.h"
#include "c64/c64mem.h"
#include "core/framesync.h"
#include "core/machine.h"
#include "core/maincpu.h"
#include "host/winhost.h"
#include "tests/support/machine_session.h"
#include "tests/support/test_support.h"
#include "vicii/vicii.h"

namespace ktr::test {

struct c64_machine_run {
    static inline unsigned frames_left = 0;
    static inline int state = 0;  // 0 not tried, 1 running, -1 failed or no ROMs

    static void count_frame()
    {
        if (frames_left > 0 && --frames_left == 0) {
            maincpu_loop_request_exit();
        }
    }

    // Runs until n frames have ended (the run stops at the instruction after the last frame end).
    static void frames(unsigned n)
    {
        frames_left = n;
        while (frames_left > 0) {
            maincpu_loop_run();
        }
    }

    // Brings the machine up once per test program; false when the ROMs are missing or it cannot start.
    static bool up()
    {
        if (state != 0) {
            return state > 0;
        }
        state = -1;
        auto kernal = shared_file("roms/cbm/C64/kernal");
        if (!kernal) {
            return false;
        }
        const std::string roms = kernal->parent_path().parent_path().string();
        static machine_session session;
        if (!session.open(c64_machine_ops, roms)) {
            return false;
        }
        framesync_host host = framesync_get_host();
        host.pump_messages = count_frame;
        framesync_set_host(host);
        maincpu_loop_start();
        state = 1;
        return true;
    }
};

// The machine as two runs are compared: the last frame drawn, the RAM and the clock.
struct machine_picture {
    std::vector<std::uint8_t> frame;
    std::vector<std::uint8_t> ram;
    CLOCK clock = 0;
};

inline machine_picture picture()
{
    const canvas_pixel_buffer &pb = *vicii.raster.canvas->pixels;
    return {std::vector<std::uint8_t>(pb.buffer, pb.buffer + static_cast<size_t>(pb.buffer_width) * pb.buffer_height),
            std::vector<std::uint8_t>(c64mem_ram, c64mem_ram + C64_RAM_SIZE), maincpu_clock};
}

} // namespace ktr::test
