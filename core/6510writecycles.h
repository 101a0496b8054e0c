// The write cycles at the end of each 6510 instruction, which the processor completes before it
// yields the bus to a chip that pulls RDY: a chip stealing cycles needs them.
#pragma once

#include <cstdint>

namespace ktr {

struct cpu6510_write_cycle_table {
    std::uint8_t count[256];
};

// Stores and pushes end with one write cycle, read-modify-write instructions with two (the dummy
// write and the final write). BRK and JSR write in the middle of the instruction, so they count 0
// here and a caller places them itself.
constexpr cpu6510_write_cycle_table cpu6510_build_write_cycles()
{
    cpu6510_write_cycle_table t{};
    constexpr std::uint8_t one[] = {0x81, 0x85, 0x8D, 0x91, 0x95, 0x99, 0x9D,  // STA
                                    0x86, 0x8E, 0x96,                          // STX
                                    0x84, 0x8C, 0x94,                          // STY
                                    0x83, 0x87, 0x8F, 0x97,                    // SAX
                                    0x93, 0x9F, 0x9E, 0x9C, 0x9B,              // SHA, SHX, SHY, SHS
                                    0x48, 0x08};                               // PHA, PHP
    for (std::uint8_t op : one) {
        t.count[op] = 1;
    }
    constexpr std::uint8_t two[] = {
        0x06, 0x0E, 0x16, 0x1E, 0x26, 0x2E, 0x36, 0x3E, 0x46, 0x4E, 0x56, 0x5E,  // ASL, ROL, LSR
        0x66, 0x6E, 0x76, 0x7E, 0xC6, 0xCE, 0xD6, 0xDE, 0xE6, 0xEE, 0xF6, 0xFE,  // ROR, DEC, INC
        0x03, 0x07, 0x0F, 0x13, 0x17, 0x1B, 0x1F,                                // SLO
        0x23, 0x27, 0x2F, 0x33, 0x37, 0x3B, 0x3F,                                // RLA
        0x43, 0x47, 0x4F, 0x53, 0x57, 0x5B, 0x5F,                                // SRE
        0x63, 0x67, 0x6F, 0x73, 0x77, 0x7B, 0x7F,                                // RRA
        0xC3, 0xC7, 0xCF, 0xD3, 0xD7, 0xDB, 0xDF,                                // DCP
        0xE3, 0xE7, 0xEF, 0xF3, 0xF7, 0xFB, 0xFF,                                // ISB
    };
    for (std::uint8_t op : two) {
        t.count[op] = 2;
    }
    return t;
}

inline constexpr cpu6510_write_cycle_table cpu6510_write_cycles = cpu6510_build_write_cycles();

inline int cpu6510_opcode_write_cycles(unsigned opcode)
{
    return cpu6510_write_cycles.count[opcode & 0xFF];
}

} // namespace ktr
