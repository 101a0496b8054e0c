// Monitor CPU support for the 6502: opcode table, lengths, assembler, registers; the disassembler
// and assembly mode on top of the current support record.
#include "monitor/mon_cpu.h"

#include <cstring>
#include <strings.h>

#include "core/log.h"
#include "core/maincpu.h"
#include "monitor/mon_label.h"

namespace ktr {

// Turns instruction bytes into text and text into bytes, and reads and changes registers, for the
// 6502 and the DTV processor. The disassembler and the register helpers pick a support record with
// mon_cpu_for_space and go through its function pointers, so they need not know the processor. The
// DTV functions wrap the 6502 ones and add three opcodes and fifteen registers. mon_cpu must hold
// a filled record before anything is disassembled, which mon_cpu_set_list sees to. The assembler
// and the listing share mon_state, where both move the current address of a space past each
// instruction.
mon_cpu_support mon_cpu;

namespace {

// Indexed by the opcode byte, sixteen to a row. The second number is a MON_MODE_ value written
// out, so renumbering the modes would break the table: $20 is JSR with 6, an absolute operand. The
// extra no-operation opcodes are called NOOP, which leaves $EA as the one match for "nop".
constexpr mon_opcode_info opcode_table[256] = {
    {"BRK", 0}, {"ORA", 10}, {"JAM", 0}, {"SLO", 10}, {"NOOP", 3}, {"ORA", 3}, {"ASL", 3}, {"SLO", 3}, {"PHP", 0}, {"ORA", 2}, {"ASL", 1}, {"ANC", 2}, {"NOOP", 6}, {"ORA", 6}, {"ASL", 6}, {"SLO", 6},
    {"BPL", 12}, {"ORA", 11}, {"JAM", 0}, {"SLO", 11}, {"NOOP", 4}, {"ORA", 4}, {"ASL", 4}, {"SLO", 4}, {"CLC", 0}, {"ORA", 8}, {"NOOP", 0}, {"SLO", 8}, {"NOOP", 7}, {"ORA", 7}, {"ASL", 7}, {"SLO", 7},
    {"JSR", 6}, {"AND", 10}, {"JAM", 0}, {"RLA", 10}, {"BIT", 3}, {"AND", 3}, {"ROL", 3}, {"RLA", 3}, {"PLP", 0}, {"AND", 2}, {"ROL", 1}, {"ANC", 2}, {"BIT", 6}, {"AND", 6}, {"ROL", 6}, {"RLA", 6},
    {"BMI", 12}, {"AND", 11}, {"JAM", 0}, {"RLA", 11}, {"NOOP", 4}, {"AND", 4}, {"ROL", 4}, {"RLA", 4}, {"SEC", 0}, {"AND", 8}, {"NOOP", 0}, {"RLA", 8}, {"NOOP", 7}, {"AND", 7}, {"ROL", 7}, {"RLA", 7},
    {"RTI", 0}, {"EOR", 10}, {"JAM", 0}, {"SRE", 10}, {"NOOP", 3}, {"EOR", 3}, {"LSR", 3}, {"SRE", 3}, {"PHA", 0}, {"EOR", 2}, {"LSR", 1}, {"ASR", 2}, {"JMP", 6}, {"EOR", 6}, {"LSR", 6}, {"SRE", 6},
    {"BVC", 12}, {"EOR", 11}, {"JAM", 0}, {"SRE", 11}, {"NOOP", 4}, {"EOR", 4}, {"LSR", 4}, {"SRE", 4}, {"CLI", 0}, {"EOR", 8}, {"NOOP", 0}, {"SRE", 8}, {"NOOP", 7}, {"EOR", 7}, {"LSR", 7}, {"SRE", 7},
    {"RTS", 0}, {"ADC", 10}, {"JAM", 0}, {"RRA", 10}, {"NOOP", 3}, {"ADC", 3}, {"ROR", 3}, {"RRA", 3}, {"PLA", 0}, {"ADC", 2}, {"ROR", 1}, {"ARR", 2}, {"JMP", 9}, {"ADC", 6}, {"ROR", 6}, {"RRA", 6},
    {"BVS", 12}, {"ADC", 11}, {"JAM", 0}, {"RRA", 11}, {"NOOP", 4}, {"ADC", 4}, {"ROR", 4}, {"RRA", 4}, {"SEI", 0}, {"ADC", 8}, {"NOOP", 0}, {"RRA", 8}, {"NOOP", 7}, {"ADC", 7}, {"ROR", 7}, {"RRA", 7},
    {"NOOP", 2}, {"STA", 10}, {"NOOP", 2}, {"SAX", 10}, {"STY", 3}, {"STA", 3}, {"STX", 3}, {"SAX", 3}, {"DEY", 0}, {"NOOP", 2}, {"TXA", 0}, {"ANE", 2}, {"STY", 6}, {"STA", 6}, {"STX", 6}, {"SAX", 6},
    {"BCC", 12}, {"STA", 11}, {"JAM", 0}, {"SHA", 11}, {"STY", 4}, {"STA", 4}, {"STX", 5}, {"SAX", 5}, {"TYA", 0}, {"STA", 8}, {"TXS", 0}, {"SHS", 8}, {"SHY", 7}, {"STA", 7}, {"SHX", 8}, {"SHA", 8},
    {"LDY", 2}, {"LDA", 10}, {"LDX", 2}, {"LAX", 10}, {"LDY", 3}, {"LDA", 3}, {"LDX", 3}, {"LAX", 3}, {"TAY", 0}, {"LDA", 2}, {"TAX", 0}, {"LXA", 2}, {"LDY", 6}, {"LDA", 6}, {"LDX", 6}, {"LAX", 6},
    {"BCS", 12}, {"LDA", 11}, {"JAM", 0}, {"LAX", 11}, {"LDY", 4}, {"LDA", 4}, {"LDX", 5}, {"LAX", 5}, {"CLV", 0}, {"LDA", 8}, {"TSX", 0}, {"LAS", 8}, {"LDY", 7}, {"LDA", 7}, {"LDX", 8}, {"LAX", 8},
    {"CPY", 2}, {"CMP", 10}, {"NOOP", 2}, {"DCP", 10}, {"CPY", 3}, {"CMP", 3}, {"DEC", 3}, {"DCP", 3}, {"INY", 0}, {"CMP", 2}, {"DEX", 0}, {"SBX", 2}, {"CPY", 6}, {"CMP", 6}, {"DEC", 6}, {"DCP", 6},
    {"BNE", 12}, {"CMP", 11}, {"JAM", 0}, {"DCP", 11}, {"NOOP", 4}, {"CMP", 4}, {"DEC", 4}, {"DCP", 4}, {"CLD", 0}, {"CMP", 8}, {"NOOP", 0}, {"DCP", 8}, {"NOOP", 7}, {"CMP", 7}, {"DEC", 7}, {"DCP", 7},
    {"CPX", 2}, {"SBC", 10}, {"NOOP", 2}, {"ISB", 10}, {"CPX", 3}, {"SBC", 3}, {"INC", 3}, {"ISB", 3}, {"INX", 0}, {"SBC", 2}, {"NOP", 0}, {"USBC", 2}, {"CPX", 6}, {"SBC", 6}, {"INC", 6}, {"ISB", 6},
    {"BEQ", 12}, {"SBC", 11}, {"JAM", 0}, {"ISB", 11}, {"NOOP", 4}, {"SBC", 4}, {"INC", 4}, {"ISB", 4}, {"SED", 0}, {"SBC", 8}, {"NOOP", 0}, {"ISB", 8}, {"NOOP", 7}, {"SBC", 7}, {"INC", 7}, {"ISB", 7},
};

// Holds copies of the records, so it does not depend on the lifetime of the ones handed in.
std::vector<mon_cpu_support> cpu_list;

cpu_registers *registers_of(mon_memspace space)
{
    monitor_binding *b = mon_binding_of(space);
    return b ? b->registers : nullptr;
}

// Tells whether the registers of a space can be used now. For a drive the answer comes from
// mon_check_drive_cpu, which is given the drive index plus 8; any other space needs a register set
// in its binding. The 6502 getter and setter ask this before they follow the register pointer.
bool space_ready(mon_memspace space)
{
    if (space >= MON_SPACE_DISK8 && space <= MON_SPACE_DISK11) {
        return mon_check_drive_cpu(mon_memspace_to_drive(space) + 8) != 0;
    }
    return registers_of(space) != nullptr;
}

} // namespace

// The result is the length of the whole instruction, opcode byte included: 2 for immediate, 3 for
// absolute. A mode the 6502 lacks gives 0, which means an unknown instruction, so a loop must not
// rely on it to move on. The mode alone decides the result.
int mon_6502_operand_size(int mode, std::uint8_t, std::uint8_t)
{
    switch (mode) {
    case MON_MODE_IMPLIED:
    case MON_MODE_ACCUMULATOR:
        return 1;
    case MON_MODE_IMMEDIATE:
    case MON_MODE_ZERO_PAGE:
    case MON_MODE_ZERO_PAGE_X:
    case MON_MODE_ZERO_PAGE_Y:
    case MON_MODE_INDIRECT_X:
    case MON_MODE_INDIRECT_Y:
    case MON_MODE_RELATIVE:
        return 2;
    case MON_MODE_ABSOLUTE:
    case MON_MODE_ABSOLUTE_X:
    case MON_MODE_ABSOLUTE_Y:
    case MON_MODE_ABS_INDIRECT:
        return 3;
    default:
        return 0;
    }
}

mon_opcode_info mon_6502_opcode_info(std::uint8_t opcode, std::uint8_t, std::uint8_t)
{
    return opcode_table[opcode];
}

namespace {

// The one-line assembler over an opcode table.
int assemble_with(mon_opcode_info (*lookup)(std::uint8_t opcode), const char *mnemonic, std::uint32_t operand)
{
    // The operand carries its addressing mode in the upper half and its value in the lower half:
    // 0x00020005 is mode 2, immediate, with the value 5.
    const int requested = static_cast<int>(operand >> 16);
    unsigned value = operand & 0xFFFF;
    const mon_addr at = mon_state.asm_address;
    // An opcode whose own mode is the one written wins over one the operand can be converted to
    // (so "asl a" is the accumulator form, while "lda a" falls back to zero page $0A).
    int op = -1;
    int mode = -1;
    // Both passes stop at the first hit, so among opcodes with the same name and mode the lowest
    // wins: "anc" with an immediate operand gives $0B, not $2B.
    for (int pass = 0; pass < 2 && op < 0; ++pass) {
        for (int candidate = 0; candidate < 256 && op < 0; ++candidate) {
            const mon_opcode_info e = lookup(static_cast<std::uint8_t>(candidate));
            if (strcasecmp(e.mnemonic, mnemonic) != 0) {
                continue;
            }
            if (pass == 0) {
                // An implied request also matches the accumulator form, so "asl" with no operand
                // gives $0A.
                if (requested == e.mode || (requested == MON_MODE_IMPLIED && e.mode == MON_MODE_ACCUMULATOR)) {
                    op = candidate;
                    mode = e.mode;
                }
            } else if ((requested == MON_MODE_ZERO_PAGE || requested == MON_MODE_ABSOLUTE) &&
                       e.mode == MON_MODE_RELATIVE) {
                // A branch counts from the byte after its own two, so it reaches from 126 below
                // its address to 129 above. Adding 126 maps that span to 0..255, and the mask lets
                // it wrap round the address space. From $1000, a target of $0F82 gives 0 and $1081
                // gives 255, which both pass; $1082 gives 256 and is refused before anything is
                // written.
                if (((value - mon_addr_offset(at) + 126u) & 0xFFFFu) > 255) {
                    mon_print("Branch offset too large.\n");
                    return -1;
                }
                op = candidate;
                mode = MON_MODE_RELATIVE;
                // The stored byte is the distance less the two bytes of the branch, cut to a
                // signed 8-bit value: from $1000, $1081 becomes $7F and $0F82 becomes $80.
                value = (value - mon_addr_offset(at) - 2) & 0xFF;
            } else if (requested == MON_MODE_ACCUMULATOR &&
                       (e.mode == MON_MODE_ZERO_PAGE || e.mode == MON_MODE_ABSOLUTE)) {
                op = candidate;
                mode = e.mode;
                // The letter A is taken as a hexadecimal digit. The lowest opcode decides the
                // width: lda meets its zero page form $A5 before the absolute $AD, while jsr has
                // only the absolute form and gets $000A.
                value = 0x0A;
            } else if (requested == MON_MODE_ZERO_PAGE && e.mode == MON_MODE_ABSOLUTE) {
                // A short address also serves an instruction that has no zero page form, since
                // pass 0 would have taken one. The high byte is then zero: "jsr $20" becomes 20 20
                // 00.
                op = candidate;
                mode = MON_MODE_ABSOLUTE;
            }
        }
    }
    if (op >= 0) {
        // The 6502 lengths serve the DTV table too, because its extra opcodes use only the
        // relative and immediate modes.
        const int length = mon_6502_operand_size(mode, static_cast<std::uint8_t>(op), 0);
        if (length <= 0) {
            mon_print("Assemble error: %d\n", length);
            return length;
        }
        const mon_memspace s = mon_addr_space(at);
        const unsigned a = mon_addr_offset(at);
        // The operand follows low byte first, and each address is wrapped to 16 bits, so an
        // instruction placed at $FFFF continues at $0000.
        mon_write_byte(s, a, static_cast<std::uint8_t>(op));
        if (length > 1) {
            mon_write_byte(s, (a + 1) & 0xFFFF, static_cast<std::uint8_t>(value & 0xFF));
        }
        if (length > 2) {
            mon_write_byte(s, (a + 2) & 0xFFFF, static_cast<std::uint8_t>(value >> 8));
        }
        mon_addr next = at;
        mon_addr_advance(&next, length);
        // Both positions move past the instruction, so the next call assembles right behind this
        // one. When nothing was assembled, neither moves and the same address can be tried again.
        mon_state.asm_address = next;
        mon_state.dot[s] = next;
        return length;
    }
    mon_print("Instruction not valid.\n");
    return -1;
}

// Gives assemble_with the one-argument lookup it takes; the opcode_info function of a support
// record has three arguments.
mon_opcode_info table_6502(std::uint8_t opcode)
{
    return opcode_table[opcode];
}

// The DTV's three extra opcodes take the place of JAMs.
mon_opcode_info table_dtv(std::uint8_t opcode)
{
    switch (opcode) {
    // The 6502 table has JAM at $12, $32 and $42. The assembler searches through this same lookup,
    // so "bra" assembles to $12 here but finds no match through table_6502.
    case 0x12:
        return {"BRA", MON_MODE_RELATIVE};
    case 0x32:
        return {"SAC", MON_MODE_IMMEDIATE};
    case 0x42:
        return {"SIR", MON_MODE_IMMEDIATE};
    default:
        return opcode_table[opcode];
    }
}

} // namespace

int mon_6502_assemble(const char *mnemonic, std::uint32_t operand)
{
    return assemble_with(table_6502, mnemonic, operand);
}

// A space that is not ready reads as 0, which a caller cannot tell from a register that holds 0.
// An unknown id also gives 0, but is logged.
unsigned mon_6502_get_register(mon_memspace space, int id)
{
    if (!space_ready(space)) {
        return 0;
    }
    const cpu_registers &r = *registers_of(space);
    switch (id) {
    case MON_REG_A:
        return r.a;
    case MON_REG_X:
        return r.x;
    case MON_REG_Y:
        return r.y;
    case MON_REG_PC:
        return r.pc & 0xFFFF;
    case MON_REG_SP:
        return r.sp;
    case MON_REG_FLAGS:
        // N and Z are kept apart from p: N is bit 7 of n, and Z counts as set when z is zero. With
        // p at $01, n at $80 and z at 0 the result is $83.
        return static_cast<unsigned>(r.p | (r.n & 0x80) | (r.z == 0 ? 0x02 : 0));
    default:
        log_write_error(LOG_DEFAULT, "Unknown register!");
        return 0;
    }
}

// Values are cut to the width of the register. The change mark of the space is set only after a
// register was written: a space that is not ready returns quietly, and an unknown id is logged.
void mon_6502_set_register(mon_memspace space, int id, unsigned value)
{
    if (!space_ready(space)) {
        return;
    }
    monitor_binding *b = mon_binding_of(space);
    cpu_registers &r = *b->registers;
    switch (id) {
    case MON_REG_A:
        r.a = static_cast<std::uint8_t>(value);
        break;
    case MON_REG_X:
        r.x = static_cast<std::uint8_t>(value);
        break;
    case MON_REG_Y:
        r.y = static_cast<std::uint8_t>(value);
        break;
    case MON_REG_SP:
        r.sp = static_cast<std::uint8_t>(value);
        break;
    case MON_REG_PC:
        r.pc = value & 0xFFFF;
        // Runs after the new address is stored, so the callback can work from it. The computer's
        // space does without this step, and a binding may leave the callback out.
        if (space != MON_SPACE_COMPUTER && b->refresh_fetch) {
            b->refresh_fetch(b->context);
        }
        break;
    case MON_REG_FLAGS:
        // Undoes the packing of the getter. The mask $7D takes N and Z out of p, since a copy left
        // there would stay set in the getter's OR whatever n and z say. $83 gives p $01, n $80 and
        // z 0; z is inverted, with zero meaning that the flag is set.
        r.p = static_cast<std::uint8_t>(value & 0x7D);
        r.n = static_cast<std::uint8_t>(value & 0x80);
        r.z = (value & 0x02) ? 0 : 1;
        break;
    default:
        log_write_error(LOG_DEFAULT, "Unknown register!");
        return;
    }
    mon_state.registers_changed[space] = 1;
}

// A space outside the computer and the drives is logged, while a valid space that is not ready
// prints nothing, not even the heading.
void mon_6502_print_registers(mon_memspace space)
{
    if (space < MON_SPACE_COMPUTER || space > MON_SPACE_DISK11) {
        log_write_error(LOG_DEFAULT, "Unknown memory space!");
        return;
    }
    if (!space_ready(space)) {
        return;
    }
    monitor_binding *b = mon_binding_of(space);
    const bool raster = space == MON_SPACE_COMPUTER && b->raster_position != nullptr;
    mon_print("  ADDR AC XR YR SP 00 01 NV-BDIZC%s", raster ? " LIN CYC\n" : "\n");
    const unsigned p = mon_6502_get_register(space, MON_REG_FLAGS);
    // Bit 5 is printed as a fixed 1 and the other flags come from p, highest bit first, so flags
    // of $83 show as 10100011 below NV-BDIZC.
    mon_print(".;%04x %02x %02x %02x %02x %02x %02x %d%d%c%d%d%d%d%d", mon_6502_get_register(space, MON_REG_PC),
              mon_6502_get_register(space, MON_REG_A), mon_6502_get_register(space, MON_REG_X),
              mon_6502_get_register(space, MON_REG_Y), mon_6502_get_register(space, MON_REG_SP),
              mon_read_byte(space, 0), mon_read_byte(space, 1), (p >> 7) & 1, (p >> 6) & 1, '1', (p >> 4) & 1,
              (p >> 3) & 1, (p >> 2) & 1, (p >> 1) & 1, p & 1);
    if (raster) {
        unsigned line = 0, cycle = 0;
        // Starts at -1 so that a callback which leaves it alone means there is no half-cycle
        // column to print.
        int half = -1;
        b->raster_position(&line, &cycle, &half);
        if (half == -1) {
            mon_print(" %03i %03i\n", static_cast<int>(line), static_cast<int>(cycle));
        } else {
            mon_print(" %03i %03i %i\n", static_cast<int>(line), static_cast<int>(cycle), half);
        }
    } else {
        mon_print("\n");
    }
}

// Readiness is not checked here: the getter answers 0 for a space that is not ready, so the list
// keeps its full set of register names. The bytes at addresses 0 and 1 are added for the computer
// only.
std::vector<mon_register_entry> mon_6502_list_registers(mon_memspace space)
{
    std::vector<mon_register_entry> list;
    list.push_back({"PC", mon_6502_get_register(space, MON_REG_PC), 16, 0});
    list.push_back({"AC", mon_6502_get_register(space, MON_REG_A), 8, 0});
    list.push_back({"XR", mon_6502_get_register(space, MON_REG_X), 8, 0});
    list.push_back({"YR", mon_6502_get_register(space, MON_REG_Y), 8, 0});
    list.push_back({"SP", mon_6502_get_register(space, MON_REG_SP), 8, 0});
    if (space == MON_SPACE_COMPUTER) {
        list.push_back({"00", mon_read_byte(space, 0), 8, 0});
        list.push_back({"01", mon_read_byte(space, 1), 8, 0});
    }
    // Bit 5 is forced to 1 to agree with the printed line. The same value goes in twice, as the
    // plain number FL and as NV-BDIZC, which is marked with flags 1.
    const unsigned flags = mon_6502_get_register(space, MON_REG_FLAGS) | 0x20;
    list.push_back({"FL", flags, 8, 0});
    list.push_back({"NV-BDIZC", flags, 8, 1});
    return list;
}

// Writes the entries back in list order, matched by name. Names it does not know are passed over
// without a message. FL is one of them, so the processor flags are taken from NV-BDIZC alone. The
// DTV version relies on this when it hands over its longer list.
void mon_6502_apply_register_list(const std::vector<mon_register_entry> &list, mon_memspace space)
{
    struct named {
        const char *name;
        int id;
    };
    static constexpr named ids[] = {{"PC", MON_REG_PC}, {"AC", MON_REG_A}, {"XR", MON_REG_X},
                                    {"YR", MON_REG_Y},  {"SP", MON_REG_SP}, {"NV-BDIZC", MON_REG_FLAGS}};
    for (const mon_register_entry &e : list) {
        // These two are memory bytes and not registers, so they go through mon_write_byte and skip
        // the name search.
        if (e.name == "00" || e.name == "01") {
            mon_write_byte(space, e.name == "00" ? 0 : 1, static_cast<std::uint8_t>(e.value));
            continue;
        }
        for (const named &n : ids) {
            if (e.name == n.name) {
                mon_6502_set_register(space, n.id, e.value & 0xFFFF);
            }
        }
    }
}

// Sets every field of the record, so whatever it held before is replaced.
void mon_6502_fill_support(mon_cpu_support *record)
{
    record->kind = 0;
    record->operand_size = mon_6502_operand_size;
    record->opcode_info = mon_6502_opcode_info;
    record->assemble = mon_6502_assemble;
    record->get_register = mon_6502_get_register;
    record->set_register = mon_6502_set_register;
    record->print_registers = mon_6502_print_registers;
    record->list_registers = mon_6502_list_registers;
    record->apply_register_list = mon_6502_apply_register_list;
}

// ---- The DTV processor: R3-R15, ACM and XYM beside the 6502's registers, on the computer only ----

namespace {

// The ids must stay clear of 0 to 5, because the DTV getter and setter pass that range to the 6502
// functions. R3 to R15 have to be consecutive, as dtv_register_slot counts from the first.
enum : int { DTV_REG_R3 = 18, DTV_REG_R15 = 30, DTV_REG_ACM = 31, DTV_REG_XYM = 32 };

// Null for a drive, and for a computer whose binding has no second register set. The cast is
// unchecked, so while the DTV functions are in use that pointer must be null or refer to a
// dtv_cpu_registers.
dtv_cpu_registers *dtv_registers_of(mon_memspace space)
{
    if (space != MON_SPACE_COMPUTER) {
        return nullptr;
    }
    monitor_binding *b = mon_binding_of(space);
    return b ? static_cast<dtv_cpu_registers *>(b->second_registers) : nullptr;
}

// Finds where a DTV register is stored, so the getter and the setter share one lookup. Null stands
// for an unknown id as well as for missing DTV registers, and both callers log either case as an
// unknown register.
std::uint8_t *dtv_register_slot(mon_memspace space, int id)
{
    dtv_cpu_registers *d = dtv_registers_of(space);
    if (d == nullptr) {
        return nullptr;
    }
    if (id >= DTV_REG_R3 && id <= DTV_REG_R15) {
        // Turns the id into the register's own number: 18 becomes 3 and 30 becomes 15.
        return &d->reg(id - DTV_REG_R3 + 3);
    }
    if (id == DTV_REG_ACM) {
        return &d->acm;
    }
    return id == DTV_REG_XYM ? &d->xym : nullptr;
}

struct dtv_named_register {
    const char *name;
    int id;
};
// The numbers repeat the DTV_REG_ ids and have to change with them. The order here is the order in
// which the register list shows them.
constexpr dtv_named_register dtv_register_names[] = {
    {"R3", 18},  {"R4", 19},  {"R5", 20},  {"R6", 21},  {"R7", 22},  {"R8", 23},  {"R9", 24},  {"R10", 25},
    {"R11", 26}, {"R12", 27}, {"R13", 28}, {"R14", 29}, {"R15", 30}, {"ACM", 31}, {"XYM", 32},
};

} // namespace

mon_opcode_info mon_dtv_opcode_info(std::uint8_t opcode, std::uint8_t, std::uint8_t)
{
    return table_dtv(opcode);
}

int mon_dtv_assemble(const char *mnemonic, std::uint32_t operand)
{
    return assemble_with(table_dtv, mnemonic, operand);
}

// The 6502 ids work for drives as well. The extra ids exist for the computer only; for another
// space they are logged and read as 0.
unsigned mon_dtv_get_register(mon_memspace space, int id)
{
    if (id >= MON_REG_A && id <= MON_REG_FLAGS) {
        return mon_6502_get_register(space, id);
    }
    if (const std::uint8_t *slot = dtv_register_slot(space, id)) {
        return *slot;
    }
    log_write_error(LOG_DEFAULT, "Unknown register!");
    return 0;
}

void mon_dtv_set_register(mon_memspace space, int id, unsigned value)
{
    if (id >= MON_REG_A && id <= MON_REG_FLAGS) {
        mon_6502_set_register(space, id, value);
        return;
    }
    std::uint8_t *slot = dtv_register_slot(space, id);
    if (slot == nullptr) {
        log_write_error(LOG_DEFAULT, "Unknown register!");
        return;
    }
    *slot = static_cast<std::uint8_t>(value);
    // The 6502 setter sets this mark itself, so here it is needed only for the extra registers,
    // once the slot is known to exist.
    mon_state.registers_changed[space] = 1;
}

void mon_dtv_print_registers(mon_memspace space)
{
    // This call makes its own checks. The test after it keeps the DTV lines from appearing alone
    // for a space that is not ready, and leaves them out for drives.
    mon_6502_print_registers(space);
    const dtv_cpu_registers *d = dtv_registers_of(space);
    if (d == nullptr || !space_ready(space)) {
        return;
    }
    mon_print("R3 R4 R5 R6 R7 R8 R9 R10 R11 R12 R13 R14 R15 ACM XYM\n");
    // The array starts at R3, so r[0] is R3 and r[12] is R15. Values from R10 on are followed by
    // two spaces to stand under the wider names.
    const std::uint8_t *r = d->r3_r15;
    mon_print("%02x %02x %02x %02x %02x %02x %02x %02x  %02x  %02x  %02x  %02x  %02x  %02x  %02x\n", r[0], r[1],
              r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12], d->acm, d->xym);
}

