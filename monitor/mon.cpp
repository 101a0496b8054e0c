// Monitor sessions: memory spaces, address arithmetic, the prompt loop, output buffering, stepping,
// recording and playback, and the session-wide commands.
#include "monitor/mon.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/cmdline.h"
#include "core/framesync.h"
#include "core/interrupt.h"
#include "core/maincpu.h"
#include "core/sysfile.h"
#include "core/zfile.h"
#include "host/process.h"
#include "monitor/mon_break.h"
#include "monitor/mon_cpu.h"
#include "monitor/mon_label.h"
#include "monitor/mon_lang.h"

namespace ktr {

// Runs monitor sessions on top of the emulated processors. The processor loops call the hooks
// installed by mon_setup; a finished step count or an entry trap opens a session, which takes
// lines from a window, a script or the standard input and runs them until a command sets
// exit_request. Stepping commands leave the session with a count in mon_state, which the step hook
// works off before it opens the next session. Nearly all state sits in the one mon_state object,
// so mon_setup has to run before a session, and it wipes whatever was there.
mon_session mon_state;

namespace {

// Limit, in characters, on the text held back while the console is suspended.
constexpr std::size_t OUTPUT_BUFFER_SIZE = 10000;

// A hook may be left empty, so each one is tested before it is called.
mon_ui_hooks ui;
monitor_binding *computer_binding = nullptr;
// -1 means no initial breakpoint. The option is parsed into this variable rather than into
// mon_state because mon_setup replaces mon_state and reads the value afterwards.
int initbreak = -1;
mon_console default_console;

// Both tables are indexed by memory space: 0 default, 1 computer, 2 to 5 the drives 8 to 11. Their
// order must follow the space numbers.
const char *const short_names[] = {"default", "C", "8", "9", "10", "11"};
const char *const long_names[] = {"Default", "Computer", "Disk8", "Disk9", "Disk10", "Disk11"};

const option_row mon_options[] = {
    {"-initbreak", CALL_FUNCTION, NEEDS_ARG, mon_set_initbreak, nullptr, nullptr, 0, "<value>",
     "Set an initial breakpoint for the monitor"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0},
};

void entry_trap(std::uint16_t, void *)
{
    mon_event_space = MON_SPACE_COMPUTER;
    mon_run_session_now();
}

// A session whose window interface wrote nothing still shows its text somewhere.
int write_out(const char *text)
{
    if (ui.print) {
        return ui.print(text);
    }
    std::fputs(text, stdout);
    return 0;
}

void release_playback()
{
    if (mon_state.playback_request) {
        // The name is copied because a line of the file may lead to mon_request_playback, which
        // assigns playback_name and would invalidate a pointer into it while the file is still
        // being read.
        const std::string name = mon_state.playback_name;
        const bool labels = mon_state.playback_labels;
        mon_playback_file(name.c_str(), labels);
    }
}

void start_stepping()
{
    // Ends the session loop so that the processor can run on. The clock noted below lets
    // mon_count_step_impl recognise the boundary where the step was asked for; a binding without a
    // clock goes without that check.
    mon_state.exit_request = 1;
    monitor_binding *b = mon_binding_of(mon_event_space);
    mon_state.step_start_valid = b && b->clk;
    mon_state.step_start_clock = mon_state.step_start_valid ? *b->clk : 0;
    if (mon_state.steps_left > 0) {
        mon_set_request_bit(mon_event_space, MON_MASK_STEPPING);
    } else {
        // Nothing to count: no hook is left running.
        mon_clear_request_bit(mon_event_space, MON_MASK_STEPPING);
    }
}

std::uint8_t opcode_at_pc()
{
    return mon_read_byte(mon_event_space, mon_get_pc(mon_event_space));
}

// Reads one line of any length; false at the end of the file. Only a real line end is removed.
bool read_whole_line(std::FILE *f, std::string *line)
{
    line->clear();
    int c;
    // Tells an empty line, which has still consumed its line end, from the end of the file, where
    // nothing was read.
    bool any = false;
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') {
            break;
        }
        line->push_back(static_cast<char>(c));
    }
    // Lines ending in CR LF lose both characters; a CR elsewhere in the line is kept.
    if (!line->empty() && line->back() == '\r') {
        line->pop_back();
    }
    return any;
}

