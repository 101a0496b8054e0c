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
// instruction hands its final write to RMW_STORE_OLD with the value it read: the loop makes the
// write of that value one cycle earlier where a device on the bus sees it.
//
// Sequential PC increments are not reduced to 16 bits: a PC past $FFFF fails the fast-fetch test,
// and the loop's slow path wraps it and re-derives the fetch pointers.
//
// Hooks for processors built on this instruction set (the C64DTV's), each defaulting to the plain
// 6510 when the loop leaves it undefined:
//   CLK_FETCH(n)     the fetch cycles at the start of a case (a loop that charges them while
//                    fetching defines it empty);
//   CLK_ADD(n)       cycles every mode spends;
//   CLK_ADD_SKIP(n)  cycles in which the 6510 only waits (a processor that can leave them out
//                    charges them conditionally);
//   REG_A_READ, REG_A_WRITE(v)  the accumulator an instruction reads and the one it writes (one
//                    register on the 6510); an instruction that writes it takes N and Z from
//                    REG_A_READ after the write, except ORA, ADC, SBC, ARR, RRA and ISB, which
//                    take them from the result;
//   RMW_STORE_OLD(a, old, v)  the final write of a read-modify-write outside page 0, old being
//                    the byte it read (a loop whose devices do not see the write of the old value
//                    leaves it RMW_STORE(a, v));
//   PUSH_BEFORE(v)   JSR's push of the PC's high byte, made one cycle before the clock its code
//                    stands at (a loop whose pushes do not look at the clock leaves it a PUSH);
//   BRANCH_TAKEN()   runs in every taken branch;
//   CPU_DTV_OPCODES  when defined: $12 BRA, $32 SAC, $42 SIR and $9B as a NOP abs,Y read, with
//                    DTV_SAC(v) and DTV_SIR(v) supplied by the loop;
//   CPU_OPCODE(n)    the label of opcode n's code, a `case` of the switch (a loop that threads its
//                    dispatch adds a label of its own beside it);
//   CPU_OPCODE_DONE  the end of an opcode's code, leaving the switch (a threaded loop starts the
//                    next instruction there).

#ifndef RMW_STORE_OLD
#define RMW_STORE_OLD(a, old, v) RMW_STORE((a), (v))
#endif
#ifndef CLK_FETCH
// Every opcode's code starts with this step, so the first LOAD, STORE or stack access already sees
// the clock at T + 2 or T + 3. A redefinition that leaves it empty must have brought CLK to the
// same point by the time the case is entered, or the later accesses stand at the wrong cycle.
#define CLK_FETCH(n) (CLK += (n))
#endif
#ifndef CLK_ADD
// Together with CLK_ADD_SKIP and CLK_FETCH this makes up an instruction's full cycle count. It is
// placed between accesses on purpose: moving it across a LOAD or STORE changes the clock value
// that access is made at, even though the total stays the same.
#define CLK_ADD(n) (CLK += (n))
#endif
#ifndef CLK_ADD_SKIP
// The plain form charges the same as CLK_ADD, so a cycle put under the wrong one of the two makes
// no difference on the plain 6510. It shows up in a loop that redefines this macro, where the
// cycles given here may be left out.
#define CLK_ADD_SKIP(n) (CLK += (n))
#endif
#ifndef REG_A_READ
// The macro is used bare inside larger expressions such as REG_A_READ & reg_x, so a replacement
// that is more than one name needs its own parentheses. It is also read several times within one
// instruction and must therefore have no side effects.
#define REG_A_READ reg_a
#endif
#ifndef REG_A_WRITE
// The cast is part of the contract: DO_ADC passes sums up to $1FF and DO_SBC passes wrapped
// unsigned differences, both relying on the upper bits being dropped here. A replacement has to
// narrow the value to eight bits as well.
#define REG_A_WRITE(v) (reg_a = static_cast<std::uint8_t>(v))
#endif
#ifndef PUSH_BEFORE
// JSR charges its cycles up to the low byte's push before it makes either push, so the high byte's
// push is made with CLK one too far on. A loop whose PUSH uses the clock can correct for that one
// cycle here; otherwise the two pushes are the same step.
#define PUSH_BEFORE(v) PUSH(v)
#endif
#ifndef CPU_OPCODE
// The opcodes follow this label with a brace, which gives each its own scope. That lets many of
// them declare a local v, and keeps the switch from jumping past an initialised variable of an
// earlier opcode.
#define CPU_OPCODE(n) case n:
#endif
#ifndef CPU_OPCODE_DONE
// As a plain break this has to stand directly in the opcode's block. Inside one of the do-while
// macros it would leave just that macro and carry on with the rest of the instruction.
#define CPU_OPCODE_DONE break
#endif
// A taken branch's dummy reads of the next opcode's page; a loop may leave out one that can have no effect.
#ifndef BRANCH_DUMMY_LOAD
#define BRANCH_DUMMY_LOAD(a) LOAD(a)
#endif
#ifndef BRANCH_TAKEN
// BRANCH runs this after the dummy reads and the extra cycles but before JUMP, so reg_pc still
// holds the address of the branch itself. The empty do-while keeps the call a single statement.
#define BRANCH_TAKEN() \
    do {               \
    } while (0)
#endif

// N and Z are not kept in reg_p while code runs. N is bit 7 of flag_n, and Z is set when flag_z is
// zero, so storing the result byte in both is enough: $80 gives N set and Z clear, $00 gives N
// clear and Z set. The cast matters, since a sum of $100 must count as zero.
#define SET_NZ(v) (flag_n = flag_z = static_cast<std::uint8_t>(v))
// The argument is taken as a truth value, so callers can pass a masked bit such as v & $80 or a
// comparison. The other bits of reg_p are kept. A caller that still needs the old carry has to
// copy it first, as DO_ROL and DO_ROR do.
#define SET_C(c) (reg_p = static_cast<std::uint8_t>((reg_p & ~P_CARRY) | ((c) ? P_CARRY : 0)))
// Any non-zero argument sets V, whichever bit it is, so the callers pass $80 or $40 masks
// unshifted.
#define SET_V(c) (reg_p = static_cast<std::uint8_t>((reg_p & ~P_OVERFLOW) | ((c) ? P_OVERFLOW : 0)))
// The old carry is copied before SET_C replaces it. In decimal mode the flags come from different
// stages: Z from the binary sum, N and V after the low digit's correction, C after the high
// digit's. With A = $58, operand $46 and carry set, the low digits give 15, corrected to $15, so
// t_ is $A5: N and V are set. Adding $60 gives $105, so C is set and A becomes $05. The binary sum
// $9F leaves Z clear.
#define DO_ADC(val)                                                                              \
    do {                                                                                         \
        unsigned m_ = (val);                                                                     \
        unsigned a_ = REG_A_READ;                                                                \
        unsigned c_ = reg_p & P_CARRY;                                                           \
        if (!(reg_p & P_DECIMAL)) {                                                              \
            unsigned r_ = a_ + m_ + c_;                                                          \
            SET_C(r_ > 0xFF);                                                                    \
            SET_V((~(a_ ^ m_) & (a_ ^ r_)) & 0x80);                                              \
            REG_A_WRITE(r_);                                                                     \
            SET_NZ(r_);                                                                          \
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
            REG_A_WRITE(t_);                                                                     \
        }                                                                                        \
    } while (0)

// The flags come from the binary difference in both modes; decimal mode changes just the byte
// stored in A. The borrow is copied before SET_C overwrites the carry. A borrow wraps r_ below
// zero, so its bit 31 tells it. Decimal $42 - $13 with carry set: the low digits give -1, bit 4 is
// set, so 6 is taken off for digit 9 and $10 from the high part, giving $29, while N and Z follow
// $2F.
#define DO_SBC(val)                                                                              \
    do {                                                                                         \
        unsigned m_ = (val);                                                                     \
        unsigned a_ = REG_A_READ;                                                                \
        unsigned b_ = (reg_p & P_CARRY) ? 0 : 1;                                                 \
        unsigned r_ = a_ - m_ - b_;                                                              \
        SET_C(!(r_ & 0x80000000u));                                                              \
        SET_NZ(r_);                                                                              \
        SET_V(((a_ ^ r_) & 0x80) && ((a_ ^ m_) & 0x80));                                         \
        if (!(reg_p & P_DECIMAL)) {                                                              \
            REG_A_WRITE(r_);                                                                     \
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
            REG_A_WRITE(t_);                                                                     \
        }                                                                                        \
    } while (0)

// The compare ignores the incoming carry and the decimal flag, and leaves V and the register
// alone. Carry means no borrow: $30 against $31 clears C and leaves $FF for N and Z, while equal
// values set both C and Z. The register argument is expanded twice, so it must be free of side
// effects.
#define DO_CMP(reg, val)                                                                         \
    do {                                                                                         \
        unsigned m_ = (val);                                                                     \
        unsigned r_ = static_cast<unsigned>(reg) - m_;                                           \
        SET_C(static_cast<unsigned>(reg) >= m_);                                                 \
        SET_NZ(r_);                                                                              \
    } while (0)

// The argument is changed in place and has to be a byte variable, not REG_A_READ. Bit 7 goes to
// the carry before the shift loses it: $81 becomes $02 with C set.
#define DO_ASL(v)                                                                                \
    do {                                                                                         \
        SET_C((v) & 0x80);                                                                       \
        (v) = static_cast<std::uint8_t>((v) << 1);                                               \
        SET_NZ(v);                                                                               \
    } while (0)
// Bit 0 is saved in the carry before the shift drops it: $01 becomes $00 with C and Z set. The
// result is at most $7F, so N ends up clear.
#define DO_LSR(v)                                                                                \
    do {                                                                                         \
        SET_C((v) & 0x01);                                                                       \
        (v) = static_cast<std::uint8_t>((v) >> 1);                                               \
        SET_NZ(v);                                                                               \
    } while (0)
