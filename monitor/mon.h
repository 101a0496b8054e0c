// Machine-language monitor: memory spaces and monitor addresses, the session that runs while the
// machine is stopped (prompt, input, output, recording and playback), stepping, and the hooks that
// the processor loops and the monitor window reach it through.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/monitor_hooks.h"

namespace ktr {

struct monitor_binding;
struct mon_cpu_support;

using mon_memspace = int;
// A monitor address: the space in the top bits over the address. The C64 keeps the space in bits
// 16-31 over 16 address bits; the DTV keeps it in bits 24-31 over 24 bits, so that an address can
// be written past $FFFF (memory itself is still reached through the low 16 bits and the bank).
// mon_setup picks the layout from the processor support it is given.
using mon_addr = std::uint32_t;
inline int mon_addr_bits = 16;

inline unsigned mon_addr_mask() { return (1u << mon_addr_bits) - 1u; }
inline mon_memspace mon_addr_space(mon_addr a) { return static_cast<int>(a >> mon_addr_bits); }
// All address bits of the layout: what prompts and checkpoint lists show.
inline unsigned mon_addr_location(mon_addr a) { return a & mon_addr_mask(); }
// The 16 bits that select memory.
inline std::uint16_t mon_addr_offset(mon_addr a) { return static_cast<std::uint16_t>(a & 0xFFFF); }
inline mon_addr mon_make_addr(mon_memspace s, unsigned offset)
{
    return (static_cast<mon_addr>(s) << mon_addr_bits) | (offset & mon_addr_mask());
}
// Space 6 with address 0: an open range end, an empty address.
inline mon_addr mon_no_address() { return mon_make_addr(MON_SPACE_NONE, 0); }

enum : int { MON_RADIX_HEX = 1, MON_RADIX_DEC = 2, MON_RADIX_OCT = 3, MON_RADIX_BIN = 4 };

// The window's console as the monitor sees it.
struct mon_console {
    int columns = 80;
    int rows = 25;
    int can_stay_open = 0;
    int suspended = 0;
};

// What the user interface gives the monitor: the window and console of Part "monitor window", or
// a script for headless runs. Every member may be null.
struct mon_ui_hooks {
    mon_console *(*open)() = nullptr;
    void (*close)() = nullptr;
    void (*mark_suspended)() = nullptr;
    mon_console *(*mark_resumed)() = nullptr;
    void (*refresh_views)() = nullptr;
    // Writes text; non-zero when the console reported a break.
    int (*print)(const char *text) = nullptr;
    // Reads a line at the prompt; false when none was read (the pending line is then looked at).
    bool (*read_line)(const char *prompt, std::string *line) = nullptr;
    void (*echo)(const char *text) = nullptr;
    void (*hook_break)() = nullptr;
    void (*unhook_break)() = nullptr;
    // Called with exit request 2 (quit); when null the program exits with status 0.
    void (*quit)() = nullptr;
};
void mon_set_ui_hooks(const mon_ui_hooks &hooks);

struct mon_session {
    mon_memspace default_space = MON_SPACE_COMPUTER;
    int default_radix = MON_RADIX_HEX;
    int asm_mode = 0;
    mon_addr asm_address = mon_no_address();
    int exit_request = 0;
    int stop_output = 0;
    int sidefx = 0;
    int running = 0;
    int disassemble_on_entry = 0;
    int window_reopen = 1;
    std::string last_command;
    bool have_last_command = false;
    std::string pending_line;
    bool have_pending_line = false;
    std::FILE *record_file = nullptr;
    std::string record_name;
    int playback_request = 0;
    bool playback_labels = false;
    std::string playback_name;
    mon_console *console = nullptr;
    int steps_left = 0;
    int step_over = 0;
    int call_depth = 0;
    std::uint32_t step_start_clock = 0;
    bool step_start_valid = false;
    mon_addr dot[MON_NUM_SPACES] = {};
    int registers_changed[MON_NUM_SPACES] = {};
    std::string output;
};
extern mon_session mon_state;

// Start-up.
int mon_register_options();
int mon_set_initbreak(const char *text, void *param);
void mon_setup(monitor_binding *main_binding, monitor_binding *const drive_bindings[4],
               const mon_cpu_support *const *cpu_list);
void mon_free_cpu_types();
int mon_initbreak_address();

// Spaces.
const char *mon_space_short_name(mon_memspace space);
const char *mon_space_long_name(mon_memspace space);
mon_memspace mon_drive_to_memspace(int drive);
int mon_memspace_to_drive(mon_memspace space);
monitor_binding *mon_binding_of(mon_memspace space);
void mon_set_request_bit(mon_memspace space, int bit);
void mon_clear_request_bit(mon_memspace space, int bit);

// Addresses.
mon_addr mon_addr_set_space(mon_addr a, mon_memspace space);
mon_addr mon_addr_set_offset(mon_addr a, unsigned offset);
int mon_addr_is_valid(mon_addr a);
mon_addr mon_addr_fill_default_space(mon_addr a);
int mon_addr_advance(mon_addr *a, long count);
int mon_is_address_range(mon_addr start, mon_addr end);
long mon_range_length(mon_addr start, mon_addr end);
int mon_addr_in_range(mon_addr start, mon_addr end, unsigned address);
long mon_evaluate_address_range(mon_addr *start, mon_addr *end, bool range_required, long default_length);

// Memory.
std::uint8_t mon_read_byte(mon_memspace space, unsigned address);
std::uint8_t mon_read_byte_bank(mon_memspace space, int bank, unsigned address);
void mon_write_byte(mon_memspace space, unsigned address, std::uint8_t value);
int mon_check_drive_cpu(int unit);

// Session.
void mon_run_session_now();
void mon_request_entry_trap();
void mon_request_stop_output();
int mon_print(const char *format, ...) __attribute__((format(printf, 1, 2)));
void mon_flush_output();
std::string mon_get_command_line(const char *prompt);
void mon_queue_input_line(const char *line);

// Session commands.
void mon_goto_address(mon_addr a);
void mon_set_device(mon_memspace space);
void mon_show_radix();
void mon_set_sidefx(int mode);
void mon_set_cpu_type(const char *type);
void mon_select_bank(mon_memspace space, const char *name);
void mon_step(int count, bool print);
void mon_next(int count, bool print);
void mon_return();
void mon_record_start(const char *name);
void mon_record_stop();
void mon_request_playback(const char *name, bool labels_only);
void mon_playback_file(const char *name, bool labels_only);

// Hooks for the processor loops (installed into core/monitor_hooks by mon_setup).
int mon_take_register_change_impl(int space);
void mon_count_step_impl(std::uint16_t address);
void mon_count_interrupt_entry_impl();

// Headless use: enters a session at once (as the menu's trap would at the next boundary) and feeds
// it the given lines; when they run out the session is left. Output goes to the sink.
struct mon_script {
    std::vector<std::string> lines;
    std::size_t next = 0;
    void (*sink)(const char *text, void *data) = nullptr;
    void *data = nullptr;
    // "quit": when null the program ends with status 0.
    void (*quit)(void *data) = nullptr;
};
// Installs UI hooks that read the script's lines and write to its sink. Lines still unread after
// one session stay for the next (a breakpoint hit later in the run).
void mon_script_attach(mon_script *script);
// Stops the computer before its next instruction, even across a reset that is still pending.
void mon_enter_at_next_instruction();
// Splits a text into command lines at ';' outside double quotes and at line ends.
std::vector<std::string> mon_script_split(const std::string &text);

} // namespace ktr
