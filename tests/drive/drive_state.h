// Everything of a drive a later instruction could see, and its clock: for tests that compare a drive run two ways.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "chips/via.h"
#include "core/interrupt.h"
#include "drive/drive.h"

namespace ktr::test {

// Copies a drive's clock, processor registers, interrupt state, RAM and both VIAs' registers into
// a plain value that owns its data, so a state taken from one run stays valid while the same
// context runs again. drive_state_of fills it, the defaulted comparison checks it member by
// member, and describe and PrintTo give the test framework readable text when two states differ.
struct drive_state {
    CLOCK clock = 0;
    std::array<unsigned, 8> registers{}; // PC, A, X, Y, SP, P, N, Z
    std::uint32_t opinfo = 0;
    CLOCK irq_clk = 0;
    std::uint32_t pending = 0;
    std::vector<std::uint8_t> ram;
    std::vector<std::uint8_t> via;
    bool operator==(const drive_state &) const = default;
};

inline drive_state drive_state_of(drive_context *c)
{
    drive_state s;
    s.clock = *c->clock;
    const cpu_registers &r = c->cpu.registers;
    s.registers = {r.pc, r.a, r.x, r.y, r.sp, r.p, r.n, r.z};
    s.opinfo = c->cpu.last_opcode_info;
    s.irq_clk = c->cpu.interrupts->irq_clk;
    s.pending = c->cpu.interrupts->global_pending_int;
    s.ram.assign(c->cpu_data.ram, c->cpu_data.ram + 0x800);
    // The bytes lie end to end, VIA 1's at 0 to 15 and VIA 2's at 16 to 31.
    for (via_context *v : {c->via1, c->via2}) {
        for (int reg = 0; reg < 16; ++reg) {
            s.via.push_back(via_register_peek(v, reg));
        }
    }
    return s;
}

inline std::string describe(const drive_state &s)
{
    char text[192];
    // N, Z, the RAM and the VIA registers are not in the text, so two unequal states can print
    // alike.
    std::snprintf(text, sizeof text,
                  "clock %u PC $%04X A $%02X X $%02X Y $%02X SP $%02X P $%02X op %u irq at %u pending %u",
                  static_cast<unsigned>(s.clock), s.registers[0], s.registers[1], s.registers[2], s.registers[3],
                  s.registers[4], s.registers[5], static_cast<unsigned>(s.opinfo), static_cast<unsigned>(s.irq_clk),
                  static_cast<unsigned>(s.pending));
    return text;
}

inline void PrintTo(const drive_state &s, std::ostream *out)
{
    *out << describe(s);
}

} // namespace ktr::test
