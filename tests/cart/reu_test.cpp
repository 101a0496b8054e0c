// RAM expansion unit in the running machine: the DMA's edge cases through $DF00-$DF0A (cycles taken,
// wrap at the unit's size, verify faults, reload copies, autoload), the sizes, the image file, the
// snapshot module, and the 6502 check run by the headless runner and by `ktr -console -reu`.
#include "cart/reu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "c64/c64mem.h"
#include "c64/c64snapshot.h"
#include "core/maincpu.h"
#include "core/resources.h"
#include "tests/c64/c64_machine_run.h"
#include "tests/cart/crt_writer.h"
#include "tests/support/program_run.h"
#include "tests/support/snapshot_bytes.h"
#include "tests/support/test_support.h"

namespace ktr {
namespace {

namespace fs = std::filesystem;
using test::c64_machine_run;

void poke(std::uint16_t addr, std::uint8_t value)
{
    c64mem_write_byte(addr, value);
}

std::uint8_t peek(std::uint16_t addr)
{
    return c64mem_read_byte(addr);
}

std::uint8_t reg(int n)
{
    return peek(static_cast<std::uint16_t>(0xDF00 + n));
}

// Programs one transfer and starts it; the clock cycles it took.
CLOCK transfer(std::uint16_t host, std::uint32_t unit, std::uint16_t length, std::uint8_t command,
               std::uint8_t control = 0)
{
    poke(0xDF0A, control);
    poke(0xDF02, static_cast<std::uint8_t>(host));
    poke(0xDF03, static_cast<std::uint8_t>(host >> 8));
    poke(0xDF04, static_cast<std::uint8_t>(unit));
    poke(0xDF05, static_cast<std::uint8_t>(unit >> 8));
    poke(0xDF06, static_cast<std::uint8_t>(unit >> 16));
    poke(0xDF07, static_cast<std::uint8_t>(length));
    poke(0xDF08, static_cast<std::uint8_t>(length >> 8));
    const CLOCK before = maincpu_clock;
    poke(0xDF01, command);
    return maincpu_clock - before;
}

class Reu : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!c64_machine_run::up()) {
            GTEST_SKIP() << "the cbm ROMs are not in the shared folder";
        }
        ASSERT_EQ(resource_assign_string("REUfilename", ""), 0);
        ASSERT_EQ(resource_assign_int("REU", 0), 0);
        ASSERT_EQ(resource_assign_int("REUsize", 128), 0);
        ASSERT_EQ(resource_assign_int("REU", 1), 0);
        peek(0xDF00);
        poke(0xDF09, 0);
    }
    void TearDown() override
    {
        // A skipped SetUp started no machine: there is nothing to put back.
        if (!c64_machine_run::up()) {
            return;
        }
        resource_assign_int("REU", 0);
        resource_assign_string("REUfilename", "");
    }
};

TEST_F(Reu, ALengthOfZeroMovesAWholeBankAndTakesOneCyclePerByteTwoForASwap)
{
    struct row {
        const char *what;
        std::uint8_t command;
        CLOCK cycles;
    };
    const row rows[] = {{"stash", 0x90, 65536}, {"fetch", 0x91, 65536}, {"swap", 0x92, 131072},
                        {"verify", 0x93, 65536}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::memset(reu_ram(), 0, reu_ram_size());
        // The computer address is fixed on a RAM byte, so each byte moved is one the test knows.
        c64mem_ram[0x4000] = 0x00;
        std::fill(reu_ram() + 0x10000, reu_ram() + 0x20000, 0);
        EXPECT_EQ(transfer(0x4000, 0x10000, 0, r.command, 0x80), r.cycles);
        EXPECT_EQ(reg(0) & 0x60, 0x40);
        EXPECT_EQ(reg(7), 1);
        EXPECT_EQ(reg(8), 0);
        // The REU address ran over the whole bank into the next one.
        EXPECT_EQ(reg(5), 0x00);
        EXPECT_EQ(reg(6), 0xFA);
    }
    // A stash from a fixed address fills the whole bank with one byte.
    c64mem_ram[0x4000] = 0xA5;
    transfer(0x4000, 0x10000, 0, 0x90, 0x80);
    EXPECT_EQ(std::count(reu_ram() + 0x10000, reu_ram() + 0x20000, 0xA5), 0x10000);
}