bool is_label_definition(const std::string &line)
{
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos) {
        return true; // blank lines define nothing and do nothing
    }
    // The word must be followed by a blank or the end of the line, so "al C:1000 .start" matches
    // "al" while "alx" does not.
    auto word_is = [&](const char *w) {
        const std::size_t n = std::strlen(w);
        return line.compare(i, n, w) == 0 && (i + n >= line.size() || line[i + n] == ' ' || line[i + n] == '\t');
    };
    // A semicolon anywhere refuses the line, so a definition cannot bring a second command along
    // behind it.
    return (word_is("add_label") || word_is("al")) && line.find(';') == std::string::npos;
}

} // namespace

void mon_set_ui_hooks(const mon_ui_hooks &hooks)
{
    ui = hooks;
}

int mon_set_initbreak(const char *text, void *)
{
    if (!text) {
        return 0;
    }
    char *end = nullptr;
    // Base 0 lets the prefix choose the radix: "0x1000", "4096" and "010000" all give 4096. Text
    // without a leading number, or a value above 0xFFFF, leaves the earlier setting alone, and the
    // result is 0 even then.
    const unsigned long v = std::strtoul(text, &end, 0);
    if (end != text && v <= 0xFFFF) {
        initbreak = static_cast<int>(v);
    }
    return 0;
}

int mon_initbreak_address()
{
    return initbreak;
}

int mon_register_options()
{
    return option_add_table(mon_options);
}

// Resets everything first and fills it in afterwards. The address width is settled before any
// address is made, and the initial breakpoint is created last, since mon_checkpoints_reset comes
// before it. The processor list ends with a null entry; null drive bindings are skipped.
void mon_setup(monitor_binding *main_binding, monitor_binding *const drive_bindings[4],
               const mon_cpu_support *const *cpu_list)
{
    // The DTV processor addresses 2 MB, so its build writes monitor addresses with 24 bits.
    mon_addr_bits = 16;
    for (const mon_cpu_support *const *c = cpu_list; c && *c; ++c) {
        if ((*c)->kind == MON_CPU_KIND_DTV) {
            mon_addr_bits = 24;
        }
    }
    mon_state = mon_session{};
    computer_binding = main_binding;
    for (int d = 0; d < 4; ++d) {
        if (drive_bindings && drive_bindings[d]) {
            mon_register_drive_binding(d, drive_bindings[d]);
        }
    }
    mon_cpu_set_list(cpu_list);
    mon_checkpoints_reset();
    mon_labels_clear_all();
    for (int s = MON_SPACE_COMPUTER; s <= MON_SPACE_DISK11; ++s) {
        mon_state.dot[s] = mon_make_addr(s, 0);
        mon_request_mask[s] = 0;
    }
    mon_event_space = MON_SPACE_COMPUTER;
    mon_loop_hooks hooks;
    hooks.take_register_change = mon_take_register_change_impl;
    hooks.test_checkpoints = mon_test_checkpoints_impl;
    hooks.run_session = mon_run_session_now;
    hooks.count_step = mon_count_step_impl;
    hooks.test_watch_hits = mon_test_watch_hits_impl;
    hooks.count_interrupt_entry = mon_count_interrupt_entry_impl;
    hooks.note_load = [](std::uint16_t a, int space) { mon_note_load_access(a, space); };
    hooks.note_store = [](std::uint16_t a, int space) { mon_note_store_access(a, space); };
    mon_install_loop_hooks(hooks);
    if (initbreak >= 0) {
        mon_create_checkpoint(static_cast<mon_addr>(initbreak), mon_no_address(), 0, 0, 0, 0);
    }
}

void mon_free_cpu_types()
{
    mon_cpu_free_list();
}

// ---- Spaces and addresses ----------------------------------------------------------------------

const char *mon_space_short_name(mon_memspace space)
{
    return space >= 0 && space <= MON_SPACE_DISK11 ? short_names[space] : "";
}

const char *mon_space_long_name(mon_memspace space)
{
    return space >= 0 && space <= MON_SPACE_DISK11 ? long_names[space] : "";
}

// Drives count from 0 here, so drive 0 is space 2 and drive 3 is space 5. Anything else gives 0,
// the default space, whereas the reverse function answers -1 for a space that is no drive.
mon_memspace mon_drive_to_memspace(int drive)
{
    return drive >= 0 && drive <= 3 ? drive + 2 : 0;
}

int mon_memspace_to_drive(mon_memspace space)
{
    return space >= 2 && space <= 5 ? space - 2 : -1;
}

monitor_binding *mon_binding_of(mon_memspace space)
{
    if (space == MON_SPACE_COMPUTER) {
        return computer_binding;
    }
    return mon_drive_binding(mon_memspace_to_drive(space));
}

