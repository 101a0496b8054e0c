// The monitor's command language: numbers under each radix, ranges, expressions, the error
// messages with their caret, the command table's help, and recording and playback.
#include "tests/monitor/mon_fixture.h"

#include "monitor/mon_help.h"
#include "tests/support/test_support.h"

#include <algorithm>
#include <fstream>
#include <vector>

namespace ktr::test {
namespace {

using MonitorLanguage = Monitor;

// Each output is compared whole, so the blanks before a caret count: two for the indent, then one
// for each column of the line up to the place of the error.
TEST_F(MonitorLanguage, EdgeLinesGiveTheirOutput)
{
    struct row {
        const char *before; // run first, output ignored
        const char *line;
        const char *output;
    };
    // A plus sign directly before digits marks a decimal number, so "1+2" is two numbers in a row
    // and the caret falls under the plus; blanks around it make it an addition. Multiplication
    // binds tighter: 2 + 3 * 4 is 14, and 20 with the parentheses. In decimal, 10002000 is one
    // address and too large for 16 bits, while in hex the eight digits would be a start and an
    // end.
    const row rows[] = {
        {"", "p 1+2", "ERROR -- Unexpected token:\n  p 1+2\n     ^\n"},
        {"", "p 1 + 2", "\t3\n"},
        {"", "p 7/0", "\t1\n"},
        {"", "p 2+3*4", "ERROR -- Unexpected token:\n  p 2+3*4\n     ^\n"},
        {"", "p 2 + 3 * 4", "\t14\n"},
        {"", "p (2 + 3) * 4", "\t20\n"},
        {"", "del a", "ERROR -- Checkpoint number expected:\n  del a\n      ^\n"},
        {"", "g .undefined", "ERROR -- Found an undefined label.\n  g .undefined\n    ^\n"},
        {"", "load foo 8", "ERROR -- Expecting a filename:\n  load foo 8\n       ^\n"},
        {"", "help m ", "Command `m ' unknown.\n"},
        {"", "HELP", "ERROR -- Wrong syntax:\n  HELP\n  ^\n"},
        {"", "m 1000 b", "ERROR -- Unexpected token:\n  m 1000 b\n         ^\n"},
        {"radix d", "m 10002000", "ERROR -- Address too large:\n  m 10002000\n    ^\n"},
        {"", "device 10:", "Setting default device to `Disk10'\n"},
        {"", "~ $ff", "+255\n$ff\n0377\n11111111\n"},
        {"", "~ +256", "+256\n$0100\n0400\n0001 00000000\n"},
        {"", "t 8:1000 2000 3000", "Invalid range.\n"},
        {"", "radix", "Default radix is Hexadecimal\n"},
        {"radix o", "radix", "Default radix is Octal\n"},
        {"", "sidefx", "I/O side effects are disabled\n"},
        {"sidefx toggle", "sidefx", "I/O side effects are enabled\n"},
        {"", "cpu z80", "Unknown CPU type `z80'\n"},
        {"", "bank", "Banks not available in this memspace\n"},
        {"", "command 1 \"r\"", "#1 not a valid breakpoint\n"},
        {"", "command 1", "ERROR -- Expecting a string.\n  command 1\n           ^\n"},
        {"", "save \"x\" 0", "ERROR -- Expecting an address.\n  save \"x\" 0\n            ^\n"},
        {"", "load \"x\"", "ERROR -- Expecting a device number.\n  load \"x\"\n          ^\n"},
        {"", "break 1000 if .A ==", "ERROR -- Compare operation missing an operand:\n  break 1000 if .A ==\n"
                                   "                     ^\n"},
        {"", "break 1000 if (.A == 1", "ERROR -- ')' expected:\n  break 1000 if (.A == 1\n"
                                      "                        ^\n"},
        {"", "cpuhistory", "Not available in this build.\n"},
        {"", "tapectrl 7", "Unknown command.\n"},
        {"", "attach \"c.crt\" +32", "Unsupported.\n"},
        {"", "detach 7", "Unknown device 7.\n"},
        {"", "reset +10", "True drive emulation not supported for this machine.\n"},
        {"", "backtrace", ""},
    };
    for (const row &r : rows) {
        // Every row starts afresh, so that a "radix d" or "device 10:" does not reach the rows
        // after it.
        SetUp();
        run(r.before);
        EXPECT_EQ(run(r.line), r.output) << r.line;
    }
}

TEST_F(MonitorLanguage, DigitWordsFollowTheDefaultRadix)
{
    struct row {
        const char *radix;
        const char *line;
        // Just the start of the listing is compared, which holds the address the number came out
        // as.
        const char *listing_starts;
    };
    // A word whose digits do not fit the default radix is read in the next larger one that they
    // fit. With octal as default, "19" is decimal and gives $13; with binary, "12" is octal and
    // gives $0A; with decimal, "1f" is hex. A prefix settles the radix whatever the default: $ for
    // hex, + for decimal, & for octal and % for binary.
    const row rows[] = {
        {"", "m 10", ">C:0010 "},     {"radix d", "m 10", ">C:000a "}, {"radix d", "m 1f", ">C:001f "},
        {"radix o", "m 19", ">C:0013 "}, {"radix o", "m 17", ">C:000f "}, {"radix b", "m 101", ">C:0005 "},
        {"radix b", "m 12", ">C:000a "}, {"", "m $10", ">C:0010 "},  {"radix d", "m +10", ">C:000a "},
        {"", "m %101", ">C:0005 "},    {"", "m &17", ">C:000f "},     {"", "m 10002000", ">C:1000 "},
        {"", "m 1000 8:2000", ">C:1000 "},
    };
    for (const row &r : rows) {
        SetUp();
        run(r.radix);
        // rfind with position 0 can match only at the start of the text, so 0 means that the
        // output begins with the expected words.
        EXPECT_EQ(run(r.line).rfind(r.listing_starts, 0), 0u) << r.radix << " / " << r.line;
    }
}

TEST_F(MonitorLanguage, CommandsBeforeAnErrorHaveRunAndExitStillLists)
{
    // "x" only sets the exit request; the command after it on the same line still runs.
    EXPECT_EQ(run("x;m 1000 1000").rfind(">C:1000 ", 0), 0u);
    EXPECT_EQ(mon_state.exit_request, 1);
    // No session loop runs here to act on the request, so the test takes it back itself.
    mon_state.exit_request = 0;
    // The caret counts from the start of the command that failed.
    EXPECT_EQ(run("m 1000 1000;p 1+2").substr(mon_output.find("ERROR")),
              "ERROR -- Unexpected token:\n  m 1000 1000;p 1+2\n     ^\n");
    // The commands of a line run one by one as they are read: the byte is already stored when the
    // second command fails, and it stays.
    const std::string out = run("> 1000 aa;p 1+2");
    EXPECT_EQ(computer.ram[0x1000], 0xAA);
    EXPECT_NE(out.find("Unexpected token"), std::string::npos);
}

// The expected text is rebuilt from the command table by the layout rule, then a few fixed texts
// guard against a fault that the table and the help would share.
TEST_F(MonitorLanguage, HelpListsTheTableInTwoColumns)
{
    const std::string out = run("help");
    ASSERT_EQ(out.rfind("\nAvailable commands are:\n\n", 0), 0u);
    std::string expected = "\nAvailable commands are:\n\n";
    // True while the next item belongs in the left column.
    bool left = true;
    for (const mon_command_entry &c : mon_command_table()) {
        // An empty abbreviation means that the command has none, and the parentheses are left out.
        std::string item = std::string(c.name) + (*c.abbreviation ? std::string(" (") + c.abbreviation + ")" : "");
        // A left item is padded to 40 columns: "add_label (al)" has 14 characters and gets 26
        // blanks. One longer than 40 takes a line of its own, and the next item starts at the left
        // again.
        if (left && item.size() <= 40) {
            expected += item + std::string(40 - item.size(), ' ');
            left = false;
        } else {
            expected += item + "\n";
            left = true;
        }
    }
    expected += "\n\n";
    EXPECT_EQ(out, expected);
    // The order and a few texts, as a person reads them.
    EXPECT_NE(out.find("~                                       >\n"), std::string::npos);
    EXPECT_NE(out.find("add_label (al)                          attach\n"), std::string::npos);
    // The help keeps the order of the table, which is not alphabetical: "undump" would otherwise
    // come first.
    EXPECT_LT(out.find("until (un)"), out.find("undump"));
    // A command added to the table or taken from it must change this count as well.
    EXPECT_EQ(mon_command_table().size(), 73u);
    // The name asked about may be in capitals, although "HELP" itself is refused as a command.
    EXPECT_EQ(run("help MEM"), "\nSyntax: mem [<data_type>] [<address_opt_range>]\nAbbreviation: m\n\n"
                               "Display the contents of memory.  If no datatype is given, the default\nis used.  If "
                               "only one address is specified, the length of data\ndisplayed is based on the "
                               "datatype.  If no addresses are given, the\n'dot' address is used.\n\n");
    // "?" does the same as "help", and an abbreviation leads to the text of the full name.
    EXPECT_EQ(run("? x"), "\nSyntax: exit \nAbbreviation: x\n\nLeave the monitor and return to execution.\n\n");
}

// Every keyword the scanner knows reaches a command, and an abbreviation runs the same command as its
// name: the same output and the same monitor state, bare and with an argument.
TEST_F(MonitorLanguage, EveryKeywordRunsItsCommand)
{
    // An error's echo of the line and its caret are given relative to the end of the keyword.
    const auto outcome = [this](const std::string &keyword, const std::string &argument) {
        // Both spellings must start from the same state, or what one changed would show up as a
        // difference in the other.
        SetUp();
        const std::string line = keyword + argument;
        std::string seen = run(line);
        const std::string echo = "  " + line + "\n";
        if (const std::size_t at = seen.find(echo); at != std::string::npos) {
            // Searched from behind the echo, so that a "^" in the line itself is not taken for the
            // caret.
            const std::size_t caret = seen.find('^', at + echo.size());
            // Takes off the two blanks of the indent.
            const std::size_t caret_column = caret - (at + echo.size()) - 2;
            // For example, an error at the first argument is at column 2 after "m" and at column 4
            // after "mem"; less the keyword lengths 1 and 3, both give 1. The casts are signed
            // because a caret inside the keyword gives a negative number.
            seen = seen.substr(0, at) + "caret " +
                   std::to_string(static_cast<long>(caret_column) - static_cast<long>(keyword.size())) +
                   seen.substr(caret + 1);
        }
        // Many commands print nothing, so their effects are added to the text: the session's state
        // and the byte at $1000, which the arguments name.
        seen += "|exit " + std::to_string(mon_state.exit_request) + " asm " + std::to_string(mon_state.asm_mode) +
                " steps " + std::to_string(mon_state.steps_left) + " radix " +
                std::to_string(mon_state.default_radix) + " sidefx " + std::to_string(mon_state.sidefx) + " ram " +
                std::to_string(computer.ram[0x1000]);
        // The bare run of the next name comes without a SetUp, and in assembly mode it would be
        // read as an instruction.
        mon_state.exit_request = 0;
        mon_state.asm_mode = 0;
        return seen;
    };
    for (const mon_command_entry &c : mon_command_table()) {
        const std::string name = c.name;
        // Only a refusal with the caret under the first column means an unknown keyword; other
        // errors, such as a missing argument, are allowed here.
        EXPECT_EQ(run(name).find("ERROR -- Wrong syntax:\n  " + name + "\n  ^\n"), std::string::npos) << name;
        if (*c.abbreviation != 0) {
            for (const char *argument : {"", " 1000", " 1000 1001"}) {
                EXPECT_EQ(outcome(c.abbreviation, argument), outcome(name, argument))
                    << name << argument;
            }
        }
    }
    mon_state.exit_request = 0;
    mon_state.asm_mode = 0;
    // Words that are no keyword are refused where they stand.
    EXPECT_EQ(run("junk"), "ERROR -- Wrong syntax:\n  junk\n  ^\n");
    // The memory listings of one range differ by their keyword.
    computer.ram[0x1000] = 0x41;
    std::vector<std::string> listings;
    for (const char *keyword : {"m", "i", "ii", "mc", "ms"}) {
        const std::string listing = run(std::string(keyword) + " 1000 1000");
        // Each listing is looked for among the earlier ones, so the five must all differ from one
        // another.
        EXPECT_EQ(std::count(listings.begin(), listings.end(), listing), 0) << keyword;
        listings.push_back(listing);
    }
}

TEST_F(MonitorLanguage, KeywordsNeedNoDelimiter)
{
    // The scanner ends a keyword where it stops matching, with no blank needed.
    EXPECT_EQ(run("m1000 1000").rfind(">C:1000 ", 0), 0u);
    // Read as "m" followed by the hex digit e, thus address $000E.
    EXPECT_EQ(run("me").rfind(">C:000e ", 0), 0u);
    // The caret is under column 6, the "e" that follows "disass".
    EXPECT_EQ(run("disassemble"), "ERROR -- Unexpected token:\n  disassemble\n        ^\n");
}

TEST_F(MonitorLanguage, RecordingEndsWithStopAndPlaybackStopsThere)
{
    TempDir dir;
    const std::string file = dir.file("cmds");
    // Played-back lines of any length run whole.
    std::string long_line = "> 2000";
    // Makes a line of 246 characters that stores 120 bytes, from $2000 to $2077. The check of the
    // last byte below would fail if the line were cut anywhere.
    for (int i = 0; i < 120; ++i) {
        long_line += " 5";
    }
    {
        std::ofstream f(file);
        // The line after "stop" is there to show that it is not run: $1001 must stay 0.
        f << long_line << "\n> 1000 11\nstop\n> 1001 22\n";
    }
    run("playback \"" + file + "\"");
    // With false as its second argument the playback runs ordinary commands, such as the stores in
    // this file.
    mon_playback_file(file.c_str(), false);
    EXPECT_EQ(computer.ram[0x1000], 0x11);
    EXPECT_EQ(computer.ram[0x1001], 0x00);
    EXPECT_EQ(computer.ram[0x2000 + 119], 0x05);
    // mon_playback_file does not go through run, so the old output has to be cleared by hand.
    mon_output.clear();
    mon_playback_file(dir.file("missing").c_str(), false);
    EXPECT_EQ(mon_output, "Playback for `" + dir.file("missing") + "' failed.\n");
    EXPECT_EQ(run("stop"), "No file is currently being recorded.\n");
    EXPECT_EQ(run("record \"" + dir.file("nodir/x") + "\""), "Cannot create `" + dir.file("nodir/x") + "'.\n");
}

// With true as its second argument the playback accepts label definitions and refuses other
// commands.
TEST_F(MonitorLanguage, LabelFilesOnlyDefineLabels)
{
    TempDir dir;
    const std::string file = dir.file("labels");
    const std::string evil = dir.file("evil");
    {
        std::ofstream f(file);
        f << "al C:1000 .start\nsave \"" << evil << "\" 0 0000 0010\nal 9:2000 .drive\n\nquit\n";
    }
    mon_playback_file(file.c_str(), true);
    EXPECT_NE(mon_output.find("Line 2 of"), std::string::npos);
    EXPECT_NE(mon_output.find("Line 5 of"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(evil));
    EXPECT_EQ(mon_state.exit_request, 0);
    // Labels belong to an address space: without a prefix the list is the computer's, and the one
    // defined with "9:" appears only under drive 9.
    EXPECT_EQ(run("show_labels"), "$1000 .start\n");
    EXPECT_EQ(run("shl 9:"), "$2000 .drive\n");
}

TEST_F(MonitorLanguage, LabelsSaveAndComeBackToTheirSpace)
{
    TempDir dir;
    const std::string file = dir.file("l");
    // The address comes first, so a name in its place is looked up as a label and not found.
    EXPECT_EQ(run("al .start 1000"), "ERROR -- Found an undefined label.\n  al .start 1000\n     ^\n");
    run("al 1000 .start");
    EXPECT_EQ(run("al 2000 .start"), "Changing address of label .start from $1000 to $2000\n");
    EXPECT_EQ(run("al 1000 .b"), "Warning: label(s) for address $1000 already exist.\n");
    EXPECT_EQ(run("al 1000 .PC"), "Error: .PC is a reserved label.\n");
    // The bytes of JMP $1000, so that the listing shows which label the monitor gives for that
    // address.
    computer.ram[0x3000] = 0x4C;
    computer.ram[0x3001] = 0x00;
    computer.ram[0x3002] = 0x10;
    EXPECT_EQ(first_line(run("d 3000 3000")), ".C:3000   4C 00 10   JMP .b");
    // Looking up by name gives the new address $2000, while the listings around this line look up
    // by address: $1000 shows the newer .b, then .start again once .b is deleted.
    EXPECT_EQ(run("m .start .start").rfind(">C:2000 ", 0), 0u);
    run("dl .b");
    EXPECT_EQ(first_line(run("d 3000 3000")), ".C:3000   4C 00 10   JMP .start");
    EXPECT_EQ(run("dl .nothing"), "Symbol .nothing not found.\n");
    // With drive 9 as default, the labels below go to its space, and the save writes that space
    // alone.
    run("device 9:");
    run("al 0000 .zero");
    run("al 00ff .ff");
    EXPECT_EQ(run("sl \"" + file + "\""), "Saving symbol table to `" + file + "'...\n");
    std::ifstream in(file);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    // The newest label is written first, each with its space in front. Loading adds them in this
    // order, so the list at the end, again newest first, has them the other way round.
    EXPECT_EQ(content, "al 9:00ff .ff\nal 9:0000 .zero\n");
    SetUp();
    run("ll \"" + file + "\"");
    mon_playback_file(file.c_str(), true);
    EXPECT_EQ(run("shl 9:"), "$0000 .zero\n$00ff .ff\n");
}

} // namespace
} // namespace ktr::test