TEST_F(Reu, TheUnitsAddressWrapsAtItsSizeWhileTheRegistersKeepTheFullAddress)
{
    c64mem_ram[0x4000] = 0x11;
    c64mem_ram[0x4001] = 0x22;
    transfer(0x4000, 0x1FFFF, 2, 0x90);
    EXPECT_EQ(reu_ram()[0x1FFFF], 0x11);
    EXPECT_EQ(reu_ram()[0x00000], 0x22);
    EXPECT_EQ(reg(4), 0x01);
    EXPECT_EQ(reg(5), 0x00);
    EXPECT_EQ(reg(6), 0xFA);
    // Bank 2 of a 128 KB unit is bank 0.
    c64mem_ram[0x4000] = 0x33;
    transfer(0x4000, 0x20010, 1, 0x90);
    EXPECT_EQ(reu_ram()[0x10], 0x33);
}

TEST_F(Reu, AVerifyStopsAtTheFirstDifferenceWithTheFaultBit)
{
    struct row {
        const char *what;
        int differs_at;  // -1: none
        std::uint8_t status;
        int length_after;
        std::uint16_t host_after;
    };
    const row rows[] = {
        {"equal", -1, 0x40, 1, 0x400A},
        {"third byte", 2, 0x20, 7, 0x4003},
        {"last byte", 9, 0x20, 0, 0x400A},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        for (int i = 0; i < 10; ++i) {
            c64mem_ram[0x4000 + i] = static_cast<std::uint8_t>(i * 7);
            reu_ram()[0x100 + i] = static_cast<std::uint8_t>(i * 7);
        }
        if (r.differs_at >= 0) {
            reu_ram()[0x100 + r.differs_at] ^= 0xFF;
        }
        transfer(0x4000, 0x100, 10, 0x93);
        EXPECT_EQ(reg(7) | reg(8) << 8, r.length_after);
        EXPECT_EQ(reg(2) | reg(3) << 8, r.host_after);
        EXPECT_EQ(reg(4) | reg(5) << 8, 0x100 + (r.host_after - 0x4000));
        EXPECT_EQ(reg(1) & 0x80, 0) << "the execute bit is cleared";
        EXPECT_EQ(reg(0) & 0xE0, r.status);
        EXPECT_EQ(reg(0) & 0xE0, 0) << "a status read clears the flags";
    }
}

TEST_F(Reu, InterruptsFollowTheMaskAndAStatusReadDropsThem)
{
    struct row {
        std::uint8_t mask;
        bool fault;
        std::uint8_t status;
    };
    const row rows[] = {
        {0xC0, false, 0xC0}, {0x40, false, 0x40}, {0x80, false, 0x40}, {0xA0, true, 0xA0}, {0x20, true, 0xA0},
        {0x00, true, 0x20},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(int(r.mask));
        poke(0xDF09, r.mask);
        EXPECT_EQ(reg(9), r.mask | 0x1F);
        c64mem_ram[0x4000] = 1;
        reu_ram()[0x200] = r.fault ? 2 : 1;
        transfer(0x4000, 0x200, 1, 0x93);
        EXPECT_EQ(reg(0) & 0xE0, r.status);
    }
    poke(0xDF09, 0);
}