std::vector<mon_register_entry> mon_dtv_list_registers(mon_memspace space)
{
    std::vector<mon_register_entry> list = mon_6502_list_registers(space);
    // Without this test a drive's list would ask the getter for registers it lacks, and each
    // request would be logged.
    if (dtv_registers_of(space) != nullptr) {
        for (const dtv_named_register &n : dtv_register_names) {
            list.push_back({n.name, mon_dtv_get_register(space, n.id), 8, 0});
        }
    }
    return list;
}

// Goes over the list twice: the 6502 function handles its own names and ignores the rest, then the
// loop handles the DTV names. The two sets of names do not overlap, so no entry is written twice.
void mon_dtv_apply_register_list(const std::vector<mon_register_entry> &list, mon_memspace space)
{
    mon_6502_apply_register_list(list, space);
    for (const mon_register_entry &e : list) {
        for (const dtv_named_register &n : dtv_register_names) {
            if (e.name == n.name) {
                mon_dtv_set_register(space, n.id, e.value & 0xFFFF);
            }
        }
    }
}

void mon_dtv_fill_support(mon_cpu_support *record)
{
    // Has to come first, because it fills the whole record. The lines after it replace everything
    // but operand_size; called last, it would put the 6502 functions back.
    mon_6502_fill_support(record);
    record->kind = MON_CPU_KIND_DTV;
    record->opcode_info = mon_dtv_opcode_info;
    record->assemble = mon_dtv_assemble;
    record->get_register = mon_dtv_get_register;
    record->set_register = mon_dtv_set_register;
    record->print_registers = mon_dtv_print_registers;
    record->list_registers = mon_dtv_list_registers;
    record->apply_register_list = mon_dtv_apply_register_list;
}

