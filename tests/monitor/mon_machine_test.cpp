// The monitor on the running C64 (headless runner and the real program): stopping at boot,
// stepping, breakpoints, "until", watchpoints, tracepoints, ignore counts and conditions, the
// help listing, the beam position in the session's first line, and memory, file and block commands
// on a disk in the virtual drive, also beside a true drive; input that ends in assembly mode.
#include "tests/monitor/mon_fixture.h"
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <utility>
#include <vector>
#include <string>
#include <sys/wait.h>

namespace {

using ktr::test::count_of;

struct run_result {
    int exit_code;
    std::string out;
};

run_result capture(const std::string &cmd)
{
    run_result r{-1, {}};
    std::FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        return r;
    }
    std::array<char, 512> buf;
    while (std::fgets(buf.data(), buf.size(), p)) {
        r.out += buf.data();
    }
    const int status = pclose(p);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string quoted(const std::string &s)
{
    std::string q = "'";
    for (char c : s) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

std::string roms()
{
    auto kernal = ktr::test::shared_file("roms/cbm/C64/kernal");
    return kernal ? kernal->parent_path().parent_path().string() : std::string();
}

#define REQUIRE_ROMS(dir)                                                   \
    const std::string dir = roms();                                         \
    if (dir.empty()) {                                                      \
        GTEST_SKIP() << "the cbm ROM set is not in the shared folder";      \
    }

// The beam position the session prints after "** Monitor" on the computer, as (line, cycle) pairs.
std::vector<std::pair<int, int>> raster_positions(const std::string &text)
{
    static const std::regex entry(R"(\*\* Monitor (\d{3}) (\d{3})\n)");
    std::vector<std::pair<int, int>> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), entry); it != std::sregex_iterator(); ++it) {
        out.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
    }
    return out;
}

run_result monitor_run_raw(const std::string &dir, const std::string &commands, const std::string &extra = "")
{
    return capture(ktr::test::bin_program("ktr_run").string() + " c64 --roms " + dir +
                   " --frames 150 --warp --monitor " + quoted(commands) + " " + extra + " 2>/dev/null");
}

// The same with the beam position left out of the session's first line, for tests about other things.
run_result monitor_run(const std::string &dir, const std::string &commands, const std::string &extra = "")
{
    run_result r = monitor_run_raw(dir, commands, extra);
    static const std::regex entry(R"(\*\* Monitor \d{3} \d{3}\n)");
    r.out = std::regex_replace(r.out, entry, "** Monitor\n");
    return r;
}

// An unformatted D64 (all zeros) in the folder.
std::string blank_d64(ktr::test::TempDir &tmp)
{
    const std::string d64 = tmp.file("blank.d64");
    std::ofstream f(d64, std::ios::binary);
    const std::string zeros(174848, '\0');
    f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    return d64;
}

// The text after the first occurrence of a marker.
std::string after(const std::string &text, const std::string &marker)
{
    const std::size_t p = text.find(marker);
    return p == std::string::npos ? std::string() : text.substr(p + marker.size());
}

TEST(MonitorMachine, StepsAndNextsFromTheResetVector)
{
    REQUIRE_ROMS(dir);
    const run_result r = monitor_run(dir, "z;z;z;z;n;x");
    EXPECT_EQ(r.exit_code, 0);
    const std::string s = after(r.out, "** Monitor\n");
    EXPECT_EQ(s.rfind(".C:fce2   A2 FF      LDX #$FF\n(C:$fce2) z\n", 0), 0u) << s;
    EXPECT_NE(s.find(".C:fce4   78         SEI\n"), std::string::npos);
    EXPECT_NE(s.find(".C:fce7   20 02 FD   JSR $FD02\n(C:$fce7) n\n\n** Monitor\n.C:fcea   D0 03      BNE $FCEF\n"),
              std::string::npos)
        << s;
}

TEST(MonitorMachine, TheSessionShowsTheBeamPositionAsItMovesWithTheSteps)
{
    REQUIRE_ROMS(dir);
    // LDX #$FF and SEI take two cycles each, TXS two more.
    const run_result r = monitor_run_raw(dir, "z;z;r;x");
    const auto at = raster_positions(r.out);
    ASSERT_EQ(at.size(), 3u) << r.out;
    for (std::size_t i = 1; i < at.size(); ++i) {
        const int before = at[i - 1].first * 63 + at[i - 1].second;
        const int after = at[i].first * 63 + at[i].second;
        EXPECT_EQ(after - before, 2) << r.out;
        EXPECT_LT(at[i].second, 63);
    }
    // The register display ends with the same position.
    char tail[32];
    std::snprintf(tail, sizeof tail, " %03d %03d\n", at[2].first, at[2].second);
    EXPECT_NE(r.out.find(std::string("NV-BDIZC LIN CYC\n.;fce5 ")), std::string::npos) << r.out;
    const std::size_t regs = r.out.find(".;fce5 ");
    ASSERT_NE(regs, std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.find('\n', regs) - 8, 9), tail) << r.out;
}

