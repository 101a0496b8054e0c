// The monitor of the C64DTV through the headless runner: the DTV's registers on the computer only,
// its three extra opcodes in the disassembler and assembler (not in a drive's), the RAM banks, the
// "cpu" command that finds no other processor, and breakpoints beyond the processor's 16 bits.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/dtv/dtv_run.h"

namespace ktr {
namespace {

using bytes = std::vector<std::uint8_t>;

// Each test runs a complete emulator session and judges its printed output. Without the ROM set,
// `SetUp` skips the test instead of letting it fail.
class DtvMonitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (test::dtv_rom_folder().empty()) {
            GTEST_SKIP() << "the cbm ROM set is not in the shared folder";
        }
    }
    // The commands, one per line, in a session before the first instruction.
    std::string monitor(const std::string &commands, const std::string &options = "")
    {
        // Quoting keeps the line breaks between the commands inside one shell argument. What
        // follows the lone `--` are the emulator's own options, and the separator is left out when
        // there are none.
        return test::dtv_run(tmp.path().string(), "--frames 2 --warp --monitor " + test::shell_quoted(commands) +
                                                      (options.empty() ? "" : " -- " + options))
            .out;
    }
    static std::size_t count_of(const std::string &text, const std::string &what)
    {
        std::size_t n = 0;
        // The search resumes one character after each match, so overlapping matches count
        // separately: "aa" occurs twice in "aaa".
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    }
    test::TempDir tmp;
};

TEST_F(DtvMonitor, TheComputerShowsAndTakesTheDtvRegisters)
{
    // Only R5 and ACM are set. The other columns show the starting state: $55 in R8 makes all four
    // segments RAM, and 00 01 02 03 in R12-R15 maps each onto its own 16 KB.
    const std::string out = monitor("r R5 = $12\nr ACM = $34\nr");
    EXPECT_NE(out.find("R3 R4 R5 R6 R7 R8 R9 R10 R11 R12 R13 R14 R15 ACM XYM\n"
                       "00 00 12 00 00 55 00 00  01  00  01  02  03  34  12\n"),
              std::string::npos)
        << out;
}

TEST_F(DtvMonitor, ADriveKeepsThePlain6502)
{
    const std::string out = monitor("dev 8:\nr R5 = $12\nr\n> 0300 12 fe\nd 0300 0300\ndev c:\nr", "-truedrive");
    EXPECT_NE(out.find("Unknown register!"), std::string::npos) << out;
    const std::size_t drive = out.find("(8:$");
    ASSERT_NE(drive, std::string::npos) << out;
    const std::size_t back = out.find("(C:$", drive);
    ASSERT_NE(back, std::string::npos);
    // The text between the first drive prompt and the next computer prompt. The computer shows the
    // DTV registers too, so a search of the whole output could not prove that the drive lacks
    // them.
    const std::string in_drive = out.substr(drive, back - drive);
    EXPECT_EQ(count_of(in_drive, "R3 R4 R5"), 0u) << "two register lines only";
    // $12 stops a plain 6502, so it is listed as JAM, one byte long; on the computer the same byte
    // is a two-byte BRA.
    EXPECT_NE(in_drive.find(".8:0300   12         JAM"), std::string::npos) << in_drive;
    EXPECT_NE(out.find("R3 R4 R5", back), std::string::npos) << "the computer's four lines";
}

TEST_F(DtvMonitor, TheDtvOpcodesDisassembleAndAssemble)
{
    // $FE is -2, counted from the next instruction at $2002, so the branch returns to $2000. From
    // $3020 to $3100 the distance is $3100 - $3022 = 222, beyond the 127 a branch can reach. The
    // empty lines end assembly, so that the next line is a command again.
    const std::string out = monitor("> 2000 12 fe 32 05\nd 2000 2003\na 3000 sir #$01\n\nm 3000 3001\n"
                                    "a 3010 bra 3010\n\nm 3010 3011\na 3020 bra 3100\n\nr");
    EXPECT_NE(out.find(".C:2000   12 FE      BRA $2000\n"), std::string::npos) << out;
    EXPECT_NE(out.find(".C:2002   32 05      SAC #$05\n"), std::string::npos) << out;
    EXPECT_EQ(test::listed_bytes(out, 0x3000, 2), (bytes{0x42, 0x01}));
    EXPECT_EQ(test::listed_bytes(out, 0x3010, 2), (bytes{0x12, 0xFE}));
    EXPECT_NE(out.find("Branch offset too large."), std::string::npos) << out;
}

TEST_F(DtvMonitor, BanksReachTheWholeRam)
{
    const std::string out = monitor("bank ram01\n> 2000 aa bb\nm 2000 2001\nbank ram00\nm 2000 2001\n"
                                    "bank ram1f\n> 2000 cc\nbank ram01\nm 2000 2000");
    const std::size_t first = out.find(">C:2000  aa bb");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find(">C:2000  00 00", first), std::string::npos) << "ram00 is another page" << out;
    // One match comes from listing ram01 after the store, the other from the last listing. Had
    // ram1f been the same memory, that one would show cc.
    EXPECT_EQ(count_of(out, ">C:2000  aa"), 2u) << "ram1f is another page again" << out;
}

TEST_F(DtvMonitor, CpuFindsNoOtherProcessor)
{
    const std::string out = monitor("cpu 6502\ncpu z80\nr");
    EXPECT_NE(out.find("Unknown CPU type `6502'\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Unknown CPU type `z80'\n"), std::string::npos) << out;
    EXPECT_NE(out.find("R3 R4 R5"), std::string::npos) << "the DTV support stays" << out;
}