// The mask tells the reasons for monitor attention apart, while the processor has a single monitor
// request. Setting any bit raises that request.
void mon_set_request_bit(mon_memspace space, int bit)
{
    mon_request_mask[space] |= bit;
    monitor_binding *b = mon_binding_of(space);
    if (b && b->int_status) {
        interrupt_request_monitor(b->int_status);
    }
}

void mon_clear_request_bit(mon_memspace space, int bit)
{
    mon_request_mask[space] &= ~bit;
    monitor_binding *b = mon_binding_of(space);
    // The request is withdrawn only with the last bit. Were it dropped while another bit is set,
    // ending a step would also silence the other reason.
    if (mon_request_mask[space] == 0 && b && b->int_status) {
        interrupt_clear_monitor_request(b->int_status);
    }
}

mon_addr mon_addr_set_space(mon_addr a, mon_memspace space)
{
    return mon_make_addr(space, mon_addr_location(a));
}

mon_addr mon_addr_set_offset(mon_addr a, unsigned offset)
{
    return mon_make_addr(mon_addr_space(a), offset);
}

int mon_addr_is_valid(mon_addr a)
{
    return mon_addr_space(a) != MON_SPACE_NONE;
}

mon_addr mon_addr_fill_default_space(mon_addr a)
{
    return mon_addr_space(a) == MON_SPACE_DEFAULT ? mon_addr_set_space(a, mon_state.default_space) : a;
}

// Moves the address within its space, wrapping at the address width, and returns nonzero when it
// wrapped. With 16 bits, 0xFFFF plus 1 becomes 0x0000 and 0x0000 minus 1 becomes 0xFFFF, both with
// result 1.
int mon_addr_advance(mon_addr *a, long count)
{
    const long mask = static_cast<long>(mon_addr_mask());
    const long sum = static_cast<long>(mon_addr_location(*a)) + count;
    *a = mon_addr_set_offset(*a, static_cast<unsigned>(sum & mask));
    return sum > mask || sum < 0;
}

int mon_is_address_range(mon_addr start, mon_addr end)
{
    return mon_addr_is_valid(start) && mon_addr_space(start) == mon_addr_space(end);
}

// Counts both ends, so equal addresses give 1. An end below the start is taken as a range across
// the top of memory: 0xFFF0 to 0x000F gives 0x0F - 0xFFF0 + 1 + 0x10000 = 32.
long mon_range_length(mon_addr start, mon_addr end)
{
    long length = static_cast<long>(mon_addr_offset(end)) - mon_addr_offset(start) + 1;
    if (mon_addr_offset(end) < mon_addr_offset(start)) {
        length += 0x10000;
    }
    return length;
}

int mon_addr_in_range(mon_addr start, mon_addr end, unsigned address)
{
    const unsigned s = mon_addr_location(start);
    const unsigned e = mon_addr_location(end);
    address &= mon_addr_mask();
    // Without a valid end the range is the single start address; checkpoints on one address rely
    // on this.
    if (!mon_addr_is_valid(end)) {
        return address == s;
    }
    if (e >= s) {
        return s <= address && address <= e;
    }
    // A wrapped range is two pieces: for 0xFFF0 to 0x000F, both 0xFFF8 and 0x0003 lie inside and
    // 0x8000 does not.
    return address >= s || address <= e;
}

// Completes a range in place and returns its length, or -1 when a range is required and the two
// addresses do not form one. A missing start becomes the current position of the default space, a
// missing end is derived from default_length, and an end given in another space is moved to that
// of the start. On -1 both addresses are left as they were.
long mon_evaluate_address_range(mon_addr *start, mon_addr *end, bool range_required, long default_length)
{
    if (!mon_is_address_range(*start, *end)) {
        if (range_required) {
            return -1;
        }
        if (mon_addr_is_valid(*start)) {
            *start = mon_addr_fill_default_space(*start);
        } else {
            *start = mon_state.dot[mon_state.default_space];
        }
        if (!mon_addr_is_valid(*end)) {
            *end = *start;
            mon_addr_advance(end, default_length);
            return default_length;
        }
        *end = mon_addr_set_space(*end, mon_addr_space(*start));
        return mon_range_length(*start, *end);
    }
    if (mon_addr_space(*start) == MON_SPACE_DEFAULT) {
        *start = mon_addr_set_space(*start, mon_state.default_space);
        *end = mon_addr_set_space(*end, mon_state.default_space);
    }
    return mon_range_length(*start, *end);
}

// ---- Memory ------------------------------------------------------------------------------------

