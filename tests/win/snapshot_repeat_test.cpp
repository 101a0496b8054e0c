// A long run saves and loads snapshots again and again while a program moves sprites and plays
// sound: the machine in its window (warp, the scripted back end) keeps the same alarms, interrupt
// sources, log handles and heap whether it has loaded three snapshots or thirty.
#include "c64/c64.h"
#include "c64/c64mem.h"
#include "c64/c64snapshot.h"
#include "core/alarm.h"
#include "core/framesync.h"
#include "core/interrupt.h"
#include "core/log.h"
#include "core/maincpu.h"
#include "win/uiframe.h"
#include "media/autostart.h"
#include "tests/support/machine_session.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>

namespace ktr {
namespace {

int frames_left = 0;
std::string snapshot_path;
int saved = -1;
int loaded = -1;

void frame_end()
{
    hosttime_dispatch_events();
    if (--frames_left <= 0) {
        maincpu_loop_request_exit();
    }
}

void run_frames(int n)
{
    frames_left = n;
    maincpu_loop_run();
}

void save_trap(std::uint16_t, void *) { saved = c64_snapshot_save_file(snapshot_path.c_str(), 0, 0, 0); }
void load_trap(std::uint16_t, void *) { loaded = c64_snapshot_load_file(snapshot_path.c_str(), 0); }

// What a leak through a snapshot load would grow.
struct holdings {
    int alarms = 0;
    unsigned sources = 0;
    int next_log_handle = 0;
    std::size_t heap = 0;  // bytes in use (0 where the allocator does not tell)

    static holdings now()
    {
        holdings h;
        for (const alarm *a = maincpu_alarm_queue->alarms; a != nullptr; a = a->next) {
            ++h.alarms;
        }
        h.sources = maincpu_interrupts->num_sources;
        const log_handle probe = log_new_handle("probe");
        h.next_log_handle = probe;
        log_close(probe);
#if defined(__GLIBC__)
        // (Under the address sanitizer this is the system allocator's, which then holds next to nothing.)
        const struct mallinfo2 m = mallinfo2();
        h.heap = m.uordblks + m.hblkhd;
#endif
        return h;
    }
    std::string text() const
    {
        std::ostringstream out;
        out << alarms << " alarms, " << sources << " interrupt sources, log handle " << next_log_handle << ", "
            << heap << " bytes of heap in use";
        return out.str();
    }
};

TEST(SnapshotRepeat, ThirtyLoadsHoldNoMoreThanThree)
{
    auto kernal = test::shared_file("roms/cbm/C64/kernal");
    if (!kernal) {
        GTEST_SKIP() << "no C64 ROMs in the shared folder";
    }
    const std::filesystem::path program = test::asm_fixture("sprites_sound");
    ASSERT_TRUE(std::filesystem::exists(program)) << program;
    const std::string roms = kernal->parent_path().parent_path().string();
    static test::window_machine machine;
    ASSERT_TRUE(machine.up(c64_machine_ops, roms, {}));
    ASSERT_EQ(autostart_detect_and_start(program.string().c_str(), nullptr, 0, 0), 0);
    test::TempDir dir;
    snapshot_path = dir.file("repeat.zsf");
    const framesync_host kept = framesync_get_host();
    framesync_host host = kept;
    host.pump_messages = frame_end;
    framesync_set_host(host);

    // The boot and the autostart in warp, then the program's sprite pointers are in place.
    run_frames(400);
    EXPECT_EQ(c64mem_ram[0x07F8], 128) << "the program does not run";
    const auto cycle = [](int n) {
        for (int i = 0; i < n; ++i) {
            saved = loaded = -1;
            interrupt_request_main_trap(save_trap, nullptr);
            run_frames(7);
            interrupt_request_main_trap(load_trap, nullptr);
            run_frames(7);
            ASSERT_EQ(saved, 0);
            ASSERT_EQ(loaded, 0);
        }
    };
    cycle(3);
    const holdings early = holdings::now();
    cycle(27);
    const holdings late = holdings::now();
    framesync_set_host(kept);

    EXPECT_EQ(late.alarms, early.alarms) << early.text() << " then " << late.text();
    EXPECT_EQ(late.sources, early.sources) << early.text() << " then " << late.text();
    EXPECT_EQ(late.next_log_handle, early.next_log_handle) << early.text() << " then " << late.text();
    // The allocator's count is exact; the little room left is less than 27 loads that each kept
    // a kilobyte would take.
    EXPECT_LE(late.heap, early.heap + 16 * 1024) << early.text() << " then " << late.text();
}

} // namespace
} // namespace ktr
