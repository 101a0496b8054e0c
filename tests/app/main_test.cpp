// Tests of program start-up and shutdown: the command line, the settings file at start-up, the
// shutdown order after a signal or a failed start-up, and the autostart name.
#include "app/main.h"

#include "c64/c64.h"
#include "core/machine.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/maincpu.h"
#include "core/mem.h"
#include "core/resources.h"
#include "app/shutdown.h"
#include "host/winhost.h"
#include "tests/support/test_support.h"

// Checks start-up and shutdown from outside and inside. ProgramTest::run spawns a copy of the
// built binary in a temporary folder and collects its exit status, output streams and log.
// start_in_child instead forks the test process and calls main_program there, with a trace
// callback that sends the shutdown steps back through a pipe. Both hand the child a signal mask
// with SIGTERM blocked, so an early signal stays pending instead of killing it. The last two tests
// call start-up helpers directly, without a child.
extern char **environ;

namespace {

using namespace ktr;
namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a condition may poll a file before the
// program has created it.
std::string slurp(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// ---- The program itself, run from a private folder (its settings and log files live there) ----

struct run_result {
    // Stays -1 when the program could not be started or was killed by a signal; a real exit status
    // lies between 0 and 255.
    int exit_code = -1;
    bool signalled = false;
    std::string out, err, log;
};

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::path bin = ktr::test::bin_program("ktr");
        // A skip in SetUp also keeps the test body from running, so no test goes on with an empty
        // program path.
        if (!fs::exists(bin)) {
            GTEST_SKIP() << "the ktr program is not built";
        }
        program = dir.path() / "ktr";
        fs::copy_file(bin, program);
        ktr::test::keep_user_files_in(dir.path());
    }

    // Runs ktr with the arguments; with terminate, SIGTERM is sent at once (the program holds it back
    // until its handler is in place); with a condition, SIGTERM is sent once it holds (or after a minute).
    run_result run(std::vector<std::string> args, bool terminate = false, bool (*until)(const fs::path &) = nullptr)
    {
        // Inserted before any pointer is taken: argv points into these strings, so args must not
        // change again until the spawn has been made.
        args.insert(args.begin(), program.string());
        std::vector<char *> argv;
        for (auto &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        std::string out = dir.file("stdout"), err = dir.file("stderr");
        // Files rather than pipes: the program cannot block on a full pipe while this side sleeps
        // or waits, and a condition can read the output while the program still runs.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t mask;
        sigemptyset(&mask);
        sigaddset(&mask, SIGTERM);
        posix_spawnattr_setsigmask(&attr, &mask);
        // Without this flag the mask set above is ignored and the child inherits the test's own
        // mask. An exec keeps blocked and pending signals, so SIGTERM survives into the new
        // program.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
        pid_t pid = 0;
        run_result r;
        // posix_spawn returns the error number itself rather than -1, so anything but 0 is a
        // failure; the result then keeps its defaults.
        if (posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ) != 0) {
            ADD_FAILURE() << "cannot start ktr";
            return r;
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (until) {
            // 1200 rounds of 50 ms make the minute. The condition is tested before each sleep, so
            // one that already holds costs no wait, and after the last round the signal is sent
            // all the same.
            for (int i = 0; i < 1200 && !until(dir.path()); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        if (terminate || until) {
            kill(pid, SIGTERM);
        }
        int status = 0;
        // There is no time limit here: a run with neither terminate nor a condition must end by
        // itself.
        waitpid(pid, &status, 0);
        // A handler that exits with 128 + 15 ends normally: signalled is false and the code is
        // 143. Death by the signal itself gives signalled true and -1, so the two cannot be mixed
        // up.
        r.signalled = WIFSIGNALED(status);
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        // Reads only the log beside the program; it is empty when the log went to another folder.
        r.log = slurp(dir.path() / "zelk.log");
        return r;
    }

    ktr::test::TempDir dir;
    fs::path program;
};

TEST_F(ProgramTest, HelpListsTheOptionsAndExitsNormally)
{
    run_result r = run({"-help"});
    EXPECT_EQ(r.exit_code, 0);
    // Searching backwards from position 0 can match only there, so this demands that the output
    // begins with the heading, with nothing printed before it.
    EXPECT_EQ(r.out.rfind("\nAvailable command-line options:\n\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\n-autostart <name>\n\tAttach and autostart tape/disk image <name>\n"), std::string::npos);
    EXPECT_NE(r.out.find("\n+core\n\tDo not produce core dumps\n"), std::string::npos);
    EXPECT_NE(r.out.find("\n-logfile <name>\n\tSpecify log file name\n"), std::string::npos);
    EXPECT_EQ(run({"-h"}).exit_code, 0);
}

TEST_F(ProgramTest, BadCommandLinesFailWithAMessage)
{
    // The rows cover different refusals: no such option, a prefix that fits several, wrong letter
    // case, a missing value, and a word left over. After "--" even "-8" counts as a plain word, so
    // it is reported as extra instead of being taken as an option.
    struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"-bogus"}, "Unknown option '-bogus'."},
        {{"-co"}, "Option '-co' is ambiguous."},
        {{"-Console"}, "Unknown option '-Console'."},
        {{"-logfile"}, "Option '-logfile' requires a parameter."},
        {{"-autoload", "a.d64", "b.d64"}, "Extra arguments on command-line:  b.d64"},
        {{"-autostart", "a.d64", "--", "-8"}, "Extra arguments on command-line:  -8"},
    };
    for (const auto &c : cases) {
        run_result r = run(c.args);
        EXPECT_NE(r.exit_code, 0) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Exiting..."), std::string::npos) << "the exit handler runs after a failed start-up";
    }
}

