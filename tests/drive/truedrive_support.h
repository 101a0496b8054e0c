// Shared by the true-drive tests of both machines: running ktr_run, and a BASIC program typed at READY that sends
// drive code with M-W, starts it with M-E and prints what M-R reads back (only a drive processor answers 84).
#pragma once

#include "tests/support/test_support.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <vector>

extern char **environ;

namespace ktr::test {

struct run_result {
    int exit_code;
    std::string out;
};

// ktr_run with ARGS (its mode first); standard output and error together.
inline run_result run_ktr_run(const std::string &args)
{
    std::string cmd = bin_program("ktr_run").string() + " " + args + " 2>&1";
    run_result r{-1, {}};
    std::FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        return r;
    }
    std::array<char, 256> buf;
    while (std::fgets(buf.data(), buf.size(), p)) {
        r.out += buf.data();
    }
    int status = pclose(p);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The folder holding C64/ and DRIVES/ when the original C64 and 1541 ROMs and cbmconvert are at hand; otherwise
// empty, with the reason to skip in *why.
inline std::string true_drive_roms(std::string *why)
{
    auto kernal = shared_file("roms/cbm/C64/kernal");
    auto dos = shared_file("roms/cbm/DRIVES/dos1541");
    if (!kernal || !dos) {
        *why = "the original C64 and 1541 ROMs (roms/cbm/C64, roms/cbm/DRIVES) are not in the shared folder";
        return {};
    }
    if (std::system("command -v cbmconvert >/dev/null 2>&1") != 0) {
        *why = "cbmconvert is not installed (Debian package cbmconvert)";
        return {};
    }
    return kernal->parent_path().parent_path().string();
}

// A tokenised BASIC program at $0801 from (line number, tokenised text) pairs.
std::vector<std::uint8_t> basic_program(const std::vector<std::pair<unsigned, std::string>> &lines)
{
    std::vector<std::uint8_t> p = {0x01, 0x08};
    unsigned address = 0x0801;
    for (const auto &[number, text] : lines) {
        address += 4 + static_cast<unsigned>(text.size()) + 1;
        p.insert(p.end(), {static_cast<std::uint8_t>(address & 0xFF), static_cast<std::uint8_t>(address >> 8),
                           static_cast<std::uint8_t>(number & 0xFF), static_cast<std::uint8_t>(number >> 8)});
        p.insert(p.end(), text.begin(), text.end());
        p.push_back(0);
    }
    p.push_back(0);
    p.push_back(0);
    return p;
}

// Six bytes of drive code at $0500 (LDA #$2A, ASL, STA $0600, RTS), as --type text ending in RUN; the program
// prints "VALUE 84" when the drive ran them.
inline const std::string drive_code_typed = "10 OPEN15,8,15\\r"
                                            "20 C$=CHR$(169)+CHR$(42)+CHR$(10)+CHR$(141)+CHR$(0)+CHR$(6)+CHR$(96)\\r"
                                            "30 PRINT#15,\"M-W\"CHR$(0)CHR$(5)CHR$(7)C$\\r"
                                            "40 PRINT#15,\"M-E\"CHR$(0)CHR$(5)\\r"
                                            "50 PRINT#15,\"M-R\"CHR$(0)CHR$(6)CHR$(1)\\r"
                                            "60 GET#15,A$:PRINT\"VALUE\"ASC(A$+CHR$(0)):CLOSE15\\r"
                                            "RUN\\r";

// Starts PROGRAM (ktr or ktrdtv) in DIR with -console -warp -truedrive and OPTIONS, autostarting D64 (or any disk
// image), whose program saves "COPY"; true once cbmconvert finds COPY on the image holding EXPECTED (it looks for a
// minute).
inline bool console_program_saves_copy(const std::filesystem::path &program, const std::string &roms,
                                       const std::filesystem::path &dir, const std::string &d64,
                                       const std::vector<std::uint8_t> &expected,
                                       const std::vector<std::string> &options = {})
{
    namespace fs = std::filesystem;
    std::vector<std::string> args = {program.string(), "-console", "-warp", "-truedrive", "-directory",
                                     roms + "/C64;" + roms + "/DRIVES"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-autostart", d64});
    std::vector<char *> argv;
    for (auto &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    fs::current_path(cwd);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;
    }
    const fs::path out = dir / "out";
    fs::create_directory(out);
    const std::string extract = "cd '" + out.string() + "' && cbmconvert -N -d '" + d64 + "' >/dev/null 2>&1";
    bool found = false;
    for (int i = 0; i < 600 && !found; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fs::remove(out / "copy.prg");
        std::system(extract.c_str());
        found = read_file_bytes(out / "copy.prg") == expected;
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return found;
}

} // namespace ktr::test