// The old carry must be copied before SET_C stores the outgoing bit 7, otherwise the bit leaving
// the byte would come straight back in at bit 0. With C set, $80 becomes $01 and C stays set. The
// code relies on P_CARRY being bit 0.
#define DO_ROL(v)                                                                                \
    do {                                                                                         \
        unsigned c_ = reg_p & P_CARRY;                                                           \
        SET_C((v) & 0x80);                                                                       \
        (v) = static_cast<std::uint8_t>(((v) << 1) | c_);                                        \
        SET_NZ(v);                                                                               \
    } while (0)
// As in DO_ROL, the old carry is taken first, here to enter at bit 7: $01 with C set becomes $80
// with C still set. RRA depends on the carry this leaves, since the addition that follows it uses
// it.
#define DO_ROR(v)                                                                                \
    do {                                                                                         \
        unsigned c_ = reg_p & P_CARRY;                                                           \
        SET_C((v) & 0x01);                                                                       \
        (v) = static_cast<std::uint8_t>(((v) >> 1) | (c_ << 7));                                 \
        SET_NZ(v);                                                                               \
    } while (0)

// A AND X minus the operand goes to X, with A unchanged. The subtraction sets the carry as a
// compare does and takes no borrow in, nor does it look at the decimal flag. With A = $F0, X = $3C
// and operand $10, the AND gives $30, X becomes $20 and C is set.
#define DO_SBX(val)                                                                              \
    do {                                                                                         \
        unsigned t_ = REG_A_READ & reg_x;                                                        \
        unsigned m_ = (val);                                                                     \
        SET_C(t_ >= m_);                                                                         \
        reg_x = static_cast<std::uint8_t>(t_ - m_);                                              \
        SET_NZ(reg_x);                                                                           \
    } while (0)

// The operand is ANDed with A and the result rotated right through the carry, but C and V come
// from bits 6 and 5 of the result. In decimal mode N is the old carry, Z and V come from the
// uncorrected rotation, and the two digits are then adjusted by the value before it. With an AND
// of $59 and carry clear, t_ is $2C; the low digit's fix gives $22, the high digit's $82 with C
// set, while N stays clear.
#define DO_ARR(val)                                                                              \
    do {                                                                                         \
        unsigned a_ = REG_A_READ & (val);                                                        \
        unsigned c_ = reg_p & P_CARRY;                                                           \
        unsigned t_ = (a_ >> 1) | (c_ << 7);                                                     \
        if (!(reg_p & P_DECIMAL)) {                                                              \
            REG_A_WRITE(t_);                                                                     \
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
            REG_A_WRITE(t_);                                                                     \
        }                                                                                        \
    } while (0)

// Read addressing modes; the clock is at T + 2 (one operand byte) or T + 3 (two) on entry.
#define READ_ABS_INDEXED(v, idx)                                                                 \
    do {                                                                                         \
        std::uint32_t base_ = p1 | (p2 << 8);                                                    \
        std::uint32_t ea_ = base_ + (idx);                                                       \
        if ((base_ & 0xFF) + (idx) > 0xFF) {                                                     \
            LOAD((base_ & 0xFF00) | (ea_ & 0xFF));                                               \
            CLK_ADD_SKIP(1);                                                                     \
        }                                                                                        \
        (v) = LOAD(ea_);                                                                         \
        CLK_ADD(1);                                                                              \
    } while (0)

// Both pointer bytes wrap inside page 0: with p1 + X = $FF the low byte comes from $FF and the
// high byte from $00. The macro moves no clock; the mode that uses it charges the pointer's cycles
// afterwards.
#define IND_X_ADDRESS() \
    (LOAD_ZP((p1 + reg_x) & 0xFF) | (LOAD_ZP((p1 + reg_x + 1) & 0xFF) << 8))
// This returns the pointer before Y is added, because the callers need the unindexed high byte for
// the dummy read and the page-crossing test. The pointer wraps in page 0: p1 = $FF takes its high
// byte from $00.
#define IND_Y_BASE() (LOAD_ZP(p1) | (LOAD_ZP((p1 + 1) & 0xFF) << 8))

// From T + 2 the three cycles stand for the indexing and the two pointer reads, so the data is
// read at T + 5 and the instruction ends at T + 6. X is added before the pointer is fetched, so
// there is no page crossing to pay for.
#define READ_IND_X(v)                                                                            \
    do {                                                                                         \
        std::uint32_t ea_ = IND_X_ADDRESS();                                                     \
        CLK_ADD(3);                                                                              \
        (v) = LOAD(ea_);                                                                         \
        CLK_ADD(1);                                                                              \
    } while (0)

// The data read is at T + 4, and the mode takes five cycles unless adding Y carries into the high
// byte. Then the 6510 first reads from the uncorrected page: pointer $12F0 with Y = $20 reads
// $1210 at T + 4 and $1310 at T + 5, for six cycles. The first read's value is dropped, but it is
// made because a device at that address may react to it.
#define READ_IND_Y(v)                                                                            \
    do {                                                                                         \
        std::uint32_t base_ = IND_Y_BASE();                                                      \
        std::uint32_t ea_ = base_ + reg_y;                                                       \
        CLK_ADD(2);                                                                              \
        if ((base_ & 0xFF) + reg_y > 0xFF) {                                                     \
            LOAD((base_ & 0xFF00) | (ea_ & 0xFF));                                               \
            CLK_ADD_SKIP(1);                                                                     \
        }                                                                                        \
        (v) = LOAD(ea_);                                                                         \
        CLK_ADD(1);                                                                              \
    } while (0)

// Write addressing modes.
#define WRITE_ABS_INDEXED(val, idx)                                                              \
    do {                                                                                         \
        std::uint32_t base_ = p1 | (p2 << 8);                                                    \
        std::uint32_t ea_ = base_ + (idx);                                                       \
        LOAD((base_ & 0xFF00) | (ea_ & 0xFF));                                                   \
        CLK_ADD(1);                                                                              \
        CLK_ADD_SKIP(1);                                                                         \
        STORE(ea_, (val));                                                                       \
    } while (0)

// The store is made with the clock at T + 6, which is the place of a write in cycle 5, and so no
// cycle is charged after it. The value expression is expanded at the store, after the pointer has
// been read.
#define WRITE_IND_X(val)                                                                         \
    do {                                                                                         \
        std::uint32_t ea_ = IND_X_ADDRESS();                                                     \
        CLK_ADD(4);                                                                              \
        STORE(ea_, (val));                                                                       \
    } while (0)

// Unlike READ_IND_Y, this makes the dummy read and charges its cycle whether or not a page is
// crossed, since a write cannot be taken back once sent to the wrong page. The dummy read is at T
// + 4 and the store at T + 6, six cycles in both cases.
#define WRITE_IND_Y(val)                                                                         \
    do {                                                                                         \
        std::uint32_t base_ = IND_Y_BASE();                                                      \
        std::uint32_t ea_ = base_ + reg_y;                                                       \
        CLK_ADD(2);                                                                              \
        LOAD((base_ & 0xFF00) | (ea_ & 0xFF));                                                   \
        CLK_ADD(1);                                                                              \
        CLK_ADD_SKIP(1);                                                                         \
        STORE(ea_, (val));                                                                       \
    } while (0)

// Read-modify-write modes: one read, the operation, one write of the new value at the end.
#define RMW_ZP(op)                                                                               \
    do {                                                                                         \
        std::uint32_t ea_ = p1;                                                                  \
        std::uint8_t v = LOAD_ZP(ea_);                                                           \
        op;                                                                                      \
        CLK_ADD(2);                                                                              \
        CLK_ADD_SKIP(1);                                                                         \
        STORE_ZP_RMW(ea_, v);                                                                    \
    } while (0)
// The address wraps in page 0: p1 = $F0 with X = $20 works on $10. The operation text is pasted
// between load and store and refers to the local by the name v, so renaming that variable breaks
// the opcodes that use the macro. The store stands at T + 6, the end of the instruction.
#define RMW_ZP_X(op)                                                                             \
    do {                                                                                         \
        std::uint32_t ea_ = (p1 + reg_x) & 0xFF;                                                 \
        std::uint8_t v = LOAD_ZP(ea_);                                                           \
        op;                                                                                      \
        CLK_ADD(2);                                                                              \
        CLK_ADD_SKIP(2);                                                                         \
        STORE_ZP_RMW(ea_, v);                                                                    \
    } while (0)
// DEC zp,X and DCP zp,X read through the page-$00 table entry.
#define RMW_ZP_X_TAB(op)                                                                         \
    do {                                                                                         \
        std::uint32_t ea_ = (p1 + reg_x) & 0xFF;                                                 \
        std::uint8_t v = LOAD_ZP_TAB(ea_);                                                       \
        op;                                                                                      \
        CLK_ADD(2);                                                                              \
        CLK_ADD_SKIP(2);                                                                         \
        STORE_ZP_RMW(ea_, v);                                                                    \
    } while (0)
// The read is at T + 3 and the final write at T + 6. The byte is copied to read_ before the
// operation changes v, so that RMW_STORE_OLD can be given what was read; with the default
// definition the copy goes unused, hence the attribute. The operation may hold several statements,
// but a comma outside parentheses would split the macro argument.
#define RMW_ABS(op)                                                                              \
    do {                                                                                         \
        std::uint32_t ea_ = p1 | (p2 << 8);                                                      \
        std::uint8_t v = LOAD(ea_);                                                              \
        [[maybe_unused]] const std::uint8_t read_ = v;                                           \
        op;                                                                                      \
        CLK_ADD(2);                                                                              \
        CLK_ADD_SKIP(1);                                                                         \
        RMW_STORE_OLD(ea_, read_, v);                                                            \
    } while (0)
