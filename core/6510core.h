// 6510 instruction set: the straight-line code of all 256 opcodes, expanded inside a processor loop.
//
// Included by the loop's function body, which provides the registers (reg_a, reg_x, reg_y,
// reg_sp, reg_p, flag_n, flag_z, reg_pc), the fetched opcode bytes (p1, p2), the clock lvalue
// CLK, the access macros LOAD, STORE, LOAD_ZP, STORE_ZP, LOAD_ZP_TAB, STORE_ZP_TAB, PUSH, PULL,
// the RMW_STORE, STORE_ZP_RMW, JUMP, STATUS_BYTE and LOAD_STATUS steps and the labels do_brk
// and do_jam.
//
// Clock placement: an instruction starting at clock T makes the read of its cycle k at T + k and
// the write of cycle k at T + k + 1. Each case first charges its fetch cycles (2, or 3 for opcodes
// with two operand bytes), then advances the clock to each access in turn. A read-modify-write
// instruction makes only its final write, with maincpu_rmw_active set; handlers that must see the
// processor's earlier write of the old value make it themselves.
//
// Sequential PC increments are not reduced to 16 bits: a PC past $FFFF fails the fast-fetch test,
// and the loop's slow path wraps it and re-derives the fetch pointers.

#define SET_NZ(v) (flag_n = flag_z = static_cast<std::uint8_t>(v))
#define SET_C(c) (reg_p = static_cast<std::uint8_t>((reg_p & ~P_CARRY) | ((c) ? P_CARRY : 0)))
#define SET_V(c) (reg_p = static_cast<std::uint8_t>((reg_p & ~P_OVERFLOW) | ((c) ? P_OVERFLOW : 0)))
#define DO_ADC(val)                                                                              \
    do {                                                                                         \
        unsigned m_ = (val);                                                                     \
        unsigned a_ = reg_a;                                                                     \
        unsigned c_ = reg_p & P_CARRY;                                                           \
        if (!(reg_p & P_DECIMAL)) {                                                              \
            unsigned r_ = a_ + m_ + c_;                                                          \
            SET_C(r_ > 0xFF);                                                                    \
            SET_V((~(a_ ^ m_) & (a_ ^ r_)) & 0x80);                                              \
            reg_a = static_cast<std::uint8_t>(r_);                                               \
            SET_NZ(reg_a);                                                                       \
        } else {                                                                                 \
            unsigned lo_ = (a_ & 0x0F) + (m_ & 0x0F) + c_;                                       \
            if (lo_ > 9) {                                                                       \
                lo_ += 6;                                                                        \
            }                                                                                    \
            unsigned t_ = (lo_ & 0x0F) + (a_ & 0xF0) + (m_ & 0xF0) + (lo_ > 0x0F ? 0x10 : 0);    \
            flag_z = static_cast<std::uint8_t>(a_ + m_ + c_);                                    \
            flag_n = static_cast<std::uint8_t>(t_);                                              \
            SET_V(((a_ ^ t_) & 0x80) && !((a_ ^ m_) & 0x80));                                    \
            if ((t_ & 0x1F0) > 0x90) {                                                           \
                t_ += 0x60;                                                                      \
            }                                                                                    \
            SET_C((t_ & 0xFF0) > 0xF0);                                                          \
            reg_a = static_cast<std::uint8_t>(t_);                                               \
        }                                                                                        \
    } while (0)

#define DO_SBC(val)                                                                              \
    do {                                                                                         \
        unsigned m_ = (val);                                                                     \
        unsigned a_ = reg_a;                                                                     \
        unsigned b_ = (reg_p & P_CARRY) ? 0 : 1;                                                 \
        unsigned r_ = a_ - m_ - b_;                                                              \
        SET_C(!(r_ & 0x80000000u));                                                              \
        SET_NZ(r_);                                                                              \
        SET_V(((a_ ^ r_) & 0x80) && ((a_ ^ m_) & 0x80));                                         \
        if (!(reg_p & P_DECIMAL)) {                                                              \
            reg_a = static_cast<std::uint8_t>(r_);                                               \
        } else {                                                                                 \
            unsigned lo_ = (a_ & 0x0F) - (m_ & 0x0F) - b_;                                       \
            unsigned t_;                                                                         \
            if (lo_ & 0x10) {                                                                    \
                t_ = ((lo_ - 6) & 0x0F) | ((a_ & 0xF0) - (m_ & 0xF0) - 0x10);                    \
            } else {                                                                             \
                t_ = (lo_ & 0x0F) | ((a_ & 0xF0) - (m_ & 0xF0));                                 \
            }                                                                                    \
            if (t_ & 0x100) {                                                                    \
                t_ -= 0x60;                                                                      \
            }                                                                                    \
            reg_a = static_cast<std::uint8_t>(t_);                                               \
        }                                                                                        \
    } while (0)

#define DO_CMP(reg, val)                                                                         \
    do {                                                                                         \
        unsigned m_ = (val);                                                                     \
        unsigned r_ = static_cast<unsigned>(reg) - m_;                                           \
        SET_C(static_cast<unsigned>(reg) >= m_);                                                 \
        SET_NZ(r_);                                                                              \
    } while (0)

#define DO_ASL(v)                                                                                \
    do {                                                                                         \
        SET_C((v) & 0x80);                                                                       \
        (v) = static_cast<std::uint8_t>((v) << 1);                                               \
        SET_NZ(v);                                                                               \
    } while (0)
#define DO_LSR(v)                                                                                \
    do {                                                                                         \
        SET_C((v) & 0x01);                                                                       \
        (v) = static_cast<std::uint8_t>((v) >> 1);                                               \
        SET_NZ(v);                                                                               \
    } while (0)
#define DO_ROL(v)                                                                                \
    do {                                                                                         \
        unsigned c_ = reg_p & P_CARRY;                                                           \
        SET_C((v) & 0x80);                                                                       \
        (v) = static_cast<std::uint8_t>(((v) << 1) | c_);                                        \
        SET_NZ(v);                                                                               \
    } while (0)
#define DO_ROR(v)                                                                                \
    do {                                                                                         \
        unsigned c_ = reg_p & P_CARRY;                                                           \
        SET_C((v) & 0x01);                                                                       \
        (v) = static_cast<std::uint8_t>(((v) >> 1) | (c_ << 7));                                 \
        SET_NZ(v);                                                                               \
    } while (0)

#define DO_SBX(val)                                                                              \
    do {                                                                                         \
        unsigned t_ = reg_a & reg_x;                                                             \
        unsigned m_ = (val);                                                                     \
        SET_C(t_ >= m_);                                                                         \
        reg_x = static_cast<std::uint8_t>(t_ - m_);                                              \
        SET_NZ(reg_x);                                                                           \
    } while (0)

