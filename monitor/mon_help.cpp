// Monitor command table and the "help" command that prints it.
#include "monitor/mon_help.h"

#include <cstring>
#include <string>
#include <strings.h>

#include "monitor/mon.h"

namespace ktr {

namespace {

// Entries hold text only, and their order here is the order in which help lists them. The
// abbreviation must be an empty string when there is none, never null, because the code below
// reads its first character without a null check. Parameters and description may be null and are
// tested before they are printed. No two entries share a name or abbreviation at present. A new
// entry that repeats an earlier spelling could not be found under it, as the lookup stops at the
// first match. Line breaks inside a description are printed as they stand, since nothing here
// wraps text.
constexpr mon_command_entry commands[] = {
    {"~", "", "<number>",
     "Display the specified number in decimal, hex, octal and binary."},
    {">", "", "[<address>] <data_list>",
     "Write the specified data at `address'."},
    {"@", "", "<disk command>",
     "Perform a disk command on the currently attached disk image on drive 8.\nThe specified disk command is sent to the drive's channel #15."},
    {"a", "", "<address> [ <instruction> [: <instruction>]* ]",
     "Assemble instructions to the specified address.  If only one\ninstruction is specified, enter assembly mode (enter an empty line to\nexit assembly mode)."},
    {"add_label", "al", "[<memspace>] <address> <label>",
     "<memspace> is one of: C: 8: 9: 10: 11:\n<address>  is the address which should get the label.\n<label>    is the name of the label; it must start with a dot (\".\").\n\nMap a given address to a label.  This label can be used when entering\nassembly code and is shown during disassembly.  Additionally, it can\nbe used whenever an address must be specified."},
    {"attach", "", "<filename> <device>",
     "Attach file to device. (device 32 = cart)"},
    {"bank", "", "[<memspace>] [bankname]",
     "If bankname is not given, print the possible banks for the memspace.\nIf bankname is given set the current bank in the memspace to the given\nbank."},
    {"bload", "bl", "\"<filename>\" <device> <address>",
     "Load the specified file into memory at the specified address.\nIf device is 0, the file is read from the file system."},
    {"block_read", "br", "<track> <sector> [<address>]",
     "Read the block at the specified track and sector.  If an address is\nspecified, the data is loaded into memory.  If no address is given, the\ndata is displayed using the default datatype."},
    {"break", "", "[<address> [if <cond_expr>] ]",
     "If no address is given, the currently valid watchpoints are printed.\nIf an address is given, a breakpoint is set for that address and the\nbreakpoint number is printed.  A conditional expression can also be\nspecified for the breakpoint.  For more information on conditions, see\nthe CONDITION command."},
    {"bsave", "bs", "\"<filename>\" <device> <address1> <address2>",
     "Save the memory from address1 to address2 to the specified file.\nIf device is 0, the file is written to the file system."},
    {"backtrace", "bt", nullptr,
     "Print JSR call chain (most recent call first). Stack offset\nrelative to SP+1 is printed in parentheses. This is a best guess\nonly."},
    {"block_write", "bw", "<track> <sector> <address>",
     "Write a block of data at `address' on the specified track and sector\nof disk in drive 8."},
    {"cartfreeze", "", nullptr,
     "Use cartridge freeze."},
    {"cd", "", "<directory>",
     "Change the working directory."},
    {"command", "", "<checknum> \"<command>\"",
     "Specify `command' as the command to execute when checkpoint `checknum'\nis hit.  Note that the `x' command is not yet supported as a\ncommand argument."},
    {"compare", "c", "<address_range> <address>",
     "Compare memory from the source specified by the address range to the\ndestination specified by the address.  The regions may overlap.  Any\nvalues that miscompare are displayed using the default displaytype."},
    {"condition", "cond", "<checknum> if <cond_expr>",
     "Each time the specified checkpoint is examined, the condition is\nevaluated.  If it evalutes to true, the checkpoint is activated.\nOtherwise, it is ignored.  If registers are specified in the expression,\nthe values used are those at the time the checkpoint is examined, not\nwhen the condition is set.\nThe condition can make use of registers (.A, .X, .Y, .PC, .SP) and\ncompare them (==, !=, <, >, <=, >=) again other registers or constants.\nRegisters can be the registers of other devices; this is denoted by\na memspace prefix (i.e., c:, 8:, 9:, 10:, 11:\nExamples: .A == 0, .X == .Y, 8:.X == .X\n"},
    {"cpu", "", "<type>",
     "Specify the type of CPU currently used (6502/z80)."},
    {"cpuhistory", "chis", "[<count>]",
     "Show <count> last executed commands."},
    {"dir", "ls", "[<directory>]",
     "Display the directory contents."},
    {"disass", "d", "[<address> [<address>]]",
     "Disassemble instructions.  If two addresses are specified, they are\nused as a start and end address.  If only one is specified, it is\ntreated as the start address and a default number of instructions are\ndisassembled.  If no addresses are specified, a default number of\ninstructions are disassembled from the dot address."},
    {"delete", "del", "<checknum>",
     "Delete checkpoint `checknum'."},
    {"delete_label", "dl", "[<memspace>] <label>",
     "<memspace> is one of: C: 8: 9: 10: 11:\n<label>    is the name of the label; it must start with a dot (\".\").\n\nDelete a previously defined label."},
    {"device", "dev", "[c:|8:|9:|10:|11:]",
     "Set the default memory device to either the computer `c:' or the\nspecified disk drive (`8:', `9:')."},
    {"disable", "", "<checknum>",
     "Disable checkpoint `checknum'."},
    {"detach", "", "<device>",
     "Detach file from device. (device 32 = cart)"},
    {"dump", "", "\"<filename>\"",
     "Write a snapshot of the machine into the file specified.\nThis snapshot is compatible with a snapshot written out by the UI.\nNote: No ROM images are included into the dump."},
    {"enable", "", "<checknum>",
     "Enable checkpoint `checknum'."},
    {"exit", "x", nullptr,
     "Leave the monitor and return to execution."},
    {"fill", "f", "<address_range> <data_list>",
     "Fill memory in the specified address range with the data in\n<data_list>.  If the size of the address range is greater than the size\nof the data_list, the data_list is repeated."},
    {"goto", "g", "<address>",
     "Change the PC to ADDRESS and continue execution"},
    {"help", "?", "[<command>]",
     "If no argument is given, prints out a list of all available commands\nIf an argument is given, prints out specific help for that command."},
    {"hunt", "h", "<address_range> <data_list>",
     "Hunt memory in the specified address range for the data in\n<data_list>.  If the data is found, the starting address of the match\nis displayed.  The entire range is searched for all possible matches."},
    {"i", "", "<address_opt_range>",
     "Display memory contents as PETSCII text."},
    {"ii", "", "<address_opt_range>",
     "Display memory contents as screen code text."},
    {"ignore", "", "<checknum> [<count>]",
     "Ignore a checkpoint a given number of crossings.  If no count is given,\nthe default value is 1."},
    {"io", "", nullptr,
     "Print out the I/O area of the emulated machine."},
    {"keybuf", "", "\"<string>\"",
     "Put the specified string into the keyboard buffer."},
    {"load", "l", "\"<filename>\" <device> [<address>]",
     "Load the specified file into memory at the specified address. Set BASIC\npointers appropriately if loaded into computer memory (not all emulators).\nUse (otherwise ignored) two-byte load address from file if no address\nspecified.\nIf device is 0, the file is read from the file system."},
    {"load_labels", "ll", "[<memspace>] \"<filename>\"",
     "Load a file containing a mapping of labels to addresses.  If no memory\nspace is specified, the default readspace is used.\n\nThe format of the file is the one written out by the `save_labels' command;\nit consists of some `add_label' commands, written one after the other."},
    {"mem", "m", "[<data_type>] [<address_opt_range>]",
     "Display the contents of memory.  If no datatype is given, the default\nis used.  If only one address is specified, the length of data\ndisplayed is based on the datatype.  If no addresses are given, the\n'dot' address is used."},
    {"memchar", "mc", "[<data_type>] [<address_opt_range>]",
     "Display the contents of memory as character data.  If only one address\nis specified, only one character is displayed.  If no addresses are\ngiven, the ``dot'' address is used."},
    {"memmapsave", "mmsave", "\"<filename>\" [<format>]",
     "Save the memmap as a picture. Format is:\ndefault = BMP, 1 = PCX, 2 = PNG, 3 = GIF, 4 = IFF."},
    {"memmapshow", "mmsh", "[<mask>] [<address_opt_range>]",
     "Show the memmap. The mask can be specified to show only those\nlocations with accesses of certain type(s). The mask is a number\nwith the bits \"ioRWXrwx\", where RWX are for ROM and rwx for RAM.\nOptionally, an address range can be specified."},
    {"memmapzap", "mmzap", nullptr,
     "Clear the memmap."},
    {"move", "t", "<address_range> <address>",
     "Move memory from the source specified by the address range to\nthe destination specified by the address.  The regions may overlap."},
    {"memsprite", "ms", "[<data_type>] [<address_opt_range>]",
     "Display the contents of memory as sprite data.  If only one address is\nspecified, only one sprite is displayed.  If no addresses are given,\nthe ``dot'' address is used."},
    {"next", "n", nullptr,
     "Advance to the next instruction.  Subroutines are treated as\na single instruction."},
    {"playback", "pb", "\"<filename>\"",
     "Monitor commands from the specified file are read and executed.  This\ncommand stops at the end of file or when a STOP command is read."},
    {"print", "p", "<expression>",
     "Evaluate the specified expression and output the result."},
    {"pwd", "", nullptr,
     "Show current working directory."},
    {"quit", "", nullptr,
     "Exit the emulator immediately."},
    {"radix", "rad", "[H|D|O|B]",
     "Set the default radix to hex, decimal, octal, or binary.  With no\nargument, the current radix is printed."},
    {"record", "rec", "\"<filename>\"",
     "After this command, all commands entered are written to the specified\nfile until the STOP command is entered."},
    {"registers", "r", "[<reg_name> = <number> [, <reg_name> = <number>]*]",
     "Assign respective registers.  With no parameters, display register\nvalues."},
    {"reset", "", "[<type>]",
     "Reset the machine or drive. Type: 0 = soft, 1 = hard, 8-11 = drive."},
    {"resourceget", "resget", "\"<resource>\"",
     "Displays the value on the resource."},
    {"resourceset", "resset", "\"<resource>\" \"<value>\"",
     "Sets the value of the resource."},
    {"return", "ret", nullptr,
     "Continues execution and returns to the monitor just before the next\nRTS or RTI is executed."},
    {"save", "s", "\"<filename>\" <device> <address1> <address2>",
     "Save the memory from address1 to address2 to the specified file.\nWrite two-byte load address.\nIf device is 0, the file is written to the file system."},
    {"save_labels", "sl", "[<memspace>] \"<filename>\"",
     "Save labels to a file.  If no memory space is specified, all of the\nlabels are saved."},
    {"screen", "sc", nullptr,
     "Displays the contents of the screen."},
    {"screenshot", "scrsh", "\"<filename>\" [<format>]",
     "Take a screenshot. Format is:\ndefault = BMP, 1 = PCX, 2 = PNG, 3 = GIF, 4 = IFF."},
    {"show_labels", "shl", "[<memspace>]",
     "Display current label mappings.  If no memory space is specified, show\nall labels."},
    {"sidefx", "sfx", "[on|off|toggle]",
     "Control how monitor generated reads affect memory locations that have\nread side-effects.  If the argument is 'on' then reads may cause\nside-effects.  If the argument is 'off' then reads don't cause\nside-effects.  If the argument is 'toggle' then the current mode is\nswitched.  No argument displays the current state."},
    {"step", "z", "[<count>]",
     "Single-step through instructions.  COUNT allows stepping\nmore than a single instruction at a time."},
    {"stop", "", nullptr,
     "Stop recording commands.  See `record'."},
    {"tapectrl", "", "<command>",
     "Control the datasette. Valid commands:\n0 = stop, 1 = start, 2 = forward, 3 = rewind, 4 = record,\n5 = reset, 6 = reset counter."},
    {"trace", "tr", "[address [address]]",
     "Set a tracepoint.  If a single address is specified, set a tracepoint\nfor that address.  If two addresses are specified, set a tracepoint\nfor the memory locations between the two addresses."},
    {"until", "un", "[<address>]",
     "If no address is given, the currently valid breakpoints are printed.\nIf an address is given, a temporary breakpoint is set for that address\nand the breakpoint number is printed.  Control is returned to the\nemulator by this command.  The breakpoint is deleted once it is hit."},
    {"undump", "", "\"<filename>\"",
     "Read a snapshot of the machine from the file specified."},
    {"watch", "w", "[loadstore] [address [address]]",
     "Set a watchpoint.  If a single address is specified, set a watchpoint\nfor that address.  If two addresses are specified, set a watchpoint\nfor the memory locations between the two addresses.\n`loadstore' is either `load' or `store' to specify on which operation\nthe monitor breaks. If not specified, the monitor breaks on both\noperations."},
};

} // namespace

// Hands out a view of the constant array rather than a copy. The array lives as long as the
// program, so the span and the strings its entries point to can be kept by the caller without any
// ownership.
std::span<const mon_command_entry> mon_command_table()
{
    // The span takes its length from the array type, and the array takes its size from its
    // initialiser, so adding or removing an entry needs no count to be updated elsewhere.
    return commands;
}

// Null asks for the list of commands. Anything else is compared as a whole with each name and
// abbreviation. As the text is not split into words, "mem c000" is looked up under exactly that
// spelling and reported as unknown, although "mem" alone would be found.
void mon_show_help(const char *command)
{
    if (!command) {
        mon_print("\nAvailable commands are:\n\n");
        // True while the next item belongs in the left column. The first entry, "~", is padded and
        // printed without a line break, which clears the flag. The second, ">", then completes the
        // line and sets it again, so "@" starts a new one.
        bool left = true;
        for (const mon_command_entry &c : commands) {
            // Tested before each item, so a request to stop the output takes effect within the
            // list rather than after it. Only the loop is left: the closing line breaks are still
            // printed, which keeps whatever follows from continuing on a half-filled line.
            if (mon_state.stop_output) {
                break;
            }
            // The item is built in a string first because its full length, abbreviation included,
            // decides the column layout. For "load" it becomes "load (l)", eight characters, while
            // "attach" has no abbreviation and stays as it is.
            std::string item = c.name;
            if (*c.abbreviation) {
                item += " (";
                item += c.abbreviation;
                item += ")";
            }
            // An item goes into the left column only if it fits the 40 characters. One that is
            // longer falls to the other branch even at the start of a line, takes the whole line
            // for itself, and leaves the flag set so that the next item starts on the left again.
            // The longest item in the table now has 20 characters, as in "resourceget (resget)",
            // so this matters only for entries added later.
            if (left && item.size() <= 40) {
                // Since the size is at most 40 here, resize can only append spaces and never cuts
                // text off. "load (l)" gets 32 of them, which makes the right column start at the
                // same place on each line. An item of exactly 40 characters would touch its
                // neighbour without a gap.
                item.resize(40, ' ');
                mon_print("%s", item.c_str());
                left = false;
            } else {
                // Reached for the right column, where no padding is needed, and for an overlong
                // item. Both end the line, so the flag goes back to true in either case.
                mon_print("%s\n", item.c_str());
                left = true;
            }
        }
        // If the loop ended after a left item, the first line break finishes that line and the
        // second leaves one blank line. If it ended after a right item, both show as blank lines.
        mon_print("\n\n");
        return;
    }
    // A linear search is enough for a table of this size, and the first match returns from inside
    // the loop. Names and abbreviations are tested together for each entry, so neither kind takes
    // precedence over the other across the table; only the position counts.
    for (const mon_command_entry &c : commands) {
        // Skips the entry unless the text equals its name or its abbreviation, ignoring case, so
        // "LOAD", "load" and "L" all find the same entry. The test for an empty abbreviation
        // matters when the command is an empty string: the two empty strings would compare equal,
        // and help would describe "~", the first entry without an abbreviation. With the test, an
        // empty command ends in the unknown message.
        if (strcasecmp(c.name, command) != 0 && (!*c.abbreviation || strcasecmp(c.abbreviation, command) != 0)) {
            continue;
        }
        // Guards the print of the description below, as a null pointer must not be passed for %s.
        // Each entry in the table has a description now, so this serves commands that are added
        // before their text is written. It returns instead of going on, because the command itself
        // was found.
        if (!c.description) {
            mon_print("No help available for `%s'\n", command);
            return;
        }
        // Prints the name from the table and not the text typed, so help for "l" shows the syntax
        // of "load". Commands without parameters hold null there, which is replaced by an empty
        // string for %s; "io" then prints its name followed by a single space.
        mon_print("\nSyntax: %s %s\n", c.name, c.parameters ? c.parameters : "");
        // The line is left out altogether for a command without an abbreviation, instead of
        // showing an empty value.
        if (*c.abbreviation) {
            mon_print("Abbreviation: %s\n", c.abbreviation);
        }
        // The description goes in as an argument and not as the format string, so a percent sign
        // in a help text would be printed as it is and not taken for a conversion.
        mon_print("\n%s\n\n", c.description);
        return;
    }
    // Reached only when no entry matched, since a match returns from the loop in both of its
    // outcomes. The text is echoed as it was typed, with its case unchanged.
    mon_print("Command `%s' unknown.\n", command);
}

} // namespace ktr
