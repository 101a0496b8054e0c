// The byte layout of the true drives' snapshot modules: a fresh machine with a 1541 on unit 8 (an unformatted disk
// in it) and a 1581 on unit 9, saved at a fixed frame by the headless runner, writes "DRIVE", "DRIVECPU0",
// "DRIVECPU1", "GCRIMAGE0" and "NOIMAGE1" exactly as these modules always have. The drive processor's module field
// by field, from a state where each field holds a value of its own, read back, and its refusal of a catch-up state
// out of range.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/interrupt.h"
#include "core/log.h"
#include "core/snapshot.h"
#include "drive/drive.h"
#include "drive/drivecpu.h"
#include "tests/drive/truedrive_support.h"
#include "tests/media/kernal_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/snapshot_modules.h"
#include "tests/support/test_support.h"

namespace ktr {
namespace {

namespace fs = std::filesystem;
using bytes = std::vector<unsigned char>;
using test::push_le;

std::string hex(const bytes &b, std::size_t from = 0, std::size_t count = std::string::npos)
{
    std::string s;
    char two[3];
    for (std::size_t i = from; i < b.size() && i - from < count; i++) {
        std::snprintf(two, sizeof two, "%02x", b[i]);
        s += two;
    }
    return s;
}

std::string hash_of(const bytes &b, std::size_t from = 0, std::size_t count = std::string::npos)
{
    const std::size_t n = from >= b.size() ? 0 : std::min(count, b.size() - from);
    char text[40];
    std::snprintf(text, sizeof text, "%zu:%016llx", n,
                  static_cast<unsigned long long>(test::fnv1a64(b.data() + (n ? from : 0), n)));
    return text;
}

// The folder holding C64/ and DRIVES/ with the C64, 1541 and 1581 ROMs the bytes below were taken with; empty
// (and why) without them. Other ROMs run other code, so the processors' bytes would differ.
std::string drive_roms(std::string *why)
{
    const struct {
        const char *file;
        std::uint64_t hash;
    } roms[] = {{"roms/cbm/C64/kernal", 0x4af60ee54bec9701ull},
                {"roms/cbm/C64/basic", 0x20765fea67a8762dull},
                {"roms/cbm/DRIVES/dos1541", 0xb01917c9413d16f2ull},
                {"roms/cbm/DRIVES/dos1581", 0x9d85e645b95603beull}};
    for (const auto &rom : roms) {
        const auto path = test::shared_file(rom.file);
        if (!path) {
            *why = std::string("the ROM ") + rom.file + " is not in the shared folder";
            return {};
        }
        if (test::fnv1a64(test::read_file_bytes(*path)) != rom.hash) {
            *why = std::string("the ROM ") + rom.file + " is another than the one this layout was taken with";
            return {};
        }
    }
    return test::shared_file("roms/cbm/C64/kernal")->parent_path().parent_path().string();
}

void write_zeros(const std::string &path, std::size_t size)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::vector<unsigned char> zeros(size, 0);
    ASSERT_EQ(std::fwrite(zeros.data(), 1, size, f), size);
    ASSERT_EQ(std::fclose(f), 0);
}

class DriveSnapshotLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        roms = drive_roms(&why);
        if (roms.empty()) {
            GTEST_SKIP() << why;
        }
        // Unformatted disks: every byte zero.
        write_zeros(dir.file("unit8.d64"), 174848);
        write_zeros(dir.file("unit9.d81"), 819200);
    }

    // The runner for FRAMES frames, saving at SAVE_AT into FILE.
    test::run_result run(unsigned frames, unsigned save_at, const std::string &file)
    {
        return test::run_ktr_run("c64 --roms '" + roms + "' --warp --frames " + std::to_string(frames) +
                                 " --attach8 '" + dir.file("unit8.d64") + "' --snapshot-at " +
                                 std::to_string(save_at) + ":'" + file + "' -- -truedrive -drive8type 1541" +
                                 " -drive9type 1581 -9 '" + dir.file("unit9.d81") + "'");
    }

    std::string roms;
    test::TempDir dir;
};

