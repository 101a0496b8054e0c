// The console program ended by termination signals with files open: a program saved through the true 1541 and a
// printed page are complete after two quick signals (SIGTERM, SIGINT, SIGHUP), and after a single one while the
// machine runs an endless loop of its own or a printer loops without end.
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using ktr::test::program_run;

// A page the graphics printer output completed: a BMP whose header counts every byte of the file.
bool complete_bmp(const fs::path &p)
{
    const std::vector<unsigned char> d = ktr::test::read_file_bytes(p);
    if (d.size() < 54 || d[0] != 'B' || d[1] != 'M') {
        return false;
    }
    const std::uint32_t size = d[2] | (d[3] << 8) | (d[4] << 16) | (static_cast<std::uint32_t>(d[5]) << 24);
    return size == d.size();
}

int run_in(const fs::path &dir, const std::string &command)
{
    return std::system(("cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1").c_str());
}

// 10 PRINT 42, as SAVE writes it from $0801.
const std::vector<unsigned char> saved_program = {0x01, 0x08, 0x0A, 0x08, 0x0A, 0x00, 0x99, 0x20,
                                                  0x34, 0x32, 0x00, 0x00, 0x00};

class ShutdownProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        program = ktr::test::bin_program("ktr");
        if (!fs::exists(program)) {
            GTEST_SKIP() << "the ktr program is not built";
        }
        auto kernal = ktr::test::shared_file("roms/cbm/C64/kernal");
        auto dos = ktr::test::shared_file("roms/cbm/DRIVES/dos1541");
        if (!kernal || !dos) {
            GTEST_SKIP() << "the original C64 and 1541 ROMs are not in the shared folder";
        }
        if (std::system("command -v cbmconvert >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "cbmconvert is not installed (Debian package cbmconvert)";
        }
        roms = kernal->parent_path().parent_path().string();
    }

    // A folder with an empty D64 holding one file, for one run.
    fs::path folder(const std::string &name)
    {
        const fs::path f = dir.path() / name;
        fs::create_directory(f);
        std::ofstream(f / "kept", std::ios::binary).write("\x01\x08\x00\x00", 4);
        EXPECT_EQ(0, run_in(f, "cbmconvert -n -D4 disk.d64 kept"));
        return f;
    }

    // ktr -console at its own speed (the main loop looks for a termination a few times a second) with the disk
    // in the true 1541 and the printers of the options.
    program_run start(const fs::path &f, const std::vector<std::string> &options)
    {
        std::vector<std::string> args = {"-console", "-sounddev", "dummy", "-truedrive", "-directory",
                                         "$$;" + roms + "/C64;" + roms + "/DRIVES", "-8", (f / "disk.d64").string()};
        args.insert(args.end(), options.begin(), options.end());
        return ktr::test::program_start(program, args, f / "output.txt");
    }

    static bool saved_on(const fs::path &f)
    {
        const fs::path out = f / "out";
        fs::remove_all(out);
        fs::create_directory(out);
        fs::copy_file(f / "disk.d64", f / "seen.d64", fs::copy_options::overwrite_existing);
        run_in(out, "cbmconvert -N -d ../seen.d64");
        return ktr::test::read_file_bytes(out / "new.prg") == saved_program;
    }

    // Until the page is being printed and the program is on the disk (a minute at most).
    static bool page_begun_and_saved(const fs::path &f)
    {
        for (int i = 0; i < 600; ++i) {
            if (fs::exists(f / "page01.bmp") && saved_on(f)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    static int wait_for_end(program_run &p)
    {
        int status = 0;
        waitpid(p.pid, &status, 0);
        p.pid = -1;
        p.text = ktr::test::read_text_file(p.output);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path program;
    std::string roms;
    ktr::test::TempDir dir;
};

// Ends a run the test left early (a failed check), so no program outlives it.
struct killed_at_exit {
    program_run &p;
    ~killed_at_exit()
    {
        if (p.pid > 0) {
            kill(p.pid, SIGKILL);
            waitpid(p.pid, nullptr, 0);
            p.pid = -1;
        }
    }
};

const std::vector<std::string> page_printer = {"-device4", "1", "-pr4drv", "mps803", "-pr4output", "graphics"};

TEST_F(ShutdownProgram, TwoQuickSignalsStillSaveTheDiskAndThePage)
{
    struct run_case {
        int signo;
        const char *name;
        fs::path folder;
        program_run p;
    } cases[] = {{SIGTERM, "term", {}, {}}, {SIGINT, "int", {}, {}}, {SIGHUP, "hup", {}, {}}};
    // The three run side by side.
    for (run_case &c : cases) {
        c.folder = folder(c.name);
        std::vector<std::string> options = page_printer;
        options.insert(options.end(), {"-prtxtdev1", (c.folder / "page").string(), "-keybuf",
                                       "OPEN4,4:PRINT#4,\"HELLO\":CLOSE4\\0d10 PRINT 42\\0dSAVE\"NEW\",8\\0d"});
        c.p = start(c.folder, options);
    }
    killed_at_exit guards[] = {{cases[0].p}, {cases[1].p}, {cases[2].p}};
    for (run_case &c : cases) {
        ASSERT_GT(c.p.pid, 0);
    }
    for (run_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(page_begun_and_saved(c.folder)) << ktr::test::read_text_file(c.p.output);
        kill(c.p.pid, c.signo);
        // The second one as a session manager or `timeout' sends it, before the first is served.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(c.p.pid, c.signo);
        kill(c.p.pid, SIGTERM);
        EXPECT_EQ(wait_for_end(c.p), 128 + c.signo) << c.p.text;
        EXPECT_TRUE(complete_bmp(c.folder / "page01.bmp")) << "the open page was not finished\n" << c.p.text;
        EXPECT_TRUE(saved_on(c.folder));
        EXPECT_NE(c.p.text.find("Exiting..."), std::string::npos) << c.p.text;
    }
}

// The loop has begun: BASIC has run the line before it (which writes a file to the disk), or the printer's output
// grows past a megabyte.
bool basic_loop_runs(const fs::path &f)
{
    const fs::path out = f / "out";
    fs::remove_all(out);
    fs::create_directory(out);
    fs::copy_file(f / "disk.d64", f / "seen.d64", fs::copy_options::overwrite_existing);
    run_in(out, "cbmconvert -N -d ../seen.d64");
    for (const auto &e : fs::directory_iterator(out)) {
        if (e.path().filename().string().rfind("running", 0) == 0) {
            return true;
        }
    }
    return false;
}

bool printer_loop_runs(const fs::path &f)
{
    std::error_code ec;
    const auto size = fs::file_size(f / "printer5.txt", ec);
    return !ec && size > 1000000;
}

// One signal ends a machine that runs a BASIC loop for ever, and one whose NL-10 printer is told to feed to a tab
// stop past the page (a loop inside the printer, where the main loop never looks at the request).
TEST_F(ShutdownProgram, OneSignalEndsEndlessLoopsOfTheMachineAndOfAPrinter)
{
    const struct {
        const char *name;
        std::vector<std::string> options;
        const char *typed;
        bool (*loop_runs)(const fs::path &);
    } cases[] = {
        {"basic", {}, "10 OPEN2,8,2,\"RUNNING,S,W\":PRINT#2,\"X\":CLOSE2\\0d20 GOTO 20\\0dRUN\\0d", basic_loop_runs},
        {"printer", {"-device5", "1", "-pr5drv", "nl10", "-pr5output", "text", "-pr5txtdev", "1"},
         "OPEN5,5:PRINT#5,CHR$(27);\"B\";CHR$(177);CHR$(0);CHR$(11);\"A\":CLOSE5\\0d", printer_loop_runs},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path f = folder(c.name);
        std::vector<std::string> options = page_printer;
        options.insert(options.end(), c.options.begin(), c.options.end());
        options.insert(options.end(), {"-prtxtdev1", (f / "page").string(), "-prtxtdev2", (f / "printer5.txt").string(),
                                       "-keybuf",
                                       std::string("OPEN4,4:PRINT#4,\"HELLO\":CLOSE4\\0d10 PRINT 42\\0dSAVE\"NEW\",8\\0d") +
                                           c.typed});
        program_run p = start(f, options);
        killed_at_exit guard{p};
        ASSERT_GT(p.pid, 0);
        // The printer's loop can begin before the drive's last track is saved: the shutdown saves it.
        bool looping = false;
        for (int i = 0; i < 1200 && !looping; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            looping = fs::exists(f / "page01.bmp") && c.loop_runs(f);
        }
        ASSERT_TRUE(looping) << ktr::test::read_text_file(p.output);
        kill(p.pid, SIGTERM);
        EXPECT_EQ(wait_for_end(p), 128 + SIGTERM) << p.text;
        EXPECT_TRUE(complete_bmp(f / "page01.bmp")) << "the open page was not finished\n" << p.text;
        EXPECT_TRUE(saved_on(f));
        fs::remove(f / "printer5.txt");
    }
}

} // namespace