TEST_F(Reu, ReloadCopiesAutoloadAndTheFF00Trigger)
{
    // Register 3 brings back the last value written to register 2.
    c64mem_ram[0x4000] = 0x5A;
    transfer(0x4000, 0x300, 1, 0x90);
    EXPECT_EQ(reg(2), 0x01);
    poke(0xDF03, 0x40);
    EXPECT_EQ(reg(2), 0x00);
    poke(0xDF05, 0x03);
    EXPECT_EQ(reg(4), 0x00);
    poke(0xDF08, 0x00);
    EXPECT_EQ(reg(7), 0x01);

    // Autoload leaves the programmed values.
    transfer(0x4000, 0x1234, 0x20, 0xB0);
    EXPECT_EQ(reg(2) | reg(3) << 8, 0x4000);
    EXPECT_EQ(reg(4) | reg(5) << 8, 0x1234);
    EXPECT_EQ(reg(7) | reg(8) << 8, 0x20);

    // An armed transfer waits for a store to $FF00; a store with nothing armed does nothing.
    const CLOCK before = maincpu_clock;
    poke(0xFF00, 0);
    EXPECT_EQ(maincpu_clock, before);
    reu_ram()[0x500] = 0;
    EXPECT_EQ(transfer(0x4000, 0x500, 1, 0x80), 0);
    EXPECT_EQ(reu_ram()[0x500], 0);
    peek(0xDF00);
    poke(0xFF00, 0);
    EXPECT_EQ(reu_ram()[0x500], 0x5A);
    EXPECT_EQ(reg(0) & 0x40, 0x40);
    // Registers 11-15 do not answer; the unit's register file repeats through the page.
    EXPECT_EQ(reg(0x0A), 0x3F);
    EXPECT_EQ(peek(0xDF26) , reg(6));
}

TEST_F(Reu, EverySizeOfTheListWorksAndOthersAreRefused)
{
    for (int kb = 128; kb <= 16384; kb *= 2) {
        SCOPED_TRACE(kb);
        ASSERT_EQ(resource_assign_int("REUsize", kb), 0);
        EXPECT_EQ(reu_ram_size(), static_cast<std::uint32_t>(kb) * 1024);
        EXPECT_EQ(reg(0) & 0x10, kb >= 256 ? 0x10 : 0);
        // The top byte of the unit is reachable and the next one wraps to the start.
        c64mem_ram[0x4000] = 0x77;
        c64mem_ram[0x4001] = 0x88;
        const std::uint32_t top = static_cast<std::uint32_t>(kb) * 1024 - 1;
        transfer(0x4000, top, 2, 0x90);
        EXPECT_EQ(reu_ram()[top], 0x77);
        EXPECT_EQ(reu_ram()[0], 0x88);
    }
    for (int bad : {0, 64, 384, 32768}) {
        EXPECT_EQ(resource_assign_int("REUsize", bad), -1) << bad;
    }
    int now = 0;
    resource_fetch_int("REUsize", &now);
    EXPECT_EQ(now, 16384);
}