#define DO_ARR(val)                                                                              \
    do {                                                                                         \
        unsigned a_ = reg_a & (val);                                                             \
        unsigned c_ = reg_p & P_CARRY;                                                           \
        unsigned t_ = (a_ >> 1) | (c_ << 7);                                                     \
        if (!(reg_p & P_DECIMAL)) {                                                              \
            reg_a = static_cast<std::uint8_t>(t_);                                               \
            SET_NZ(t_);                                                                          \
            SET_C(t_ & 0x40);                                                                    \
            SET_V(((t_ >> 6) ^ (t_ >> 5)) & 1);                                                  \
        } else {                                                                                 \
            flag_n = static_cast<std::uint8_t>(c_ << 7);                                         \
            flag_z = static_cast<std::uint8_t>(t_);                                              \
            SET_V((t_ ^ a_) & 0x40);                                                             \
            if ((a_ & 0x0F) + (a_ & 0x01) > 5) {                                                 \
                t_ = (t_ & 0xF0) | ((t_ + 6) & 0x0F);                                            \
            }                                                                                    \
            if ((a_ & 0xF0) + (a_ & 0x10) > 0x50) {                                              \
                t_ = (t_ + 0x60) & 0xFF;                                                         \
                SET_C(1);                                                                        \
            } else {                                                                             \
                SET_C(0);                                                                        \
            }                                                                                    \
            reg_a = static_cast<std::uint8_t>(t_);                                               \
        }                                                                                        \
    } while (0)

// Read addressing modes; the clock is at T + 2 (one operand byte) or T + 3 (two) on entry.
#define READ_ABS_INDEXED(v, idx)                                                                 \
    do {                                                                                         \
        std::uint32_t base_ = p1 | (p2 << 8);                                                    \
        std::uint32_t ea_ = base_ + (idx);                                                       \
        if ((base_ & 0xFF) + (idx) > 0xFF) {                                                     \
            LOAD((base_ & 0xFF00) | (ea_ & 0xFF));                                               \
            CLK += 1;                                                                            \
        }                                                                                        \
        (v) = LOAD(ea_);                                                                         \
        CLK += 1;                                                                                \
    } while (0)

#define IND_X_ADDRESS() \
    (LOAD_ZP((p1 + reg_x) & 0xFF) | (LOAD_ZP((p1 + reg_x + 1) & 0xFF) << 8))
#define IND_Y_BASE() (LOAD_ZP(p1) | (LOAD_ZP((p1 + 1) & 0xFF) << 8))

#define READ_IND_X(v)                                                                            \
    do {                                                                                         \
        std::uint32_t ea_ = IND_X_ADDRESS();                                                     \
        CLK += 3;                                                                                \
        (v) = LOAD(ea_);                                                                         \
        CLK += 1;                                                                                \
    } while (0)

#define READ_IND_Y(v)                                                                            \
    do {                                                                                         \
        std::uint32_t base_ = IND_Y_BASE();                                                      \
        std::uint32_t ea_ = base_ + reg_y;                                                       \
        CLK += 2;                                                                                \
        if ((base_ & 0xFF) + reg_y > 0xFF) {                                                     \
            LOAD((base_ & 0xFF00) | (ea_ & 0xFF));                                               \
            CLK += 1;                                                                            \
        }                                                                                        \
        (v) = LOAD(ea_);                                                                         \
        CLK += 1;                                                                                \
    } while (0)

// Write addressing modes.
#define WRITE_ABS_INDEXED(val, idx)                                                              \
    do {                                                                                         \
        std::uint32_t base_ = p1 | (p2 << 8);                                                    \
        std::uint32_t ea_ = base_ + (idx);                                                       \
        LOAD((base_ & 0xFF00) | (ea_ & 0xFF));                                                   \
        CLK += 2;                                                                                \
        STORE(ea_, (val));                                                                       \
    } while (0)

#define WRITE_IND_X(val)                                                                         \
    do {                                                                                         \
        std::uint32_t ea_ = IND_X_ADDRESS();                                                     \
        CLK += 4;                                                                                \
        STORE(ea_, (val));                                                                       \
    } while (0)

#define WRITE_IND_Y(val)                                                                         \
    do {                                                                                         \
        std::uint32_t base_ = IND_Y_BASE();                                                      \
        std::uint32_t ea_ = base_ + reg_y;                                                       \
        CLK += 2;                                                                                \
        LOAD((base_ & 0xFF00) | (ea_ & 0xFF));                                                   \
        CLK += 2;                                                                                \
        STORE(ea_, (val));                                                                       \
    } while (0)

// Read-modify-write modes: one read, the operation, one write of the new value at the end.
#define RMW_ZP(op)                                                                               \
    do {                                                                                         \
        std::uint32_t ea_ = p1;                                                                  \
        std::uint8_t v = LOAD_ZP(ea_);                                                           \
        op;                                                                                      \
        CLK += 3;                                                                                \
        STORE_ZP_RMW(ea_, v);                                                                    \
    } while (0)
#define RMW_ZP_X(op)                                                                             \
    do {                                                                                         \
        std::uint32_t ea_ = (p1 + reg_x) & 0xFF;                                                 \
        std::uint8_t v = LOAD_ZP(ea_);                                                           \
        op;                                                                                      \
        CLK += 4;                                                                                \
        STORE_ZP_RMW(ea_, v);                                                                    \
    } while (0)
// DEC zp,X and DCP zp,X read through the page-$00 table entry.
#define RMW_ZP_X_TAB(op)                                                                         \
    do {                                                                                         \
        std::uint32_t ea_ = (p1 + reg_x) & 0xFF;                                                 \
        std::uint8_t v = LOAD_ZP_TAB(ea_);                                                       \
        op;                                                                                      \
        CLK += 4;                                                                                \
        STORE_ZP_RMW(ea_, v);                                                                    \
    } while (0)
#define RMW_ABS(op)                                                                              \
    do {                                                                                         \
        std::uint32_t ea_ = p1 | (p2 << 8);                                                      \
        std::uint8_t v = LOAD(ea_);                                                              \
        op;                                                                                      \
        CLK += 3;                                                                                \
        RMW_STORE(ea_, v);                                                                       \
    } while (0)
#define RMW_ABS_INDEXED(op, idx)                                                                 \
    do {                                                                                         \
        std::uint32_t base_ = p1 | (p2 << 8);                                                    \
        std::uint32_t ea_ = base_ + (idx);                                                       \
        LOAD((base_ & 0xFF00) | (ea_ & 0xFF));                                                   \
        CLK += 1;                                                                                \
        std::uint8_t v = LOAD(ea_);                                                              \
        op;                                                                                      \
        CLK += 3;                                                                                \
        RMW_STORE(ea_, v);                                                                       \
    } while (0)
#define RMW_ABS_X(op) RMW_ABS_INDEXED(op, reg_x)
#define RMW_ABS_Y(op) RMW_ABS_INDEXED(op, reg_y)
#define RMW_IND_X(op)                                                                            \
    do {                                                                                         \
        std::uint32_t ea_ = IND_X_ADDRESS();                                                     \
        CLK += 3;                                                                                \
        std::uint8_t v = LOAD(ea_);                                                              \
        op;                                                                                      \
        CLK += 3;                                                                                \
        RMW_STORE(ea_, v);                                                                       \
    } while (0)
#define RMW_IND_Y(op)                                                                            \
    do {                                                                                         \
        std::uint32_t base_ = IND_Y_BASE();                                                      \
        std::uint32_t ea_ = base_ + reg_y;                                                       \
        CLK += 2;                                                                                \
        LOAD((base_ & 0xFF00) | (ea_ & 0xFF));                                                   \
        CLK += 1;                                                                                \
        std::uint8_t v = LOAD(ea_);                                                              \
        op;                                                                                      \
        CLK += 3;                                                                                \
        RMW_STORE(ea_, v);                                                                       \
    } while (0)

