// Test fixture: the C64 machine without ROM files (the images are filled by the tests): processor
// objects, CIA1/CIA2, the VIC-II and the memory tables, and bounded runs of 6502 programs.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "c64/c64.h"
#include "c64/c64cia.h"
#include "c64/c64mem.h"
#include "chips/cia.h"
#include "core/bringup.h"
#include "core/maincpu.h"
#include "core/mem.h"
#include "core/resources.h"
#include "host/winhost.h"
#include "tests/support/test_support.h"
#include "vicii/vicii.h"

namespace ktr::test {

class C64Machine : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memset(c64mem_ram, 0, sizeof c64mem_ram);
        bringup_processor(&c64_machine_ops);
        maincpu_alloc_monitor_binding();
        maincpu_registers = cpu_registers{};
        maincpu_clock = 0;
        maincpu_rmw_active = 0;
        last_opcode_word = 0;
        vicii_set_machine_view(c64_vicii_machine_view());
        vicii_module_init(0);
        cia1_init(machine_cia1);
        cia2_init(machine_cia2);
        c64mem_build_tables();
        cia_chip_reset(machine_cia1);
        cia_chip_reset(machine_cia2);
        vicii_reset_chip();
    }

    void TearDown() override
    {
        c64_free_chip_contexts();
        vicii_module_shutdown();
        bringup_release_processor();
        winhost_set_debug_sink(nullptr, nullptr);
    }

    // Loads an assembled fixture (a PRG) at its load address; returns the load address.
    static unsigned load_fixture(const std::string &name)
    {
        std::vector<unsigned char> prg = read_file_bytes(asm_fixture(name));
        EXPECT_GE(prg.size(), 2u);
        if (prg.size() < 2) {
            return 0;
        }
        unsigned at = prg[0] | (prg[1] << 8);
        std::memcpy(c64mem_ram + at, prg.data() + 2, prg.size() - 2);
        return at;
    }

    struct run_limit {
        CLOCK limit;
        int previous_pc;
        bool stopped;
    };

    static int watch(std::uint16_t pc, CLOCK clk, void *data)
    {
        auto *r = static_cast<run_limit *>(data);
        if (pc == r->previous_pc) {
            r->stopped = true;
            return 1;
        }
        r->previous_pc = pc;
        return clk >= r->limit ? 1 : 0;
    }

    // Runs from pc until an instruction jumps to itself (true) or the cycle limit passes (false).
    static bool run_to_self_loop(std::uint16_t pc, CLOCK cycles)
    {
        maincpu_registers = cpu_registers{};
        maincpu_registers.pc = pc;
        maincpu_registers.sp = 0xFF;
        maincpu_registers.p = P_INTERRUPT;
        run_limit r{maincpu_clock + cycles, -1, false};
        maincpu_loop_run_watched(watch, &r);
        return r.stopped;
    }
};

// Collects every log line while alive.
struct log_capture {
    std::vector<std::string> lines;
    log_capture() { winhost_set_debug_sink(sink, this); }
    ~log_capture() { winhost_set_debug_sink(nullptr, nullptr); }
    log_capture(const log_capture &) = delete;
    log_capture &operator=(const log_capture &) = delete;
    static void sink(const char *line, void *context) { static_cast<log_capture *>(context)->lines.emplace_back(line); }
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

} // namespace ktr::test
