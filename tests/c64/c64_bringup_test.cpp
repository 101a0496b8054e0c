// Bringing the C64 down and up again in one process: the second machine boots to READY at the same
// frame with the same RAM and identification block as the first, so no module keeps state from the
// first run.
#include "tests/c64/c64_machine_run.h"

#include "c64/c64mem.h"
#include "core/emuid.h"
#include "core/interrupt.h"
#include "app/shutdown.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ktr {
namespace {

using test::c64_machine_run;

struct boot {
    unsigned ready_frame = 0;
    std::uint64_t ram_hash = 0;
    std::uint8_t emuid_toggle = 0;  // the identification block's toggling byte, read once
    std::vector<std::string> interrupt_sources;
};

std::uint64_t ram_hash()
{
    std::uint64_t h = 0xCBF29CE484222325u;
    for (std::uint8_t b : c64mem_ram) {
        h = (h ^ b) * 0x100000001B3u;
    }
    return h;
}

bool ready_on_screen()
{
    // "READY." in screen codes, at the start of a line of the default screen at $0400.
    constexpr std::uint8_t ready[] = {0x12, 0x05, 0x01, 0x04, 0x19, 0x2E};
    for (int row = 0; row < 25; ++row) {
        if (std::basic_string_view<std::uint8_t>(&c64mem_ram[0x0400 + row * 40], 6) ==
            std::basic_string_view<std::uint8_t>(ready, 6)) {
            return true;
        }
    }
    return false;
}

// Runs a freshly brought-up machine frame by frame until BASIC shows READY; then a few frames more,
// so that the RAM compared is the idle machine's, cursor blink included.
boot boot_to_ready()
{
    boot b;
    for (unsigned frame = 1; frame <= 400; ++frame) {
        c64_machine_run::frames(1);
        if (ready_on_screen()) {
            b.ready_frame = frame;
            break;
        }
    }
    c64_machine_run::frames(20);
    b.ram_hash = ram_hash();
    b.emuid_toggle = emuid_read(0xDFFF);
    b.interrupt_sources = maincpu_interrupts->int_name;
    return b;
}

// Shuts down a machine left running (by an earlier test or repeat), as the program's exit does.
void bring_down()
{
    if (c64_machine_run::state > 0) {
        machine_release_all();
    }
    c64_machine_run::state = 0;
}

TEST(C64Bringup, SecondBringUpInOneProcessBootsLikeTheFirst)
{
    bring_down();
    if (!c64_machine_run::up()) {
        GTEST_SKIP() << "the C64 ROMs are not in the shared folder";
    }
    const boot first = boot_to_ready();
    ASSERT_NE(first.ready_frame, 0u) << "the first machine never showed READY";

    bring_down();
    ASSERT_TRUE(c64_machine_run::up()) << "the second bring-up failed";
    const boot second = boot_to_ready();
    EXPECT_EQ(second.ready_frame, first.ready_frame);
    EXPECT_EQ(second.ram_hash, first.ram_hash);
    EXPECT_EQ(second.emuid_toggle, first.emuid_toggle);
    EXPECT_EQ(second.interrupt_sources, first.interrupt_sources) << "every chip registers its line anew";
    bring_down();
}

} // namespace
} // namespace ktr
