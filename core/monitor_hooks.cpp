// The processor loops' side of the monitor: request masks, the drive binding registry, and hooks
// that forward to the monitor once it has installed itself.
#include "core/monitor_hooks.h"

namespace ktr {

int mon_request_mask[MON_NUM_SPACES] = {};
int mon_event_space = MON_SPACE_COMPUTER;
mon_checkpoint_node *mon_breakpoint_lists[MON_NUM_SPACES] = {};
void (*mon_drive_reset_hook)(int drive_index) = nullptr;

namespace {

// Each pointer starts null and is tested separately by its wrapper, so the loops may call in
// before installation or with a partly filled table.
mon_loop_hooks hooks;
monitor_binding *drive_bindings[4] = {};

} // namespace

void mon_install_loop_hooks(const mon_loop_hooks &h)
{
    // Copies the whole table, so the caller's struct need not outlive the call; a member left null
    // switches that hook off again.
    hooks = h;
}

int mon_take_register_change(int space)
{
    return hooks.take_register_change ? hooks.take_register_change(space) : 0;
}

int mon_test_checkpoints(int space, std::uint16_t address, mon_checkpoint_node *list)
{
    // Without a hook the result is 0, which a caller can't tell from a hook that returned 0.
    return hooks.test_checkpoints ? hooks.test_checkpoints(space, address, list) : 0;
}

void mon_run_session()
{
    if (hooks.run_session) {
        hooks.run_session();
    }
}

void mon_count_step(std::uint16_t address)
{
    if (hooks.count_step) {
        hooks.count_step(address);
    }
}

void mon_test_watch_hits(std::uint16_t address)
{
    if (hooks.test_watch_hits) {
        hooks.test_watch_hits(address);
    }
}

void mon_count_interrupt_entry()
{
    if (hooks.count_interrupt_entry) {
        hooks.count_interrupt_entry();
    }
}

void mon_watch_load(std::uint16_t address, int space)
{
    // Address comes first here but space first in mon_test_checkpoints; swapped integers would
    // still compile.
    if (hooks.note_load) {
        hooks.note_load(address, space);
    }
}

void mon_watch_store(std::uint16_t address, int space)
{
    if (hooks.note_store) {
        hooks.note_store(address, space);
    }
}

void mon_register_drive_binding(int drive_index, monitor_binding *binding)
{
    // Takes a drive index, not a space: 2 means unit 10, while space 2 is unit 8. Other indexes
    // are ignored.
    if (drive_index >= 0 && drive_index < 4) {
        drive_bindings[drive_index] = binding;
    }
}

monitor_binding *mon_drive_binding(int drive_index)
{
    return drive_index >= 0 && drive_index < 4 ? drive_bindings[drive_index] : nullptr;
}

} // namespace ktr