TEST(MonitorMachine, AStepAfterABreakpointRunsOneInstruction)
{
    REQUIRE_ROMS(dir);
    const run_result r = monitor_run(dir, "break fce7;x;z;x");
    EXPECT_NE(r.out.find("#1 (Break) .C:fce7   20 02 FD   JSR $FD02\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(C:$fce7) z\n\n** Monitor\n.C:fd02   A2 05      LDX #$05\n"), std::string::npos) << r.out;
    // "next" on the JSR of the stop counts the call once: it stops after the subroutine.
    const run_result n = monitor_run(dir, "break fce7;x;n;x");
    EXPECT_NE(n.out.find("(C:$fce7) n\n\n** Monitor\n.C:fcea   D0 03      BNE $FCEF\n"), std::string::npos) << n.out;
    // "step 0" resumes without any further stop.
    const run_result z = monitor_run(dir, "z 0");
    EXPECT_EQ(count_of(z.out, "** Monitor"), 1) << z.out;
    EXPECT_NE(z.out.find("Stepping through the next 0 instruction(s).\n"), std::string::npos);
}

TEST(MonitorMachine, BreakpointsUntilTracepointsAndWatchpointsOnTheRunningMachine)
{
    REQUIRE_ROMS(dir);
    // The Kernal's keyboard wait loop runs at $E5CD once BASIC is up.
    const run_result b = monitor_run(dir, "break e5cd;x;r;ignore 1 2;x;del;x");
    EXPECT_NE(b.out.find("BREAK: 1 C:$e5cd   enabled\n"), std::string::npos);
    EXPECT_EQ(count_of(b.out, "#1 (Break) .C:e5cd   A5 C6      LDA $C6\n"), 2) << b.out;
    EXPECT_NE(b.out.find(".;e5cd "), std::string::npos);

    const run_result u = monitor_run(dir, "until e5cd;break;x");
    // "until" leaves the session at once: "break" is read at the stop.
    EXPECT_NE(u.out.find("UNTIL: 1 C:$e5cd   enabled\n#1 (Break) .C:e5cd"), std::string::npos) << u.out;
    EXPECT_NE(u.out.find("(C:$e5cd) break\nNo breakpoints are set\n"), std::string::npos) << u.out;

    // The video chip set-up stores to the border colour register during the reset.
    const run_result w = monitor_run(dir, "watch store d020;x;r;x");
    EXPECT_NE(w.out.find("#1 (Watch-store) .C:"), std::string::npos) << w.out;
    EXPECT_EQ(count_of(w.out, "** Monitor"), 2) << w.out;
    // Zero-page stores and stack pushes are watched as well: the Kernal's STX $B2 in its RAM test (after
    // the indexed store that clears the byte), and the return address of its first JSR.
    const run_result zp = monitor_run(dir, "watch store b2;x;x;x");
    EXPECT_NE(zp.out.find("#1 (Watch-store) .C:fd65   84 B3      STY $B3\n"), std::string::npos) << zp.out;
    const run_result stack = monitor_run(dir, "watch store 01f0 01ff;x;x");
    EXPECT_NE(stack.out.find("#1 (Watch-store) .C:fd02   A2 05      LDX #$05\n"), std::string::npos) << stack.out;

    // Tracepoints report and go on; with a condition a breakpoint stops only when it holds.
    const run_result t = monitor_run(dir, "trace e5cd;x");
    EXPECT_GT(count_of(t.out, "#1 (Trace) .C:e5cd   A5 C6      LDA $C6\n"), 10);
    EXPECT_EQ(count_of(t.out, "** Monitor"), 1);
    const run_result c = monitor_run(dir, "break e5cd if .A == $ff;break e5cd if .A == 0;x;r;x");
    EXPECT_EQ(count_of(c.out, "#1 (Break)"), 0) << c.out;
    EXPECT_GT(count_of(c.out, "#2 (Break)"), 0);
}