std::vector<std::uint8_t> file_bytes(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(Reu, TheImageIsCreatedWrittenBackAndAFileThatDidNotLoadIsLeftAlone)
{
    test::TempDir tmp;
    const std::string image = tmp.file("reu.img");
    ASSERT_EQ(resource_assign_int("REU", 0), 0);
    ASSERT_EQ(resource_assign_string("REUfilename", image.c_str()), 0);
    ASSERT_EQ(resource_assign_int("REU", 1), 0);
    EXPECT_EQ(file_bytes(image).size(), 128u * 1024);
    c64mem_ram[0x4000] = 0xC3;
    transfer(0x4000, 0x1ABCD, 1, 0x90);
    ASSERT_EQ(resource_assign_int("REU", 0), 0);
    auto saved = file_bytes(image);
    ASSERT_EQ(saved.size(), 128u * 1024);
    EXPECT_EQ(saved[0x1ABCD], 0xC3);
    ASSERT_EQ(resource_assign_int("REU", 1), 0);
    EXPECT_EQ(reu_ram()[0x1ABCD], 0xC3);
    ASSERT_EQ(resource_assign_int("REU", 0), 0);

    // A file of another size: the unit runs zeroed and the file is never overwritten.
    const std::string odd = tmp.file("odd.img");
    const std::vector<std::uint8_t> odd_bytes(1000, 0xEE);
    test::write_bytes(odd, odd_bytes);
    ASSERT_EQ(resource_assign_string("REUfilename", odd.c_str()), 0);
    ASSERT_EQ(resource_assign_int("REU", 1), 0);
    EXPECT_EQ(std::count(reu_ram(), reu_ram() + reu_ram_size(), 0), static_cast<long>(reu_ram_size()));
    transfer(0x4000, 0, 1, 0x90);
    ASSERT_EQ(resource_assign_int("REU", 0), 0);
    EXPECT_EQ(file_bytes(odd), odd_bytes);

    EXPECT_EQ(resource_assign_string("REUfilename", "/nonexistent/reu.img"), -1);
}

std::uint8_t ram_pattern(std::uint32_t i)
{
    return static_cast<std::uint8_t>(i * 7 ^ (i >> 9));
}

// The module's bytes: the size in KB, the sixteen registers, then the unit's RAM, as files already written
// hold them; read back, they give the same unit.
TEST_F(Reu, TheSnapshotModuleKeepsItsLayout)
{
    for (std::uint32_t i = 0; i < reu_ram_size(); i++) {
        reu_ram()[i] = ram_pattern(i);
    }
    const std::uint8_t values[] = {0x12, 0x34, 0x56, 0x78, 0x01, 0x9A, 0xBC, 0x60, 0x40};
    for (int n = 0; n < 9; n++) {
        poke(static_cast<std::uint16_t>(0xDF02 + n), values[n]);
    }
    std::vector<unsigned char> body = {128, 0, 0, 0};
    // Status, command (its fixed bit), the programmed registers, then the unused ones.
    body.insert(body.end(), {0x00, 0x10, 0x12, 0x34, 0x56, 0x78, 0x01, 0x9A, 0xBC, 0x60, 0x40, 0, 0, 0, 0, 0});
    for (std::uint32_t i = 0; i < 128 * 1024; i++) {
        body.push_back(ram_pattern(i));
    }
    const std::vector<unsigned char> layout = test::module_bytes("REU1764", 0, 0, body);
    std::vector<std::uint8_t> regs;
    for (int n = 2; n <= 10; n++) {
        regs.push_back(reg(n));
    }
    const auto bytes = test::saved_module_bytes([](snapshot_file *f) { return reu_snapshot_write(f); });
    EXPECT_EQ(bytes.size(), layout.size());
    ASSERT_GE(bytes.size(), 64u);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 64),
              std::vector<unsigned char>(layout.begin(), layout.begin() + 64))
        << test::bytes_as_initializer({bytes.begin(), bytes.begin() + 64});
    EXPECT_TRUE(bytes == layout);

    for (std::uint32_t i = 0; i < reu_ram_size(); i++) {
        reu_ram()[i] = 0;
    }
    poke(0xDF02, 0);
    poke(0xDF0A, 0);
    ASSERT_EQ(test::load_module_bytes(layout, [](snapshot_file *f) { return reu_snapshot_read(f); }), 0);
    EXPECT_EQ(reu_ram()[0x1234], ram_pattern(0x1234));
    EXPECT_EQ(reu_ram()[128 * 1024 - 1], ram_pattern(128 * 1024 - 1));
    for (int n = 2; n <= 10; n++) {
        EXPECT_EQ(reg(n), regs[static_cast<std::size_t>(n - 2)]) << n;
    }
}