// The dummy read from the uncorrected page is made without testing for a crossing, so these
// instructions take seven cycles for any index. From $10FF with an index of 1 the dummy read goes
// to $1000 at T + 3, the real one to $1100 at T + 4, and the final write follows at T + 7.
#define RMW_ABS_INDEXED(op, idx)                                                                 \
    do {                                                                                         \
        std::uint32_t base_ = p1 | (p2 << 8);                                                    \
        std::uint32_t ea_ = base_ + (idx);                                                       \
        LOAD((base_ & 0xFF00) | (ea_ & 0xFF));                                                   \
        CLK_ADD_SKIP(1);                                                                         \
        std::uint8_t v = LOAD(ea_);                                                              \
        [[maybe_unused]] const std::uint8_t read_ = v;                                           \
        op;                                                                                      \
        CLK_ADD(2);                                                                              \
        CLK_ADD_SKIP(1);                                                                         \
        RMW_STORE_OLD(ea_, read_, v);                                                            \
    } while (0)
// INC, DEC and the shifts use the X form, and so do the opcodes that join such an operation with
// an accumulator one.
#define RMW_ABS_X(op) RMW_ABS_INDEXED(op, reg_x)
// Indexing by Y serves just the combined operations ($1B, $3B, $5B, $7B, $DB and $FB); the plain
// shifts, INC and DEC have no such mode.
#define RMW_ABS_Y(op) RMW_ABS_INDEXED(op, reg_y)
// The pointer cycles bring the data read to T + 5, and the final write stands at T + 8. Eight
// cycles make this, with the indirect Y form, the longest of the read-modify-write modes here.
#define RMW_IND_X(op)                                                                            \
    do {                                                                                         \
        std::uint32_t ea_ = IND_X_ADDRESS();                                                     \
        CLK_ADD(3);                                                                              \
        std::uint8_t v = LOAD(ea_);                                                              \
        [[maybe_unused]] const std::uint8_t read_ = v;                                           \
        op;                                                                                      \
        CLK_ADD(2);                                                                              \
        CLK_ADD_SKIP(1);                                                                         \
        RMW_STORE_OLD(ea_, read_, v);                                                            \
    } while (0)
// The pointer takes two cycles, the unconditional dummy read stands at T + 4, the real read at T +
// 5 and the final write at T + 8. A page crossing costs nothing extra because its cycle is charged
// in either case.
#define RMW_IND_Y(op)                                                                            \
    do {                                                                                         \
        std::uint32_t base_ = IND_Y_BASE();                                                      \
        std::uint32_t ea_ = base_ + reg_y;                                                       \
        CLK_ADD(2);                                                                              \
        LOAD((base_ & 0xFF00) | (ea_ & 0xFF));                                                   \
        CLK_ADD_SKIP(1);                                                                         \
        std::uint8_t v = LOAD(ea_);                                                              \
        [[maybe_unused]] const std::uint8_t read_ = v;                                           \
        op;                                                                                      \
        CLK_ADD(2);                                                                              \
        CLK_ADD_SKIP(1);                                                                         \
        RMW_STORE_OLD(ea_, read_, v);                                                            \
    } while (0)