TEST_F(ProgramTest, ConsoleModeRunsUntilTerminated)
{
    // An abbreviation is accepted once it fits one option only: "-cons" is long enough, while
    // "-co" is refused as ambiguous in the test above.
    run_result r = run({"-cons"}, true);
    EXPECT_EQ(r.exit_code, 128 + SIGTERM);
    EXPECT_NE(r.log.find("*** ZELKplus Version "), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("This is ktr, emulating the C64."), std::string::npos);
    EXPECT_NE(r.log.find("\nExiting..."), std::string::npos);
}

TEST_F(ProgramTest, WithoutASettingsFileBesideItTheUserFoldersServe)
{
    // Removing a file that does not exist is no error, so this holds whether or not the set-up
    // left one there.
    fs::remove(dir.path() / "zelk.ini");
    const std::string config = dir.file("config"), data = dir.file("data");
    fs::create_directories(config + "/ktr");
    std::ofstream(config + "/ktr/zelk.ini", std::ios::binary) << "[C64]\r\nKernalName=\"mykernal\"\r\n";
    // Copied into strings because a later setenv may invalidate the pointer that getenv returned.
    const std::string old_config = std::getenv("XDG_CONFIG_HOME") != nullptr ? std::getenv("XDG_CONFIG_HOME") : "";
    const std::string old_data = std::getenv("XDG_DATA_HOME") != nullptr ? std::getenv("XDG_DATA_HOME") : "";
    // run passes environ to the child, so the variables need to be changed only around that call.
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    // No signal is sent: the kernal named in the settings file does not exist, and that failure
    // has to end the program.
    run_result r = run({"-console"});
    setenv("XDG_CONFIG_HOME", old_config.c_str(), 1);
    setenv("XDG_DATA_HOME", old_data.c_str(), 1);

    EXPECT_NE(r.exit_code, 0);
    EXPECT_FALSE(fs::exists(dir.path() / "zelk.log")) << "a rebuild would wipe files beside the program";
    // r.log would be empty here, since run looks beside the program; the log is expected in the
    // config folder instead.
    const std::string log = slurp(config + "/ktr/zelk.log");
    // The settings file of the config folder was read, and the user's ROM folders are searched.
    EXPECT_NE(log.find("Cannot find the system file `mykernal'."), std::string::npos) << log;
    // One string for all three folders, so their order and the lack of anything between them are
    // checked too.
    EXPECT_NE(log.find(data + "/ktr/C64\n" + data + "/ktr/DRIVES\n" + data + "/ktr/PRINTER\n"), std::string::npos)
        << log;
}

