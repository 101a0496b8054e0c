// What the main processor loop calls of the machine-language monitor, and the monitor state it reads.
#pragma once

#include <cstdint>

namespace ktr {

struct checkpoint_list;

// Monitor address spaces: the computer, then drives 8-11.
inline constexpr int MON_SPACE_COMPUTER = 1;
inline constexpr int MON_NUM_SPACES = 5;

// Bits of a space's check mask.
enum : int {
    MON_MASK_BREAKPOINTS = 1,
    MON_MASK_WATCHPOINTS = 2,
    MON_MASK_STEPPING = 4,
};

// One mask per address space; index 0 is the computer's.
extern int mon_check_mask[MON_NUM_SPACES];
extern checkpoint_list *mon_computer_breakpoints;
extern int monitor_entry_space;

int mon_take_register_change(int space);
int mon_test_checkpoints(int space, std::uint16_t address, checkpoint_list *list);
void mon_run_session();
int mon_count_step(std::uint16_t address);
void mon_test_watch_hits(std::uint16_t address);
void mon_count_interrupt_entry();

} // namespace ktr
