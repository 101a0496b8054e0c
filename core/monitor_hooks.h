// What the processor loops call of the machine-language monitor, the request masks they read, and the
// registry through which drive processors hand the monitor their bindings.
#pragma once

#include <cstdint>

namespace ktr {

struct monitor_binding;

// Monitor memory spaces: 0 the default space, 1 the computer, 2-5 drives 8-11, 6 no space.
inline constexpr int MON_SPACE_DEFAULT = 0;
inline constexpr int MON_SPACE_COMPUTER = 1;
inline constexpr int MON_SPACE_DISK8 = 2;
inline constexpr int MON_SPACE_DISK11 = 5;
inline constexpr int MON_SPACE_NONE = 6;
inline constexpr int MON_NUM_SPACES = 7;

// Bits of a space's request mask.
enum : int {
    MON_MASK_BREAKPOINTS = 1,
    MON_MASK_WATCHPOINTS = 2,
    MON_MASK_STEPPING = 4,
};

// Request mask per space (indexed by space). While it is non-zero the space's processor has its
// monitor request raised and calls the hooks below before every instruction.
extern int mon_request_mask[MON_NUM_SPACES];
// The space whose processor entered the monitor last.
extern int mon_event_space;

struct mon_checkpoint_node;
// Breakpoint lists per space, owned by the monitor; the loops pass them to mon_test_checkpoints.
extern mon_checkpoint_node *mon_breakpoint_lists[MON_NUM_SPACES];

int mon_take_register_change(int space);
int mon_test_checkpoints(int space, std::uint16_t address, mon_checkpoint_node *list);
void mon_run_session();
void mon_count_step(std::uint16_t address);
void mon_test_watch_hits(std::uint16_t address);
void mon_count_interrupt_entry();

// The monitor installs its side of the hooks at set-up; until then every hook does nothing.
struct mon_loop_hooks {
    int (*take_register_change)(int space) = nullptr;
    int (*test_checkpoints)(int space, std::uint16_t address, mon_checkpoint_node *list) = nullptr;
    void (*run_session)() = nullptr;
    void (*count_step)(std::uint16_t address) = nullptr;
    void (*test_watch_hits)(std::uint16_t address) = nullptr;
    void (*count_interrupt_entry)() = nullptr;
    void (*note_load)(std::uint16_t address, int space) = nullptr;
    void (*note_store)(std::uint16_t address, int space) = nullptr;
};
void mon_install_loop_hooks(const mon_loop_hooks &hooks);

// A processor's memory layer reports each access here while its binding's watch switch is on.
void mon_watch_load(std::uint16_t address, int space);
void mon_watch_store(std::uint16_t address, int space);

// Drive processors register their binding (drive index 0-3, unit 8-11) when they are set up and
// null when they go away; a space without one has no processor. A drive reset request
// ("reset 8" in the monitor) goes through the hook the drive code installs.
void mon_register_drive_binding(int drive_index, monitor_binding *binding);
monitor_binding *mon_drive_binding(int drive_index);
extern void (*mon_drive_reset_hook)(int drive_index);

} // namespace ktr