// Branches: the dummy read of the next opcode's address, and a second one when the target lies
// in another page. A taken branch within the page delays interrupts by one cycle.
#define BRANCH(cond)                                                                             \
    do {                                                                                         \
        if (cond) {                                                                              \
            std::uint32_t next_ = (reg_pc + 2) & 0xFFFF;                                         \
            std::uint32_t target_ = (next_ + static_cast<std::int8_t>(p1)) & 0xFFFF;             \
            BRANCH_DUMMY_LOAD(next_);                                                            \
            CLK_ADD_SKIP(1);                                                                     \
            if ((target_ ^ next_) & 0xFF00) {                                                    \
                BRANCH_DUMMY_LOAD((next_ & 0xFF00) | (target_ & 0xFF));                          \
                CLK_ADD_SKIP(1);                                                                 \
            } else {                                                                             \
                last_opcode_word |= OPINFO_BRANCH_DELAY;                                         \
            }                                                                                    \
            BRANCH_TAKEN();                                                                      \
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
        CLK_ADD(1);                                                                              \
        CLK_ADD_SKIP(1);                                                                         \
        STORE(addr_, val_);                                                                      \
    } while (0)

// The pointer bytes are read singly because the mask is the pointer's own high byte plus one,
// taken before Y is added. With A and X both $01, pointer $12F0 and Y = $20, the value is $01 AND
// $13 = $01; the page is crossed, so the address becomes $0110 instead of $1310. Without a
// crossing the address is left as it is. Flags and registers are unchanged.
#define STORE_SHA_IND_Y()                                                                        \
    do {                                                                                         \
        std::uint32_t lo_ = LOAD_ZP(p1);                                                         \
        std::uint32_t hi_ = LOAD_ZP((p1 + 1) & 0xFF);                                            \
        std::uint32_t base_ = lo_ | (hi_ << 8);                                                  \
        std::uint32_t ea_ = base_ + reg_y;                                                       \
        std::uint8_t val_ = static_cast<std::uint8_t>(REG_A_READ & reg_x & ((hi_ + 1) & 0xFF));  \
        std::uint32_t addr_ = ea_;                                                               \
        if ((base_ & 0xFF) + reg_y > 0xFF) {                                                     \
            addr_ = (static_cast<std::uint32_t>(val_) << 8) | (ea_ & 0xFF);                      \
        }                                                                                        \
        CLK_ADD(2);                                                                              \
        LOAD((base_ & 0xFF00) | (ea_ & 0xFF));                                                   \
        CLK_ADD(1);                                                                              \
        CLK_ADD_SKIP(1);                                                                         \
        STORE(addr_, val_);                                                                      \
    } while (0)

// The opcodes. Every case leaves the clock at T + its cycle count.
switch (op) {
// Just the two fetch cycles are charged here. The code at do_brk takes over with reg_pc still at
// the BRK opcode, so the return address and the remaining cycles are its work.
CPU_OPCODE(0x00) {
    CLK_FETCH(2); goto do_brk;
}
// ORA keeps its result in r_ and sets N and Z from that, where AND and EOR read the accumulator
// back. The two agree while there is one accumulator, but differ when REG_A_READ and REG_A_WRITE
// name different registers.
CPU_OPCODE(0x01) {
    CLK_FETCH(2); std::uint8_t v; READ_IND_X(v); { std::uint8_t r_ = static_cast<std::uint8_t>(REG_A_READ | v); REG_A_WRITE(r_); SET_NZ(r_); } reg_pc += 2;
    CPU_OPCODE_DONE;
}
// The jam code is reached with reg_pc still at this opcode and two cycles charged. The other
// jamming opcodes do exactly the same.
CPU_OPCODE(0x02) {
    CLK_FETCH(2); goto do_jam;
}
// SLO shifts the memory byte and then ORs the shifted value into A. The order decides the flags: C
// comes from the shift, while N and Z are set again from A. Memory $81 with A = $01 leaves $02 in
// memory, $03 in A and C set.
CPU_OPCODE(0x03) {
    CLK_FETCH(2); RMW_IND_X(DO_ASL(v); REG_A_WRITE(REG_A_READ | v); SET_NZ(REG_A_READ);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
// This NOP skips an operand byte and charges the page 0 read's cycle without making the read. $44
// and $64 are the same.
CPU_OPCODE(0x04) {
    CLK_FETCH(2); CLK_ADD(1); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x05) {
    CLK_FETCH(2); std::uint8_t v = LOAD_ZP(p1); CLK_ADD(1); { std::uint8_t r_ = static_cast<std::uint8_t>(REG_A_READ | v); REG_A_WRITE(r_); SET_NZ(r_); } reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x06) {
    CLK_FETCH(2); RMW_ZP(DO_ASL(v);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x07) {
    CLK_FETCH(2); RMW_ZP(DO_ASL(v); REG_A_WRITE(REG_A_READ | v); SET_NZ(REG_A_READ);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
// STATUS_BYTE is needed because N and Z live in flag_n and flag_z rather than in reg_p. The break
// bit is added to the pushed copy alone, so reg_p is not changed. The push stands at T + 3, the
// place of a write in cycle 2.
CPU_OPCODE(0x08) {
    CLK_FETCH(2); CLK_ADD_SKIP(1); PUSH(STATUS_BYTE() | P_BREAK); reg_pc += 1;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x09) {
    CLK_FETCH(2); std::uint8_t v = static_cast<std::uint8_t>(p1); { std::uint8_t r_ = static_cast<std::uint8_t>(REG_A_READ | v); REG_A_WRITE(r_); SET_NZ(r_); } reg_pc += 2;
    CPU_OPCODE_DONE;
}
// DO_ASL changes its argument in place, so A goes through a local copy. The second SET_NZ takes N
// and Z from the accumulator that reads see, replacing those the shift set.
CPU_OPCODE(0x0A) {
    CLK_FETCH(2); { std::uint8_t t_ = REG_A_READ; DO_ASL(t_); REG_A_WRITE(t_); SET_NZ(REG_A_READ); } reg_pc += 1;
    CPU_OPCODE_DONE;
}
// ANC is an AND with the operand that also copies bit 7 of the result to the carry: A = $C0 with
// operand $80 gives $80 and sets C. SET_C takes r_, the AND's own result, even where N and Z come
// from a different register. $2B repeats this code.
CPU_OPCODE(0x0B) {
    CLK_FETCH(2); std::uint8_t v = static_cast<std::uint8_t>(p1); { std::uint8_t r_ = static_cast<std::uint8_t>(REG_A_READ & v); REG_A_WRITE(r_); SET_NZ(REG_A_READ); SET_C(r_ >> 7); } reg_pc += 2;
    CPU_OPCODE_DONE;
}
// The value read is thrown away, yet the LOAD has to stay: a read of a device register can have
// effects of its own. The cast to void just quiets the unused variable.
CPU_OPCODE(0x0C) {
    CLK_FETCH(3); std::uint8_t v = LOAD(p1 | (p2 << 8)); CLK_ADD(1); (void)v; reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x0D) {
    CLK_FETCH(3); std::uint8_t v = LOAD(p1 | (p2 << 8)); CLK_ADD(1); { std::uint8_t r_ = static_cast<std::uint8_t>(REG_A_READ | v); REG_A_WRITE(r_); SET_NZ(r_); } reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x0E) {
    CLK_FETCH(3); RMW_ABS(DO_ASL(v);); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x0F) {
    CLK_FETCH(3); RMW_ABS(DO_ASL(v); REG_A_WRITE(REG_A_READ | v); SET_NZ(REG_A_READ);); reg_pc += 3;
    CPU_OPCODE_DONE;
}
// N is tested in bit 7 alone, as the other bits of flag_n hold the rest of the last result. The
// branch takes two cycles if not taken, three within the page, four across one. From $10F0 with
// offset $20 the next opcode is at $10F2 and the target at $1112, so the dummy reads go to $10F2
// and $1012.
CPU_OPCODE(0x10) {
    CLK_FETCH(2); BRANCH(!(flag_n & 0x80));
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x11) {
    CLK_FETCH(2); std::uint8_t v; READ_IND_Y(v); { std::uint8_t r_ = static_cast<std::uint8_t>(REG_A_READ | v); REG_A_WRITE(r_); SET_NZ(r_); } reg_pc += 2;
    CPU_OPCODE_DONE;
}
// On the DTV this opcode is a branch with a constant condition, so it has the timing and interrupt
// delay of any taken branch. On the plain 6510 it jams.
CPU_OPCODE(0x12) {
#ifdef CPU_DTV_OPCODES
    CLK_FETCH(2); BRANCH(true);
    CPU_OPCODE_DONE;
#else
    CLK_FETCH(2); goto do_jam;
#endif
}
CPU_OPCODE(0x13) {
    CLK_FETCH(2); RMW_IND_Y(DO_ASL(v); REG_A_WRITE(REG_A_READ | v); SET_NZ(REG_A_READ);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
// Here the NOP costs four cycles, the indexed page 0 timing, and no read is made. The last of them
// is given to CLK_ADD_SKIP, so a processor that leaves out waiting cycles can do it in three.
CPU_OPCODE(0x14) {
    CLK_FETCH(2); CLK_ADD(1); CLK_ADD_SKIP(1); reg_pc += 2;
    CPU_OPCODE_DONE;
}
// Indexing stays in page 0 because the sum is masked to eight bits: p1 = $F0 with X = $20 reads
// $10, not $0110.
CPU_OPCODE(0x15) {
    CLK_FETCH(2); std::uint8_t v = LOAD_ZP((p1 + reg_x) & 0xFF); CLK_ADD(1); CLK_ADD_SKIP(1); { std::uint8_t r_ = static_cast<std::uint8_t>(REG_A_READ | v); REG_A_WRITE(r_); SET_NZ(r_); } reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x16) {
    CLK_FETCH(2); RMW_ZP_X(DO_ASL(v);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x17) {
    CLK_FETCH(2); RMW_ZP_X(DO_ASL(v); REG_A_WRITE(REG_A_READ | v); SET_NZ(REG_A_READ);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
// Carry is one of the flags kept in reg_p itself, so setting or clearing it needs no change to
// flag_n or flag_z.
CPU_OPCODE(0x18) {
    CLK_FETCH(2); reg_p &= ~P_CARRY; reg_pc += 1;
    CPU_OPCODE_DONE;
}
// Indexed reads take four cycles, or five when the index carries into the high byte; the clock is
// at T + 3 when READ_ABS_INDEXED starts.
CPU_OPCODE(0x19) {
    CLK_FETCH(3); std::uint8_t v; READ_ABS_INDEXED(v, reg_y); { std::uint8_t r_ = static_cast<std::uint8_t>(REG_A_READ | v); REG_A_WRITE(r_); SET_NZ(r_); } reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x1A) {
    CLK_FETCH(2); reg_pc += 1;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x1B) {
    CLK_FETCH(3); RMW_ABS_Y(DO_ASL(v); REG_A_WRITE(REG_A_READ | v); SET_NZ(REG_A_READ);); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x1C) {
    CLK_FETCH(3); std::uint8_t v; READ_ABS_INDEXED(v, reg_x); (void)v; reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x1D) {
    CLK_FETCH(3); std::uint8_t v; READ_ABS_INDEXED(v, reg_x); { std::uint8_t r_ = static_cast<std::uint8_t>(REG_A_READ | v); REG_A_WRITE(r_); SET_NZ(r_); } reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x1E) {
    CLK_FETCH(3); RMW_ABS_X(DO_ASL(v);); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x1F) {
    CLK_FETCH(3); RMW_ABS_X(DO_ASL(v); REG_A_WRITE(REG_A_READ | v); SET_NZ(REG_A_READ);); reg_pc += 3;
    CPU_OPCODE_DONE;
}
// JSR charges two fetch cycles in spite of its three bytes, because the target's high byte is read
// last, after both pushes. It must come from LOAD and not from p2: if the stack overlaps the
// instruction, the pushes may have changed it. The address pushed is that of the instruction's
// last byte, so a JSR at $1000 pushes $10 and $02, and RTS adds the missing one.
CPU_OPCODE(0x20) {
    CLK_FETCH(2); { std::uint32_t ret = (reg_pc + 2) & 0xFFFF; CLK_ADD(3); PUSH_BEFORE(static_cast<std::uint8_t>(ret >> 8)); PUSH(static_cast<std::uint8_t>(ret)); std::uint32_t hi = LOAD(reg_pc + 2); CLK_ADD_SKIP(1); JUMP(p1 | (hi << 8)); }
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x21) {
    CLK_FETCH(2); std::uint8_t v; READ_IND_X(v); REG_A_WRITE(REG_A_READ & v); SET_NZ(REG_A_READ); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x22) {
    CLK_FETCH(2); goto do_jam;
}
// RLA rotates memory through the carry and ANDs the new value into A. Memory $40 with C set
// becomes $81 and C is cleared; A = $F0 then becomes $80, which sets N.
CPU_OPCODE(0x23) {
    CLK_FETCH(2); RMW_IND_X(DO_ROL(v); REG_A_WRITE(REG_A_READ & v); SET_NZ(REG_A_READ);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
// BIT is why N and Z have separate variables: N is bit 7 of the memory byte, Z comes from its AND
// with A, and both can be set at once. Memory $C0 with A = $01 sets N, V and Z. V is copied
// straight from bit 6, which is where P_OVERFLOW lies, and A is not changed.
CPU_OPCODE(0x24) {
    CLK_FETCH(2); std::uint8_t v = LOAD_ZP(p1); CLK_ADD(1); flag_n = v; flag_z = REG_A_READ & v; reg_p = (reg_p & ~P_OVERFLOW) | (v & P_OVERFLOW); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x25) {
    CLK_FETCH(2); std::uint8_t v = LOAD_ZP(p1); CLK_ADD(1); REG_A_WRITE(REG_A_READ & v); SET_NZ(REG_A_READ); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x26) {
    CLK_FETCH(2); RMW_ZP(DO_ROL(v);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x27) {
    CLK_FETCH(2); RMW_ZP(DO_ROL(v); REG_A_WRITE(REG_A_READ & v); SET_NZ(REG_A_READ);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x28) {
    CLK_FETCH(2); { std::uint8_t old_i = reg_p & P_INTERRUPT; LOAD_STATUS(PULL()); if (!old_i && (reg_p & P_INTERRUPT)) { last_opcode_word |= OPINFO_I_SET; } if (old_i && !(reg_p & P_INTERRUPT)) { last_opcode_word |= OPINFO_I_CLEARED; } } CLK_ADD_SKIP(2); reg_pc += 1;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x29) {
    CLK_FETCH(2); std::uint8_t v = static_cast<std::uint8_t>(p1); REG_A_WRITE(REG_A_READ & v); SET_NZ(REG_A_READ); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x2A) {
    CLK_FETCH(2); { std::uint8_t t_ = REG_A_READ; DO_ROL(t_); REG_A_WRITE(t_); SET_NZ(REG_A_READ); } reg_pc += 1;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x2B) {
    CLK_FETCH(2); std::uint8_t v = static_cast<std::uint8_t>(p1); { std::uint8_t r_ = static_cast<std::uint8_t>(REG_A_READ & v); REG_A_WRITE(r_); SET_NZ(REG_A_READ); SET_C(r_ >> 7); } reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x2C) {
    CLK_FETCH(3); std::uint8_t v = LOAD(p1 | (p2 << 8)); CLK_ADD(1); flag_n = v; flag_z = REG_A_READ & v; reg_p = (reg_p & ~P_OVERFLOW) | (v & P_OVERFLOW); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x2D) {
    CLK_FETCH(3); std::uint8_t v = LOAD(p1 | (p2 << 8)); CLK_ADD(1); REG_A_WRITE(REG_A_READ & v); SET_NZ(REG_A_READ); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x2E) {
    CLK_FETCH(3); RMW_ABS(DO_ROL(v);); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x2F) {
    CLK_FETCH(3); RMW_ABS(DO_ROL(v); REG_A_WRITE(REG_A_READ & v); SET_NZ(REG_A_READ);); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x30) {
    CLK_FETCH(2); BRANCH((flag_n & 0x80));
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x31) {
    CLK_FETCH(2); std::uint8_t v; READ_IND_Y(v); REG_A_WRITE(REG_A_READ & v); SET_NZ(REG_A_READ); reg_pc += 2;
    CPU_OPCODE_DONE;
}
// The operand byte is handed to DTV_SAC undecoded, and this code charges nothing beyond the two
// fetch cycles. $42 treats DTV_SIR the same way.
CPU_OPCODE(0x32) {
#ifdef CPU_DTV_OPCODES
    CLK_FETCH(2); DTV_SAC(p1); reg_pc += 2;
    CPU_OPCODE_DONE;
#else
    CLK_FETCH(2); goto do_jam;
#endif
}
CPU_OPCODE(0x33) {
    CLK_FETCH(2); RMW_IND_Y(DO_ROL(v); REG_A_WRITE(REG_A_READ & v); SET_NZ(REG_A_READ);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x34) {
    CLK_FETCH(2); CLK_ADD(1); CLK_ADD_SKIP(1); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x35) {
    CLK_FETCH(2); std::uint8_t v = LOAD_ZP((p1 + reg_x) & 0xFF); CLK_ADD(1); CLK_ADD_SKIP(1); REG_A_WRITE(REG_A_READ & v); SET_NZ(REG_A_READ); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x36) {
    CLK_FETCH(2); RMW_ZP_X(DO_ROL(v);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x37) {
    CLK_FETCH(2); RMW_ZP_X(DO_ROL(v); REG_A_WRITE(REG_A_READ & v); SET_NZ(REG_A_READ);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x38) {
    CLK_FETCH(2); reg_p |= P_CARRY; reg_pc += 1;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x39) {
    CLK_FETCH(3); std::uint8_t v; READ_ABS_INDEXED(v, reg_y); REG_A_WRITE(REG_A_READ & v); SET_NZ(REG_A_READ); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x3A) {
    CLK_FETCH(2); reg_pc += 1;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x3B) {
    CLK_FETCH(3); RMW_ABS_Y(DO_ROL(v); REG_A_WRITE(REG_A_READ & v); SET_NZ(REG_A_READ);); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x3C) {
    CLK_FETCH(3); std::uint8_t v; READ_ABS_INDEXED(v, reg_x); (void)v; reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x3D) {
    CLK_FETCH(3); std::uint8_t v; READ_ABS_INDEXED(v, reg_x); REG_A_WRITE(REG_A_READ & v); SET_NZ(REG_A_READ); reg_pc += 3;
    CPU_OPCODE_DONE;
}
// The seven cycles are spent whether or not adding X crosses a page, unlike the reads of $3C and
// $3D, which pay for a crossing just when there is one.
CPU_OPCODE(0x3E) {
    CLK_FETCH(3); RMW_ABS_X(DO_ROL(v);); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x3F) {
    CLK_FETCH(3); RMW_ABS_X(DO_ROL(v); REG_A_WRITE(REG_A_READ & v); SET_NZ(REG_A_READ);); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x40) {
    CLK_FETCH(2); { CLK_ADD(2); CLK_ADD_SKIP(2); LOAD_STATUS(PULL()); std::uint32_t lo = PULL(); std::uint32_t hi = PULL(); JUMP(lo | (hi << 8)); }
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x41) {
    CLK_FETCH(2); std::uint8_t v; READ_IND_X(v); REG_A_WRITE(REG_A_READ ^ v); SET_NZ(REG_A_READ); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x42) {
#ifdef CPU_DTV_OPCODES
    CLK_FETCH(2); DTV_SIR(p1); reg_pc += 2;
    CPU_OPCODE_DONE;
#else
    CLK_FETCH(2); goto do_jam;
#endif
}
// SRE shifts memory right and then XORs the shifted byte into A. Memory $03 with A = $01 becomes
// $01 with C set, and A becomes $00, so Z is set too. C is left from the shift, as EOR does not
// touch it.
CPU_OPCODE(0x43) {
    CLK_FETCH(2); RMW_IND_X(DO_LSR(v); REG_A_WRITE(REG_A_READ ^ v); SET_NZ(REG_A_READ);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x44) {
    CLK_FETCH(2); CLK_ADD(1); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x45) {
    CLK_FETCH(2); std::uint8_t v = LOAD_ZP(p1); CLK_ADD(1); REG_A_WRITE(REG_A_READ ^ v); SET_NZ(REG_A_READ); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x46) {
    CLK_FETCH(2); RMW_ZP(DO_LSR(v);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x47) {
    CLK_FETCH(2); RMW_ZP(DO_LSR(v); REG_A_WRITE(REG_A_READ ^ v); SET_NZ(REG_A_READ);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
// The push stands at T + 3, the end of the instruction, and no flags change; PLA does set N and Z.
CPU_OPCODE(0x48) {
    CLK_FETCH(2); CLK_ADD_SKIP(1); PUSH(REG_A_READ); reg_pc += 1;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x49) {
    CLK_FETCH(2); std::uint8_t v = static_cast<std::uint8_t>(p1); REG_A_WRITE(REG_A_READ ^ v); SET_NZ(REG_A_READ); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x4A) {
    CLK_FETCH(2); { std::uint8_t t_ = REG_A_READ; DO_LSR(t_); REG_A_WRITE(t_); SET_NZ(REG_A_READ); } reg_pc += 1;
    CPU_OPCODE_DONE;
}
// ALR is AND followed by a right shift of A. C is taken from bit 0 of the AND before the shift: A
// = $FF with operand $03 gives $03, sets C and leaves $01.
CPU_OPCODE(0x4B) {
    CLK_FETCH(2); std::uint8_t v = static_cast<std::uint8_t>(p1); { std::uint8_t r_ = static_cast<std::uint8_t>(REG_A_READ & v); SET_C(r_ & 1); REG_A_WRITE(r_ >> 1); SET_NZ(REG_A_READ); } reg_pc += 2;
    CPU_OPCODE_DONE;
}
// JUMP sets the new PC, so there is no increment of reg_pc here; adding one would skip past the
// target.
CPU_OPCODE(0x4C) {
    CLK_FETCH(3); JUMP(p1 | (p2 << 8));
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x4D) {
    CLK_FETCH(3); std::uint8_t v = LOAD(p1 | (p2 << 8)); CLK_ADD(1); REG_A_WRITE(REG_A_READ ^ v); SET_NZ(REG_A_READ); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x4E) {
    CLK_FETCH(3); RMW_ABS(DO_LSR(v);); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x4F) {
    CLK_FETCH(3); RMW_ABS(DO_LSR(v); REG_A_WRITE(REG_A_READ ^ v); SET_NZ(REG_A_READ);); reg_pc += 3;
    CPU_OPCODE_DONE;
}
// V is tested in reg_p directly, since it is not held apart as N and Z are.
CPU_OPCODE(0x50) {
    CLK_FETCH(2); BRANCH(!(reg_p & P_OVERFLOW));
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x51) {
    CLK_FETCH(2); std::uint8_t v; READ_IND_Y(v); REG_A_WRITE(REG_A_READ ^ v); SET_NZ(REG_A_READ); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x52) {
    CLK_FETCH(2); goto do_jam;
}
CPU_OPCODE(0x53) {
    CLK_FETCH(2); RMW_IND_Y(DO_LSR(v); REG_A_WRITE(REG_A_READ ^ v); SET_NZ(REG_A_READ);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x54) {
    CLK_FETCH(2); CLK_ADD(1); CLK_ADD_SKIP(1); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x55) {
    CLK_FETCH(2); std::uint8_t v = LOAD_ZP((p1 + reg_x) & 0xFF); CLK_ADD(1); CLK_ADD_SKIP(1); REG_A_WRITE(REG_A_READ ^ v); SET_NZ(REG_A_READ); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x56) {
    CLK_FETCH(2); RMW_ZP_X(DO_LSR(v);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x57) {
    CLK_FETCH(2); RMW_ZP_X(DO_LSR(v); REG_A_WRITE(REG_A_READ ^ v); SET_NZ(REG_A_READ);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x58) {
    CLK_FETCH(2); if (reg_p & P_INTERRUPT) { last_opcode_word |= OPINFO_I_CLEARED; } reg_p &= ~P_INTERRUPT; reg_pc += 1;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x59) {
    CLK_FETCH(3); std::uint8_t v; READ_ABS_INDEXED(v, reg_y); REG_A_WRITE(REG_A_READ ^ v); SET_NZ(REG_A_READ); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x5A) {
    CLK_FETCH(2); reg_pc += 1;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x5B) {
    CLK_FETCH(3); RMW_ABS_Y(DO_LSR(v); REG_A_WRITE(REG_A_READ ^ v); SET_NZ(REG_A_READ);); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x5C) {
    CLK_FETCH(3); std::uint8_t v; READ_ABS_INDEXED(v, reg_x); (void)v; reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x5D) {
    CLK_FETCH(3); std::uint8_t v; READ_ABS_INDEXED(v, reg_x); REG_A_WRITE(REG_A_READ ^ v); SET_NZ(REG_A_READ); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x5E) {
    CLK_FETCH(3); RMW_ABS_X(DO_LSR(v);); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x5F) {
    CLK_FETCH(3); RMW_ABS_X(DO_LSR(v); REG_A_WRITE(REG_A_READ ^ v); SET_NZ(REG_A_READ);); reg_pc += 3;
    CPU_OPCODE_DONE;
}
// The pulled address is that of JSR's last byte. The 6510 reads that byte once more before
// stepping past it, so the LOAD is a dummy read at T + 5 and the jump goes to the address plus
// one: $1002 pulled continues at $1003. The instruction ends at T + 6.
CPU_OPCODE(0x60) {
    CLK_FETCH(2); { CLK_ADD(2); CLK_ADD_SKIP(1); std::uint32_t lo = PULL(); std::uint32_t hi = PULL(); std::uint32_t addr = lo | (hi << 8); LOAD(addr); CLK_ADD_SKIP(1); JUMP(addr + 1); }
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x61) {
    CLK_FETCH(2); std::uint8_t v; READ_IND_X(v); DO_ADC(v); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x62) {
    CLK_FETCH(2); goto do_jam;
}
// RRA's rotation leaves its outgoing bit in the carry, and the addition takes that as its carry
// in. Memory $03 with C clear becomes $01 with C set, and A = $10 then becomes $10 + $01 + 1 =
// $12. The addition follows the decimal flag as ADC does.
CPU_OPCODE(0x63) {
    CLK_FETCH(2); RMW_IND_X(DO_ROR(v); DO_ADC(v);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x64) {
    CLK_FETCH(2); CLK_ADD(1); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x65) {
    CLK_FETCH(2); std::uint8_t v = LOAD_ZP(p1); CLK_ADD(1); DO_ADC(v); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x66) {
    CLK_FETCH(2); RMW_ZP(DO_ROR(v);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x67) {
    CLK_FETCH(2); RMW_ZP(DO_ROR(v); DO_ADC(v);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
// Both waiting cycles are charged before the pull, so the stack is read with the clock at T + 4.
// Writing A first and then reading it back for N and Z keeps to the rule for two accumulators.
CPU_OPCODE(0x68) {
    CLK_FETCH(2); CLK_ADD_SKIP(2); REG_A_WRITE(PULL()); SET_NZ(REG_A_READ); reg_pc += 1;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x69) {
    CLK_FETCH(2); std::uint8_t v = static_cast<std::uint8_t>(p1); DO_ADC(v); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x6A) {
    CLK_FETCH(2); { std::uint8_t t_ = REG_A_READ; DO_ROR(t_); REG_A_WRITE(t_); SET_NZ(REG_A_READ); } reg_pc += 1;
    CPU_OPCODE_DONE;
}
// Rotation, mask and the unusual flags are left to DO_ARR, which also looks at the decimal flag;
// the immediate operand costs no cycle beyond the fetch.
CPU_OPCODE(0x6B) {
    CLK_FETCH(2); std::uint8_t v = static_cast<std::uint8_t>(p1); DO_ARR(v); reg_pc += 2;
    CPU_OPCODE_DONE;
}
// The pointer's high byte is not carried into: a pointer of $10FF takes the low byte of the target
// from $10FF and the high byte from $1000, as the NMOS 6510 does. The reads stand at T + 3 and T +
// 4, so the jump takes five cycles.
CPU_OPCODE(0x6C) {
    CLK_FETCH(3); { std::uint32_t ptr = p1 | (p2 << 8); std::uint32_t lo = LOAD(ptr); CLK_ADD(1); std::uint32_t hi = LOAD((ptr & 0xFF00) | ((ptr + 1) & 0xFF)); CLK_ADD(1); JUMP(lo | (hi << 8)); }
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x6D) {
    CLK_FETCH(3); std::uint8_t v = LOAD(p1 | (p2 << 8)); CLK_ADD(1); DO_ADC(v); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x6E) {
    CLK_FETCH(3); RMW_ABS(DO_ROR(v);); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x6F) {
    CLK_FETCH(3); RMW_ABS(DO_ROR(v); DO_ADC(v);); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x70) {
    CLK_FETCH(2); BRANCH((reg_p & P_OVERFLOW));
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x71) {
    CLK_FETCH(2); std::uint8_t v; READ_IND_Y(v); DO_ADC(v); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x72) {
    CLK_FETCH(2); goto do_jam;
}
CPU_OPCODE(0x73) {
    CLK_FETCH(2); RMW_IND_Y(DO_ROR(v); DO_ADC(v);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x74) {
    CLK_FETCH(2); CLK_ADD(1); CLK_ADD_SKIP(1); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x75) {
    CLK_FETCH(2); std::uint8_t v = LOAD_ZP((p1 + reg_x) & 0xFF); CLK_ADD(1); CLK_ADD_SKIP(1); DO_ADC(v); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x76) {
    CLK_FETCH(2); RMW_ZP_X(DO_ROR(v);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x77) {
    CLK_FETCH(2); RMW_ZP_X(DO_ROR(v); DO_ADC(v);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x78) {
    CLK_FETCH(2); if (!(reg_p & P_INTERRUPT)) { last_opcode_word |= OPINFO_I_SET; } reg_p |= P_INTERRUPT; reg_pc += 1;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x79) {
    CLK_FETCH(3); std::uint8_t v; READ_ABS_INDEXED(v, reg_y); DO_ADC(v); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x7A) {
    CLK_FETCH(2); reg_pc += 1;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x7B) {
    CLK_FETCH(3); RMW_ABS_Y(DO_ROR(v); DO_ADC(v);); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x7C) {
    CLK_FETCH(3); std::uint8_t v; READ_ABS_INDEXED(v, reg_x); (void)v; reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x7D) {
    CLK_FETCH(3); std::uint8_t v; READ_ABS_INDEXED(v, reg_x); DO_ADC(v); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x7E) {
    CLK_FETCH(3); RMW_ABS_X(DO_ROR(v);); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x7F) {
    CLK_FETCH(3); RMW_ABS_X(DO_ROR(v); DO_ADC(v);); reg_pc += 3;
    CPU_OPCODE_DONE;
}
// The operand is skipped by adding 2 to reg_pc. $82, $89, $C2 and $E2 are the same two-byte,
// two-cycle NOP.
CPU_OPCODE(0x80) {
    CLK_FETCH(2); reg_pc += 2;
    CPU_OPCODE_DONE;
}
// Stores leave all flags as they were, so there is no SET_NZ in this or the other store opcodes.
CPU_OPCODE(0x81) {
    CLK_FETCH(2); WRITE_IND_X(REG_A_READ); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x82) {
    CLK_FETCH(2); reg_pc += 2;
    CPU_OPCODE_DONE;
}
// SAX writes A AND X without changing A, X or the flags.
CPU_OPCODE(0x83) {
    CLK_FETCH(2); WRITE_IND_X(REG_A_READ & reg_x); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x84) {
    CLK_FETCH(2); CLK_ADD(1); STORE_ZP(p1, reg_y); reg_pc += 2;
    CPU_OPCODE_DONE;
}
// The store stands at T + 3, so the cycle is charged before STORE_ZP and not after it as for a
// load.
CPU_OPCODE(0x85) {
    CLK_FETCH(2); CLK_ADD(1); STORE_ZP(p1, REG_A_READ); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x86) {
    CLK_FETCH(2); CLK_ADD(1); STORE_ZP(p1, reg_x); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x87) {
    CLK_FETCH(2); CLK_ADD(1); STORE_ZP(p1, REG_A_READ & reg_x); reg_pc += 2;
    CPU_OPCODE_DONE;
}
// The count wraps from $00 to $FF, which relies on reg_y being eight bits wide. C and V are
// untouched.
CPU_OPCODE(0x88) {
    CLK_FETCH(2); reg_y--; SET_NZ(reg_y); reg_pc += 1;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x89) {
    CLK_FETCH(2); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x8A) {
    CLK_FETCH(2); REG_A_WRITE(reg_x); SET_NZ(REG_A_READ); reg_pc += 1;
    CPU_OPCODE_DONE;
}
// ORing $EE into A forces six bits to one, so just bits 0 and 4 of A can affect the result. With A
// = $00, X = $FF and operand $0F the result is $0E; with A = $01 it is $0F.
CPU_OPCODE(0x8B) {
    CLK_FETCH(2); std::uint8_t v = static_cast<std::uint8_t>(p1); REG_A_WRITE((REG_A_READ | 0xEE) & reg_x & v); SET_NZ(REG_A_READ); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x8C) {
    CLK_FETCH(3); CLK_ADD(1); STORE(p1 | (p2 << 8), reg_y); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x8D) {
    CLK_FETCH(3); CLK_ADD(1); STORE(p1 | (p2 << 8), REG_A_READ); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x8E) {
    CLK_FETCH(3); CLK_ADD(1); STORE(p1 | (p2 << 8), reg_x); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x8F) {
    CLK_FETCH(3); CLK_ADD(1); STORE(p1 | (p2 << 8), REG_A_READ & reg_x); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x90) {
    CLK_FETCH(2); BRANCH(!(reg_p & P_CARRY));
    CPU_OPCODE_DONE;
}
// A store through a pointer takes six cycles for any Y, and its dummy read can reach a device in
// the uncorrected page even when the store itself goes elsewhere.
CPU_OPCODE(0x91) {
    CLK_FETCH(2); WRITE_IND_Y(REG_A_READ); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x92) {
    CLK_FETCH(2); goto do_jam;
}
// SHA (zp),Y has a macro of its own, since the address mask comes from the pointer's high byte and
// not from an operand byte.
CPU_OPCODE(0x93) {
    CLK_FETCH(2); STORE_SHA_IND_Y(); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x94) {
    CLK_FETCH(2); CLK_ADD(1); CLK_ADD_SKIP(1); STORE_ZP((p1 + reg_x) & 0xFF, reg_y); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x95) {
    CLK_FETCH(2); CLK_ADD(1); CLK_ADD_SKIP(1); STORE_ZP((p1 + reg_x) & 0xFF, REG_A_READ); reg_pc += 2;
    CPU_OPCODE_DONE;
}
// X is the register being stored, so the index is Y. The sum wraps in page 0 as it does with X.
CPU_OPCODE(0x96) {
    CLK_FETCH(2); CLK_ADD(1); CLK_ADD_SKIP(1); STORE_ZP((p1 + reg_y) & 0xFF, reg_x); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x97) {
    CLK_FETCH(2); CLK_ADD(1); CLK_ADD_SKIP(1); STORE_ZP_TAB((p1 + reg_y) & 0xFF, REG_A_READ & reg_x); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x98) {
    CLK_FETCH(2); REG_A_WRITE(reg_y); SET_NZ(REG_A_READ); reg_pc += 1;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x99) {
    CLK_FETCH(3); WRITE_ABS_INDEXED(REG_A_READ, reg_y); reg_pc += 3;
    CPU_OPCODE_DONE;
}
// TXS changes no flags, while TSX ($BA) sets N and Z from the stack pointer.
CPU_OPCODE(0x9A) {
    CLK_FETCH(2); reg_sp = reg_x; reg_pc += 1;
    CPU_OPCODE_DONE;
}
// On the plain 6510 the stack pointer is set to A AND X first, because that value is also what the
// unstable store masks. With A = $FF, X = $3F, operand $1000 and Y = $00, reg_sp becomes $3F and
// $3F AND $11 = $11 is written to $1000. The DTV form is a read whose value is dropped and leaves
// the stack pointer alone.
CPU_OPCODE(0x9B) {
#ifdef CPU_DTV_OPCODES
    CLK_FETCH(3); std::uint8_t v; READ_ABS_INDEXED(v, reg_y); (void)v; reg_pc += 3;
#else
    CLK_FETCH(3); reg_sp = REG_A_READ & reg_x; STORE_UNSTABLE_ABS(reg_sp, reg_y); reg_pc += 3;
#endif
    CPU_OPCODE_DONE;
}
// SHY shows what a page crossing does to the address: operand $12F0 with X = $20 gives $1310, Y =
// $01 ANDed with $14 gives $00, and that value replaces the address's high byte, so $00 is written
// to $0010. With no crossing the masked value goes to the normal address.
CPU_OPCODE(0x9C) {
    CLK_FETCH(3); STORE_UNSTABLE_ABS(reg_y, reg_x); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x9D) {
    CLK_FETCH(3); WRITE_ABS_INDEXED(REG_A_READ, reg_x); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x9E) {
    CLK_FETCH(3); STORE_UNSTABLE_ABS(reg_x, reg_y); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0x9F) {
    CLK_FETCH(3); STORE_UNSTABLE_ABS(REG_A_READ & reg_x, reg_y); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xA0) {
    CLK_FETCH(2); std::uint8_t v = static_cast<std::uint8_t>(p1); reg_y = v; SET_NZ(reg_y); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xA1) {
    CLK_FETCH(2); std::uint8_t v; READ_IND_X(v); REG_A_WRITE(v); SET_NZ(REG_A_READ); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xA2) {
    CLK_FETCH(2); std::uint8_t v = static_cast<std::uint8_t>(p1); reg_x = v; SET_NZ(reg_x); reg_pc += 2;
    CPU_OPCODE_DONE;
}
// LAX puts one byte in both A and X. X is set from v directly, so it gets the loaded byte even
// where the accumulator read back is a different register.
CPU_OPCODE(0xA3) {
    CLK_FETCH(2); std::uint8_t v; READ_IND_X(v); REG_A_WRITE(v); reg_x = v; SET_NZ(REG_A_READ); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xA4) {
    CLK_FETCH(2); std::uint8_t v = LOAD_ZP(p1); CLK_ADD(1); reg_y = v; SET_NZ(reg_y); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xA5) {
    CLK_FETCH(2); std::uint8_t v = LOAD_ZP(p1); CLK_ADD(1); REG_A_WRITE(v); SET_NZ(REG_A_READ); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xA6) {
    CLK_FETCH(2); std::uint8_t v = LOAD_ZP(p1); CLK_ADD(1); reg_x = v; SET_NZ(reg_x); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xA7) {
    CLK_FETCH(2); std::uint8_t v = LOAD_ZP(p1); CLK_ADD(1); REG_A_WRITE(v); reg_x = v; SET_NZ(REG_A_READ); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xA8) {
    CLK_FETCH(2); reg_y = REG_A_READ; SET_NZ(reg_y); reg_pc += 1;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xA9) {
    CLK_FETCH(2); std::uint8_t v = static_cast<std::uint8_t>(p1); REG_A_WRITE(v); SET_NZ(REG_A_READ); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xAA) {
    CLK_FETCH(2); reg_x = REG_A_READ; SET_NZ(reg_x); reg_pc += 1;
    CPU_OPCODE_DONE;
}
// As in $8B, the OR with $EE leaves just bits 0 and 4 of A with a say: A = $00 with operand $FF
// gives $EE. X takes the computed byte, while N and Z come from the accumulator read back.
CPU_OPCODE(0xAB) {
    CLK_FETCH(2); std::uint8_t v = static_cast<std::uint8_t>(p1); { std::uint8_t r_ = static_cast<std::uint8_t>((REG_A_READ | 0xEE) & v); REG_A_WRITE(r_); reg_x = r_; SET_NZ(REG_A_READ); } reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xAC) {
    CLK_FETCH(3); std::uint8_t v = LOAD(p1 | (p2 << 8)); CLK_ADD(1); reg_y = v; SET_NZ(reg_y); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xAD) {
    CLK_FETCH(3); std::uint8_t v = LOAD(p1 | (p2 << 8)); CLK_ADD(1); REG_A_WRITE(v); SET_NZ(REG_A_READ); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xAE) {
    CLK_FETCH(3); std::uint8_t v = LOAD(p1 | (p2 << 8)); CLK_ADD(1); reg_x = v; SET_NZ(reg_x); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xAF) {
    CLK_FETCH(3); std::uint8_t v = LOAD(p1 | (p2 << 8)); CLK_ADD(1); REG_A_WRITE(v); reg_x = v; SET_NZ(REG_A_READ); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xB0) {
    CLK_FETCH(2); BRANCH((reg_p & P_CARRY));
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xB1) {
    CLK_FETCH(2); std::uint8_t v; READ_IND_Y(v); REG_A_WRITE(v); SET_NZ(REG_A_READ); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xB2) {
    CLK_FETCH(2); goto do_jam;
}
CPU_OPCODE(0xB3) {
    CLK_FETCH(2); std::uint8_t v; READ_IND_Y(v); REG_A_WRITE(v); reg_x = v; SET_NZ(REG_A_READ); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xB4) {
    CLK_FETCH(2); std::uint8_t v = LOAD_ZP((p1 + reg_x) & 0xFF); CLK_ADD(1); CLK_ADD_SKIP(1); reg_y = v; SET_NZ(reg_y); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xB5) {
    CLK_FETCH(2); std::uint8_t v = LOAD_ZP((p1 + reg_x) & 0xFF); CLK_ADD(1); CLK_ADD_SKIP(1); REG_A_WRITE(v); SET_NZ(REG_A_READ); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xB6) {
    CLK_FETCH(2); std::uint8_t v = LOAD_ZP((p1 + reg_y) & 0xFF); CLK_ADD(1); CLK_ADD_SKIP(1); reg_x = v; SET_NZ(reg_x); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xB7) {
    CLK_FETCH(2); std::uint8_t v = LOAD_ZP((p1 + reg_y) & 0xFF); CLK_ADD(1); CLK_ADD_SKIP(1); REG_A_WRITE(v); reg_x = v; SET_NZ(REG_A_READ); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xB8) {
    CLK_FETCH(2); reg_p &= ~P_OVERFLOW; reg_pc += 1;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xB9) {
    CLK_FETCH(3); std::uint8_t v; READ_ABS_INDEXED(v, reg_y); REG_A_WRITE(v); SET_NZ(REG_A_READ); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xBA) {
    CLK_FETCH(2); reg_x = reg_sp; SET_NZ(reg_x); reg_pc += 1;
    CPU_OPCODE_DONE;
}
// The byte read is ANDed with the stack pointer and the result goes to A, X and the stack pointer
// alike. With reg_sp = $3C and memory $F0 all three become $30. The old reg_sp has to be used
// before it is overwritten.
CPU_OPCODE(0xBB) {
    CLK_FETCH(3); std::uint8_t v; READ_ABS_INDEXED(v, reg_y); v &= reg_sp; REG_A_WRITE(v); reg_x = v; reg_sp = v; SET_NZ(REG_A_READ); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xBC) {
    CLK_FETCH(3); std::uint8_t v; READ_ABS_INDEXED(v, reg_x); reg_y = v; SET_NZ(reg_y); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xBD) {
    CLK_FETCH(3); std::uint8_t v; READ_ABS_INDEXED(v, reg_x); REG_A_WRITE(v); SET_NZ(REG_A_READ); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xBE) {
    CLK_FETCH(3); std::uint8_t v; READ_ABS_INDEXED(v, reg_y); reg_x = v; SET_NZ(reg_x); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xBF) {
    CLK_FETCH(3); std::uint8_t v; READ_ABS_INDEXED(v, reg_y); REG_A_WRITE(v); reg_x = v; SET_NZ(REG_A_READ); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xC0) {
    CLK_FETCH(2); std::uint8_t v = static_cast<std::uint8_t>(p1); DO_CMP(reg_y, v); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xC1) {
    CLK_FETCH(2); std::uint8_t v; READ_IND_X(v); DO_CMP(REG_A_READ, v); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xC2) {
    CLK_FETCH(2); reg_pc += 2;
    CPU_OPCODE_DONE;
}
// DCP decrements memory and compares A with the new value, so N, Z and C come from the compare.
// Memory $10 with A = $0F becomes $0F, setting Z and C. Memory $00 wraps to $FF, as v is a byte.
CPU_OPCODE(0xC3) {
    CLK_FETCH(2); RMW_IND_X(v--; DO_CMP(REG_A_READ, v);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xC4) {
    CLK_FETCH(2); std::uint8_t v = LOAD_ZP(p1); CLK_ADD(1); DO_CMP(reg_y, v); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xC5) {
    CLK_FETCH(2); std::uint8_t v = LOAD_ZP(p1); CLK_ADD(1); DO_CMP(REG_A_READ, v); reg_pc += 2;
    CPU_OPCODE_DONE;
}
// N and Z come from the decremented byte; the carry is not touched, so a borrow past $00 shows
// just as the result $FF.
CPU_OPCODE(0xC6) {
    CLK_FETCH(2); RMW_ZP(v--; SET_NZ(v);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xC7) {
    CLK_FETCH(2); RMW_ZP(v--; DO_CMP(REG_A_READ, v);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xC8) {
    CLK_FETCH(2); reg_y++; SET_NZ(reg_y); reg_pc += 1;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xC9) {
    CLK_FETCH(2); std::uint8_t v = static_cast<std::uint8_t>(p1); DO_CMP(REG_A_READ, v); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xCA) {
    CLK_FETCH(2); reg_x--; SET_NZ(reg_x); reg_pc += 1;
    CPU_OPCODE_DONE;
}
// The operand is subtracted from A AND X by DO_SBX, with X as the target; a carry set beforehand
// makes no difference.
CPU_OPCODE(0xCB) {
    CLK_FETCH(2); std::uint8_t v = static_cast<std::uint8_t>(p1); DO_SBX(v); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xCC) {
    CLK_FETCH(3); std::uint8_t v = LOAD(p1 | (p2 << 8)); CLK_ADD(1); DO_CMP(reg_y, v); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xCD) {
    CLK_FETCH(3); std::uint8_t v = LOAD(p1 | (p2 << 8)); CLK_ADD(1); DO_CMP(REG_A_READ, v); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xCE) {
    CLK_FETCH(3); RMW_ABS(v--; SET_NZ(v);); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xCF) {
    CLK_FETCH(3); RMW_ABS(v--; DO_CMP(REG_A_READ, v);); reg_pc += 3;
    CPU_OPCODE_DONE;
}
// flag_z holds a value rather than a flag: non-zero means Z is clear. The condition for BNE is
// therefore flag_z itself and that for BEQ its negation.
CPU_OPCODE(0xD0) {
    CLK_FETCH(2); BRANCH(flag_z);
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xD1) {
    CLK_FETCH(2); std::uint8_t v; READ_IND_Y(v); DO_CMP(REG_A_READ, v); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xD2) {
    CLK_FETCH(2); goto do_jam;
}
CPU_OPCODE(0xD3) {
    CLK_FETCH(2); RMW_IND_Y(v--; DO_CMP(REG_A_READ, v);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xD4) {
    CLK_FETCH(2); CLK_ADD(1); CLK_ADD_SKIP(1); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xD5) {
    CLK_FETCH(2); std::uint8_t v = LOAD_ZP((p1 + reg_x) & 0xFF); CLK_ADD(1); CLK_ADD_SKIP(1); DO_CMP(REG_A_READ, v); reg_pc += 2;
    CPU_OPCODE_DONE;
}
// The read goes through LOAD_ZP_TAB where INC zp,X uses LOAD_ZP; the store, the wrapping address
// and the six cycles are the same for both.
CPU_OPCODE(0xD6) {
    CLK_FETCH(2); RMW_ZP_X_TAB(v--; SET_NZ(v);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xD7) {
    CLK_FETCH(2); RMW_ZP_X_TAB(v--; DO_CMP(REG_A_READ, v);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
// Within this code the decimal flag is looked at by DO_ADC, DO_SBC and DO_ARR; compares,
// increments and SBX work in binary whatever it holds.
CPU_OPCODE(0xD8) {
    CLK_FETCH(2); reg_p &= ~P_DECIMAL; reg_pc += 1;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xD9) {
    CLK_FETCH(3); std::uint8_t v; READ_ABS_INDEXED(v, reg_y); DO_CMP(REG_A_READ, v); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xDA) {
    CLK_FETCH(2); reg_pc += 1;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xDB) {
    CLK_FETCH(3); RMW_ABS_Y(v--; DO_CMP(REG_A_READ, v);); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xDC) {
    CLK_FETCH(3); std::uint8_t v; READ_ABS_INDEXED(v, reg_x); (void)v; reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xDD) {
    CLK_FETCH(3); std::uint8_t v; READ_ABS_INDEXED(v, reg_x); DO_CMP(REG_A_READ, v); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xDE) {
    CLK_FETCH(3); RMW_ABS_X(v--; SET_NZ(v);); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xDF) {
    CLK_FETCH(3); RMW_ABS_X(v--; DO_CMP(REG_A_READ, v);); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xE0) {
    CLK_FETCH(2); std::uint8_t v = static_cast<std::uint8_t>(p1); DO_CMP(reg_x, v); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xE1) {
    CLK_FETCH(2); std::uint8_t v; READ_IND_X(v); DO_SBC(v); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xE2) {
    CLK_FETCH(2); reg_pc += 2;
    CPU_OPCODE_DONE;
}
// ISB increments memory and subtracts the new value from A. The increment leaves the carry alone,
// so the borrow is the one from before the instruction. Memory $0F with A = $20 and C set becomes
// $10 and leaves $10 in A.
CPU_OPCODE(0xE3) {
    CLK_FETCH(2); RMW_IND_X(v++; DO_SBC(v);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xE4) {
    CLK_FETCH(2); std::uint8_t v = LOAD_ZP(p1); CLK_ADD(1); DO_CMP(reg_x, v); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xE5) {
    CLK_FETCH(2); std::uint8_t v = LOAD_ZP(p1); CLK_ADD(1); DO_SBC(v); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xE6) {
    CLK_FETCH(2); RMW_ZP(v++; SET_NZ(v);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xE7) {
    CLK_FETCH(2); RMW_ZP(v++; DO_SBC(v);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xE8) {
    CLK_FETCH(2); reg_x++; SET_NZ(reg_x); reg_pc += 1;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xE9) {
    CLK_FETCH(2); std::uint8_t v = static_cast<std::uint8_t>(p1); DO_SBC(v); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xEA) {
    CLK_FETCH(2); reg_pc += 1;
    CPU_OPCODE_DONE;
}
// This is a second code for SBC immediate and acts just as $E9, decimal mode included.
CPU_OPCODE(0xEB) {
    CLK_FETCH(2); std::uint8_t v = static_cast<std::uint8_t>(p1); DO_SBC(v); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xEC) {
    CLK_FETCH(3); std::uint8_t v = LOAD(p1 | (p2 << 8)); CLK_ADD(1); DO_CMP(reg_x, v); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xED) {
    CLK_FETCH(3); std::uint8_t v = LOAD(p1 | (p2 << 8)); CLK_ADD(1); DO_SBC(v); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xEE) {
    CLK_FETCH(3); RMW_ABS(v++; SET_NZ(v);); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xEF) {
    CLK_FETCH(3); RMW_ABS(v++; DO_SBC(v);); reg_pc += 3;
    CPU_OPCODE_DONE;
}
// Z is set when flag_z is zero, hence the negation. After BIT this tests the AND with A, not the
// memory byte.
CPU_OPCODE(0xF0) {
    CLK_FETCH(2); BRANCH(!flag_z);
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xF1) {
    CLK_FETCH(2); std::uint8_t v; READ_IND_Y(v); DO_SBC(v); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xF2) {
    CLK_FETCH(2); goto do_jam;
}
CPU_OPCODE(0xF3) {
    CLK_FETCH(2); RMW_IND_Y(v++; DO_SBC(v);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xF4) {
    CLK_FETCH(2); CLK_ADD(1); CLK_ADD_SKIP(1); reg_pc += 2;
    CPU_OPCODE_DONE;
}
// The index wraps in page 0, so a page crossing cannot occur and the count is four cycles for any
// X.
CPU_OPCODE(0xF5) {
    CLK_FETCH(2); std::uint8_t v = LOAD_ZP((p1 + reg_x) & 0xFF); CLK_ADD(1); CLK_ADD_SKIP(1); DO_SBC(v); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xF6) {
    CLK_FETCH(2); RMW_ZP_X(v++; SET_NZ(v);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xF7) {
    CLK_FETCH(2); RMW_ZP_X(v++; DO_SBC(v);); reg_pc += 2;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xF8) {
    CLK_FETCH(2); reg_p |= P_DECIMAL; reg_pc += 1;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xF9) {
    CLK_FETCH(3); std::uint8_t v; READ_ABS_INDEXED(v, reg_y); DO_SBC(v); reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xFA) {
    CLK_FETCH(2); reg_pc += 1;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xFB) {
    CLK_FETCH(3); RMW_ABS_Y(v++; DO_SBC(v);); reg_pc += 3;
    CPU_OPCODE_DONE;
}
// The read is made for its effect on the bus and its value is dropped. When X carries into the
// high byte there are two reads, one in the uncorrected page and one at the full address, and five
// cycles instead of four.
CPU_OPCODE(0xFC) {
    CLK_FETCH(3); std::uint8_t v; READ_ABS_INDEXED(v, reg_x); (void)v; reg_pc += 3;
    CPU_OPCODE_DONE;
}
CPU_OPCODE(0xFD) {
    CLK_FETCH(3); std::uint8_t v; READ_ABS_INDEXED(v, reg_x); DO_SBC(v); reg_pc += 3;
    CPU_OPCODE_DONE;
}
// The stored byte wraps from $FF to $00, which sets Z but leaves the carry as it was, so a
// multi-byte count has to test Z to carry on to the next byte.
CPU_OPCODE(0xFE) {
    CLK_FETCH(3); RMW_ABS_X(v++; SET_NZ(v);); reg_pc += 3;
    CPU_OPCODE_DONE;
}
// The increment is binary in decimal mode too: $19 becomes $1A, not $20. The subtraction alone
// follows the decimal flag: memory $18 with A = $30 and C set becomes $19 and leaves $11 in A. The
// store is made after A and the flags have been updated, at T + 7.
CPU_OPCODE(0xFF) {
    CLK_FETCH(3); RMW_ABS_X(v++; DO_SBC(v);); reg_pc += 3;
    CPU_OPCODE_DONE;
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
#undef CLK_FETCH
#undef RMW_STORE_OLD
#undef CLK_ADD
#undef CLK_ADD_SKIP
#undef REG_A_READ
#undef REG_A_WRITE
#undef BRANCH_TAKEN
#undef BRANCH_DUMMY_LOAD
#undef CPU_OPCODE
#undef CPU_OPCODE_DONE