// Branches: the dummy read of the next opcode's address, and a second one when the target lies
// in another page. A taken branch within the page delays interrupts by one cycle.
#define BRANCH(cond)                                                                             \
    do {                                                                                         \
        if (cond) {                                                                              \
            std::uint32_t next_ = (reg_pc + 2) & 0xFFFF;                                         \
            std::uint32_t target_ = (next_ + static_cast<std::int8_t>(p1)) & 0xFFFF;             \
            LOAD(next_);                                                                         \
            CLK += 1;                                                                            \
            if ((target_ ^ next_) & 0xFF00) {                                                    \
                LOAD((next_ & 0xFF00) | (target_ & 0xFF));                                       \
                CLK += 1;                                                                        \
            } else {                                                                             \
                last_opcode_word |= OPINFO_BRANCH_DELAY;                                         \
            }                                                                                    \
            JUMP(target_);                                                                       \
        } else {                                                                                 \
            reg_pc += 2;                                                                         \
        }                                                                                        \
    } while (0)

// The unstable stores SHA, SHX, SHY and SHS: the value is ANDed with the high byte of the
// address plus one, and a page crossing puts the value into the high byte of the address.
#define STORE_UNSTABLE_ABS(src, idx)                                                             \
    do {                                                                                         \
        std::uint32_t base_ = p1 | (p2 << 8);                                                    \
        std::uint32_t ea_ = base_ + (idx);                                                       \
        std::uint8_t val_ = static_cast<std::uint8_t>((src) & (((ea_ >> 8) + 1) & 0xFF));        \
        std::uint32_t addr_ = ea_;                                                               \
        if ((base_ & 0xFF) + (idx) > 0xFF) {                                                     \
            addr_ = (static_cast<std::uint32_t>(val_) << 8) | (ea_ & 0xFF);                      \
        }                                                                                        \
        LOAD((base_ & 0xFF00) | (ea_ & 0xFF));                                                   \
        CLK += 2;                                                                                \
        STORE(addr_, val_);                                                                      \
    } while (0)

#define STORE_SHA_IND_Y()                                                                        \
    do {                                                                                         \
        std::uint32_t lo_ = LOAD_ZP(p1);                                                         \
        std::uint32_t hi_ = LOAD_ZP((p1 + 1) & 0xFF);                                            \
        std::uint32_t base_ = lo_ | (hi_ << 8);                                                  \
        std::uint32_t ea_ = base_ + reg_y;                                                       \
        std::uint8_t val_ = static_cast<std::uint8_t>(reg_a & reg_x & ((hi_ + 1) & 0xFF));       \
        std::uint32_t addr_ = ea_;                                                               \
        if ((base_ & 0xFF) + reg_y > 0xFF) {                                                     \
            addr_ = (static_cast<std::uint32_t>(val_) << 8) | (ea_ & 0xFF);                      \
        }                                                                                        \
        CLK += 2;                                                                                \
        LOAD((base_ & 0xFF00) | (ea_ & 0xFF));                                                   \
        CLK += 2;                                                                                \
        STORE(addr_, val_);                                                                      \
    } while (0)

