// Runs of the headless runner's C64DTV in a private folder, and the bytes of memory listings the
// monitor printed.
#pragma once

#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace ktr::test {

// The folder of the cbm ROM set, or "" when the shared folder lacks it.
inline std::string dtv_rom_folder()
{
    auto kernal = shared_file("roms/cbm/C64/kernal");
    return kernal ? kernal->parent_path().parent_path().string() : std::string();
}

// `ktr_run dtv` in the folder with the arguments (a shell text); error output joins the output.
inline command_result dtv_run(const std::string &folder, const std::string &args)
{
    return run_command("cd '" + folder + "' && " + bin_program("ktr_run").string() + " dtv --roms '" +
                       dtv_rom_folder() + "' " + args + " 2>&1");
}

// The monitor command text as one shell word.
inline std::string shell_quoted(const std::string &text)
{
    std::string q = "'";
    for (char c : text) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

// The `count` bytes from `address` as the monitor's memory listing (">C:xxxx  bb bb ...") shows
// them; empty when the listing is not in the output.
inline std::vector<std::uint8_t> listed_bytes(const std::string &out, unsigned address, unsigned count)
{
    std::vector<std::uint8_t> bytes;
    std::istringstream lines(out);
    std::string line;
    while (bytes.size() < count && std::getline(lines, line)) {
        const std::size_t at = line.find(">C:");
        if (at == std::string::npos) {
            continue;
        }
        const unsigned line_address = static_cast<unsigned>(std::strtoul(line.c_str() + at + 3, nullptr, 16));
        if (line_address != address + bytes.size()) {
            continue;
        }
        std::istringstream words(line.substr(at + 8));
        std::string w;
        for (int n = 0; n < 16 && bytes.size() < count && words >> w; ++n) {
            bytes.push_back(static_cast<std::uint8_t>(std::strtoul(w.c_str(), nullptr, 16)));
        }
    }
    return bytes.size() == count ? bytes : std::vector<std::uint8_t>{};
}

} // namespace ktr::test
