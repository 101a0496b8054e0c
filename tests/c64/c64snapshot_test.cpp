// Tests of the machine snapshot: saving after N frames and loading gives the same M frames (picture and
// memory) as running on; refused versions and VIC-II modules that name memory the machine does not have;
// the ROM checks, a clock close to the wrap and a trap request in the saved file.
#include "c64/c64snapshot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "c64/c64cia.h"
#include "c64/c64mem.h"
#include "c64/keybuf.h"
#include "core/interrupt.h"
#include "drive/drive.h"
#include "host/winhost.h"
#include "tests/c64/c64_machine_run.h"
#include "tests/support/snapshot_bytes.h"
#include "vicii/vicii.h"

namespace ktr {
namespace {

using test::c64_machine_run;
using test::machine_picture;
using test::picture;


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

// Offset of a module's body in a snapshot file, found by its name.
long module_body(const std::vector<unsigned char> &file, const char *name)
{
    const size_t length = std::strlen(name) + 1;
    for (size_t i = 37; i + 22 < file.size(); ++i) {
        if (std::memcmp(file.data() + i, name, length) == 0) {
            return static_cast<long>(i) + 22;
        }
    }
    return -1;
}

long vicii_body(const std::vector<unsigned char> &file)
{
    return module_body(file, "VIC-II");
}

void write_file(const std::string &path, const std::vector<unsigned char> &bytes)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

// Collects the log lines while alive.
struct log_lines {
    std::vector<std::string> lines;
    log_lines() { winhost_set_debug_sink(sink, this); }
    ~log_lines() { winhost_set_debug_sink(nullptr, nullptr); }
    log_lines(const log_lines &) = delete;
    log_lines &operator=(const log_lines &) = delete;
    static void sink(const char *line, void *context) { static_cast<log_lines *>(context)->lines.emplace_back(line); }
    bool contains(const std::string &text) const
    {
        for (const std::string &l : lines) {
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(C64Snapshot, RomImagesFromTheFileAreCheckedLikeLoadedOnes)
{
    const std::string path = tmp.file("roms.zsf");
    ASSERT_EQ(c64_snapshot_save_file(path.c_str(), 1, 0, 0), 0);
    std::vector<unsigned char> file = test::read_file_bytes(path);
    const long body = module_body(file, "C64ROM");
    ASSERT_GT(body, 0);
    {
        log_lines log;
        ASSERT_EQ(c64_snapshot_load_file(path.c_str(), 0), 0);
        EXPECT_TRUE(log.contains("Kernal rev #3."));
        EXPECT_FALSE(log.contains("Unknown Basic image"));
    }
    // One byte of the BASIC image's last page (past its code) moves the sum by one.
    std::vector<unsigned char> odd = file;
    unsigned char &byte = odd[static_cast<size_t>(body + 8192 + 0x1FF0)];
    byte = static_cast<unsigned char>(byte + 1);
    const std::string odd_path = tmp.file("odd_basic.zsf");
    write_file(odd_path, odd);
    {
        log_lines log;
        ASSERT_EQ(c64_snapshot_load_file(odd_path.c_str(), 0), 0);
        EXPECT_TRUE(log.contains("Warning: Unknown Basic image.  Sum: 15703 ($3D57).")) << log.lines.size();
    }
    ASSERT_EQ(c64_snapshot_load_file(path.c_str(), 0), 0);
    c64_machine_run::frames(2);
}

// A clock that lies just below the wrap (as a file may hold it) is lowered by whole frames before the
// chips arm their alarms from it: the load returns and the machine runs on as from the same file with
// the clock it was saved with. The machine it is loaded into runs a timer that underflows every other
// cycle: lowering the clock must not walk that timer's old state up to the file's clock first (a
// thousand million underflows, one by one).
TEST_F(C64Snapshot, AClockCloseToTheWrapIsLoweredByWholeFrames)
{
    const std::string path = tmp.file("clock.zsf");
    ASSERT_EQ(c64_snapshot_save_file(path.c_str(), 0, 0, 0), 0);
    std::vector<unsigned char> file = test::read_file_bytes(path);
    const long body = module_body(file, "MAINCPU");
    ASSERT_GT(body, 0);
    CLOCK saved = 0;
    std::memcpy(&saved, file.data() + body, 4);
    constexpr CLOCK FRAME = 19656;
    const auto whole_frames = [](CLOCK a, CLOCK b) { return (static_cast<std::int64_t>(a) - b) % FRAME == 0; };
    const CLOCK high = saved + FRAME * ((0xFFFFC000u - saved) / FRAME);
    ASSERT_GT(high, 0xFFFE0000u);
    std::memcpy(file.data() + body, &high, 4);
    const std::string high_path = tmp.file("high.zsf");
    write_file(high_path, file);

    ASSERT_EQ(c64_snapshot_load_file(path.c_str(), 0), 0);
    c64_machine_run::frames(20);
    const machine_picture plain = picture();

    cia1_store(0xDC04, 0x01);
    cia1_store(0xDC05, 0x00);
    cia1_store(0xDC0E, 0x13); // timer A from latch 1, continuous, each underflow shown on PB6
    c64_machine_run::frames(1);
    ASSERT_EQ(c64_snapshot_load_file(high_path.c_str(), 0), 0);
    EXPECT_LT(maincpu_clock, MAINCPU_CLOCK_GUARD_LIMIT);
    EXPECT_TRUE(whole_frames(maincpu_clock, saved)) << maincpu_clock;
    c64_machine_run::frames(20);
    const machine_picture lowered = picture();
    EXPECT_TRUE(whole_frames(lowered.clock, plain.clock)) << lowered.clock;
    EXPECT_TRUE(lowered.ram == plain.ram);
    EXPECT_TRUE(lowered.frame == plain.frame);
}

// A snapshot saved while a trap was asked for: the trap that loads it runs once, it does not come back
// from the file.
struct trap_saver {
    static inline std::string path;
    static inline int loads = 0;
    static void ignore(std::uint16_t, void *) {}
    static void save(std::uint16_t, void *)
    {
        interrupt_request_main_trap(ignore, nullptr);
        c64_snapshot_save_file(path.c_str(), 0, 0, 0);
    }
    static void load(std::uint16_t, void *)
    {
        // Enough to show a trap that keeps coming back without running for ever.
        if (++loads < 5) {
            c64_snapshot_load_file(path.c_str(), 0);
        }
    }
};

TEST_F(C64Snapshot, ATrapAskedForAtSavingDoesNotComeBackWithTheFile)
{
    trap_saver::path = tmp.file("trap.zsf");
    trap_saver::loads = 0;
    interrupt_request_main_trap(trap_saver::save, nullptr);
    c64_machine_run::frames(2);
    ASSERT_FALSE(test::read_file_bytes(trap_saver::path).empty());
    interrupt_request_main_trap(trap_saver::load, nullptr);
    c64_machine_run::frames(2);
    EXPECT_EQ(trap_saver::loads, 1);
    EXPECT_EQ(maincpu_interrupts->global_pending_int & INT_REQ_TRAP, 0u);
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
        write_file(bad_path, bad);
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
    const std::string path = tmp.file("good.zsf");
    ASSERT_EQ(c64_snapshot_save_file(path.c_str(), 0, 0, 0), 0);
    std::vector<unsigned char> file = test::read_file_bytes(path);
    const std::string v11 = tmp.file("v11.zsf");
    file[20] = 1;  // version 1.1
    write_file(v11, file);
    EXPECT_EQ(c64_snapshot_load_file(v11.c_str(), 0), -1);
    c64_machine_run::frames(3);
    // The refusal reset the machine; the other tests want the program running again.
    ASSERT_EQ(c64_snapshot_load_file(path.c_str(), 0), 0);
}

// The memory and ROM modules hold their fields where files already written hold them: the port's data and
// direction, the two expansion-port lines, the RAM, the port's read-back values; the three ROM images. Read
// back, they give the same memory and port.
TEST_F(C64Snapshot, TheMemoryAndRomModulesKeepTheirLayout)
{
    cpu_port_state &p = c64mem_cpu_port;
    const cpu_port_state port = p;
    for (int i = 0; i < 0x1000; i++) {
        c64mem_ram[0xC000 + i] = static_cast<std::uint8_t>(i * 3 ^ (i >> 8));
    }
    std::vector<unsigned char> body = {p.data, p.dir, static_cast<unsigned char>(c64mem_exrom_asserted ? 1 : 0),
                                       static_cast<unsigned char>(c64mem_game_asserted ? 1 : 0)};
    body.insert(body.end(), c64mem_ram, c64mem_ram + C64_RAM_SIZE);
    body.insert(body.end(), {p.data_out, p.data_read, p.dir_read});
    std::vector<unsigned char> layout = test::module_bytes("C64MEM", 0, 0, body);
    std::vector<unsigned char> roms(c64mem_kernal_rom, c64mem_kernal_rom + C64_KERNAL_ROM_SIZE);
    roms.insert(roms.end(), c64mem_basic_rom, c64mem_basic_rom + C64_BASIC_ROM_SIZE);
    roms.insert(roms.end(), c64mem_chargen_rom, c64mem_chargen_rom + C64_CHARGEN_ROM_SIZE);
    const std::vector<unsigned char> rom_module = test::module_bytes("C64ROM", 0, 0, roms);
    layout.insert(layout.end(), rom_module.begin(), rom_module.end());

    const auto bytes = test::saved_module_bytes([](snapshot_file *f) { return c64mem_snapshot_write(f, 1); });
    ASSERT_EQ(bytes.size(), layout.size());
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 26),
              std::vector<unsigned char>(layout.begin(), layout.begin() + 26))
        << test::bytes_as_initializer({bytes.begin(), bytes.begin() + 26});
    EXPECT_TRUE(bytes == layout);

    const std::vector<std::uint8_t> ram(c64mem_ram, c64mem_ram + C64_RAM_SIZE);
    std::memset(c64mem_ram + 0xC000, 0, 0x1000);
    ASSERT_EQ(test::load_module_bytes(layout, [](snapshot_file *f) { return c64mem_snapshot_read(f); }), 0);
    EXPECT_TRUE(std::memcmp(ram.data(), c64mem_ram, C64_RAM_SIZE) == 0);
    EXPECT_EQ(p.data, port.data);
    EXPECT_EQ(p.dir, port.dir);
    EXPECT_EQ(p.data_out, port.data_out);
    EXPECT_EQ(p.data_read, port.data_read);
    EXPECT_EQ(p.dir_read, port.dir_read);
    c64_machine_run::frames(2);
}

} // namespace
} // namespace ktr
