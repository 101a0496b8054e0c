// Tests of the DIGIMAX sound cartridge: refused beside the cycle-exact SID engine, its base addresses, the
// registers read back through the sound stream, the user-port variant, and its output in a WAV recording.
#include "cart/digimax.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "c64/c64io.h"
#include "core/resources.h"
#include "sound/sid.h"
#include "sound/sound.h"
#include "tests/c64/c64_machine_run.h"
#include "tests/support/program_run.h"

namespace ktr {
namespace {

using test::c64_machine_run;

class DigimaxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!c64_machine_run::up()) {
            GTEST_SKIP() << "the C64 ROMs are not in the shared folder";
        }
        ASSERT_EQ(resource_assign_int("SidEngine", SID_ENGINE_FASTSID), 0);
        c64_machine_run::frames(2);
    }
    void TearDown() override
    {
        // A skipped SetUp started no machine: there is nothing to put back.
        if (!c64_machine_run::up()) {
            return;
        }
        resource_assign_int("DIGIMAX", 0);
        resource_assign_int("DIGIMAXbase", 0xDE00);
    }
    static int setting(const char *name)
    {
        int v = -1;
        resource_fetch_int(name, &v);
        return v;
    }
};

TEST_F(DigimaxTest, TheCycleExactEngineRefusesIt)
{
    ASSERT_EQ(resource_assign_int("SidEngine", SID_ENGINE_RESAMPLING), 0);
    EXPECT_EQ(resource_assign_int("DIGIMAX", 1), -1);
    EXPECT_EQ(setting("DIGIMAX"), 0);
    ASSERT_EQ(resource_assign_int("SidEngine", SID_ENGINE_FASTSID), 0);
    EXPECT_EQ(resource_assign_int("DIGIMAX", 1), 0);
    EXPECT_EQ(setting("DIGIMAX"), 1);
}

TEST_F(DigimaxTest, TheBaseIsTheUserPortOrAThirtyTwoByteStep)
{
    struct row {
        int base;
        int result;
    };
    const row rows[] = {
        {0xDE10, -1}, {0xDE20, 0}, {0xDD00, 0}, {0xDFE0, 0}, {0xDE00, 0},
        {0xDD20, -1}, {0xE000, -1}, {0xDF01, -1}, {0xDC00, -1},
    };
    for (const row &r : rows) {
        ASSERT_EQ(resource_assign_int("DIGIMAXbase", 0xDE00), 0);
        EXPECT_EQ(resource_assign_int("DIGIMAXbase", r.base), r.result) << std::hex << r.base;
        EXPECT_EQ(setting("DIGIMAXbase"), r.result == 0 ? r.base : 0xDE00) << std::hex << r.base;
    }
}

TEST_F(DigimaxTest, TheRegistersAnswerAtTheirBase)
{
    ASSERT_EQ(resource_assign_int("DIGIMAX", 1), 0);
    for (int base : {0xDE20, 0xDF40}) {
        ASSERT_EQ(resource_assign_int("DIGIMAXbase", base), 0);
        for (int reg = 0; reg < 4; ++reg) {
            const auto addr = static_cast<std::uint16_t>(base + reg);
            const auto value = static_cast<std::uint8_t>(0x11 * (reg + 1));
            if (addr < 0xDF00) {
                c64io_io1_store(addr, value);
                EXPECT_EQ(c64io_io1_read(addr), value) << std::hex << addr;
            } else {
                c64io_io2_store(addr, value);
                EXPECT_EQ(c64io_io2_read(addr), value) << std::hex << addr;
            }
        }
    }
    // Switched off, the cartridge lets stores pass by.
    ASSERT_EQ(resource_assign_int("DIGIMAX", 0), 0);
    c64io_io2_store(0xDF41, 0x5A);
    EXPECT_EQ(sound_read(32 + 1, 0, maincpu_clock), 0x22);
}

TEST_F(DigimaxTest, AtTheUserPortTheCia2PortBFeedsChannelTwo)
{
    ASSERT_EQ(resource_assign_int("DIGIMAX", 1), 0);
    ASSERT_EQ(resource_assign_int("DIGIMAXbase", 0xDD00), 0);
    const int channel0 = sound_read(32 + 0, 0, maincpu_clock);
    c64io_io1_store(0xDE00, 0x77); // no registers in the expansion area now
    c64mem_write_byte(0xDD03, 0x0F);
    c64mem_write_byte(0xDD01, 0xFF);
    EXPECT_EQ(sound_read(32 + 2, 0, maincpu_clock), 0x0F);
    EXPECT_EQ(sound_read(32 + 0, 0, maincpu_clock), channel0);
    c64mem_write_byte(0xDD03, 0xFF);
    c64mem_write_byte(0xDD01, 0xA5);
    EXPECT_EQ(sound_read(32 + 2, 0, maincpu_clock), 0xA5);
}

std::vector<std::int16_t> wav_samples(const std::filesystem::path &path)
{
    const std::vector<unsigned char> b = test::read_file_bytes(path);
    std::vector<std::int16_t> s;
    for (std::size_t i = 44; i + 1 < b.size(); i += 2) {
        s.push_back(static_cast<std::int16_t>(b[i] | b[i + 1] << 8));
    }
    return s;
}

// The real program records what a 6502 program puts on the DACs: one channel at $80 raises every sample by 8192,
// then four channels at $FF clip at the top of the range.
TEST(DigimaxProgram, TheDacsAreMixedIntoTheRecording)
{
    const auto kernal = test::shared_file("roms/cbm/C64/kernal");
    if (!kernal) {
        GTEST_SKIP() << "the C64 ROMs are not in the shared folder";
    }
    const std::string roms = kernal->parent_path().parent_path().string();
    test::TempDir dir;
    test::keep_user_files_in(dir.path());
    const std::filesystem::path wav = dir.path() / "dac.wav";
    test::program_run run = test::program_start(
        test::bin_program("ktr"),
        {"-console", "-directory", roms + "/C64;" + roms + "/DRIVES", "-warp", "-sidengine", "0", "-digimax",
         "-sounddev", "dummy", "-soundrate", "22050", "-soundrecdev", "wav", "-soundrecarg", wav.string(),
         "-autostart", test::asm_fixture("digimax_play").string()},
        dir.path() / "out.txt");
    // The tune plays forever: the recording is long enough once it holds a second of the clipped part.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int top = 0;
    std::vector<std::int16_t> s;
    while (top < 22050 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        s = wav_samples(wav);
        top = static_cast<int>(std::count(s.begin(), s.end(), 32767));
    }
    test::program_end(run);
    int one_channel = 0;
    int wrapped = 0;
    for (std::int16_t v : s) {
        one_channel += v >= 8192 - 64 && v <= 8192 + 64;
        wrapped += v < -16384;
    }
    EXPECT_GE(top, 22050) << run.text;
    // 50 jiffies are nearly a second.
    EXPECT_GE(one_channel, 18000) << run.text;
    EXPECT_EQ(wrapped, 0);
}

} // namespace
} // namespace ktr