TEST(MonitorMachine, InitbreakStopsDuringBoot)
{
    REQUIRE_ROMS(dir);
    const run_result r = monitor_run(dir, "r;x", "--monitor-frame 100000 -- -initbreak 0xe5cd");
    EXPECT_NE(r.out.find("BREAK: 1 C:$e5cd   enabled\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("#1 (Break) .C:e5cd   A5 C6      LDA $C6\n\n** Monitor\n(C:$e5cd) r\n"), std::string::npos)
        << r.out;
    const run_result ignored = monitor_run(dir, "x", "--monitor-frame 100000 -- -initbreak 65536");
    EXPECT_EQ(ignored.out.find("BREAK:"), std::string::npos);
}

TEST(MonitorMachine, HelpThroughTheRunner)
{
    REQUIRE_ROMS(dir);
    const run_result r = monitor_run(dir, "help;help MEM");
    EXPECT_NE(r.out.find("\nAvailable commands are:\n\n~                                       >\n"
                         "@                                       a\nadd_label (al)                          attach\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nSyntax: mem [<data_type>] [<address_opt_range>]\nAbbreviation: m\n"), std::string::npos);
}

TEST(MonitorMachine, DiskCommandsBlocksAndFilesOnTheVirtualDrive)
{
    REQUIRE_ROMS(dir);
    ktr::test::TempDir tmp;
    const std::string d64 = blank_d64(tmp);
    const run_result r = monitor_run(
        dir, "@N:MON DISK,AB;br 12 0;> c000 01 02 03;s \"PROG\" 8 c000 c00f;l \"PROG\" 8 2000;m 2000 2002;"
             "bs \"RAW\" 8 c000 c001;bl \"RAW\" 8 4000;m 4000 4001;br 12 0 5000;m 5090 5091;l \"NONE\" 8",
        "--attach8 " + d64);
    // The BAM block: link to 18/1, DOS version 'A', then the disk name at offset $90.
    EXPECT_NE(r.out.find("(C:$fce2) br 12 0\n>0000  12 01 41 00  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n>0090  4d 4f 4e 20  44 49 53 4b  a0 a0"), std::string::npos) << r.out;
    EXPECT_EQ(count_of(r.out, "\n>00"), 16);
    EXPECT_NE(r.out.find("Loading PROG from 2000\nto 2010 (10 bytes)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(">C:2000  01 02 03 "), std::string::npos);
    EXPECT_NE(r.out.find("Loading RAW from 4000\nto 4002 (2 bytes)\n"), std::string::npos);
    EXPECT_NE(r.out.find("Read track 18 sector 0 into address $5000\n"), std::string::npos);
    EXPECT_NE(r.out.find(">C:5090  4d 4f "), std::string::npos);
    EXPECT_NE(r.out.find("Cannot open NONE.\n"), std::string::npos);
    const run_result none = monitor_run(dir, "br 12 0");
    EXPECT_NE(none.out.find("No disk attached\n"), std::string::npos);
}

// The console program stopped in the Kernal's keyboard loop, its monitor fed `commands` (one per line,
// `\\n` between them) on its input; `streams` redirects what it writes to the error stream.
run_result console_monitor(const std::string &dir, const ktr::test::TempDir &home, const std::string &commands,
                           const std::string &flags = "", const char *streams = "2>/dev/null")
{
    return capture("printf '" + commands + "\\nquit\\n' | HOME=" + home.path().string() +
                   " XDG_CONFIG_HOME=" + home.path().string() + " " + ktr::test::bin_program("ktr").string() +
                   " -console " + flags + " -directory " + quoted(dir + "/C64;" + dir + "/DRIVES") +
                   " -initbreak 0xe5cd " + streams);
}

TEST(MonitorMachine, TheProgramTakesMonitorCommandsInConsoleMode)
{
    REQUIRE_ROMS(dir);
    ktr::test::TempDir home;
    const run_result r = console_monitor(dir, home, "r\\nd e5cd e5cf");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("#1 (Break) .C:e5cd   A5 C6      LDA $C6\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(C:$e5cd)   ADDR AC XR YR SP 00 01 NV-BDIZC LIN CYC\n.;e5cd "), std::string::npos) << r.out;
    // The session's first line and the register display give the same beam position.
    const auto at = raster_positions(r.out);
    ASSERT_EQ(at.size(), 1u) << r.out;
    char tail[32];
    std::snprintf(tail, sizeof tail, " %03d %03d\n", at[0].first, at[0].second);
    const std::size_t regs = r.out.find(".;e5cd ");
    ASSERT_NE(regs, std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.find('\n', regs) - 8, 9), tail) << r.out;
    EXPECT_NE(r.out.find(".C:e5cf   85 CC      STA $CC\n"), std::string::npos) << r.out;
}

// Through the console program: the bytes of a fill that ended in a syntax error do not come back in the next.
TEST(MonitorMachine, TheConsoleProgramsFillAfterASyntaxErrorFillsOnlyItsOwnBytes)
{
    REQUIRE_ROMS(dir);
    ktr::test::TempDir home;
    const run_result r = console_monitor(dir, home, "f c000 c00f 1 2 zz\\nf c100 c107 9\\nm c100 c107");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find(">C:c100  09 09 09 09  09 09 09 09 "), std::string::npos) << r.out;
}

// In warp the console program still paints every frame: a picture the monitor takes at a break is the same
// as without warp (no window shows frames, so none would otherwise be painted at all).
TEST(MonitorMachine, TheConsoleProgramsPictureAtABreakIsTheSameInWarp)
{
    REQUIRE_ROMS(dir);
    ktr::test::TempDir home;
    auto picture = [&](const std::string &name, const char *flags) {
        const std::string file = home.path().string() + "/" + name;
        EXPECT_EQ(console_monitor(dir, home, "screenshot \"" + file + "\"", flags).exit_code, 0);
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string plain = picture("plain.bmp", "");
    const std::string warp = picture("warp.bmp", "-warp");
    ASSERT_GT(plain.size(), 1000u) << "no picture was saved";
    EXPECT_TRUE(plain == warp) << "the picture in warp differs";
}

// Through the console program: a watchpoint on the stack stops at the pushes of the next interrupt.
TEST(MonitorMachine, TheConsoleProgramsWatchpointsSeeTheStack)
{
    REQUIRE_ROMS(dir);
    ktr::test::TempDir home;
    const run_result r = console_monitor(dir, home, "del 1\\nwatch store 0100 01ff\\nx", "", "2>&1");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("#2 (Watch-store) .C:ff48   48         PHA\n"), std::string::npos) << r.out;
}

// A file the monitor saves while a true drive runs unit 8 survives the drive's own next save: the drive
// gets the disk anew (as a disk change) instead of writing its stale copy of the directory track over it.
TEST(MonitorMachine, AFileSavedBesideATrueDriveSurvivesTheDrivesNextSave)
{
    REQUIRE_ROMS(dir);
    ktr::test::TempDir tmp;
    const std::string d64 = blank_d64(tmp);
    const run_result saved = capture(
        ktr::test::bin_program("ktr_run").string() + " c64 --roms " + dir + " --warp --frames 6000 --attach8 " +
        d64 + " --monitor-frame 150 --monitor " +
        quoted("@N:MON DISK,AB;> 1000 01 02 03 04;s \"MONFILE\" 8 1000 1003;x") +
        " --type " + quoted("10 PRINT\"X\"\\rFORI=1TO2000:NEXT:SAVE\"NEWFILE\",8\\rLOAD\"$\",8\\rLIST\\r") +
        " --until 'BLOCKS FREE' --screen -- -truedrive 2>/dev/null");
    ASSERT_EQ(saved.exit_code, 0) << saved.out;
    // The directory as the drive lists it.
    EXPECT_NE(saved.out.find("1    \"MONFILE\"          PRG"), std::string::npos) << saved.out;
    EXPECT_NE(saved.out.find("1    \"NEWFILE\"          PRG"), std::string::npos) << saved.out;

    const run_result back = monitor_run(dir, "l \"MONFILE\" 8 2000;m 2000 2003;l \"NEWFILE\" 8 3000", "--attach8 " + d64);
    EXPECT_NE(back.out.find(">C:2000  01 02 03 04"), std::string::npos) << back.out;
    EXPECT_NE(back.out.find("Loading NEWFILE from 3000"), std::string::npos) << back.out;
    EXPECT_EQ(back.out.find("Cannot open"), std::string::npos) << back.out;
}

// Input that runs out in assembly mode leaves assembly mode and then the session; the machine goes
// on (the end of the input was once read as the instruction "x", again and again).
TEST(MonitorMachine, InputEndingInAssemblyModeLeavesTheSession)
{
    REQUIRE_ROMS(dir);
    const run_result r = monitor_run(dir, "a 1000 lda #$01;sta $d020", "--until READY.");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find("Instruction not valid."), std::string::npos) << r.out;

    ktr::test::TempDir home;
    ktr::test::keep_user_files_in(home.path());
    {
        std::ofstream in(home.path() / "commands");
        in << "a 1000 lda #$01\nsta $d020\n";
    }
    auto run = ktr::test::program_start(
        "/bin/sh",
        {"-c", "exec " + ktr::test::bin_program("ktr").string() + " -console -sounddev dummy -directory " +
                   quoted(dir + "/C64;" + dir + "/DRIVES") + " -initbreak 0xfce2 < commands"},
        home.path() / "run.out");
    // Assembly mode ends at the next prompt, which shows the address after the two instructions.
    const bool seen = ktr::test::program_wait_for(run, "(C:$1005) ");
    ktr::test::program_end(run);
    EXPECT_TRUE(seen) << run.text;
    EXPECT_EQ(run.text.find("Instruction not valid."), std::string::npos) << run.text;
}

} // namespace
