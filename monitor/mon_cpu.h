// Monitor CPU support: the 6502 opcode table, instruction lengths, the one-line assembler, register
// access, and the disassembler and assembly mode built on them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "monitor/mon.h"

namespace ktr {

// Addressing modes.
enum : int {
    // These numbers are used as data: the opcode table spells them out, and the assembler expects
    // the mode in the upper 16 bits of its operand, so mode 6 with $1234 is passed as 0x00061234.
    MON_MODE_IMPLIED = 0,
    MON_MODE_ACCUMULATOR = 1,
    MON_MODE_IMMEDIATE = 2,
    MON_MODE_ZERO_PAGE = 3,
    MON_MODE_ZERO_PAGE_X = 4,
    MON_MODE_ZERO_PAGE_Y = 5,
    MON_MODE_ABSOLUTE = 6,
    MON_MODE_ABSOLUTE_X = 7,
    MON_MODE_ABSOLUTE_Y = 8,
    MON_MODE_ABS_INDIRECT = 9,
    MON_MODE_INDIRECT_X = 10,
    MON_MODE_INDIRECT_Y = 11,
    MON_MODE_RELATIVE = 12,
    MON_MODE_IND_A = 13,
    MON_MODE_IND_HL = 14,
    MON_MODE_IND_IX = 15,
    MON_MODE_IND_IY = 16,
    MON_MODE_IMMEDIATE_WORD = 18,
    // Only the ends of the two register ranges are named. The modes between them follow the
    // disassembler's name tables in order: 19 is B, 20 is C.
    MON_MODE_REG_B = 19,
    MON_MODE_REG_SP = 35,
    MON_MODE_IND_BC = 36,
    MON_MODE_IND_SP = 41,
};

// Register ids.
enum : int { MON_REG_A = 0, MON_REG_X = 1, MON_REG_Y = 2, MON_REG_PC = 3, MON_REG_SP = 4, MON_REG_FLAGS = 5 };

struct mon_opcode_info {
    // Not owned by the record; the opcode tables use string literals, which last for the whole
    // run.
    const char *mnemonic;
    int mode;
};

struct mon_register_entry {
    std::string name;
    std::uint32_t value = 0;
    // Width of the value: 16 for PC, 8 for the other entries the 6502 and DTV lists build.
    int bits = 8;
    // The list functions set 1 for the entry named after the flag bits and 0 for the others.
    int flags = 0;
};

// The functions that serve one processor. The shared helpers test get_register, list_registers and
// print_registers for null, but the disassembler calls opcode_info and operand_size untested, so a
// record used there must have both.
struct mon_cpu_support {
    int kind = 0;
    int (*operand_size)(int mode, std::uint8_t opcode, std::uint8_t byte1) = nullptr;
    mon_opcode_info (*opcode_info)(std::uint8_t opcode, std::uint8_t byte1, std::uint8_t byte2) = nullptr;
    // The 6502 and DTV versions return the number of bytes written, or -1 after printing a
    // message.
    int (*assemble)(const char *mnemonic, std::uint32_t operand) = nullptr;
    unsigned (*get_register)(mon_memspace space, int id) = nullptr;
    void (*set_register)(mon_memspace space, int id, unsigned value) = nullptr;
    void (*print_registers)(mon_memspace space) = nullptr;
    std::vector<mon_register_entry> (*list_registers)(mon_memspace space) = nullptr;
    void (*apply_register_list)(const std::vector<mon_register_entry> &list, mon_memspace space) = nullptr;
};

void mon_6502_fill_support(mon_cpu_support *record);
int mon_6502_operand_size(int mode, std::uint8_t opcode, std::uint8_t byte1);
mon_opcode_info mon_6502_opcode_info(std::uint8_t opcode, std::uint8_t byte1, std::uint8_t byte2);
int mon_6502_assemble(const char *mnemonic, std::uint32_t operand);
unsigned mon_6502_get_register(mon_memspace space, int id);
void mon_6502_set_register(mon_memspace space, int id, unsigned value);
void mon_6502_print_registers(mon_memspace space);
std::vector<mon_register_entry> mon_6502_list_registers(mon_memspace space);
void mon_6502_apply_register_list(const std::vector<mon_register_entry> &list, mon_memspace space);

// Kinds of CPU support: 0 the 6502, 1 the Z80, 2 the DTV processor.
inline constexpr int MON_CPU_KIND_DTV = 2;
void mon_dtv_fill_support(mon_cpu_support *record);
mon_opcode_info mon_dtv_opcode_info(std::uint8_t opcode, std::uint8_t byte1, std::uint8_t byte2);
int mon_dtv_assemble(const char *mnemonic, std::uint32_t operand);
unsigned mon_dtv_get_register(mon_memspace space, int id);
void mon_dtv_set_register(mon_memspace space, int id, unsigned value);
void mon_dtv_print_registers(mon_memspace space);
std::vector<mon_register_entry> mon_dtv_list_registers(mon_memspace space);
void mon_dtv_apply_register_list(const std::vector<mon_register_entry> &list, mon_memspace space);

// The current CPU support and those given at start-up.
extern mon_cpu_support mon_cpu;
void mon_cpu_set_list(const mon_cpu_support *const *list);
// The pointer leads into the stored list, so it must not be kept across mon_cpu_set_list or
// mon_cpu_free_list.
const mon_cpu_support *mon_cpu_find_kind(int kind);
// The support that serves a space: the current one, but the 6502's for a drive beside a DTV.
const mon_cpu_support &mon_cpu_for_space(mon_memspace space);
void mon_cpu_free_list();

unsigned mon_get_pc(mon_memspace space);
std::vector<mon_register_entry> mon_collect_registers(mon_memspace space);
// length may be null; otherwise it receives the instruction length.
std::string mon_disassemble_text(mon_memspace space, unsigned address, std::uint8_t b0, std::uint8_t b1,
                                 std::uint8_t b2, std::uint8_t b3, int hex, int *length);
// Returns the instruction length, which can be 0, so a caller that loops needs its own way to move
// on.
int mon_disassemble_line(mon_addr address);
void mon_disassemble_range(mon_addr start, mon_addr end);
// Only sets the address and the mode; the bytes are written later, one instruction for each
// assemble call.
void mon_start_assembly(mon_addr address);
void mon_print_registers_default();

} // namespace ktr
