// Shared by the true-drive tests of both machines: running ktr_run, and a BASIC program typed at READY that sends
// drive code with M-W, starts it with M-E and prints what M-R reads back (only a drive processor answers 84).
#pragma once

#include "tests/support/test_support.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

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

// Six bytes of drive code at $0500 (LDA #$2A, ASL, STA $0600, RTS), as --type text ending in RUN; the program
// prints "VALUE 84" when the drive ran them.
inline const std::string drive_code_typed = "10 OPEN15,8,15\\r"
                                            "20 C$=CHR$(169)+CHR$(42)+CHR$(10)+CHR$(141)+CHR$(0)+CHR$(6)+CHR$(96)\\r"
                                            "30 PRINT#15,\"M-W\"CHR$(0)CHR$(5)CHR$(7)C$\\r"
                                            "40 PRINT#15,\"M-E\"CHR$(0)CHR$(5)\\r"
                                            "50 PRINT#15,\"M-R\"CHR$(0)CHR$(6)CHR$(1)\\r"
                                            "60 GET#15,A$:PRINT\"VALUE\"ASC(A$+CHR$(0)):CLOSE15\\r"
                                            "RUN\\r";

} // namespace ktr::test