int mon_check_drive_cpu(int unit)
{
    if (unit < 8 || unit > 11) {
        return 0;
    }
    if (mon_drive_binding(unit - 8)) {
        return 1;
    }
    mon_print("True drive emulation not supported for this machine.\n");
    return 0;
}

std::uint8_t mon_read_byte_bank(mon_memspace space, int bank, unsigned address)
{
    // Space plus 6 is the unit number: space 2 is unit 8 and space 5 is unit 11.
    if (space >= MON_SPACE_DISK8 && space <= MON_SPACE_DISK11 && !mon_check_drive_cpu(space + 6)) {
        return 0;
    }
    monitor_binding *b = mon_binding_of(space);
    if (!b || !b->mem_bank_read) {
        return 0;
    }
    return b->mem_bank_read(bank, static_cast<std::uint16_t>(address & 0xFFFF));
}

// Reads through the bank last chosen with mon_select_bank for this space.
std::uint8_t mon_read_byte(mon_memspace space, unsigned address)
{
    monitor_binding *b = mon_binding_of(space);
    return mon_read_byte_bank(space, b ? b->current_bank : 0, address);
}

void mon_write_byte(mon_memspace space, unsigned address, std::uint8_t value)
{
    if (space >= MON_SPACE_DISK8 && space <= MON_SPACE_DISK11 && !mon_check_drive_cpu(space + 6)) {
        return;
    }
    monitor_binding *b = mon_binding_of(space);
    if (b && b->mem_bank_write) {
        b->mem_bank_write(b->current_bank, static_cast<std::uint16_t>(address & 0xFFFF), value);
    }
}

// ---- Output and input --------------------------------------------------------------------------

int mon_print(const char *format, ...)
{
    char small[512];
    std::va_list ap;
    va_start(ap, format);
    // The first vsnprintf uses up ap, so a second pass over the same arguments needs its own copy,
    // made beforehand.
    std::va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    std::string text;
    if (n >= 0 && static_cast<std::size_t>(n) >= sizeof small) {
        // The extra character is room for the terminating zero that vsnprintf writes; the string
        // is cut back to n afterwards. A text of 512 characters already takes this path, as the
        // small buffer holds 511 and the zero.
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, copy);
        text.resize(static_cast<std::size_t>(n));
    } else {
        text = n > 0 ? small : "";
    }
    va_end(copy);
    if (!mon_state.console || !mon_state.console->suspended) {
        int r = 0;
        // Text held back earlier goes out first, which keeps the output in order.
        if (!mon_state.output.empty()) {
            r = write_out(mon_state.output.c_str());
            mon_state.output.clear();
        }
        return (write_out(text.c_str()) | r) != 0 ? 1 : 0;
    }
    // With 9900 characters held and 200 to add, the sum passes 10000, so the held text is written
    // and the new text starts the emptied buffer.
    if (mon_state.output.size() + text.size() > OUTPUT_BUFFER_SIZE) {
        mon_flush_output();
    }
    if (mon_state.output.size() + text.size() <= OUTPUT_BUFFER_SIZE) {
        mon_state.output += text;
    }
    return 0;
}

void mon_flush_output()
{
    if (!mon_state.output.empty()) {
        // The buffer is emptied before the text goes to the hook, so anything printed from inside
        // the hook is not mixed into what is being written. The explicit clear is needed because a
        // moved-from string has unspecified contents.
        const std::string text = std::move(mon_state.output);
        mon_state.output.clear();
        write_out(text.c_str());
    }
}

// The line that stands for the end of the input: an empty line first leaves assembly mode (where
// "x" is only a bad instruction, read again and again), then "x" leaves the session.
namespace {
// While the console waits for a line no frame runs: what the frames would do for the user's files
// (a packed image's put-off rewrite) and a termination request are served between naps.
constexpr int CONSOLE_NAP_MS = 100;
void serve_console_wait()
{
    zfile_pack_due();
    winhost_poll_exit();
}

std::string end_of_input_line()
{
    return mon_state.asm_mode ? std::string() : std::string("x");
}
} // namespace

void mon_queue_input_line(const char *line)
{
    mon_state.pending_line = line ? line : "";
    // A flag of its own is needed because an empty line is valid input: it repeats the last
    // command or leaves assembly mode. A null pointer counts as such an empty line.
    mon_state.have_pending_line = true;
    if (ui.echo) {
        std::string echo = mon_state.pending_line + "\n";
        ui.echo(echo.c_str());
    }
}

