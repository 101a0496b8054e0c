// The registers every processor module writes after its clock, in the same order for all three processors.
#pragma once

#include "core/maincpu.h"

#include <cstdint>

namespace ktr {

struct cpu_snapshot_registers {
    std::uint8_t a = 0;
    std::uint8_t x = 0;
    std::uint8_t y = 0;
    std::uint8_t sp = 0;
    std::uint16_t pc = 0;
    std::uint8_t status = 0;
};

inline cpu_snapshot_registers cpu_snapshot_capture(const cpu_registers &r)
{
    return {r.a, r.x, r.y, r.sp, static_cast<std::uint16_t>(r.pc), cpu_registers_status(r)};
}

inline void cpu_snapshot_apply(cpu_registers &r, const cpu_snapshot_registers &f)
{
    r.a = f.a;
    r.x = f.x;
    r.y = f.y;
    r.sp = f.sp;
    r.pc = f.pc;
    cpu_registers_set_status(r, f.status);
}

// A, X, Y, SP, PC, the status byte.
template <class Io>
void cpu_snapshot_register_fields(Io &io, cpu_snapshot_registers &f)
{
    io.u8(f.a);
    io.u8(f.x);
    io.u8(f.y);
    io.u8(f.sp);
    io.u16(f.pc);
    io.u8(f.status);
}

} // namespace ktr