const mon_cpu_support &mon_cpu_for_space(mon_memspace space)
{
    // The drives keep their own 6502 whatever the computer's processor is.
    static const mon_cpu_support drive_6502 = [] {
        // Built once, on the first call, and kept until the program ends, so the returned
        // reference stays valid.
        mon_cpu_support s;
        mon_6502_fill_support(&s);
        return s;
    }();
    // With the DTV record a drive's $12 would be shown as BRA, where its own processor has JAM.
    if (space >= MON_SPACE_DISK8 && space <= MON_SPACE_DISK11 && mon_cpu.kind == MON_CPU_KIND_DTV) {
        return drive_6502;
    }
    return mon_cpu;
}

// Takes an array of pointers ended by a null one and copies each record. A null or empty array
// falls back to a plain 6502, so there is at least one entry when front() is read.
void mon_cpu_set_list(const mon_cpu_support *const *list)
{
    cpu_list.clear();
    for (; list && *list; ++list) {
        cpu_list.push_back(**list);
    }
    if (cpu_list.empty()) {
        mon_cpu_support s;
        mon_6502_fill_support(&s);
        cpu_list.push_back(s);
    }
    // A copy as well, so the current record keeps working after mon_cpu_free_list has emptied the
    // list.
    mon_cpu = cpu_list.front();
}

