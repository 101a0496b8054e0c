// Tests of autostart: probing, the reset, the screen check, typing LOAD and RUN at the right moments, the
// true-drive switch around the load, giving up, cancel on reset, program files and snapshots. The load itself
// runs through the original Kernal and the serial traps.
#include "media/autostart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/snapshot.h"
#include "host/winhost.h"
#include "media/mediahooks.h"
#include "tests/media/kernal_fixture.h"
#include "tests/media/vdrive_fixture.h"

namespace ktr {
namespace {

// Plays the machine around the autostart state machine step by step. A test names a file, acts out
// the reset that autostart asks for, writes a prompt into screen memory, moves the clock and calls
// autostart_frame_step, which reads the screen and types through the push_text hook. The typed
// text is only recorded, so a test that needs the load to happen calls c64.load itself, and the
// serial traffic of that load moves autostart on to RUN. The order matters: reset_and_wait wipes
// the screen, so the prompt has to be written after it.
constexpr CLOCK EARLIEST = 2955744;
constexpr uint16_t SCREEN = 0x0400;

// Grows with each push. Tests clear it after checking LOAD, so that what is left afterwards is RUN
// alone.
std::string typed;
// Set to false by a test to act as a keyboard buffer that still holds keys, which must hold typing
// back.
bool queue_empty = true;
std::vector<std::string> snapshots_loaded;

int push_text(const char *text)
{
    typed += text;
    return 0;
}
int machine_queue_empty()
{
    return queue_empty ? 1 : 0;
}
// Records the name in place of restoring anything, so a test can check which file was asked for
// and how often.
int load_snapshot(const char *name)
{
    snapshots_loaded.emplace_back(name);
    return 0;
}

std::vector<std::string> log_lines;
void sink(const char *line, void *)
{
    log_lines.emplace_back(line);
}
bool logged(const std::string &text)
{
    for (const std::string &l : log_lines) {
        if (l.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

int true_drive()
{
    // Starts at -1, so a failed fetch matches neither the on nor the off value.
    int v = -1;
    resource_fetch_int("DriveTrueEmulation", &v);
    return v;
}

class AutostartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto kernal = test::shared_file("roms/cbm/C64/kernal");
        if (!kernal) {
            // The skip leaves SetUp at once, before autostart and the hooks are set up. TearDown
            // still runs and has to check for this.
            GTEST_SKIP() << "the original C64 Kernal (roms/cbm/C64/kernal) is not in the shared folder";
        }
        ASSERT_TRUE(c64.load_kernal(*kernal));
        // The last four arguments are the zero page addresses that autostart reads for the cursor:
        // blink flag, line address, column and line length. show_screen writes the same four
        // places, so the two must agree.
        autostart_module_init(EARLIEST, 1, 0xCC, 0xD1, 0xD3, 0xD5);
        media_machine_hooks hooks{};
        hooks.keybuf_push_text = push_text;
        hooks.keybuf_queue_empty = machine_queue_empty;
        hooks.snapshot_load_file = load_snapshot;
        mediahooks_install(hooks);
        typed.clear();
        queue_empty = true;
        snapshots_loaded.clear();
        log_lines.clear();
        winhost_set_debug_sink(sink, nullptr);
        // Starts switched on, so that a test can see autostart turn it off for the load and back
        // on afterwards.
        resource_assign_int("DriveTrueEmulation", 1);
        resource_assign_int("VirtualDevices", 1);
        resource_assign_int("FileSystemDevice8", 1);
        show_screen();
    }

    // A text screen with the cursor in column 0 of line 5, blinking.
    void show_screen()
    {
        uint8_t *m = c64.ram();
        // 25 lines of 40 columns, all set to the screen code for a space.
        std::memset(m + SCREEN, 0x20, 1000);
        m[0xD1] = static_cast<uint8_t>((SCREEN + 5 * 40) & 0xFF);
        m[0xD2] = static_cast<uint8_t>((SCREEN + 5 * 40) >> 8);
        m[0xD3] = 0;
        // The last column of a 40-column line, not the number of columns.
        m[0xD5] = 39;
        m[0xCC] = 0;
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown after a skipped SetUp too, and then there is nothing to take
        // down.
        if (IsSkipped()) {
            return;
        }
        if (HasFailure()) {
            for (const std::string &l : log_lines) {
                std::printf("log: %s\n", l.c_str());
            }
        }
        attach_detach_disk_image_now(-1);
        autostart_module_shutdown();
        mediahooks_reset();
        winhost_set_debug_sink(nullptr, nullptr);
        // The program file test points this at a temporary folder, and the setting would outlast
        // that folder.
        resource_assign_string("FSDevice8Dir", ".");
    }

    // The screen code text on line 4, above the cursor.
    void show_above_cursor(const std::string &text)
    {
        for (std::size_t i = 0; i < text.size(); i++) {
            // Turns ASCII capitals and signs into screen codes: 'R' is 0x52 and becomes 0x12,
            // while '.' at 0x2E stays as it is.
            c64.ram()[SCREEN + 4 * 40 + i] = static_cast<uint8_t>(text[i] & 0x3F);
        }
    }

    // The machine comes out of the reset autostart asked for, and time passes to the given clock.
    void reset_and_wait(CLOCK until)
    {
        EXPECT_NE(0u, maincpu_interrupts->global_pending_int & INT_REQ_RESET) << "a reset was requested";
        // No CPU runs here, so the pending reset is taken away by hand.
        interrupt_status_clear_all(maincpu_interrupts);
        maincpu_clock = 6;
        // The reset that autostart asked for passes through the same call as a user's reset but
        // must not cancel it. A second call, made later by a test, does turn autostart off.
        autostart_cancel_on_reset();
        show_screen();
        // One step runs with the clock still far below EARLIEST and the screen blank, before time
        // jumps forward.
        autostart_frame_step();
        maincpu_clock = until;
    }

    std::string make_disk(const std::vector<std::string> &names)
    {
        disk = std::make_unique<test::VDriveDisk>(DISK_IMAGE_TYPE_D64, "AUTO,ST", 8);
        for (const std::string &n : names) {
            // The order of saving gives the order in the directory, which a program number counts
            // from 1.
            EXPECT_EQ(0, disk->save(n, test::program_bytes(600)));
        }
        // Frees unit 8, since autostart attaches the same file there itself. The disk object stays
        // in the fixture, so the path remains usable for the whole test.
        disk->detach();
        return disk->path();
    }

    test::KernalMachine c64;
    std::unique_ptr<test::VDriveDisk> disk;
};

TEST_F(AutostartTest, DiskLoadsThroughTheVirtualDriveThenRuns)
{
    std::string path = make_disk({"FIRST", "SECOND"});
    // No program name, number 0 and no load-only flag: the first file is loaded through "*" and
    // then run.
    ASSERT_EQ(0, autostart_detect_and_start(path.c_str(), nullptr, 0, 0));
    EXPECT_TRUE(logged("`" + path + "' recognized as disk image."));
    EXPECT_TRUE(logged("Resetting the machine to autostart '*'"));
    EXPECT_EQ(AUTOSTART_HASDISK, autostart_current_state());

    reset_and_wait(EARLIEST - 1);
    show_above_cursor("READY.");
    autostart_frame_step();
    EXPECT_EQ("", typed) << "nothing before the earliest clock";
    // The limit is inclusive: one cycle earlier nothing is typed, at exactly EARLIEST the prompt
    // counts. The queue is held full for one step, so that it is the only thing still in the way.
    maincpu_clock = EARLIEST;
    queue_empty = false;
    autostart_frame_step();
    EXPECT_EQ("", typed) << "nothing while the keyboard queue holds keys";
    queue_empty = true;
    autostart_frame_step();
    EXPECT_EQ("LOAD\"*\",8,1:\r", typed);
    EXPECT_EQ(AUTOSTART_LOADINGDISK, autostart_current_state());
    EXPECT_EQ(0, true_drive()) << "the load goes through the virtual drive";
    EXPECT_TRUE(logged("Turning true drive emulation off."));

    // The Kernal runs the typed LOAD: RUN follows the first attention, the end of file finishes.
    typed.clear();
    // Up to here LOAD was only recorded. This call runs it through the Kernal, and its serial
    // traffic makes autostart type RUN and restore the drive setting.
    test::kernal_result r = c64.load("*", 8, 1);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ("RUN:\r", typed);
    EXPECT_EQ(AUTOSTART_DONE, autostart_current_state());
    EXPECT_EQ(1, true_drive());
    EXPECT_TRUE(logged("Starting program."));

    // A later reset turns autostart off.
    autostart_cancel_on_reset();
    EXPECT_EQ(AUTOSTART_NONE, autostart_current_state());
}

TEST_F(AutostartTest, ProgramNumberPicksTheListedNameAndLoadOnlyTypesNoRun)
{
    std::string path = make_disk({"ONE", "TWO", "THREE"});
    // Number 3 picks the third saved name, and the final 1 asks for loading without RUN.
    ASSERT_EQ(0, autostart_detect_and_start(path.c_str(), nullptr, 3, 1));
    reset_and_wait(EARLIEST);
    show_above_cursor("READY.");
    autostart_frame_step();
    EXPECT_EQ("LOAD\"THREE\",8,1:\r", typed);
    typed.clear();
    c64.load("THREE", 8, 1);
    EXPECT_EQ("", typed) << "load only";
    EXPECT_TRUE(logged("Program loaded."));
}

TEST_F(AutostartTest, BlankLineWaitsAndOtherTextGivesUp)
{
    std::string path = make_disk({"A"});
    ASSERT_EQ(0, autostart_detect_and_start(path.c_str(), nullptr, 0, 0));
    reset_and_wait(EARLIEST);
    autostart_frame_step();
    EXPECT_EQ(AUTOSTART_HASDISK, autostart_current_state()) << "a blank line is not yet";
    // The prompt text is right but the column is not, so this step waits instead of giving up.
    c64.ram()[0xD3] = 4;
    show_above_cursor("READY.");
    autostart_frame_step();
    EXPECT_EQ(AUTOSTART_HASDISK, autostart_current_state()) << "cursor not in column 0";
    c64.ram()[0xD3] = 0;
    // Seven characters cover the six of "READY." completely. With the cursor back in column 0,
    // wrong text ends the attempt.
    show_above_cursor("?SYNTAX");
    resource_assign_int("DriveTrueEmulation", 0);
    autostart_frame_step();
    EXPECT_EQ(AUTOSTART_ERROR, autostart_current_state());
    EXPECT_TRUE(logged("Turned off."));
    EXPECT_TRUE(logged("Now turning true drive emulation off."));
    EXPECT_EQ("", typed);
}

TEST_F(AutostartTest, WithoutVirtualDevicesLoadAndRunAreTypedTogether)
{
    std::string path = make_disk({"A"});
    resource_assign_int("DriveTrueEmulation", 0);
    ASSERT_EQ(0, autostart_detect_and_start(path.c_str(), nullptr, 0, 0));
    reset_and_wait(EARLIEST);
    resource_assign_int("VirtualDevices", 0);
    show_above_cursor("READY.");
    autostart_frame_step();
    // Both commands go out in one step and the state is DONE straight away: autostart does not
    // wait for serial traffic before typing RUN.
    EXPECT_EQ("LOAD\"*\",8,1:\rRUN:\r", typed);
    EXPECT_EQ(1, true_drive());
    EXPECT_TRUE(logged("Turning true drive emulation on."));
    EXPECT_EQ(AUTOSTART_DONE, autostart_current_state());
    // TearDown does not restore this one, and other tests need the virtual devices.
    resource_assign_int("VirtualDevices", 1);
}

TEST_F(AutostartTest, UserResetDuringTheLoadTurnsItOff)
{
    std::string path = make_disk({"A"});
    ASSERT_EQ(0, autostart_detect_and_start(path.c_str(), nullptr, 0, 0));
    reset_and_wait(EARLIEST);
    show_above_cursor("READY.");
    autostart_frame_step();
    ASSERT_EQ(AUTOSTART_LOADINGDISK, autostart_current_state());
    ASSERT_EQ(0, true_drive());
    // Emptied so that the checks below see just what the cancel writes.
    log_lines.clear();
    autostart_cancel_on_reset();
    EXPECT_EQ(AUTOSTART_NONE, autostart_current_state());
    EXPECT_EQ(1, true_drive());
    EXPECT_TRUE(logged("Turned off."));
    EXPECT_FALSE(logged("Starting program."));
}

TEST_F(AutostartTest, ProgramFileIsServedFromItsDirectory)
{
    test::TempDir dir;
    std::string prg = dir.file("hello.prg");
    auto bytes = test::program_bytes(300);
    std::ofstream(prg, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), 300);
    ASSERT_EQ(0, autostart_detect_and_start(prg.c_str(), nullptr, 0, 0));
    EXPECT_TRUE(logged("recognized as program/p00 file."));
    const char *fs_dir = nullptr;
    resource_fetch_string("FSDevice8Dir", &fs_dir);
    ASSERT_NE(nullptr, fs_dir);
    EXPECT_EQ(std::filesystem::absolute(dir.path()).string(), fs_dir);
    // Already off before the reset: a program file comes from the host directory, which the true
    // drive cannot serve.
    EXPECT_EQ(0, true_drive());
    reset_and_wait(EARLIEST);
    show_above_cursor("READY.");
    autostart_frame_step();
    EXPECT_EQ("LOAD\"HELLO.PRG\",8,1:\r", typed);
    typed.clear();
    test::kernal_result r = c64.load("HELLO.PRG", 8, 1);
    EXPECT_FALSE(r.carry);
    // The first two of the 300 bytes are the load address, so 298 bytes land at 0x0801 and the
    // last one is at 0x092A.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 2, bytes.end()), c64.memory(0x0801, 0x0801 + 298));
    EXPECT_EQ("RUN:\r", typed);
}

TEST_F(AutostartTest, SnapshotIsRestoredAtThePrompt)
{
    test::TempDir dir;
    std::string path = dir.file("state.zsf");
    // A header with the machine name and no modules is enough for the file to be recognised as a
    // snapshot.
    snapshot_file *s = snapshot_file_new(path.c_str(), 1, 0, "C64");
    ASSERT_NE(nullptr, s);
    snapshot_file_close(s);
    ASSERT_EQ(0, autostart_detect_and_start(path.c_str(), nullptr, 0, 0));
    EXPECT_EQ(AUTOSTART_HASSNAPSHOT, autostart_current_state());
    reset_and_wait(EARLIEST);
    show_above_cursor("READY.");
    autostart_frame_step();
    EXPECT_EQ(AUTOSTART_DONE, autostart_current_state());
    ASSERT_NE(0u, maincpu_interrupts->global_pending_int & INT_REQ_TRAP);
    // DONE only means that the restore is queued as a CPU trap. With no CPU running, the test has
    // to run the trap itself.
    interrupt_run_trap(maincpu_interrupts, 0);
    EXPECT_EQ((std::vector<std::string>{path}), snapshots_loaded);
}

TEST_F(AutostartTest, RefusedFilesAndNoSetup)
{
    test::TempDir dir;
    EXPECT_EQ(-1, autostart_detect_and_start(dir.file("missing").c_str(), nullptr, 0, 0));
    EXPECT_TRUE(logged("is not a valid file."));
    EXPECT_EQ(-1, autostart_detect_and_start(nullptr, nullptr, 0, 0));

    // An earliest clock of 0 marks a setup without autostart. The path is the missing one from
    // above, but now the log gives the setup as the reason.
    autostart_module_init(0, 1, 0xCC, 0xD1, 0xD3, 0xD5);
    EXPECT_EQ(-1, autostart_detect_and_start(dir.file("missing").c_str(), nullptr, 0, 0));
    EXPECT_TRUE(logged("Autostart is not available on this setup."));
}

} // namespace
} // namespace ktr
