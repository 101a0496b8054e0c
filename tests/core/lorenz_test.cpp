// The C64 CPU test programs run on the bare processor over flat RAM, with the Kernal entry points
// they use trapped: print ($FFD2), load the next program ($E16F: the test passed), get a key
// ($FFE4: only asked for after a failure), and the exits at $8000 and $A474.
#include "core/alarm.h"
#include "core/maincpu.h"
#include "core/mem.h"
#include "core/traps.h"
#include "tests/core/cpu_harness.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace ktr {
namespace {

// These wait for the VIC-II's raster before their test and run on the machine instead.
const char *const raster_programs[] = {"aneb", "lasay", "shaay", "shaiy", "shxay", "shyax", "shsay"};

enum class lorenz_end { none, passed, failed, exited, timeout };

lorenz_end outcome = lorenz_end::none;
std::string printed;

std::uint8_t flat_read(std::uint16_t a)
{
    return mem_flat_ram()[a];
}

void flat_store(std::uint16_t a, std::uint8_t v)
{
    mem_flat_ram()[a] = v;
}

int trap_print()
{
    std::uint8_t c = maincpu_registers.a;
    if (c == 0x0D) {
        printed += '\n';
    } else if (c >= 0x20 && c < 0x60) {
        printed += static_cast<char>(c);
    } else if (c >= 0xC1 && c <= 0xDA) {
        printed += static_cast<char>(c - 0x80);
    }
    maincpu_registers.p &= ~P_CARRY;
    return 1;
}

int trap_end(lorenz_end how)
{
    outcome = how;
    maincpu_loop_request_exit();
    return 1;
}

int trap_load_next() { return trap_end(lorenz_end::passed); }
int trap_get_key() { return trap_end(lorenz_end::failed); }
int trap_exit() { return trap_end(lorenz_end::exited); }

// Each trap sits on a NOP with an RTS behind it: the handler returns through the RTS.
trap_record traps[] = {
    {"print", 0xFFD2, 0xFFD3, {0xEA, 0x60, 0x00}, trap_print, flat_read, flat_store},
    {"getin", 0xFFE4, 0xFFE5, {0xEA, 0x60, 0x00}, trap_get_key, flat_read, flat_store},
    {"load", 0xE16F, 0xE170, {0xEA, 0x60, 0x00}, trap_load_next, flat_read, flat_store},
    {"exit", 0x8000, 0x8001, {0xEA, 0x60, 0x00}, trap_exit, flat_read, flat_store},
    {"basic", 0xA474, 0xA475, {0xEA, 0x60, 0x00}, trap_exit, flat_read, flat_store},
};

void stop_on_timeout(CLOCK, void *data)
{
    outcome = lorenz_end::timeout;
    alarm_cancel(static_cast<alarm *>(data));
    maincpu_loop_request_exit();
}

std::vector<std::string> program_names()
{
    std::vector<std::string> names;
    auto dir = test::shared_file("testdata/lorenz-2.15");
    if (!dir) {
        return names;
    }
    for (const auto &e : std::filesystem::directory_iterator(*dir)) {
        std::string name = e.path().filename().string();
        if (name.find('.') != std::string::npos) {
            continue; // the documents beside the programs
        }
        if (std::find(std::begin(raster_programs), std::end(raster_programs), name) != std::end(raster_programs)) {
            continue;
        }
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class LorenzProgram : public ::testing::TestWithParam<std::string> {};

TEST_P(LorenzProgram, Passes)
{
    auto path = test::shared_file("testdata/lorenz-2.15/" + GetParam());
    if (!path) {
        GTEST_SKIP() << "the CPU test suite is not in the shared folder";
    }
    auto prg = test::read_file_bytes(*path);
    ASSERT_GE(prg.size(), 3u);
    unsigned load = prg[0] | (prg[1] << 8);
    ASSERT_EQ(load, 0x0801u);

    test::cpu_harness_reset();
    mem_flat_install();
    mem_flat_clear();
    std::uint8_t *ram = mem_flat_ram();
    std::copy(prg.begin() + 2, prg.end(), ram + load);
    for (const auto &t : traps) {
        std::copy(std::begin(t.check), std::end(t.check), ram + t.address);
    }
    // The interrupt entry of the Kernal: save A, X, Y and go through the RAM vector at $0316 for
    // a BRK or $0314 for an IRQ (the branch tests use BRK).
    const std::uint8_t irq_entry[] = {0x48, 0x8A, 0x48, 0x98, 0x48, 0xBA, 0xBD, 0x04, 0x01, 0x29,
                                      0x10, 0xF0, 0x03, 0x6C, 0x16, 0x03, 0x6C, 0x14, 0x03};
    std::copy(std::begin(irq_entry), std::end(irq_entry), ram + 0xFF48);
    ram[0xFFFE] = 0x48;
    ram[0xFFFF] = 0xFF;
    ram[0xA002] = 0x74; // BASIC warm start vector, taken when a failure is answered with STOP
    ram[0xA003] = 0xA4;
    ram[0x0002] = 0x00; // "POKE 2,0": run in chain mode, so success loads the next program
    virtual_devices_enabled = 1;
    for (const auto &t : traps) {
        ASSERT_EQ(trap_insert(&t), 0);
        ASSERT_EQ(ram[t.address], 0x00) << t.name;
    }

    outcome = lorenz_end::none;
    printed.clear();
    alarm *timeout = alarm_create(maincpu_alarm_queue, "Timeout", stop_on_timeout, nullptr);
    timeout->data = timeout;
    alarm_set(timeout, 400000000);

    // "SYS 2070" with the stack as BASIC leaves it.
    maincpu_registers.pc = 0x0816;
    maincpu_registers.sp = 0xF6;
    maincpu_loop_run();

    alarm_free(timeout);
    for (const auto &t : traps) {
        trap_delete(&t);
    }
    EXPECT_EQ(static_cast<int>(outcome), static_cast<int>(lorenz_end::passed)) << "(1 passed, 2 failed, 3 exited, 4 timeout) output:\n" << printed;
}

INSTANTIATE_TEST_SUITE_P(Cpu, LorenzProgram, ::testing::ValuesIn(program_names()),
                         [](const ::testing::TestParamInfo<std::string> &p) { return p.param; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LorenzProgram);

} // namespace
} // namespace ktr
