// Test helper: the running C64 with every memory expansion switched off around each test, and
// access to the memory map as the processor sees it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "c64/c64mem.h"
#include "core/resources.h"
#include "tests/c64/c64_machine_run.h"

namespace ktr::test {

inline void poke(std::uint16_t addr, std::uint8_t value)
{
    c64mem_write_byte(addr, value);
}

inline std::uint8_t peek(std::uint16_t addr)
{
    return c64mem_read_byte(addr);
}

inline std::vector<std::uint8_t> file_bytes(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Every expansion off and without an image file, before and after each test.
inline void all_expansions_off()
{
    for (const char *name : {"GEORAM", "RAMCART", "REU", "C64_256K", "PLUS60K", "PLUS256K", "MMC64"}) {
        resource_assign_int(name, 0);
    }
    for (const char *name : {"GEORAMfilename", "RAMCARTfilename", "C64_256Kfilename", "PLUS60Kfilename",
                             "PLUS256Kfilename"}) {
        resource_assign_string(name, "");
    }
    resource_assign_int("RAMCART_RO", 0);
}

class ExpansionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!c64_machine_run::up()) {
            GTEST_SKIP() << "the cbm ROMs are not in the shared folder";
        }
        all_expansions_off();
        // The switches requested hard resets: let them happen now.
        c64_machine_run::frames(1);
    }
    void TearDown() override
    {
        // A skipped SetUp started no machine: there is nothing to put back.
        if (!c64_machine_run::up()) {
            return;
        }
        all_expansions_off();
        c64_machine_run::frames(1);
    }
};

} // namespace ktr::test
