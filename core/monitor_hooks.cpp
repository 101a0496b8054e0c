// The monitor's side of the processor loop while no monitor is built in: nothing is ever armed.
#include "core/monitor_hooks.h"

namespace ktr {

int mon_check_mask[MON_NUM_SPACES] = {};
checkpoint_list *mon_computer_breakpoints = nullptr;
int monitor_entry_space = MON_SPACE_COMPUTER;

int mon_take_register_change(int)
{
    return 0;
}

int mon_test_checkpoints(int, std::uint16_t, checkpoint_list *)
{
    return 0;
}

void mon_run_session()
{
}

int mon_count_step(std::uint16_t)
{
    return 0;
}

void mon_test_watch_hits(std::uint16_t)
{
}

void mon_count_interrupt_entry()
{
}

} // namespace ktr
