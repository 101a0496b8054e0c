// Tests of the machine snapshot: saving after N frames and loading gives the same M frames (picture and
// memory) as running on; refused versions and VIC-II modules that name memory the machine does not have.
#include "c64/c64snapshot.h"
#include "drive/drive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "c64/c64mem.h"
#include "c64/keybuf.h"
#include "tests/c64/c64_machine_run.h"
#include "vicii/vicii.h"

namespace ktr {
namespace {

using test::c64_machine_run;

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

class C64Snapshot : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!c64_machine_run::up()) {
            GTEST_SKIP() << "the cbm ROMs are not in the shared folder";
        }
        static bool booted = false;
        if (!booted) {
            c64_machine_run::frames(150);
            // A scrolling maze with sprites: every frame changes picture and memory.
            keybuf_push_text("POKE53269,255:FORI=0TO7:POKE53248+2*I,40+I*32:POKE53249+2*I,60+I*20:NEXT\r"
                             "10 PRINTCHR$(205.5+RND(1));:POKE53280,PEEK(162):GOTO10\rRUN\r");
            c64_machine_run::frames(60);
            booted = true;
        }
    }
    test::TempDir tmp;
};

TEST_F(C64Snapshot, LoadingContinuesExactlyAsRunningOn)
{
    const std::string path = tmp.file("machine.zsf");
    const machine_picture at_save = picture();
    ASSERT_EQ(c64_snapshot_save_file(path.c_str(), 0, 0, 0), 0);
    c64_machine_run::frames(40);
    const machine_picture on = picture();
    ASSERT_FALSE(on.frame == at_save.frame) << "the program must keep the picture moving";
    ASSERT_FALSE(on.ram == at_save.ram);

    ASSERT_EQ(c64_snapshot_load_file(path.c_str(), 0), 0);
    c64_machine_run::frames(40);
    const machine_picture again = picture();
    EXPECT_EQ(again.clock, on.clock);
    EXPECT_TRUE(again.ram == on.ram);
    EXPECT_TRUE(again.frame == on.frame);
}

TEST_F(C64Snapshot, RomImagesTravelWhenAsked)
{
    const std::string with = tmp.file("with.zsf");
    const std::string without = tmp.file("without.zsf");
    ASSERT_EQ(c64_snapshot_save_file(with.c_str(), 1, 0, 0), 0);
    ASSERT_EQ(c64_snapshot_save_file(without.c_str(), 0, 0, 0), 0);
    std::vector<unsigned char> a = test::read_file_bytes(with);
    std::vector<unsigned char> b = test::read_file_bytes(without);
    // The C64's ROMs, and the 16 KB DOS ROM of the true 1541 on unit 8 when one runs.
    const std::size_t drive_rom = drive_true_emulation_active() ? 22 + 16384 : 0;
    EXPECT_EQ(a.size(), b.size() + 22 + 8192 + 8192 + 4096 + drive_rom);
    // Loaded back, a changed character ROM returns to the image in the file.
    const std::uint8_t saved = c64mem_chargen_rom[8];
    c64mem_chargen_rom[8] = static_cast<std::uint8_t>(saved ^ 0xFF);
    ASSERT_EQ(c64_snapshot_load_file(with.c_str(), 0), 0);
    EXPECT_EQ(c64mem_chargen_rom[8], saved);
    c64_machine_run::frames(2);
}

// Offset of the VIC-II module's body in a snapshot file, found by its name.
long vicii_body(const std::vector<unsigned char> &file)
{
    const char name[] = "VIC-II";
    for (size_t i = 37; i + 22 < file.size(); ++i) {
        if (std::memcmp(file.data() + i, name, sizeof name) == 0) {
            return static_cast<long>(i) + 22;
        }
    }
    return -1;
}

TEST_F(C64Snapshot, VicModuleNamingMemoryTheMachineHasNotFailsCleanly)
{
    const std::string path = tmp.file("good.zsf");
    ASSERT_EQ(c64_snapshot_save_file(path.c_str(), 0, 0, 0), 0);
    const std::vector<unsigned char> good = test::read_file_bytes(path);
    const long body = vicii_body(good);
    ASSERT_GT(body, 0);
    struct patch {
        long offset;
        std::vector<unsigned char> bytes;
        const char *what;
    };
    const patch patches[] = {
        {1112, {0x00, 0x10, 0x00, 0x00}, "first-phase RAM base past the RAM"},
        {1223, {0xFF, 0xFF, 0xFF, 0x7F}, "second-phase RAM base past the RAM"},
        {1186, {0x00, 0x20}, "first-phase bank"},
        {1227, {0x01, 0x40}, "second-phase bank"},
        {1222, {0x07}, "fetch state"},
    };
    for (const patch &p : patches) {
        std::vector<unsigned char> bad = good;
        std::memcpy(bad.data() + body + p.offset, p.bytes.data(), p.bytes.size());
        const std::string bad_path = tmp.file("bad.zsf");
        std::FILE *f = std::fopen(bad_path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bad.data(), 1, bad.size(), f), bad.size());
        std::fclose(f);
        EXPECT_EQ(c64_snapshot_load_file(bad_path.c_str(), 0), -1) << p.what;
        EXPECT_EQ(vicii.ram_base_phi1, c64mem_ram) << p.what;
        EXPECT_EQ(vicii.ram_base_phi2, c64mem_ram) << p.what;
        EXPECT_EQ(vicii.bank_phi1 & 0x3FFF, 0) << p.what;
        EXPECT_EQ(vicii.bank_phi2 & 0x3FFF, 0) << p.what;
        // The machine goes on after the soft reset the failed load asked for.
        c64_machine_run::frames(3);
    }
    // Sprite data positions outside the sprite's 64 bytes are masked.
    std::vector<unsigned char> odd = good;
    odd[static_cast<size_t>(body + 1194)] = 0xFF;
    const std::string odd_path = tmp.file("odd.zsf");
    std::FILE *f = std::fopen(odd_path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(odd.data(), 1, odd.size(), f), odd.size());
    std::fclose(f);
    ASSERT_EQ(c64_snapshot_load_file(odd_path.c_str(), 0), 0);
    EXPECT_EQ(vicii.raster.sprite_status->sprites[0].sprite_data_pos, 63);
    c64_machine_run::frames(3);
}

TEST_F(C64Snapshot, FileOfAnotherVersionIsRefused)
{
    const std::string path = tmp.file("v11.zsf");
    ASSERT_EQ(c64_snapshot_save_file(path.c_str(), 0, 0, 0), 0);
    std::vector<unsigned char> file = test::read_file_bytes(path);
    file[20] = 1;  // version 1.1
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), f), file.size());
    std::fclose(f);
    EXPECT_EQ(c64_snapshot_load_file(path.c_str(), 0), -1);
    c64_machine_run::frames(3);
}

} // namespace
} // namespace ktr
