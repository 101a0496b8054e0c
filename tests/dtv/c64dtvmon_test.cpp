// The monitor of the C64DTV through the headless runner: the DTV's registers on the computer only,
// its three extra opcodes in the disassembler and assembler (not in a drive's), the RAM banks, the
// "cpu" command that finds no other processor, and breakpoints beyond the processor's 16 bits.
#include <gtest/gtest.h>

#include <string>

#include "tests/dtv/dtv_run.h"

namespace ktr {
namespace {

using bytes = std::vector<std::uint8_t>;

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
        return test::dtv_run(tmp.path().string(), "--frames 2 --warp --monitor " + test::shell_quoted(commands) +
                                                      (options.empty() ? "" : " -- " + options))
            .out;
    }
    static std::size_t count_of(const std::string &text, const std::string &what)
    {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    }
    test::TempDir tmp;
};

TEST_F(DtvMonitor, TheComputerShowsAndTakesTheDtvRegisters)
{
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
    const std::string in_drive = out.substr(drive, back - drive);
    EXPECT_EQ(count_of(in_drive, "R3 R4 R5"), 0u) << "two register lines only";
    EXPECT_NE(in_drive.find(".8:0300   12         JAM"), std::string::npos) << in_drive;
    EXPECT_NE(out.find("R3 R4 R5", back), std::string::npos) << "the computer's four lines";
}

TEST_F(DtvMonitor, TheDtvOpcodesDisassembleAndAssemble)
{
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
    const std::string out = monitor("break $12345\nbreak");
    EXPECT_NE(out.find("Address too large:"), std::string::npos) << out;
    EXPECT_NE(out.find("No breakpoints are set"), std::string::npos) << out;
}

} // namespace
} // namespace ktr