TEST_F(ProgramTest, KeymapsAreFoundWhenTheSearchPathKeepsTheProgramsFolders)
{
    auto kernal = ktr::test::shared_file("roms/cbm/C64/kernal");
    if (!kernal) {
        GTEST_SKIP() << "no C64 ROMs in the shared folder";
    }
    const fs::path keymaps = ktr::test::bin_program("C64");
    if (!fs::exists(keymaps / "host_pos.zkm")) {
        GTEST_SKIP() << "the program's keymaps are not built";
    }
    fs::copy(keymaps, dir.path() / "C64");
    // Two steps up from the file: roms/cbm/C64/kernal gives roms/cbm, the folder that holds both
    // C64 and DRIVES.
    const std::string roms = kernal->parent_path().parent_path().string();
    const std::string rom_folders = roms + "/C64;" + roms + "/DRIVES";
    // Both rows list the ROM folders, so the machine starts either way and only the keymap
    // differs. "$$" stands for the program's own folders, where the copied C64 folder lies.
    struct {
        std::string directory;
        bool found;
    } cases[] = {{"$$;" + rom_folders, true}, {rom_folders, false}};
    for (const auto &c : cases) {
        // Captures nothing, as run takes a plain function pointer; the folder comes in as the
        // argument.
        const auto started = [](const fs::path &home) {
            return slurp(home / "stderr").find("Main CPU: starting at ($FFFC).") != std::string::npos;
        };
        // With a condition given, the signal waits for it although terminate is true.
        run_result r = run({"-console", "-directory", c.directory}, true, started);
        EXPECT_NE(r.log.find("Main CPU: starting at ($FFFC)."), std::string::npos) << r.log;
        const std::size_t error = r.log.find("Cannot load keymap `host_pos.zkm'.");
        if (c.found) {
            EXPECT_EQ(error, std::string::npos) << c.directory << "\n" << r.log;
        } else {
            // Must stop here on failure: the searches below start at this position, so that the
            // hints are found after the error and not somewhere before it.
            ASSERT_NE(error, std::string::npos) << c.directory << "\n" << r.log;
            // The message says where keymaps were looked for and how to keep the program's folders.
            EXPECT_NE(r.log.find("Keymaps are looked for in: " + roms + "/C64;" + roms + "/DRIVES", error),
                      std::string::npos)
                << r.log;
            EXPECT_NE(r.log.find("`$$' in -directory", error), std::string::npos) << r.log;
        }
    }
}

// The prompt reached: the line typed into the keyboard buffer has saved a program through the file
// system device, which BASIC does only in direct mode.
TEST_F(ProgramTest, TheOriginalRomsBootToThePrompt)
{
    auto kernal = ktr::test::shared_file("roms/cbm/C64/kernal");
    if (!kernal) {
        GTEST_SKIP() << "no C64 ROMs in the shared folder";
    }
    const std::string roms = kernal->parent_path().parent_path().string();
    fs::create_directory(dir.path() / "disk");
    // The file system device stores the program in a P00 container, hence the name READY.P00 for a
    // program saved as READY.
    const auto saved = [](const fs::path &home) { return fs::exists(home / "disk" / "READY.P00"); };
    // The C++ escape leaves the characters \0d at the end of the argument: code 13, the return
    // that enters the line. Without it the SAVE would be typed but not carried out.
    run_result r = run({"-console", "-directory", roms + "/C64;" + roms + "/DRIVES", "-warp", "-sounddev", "dummy",
                        "-fs8", (dir.path() / "disk").string(), "+truedrive", "-keybuf", "SAVE\"READY\",8\\0d"},
                       false, saved);
    EXPECT_EQ(r.exit_code, 128 + SIGTERM);
    // Asked again because run also sends SIGTERM when the minute is over: the exit code is 143
    // whether or not the file appeared.
    EXPECT_TRUE(saved(dir.path())) << r.log;
}

