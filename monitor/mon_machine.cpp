// Monitor machine and host commands: number display, backtrace, text screen, snapshots,
// screenshots, settings, resets, datasette, cartridge freeze, keyboard buffer and host folders.
#include "monitor/mon_machine.h"

#include <string>

#include "core/charset.h"
#include "core/hostfs.h"
#include "core/lib.h"
#include "core/machine.h"
#include "core/resources.h"
#include "monitor/mon_cpu.h"
#include "video/screenshot.h"

namespace ktr {

// Carries out monitor commands by calling the core directly or by going through two shared tables
// of function pointers, defined here. Every hook is tested before it is called, so a command whose
// hook is unset prints a message, falls back or skips that step. Number, stack and screen output
// is built from values and bytes read through the monitor, while settings and folder commands call
// the resource and host file layers. Results and errors go to the monitor's output, since no
// command returns a status.
mon_cartridge_hooks_t mon_cartridge_hooks;
mon_machine_hooks_t mon_machine_hooks;

namespace {

void unsupported()
{
    mon_print("Unsupported.\n");
}

void failed()
{
    mon_print("Failed.\n");
}

} // namespace

// Chooses 8, 12 or 16 digits from the size of the value and puts a space between bit 8 and bit 7.
// For example, 300 prints as 0001 00101100. Bits above 15 are not shown, and a negative value
// shows its low eight bits.
void mon_show_bits(long value, const char *one, const char *zero)
{
    const int top = value > 4095 ? 15 : value < 256 ? 7 : 11;
    for (int bit = top; bit >= 0; --bit) {
        mon_print("%s", (value >> bit) & 1 ? one : zero);
        if (bit == 8) {
            mon_print(" ");
        }
    }
}

void mon_show_number(long v)
{
    mon_print("+%ld\n", v);
    mon_print(v >= 256 ? "$%04lx\n" : "$%02lx\n", v);
    // Three octal digits reach 511, so the wider form starts at 512; the first 0 is a literal
    // prefix, and 300 prints as 0454.
    mon_print(v >= 512 ? "0%06lo\n" : "0%03lo\n", v);
    mon_show_bits(v, "1", "0");
    mon_print("\n");
}

// Guesses the call chain from raw stack bytes. JSR (opcode $20) pushes the address of its own last
// byte, low byte at the lower address, so a call at $C000 leaves $C002 and the opcode is found at
// word - 2. The scan moves one byte at a time because data may lie between return addresses; data
// that happens to point behind a $20 is listed too.
void mon_backtrace()
{
    const mon_memspace s = mon_state.default_space;
    // Without a register reader, $FF stands for an empty stack: base becomes $200 and the loop
    // prints nothing.
    const unsigned sp = mon_cpu.get_register ? mon_cpu.get_register(s, MON_REG_SP) : 0xFF;
    const unsigned base = 0x100 + sp + 1;
    for (unsigned i = base; i < 0x1FF; ++i) {
        const unsigned word = mon_read_byte(s, i) | (mon_read_byte(s, i + 1) << 8);
        const unsigned call = (word - 2) & 0xFFFF;
        if (mon_read_byte(s, call) == 0x20) {
            // The number in brackets is the distance in bytes from the top of the stack.
            mon_print("(%u) %04x\n", i - base, call);
        }
    }
}

void mon_show_screen()
{
    if (!mon_machine_hooks.text_screen) {
        mon_not_available();
        return;
    }
    // These values stay in force for anything the hook leaves unwritten.
    std::uint16_t start = 0;
    std::uint8_t rows = 25, columns = 40;
    mon_machine_hooks.text_screen(&start, &rows, &columns);
    for (unsigned r = 0; r < rows; ++r) {
        std::string line;
        for (unsigned c = 0; c < columns; ++c) {
            // Masking wraps the address within 64K when the screen runs past $FFFF.
            const std::uint8_t b = mon_read_byte(MON_SPACE_COMPUTER, (start + r * columns + c) & 0xFFFF);
            line += static_cast<char>(petscii_to_ascii_char(petscii_from_screencode(b), 1));
        }
        mon_print("%s\n", line.c_str());
    }
}

void mon_not_available()
{
    mon_print("Not available in this build.\n");
}

void mon_screenshot(const char *name, int format)
{
    static const char *const drivers[] = {"BMP", "PCX", "PNG", "GIF", "IFF"};
    // Format 0 and anything outside 1 to 4 select BMP, which keeps the index inside the table.
    const char *driver = format >= 1 && format <= 4 ? drivers[format] : drivers[0];
    display_canvas *canvas = mon_machine_hooks.canvas ? mon_machine_hooks.canvas(0) : nullptr;
    if (!canvas || screenshot_write(driver, name, canvas) != 0) {
        failed();
    }
}

void mon_dump(const char *name)
{
    if (!mon_machine_hooks.snapshot_save) {
        mon_not_available();
        return;
    }
    mon_machine_hooks.snapshot_save(name);
}

void mon_undump(const char *name)
{
    if (!mon_machine_hooks.snapshot_load) {
        mon_not_available();
        return;
    }
    mon_machine_hooks.snapshot_load(name);
}

void mon_resource_get(const char *name)
{
    // The type is settled first because it decides which fetch call is valid for the name.
    const int type = resource_type_of(name);
    if (type != RES_INTEGER && type != RES_STRING) {
        mon_print("Unknown resource \"%s\".\n", name);
        return;
    }
    if (type == RES_INTEGER) {
        int v = 0;
        resource_fetch_int(name, &v);
        mon_print("%s=%d\n", name, v);
    } else {
        const char *v = nullptr;
        resource_fetch_string(name, &v);
        mon_print("%s=\"%s\"\n", name, v ? v : "");
    }
}

void mon_resource_set(const char *name, const char *value)
{
    const int type = resource_type_of(name);
    if (type != RES_INTEGER && type != RES_STRING) {
        mon_print("Unknown resource \"%s\".\n", name);
        return;
    }
    if (resource_assign_from_text(name, value) != 0) {
        failed();
    }
    if (mon_machine_hooks.settings_changed) {
        mon_machine_hooks.settings_changed();
    }
}

void mon_reset_machine(int type)
{
    // Types 8 to 11 name drives and become indexes 0 to 3, so 9 resets index 1. This branch
    // returns without an exit request, unlike a machine reset.
    if (type >= 8 && type <= 11) {
        if (!mon_check_drive_cpu(type)) {
            return;
        }
        if (mon_drive_reset_hook) {
            mon_drive_reset_hook(type - 8);
        }
        return;
    }
    machine_request_reset(type == 1 ? MACHINE_RESET_MODE_HARD : MACHINE_RESET_MODE_SOFT);
    // Asks the monitor to exit after the reset has been requested.
    mon_state.exit_request = 1;
}

void mon_tape_control(int command)
{
    // Checked before the hook, so the hook receives only 0 to 6.
    if (command < 0 || command > 6) {
        mon_print("Unknown command.\n");
        return;
    }
    if (!mon_machine_hooks.datasette_command) {
        unsupported();
        return;
    }
    mon_machine_hooks.datasette_command(command);
}

void mon_cart_freeze()
{
    if (!mon_cartridge_hooks.freeze) {
        unsupported();
        return;
    }
    mon_cartridge_hooks.freeze();
}

void mon_change_directory(const char *directory)
{
    if (hostfs_chdir(directory) != 0) {
        mon_print("Cannot change to directory `%s':\n", directory);
        return;
    }
    mon_print("Changing to directory: `%s'\n", directory);
}

void mon_print_cwd()
{
    char *cwd = hostfs_getcwd();
    mon_print("%s\n", cwd ? cwd : "");
    // The returned string belongs to the caller and must be released after printing.
    heap_release(cwd);
}

void mon_list_directory(const char *directory)
{
    std::string folder;
    if (directory) {
        folder = directory;
    } else {
        char *cwd = hostfs_getcwd();
        // Copied into the string before the release below, as the path is needed for the whole
        // listing.
        folder = cwd ? cwd : ".";
        heap_release(cwd);
    }
    mon_print("Displaying directory: `%s'\n", folder.c_str());
    hostfs_dir *listing = hostfs_dir_open(folder.c_str());
    if (!listing) {
        mon_print("Couldn't open directory.\n");
        return;
    }
    while (const char *name = hostfs_dir_next(listing)) {
        const std::string path = folder + "/" + name;
        std::size_t size = 0;
        int is_folder = 0;
        // An entry that cannot be examined is shown with question marks and the listing goes on.
        if (hostfs_stat(path.c_str(), &size, &is_folder) != 0) {
            mon_print("%-20s?????\n", name);
        } else if (is_folder) {
            mon_print("     <dir> %s\n", name);
        } else {
            mon_print("%10d %s\n", static_cast<int>(size), name);
        }
    }
    hostfs_dir_close(listing);
}

void mon_keybuf(const char *text)
{
    if (!mon_machine_hooks.keybuf_push) {
        mon_not_available();
        return;
    }
    mon_machine_hooks.keybuf_push(text);
}

} // namespace ktr