// With several records of one kind the first is returned; null means that the list has none.
const mon_cpu_support *mon_cpu_find_kind(int kind)
{
    for (const mon_cpu_support &s : cpu_list) {
        if (s.kind == kind) {
            return &s;
        }
    }
    return nullptr;
}

void mon_cpu_free_list()
{
    cpu_list.clear();
}

// A record without a getter gives 0, the same answer the 6502 getter gives for a space that is not
// ready.
unsigned mon_get_pc(mon_memspace space)
{
    const mon_cpu_support &cpu = mon_cpu_for_space(space);
    return cpu.get_register ? cpu.get_register(space, MON_REG_PC) : 0;
}

std::vector<mon_register_entry> mon_collect_registers(mon_memspace space)
{
    const mon_cpu_support &cpu = mon_cpu_for_space(space);
    return cpu.list_registers ? cpu.list_registers(space) : std::vector<mon_register_entry>{};
}

std::string mon_disassemble_text(mon_memspace space, unsigned address, std::uint8_t b0, std::uint8_t b1,
                                 std::uint8_t b2, std::uint8_t b3, int, int *length)
{
    const mon_cpu_support &cpu = mon_cpu_for_space(space);
    const mon_opcode_info info = cpu.opcode_info(b0, b1, b2);
    const int len = cpu.operand_size(info.mode, b0, b1);
    char buf[128];
    // For one to three bytes the padding puts the mnemonic 11 characters in, so the lines of a
    // listing stand below each other.
    switch (len) {
    case 1:
        std::snprintf(buf, sizeof buf, "%02X         %s", b0, info.mnemonic);
        break;
    case 2:
        std::snprintf(buf, sizeof buf, "%02X %02X      %s", b0, b1, info.mnemonic);
        break;
    case 3:
        std::snprintf(buf, sizeof buf, "%02X %02X %02X   %s", b0, b1, b2, info.mnemonic);
        break;
    case 4:
        std::snprintf(buf, sizeof buf, "%02X %02X %02X %02X %s", b0, b1, b2, b3, info.mnemonic);
        break;
    default:
        // Reached with length 0 when the mode has no known length. The text still carries the
        // mnemonic and any operand, and the caller sees the 0 through the length argument.
        mon_print("Invalid opcode length: %d\n", len);
        std::snprintf(buf, sizeof buf, "            %s", info.mnemonic);
        break;
    }
    std::string text = buf;
    // Words are stored low byte first. w is the operand behind a one-byte opcode: 20 34 12 gives
    // $1234. v starts one byte later, for the IX and IY forms, where a prefix byte stands before
    // the opcode.
    const unsigned w = b1 | (b2 << 8);
    const unsigned v = b2 | (b3 << 8);
    auto label = [&](unsigned a) { return mon_find_label_name(space, a & 0xFFFF); };
    // Formats one operand and appends it, cut at 95 characters when a label is very long. Label
    // names go in as arguments, so a percent sign in one is printed as it stands.
    auto add = [&](const char *format, auto... args) {
        char part[96];
        std::snprintf(part, sizeof part, format, args...);
        text += part;
    };
    // Operands through a label where one names the value, else the number.
    auto indexed = [&](unsigned value, const char *with_label, const char *plain) {
        if (const char *l = label(value)) {
            add(with_label, l);
        } else {
            add(plain, value);
        }
    };
    // Word operands also name the byte after a label ("label+1").
    auto word = [&](unsigned value, const char *with_label, const char *plus_one, const char *plain) {
        // An exact label is preferred to the one a byte lower. With a label only at $0314, the
        // word $0315 is shown as that label and +1. For the value 0 the second lookup wraps to
        // $FFFF through the mask in label.
        if (const char *l = label(value)) {
            add(with_label, l);
        } else if (const char *m = label(value - 1)) {
            add(plus_one, m);
        } else {
            add(plain, value);
        }
    };
    // Ordered by mode number, from 19 for B to 35 for SP, because the default case subtracts
    // MON_MODE_REG_B to get the index. Moving or adding an entry needs the same change in the mode
    // numbers; the table below depends on MON_MODE_IND_BC in the same way.
    static const char *const z80_registers[] = {" B",  " C",  " D",  " E",  " H",  " IXH", " IYH", " L",  " IXL",
                                                " IYL", " AF", " BC", " DE", " HL", " IX",  " IY",  " SP"};
    static const char *const z80_indirect[] = {" (BC)", " (DE)", " (HL)", " (IX)", " (IY)", " (SP)"};
    switch (info.mode) {
    case MON_MODE_ACCUMULATOR:
        text += " A";
        break;
    case MON_MODE_IMMEDIATE:
        add(" #$%02X", b1);
        break;
    case MON_MODE_ZERO_PAGE:
        add(" $%02X", b1);
        break;
    case MON_MODE_ZERO_PAGE_X:
        indexed(b1, " %s,X", " $%02X,X");
        break;
    case MON_MODE_ZERO_PAGE_Y:
        indexed(b1, " %s,Y", " $%02X,Y");
        break;
    case MON_MODE_ABSOLUTE:
        word(w, " %s", " %s+1", " $%04X");
        break;
    case MON_MODE_ABSOLUTE_X:
        indexed(w, " %s,X", " $%04X,X");
        break;
    case MON_MODE_ABSOLUTE_Y:
        indexed(w, " %s,Y", " $%04X,Y");
        break;
    case MON_MODE_ABS_INDIRECT:
        indexed(w, " (%s)", " ($%04X)");
        break;
    case MON_MODE_INDIRECT_X:
        indexed(b1, " (%s,X)", " ($%02X,X)");
        break;
    case MON_MODE_INDIRECT_Y:
        indexed(b1, " (%s),Y", " ($%02X),Y");
        break;
    case MON_MODE_RELATIVE:
        // The reverse of the assembler's branch calculation: the offset is signed and counts from
        // the byte after the instruction. At $1000 an offset of $80 gives $0F82, and $FE gives
        // $1000, a branch to itself.
        indexed((address + 2 + static_cast<std::int8_t>(b1)) & 0xFFFF, " %s", " $%04X");
        break;
    case MON_MODE_IND_A:
        word(w, " (%s),A", " (%s+1),A", " ($%04X),A");
        break;
    case MON_MODE_IND_HL:
        word(w, " (%s),HL", " (%s+1),HL", " ($%04X),HL");
        break;
    case MON_MODE_IND_IX:
        word(v, " (%s),IX", " (%s+1),IX", " ($%04X),IX");
        break;
    case MON_MODE_IND_IY:
        word(v, " (%s),IY", " (%s+1),IY", " ($%04X),IY");
        break;
    case MON_MODE_IMMEDIATE_WORD:
        add(" #$%04X", w);
        break;
    default:
        // The two register ranges are tested here; implied mode lies outside both, so nothing
        // follows the mnemonic.
        if (info.mode >= MON_MODE_REG_B && info.mode <= MON_MODE_REG_SP) {
            text += z80_registers[info.mode - MON_MODE_REG_B];
        } else if (info.mode >= MON_MODE_IND_BC && info.mode <= MON_MODE_IND_SP) {
            text += z80_indirect[info.mode - MON_MODE_IND_BC];
        }
        break;
    }
    if (length) {
        *length = len;
    }
    return text;
}