// A queued line is served before anything is read. Otherwise the held output is flushed, so the
// user sees it before the prompt, and the window hook is asked. If that hook returns false with
// nothing queued, the loop asks it again; only without a hook does the standard input take over.
std::string mon_get_command_line(const char *prompt)
{
    for (;;) {
        if (mon_state.have_pending_line) {
            mon_state.have_pending_line = false;
            return std::move(mon_state.pending_line);
        }
        mon_flush_output();
        std::string line;
        const bool got = ui.read_line ? ui.read_line(prompt, &line) : false;
        if (mon_state.have_pending_line) {
            // A line handed over by the window wins; the one read at the console is kept for
            // the next prompt rather than lost (an empty one is only the read that the window
            // ended, and would repeat the last command).
            std::string handed = std::move(mon_state.pending_line);
            if (got && !line.empty()) {
                // have_pending_line is still set from the queued line, so storing the text is
                // enough for the next call to find it.
                mon_state.pending_line = line;
            } else {
                mon_state.have_pending_line = false;
            }
            return handed;
        }
        if (got) {
            return line;
        }
        if (!ui.read_line) {
            // Without a window (console mode) the monitor talks on the standard streams; the end
            // of the input leaves the session.
            std::fputs(prompt, stdout);
            std::fflush(stdout);
            if (!winhost_read_input_line(&line, CONSOLE_NAP_MS, serve_console_wait)) {
                return end_of_input_line();
            }
            return line;
        }
    }
}

void mon_request_stop_output()
{
    mon_state.stop_output = 1;
}

void mon_request_entry_trap()
{
    interrupt_request_main_trap(entry_trap, nullptr);
}

// ---- The session -------------------------------------------------------------------------------

void mon_run_session_now()
{
    if (mon_state.running) {
        return; // a hit inside a command of a running session does not nest another session
    }
    // After a single step window_reopen is 0, and the window left on screen is resumed instead of
    // opened anew. The flag is then set back to 1, so leaving this session closes the window
    // unless another single step clears it again.
    if (mon_state.window_reopen) {
        mon_state.console = ui.open ? ui.open() : nullptr;
    } else {
        mon_state.console = ui.mark_resumed ? ui.mark_resumed() : mon_state.console;
        mon_state.window_reopen = 1;
    }
    if (!mon_state.console) {
        mon_state.console = &default_console;
    }
    if (ui.hook_break) {
        ui.hook_break();
    }
    mon_state.running = 1;
    framesync_pause_speed_eval();
    if (ui.refresh_views) {
        ui.refresh_views();
    }
    // Each space with a processor starts the session at its own program counter, which is where
    // commands without an address begin.
    for (int s = MON_SPACE_COMPUTER; s <= MON_SPACE_DISK11; ++s) {
        if (mon_binding_of(s)) {
            mon_state.dot[s] = mon_make_addr(s, mon_get_pc(s));
        }
    }
    mon_print("\n** Monitor");
    monitor_binding *cb = mon_binding_of(MON_SPACE_COMPUTER);
    if (mon_event_space == MON_SPACE_COMPUTER && cb && cb->raster_position) {
        unsigned line = 0, cycle = 0;
        int half = -1;
        cb->raster_position(&line, &cycle, &half);
        // -1 is the preset value and means that the machine reported no half cycle, so that column
        // is left out.
        if (half == -1) {
            mon_print(" %03i %03i\n", static_cast<int>(line), static_cast<int>(cycle));
        } else {
            mon_print(" %03i %03i %i\n", static_cast<int>(line), static_cast<int>(cycle), half);
        }
    } else {
        mon_print("\n");
    }
    if (mon_state.disassemble_on_entry) {
        mon_disassemble_line(mon_state.dot[mon_event_space]);
        mon_state.disassemble_on_entry = 0;
    }
    // A command ends the session by setting exit_request: 1 resumes the emulation, 2 ends the
    // program.
    while (mon_state.exit_request == 0) {
        char prompt[64];
        if (mon_state.asm_mode) {
            std::snprintf(prompt, sizeof prompt, ".%04x  ", mon_addr_location(mon_state.asm_address));
        } else {
            std::snprintf(prompt, sizeof prompt, "(%s:$%04x) ", mon_space_short_name(mon_state.default_space),
                          mon_addr_location(mon_state.dot[mon_state.default_space]));
        }
        std::string line = mon_get_command_line(prompt);
        // A stop asked for during the previous command must not carry over to this one.
        mon_state.stop_output = 0;
        // Outside assembly mode an empty line repeats the last command, or just prompts again when
        // there is none. In assembly mode it is passed on, since there it ends the mode.
        if (line.empty() && !mon_state.asm_mode) {
            if (!mon_state.have_last_command) {
                continue;
            }
            line = mon_state.last_command;
        }
        // The line is recorded after a repeat has been filled in, because playback runs lines
        // directly and knows no repeat. It is also recorded before it runs, so the command that
        // ends the recording is itself in the file.
        if (mon_state.record_file) {
            if (std::fprintf(mon_state.record_file, "%s\n", line.c_str()) < 0 || std::fflush(mon_state.record_file)) {
                mon_print("Error while recording commands. Output file closed.\n");
                std::fclose(mon_state.record_file);
                mon_state.record_file = nullptr;
            }
        }
        mon_run_command_line(line.c_str());
        // A playback asked for by the command starts here, once that command has returned, rather
        // than from inside it.
        release_playback();
        mon_state.last_command = line;
        mon_state.have_last_command = true;
        if (ui.refresh_views) {
            ui.refresh_views();
        }
    }
    mon_state.running = 0;
    framesync_pause_speed_eval();
    mon_flush_output();
    if (mon_state.exit_request == 2) {
        mon_state.exit_request = 0;
        if (ui.quit) {
            ui.quit();
            return;
        }
        // The program's exit handler runs while every module still exists; the static objects'
        // destructors are not run after it, since the handler has already released what they own.
        winhost_exit_handler();
        std::fflush(nullptr);
        std::_Exit(0);
    }
    mon_state.exit_request = 0;
    if (ui.unhook_break) {
        ui.unhook_break();
    }
    // A console that cannot stay open is closed even after a single step.
    if (mon_state.console && mon_state.console->can_stay_open == 0) {
        mon_state.window_reopen = 1;
    }
    // Closing drops the console pointer, so later text is written at once. A window that stays
    // keeps its console, and mon_print holds text back while that is marked suspended.
    if (mon_state.window_reopen) {
        if (ui.close) {
            ui.close();
        }
        mon_state.console = nullptr;
    } else if (ui.mark_suspended) {
        ui.mark_suspended();
    }
}