TEST_F(Reu, ASnapshotCarriesTheUnitAndResumesExactly)
{
    test::TempDir tmp;
    const std::string path = tmp.file("reu.zsf");
    ASSERT_EQ(resource_assign_int("REUsize", 256), 0);
    for (std::uint32_t i = 0; i < reu_ram_size(); i += 97) {
        reu_ram()[i] = static_cast<std::uint8_t>(i >> 3);
    }
    c64mem_ram[0x4000] = 0x42;
    transfer(0x4000, 0x2FFFF, 3, 0x90);
    poke(0xDF09, 0xE0);
    const std::vector<std::uint8_t> ram_at_save(reu_ram(), reu_ram() + reu_ram_size());
    // The transfer ran outside an instruction; the save comes where the processor's loop stops.
    c64_machine_run::frames(1);
    const std::uint8_t regs[] = {reg(1), reg(2), reg(3), reg(4), reg(5), reg(6), reg(7), reg(8), reg(9), reg(10)};
    ASSERT_EQ(c64_snapshot_save_file(path.c_str(), 0, 0, 0), 0);
    c64_machine_run::frames(20);
    const test::machine_picture on = test::picture();

    // Another size and other contents: the snapshot puts back both.
    ASSERT_EQ(resource_assign_int("REU", 0), 0);
    ASSERT_EQ(resource_assign_int("REUsize", 1024), 0);
    ASSERT_EQ(c64_snapshot_load_file(path.c_str(), 0), 0);
    int size = 0;
    resource_fetch_int("REUsize", &size);
    EXPECT_EQ(size, 256);
    ASSERT_TRUE(reu_enabled());
    EXPECT_TRUE(std::equal(ram_at_save.begin(), ram_at_save.end(), reu_ram()));
    const std::uint8_t regs_after[] = {reg(1), reg(2), reg(3), reg(4), reg(5), reg(6), reg(7), reg(8), reg(9), reg(10)};
    EXPECT_EQ(0, std::memcmp(regs, regs_after, sizeof regs));
    c64_machine_run::frames(20);
    const test::machine_picture again = test::picture();
    EXPECT_TRUE(again.frame == on.frame);
    EXPECT_TRUE(again.ram == on.ram);
    EXPECT_EQ(again.clock, on.clock);

    // A snapshot without the module switches the unit off.
    ASSERT_EQ(resource_assign_int("REU", 0), 0);
    const std::string plain = tmp.file("plain.zsf");
    ASSERT_EQ(c64_snapshot_save_file(plain.c_str(), 0, 0, 0), 0);
    ASSERT_EQ(resource_assign_int("REU", 1), 0);
    ASSERT_EQ(c64_snapshot_load_file(plain.c_str(), 0), 0);
    EXPECT_FALSE(reu_enabled());

    // A size the unit cannot take fails the load.
    auto bytes = file_bytes(path);
    const std::string name = "REU1764";
    auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
    ASSERT_NE(at, bytes.end());
    const std::size_t size_field = static_cast<std::size_t>(at - bytes.begin()) + 16 + 2 + 4;
    ASSERT_EQ(bytes[size_field] | bytes[size_field + 1] << 8, 256);
    bytes[size_field] = 100;
    bytes[size_field + 1] = 0;
    const std::string bad = tmp.file("bad.zsf");
    test::write_bytes(bad, bytes);
    EXPECT_NE(c64_snapshot_load_file(bad.c_str(), 0), 0);
    resource_fetch_int("REUsize", &size);
    EXPECT_EQ(size, 256);
}

TEST(ReuProgram, TheCheckPassesInTheRunnerAndFailsWithoutTheUnit)
{
    REQUIRE_ROMS(dir);
    const std::string prg = test::asm_fixture("reu_dma").string();
    struct row {
        const char *options;
        const char *verdict;
    };
    const row rows[] = {{"-reu", "REU OK"}, {"-reu -reusize 16384", "REU OK"}, {"+reu", "REU FAIL 01"}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.options);
        auto out = test::ktr_run("c64 --roms " + dir + " --prg " + prg +
                                 " --type 'RUN\\r' --frames 600 --until 'REU ' --warp --screen -- " + r.options);
        EXPECT_EQ(out.exit_code, 0) << out.out;
        EXPECT_NE(out.out.find(r.verdict), std::string::npos) << out.out;
    }
}

TEST(ReuProgram, TheProgramWithReuWritesTheImageItCreated)
{
    REQUIRE_ROMS(dir);
    test::TempDir tmp;
    test::keep_user_files_in(tmp.path());
    const std::string image = tmp.file("unit.reu");
    auto run = test::program_start(test::bin_program("ktr"),
                                   {"-console", "-reu", "-reusize", "256", "-reuimage", image, "-directory",
                                    dir + "/C64;" + dir + "/DRIVES;$$", "-sounddev", "dummy"},
                                   tmp.path() / "run.out");
    bool created = false;
    for (int i = 0; i < 100 && !created; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The unit may remake an image it just created while start-up applies the size.
        std::error_code gone;
        created = fs::file_size(image, gone) == 256u * 1024 && !gone;
    }
    // End it only once it runs: a signal during start-up may come before the image is in use.
    test::program_wait_for(run, "Main CPU: starting");
    test::program_end(run);
    EXPECT_TRUE(created) << run.text;
    EXPECT_NE(run.text.find("REU:  256KB unit installed."), std::string::npos) << run.text;
    EXPECT_NE(run.text.find("Writing REU image"), std::string::npos) << run.text;
}

} // namespace
} // namespace ktr