TEST_F(DtvMonitor, ABreakpointTheProcessorCannotReachIsRefused)
{
    // The address needs 17 bits. The second `break`, without an argument, lists the breakpoints
    // and so shows that the refused one was not kept.
    const std::string out = monitor("break $12345\nbreak");
    EXPECT_NE(out.find("Address too large:"), std::string::npos) << out;
    EXPECT_NE(out.find("No breakpoints are set"), std::string::npos) << out;
}

TEST_F(DtvMonitor, BlockTransfersNameTheWholeAddress)
{
    const std::string d64 = (tmp.path() / "blank.d64").string();
    {
        // 683 sectors of 256 bytes make 174848, a D64 of 35 tracks. The zeros are no valid disk
        // yet; the `@N:` command in the session formats it.
        const std::string zeros(174848, '\0');
        std::ofstream(d64, std::ios::binary).write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    // The monitor takes plain numbers as hexadecimal, so track 12 is reported as 18. The block
    // commands name $15000 in full; `bank` only decides which RAM the two listings show.
    const std::string out =
        test::dtv_run(tmp.path().string(), "--frames 2 --warp --attach8 '" + d64 + "' --monitor " +
                                               test::shell_quoted("@N:MON DISK,AB\nbank ram01\nbr 12 0 15000\n"
                                                                  "bw 12 1 15000\nm 5090 5092\nbank ram00\nm 5090 5092"))
            .out;
    EXPECT_NE(out.find("Read track 18 sector 0 into address $15000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Write data from address $15000 to track 18 sector 1\n"), std::string::npos) << out;
    // The disk name starts at offset $90 of track 18 sector 0, so with the sector at $15000 it is
    // found at $5090 of ram01.
    EXPECT_EQ(test::listed_bytes(out, 0x5090, 3), (bytes{'M', 'O', 'N'})) << "the block is in ram01" << out;
    EXPECT_EQ(count_of(out, ">C:5090  00 00 00"), 1u) << "not in ram00" << out;
}

// The program itself in console mode, its monitor read from standard input: the wider addresses
// and prompts, a load across RAM pages, the BASIC pointers, the text screen and the missing ports.
TEST_F(DtvMonitor, TheConsoleProgramServesTheDtvMonitor)
{
    const std::string folder = tmp.path().string();
    {
        // The first two bytes are the load address $8000, low byte first. The body of 70000 bytes
        // is longer than a 64 KB page, so the load has to run on into the following bank.
        std::vector<char> big(70000 + 2);
        big[1] = static_cast<char>(0x80);
        for (std::size_t i = 2; i < big.size(); ++i) {
            // A byte's value is the low half of its index. The body starts at index 2, so $8000
            // gets $02; $8000 bytes further, at $0000 of the next bank, the value is $02 again.
            big[i] = static_cast<char>(i);
        }
        std::ofstream(folder + "/big.prg", std::ios::binary).write(big.data(), static_cast<std::streamsize>(big.size()));
        // The length is given because the data contains zero bytes, where a plain string would
        // end. Seven bytes loaded at $0801 end at $0808, which gives the 01 08 08 08 expected in
        // $2B-$2E.
        std::ofstream(folder + "/basic.prg", std::ios::binary).write("\x01\x08\x0b\x08\x0a\x00\x99\x00\x00", 9);
    }
    std::ofstream(folder + "/commands") << "sc\n"
                                           "m 1000000\n"
                                           "m 1fff0 1ffff\n"
                                           "bank ram05\n"
                                           "l \"big.prg\" 0\n"
                                           "m 8000 8000\n"
                                           "bank ram06\n"
                                           "m 0000 0000\n"
                                           "bank default\n"
                                           "l \"basic.prg\" 0\n"
                                           "m 002b 002e\n"
                                           "attach \"none.tap\" 1\n"
                                           "detach 1\n"
                                           "detach +32\n"
                                           "quit\n";
    // The session opens at the first arrival at $E5CD, when the start-up screen is already written
    // and `sc` can show "ready.". Errors are discarded, so only standard output is compared.
    const test::command_result r = test::run_command(
        "cd '" + folder + "' && HOME='" + folder + "' XDG_CONFIG_HOME='" + folder + "' " +
        test::bin_program("ktrdtv").string() + " -console -directory '" + test::dtv_rom_folder() +
        "/C64' -initbreak 0xe5cd < commands 2>/dev/null");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const std::string &out = r.out;
    EXPECT_NE(out.find("\nready.  "), std::string::npos) << "the text screen" << out;
    EXPECT_NE(out.find("ERROR -- Address too large:\n  m 1000000\n    ^\n"), std::string::npos) << out;
    // The listing ended at $1FFFF, and the prompt goes on with five digits instead of wrapping to
    // $0000.
    EXPECT_NE(out.find("(C:$20000) "), std::string::npos) << out;
    // 70000 is $11170, and $8000 + $11170 = $19170; the message keeps the low 16 bits, 9170.
    EXPECT_NE(out.find("from 8000\nCrossing 64k boundary.\nto 9170 (11170 bytes)\n"), std::string::npos) << out;
    EXPECT_EQ(test::listed_bytes(out, 0x8000, 1), (bytes{0x02})) << "ram05 is the bank again";
    EXPECT_EQ(test::listed_bytes(out, 0x0000, 1), (bytes{0x02})) << "the load went on in ram06";
    EXPECT_EQ(test::listed_bytes(out, 0x002B, 4), (bytes{0x01, 0x08, 0x08, 0x08})) << "the BASIC pointers" << out;
    // Attaching to and detaching unit 1 give one message each. The plus sign makes 32 decimal, and
    // that detach is answered with the other message.
    EXPECT_EQ(count_of(out, "Unimplemented.\n"), 2u) << out;
    EXPECT_EQ(count_of(out, "Unsupported.\n"), 1u) << "no cartridge port" << out;
}

} // namespace
} // namespace ktr
