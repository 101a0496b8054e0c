// Snapshots taken while the machine boots: saved in a processor trap at random instruction boundaries of
// the first 200 frames after a hard reset, the machine run on for a while and the snapshot loaded again,
// the run must end exactly as one that was never saved or loaded (RAM, clock and picture).
#include "c64/c64snapshot.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "c64/c64mem.h"
#include "core/alarm.h"
#include "core/interrupt.h"
#include "core/machine.h"
#include "tests/c64/c64_machine_run.h"
#include "vicii/vicii.h"

namespace ktr {
namespace {

constexpr CLOCK FRAME = 19656;
constexpr CLOCK END = 205 * FRAME;

struct machine_picture {
    std::vector<std::uint8_t> frame;
    std::vector<std::uint8_t> ram;
    CLOCK clock = 0;
};

machine_picture picture()
{
    const canvas_pixel_buffer &pb = *vicii.raster.canvas->pixels;
    return {std::vector<std::uint8_t>(pb.buffer, pb.buffer + static_cast<size_t>(pb.buffer_width) * pb.buffer_height),
            std::vector<std::uint8_t>(c64mem_ram, c64mem_ram + C64_RAM_SIZE), maincpu_clock};
}

// The run's alarms: where to save, where to load again and where to stop, each served in a trap so that
// the processor is at an instruction boundary with its registers exported.
struct boot_run {
    static inline alarm *save_alarm = nullptr;
    static inline alarm *load_alarm = nullptr;
    static inline alarm *stop_alarm = nullptr;
    static inline std::string path;
    static inline CLOCK load_at = 0;
    static inline int saved = -1;
    static inline int loaded = -1;

    static void create()
    {
        if (save_alarm == nullptr) {
            save_alarm = alarm_create(maincpu_alarm_queue, "BootSave", on_save, nullptr);
            load_alarm = alarm_create(maincpu_alarm_queue, "BootLoad", on_load, nullptr);
            stop_alarm = alarm_create(maincpu_alarm_queue, "BootStop", on_stop, nullptr);
        }
    }
    static void save(std::uint16_t, void *)
    {
        saved = c64_snapshot_save_file(path.c_str(), 0, 0, 0);
        alarm_set(load_alarm, load_at);
    }
    static void load(std::uint16_t, void *) { loaded = c64_snapshot_load_file(path.c_str(), 0); }
    static void reset(std::uint16_t, void *)
    {
        machine_request_reset(MACHINE_RESET_MODE_HARD);
        maincpu_loop_request_exit();
    }
    static void on_save(CLOCK, void *)
    {
        alarm_cancel(save_alarm);
        interrupt_request_main_trap(save, nullptr);
    }
    static void on_load(CLOCK, void *)
    {
        alarm_cancel(load_alarm);
        interrupt_request_main_trap(load, nullptr);
    }
    static void on_stop(CLOCK, void *)
    {
        alarm_cancel(stop_alarm);
        maincpu_loop_request_exit();
    }

    // A hard reset, then the run to END; with a save point, the snapshot is saved there, the machine
    // runs on for a few frames and the snapshot is loaded back.
    static machine_picture run(CLOCK save_at)
    {
        create();
        saved = -1;
        loaded = -1;
        interrupt_request_main_trap(reset, nullptr);
        maincpu_loop_run();
        EXPECT_LT(maincpu_clock, 100u) << "the hard reset was served";
        if (save_at != 0) {
            load_at = save_at + 3 * FRAME + 17;
            alarm_set(save_alarm, save_at);
        }
        alarm_set(stop_alarm, END);
        maincpu_loop_run();
        return picture();
    }
};

class C64BootSnapshot : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::c64_machine_run::up()) {
            GTEST_SKIP() << "the cbm ROMs are not in the shared folder";
        }
        boot_run::path = tmp.file("boot.zsf");
    }
    test::TempDir tmp;
};

TEST_F(C64BootSnapshot, SavingAndLoadingDuringTheBootChangesNothing)
{
    const machine_picture reference = boot_run::run(0);
    const machine_picture again = boot_run::run(0);
    ASSERT_TRUE(again.ram == reference.ram && again.clock == reference.clock && again.frame == reference.frame)
        << "two plain runs from a hard reset must agree";

    std::mt19937 random(20261227);
    // The first frames (the reset, the RAM test) and the rest of the boot.
    std::uniform_int_distribution<CLOCK> early(6, 3 * FRAME);
    std::uniform_int_distribution<CLOCK> anywhere(6, 200 * FRAME - 4 * FRAME);
    std::vector<CLOCK> points = {early(random), early(random)};
    for (int i = 0; i < 4; ++i) {
        points.push_back(anywhere(random));
    }
    for (const CLOCK at : points) {
        const machine_picture run = boot_run::run(at);
        EXPECT_EQ(boot_run::saved, 0) << "save at clock " << at;
        EXPECT_EQ(boot_run::loaded, 0) << "save at clock " << at;
        EXPECT_EQ(run.clock, reference.clock) << "save at clock " << at;
        EXPECT_TRUE(run.ram == reference.ram) << "save at clock " << at;
        EXPECT_TRUE(run.frame == reference.frame) << "save at clock " << at;
    }
}

} // namespace
} // namespace ktr