// The opcodes. Every case leaves the clock at T + its cycle count.
switch (op) {
case 0x00: {
    CLK += 2; goto do_brk;
}
case 0x01: {
    CLK += 2; std::uint8_t v; READ_IND_X(v); reg_a |= v; SET_NZ(reg_a); reg_pc += 2;
    break;
}
case 0x02: {
    CLK += 2; goto do_jam;
}
case 0x03: {
    CLK += 2; RMW_IND_X(DO_ASL(v); reg_a |= v; SET_NZ(reg_a);); reg_pc += 2;
    break;
}
case 0x04: {
    CLK += 2; CLK += 1; reg_pc += 2;
    break;
}
case 0x05: {
    CLK += 2; std::uint8_t v = LOAD_ZP(p1); CLK += 1; reg_a |= v; SET_NZ(reg_a); reg_pc += 2;
    break;
}
case 0x06: {
    CLK += 2; RMW_ZP(DO_ASL(v);); reg_pc += 2;
    break;
}
case 0x07: {
    CLK += 2; RMW_ZP(DO_ASL(v); reg_a |= v; SET_NZ(reg_a);); reg_pc += 2;
    break;
}
case 0x08: {
    CLK += 2; PUSH(STATUS_BYTE() | P_BREAK); CLK += 1; reg_pc += 1;
    break;
}
case 0x09: {
    CLK += 2; std::uint8_t v = static_cast<std::uint8_t>(p1); reg_a |= v; SET_NZ(reg_a); reg_pc += 2;
    break;
}
case 0x0A: {
    CLK += 2; DO_ASL(reg_a); reg_pc += 1;
    break;
}
case 0x0B: {
    CLK += 2; std::uint8_t v = static_cast<std::uint8_t>(p1); reg_a &= v; SET_NZ(reg_a); SET_C(reg_a >> 7); reg_pc += 2;
    break;
}
case 0x0C: {
    CLK += 3; std::uint8_t v = LOAD(p1 | (p2 << 8)); CLK += 1; (void)v; reg_pc += 3;
    break;
}
case 0x0D: {
    CLK += 3; std::uint8_t v = LOAD(p1 | (p2 << 8)); CLK += 1; reg_a |= v; SET_NZ(reg_a); reg_pc += 3;
    break;
}
case 0x0E: {
    CLK += 3; RMW_ABS(DO_ASL(v);); reg_pc += 3;
    break;
}
case 0x0F: {
    CLK += 3; RMW_ABS(DO_ASL(v); reg_a |= v; SET_NZ(reg_a);); reg_pc += 3;
    break;
}
case 0x10: {
    CLK += 2; BRANCH(!(flag_n & 0x80));
    break;
}
case 0x11: {
    CLK += 2; std::uint8_t v; READ_IND_Y(v); reg_a |= v; SET_NZ(reg_a); reg_pc += 2;
    break;
}
case 0x12: {
    CLK += 2; goto do_jam;
}
case 0x13: {
    CLK += 2; RMW_IND_Y(DO_ASL(v); reg_a |= v; SET_NZ(reg_a);); reg_pc += 2;
    break;
}
case 0x14: {
    CLK += 2; CLK += 2; reg_pc += 2;
    break;
}
case 0x15: {
    CLK += 2; std::uint8_t v = LOAD_ZP((p1 + reg_x) & 0xFF); CLK += 2; reg_a |= v; SET_NZ(reg_a); reg_pc += 2;
    break;
}
case 0x16: {
    CLK += 2; RMW_ZP_X(DO_ASL(v);); reg_pc += 2;
    break;
}
case 0x17: {
    CLK += 2; RMW_ZP_X(DO_ASL(v); reg_a |= v; SET_NZ(reg_a);); reg_pc += 2;
    break;
}
case 0x18: {
    CLK += 2; reg_p &= ~P_CARRY; reg_pc += 1;
    break;
}
case 0x19: {
    CLK += 3; std::uint8_t v; READ_ABS_INDEXED(v, reg_y); reg_a |= v; SET_NZ(reg_a); reg_pc += 3;
    break;
}
case 0x1A: {
    CLK += 2; reg_pc += 1;
    break;
}
case 0x1B: {
    CLK += 3; RMW_ABS_Y(DO_ASL(v); reg_a |= v; SET_NZ(reg_a);); reg_pc += 3;
    break;
}
case 0x1C: {
    CLK += 3; std::uint8_t v; READ_ABS_INDEXED(v, reg_x); (void)v; reg_pc += 3;
    break;
}
case 0x1D: {
    CLK += 3; std::uint8_t v; READ_ABS_INDEXED(v, reg_x); reg_a |= v; SET_NZ(reg_a); reg_pc += 3;
    break;
}
case 0x1E: {
    CLK += 3; RMW_ABS_X(DO_ASL(v);); reg_pc += 3;
    break;
}
case 0x1F: {
    CLK += 3; RMW_ABS_X(DO_ASL(v); reg_a |= v; SET_NZ(reg_a);); reg_pc += 3;
    break;
}
case 0x20: {
    CLK += 2; { std::uint32_t ret = (reg_pc + 2) & 0xFFFF; PUSH(static_cast<std::uint8_t>(ret >> 8)); PUSH(static_cast<std::uint8_t>(ret)); CLK += 3; std::uint32_t hi = LOAD(reg_pc + 2); CLK += 1; JUMP(p1 | (hi << 8)); }
    break;
}
case 0x21: {
    CLK += 2; std::uint8_t v; READ_IND_X(v); reg_a &= v; SET_NZ(reg_a); reg_pc += 2;
    break;
}
case 0x22: {
    CLK += 2; goto do_jam;
}
case 0x23: {
    CLK += 2; RMW_IND_X(DO_ROL(v); reg_a &= v; SET_NZ(reg_a);); reg_pc += 2;
    break;
}
case 0x24: {
    CLK += 2; std::uint8_t v = LOAD_ZP(p1); CLK += 1; flag_n = v; flag_z = reg_a & v; reg_p = (reg_p & ~P_OVERFLOW) | (v & P_OVERFLOW); reg_pc += 2;
    break;
}
case 0x25: {
    CLK += 2; std::uint8_t v = LOAD_ZP(p1); CLK += 1; reg_a &= v; SET_NZ(reg_a); reg_pc += 2;
    break;
}
case 0x26: {
    CLK += 2; RMW_ZP(DO_ROL(v);); reg_pc += 2;
    break;
}
case 0x27: {
    CLK += 2; RMW_ZP(DO_ROL(v); reg_a &= v; SET_NZ(reg_a);); reg_pc += 2;
    break;
}
case 0x28: {
    CLK += 2; { std::uint8_t old_i = reg_p & P_INTERRUPT; LOAD_STATUS(PULL()); if (!old_i && (reg_p & P_INTERRUPT)) { last_opcode_word |= OPINFO_I_SET; } if (old_i && !(reg_p & P_INTERRUPT)) { last_opcode_word |= OPINFO_I_CLEARED; } } CLK += 2; reg_pc += 1;
    break;
}
case 0x29: {
    CLK += 2; std::uint8_t v = static_cast<std::uint8_t>(p1); reg_a &= v; SET_NZ(reg_a); reg_pc += 2;
    break;
}
case 0x2A: {
    CLK += 2; DO_ROL(reg_a); reg_pc += 1;
    break;
}
case 0x2B: {
    CLK += 2; std::uint8_t v = static_cast<std::uint8_t>(p1); reg_a &= v; SET_NZ(reg_a); SET_C(reg_a >> 7); reg_pc += 2;
    break;
}
case 0x2C: {
    CLK += 3; std::uint8_t v = LOAD(p1 | (p2 << 8)); CLK += 1; flag_n = v; flag_z = reg_a & v; reg_p = (reg_p & ~P_OVERFLOW) | (v & P_OVERFLOW); reg_pc += 3;
    break;
}
case 0x2D: {
    CLK += 3; std::uint8_t v = LOAD(p1 | (p2 << 8)); CLK += 1; reg_a &= v; SET_NZ(reg_a); reg_pc += 3;
    break;
}
case 0x2E: {
    CLK += 3; RMW_ABS(DO_ROL(v);); reg_pc += 3;
    break;
}
case 0x2F: {
    CLK += 3; RMW_ABS(DO_ROL(v); reg_a &= v; SET_NZ(reg_a);); reg_pc += 3;
    break;
}
case 0x30: {
    CLK += 2; BRANCH((flag_n & 0x80));
    break;
}
case 0x31: {
    CLK += 2; std::uint8_t v; READ_IND_Y(v); reg_a &= v; SET_NZ(reg_a); reg_pc += 2;
    break;
}
case 0x32: {
    CLK += 2; goto do_jam;
}
case 0x33: {
    CLK += 2; RMW_IND_Y(DO_ROL(v); reg_a &= v; SET_NZ(reg_a);); reg_pc += 2;
    break;
}
case 0x34: {
    CLK += 2; CLK += 2; reg_pc += 2;
    break;
}
case 0x35: {
    CLK += 2; std::uint8_t v = LOAD_ZP((p1 + reg_x) & 0xFF); CLK += 2; reg_a &= v; SET_NZ(reg_a); reg_pc += 2;
    break;
}
case 0x36: {
    CLK += 2; RMW_ZP_X(DO_ROL(v);); reg_pc += 2;
    break;
}
case 0x37: {
    CLK += 2; RMW_ZP_X(DO_ROL(v); reg_a &= v; SET_NZ(reg_a);); reg_pc += 2;
    break;
}
case 0x38: {
    CLK += 2; reg_p |= P_CARRY; reg_pc += 1;
    break;
}
case 0x39: {
    CLK += 3; std::uint8_t v; READ_ABS_INDEXED(v, reg_y); reg_a &= v; SET_NZ(reg_a); reg_pc += 3;
    break;
}
case 0x3A: {
    CLK += 2; reg_pc += 1;
    break;
}
case 0x3B: {
    CLK += 3; RMW_ABS_Y(DO_ROL(v); reg_a &= v; SET_NZ(reg_a);); reg_pc += 3;
    break;
}
case 0x3C: {
    CLK += 3; std::uint8_t v; READ_ABS_INDEXED(v, reg_x); (void)v; reg_pc += 3;
    break;
}
case 0x3D: {
    CLK += 3; std::uint8_t v; READ_ABS_INDEXED(v, reg_x); reg_a &= v; SET_NZ(reg_a); reg_pc += 3;
    break;
}
case 0x3E: {
    CLK += 3; RMW_ABS_X(DO_ROL(v);); reg_pc += 3;
    break;
}
case 0x3F: {
    CLK += 3; RMW_ABS_X(DO_ROL(v); reg_a &= v; SET_NZ(reg_a);); reg_pc += 3;
    break;
}
case 0x40: {
    CLK += 2; { LOAD_STATUS(PULL()); std::uint32_t lo = PULL(); std::uint32_t hi = PULL(); CLK += 4; JUMP(lo | (hi << 8)); }
    break;
}
case 0x41: {
    CLK += 2; std::uint8_t v; READ_IND_X(v); reg_a ^= v; SET_NZ(reg_a); reg_pc += 2;
    break;
}
case 0x42: {
    CLK += 2; goto do_jam;
}
case 0x43: {
    CLK += 2; RMW_IND_X(DO_LSR(v); reg_a ^= v; SET_NZ(reg_a);); reg_pc += 2;
    break;
}
case 0x44: {
    CLK += 2; CLK += 1; reg_pc += 2;
    break;
}
case 0x45: {
    CLK += 2; std::uint8_t v = LOAD_ZP(p1); CLK += 1; reg_a ^= v; SET_NZ(reg_a); reg_pc += 2;
    break;
}
case 0x46: {
    CLK += 2; RMW_ZP(DO_LSR(v);); reg_pc += 2;
    break;
}
case 0x47: {
    CLK += 2; RMW_ZP(DO_LSR(v); reg_a ^= v; SET_NZ(reg_a);); reg_pc += 2;
    break;
}
case 0x48: {
    CLK += 2; PUSH(reg_a); CLK += 1; reg_pc += 1;
    break;
}
case 0x49: {
    CLK += 2; std::uint8_t v = static_cast<std::uint8_t>(p1); reg_a ^= v; SET_NZ(reg_a); reg_pc += 2;
    break;
}
case 0x4A: {
    CLK += 2; DO_LSR(reg_a); reg_pc += 1;
    break;
}
case 0x4B: {
    CLK += 2; std::uint8_t v = static_cast<std::uint8_t>(p1); reg_a &= v; SET_C(reg_a & 1); reg_a >>= 1; SET_NZ(reg_a); reg_pc += 2;
    break;
}
case 0x4C: {
    CLK += 3; JUMP(p1 | (p2 << 8));
    break;
}
case 0x4D: {
    CLK += 3; std::uint8_t v = LOAD(p1 | (p2 << 8)); CLK += 1; reg_a ^= v; SET_NZ(reg_a); reg_pc += 3;
    break;
}
case 0x4E: {
    CLK += 3; RMW_ABS(DO_LSR(v);); reg_pc += 3;
    break;
}
case 0x4F: {
    CLK += 3; RMW_ABS(DO_LSR(v); reg_a ^= v; SET_NZ(reg_a);); reg_pc += 3;
    break;
}
case 0x50: {
    CLK += 2; BRANCH(!(reg_p & P_OVERFLOW));
    break;
}
case 0x51: {
    CLK += 2; std::uint8_t v; READ_IND_Y(v); reg_a ^= v; SET_NZ(reg_a); reg_pc += 2;
    break;
}
case 0x52: {
    CLK += 2; goto do_jam;
}
case 0x53: {
    CLK += 2; RMW_IND_Y(DO_LSR(v); reg_a ^= v; SET_NZ(reg_a);); reg_pc += 2;
    break;
}
case 0x54: {
    CLK += 2; CLK += 2; reg_pc += 2;
    break;
}
case 0x55: {
    CLK += 2; std::uint8_t v = LOAD_ZP((p1 + reg_x) & 0xFF); CLK += 2; reg_a ^= v; SET_NZ(reg_a); reg_pc += 2;
    break;
}
case 0x56: {
    CLK += 2; RMW_ZP_X(DO_LSR(v);); reg_pc += 2;
    break;
}
case 0x57: {
    CLK += 2; RMW_ZP_X(DO_LSR(v); reg_a ^= v; SET_NZ(reg_a);); reg_pc += 2;
    break;
}
case 0x58: {
    CLK += 2; if (reg_p & P_INTERRUPT) { last_opcode_word |= OPINFO_I_CLEARED; } reg_p &= ~P_INTERRUPT; reg_pc += 1;
    break;
}
case 0x59: {
    CLK += 3; std::uint8_t v; READ_ABS_INDEXED(v, reg_y); reg_a ^= v; SET_NZ(reg_a); reg_pc += 3;
    break;
}
case 0x5A: {
    CLK += 2; reg_pc += 1;
    break;
}
case 0x5B: {
    CLK += 3; RMW_ABS_Y(DO_LSR(v); reg_a ^= v; SET_NZ(reg_a);); reg_pc += 3;
    break;
}
case 0x5C: {
    CLK += 3; std::uint8_t v; READ_ABS_INDEXED(v, reg_x); (void)v; reg_pc += 3;
    break;
}
case 0x5D: {
    CLK += 3; std::uint8_t v; READ_ABS_INDEXED(v, reg_x); reg_a ^= v; SET_NZ(reg_a); reg_pc += 3;
    break;
}
case 0x5E: {
    CLK += 3; RMW_ABS_X(DO_LSR(v);); reg_pc += 3;
    break;
}
case 0x5F: {
    CLK += 3; RMW_ABS_X(DO_LSR(v); reg_a ^= v; SET_NZ(reg_a);); reg_pc += 3;
    break;
}
case 0x60: {
    CLK += 2; { std::uint32_t lo = PULL(); std::uint32_t hi = PULL(); std::uint32_t addr = lo | (hi << 8); CLK += 3; LOAD(addr); CLK += 1; JUMP(addr + 1); }
    break;
}
case 0x61: {
    CLK += 2; std::uint8_t v; READ_IND_X(v); DO_ADC(v); reg_pc += 2;
    break;
}
case 0x62: {
    CLK += 2; goto do_jam;
}
case 0x63: {
    CLK += 2; RMW_IND_X(DO_ROR(v); DO_ADC(v);); reg_pc += 2;
    break;
}
case 0x64: {
    CLK += 2; CLK += 1; reg_pc += 2;
    break;
}
case 0x65: {
    CLK += 2; std::uint8_t v = LOAD_ZP(p1); CLK += 1; DO_ADC(v); reg_pc += 2;
    break;
}
case 0x66: {
    CLK += 2; RMW_ZP(DO_ROR(v);); reg_pc += 2;
    break;
}
case 0x67: {
    CLK += 2; RMW_ZP(DO_ROR(v); DO_ADC(v);); reg_pc += 2;
    break;
}
case 0x68: {
    CLK += 2; reg_a = PULL(); SET_NZ(reg_a); CLK += 2; reg_pc += 1;
    break;
}
case 0x69: {
    CLK += 2; std::uint8_t v = static_cast<std::uint8_t>(p1); DO_ADC(v); reg_pc += 2;
    break;
}
case 0x6A: {
    CLK += 2; DO_ROR(reg_a); reg_pc += 1;
    break;
}
case 0x6B: {
    CLK += 2; std::uint8_t v = static_cast<std::uint8_t>(p1); DO_ARR(v); reg_pc += 2;
    break;
}
case 0x6C: {
    CLK += 3; { std::uint32_t ptr = p1 | (p2 << 8); std::uint32_t lo = LOAD(ptr); CLK += 1; std::uint32_t hi = LOAD((ptr & 0xFF00) | ((ptr + 1) & 0xFF)); CLK += 1; JUMP(lo | (hi << 8)); }
    break;
}
case 0x6D: {
    CLK += 3; std::uint8_t v = LOAD(p1 | (p2 << 8)); CLK += 1; DO_ADC(v); reg_pc += 3;
    break;
}
case 0x6E: {
    CLK += 3; RMW_ABS(DO_ROR(v);); reg_pc += 3;
    break;
}
case 0x6F: {
    CLK += 3; RMW_ABS(DO_ROR(v); DO_ADC(v);); reg_pc += 3;
    break;
}
case 0x70: {
    CLK += 2; BRANCH((reg_p & P_OVERFLOW));
    break;
}
case 0x71: {
    CLK += 2; std::uint8_t v; READ_IND_Y(v); DO_ADC(v); reg_pc += 2;
    break;
}
case 0x72: {
    CLK += 2; goto do_jam;
}
case 0x73: {
    CLK += 2; RMW_IND_Y(DO_ROR(v); DO_ADC(v);); reg_pc += 2;
    break;
}
case 0x74: {
    CLK += 2; CLK += 2; reg_pc += 2;
    break;
}
case 0x75: {
    CLK += 2; std::uint8_t v = LOAD_ZP((p1 + reg_x) & 0xFF); CLK += 2; DO_ADC(v); reg_pc += 2;
    break;
}
case 0x76: {
    CLK += 2; RMW_ZP_X(DO_ROR(v);); reg_pc += 2;
    break;
}
case 0x77: {
    CLK += 2; RMW_ZP_X(DO_ROR(v); DO_ADC(v);); reg_pc += 2;
    break;
}
case 0x78: {
    CLK += 2; if (!(reg_p & P_INTERRUPT)) { last_opcode_word |= OPINFO_I_SET; } reg_p |= P_INTERRUPT; reg_pc += 1;
    break;
}
case 0x79: {
    CLK += 3; std::uint8_t v; READ_ABS_INDEXED(v, reg_y); DO_ADC(v); reg_pc += 3;
    break;
}
case 0x7A: {
    CLK += 2; reg_pc += 1;
    break;
}
case 0x7B: {
    CLK += 3; RMW_ABS_Y(DO_ROR(v); DO_ADC(v);); reg_pc += 3;
    break;
}
case 0x7C: {
    CLK += 3; std::uint8_t v; READ_ABS_INDEXED(v, reg_x); (void)v; reg_pc += 3;
    break;
}
case 0x7D: {
    CLK += 3; std::uint8_t v; READ_ABS_INDEXED(v, reg_x); DO_ADC(v); reg_pc += 3;
    break;
}
case 0x7E: {
    CLK += 3; RMW_ABS_X(DO_ROR(v);); reg_pc += 3;
    break;
}
case 0x7F: {
    CLK += 3; RMW_ABS_X(DO_ROR(v); DO_ADC(v);); reg_pc += 3;
    break;
}
case 0x80: {
    CLK += 2; reg_pc += 2;
    break;
}
case 0x81: {
    CLK += 2; WRITE_IND_X(reg_a); reg_pc += 2;
    break;
}
case 0x82: {
    CLK += 2; reg_pc += 2;
    break;
}
case 0x83: {
    CLK += 2; WRITE_IND_X(reg_a & reg_x); reg_pc += 2;
    break;
}
case 0x84: {
    CLK += 2; CLK += 1; STORE_ZP(p1, reg_y); reg_pc += 2;
    break;
}
case 0x85: {
    CLK += 2; CLK += 1; STORE_ZP(p1, reg_a); reg_pc += 2;
    break;
}
case 0x86: {
    CLK += 2; CLK += 1; STORE_ZP(p1, reg_x); reg_pc += 2;
    break;
}
case 0x87: {
    CLK += 2; CLK += 1; STORE_ZP(p1, reg_a & reg_x); reg_pc += 2;
    break;
}
case 0x88: {
    CLK += 2; reg_y--; SET_NZ(reg_y); reg_pc += 1;
    break;
}
case 0x89: {
    CLK += 2; reg_pc += 2;
    break;
}
case 0x8A: {
    CLK += 2; reg_a = reg_x; SET_NZ(reg_a); reg_pc += 1;
    break;
}
case 0x8B: {
    CLK += 2; std::uint8_t v = static_cast<std::uint8_t>(p1); reg_a = (reg_a | 0xEE) & reg_x & v; SET_NZ(reg_a); reg_pc += 2;
    break;
}
case 0x8C: {
    CLK += 3; CLK += 1; STORE(p1 | (p2 << 8), reg_y); reg_pc += 3;
    break;
}
case 0x8D: {
    CLK += 3; CLK += 1; STORE(p1 | (p2 << 8), reg_a); reg_pc += 3;
    break;
}
case 0x8E: {
    CLK += 3; CLK += 1; STORE(p1 | (p2 << 8), reg_x); reg_pc += 3;
    break;
}
case 0x8F: {
    CLK += 3; CLK += 1; STORE(p1 | (p2 << 8), reg_a & reg_x); reg_pc += 3;
    break;
}
case 0x90: {
    CLK += 2; BRANCH(!(reg_p & P_CARRY));
    break;
}
case 0x91: {
    CLK += 2; WRITE_IND_Y(reg_a); reg_pc += 2;
    break;
}
case 0x92: {
    CLK += 2; goto do_jam;
}
case 0x93: {
    CLK += 2; STORE_SHA_IND_Y(); reg_pc += 2;
    break;
}
case 0x94: {
    CLK += 2; CLK += 2; STORE_ZP((p1 + reg_x) & 0xFF, reg_y); reg_pc += 2;
    break;
}
case 0x95: {
    CLK += 2; CLK += 2; STORE_ZP((p1 + reg_x) & 0xFF, reg_a); reg_pc += 2;
    break;
}
case 0x96: {
    CLK += 2; CLK += 2; STORE_ZP((p1 + reg_y) & 0xFF, reg_x); reg_pc += 2;
    break;
}
case 0x97: {
    CLK += 2; CLK += 2; STORE_ZP_TAB((p1 + reg_y) & 0xFF, reg_a & reg_x); reg_pc += 2;
    break;
}
case 0x98: {
    CLK += 2; reg_a = reg_y; SET_NZ(reg_a); reg_pc += 1;
    break;
}
case 0x99: {
    CLK += 3; WRITE_ABS_INDEXED(reg_a, reg_y); reg_pc += 3;
    break;
}
case 0x9A: {
    CLK += 2; reg_sp = reg_x; reg_pc += 1;
    break;
}
case 0x9B: {
    CLK += 3; reg_sp = reg_a & reg_x; STORE_UNSTABLE_ABS(reg_sp, reg_y); reg_pc += 3;
    break;
}
case 0x9C: {
    CLK += 3; STORE_UNSTABLE_ABS(reg_y, reg_x); reg_pc += 3;
    break;
}
case 0x9D: {
    CLK += 3; WRITE_ABS_INDEXED(reg_a, reg_x); reg_pc += 3;
    break;
}
case 0x9E: {
    CLK += 3; STORE_UNSTABLE_ABS(reg_x, reg_y); reg_pc += 3;
    break;
}
case 0x9F: {
    CLK += 3; STORE_UNSTABLE_ABS(reg_a & reg_x, reg_y); reg_pc += 3;
    break;
}
case 0xA0: {
    CLK += 2; std::uint8_t v = static_cast<std::uint8_t>(p1); reg_y = v; SET_NZ(reg_y); reg_pc += 2;
    break;
}
case 0xA1: {
    CLK += 2; std::uint8_t v; READ_IND_X(v); reg_a = v; SET_NZ(reg_a); reg_pc += 2;
    break;
}
case 0xA2: {
    CLK += 2; std::uint8_t v = static_cast<std::uint8_t>(p1); reg_x = v; SET_NZ(reg_x); reg_pc += 2;
    break;
}
case 0xA3: {
    CLK += 2; std::uint8_t v; READ_IND_X(v); reg_a = reg_x = v; SET_NZ(v); reg_pc += 2;
    break;
}
case 0xA4: {
    CLK += 2; std::uint8_t v = LOAD_ZP(p1); CLK += 1; reg_y = v; SET_NZ(reg_y); reg_pc += 2;
    break;
}
case 0xA5: {
    CLK += 2; std::uint8_t v = LOAD_ZP(p1); CLK += 1; reg_a = v; SET_NZ(reg_a); reg_pc += 2;
    break;
}
case 0xA6: {
    CLK += 2; std::uint8_t v = LOAD_ZP(p1); CLK += 1; reg_x = v; SET_NZ(reg_x); reg_pc += 2;
    break;
}
case 0xA7: {
    CLK += 2; std::uint8_t v = LOAD_ZP(p1); CLK += 1; reg_a = reg_x = v; SET_NZ(v); reg_pc += 2;
    break;
}
case 0xA8: {
    CLK += 2; reg_y = reg_a; SET_NZ(reg_y); reg_pc += 1;
    break;
}
case 0xA9: {
    CLK += 2; std::uint8_t v = static_cast<std::uint8_t>(p1); reg_a = v; SET_NZ(reg_a); reg_pc += 2;
    break;
}
case 0xAA: {
    CLK += 2; reg_x = reg_a; SET_NZ(reg_x); reg_pc += 1;
    break;
}
case 0xAB: {
    CLK += 2; std::uint8_t v = static_cast<std::uint8_t>(p1); reg_a = reg_x = (reg_a | 0xEE) & v; SET_NZ(reg_a); reg_pc += 2;
    break;
}
case 0xAC: {
    CLK += 3; std::uint8_t v = LOAD(p1 | (p2 << 8)); CLK += 1; reg_y = v; SET_NZ(reg_y); reg_pc += 3;
    break;
}
case 0xAD: {
    CLK += 3; std::uint8_t v = LOAD(p1 | (p2 << 8)); CLK += 1; reg_a = v; SET_NZ(reg_a); reg_pc += 3;
    break;
}
case 0xAE: {
    CLK += 3; std::uint8_t v = LOAD(p1 | (p2 << 8)); CLK += 1; reg_x = v; SET_NZ(reg_x); reg_pc += 3;
    break;
}
case 0xAF: {
    CLK += 3; std::uint8_t v = LOAD(p1 | (p2 << 8)); CLK += 1; reg_a = reg_x = v; SET_NZ(v); reg_pc += 3;
    break;
}
case 0xB0: {
    CLK += 2; BRANCH((reg_p & P_CARRY));
    break;
}
case 0xB1: {
    CLK += 2; std::uint8_t v; READ_IND_Y(v); reg_a = v; SET_NZ(reg_a); reg_pc += 2;
    break;
}
case 0xB2: {
    CLK += 2; goto do_jam;
}
case 0xB3: {
    CLK += 2; std::uint8_t v; READ_IND_Y(v); reg_a = reg_x = v; SET_NZ(v); reg_pc += 2;
    break;
}
case 0xB4: {
    CLK += 2; std::uint8_t v = LOAD_ZP((p1 + reg_x) & 0xFF); CLK += 2; reg_y = v; SET_NZ(reg_y); reg_pc += 2;
    break;
}
case 0xB5: {
    CLK += 2; std::uint8_t v = LOAD_ZP((p1 + reg_x) & 0xFF); CLK += 2; reg_a = v; SET_NZ(reg_a); reg_pc += 2;
    break;
}
case 0xB6: {
    CLK += 2; std::uint8_t v = LOAD_ZP((p1 + reg_y) & 0xFF); CLK += 2; reg_x = v; SET_NZ(reg_x); reg_pc += 2;
    break;
}
case 0xB7: {
    CLK += 2; std::uint8_t v = LOAD_ZP((p1 + reg_y) & 0xFF); CLK += 2; reg_a = reg_x = v; SET_NZ(v); reg_pc += 2;
    break;
}
case 0xB8: {
    CLK += 2; reg_p &= ~P_OVERFLOW; reg_pc += 1;
    break;
}
case 0xB9: {
    CLK += 3; std::uint8_t v; READ_ABS_INDEXED(v, reg_y); reg_a = v; SET_NZ(reg_a); reg_pc += 3;
    break;
}
case 0xBA: {
    CLK += 2; reg_x = reg_sp; SET_NZ(reg_x); reg_pc += 1;
    break;
}
case 0xBB: {
    CLK += 3; std::uint8_t v; READ_ABS_INDEXED(v, reg_y); v &= reg_sp; reg_a = reg_x = reg_sp = v; SET_NZ(v); reg_pc += 3;
    break;
}
case 0xBC: {
    CLK += 3; std::uint8_t v; READ_ABS_INDEXED(v, reg_x); reg_y = v; SET_NZ(reg_y); reg_pc += 3;
    break;
}
case 0xBD: {
    CLK += 3; std::uint8_t v; READ_ABS_INDEXED(v, reg_x); reg_a = v; SET_NZ(reg_a); reg_pc += 3;
    break;
}
case 0xBE: {
    CLK += 3; std::uint8_t v; READ_ABS_INDEXED(v, reg_y); reg_x = v; SET_NZ(reg_x); reg_pc += 3;
    break;
}
case 0xBF: {
    CLK += 3; std::uint8_t v; READ_ABS_INDEXED(v, reg_y); reg_a = reg_x = v; SET_NZ(v); reg_pc += 3;
    break;
}
case 0xC0: {
    CLK += 2; std::uint8_t v = static_cast<std::uint8_t>(p1); DO_CMP(reg_y, v); reg_pc += 2;
    break;
}
case 0xC1: {
    CLK += 2; std::uint8_t v; READ_IND_X(v); DO_CMP(reg_a, v); reg_pc += 2;
    break;
}
case 0xC2: {
    CLK += 2; reg_pc += 2;
    break;
}
case 0xC3: {
    CLK += 2; RMW_IND_X(v--; DO_CMP(reg_a, v);); reg_pc += 2;
    break;
}
case 0xC4: {
    CLK += 2; std::uint8_t v = LOAD_ZP(p1); CLK += 1; DO_CMP(reg_y, v); reg_pc += 2;
    break;
}
case 0xC5: {
    CLK += 2; std::uint8_t v = LOAD_ZP(p1); CLK += 1; DO_CMP(reg_a, v); reg_pc += 2;
    break;
}
case 0xC6: {
    CLK += 2; RMW_ZP(v--; SET_NZ(v);); reg_pc += 2;
    break;
}
case 0xC7: {
    CLK += 2; RMW_ZP(v--; DO_CMP(reg_a, v);); reg_pc += 2;
    break;
}
case 0xC8: {
    CLK += 2; reg_y++; SET_NZ(reg_y); reg_pc += 1;
    break;
}
case 0xC9: {
    CLK += 2; std::uint8_t v = static_cast<std::uint8_t>(p1); DO_CMP(reg_a, v); reg_pc += 2;
    break;
}
case 0xCA: {
    CLK += 2; reg_x--; SET_NZ(reg_x); reg_pc += 1;
    break;
}
case 0xCB: {
    CLK += 2; std::uint8_t v = static_cast<std::uint8_t>(p1); DO_SBX(v); reg_pc += 2;
    break;
}
case 0xCC: {
    CLK += 3; std::uint8_t v = LOAD(p1 | (p2 << 8)); CLK += 1; DO_CMP(reg_y, v); reg_pc += 3;
    break;
}
case 0xCD: {
    CLK += 3; std::uint8_t v = LOAD(p1 | (p2 << 8)); CLK += 1; DO_CMP(reg_a, v); reg_pc += 3;
    break;
}
case 0xCE: {
    CLK += 3; RMW_ABS(v--; SET_NZ(v);); reg_pc += 3;
    break;
}
case 0xCF: {
    CLK += 3; RMW_ABS(v--; DO_CMP(reg_a, v);); reg_pc += 3;
    break;
}
case 0xD0: {
    CLK += 2; BRANCH(flag_z);
    break;
}
case 0xD1: {
    CLK += 2; std::uint8_t v; READ_IND_Y(v); DO_CMP(reg_a, v); reg_pc += 2;
    break;
}
case 0xD2: {
    CLK += 2; goto do_jam;
}
case 0xD3: {
    CLK += 2; RMW_IND_Y(v--; DO_CMP(reg_a, v);); reg_pc += 2;
    break;
}
case 0xD4: {
    CLK += 2; CLK += 2; reg_pc += 2;
    break;
}
case 0xD5: {
    CLK += 2; std::uint8_t v = LOAD_ZP((p1 + reg_x) & 0xFF); CLK += 2; DO_CMP(reg_a, v); reg_pc += 2;
    break;
}
case 0xD6: {
    CLK += 2; RMW_ZP_X_TAB(v--; SET_NZ(v);); reg_pc += 2;
    break;
}
case 0xD7: {
    CLK += 2; RMW_ZP_X_TAB(v--; DO_CMP(reg_a, v);); reg_pc += 2;
    break;
}
case 0xD8: {
    CLK += 2; reg_p &= ~P_DECIMAL; reg_pc += 1;
    break;
}
case 0xD9: {
    CLK += 3; std::uint8_t v; READ_ABS_INDEXED(v, reg_y); DO_CMP(reg_a, v); reg_pc += 3;
    break;
}
case 0xDA: {
    CLK += 2; reg_pc += 1;
    break;
}
case 0xDB: {
    CLK += 3; RMW_ABS_Y(v--; DO_CMP(reg_a, v);); reg_pc += 3;
    break;
}
case 0xDC: {
    CLK += 3; std::uint8_t v; READ_ABS_INDEXED(v, reg_x); (void)v; reg_pc += 3;
    break;
}
case 0xDD: {
    CLK += 3; std::uint8_t v; READ_ABS_INDEXED(v, reg_x); DO_CMP(reg_a, v); reg_pc += 3;
    break;
}
case 0xDE: {
    CLK += 3; RMW_ABS_X(v--; SET_NZ(v);); reg_pc += 3;
    break;
}
case 0xDF: {
    CLK += 3; RMW_ABS_X(v--; DO_CMP(reg_a, v);); reg_pc += 3;
    break;
}
case 0xE0: {
    CLK += 2; std::uint8_t v = static_cast<std::uint8_t>(p1); DO_CMP(reg_x, v); reg_pc += 2;
    break;
}
case 0xE1: {
    CLK += 2; std::uint8_t v; READ_IND_X(v); DO_SBC(v); reg_pc += 2;
    break;
}
case 0xE2: {
    CLK += 2; reg_pc += 2;
    break;
}
case 0xE3: {
    CLK += 2; RMW_IND_X(v++; DO_SBC(v);); reg_pc += 2;
    break;
}
case 0xE4: {
    CLK += 2; std::uint8_t v = LOAD_ZP(p1); CLK += 1; DO_CMP(reg_x, v); reg_pc += 2;
    break;
}
case 0xE5: {
    CLK += 2; std::uint8_t v = LOAD_ZP(p1); CLK += 1; DO_SBC(v); reg_pc += 2;
    break;
}
case 0xE6: {
    CLK += 2; RMW_ZP(v++; SET_NZ(v);); reg_pc += 2;
    break;
}
case 0xE7: {
    CLK += 2; RMW_ZP(v++; DO_SBC(v);); reg_pc += 2;
    break;
}
case 0xE8: {
    CLK += 2; reg_x++; SET_NZ(reg_x); reg_pc += 1;
    break;
}
case 0xE9: {
    CLK += 2; std::uint8_t v = static_cast<std::uint8_t>(p1); DO_SBC(v); reg_pc += 2;
    break;
}
case 0xEA: {
    CLK += 2; reg_pc += 1;
    break;
}
case 0xEB: {
    CLK += 2; std::uint8_t v = static_cast<std::uint8_t>(p1); DO_SBC(v); reg_pc += 2;
    break;
}
case 0xEC: {
    CLK += 3; std::uint8_t v = LOAD(p1 | (p2 << 8)); CLK += 1; DO_CMP(reg_x, v); reg_pc += 3;
    break;
}
case 0xED: {
    CLK += 3; std::uint8_t v = LOAD(p1 | (p2 << 8)); CLK += 1; DO_SBC(v); reg_pc += 3;
    break;
}
case 0xEE: {
    CLK += 3; RMW_ABS(v++; SET_NZ(v);); reg_pc += 3;
    break;
}
case 0xEF: {
    CLK += 3; RMW_ABS(v++; DO_SBC(v);); reg_pc += 3;
    break;
}
case 0xF0: {
    CLK += 2; BRANCH(!flag_z);
    break;
}
case 0xF1: {
    CLK += 2; std::uint8_t v; READ_IND_Y(v); DO_SBC(v); reg_pc += 2;
    break;
}
case 0xF2: {
    CLK += 2; goto do_jam;
}
case 0xF3: {
    CLK += 2; RMW_IND_Y(v++; DO_SBC(v);); reg_pc += 2;
    break;
}
case 0xF4: {
    CLK += 2; CLK += 2; reg_pc += 2;
    break;
}
case 0xF5: {
    CLK += 2; std::uint8_t v = LOAD_ZP((p1 + reg_x) & 0xFF); CLK += 2; DO_SBC(v); reg_pc += 2;
    break;
}
case 0xF6: {
    CLK += 2; RMW_ZP_X(v++; SET_NZ(v);); reg_pc += 2;
    break;
}
case 0xF7: {
    CLK += 2; RMW_ZP_X(v++; DO_SBC(v);); reg_pc += 2;
    break;
}
case 0xF8: {
    CLK += 2; reg_p |= P_DECIMAL; reg_pc += 1;
    break;
}
case 0xF9: {
    CLK += 3; std::uint8_t v; READ_ABS_INDEXED(v, reg_y); DO_SBC(v); reg_pc += 3;
    break;
}
case 0xFA: {
    CLK += 2; reg_pc += 1;
    break;
}
case 0xFB: {
    CLK += 3; RMW_ABS_Y(v++; DO_SBC(v);); reg_pc += 3;
    break;
}
case 0xFC: {
    CLK += 3; std::uint8_t v; READ_ABS_INDEXED(v, reg_x); (void)v; reg_pc += 3;
    break;
}
case 0xFD: {
    CLK += 3; std::uint8_t v; READ_ABS_INDEXED(v, reg_x); DO_SBC(v); reg_pc += 3;
    break;
}
case 0xFE: {
    CLK += 3; RMW_ABS_X(v++; SET_NZ(v);); reg_pc += 3;
    break;
}
case 0xFF: {
    CLK += 3; RMW_ABS_X(v++; DO_SBC(v);); reg_pc += 3;
    break;
}
}

#undef SET_NZ
#undef SET_C
#undef SET_V
#undef DO_ADC
#undef DO_SBC
#undef DO_CMP
#undef DO_ASL
#undef DO_LSR
#undef DO_ROL
#undef DO_ROR
#undef DO_SBX
#undef DO_ARR
#undef READ_ABS_INDEXED
#undef IND_X_ADDRESS
#undef IND_Y_BASE
#undef READ_IND_X
#undef READ_IND_Y
#undef WRITE_ABS_INDEXED
#undef WRITE_IND_X
#undef WRITE_IND_Y
#undef RMW_ZP
#undef RMW_ZP_X
#undef RMW_ZP_X_TAB
#undef RMW_ABS
#undef RMW_ABS_INDEXED
#undef RMW_ABS_X
#undef RMW_ABS_Y
#undef RMW_IND_X
#undef RMW_IND_Y
#undef BRANCH
#undef STORE_UNSTABLE_ABS
#undef STORE_SHA_IND_Y