// ---- Hooks of the processor loops --------------------------------------------------------------

int mon_take_register_change_impl(int space)
{
    if (space < 0 || space >= MON_NUM_SPACES) {
        return 0;
    }
    const int changed = mon_state.registers_changed[space];
    // Reading clears the flag, so one change is reported to the caller once.
    mon_state.registers_changed[space] = 0;
    return changed;
}

// While stepping over calls, an interrupt counts as one level deeper; the RTI of its handler takes
// the level back in mon_count_step_impl, so the handler's instructions are not counted as steps.
void mon_count_interrupt_entry_impl()
{
    if (mon_state.steps_left > 0 && mon_state.step_over == 1) {
        mon_state.call_depth++;
    }
}

// Called at instruction boundaries. Instructions count only at call depth 0, and the opcode about
// to run then adjusts the depth. Example: "next" on a JSR starts with depth 1 and one step; the
// subroutine runs uncounted, its RTS brings the depth to 0, and the instruction after the JSR
// takes the count to 0 and opens the session.
void mon_count_step_impl(std::uint16_t)
{
    if (mon_state.steps_left <= 0) {
        return;
    }
    if (mon_state.step_start_valid) {
        // The boundary at which the step was asked for: its instruction has not run yet.
        monitor_binding *b = mon_binding_of(mon_event_space);
        if (b && b->clk && *b->clk == mon_state.step_start_clock) {
            return;
        }
        mon_state.step_start_valid = false;
    }
    if (mon_state.call_depth == 0) {
        mon_state.steps_left--;
    }
    if (mon_state.step_over == 1) {
        const std::uint8_t op = opcode_at_pc();
        // On the 6502, 0x20 is JSR, 0x60 is RTS and 0x40 is RTI.
        if (op == 0x20) {
            mon_state.call_depth++;
        } else if (op == 0x60 || op == 0x40) {
            mon_state.call_depth--;
        }
        // The routine in which the stepping began is about to return, so the remaining count is
        // dropped and the session opens at the return instruction, before it runs.
        if (mon_state.call_depth < 0) {
            mon_state.call_depth = 0;
            mon_state.steps_left = 0;
        }
    }
    if (mon_state.steps_left > 0) {
        return;
    }
    // The request is cleared before the session opens, because a command there may ask for new
    // steps and set it again.
    mon_clear_request_bit(mon_event_space, MON_MASK_STEPPING);
    mon_state.disassemble_on_entry = 1;
    mon_run_session_now();
}

// ---- Session commands --------------------------------------------------------------------------