// A settings file with a value outside its setting's range: the setter refuses it (reported before the log
// file opens) and start-up goes on.
TEST_F(ProgramTest, OutOfRangeSettingInTheFileIsRefusedAndLogged)
{
    auto kernal = ktr::test::shared_file("roms/cbm/C64/kernal");
    if (!kernal) {
        GTEST_SKIP() << "no C64 ROMs in the shared folder";
    }
    const std::string roms = kernal->parent_path().parent_path().string();
    // Opening the stream this way truncates the file, so these two lines are its whole content and
    // the line number checked below is certain.
    std::ofstream(dir.file("zelk.ini"), std::ios::binary) << "[C64]\r\nVICIIBorderMode=1000000\r\n";
    const auto started = [](const fs::path &home) {
        return slurp(home / "stderr").find("Main CPU: RESET.") != std::string::npos;
    };
    run_result r = run({"-console", "-directory", roms + "/C64;" + roms + "/DRIVES"}, true, started);
    EXPECT_EQ(r.exit_code, 128 + SIGTERM) << r.err;
    EXPECT_FALSE(r.signalled);
    EXPECT_NE(r.err.find("Cannot assign value to resource `VICIIBorderMode'."), std::string::npos) << r.err;
    // The settings reader names the bad line.
    EXPECT_NE(r.err.find("Invalid resource "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" at line 2."), std::string::npos) << r.err;
    EXPECT_NE(r.log.find("Main CPU: RESET."), std::string::npos) << r.log;
}

// ---- Start-up inside a child process, so its order and values can be watched ----

int trace_fd = -1;

// Called by the shutdown code at each step, in the child. Step 1 first reports two settings, so a
// "values" line comes ahead of "1 ..." and the tests find it as lines[0].
void trace(int step, const char *label)
{
    std::string line = std::to_string(step) + " " + label + "\n";
    if (step == 1) {
        int a = -1, b = -1;
        resource_fetch_int("RAMInitStartValue", &a);
        resource_fetch_int("RAMInitValueInvert", &b);
        line = "values " + std::to_string(a) + " " + std::to_string(b) + "\n" + line;
    }
    // A direct write to the pipe: nothing waits in a buffer that could be lost, and standard
    // output is not available as it points to /dev/null.
    ssize_t n = write(trace_fd, line.data(), line.size());
    (void)n;
}

using child_result = ktr::test::child_output;