TEST_F(DriveSnapshotLayout, ModulesOfA1541WithItsDiskAndA1581)
{
    const std::string path = dir.file("at120.zsf");
    const test::run_result made = run(125, 120, path);
    ASSERT_EQ(0, made.exit_code) << made.out;
    const test::snapshot_bodies m = test::snapshot_module_bodies(path);
    ASSERT_EQ(m.count("DRIVE"), 1u);
    ASSERT_EQ(m.count("DRIVECPU0"), 1u);
    ASSERT_EQ(m.count("DRIVECPU1"), 1u);
    ASSERT_EQ(m.count("GCRIMAGE0"), 1u);
    EXPECT_EQ(m.count("NOIMAGE0") + m.count("IMAGE0") + m.count("GCRIMAGE1") + m.count("IMAGE1"), 0u)
        << "a 1541's disk travels as GCR data";
    ASSERT_EQ(m.count("NOIMAGE1"), 1u) << "the 1581 holds no GCR data: its disk is recorded as none";
    EXPECT_TRUE(m.at("NOIMAGE1").empty());

    // The video standard, each unit's mechanics, the re-attach clocks, the byte-ready overflow and mechanics bits.
    const bytes &drive = m.at("DRIVE");
    EXPECT_EQ(hex(drive),
              "ffffffff000000000000000000000000000124000000000000000001000000000055020100000600000000300000"
              "05060000000000000000000000000000010202000000000000000000000000000055020100000600000000000000"
              "2d060000000000000000000000000000");

    // Clock, registers, catch-up state, interrupt clocks, RAM (2 KB, 8 KB), interrupt counts.
    const bytes &cpu8 = m.at("DRIVECPU0");
    ASSERT_EQ(cpu8.size(), 27u + 16 + 0x800 + 12);
    EXPECT_EQ(hex(cpu8, 0, 43),
              "a78724007000ff45ffeb2700000000c2fd23006c510000000000000b7e2400000000000000000000000000");
    EXPECT_EQ(hash_of(cpu8, 43, 0x800), "2048:795851ba8522ee38");
    EXPECT_EQ(hex(cpu8, 43 + 0x800), "000000000000000000000000");
    const bytes &cpu9 = m.at("DRIVECPU1");
    ASSERT_EQ(cpu9.size(), 27u + 16 + 0x2000 + 12);
    EXPECT_EQ(hex(cpu9, 0, 43),
              "4f0f4900ff08028f20b12130000000c2fd2300d8a20000010000006cc34800000000000000000000000000");
    EXPECT_EQ(hash_of(cpu9, 43, 0x2000), "8192:e3f8476c1ef841a0");
    EXPECT_EQ(hex(cpu9, 43 + 0x2000), "000000000000000000000000");

    // The tracks, their speed zones, their sizes.
    const bytes &gcr = m.at("GCRIMAGE0");
    ASSERT_EQ(gcr.size(), 2u * 70 * 7928 + 4 * 70);
    EXPECT_EQ(hash_of(gcr, 0, 70 * 7928), "554960:52665b41f7186632");
    EXPECT_EQ(hash_of(gcr, 70 * 7928, 70 * 7928), "554960:7c7fa96da25cd4cd");
    // Tracks 1-17 of 7692 bytes, 18-24 of 7142, 25-30 of 6666, 31-42 of 6250, none past them.
    std::string sizes;
    for (const auto &[tracks, size] : {std::pair{17, "0c1e0000"}, {7, "e61b0000"}, {6, "0a1a0000"}, {12, "6a180000"},
                                       {28, "00000000"}}) {
        for (int t = 0; t < tracks; t++) {
            sizes += size;
        }
    }
    EXPECT_EQ(hex(gcr, 2 * 70 * 7928), sizes);
}

// The drive processor's module alone, on a unit brought up without ROMs.
class DriveCpuSnapshot : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        test::KernalMachine::init_modules();
        drive_alloc_contexts();
        drivecpu_timing_init_all();
    }
    void SetUp() override
    {
        ctx = drive_contexts[0];
        ctx->record.type = DRIVE_TYPE_1541;
        // The drive's own log, as the machine's start-up opens it.
        if (ctx->record.log == LOG_ERR) {
            ctx->record.log = log_new_handle("Drive 8");
        }
    }
    void TearDown() override
    {
        ctx->record.type = DRIVE_TYPE_NONE;
        interrupt_status_clear_all(ctx->cpu.interrupts);
    }

    void fill_distinct_state()
    {
        drivecpu_context &cpu = ctx->cpu;
        *ctx->clock = 0x11223344;
        cpu.registers.a = 0xA1;
        cpu.registers.x = 0xA2;
        cpu.registers.y = 0xA3;
        cpu.registers.sp = 0xA4;
        cpu.registers.pc = 0xFEDC;
        cpu_registers_set_status(cpu.registers, 0x81);
        cpu.last_opcode_info = 0x00B0B1B2;
        cpu.last_sync_main_clock = 0x55667788;
        cpu.sync_fraction = 0x1234;
        cpu.overshoot_cycles = 3;
        interrupt_status &cs = *cpu.interrupts;
        cs.irq_clk = 0x01010101;
        cs.nmi_clk = 0x02020202;
        cs.num_last_stolen_cycles = 4;
        cs.last_stolen_cycles_clk = 0x03030303;
        cs.nirq = 1;
        cs.nnmi = 0;
        cs.global_pending_int = INT_REQ_IRQ;
        for (int i = 0; i < 0x800; i++) {
            ctx->cpu_data.ram[i] = static_cast<std::uint8_t>(i ^ (i >> 8) ^ 0x5A);
        }
    }

    bytes expected_body() const
    {
        bytes b;
        push_le(b, 0x11223344, 4);
        b.insert(b.end(), {0xA1, 0xA2, 0xA3, 0xA4, 0xDC, 0xFE, 0xA1});
        for (std::uint32_t v : {0x00B0B1B2u, 0x55667788u, 0x1234u, 3u, 0x01010101u, 0x02020202u, 4u, 0x03030303u}) {
            push_le(b, v, 4);
        }
        for (int i = 0; i < 0x800; i++) {
            b.push_back(static_cast<unsigned char>(i ^ (i >> 8) ^ 0x5A));
        }
        for (std::uint32_t v : {1u, 0u, static_cast<std::uint32_t>(INT_REQ_IRQ)}) {
            push_le(b, v, 4);
        }
        return b;
    }

    // Writes the module, or BODY under its name when one is given.
    std::string save(const bytes *body = nullptr)
    {
        const std::string path = dir.file("cpu.zsf");
        snapshot_file *f = snapshot_file_new(path.c_str(), 1, 0, "C64");
        EXPECT_NE(f, nullptr);
        if (body == nullptr) {
            EXPECT_EQ(drivecpu_snapshot_write(ctx, f), 0);
        } else {
            snapshot_module *m = snapshot_begin_module(f, "DRIVECPU0", 1, 1);
            snapshot_put_bytes(m, body->data(), body->size());
            snapshot_end_module(m);
        }
        EXPECT_EQ(snapshot_file_close(f), 0);
        return path;
    }

    int load(const std::string &path)
    {
        std::uint8_t major = 0, minor = 0;
        snapshot_file *f = snapshot_file_open(path.c_str(), &major, &minor, "C64");
        EXPECT_NE(f, nullptr);
        const int r = drivecpu_snapshot_read(ctx, f);
        snapshot_file_close(f);
        return r;
    }

    drive_context *ctx = nullptr;
    test::TempDir dir;
};

