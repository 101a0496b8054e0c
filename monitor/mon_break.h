// Monitor checkpoints: breakpoints, tracepoints, temporary breakpoints and watchpoints per memory
// space, with conditions, ignore counts and commands; the hit tests the processor loops call.
#pragma once

#include <memory>
#include <string>

#include "monitor/mon.h"

namespace ktr {

// Describes checkpoints and the expression trees that can be attached to them. A checkpoint holds
// an address range, its counters and switches, and an optional condition, which is a binary tree
// of operator nodes over constant or register operands. One group of functions picks a checkpoint
// by number and another picks a breakpoint by address, while loads, stores and the program counter
// come in through the note and test functions.
enum : int {
    MON_COND_OPERAND = 0,
    MON_COND_EQ = 1,
    MON_COND_NE = 2,
    MON_COND_GT = 3,
    MON_COND_LT = 4,
    MON_COND_GE = 5,
    MON_COND_LE = 6,
    MON_COND_AND = 7,
    MON_COND_OR = 8,
};

struct mon_condition_node {
    int op = MON_COND_OPERAND;
    int value = 0;
    // Packed so that one number names both parts: 0x00010003 is register id 3 in space 1.
    std::uint32_t reg = 0; // space in bits 16-31, register id in bits 0-15
    int is_reg = 0;
    int parenthesised = 0;
    // A node owns both subtrees, so releasing the root releases the whole expression.
    std::unique_ptr<mon_condition_node> left, right;
};

struct mon_checkpoint {
    int number = 0;
    mon_addr start = 0, end = 0;
    int hit_count = 0;
    int ignore_count = 0;
    std::unique_ptr<mon_condition_node> condition;
    std::string command;
    bool has_command = false;
    int trace = 0, enabled = 1, watch_load = 0, watch_store = 0, temporary = 0;
};

int mon_create_checkpoint(mon_addr start, mon_addr end, int trace, int load, int store, int temporary);
int mon_build_checkpoint(mon_addr start, mon_addr end, int trace, int load, int store, int temporary, bool print);
mon_checkpoint *mon_find_checkpoint_by_number(int number);
int mon_test_checkpoints_impl(int space, std::uint16_t address, mon_checkpoint_node *list);
void mon_list_checkpoints();
void mon_print_checkpoint(const mon_checkpoint *cp);
void mon_delete_checkpoint(int number);
void mon_set_checkpoint_state(int state, int number);
void mon_set_ignore_count(int number, int count);
// The tree is taken by value, so the caller has to move it in and no longer owns it afterwards.
void mon_set_condition(int number, std::unique_ptr<mon_condition_node> tree);
void mon_set_command(int number, const char *text);
int mon_evaluate_condition(mon_condition_node *tree);
void mon_print_condition(const mon_condition_node *tree);

int mon_breakpoint_state_at(mon_addr address);
void mon_set_breakpoint_at(mon_addr address);
void mon_unset_breakpoint_at(mon_addr address);
void mon_enable_breakpoint_at(mon_addr address);
void mon_disable_breakpoint_at(mon_addr address);

void mon_note_load_access(std::uint16_t address, mon_memspace space);
void mon_note_store_access(std::uint16_t address, mon_memspace space);
void mon_test_watch_hits_impl(std::uint16_t pc);

// Start-up: no checkpoints, no remembered accesses, numbers from 1.
void mon_checkpoints_reset();

} // namespace ktr