// Runs main_program in a forked copy of the test and returns its exit code and the lines trace
// wrote. prepare runs only in the child, just before the program starts.
child_result start_in_child(const fs::path &folder, std::vector<std::string> args, bool terminate,
                             void (*prepare)() = nullptr)
{
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    sigset_t mask, old;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    // Blocked before the fork, so the child has no moment in which SIGTERM could kill it. The
    // parent takes its old mask back below.
    sigprocmask(SIG_BLOCK, &mask, &old);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        trace_fd = fds[1];
        // The child shares the test's output streams. Besides keeping program messages out of the
        // report, this swallows any buffered test output copied by the fork, which std::exit would
        // otherwise print a second time.
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        ktr::test::keep_user_files_in(folder);
        winhost_set_program_folder(folder.c_str());
        // Has to be set before main_program, as a start-up that fails goes straight into the
        // shutdown list.
        shutdown_set_trace(trace);
        if (prepare != nullptr) {
            prepare();
        }
        if (terminate) {
            // Blocked, so it waits for the program as a signal sent during start-up would, whichever
            // process the scheduler runs first.
            raise(SIGTERM);
        }
        args.insert(args.begin(), "ktr");
        std::vector<char *> argv;
        for (auto &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        // std::exit runs the registered exit handlers, which _exit would skip, and keeps the child
        // from returning into the test runner. The count leaves out the closing null pointer.
        std::exit(main_program(c64_machine_ops, static_cast<int>(args.size()), argv.data()));
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    // While the parent holds its own copy of the write end open, a reader of the pipe never sees
    // end of file, even after the child has ended.
    close(fds[1]);
    return ktr::test::collect_child(fds[0], pid);
}

// Builds the lines trace should send from the program's own step list, in the same format: the
// first step becomes "1 " and its label.
std::vector<std::string> expected_order()
{
    std::vector<std::string> out;
    int n = 0;
    for (const shutdown_step &s : shutdown_steps()) {
        out.push_back(std::to_string(++n) + " " + s.label);
    }
    return out;
}

std::vector<std::string> without_values(std::vector<std::string> lines)
{
    // Drops the line that trace adds ahead of step 1, which is not a shutdown step.
    std::erase_if(lines, [](const std::string &l) { return l.rfind("values ", 0) == 0; });
    return lines;
}

TEST(Startup, ShutdownRunsTheWholeListInOrderAfterASignalOrAFailure)
{
    ktr::test::TempDir dir;
    // The expected lines come from this same list, so a step lost from it would go unnoticed
    // without the fixed count. Adding or removing a step means changing the number.
    ASSERT_EQ(shutdown_steps().size(), 38u);
    child_result term = start_in_child(dir.path(), {"-console"}, true);
    EXPECT_EQ(term.exit_code, 128 + SIGTERM);
    EXPECT_EQ(without_values(term.lines), expected_order());

    // The unknown option ends start-up by itself, so no signal is needed; the same full list must
    // still run.
    child_result failed = start_in_child(dir.path(), {"-console", "-nonsense"}, false);
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(without_values(failed.lines), expected_order());
}

// Terminates the process once the processor has run a while (start-up on a loaded machine can take
// longer than any fixed delay).
void terminate_later()
{
    // Must be started after the fork, which copies only the calling thread. It is detached because
    // nothing joins it.
    std::thread([] {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The processor's thread changes the counter meanwhile, so it is read atomically; relaxed
        // order is enough as no other data depends on it. After 30 seconds the signal goes out
        // anyway, so a processor that never runs does not hang the test.
        while (std::atomic_ref<ktr::CLOCK>(ktr::maincpu_clock).load(std::memory_order_relaxed) < 200000 &&
               std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Sent to the process, not with raise, which would address this thread: it inherited the
        // mask with SIGTERM blocked. This way a thread that lets the signal through receives it.
        kill(getpid(), SIGTERM);
    }).detach();
}

TEST(Startup, RunningProcessorEndsThroughTheShutdownListOnASignal)
{
    auto kernal = ktr::test::shared_file("roms/cbm/C64/kernal");
    if (!kernal) {
        GTEST_SKIP() << "no C64 ROMs in the shared folder";
    }
    ktr::test::TempDir dir;
    const std::string roms = kernal->parent_path().parent_path().string();
    child_result r = start_in_child(dir.path(), {"-console", "-directory", roms + "/C64;" + roms + "/DRIVES"}, false,
                                    terminate_later);
    EXPECT_EQ(r.exit_code, 128 + SIGTERM);
    EXPECT_EQ(without_values(r.lines), expected_order());
    const std::string log = slurp(dir.path() / "zelk.log");
    // Shows that the processor did run; exit code and shutdown order would look the same had the
    // signal arrived during start-up.
    EXPECT_NE(log.find("Main CPU: starting at ($FFFC)."), std::string::npos) << log;
    EXPECT_NE(log.find("Main CPU: RESET."), std::string::npos) << log;
}

TEST(Startup, WithoutRomsTheMissingFileAndTheFoldersAreNamed)
{
    ktr::test::TempDir dir;
    // The fresh folder holds no ROMs, so start-up has to fail without a signal, and this failure
    // too must pass through the whole shutdown list.
    child_result r = start_in_child(dir.path(), {"-console"}, false);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(without_values(r.lines), expected_order());
    const std::string log = slurp(dir.path() / "zelk.log");
    EXPECT_NE(log.find("Cannot find the system file `kernal'. Folders searched:"), std::string::npos) << log;
    EXPECT_NE(log.find((dir.path() / "C64").string()), std::string::npos) << log;
    EXPECT_NE(log.find("Machine initialization failed."), std::string::npos) << log;
    // And how to add them.
    EXPECT_NE(log.find(std::string(winhost_user_data_folder()) + "/C64 and the drive ROMs into"), std::string::npos)
        << log;
    EXPECT_NE(log.find("-directory '$$;DIR'"), std::string::npos) << log;
}

TEST(Startup, SettingsFileWithABadLineKeepsItsGoodLinesAndDefaultOverridesIt)
{
    ktr::test::TempDir dir;
    // The bad line stands between two good ones: getting both 5 and 7 shows that the reader
    // carries on after it and does not just keep what came before.
    std::ofstream(dir.file("zelk.ini"), std::ios::binary)
        << "[C64]\r\nRAMInitStartValue=5\r\nthis is not a setting\r\nRAMInitValueInvert=7\r\n";
    child_result kept = start_in_child(dir.path(), {"-console"}, true);
    // Guards the access to lines[0], which does not exist if the child sent nothing.
    ASSERT_FALSE(kept.lines.empty());
    EXPECT_EQ(kept.lines[0], "values 5 7");

    child_result reset = start_in_child(dir.path(), {"-console", "-default"}, true);
    ASSERT_FALSE(reset.lines.empty());
    // Neither 5 nor 7 from the file is left: these are the factory values.
    EXPECT_EQ(reset.lines[0], "values 0 64");

    // The command line comes after the file.
    child_result option = start_in_child(dir.path(), {"-console", "-raminitstartvalue", "9"}, true);
    ASSERT_FALSE(option.lines.empty());
    // The option replaces only its own setting, 5 by 9; the 7 still comes from the file.
    EXPECT_EQ(option.lines[0], "values 9 7");
}

// ---- Autostart names and the banner ----

TEST(Startup, AutostartNameSplitsAtTheLastColonOfAReadableImage)
{
    ktr::test::TempDir dir;
    std::string image = dir.file("disk.d64");
    // The image only has to be readable for the split; one byte is enough, as its content plays no
    // part here.
    std::ofstream(image) << "x";
    // Lower-case letters become unshifted codes (h is 0x48), upper-case ones shifted codes (A is
    // 0xC1). "$" starts a hex number of which the low byte is kept: "$1234" gives 0x34. "$4Fx"
    // stops after the 4, giving 0x04, then F as 0xC6 and x as 0x58.
    struct {
        std::string program;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"hello", {0x48, 0x45, 0x4C, 0x4C, 0x4F}},
        {"$41$42", {0x41, 0x42}},
        {"$1234", {0x34}},
        {"A$ff", {0xC1, 0xFF}},
        {"$4Fx", {0x04, 0xC6, 0x58}},   // upper-case F is a shifted letter and ends the escape
        {"ab$", {0x41, 0x42}},          // "$" alone gives a 0 byte, which ends the name
    };
    for (const auto &c : cases) {
        autostart_target t = startup_split_autostart_name((image + ":" + c.program).c_str());
        EXPECT_EQ(t.image, image) << c.program;
        EXPECT_TRUE(t.has_program) << c.program;
        EXPECT_EQ(t.program, c.bytes) << c.program;
    }
    // The text before this colon, "C", is not a readable image, so the whole string stays the
    // image name and no program is split off.
    autostart_target drive = startup_split_autostart_name("C:game.d64");
    EXPECT_EQ(drive.image, "C:game.d64");
    EXPECT_FALSE(drive.has_program);
    autostart_target plain = startup_split_autostart_name(image.c_str());
    EXPECT_EQ(plain.image, image);
    EXPECT_FALSE(plain.has_program);
}

TEST(Startup, BannerNamesOnlyThisProgram)
{
    std::vector<std::string> lines = startup_banner_lines(c64_machine_ops.name);
    // The checks below index from both ends, so the lines between may vary in number, but the list
    // must not be too short.
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0].rfind("*** ZELKplus Version ", 0), 0u);
    EXPECT_EQ(lines[1], " ");
    EXPECT_EQ(lines[2].rfind("This is ", 0), 0u);
    // The expected ending is 20 characters long. On a shorter line the unsigned subtraction would
    // wrap and substr would throw, which also fails the test.
    EXPECT_EQ(lines[2].substr(lines[2].size() - 20), ", emulating the C64.");
    EXPECT_EQ(lines[lines.size() - 2], "See the \"About ZELKplus\" command for more info.");
    EXPECT_EQ(lines.back(), " ");
}

} // namespace