void mon_goto_address(mon_addr a)
{
    a = mon_addr_fill_default_space(a);
    // A processor description without a register setter leaves the program counter alone; the
    // session ends all the same.
    if (mon_cpu.set_register) {
        mon_cpu.set_register(mon_addr_space(a), MON_REG_PC, mon_addr_offset(a));
    }
    mon_state.exit_request = 1;
}

void mon_set_device(mon_memspace space)
{
    mon_print("Setting default device to `%s'\n", mon_space_long_name(space));
    mon_state.default_space = space;
}

void mon_show_radix()
{
    static const char *const names[] = {"Unknown", "Hexadecimal", "Decimal", "Octal", "Binary"};
    const int r = mon_state.default_radix;
    mon_print("Default radix is %s\n", r >= 1 && r <= 4 ? names[r] : names[0]);
}

// A negative mode shows the setting, 2 toggles it, and other values are stored as they are.
void mon_set_sidefx(int mode)
{
    if (mode < 0) {
        mon_print("I/O side effects are %s\n", mon_state.sidefx ? "enabled" : "disabled");
    } else if (mode == 2) {
        mon_state.sidefx = !mon_state.sidefx;
    } else {
        mon_state.sidefx = mode;
    }
}

void mon_set_cpu_type(const char *type)
{
    int kind = -1;
    if (strcasecmp(type, "6502") == 0) {
        kind = 0;
    } else if (strcasecmp(type, "z80") == 0) {
        kind = 1;
    }
    // A known name whose processor is not in the list gets the same message as an unknown one, and
    // the current processor stays.
    const mon_cpu_support *s = kind >= 0 ? mon_cpu_find_kind(kind) : nullptr;
    if (!s) {
        mon_print("Unknown CPU type `%s'\n", type);
        return;
    }
    mon_cpu = *s;
    if (ui.refresh_views) {
        ui.refresh_views();
    }
}

void mon_select_bank(mon_memspace space, const char *name)
{
    if (space == MON_SPACE_DEFAULT) {
        space = mon_state.default_space;
    }
    monitor_binding *b = mon_binding_of(space);
    if (!b || !b->bank_names) {
        mon_print("Banks not available in this memspace\n");
        return;
    }
    // Without a name the banks are listed from an array that ends with a null pointer.
    if (!name) {
        mon_print("Available banks (some may be equivalent to others):\n");
        for (const char **n = b->bank_names(); n && *n; ++n) {
            mon_print("%s\t", *n);
        }
        mon_print("\n");
        return;
    }
    const int bank = b->bank_from_name ? b->bank_from_name(name) : -1;
    if (bank < 0) {
        mon_print("Unknown bank name `%s'\n", name);
        return;
    }
    // The bank is kept in the binding, so every space has its own and mon_read_byte and
    // mon_write_byte use it from now on.
    b->current_bank = bank;
}

void mon_step(int count, bool print)
{
    if (print) {
        mon_print("Stepping through the next %d instruction(s).\n", count);
    }
    mon_state.steps_left = count;
    mon_state.call_depth = 0;
    mon_state.step_over = 0;
    // A single step is usually followed by another, so the window is left open between the two
    // sessions.
    if (count == 1) {
        mon_state.window_reopen = 0;
    }
    start_stepping();
}

void mon_next(int count, bool print)
{
    if (print) {
        mon_print("Nexting through the next %d instruction(s).\n", count);
    }
    mon_state.steps_left = count;
    mon_state.step_over = 1;
    // The hook ignores the boundary where the step begins, so a JSR standing there has to be
    // counted into the depth here.
    mon_state.call_depth = opcode_at_pc() == 0x20 ? 1 : 0;
    if (count == 1) {
        mon_state.window_reopen = 0;
    }
    start_stepping();
}

void mon_return()
{
    mon_state.steps_left = 1;
    const std::uint8_t op = opcode_at_pc();
    // The depth is the number of returns still to pass before the caller is reached. At the RTS
    // itself none is left to count, so 0; inside the routine its own RTS makes 1; on a JSR the
    // called routine's return comes on top, making 2. The one step is then used up at the first
    // instruction after the routine.
    mon_state.call_depth = op == 0x60 ? 0 : op == 0x20 ? 2 : 1;
    mon_state.step_over = 1;
    start_stepping();
}