int mon_disassemble_line(mon_addr address)
{
    const mon_memspace s = mon_addr_space(address);
    const unsigned a = mon_addr_offset(address);
    std::uint8_t b[4];
    // Four bytes are the most the text function can show. They are fetched before the length is
    // known, wrapping from $FFFF to $0000.
    for (unsigned i = 0; i < 4; ++i) {
        b[i] = mon_read_byte(s, (a + i) & 0xFFFF);
    }
    // A label on the address itself gets its own line above the instruction and does not count
    // towards the returned length.
    if (const char *l = mon_find_label_name(s, a)) {
        mon_print(".%s:%04x   %s:\n", mon_space_short_name(s), a, l);
    }
    int length = 0;
    const std::string text = mon_disassemble_text(s, a, b[0], b[1], b[2], b[3], 1, &length);
    mon_print(".%s:%04x   %s\n", mon_space_short_name(s), a, text.c_str());
    return length;
}

void mon_disassemble_range(mon_addr start, mon_addr end)
{
    // The call gets pointers and may change both addresses, so the space is read from start only
    // afterwards.
    const long count = mon_evaluate_address_range(&start, &end, false, 40);
    const mon_memspace s = mon_addr_space(start);
    mon_state.dot[s] = start;
    long total = 0;
    for (;;) {
        const int length = mon_disassemble_line(mon_state.dot[s]);
        // Moves before the stop test, so a listing broken off after an instruction with a known
        // length can go on behind it.
        mon_addr_advance(&mon_state.dot[s], length);
        if (mon_state.stop_output) {
            break;
        }
        total += length;
        // An opcode of length 0 (outside this processor's table) still moves the listing on.
        if (length <= 0) {
            mon_addr_advance(&mon_state.dot[s], 1);
            total += 1;
        }
        // The total is compared after the line is printed, and only a larger one stops the loop:
        // with a count of 2 and one-byte instructions three lines appear. At least one line is
        // printed whatever the count.
        if (total > count) {
            break;
        }
    }
}

void mon_start_assembly(mon_addr address)
{
    // The default space is filled in first because the assembler takes the space from this
    // address, both to write memory and to index mon_state.dot.
    mon_state.asm_address = mon_addr_fill_default_space(address);
    mon_state.asm_mode = 1;
}

void mon_print_registers_default()
{
    const mon_cpu_support &cpu = mon_cpu_for_space(mon_state.default_space);
    if (cpu.print_registers) {
        cpu.print_registers(mon_state.default_space);
    }
}

} // namespace ktr