TEST_F(DriveCpuSnapshot, EveryFieldIsSavedAtItsPlaceAndReadBack)
{
    fill_distinct_state();
    const std::string path = save();
    const test::snapshot_bodies m = test::snapshot_module_bodies(path);
    ASSERT_EQ(m.count("DRIVECPU0"), 1u);
    EXPECT_EQ(hex(m.at("DRIVECPU0")), hex(expected_body()));

    std::memset(ctx->cpu_data.ram, 0, 0x800);
    *ctx->clock = 0;
    ctx->cpu.registers = cpu_registers{};
    ctx->cpu.sync_fraction = 0;
    ASSERT_EQ(load(path), 0);
    const drivecpu_context &cpu = ctx->cpu;
    EXPECT_EQ(*ctx->clock, 0x11223344u);
    EXPECT_EQ(cpu.registers.a, 0xA1);
    EXPECT_EQ(cpu.registers.x, 0xA2);
    EXPECT_EQ(cpu.registers.y, 0xA3);
    EXPECT_EQ(cpu.registers.sp, 0xA4);
    EXPECT_EQ(cpu.registers.pc, 0xFEDCu);
    EXPECT_EQ(cpu_registers_status(cpu.registers), 0xA1);
    EXPECT_EQ(cpu.last_opcode_info, 0x00B0B1B2u);
    EXPECT_EQ(cpu.last_sync_main_clock, 0x55667788u);
    EXPECT_EQ(cpu.sync_fraction, 0x1234u);
    EXPECT_EQ(cpu.overshoot_cycles, 3u);
    EXPECT_EQ(cpu.interrupts->irq_clk, 0x01010101u);
    EXPECT_EQ(cpu.interrupts->nmi_clk, 0x02020202u);
    EXPECT_EQ(cpu.interrupts->num_last_stolen_cycles, 4);
    EXPECT_EQ(cpu.interrupts->last_stolen_cycles_clk, 0x03030303u);
    EXPECT_EQ(cpu.interrupts->nirq, 1);
    EXPECT_EQ(cpu.interrupts->global_pending_int, static_cast<std::uint32_t>(INT_REQ_IRQ));
    EXPECT_EQ(std::memcmp(ctx->cpu_data.ram, expected_body().data() + 43, 0x800), 0);
}

// A catch-up state that would hold the drive for hours refuses the module before the drive changes at all.
TEST_F(DriveCpuSnapshot, ACatchUpStateOutOfRangeIsRefusedAndTheDriveStays)
{
    struct bad_case {
        std::size_t offset;
        std::uint32_t value;
    } cases[] = {{19, 0x10000}, {23, 0xFFFFFFFF}};
    for (const bad_case &c : cases) {
        fill_distinct_state();
        bytes body = expected_body();
        for (int i = 0; i < 4; i++) {
            body[c.offset + static_cast<std::size_t>(i)] = static_cast<unsigned char>(c.value >> (8 * i));
        }
        const std::string path = save(&body);
        ctx->cpu.registers.pc = 0x1357;
        *ctx->clock = 99;
        test::start_log_capture();
        EXPECT_EQ(load(path), -1) << c.offset;
        test::stop_log_capture();
        EXPECT_TRUE(test::logged("Snapshot module DRIVECPU0: sync fraction")) << c.offset;
        EXPECT_EQ(ctx->cpu.registers.pc, 0x1357u);
        EXPECT_EQ(*ctx->clock, 99u);
        EXPECT_EQ(ctx->cpu.interrupts->irq_clk, 0x01010101u);
    }
}

} // namespace
} // namespace ktr