void mon_record_start(const char *name)
{
    if (mon_state.record_file) {
        mon_print("Recording already in progress. Use 'stop' to end recording.\n");
        return;
    }
    std::FILE *f = std::fopen(name, "w");
    if (!f) {
        mon_print("Cannot create `%s'.\n", name);
        return;
    }
    // Unbuffered, so each recorded command reaches the file at once. The C library wants this call
    // before any other operation on the stream.
    std::setvbuf(f, nullptr, _IONBF, 0);
    mon_state.record_file = f;
    mon_state.record_name = name;
}

void mon_record_stop()
{
    if (!mon_state.record_file) {
        mon_print("No file is currently being recorded.\n");
        return;
    }
    std::fclose(mon_state.record_file);
    mon_state.record_file = nullptr;
    mon_print("Closed file %s.\n", mon_state.record_name.c_str());
}

// Notes the request and reads nothing yet; the session loop starts the file after the current
// command.
void mon_request_playback(const char *name, bool labels_only)
{
    mon_state.playback_request = 1;
    mon_state.playback_name = name;
    mon_state.playback_labels = labels_only;
}

void mon_playback_file(const char *name, bool labels_only)
{
    std::FILE *f = std::fopen(name, "r");
    // A name that does not open as given is looked up among the system files before playback gives
    // up.
    if (!f) {
        f = sysfile_open_found(name, nullptr, "r");
    }
    if (!f) {
        mon_print("Playback for `%s' failed.\n", name);
        mon_state.playback_request = 0;
        return;
    }
    std::string line;
    int number = 0;
    while (read_whole_line(f, &line)) {
        ++number;
        // Only a line that is exactly "stop" ends the playback early; lines after it are not run.
        if (line == "stop") {
            break;
        }
        if (labels_only && !is_label_definition(line)) {
            // A label file defines labels and nothing else.
            mon_print("Line %d of `%s' is not a label definition; not run.\n", number, name);
            continue;
        }
        mon_run_command_line(line.c_str());
    }
    std::fclose(f);
    mon_state.playback_request = 0;
}

// ---- Headless scripts --------------------------------------------------------------------------

namespace {

// Borrowed from the caller: the hooks read the script through this pointer, so it has to stay
// alive while it is attached.
mon_script *script = nullptr;

int script_print(const char *text)
{
    if (script && script->sink) {
        script->sink(text, script->data);
    }
    return 0;
}

bool script_read(const char *prompt, std::string *line)
{
    // A used-up script answers as the end of input does, first leaving assembly mode and then the
    // session, so a script without a final "x" does not hang at a prompt.
    if (!script || script->next >= script->lines.size()) {
        *line = end_of_input_line();
        return true;
    }
    *line = script->lines[script->next++];
    // Prompt and line are echoed to the sink, so the collected output reads like a typed session.
    std::string echo = std::string(prompt) + *line + "\n";
    script_print(echo.c_str());
    return true;
}

} // namespace

// Replaces the whole set of hooks, including those of a window. Without a quit function in the
// script, the quit hook stays empty and a quit command ends the process in mon_run_session_now.
void mon_script_attach(mon_script *s)
{
    script = s;
    mon_ui_hooks hooks;
    hooks.print = script_print;
    hooks.read_line = script_read;
    hooks.echo = [](const char *) {};
    if (s && s->quit) {
        hooks.quit = [] { script->quit(script->data); };
    }
    mon_set_ui_hooks(hooks);
}

// Arranges a session from outside one: a single step is pending, and with step_start_valid off the
// first boundary the hook sees is counted instead of skipped, so the session opens there.
void mon_enter_at_next_instruction()
{
    mon_state.steps_left = 1;
    mon_state.call_depth = 0;
    mon_state.step_over = 0;
    mon_state.step_start_valid = false;
    mon_set_request_bit(MON_SPACE_COMPUTER, MON_MASK_STEPPING);
}

// Splits at line ends and at semicolons outside double quotes: break 1000; print "a;b" gives two
// commands, the second with its semicolon intact. Leading spaces are removed. An empty piece
// between two separators is kept as an empty line, which a session takes as a repeat of the last
// command.
std::vector<std::string> mon_script_split(const std::string &text)
{
    std::vector<std::string> lines;
    std::string current;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
        }
        if ((c == ';' && !quoted) || c == '\n') {
            lines.push_back(current);
            current.clear();
            // A quote left open ends with its line, so it cannot swallow the separators of the
            // following ones.
            quoted = false;
            continue;
        }
        current += c;
    }
    if (!current.empty()) {
        lines.push_back(current);
    }
    for (std::string &l : lines) {
        const std::size_t first = l.find_first_not_of(' ');
        l = first == std::string::npos ? std::string() : l.substr(first);
    }
    return lines;
}

} // namespace ktr
