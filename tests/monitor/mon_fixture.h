// A monitor over a bare 64 KB memory and one register record, with its output captured: the
// monitor's commands can be run line by line without a machine.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/maincpu.h"
#include "monitor/mon.h"
#include "monitor/mon_break.h"
#include "monitor/mon_cpu.h"
#include "monitor/mon_lang.h"
#include "monitor/mon_machine.h"

namespace ktr::test {

// The binding points at the registers and clock of the same object, so a copy would still refer to
// the original.
struct fake_cpu {
    std::uint8_t ram[0x10000] = {};
    cpu_registers regs;
    CLOCK clock = 100;
    monitor_binding binding;
    // The last value given to toggle_watchpoints, or -1 before the first call.
    int watching = -1;
};

// Globals, because the bindings take plain function pointers: their lambdas cannot capture an
// object.
inline fake_cpu computer, drive9;
inline std::string mon_output;

class Monitor : public ::testing::Test {
protected:
    // Some tests call this again between rows to start from a fresh monitor, so it must work more
    // than once within a test.
    void SetUp() override
    {
        std::memset(computer.ram, 0, sizeof computer.ram);
        computer.regs = {};
        bind(&computer, [](int, std::uint16_t a) { return computer.ram[a]; },
             [](int, std::uint16_t a, std::uint8_t v) { computer.ram[a] = v; },
             [](int on, void *) { computer.watching = on; });
        bind(&drive9, [](int, std::uint16_t a) { return drive9.ram[a]; },
             [](int, std::uint16_t a, std::uint8_t v) { drive9.ram[a] = v; }, nullptr);
        mon_6502_fill_support(&cpu);
        // Built for every test: the support record belongs to this test's fixture.
        const mon_cpu_support *const list[] = {&cpu, nullptr};
        monitor_binding *const drives[4] = {nullptr, &drive9.binding, nullptr, nullptr};
        mon_setup(&computer.binding, drives, list);
        script = {};
        script.sink = [](const char *text, void *) { mon_output += text; };
        mon_script_attach(&script);
        mon_machine_hooks = {};
        // Cleared last, to drop anything the set-up itself printed.
        mon_output.clear();
    }
    void TearDown() override
    {
        // Index 1 is drive 9, since the indexes count from unit 8.
        mon_register_drive_binding(1, nullptr);
        mon_set_ui_hooks({});
    }
    static void bind(fake_cpu *c, std::uint8_t (*read)(int, std::uint16_t),
                     void (*write)(int, std::uint16_t, std::uint8_t), void (*watch)(int, void *))
    {
        c->binding = {};
        c->binding.registers = &c->regs;
        c->binding.clk = &c->clock;
        c->binding.mem_bank_read = read;
        // Plain memory has no side effects on reading, so the peek can share the read function.
        c->binding.mem_bank_peek = read;
        c->binding.mem_bank_write = write;
        c->binding.toggle_watchpoints = watch;
    }
    // The monitor's output for one command line.
    std::string run(const std::string &line)
    {
        // The text is returned as a copy and also stays in mon_output until the next run.
        mon_output.clear();
        mon_run_command_line(line.c_str());
        return mon_output;
    }
    mon_cpu_support cpu;
    mon_script script;
};

inline int count_of(const std::string &text, const std::string &part)
{
    // The search moves on by one character, so overlapping matches count: "aa" is found twice in
    // "aaa".
    int n = 0;
    for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) {
        ++n;
    }
    return n;
}

inline std::string first_line(const std::string &text)
{
    // Without a line end, find gives npos and the whole text is returned.
    return text.substr(0, text.find('\n'));
}

} // namespace ktr::test
