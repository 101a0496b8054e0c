// CIA1's keyboard and joystick scan, which both machines read their CIA1 ports through: the keys of the
// matrix lines the other port selects, a joystick on the other port selecting with it, the port's own
// output bits and its own joystick.
#include "c64/c64cia1scan.h"

#include <gtest/gtest.h>

#include <cstring>

#include "c64/keyboard.h"
#include "chips/cia.h"

namespace ktr {
namespace {

// Sets up the keyboard matrix and a CIA1 by hand for a table of cases, then compares what port A
// reads, what port B reads and the row selection behind port B. Each case goes into the global
// keyboard and a fresh chip context, while the joysticks are passed to the scan functions as an
// argument. The keyboard outlives the test, so it is cleared before each case and after the last.
TEST(Cia1Scan, EachPortReadsTheKeysTheOtherSelectsUnderItsOutputsAndJoystick)
{
    struct row {
        const char *name;
        int key_row, key_col;  // -1: no key
        std::uint8_t old_pa, old_pb;
        std::uint8_t pra, ddra, prb, ddrb;
        cia1_joysticks joy;
        std::uint8_t port_a, port_b, b_selection;
    };
    // The last row combines everything. Port A: 0x7F with joystick 1's 0x02 selects columns 1 and
    // 7, the key pulls row 2 (0xFB), joystick 2's 0x08 gives 0xF3 and the low output bit 0 gives
    // 0xF2. Port B: the selection is 0xFB less 0x08, so 0xF3; the key pulls column 7, and 0x02
    // with output bit 0 leaves 0x7C.
    const row rows[] = {
        {"nothing", -1, -1, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, {0, 0}, 0xFF, 0xFF, 0xFF},
        {"a key, no line selected", 1, 4, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, {0, 0}, 0xFF, 0xFF, 0xFF},
        {"port A selects its row", 1, 4, 0xFD, 0xFF, 0x00, 0x00, 0x00, 0x00, {0, 0}, 0xFF, 0xEF, 0xFD},
        {"port B selects its column", 1, 4, 0xFF, 0xEF, 0x00, 0x00, 0x00, 0x00, {0, 0}, 0xFD, 0xFF, 0xFF},
        {"another row selected", 1, 4, 0xFB, 0xFF, 0x00, 0x00, 0x00, 0x00, {0, 0}, 0xFF, 0xFF, 0xFB},
        {"joystick 1 fire selects column 4", 1, 4, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, {0x10, 0}, 0xFD, 0xEF, 0xFF},
        {"joystick 2 up selects row 0", 0, 2, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, {0, 0x01}, 0xFE, 0xFB, 0xFE},
        {"port A outputs", -1, -1, 0xFF, 0xFF, 0x0F, 0xFF, 0x00, 0x00, {0, 0}, 0x0F, 0xFF, 0xFF},
        {"port A output high is input elsewhere", -1, -1, 0xFF, 0xFF, 0xF0, 0xF0, 0x00, 0x00, {0, 0}, 0xFF, 0xFF, 0xFF},
        {"port B outputs", -1, -1, 0xFF, 0xFF, 0x00, 0x00, 0x3C, 0xFF, {0, 0}, 0xFF, 0x3C, 0xFF},
        {"all together", 2, 7, 0xFB, 0x7F, 0x00, 0x01, 0xFE, 0x01, {0x02, 0x08}, 0xF2, 0x7C, 0xF3},
    };
    for (const row &r : rows) {
        std::memset(keyboard.latched_rows, 0, sizeof keyboard.latched_rows);
        std::memset(keyboard.latched_cols, 0, sizeof keyboard.latched_cols);
        if (r.key_row >= 0) {
            // The matrix is held twice, by row and by column, and both copies must agree: key 1,4
            // sets 0x10 in row 1 and 0x02 in column 4.
            keyboard.latched_rows[r.key_row] = 1u << r.key_col;
            keyboard.latched_cols[r.key_col] = 1u << r.key_row;
        }
        cia_context c{};
        c.old_pa = r.old_pa;
        c.old_pb = r.old_pb;
        c.registers[CIA_PRA] = r.pra;
        c.registers[CIA_DDRA] = r.ddra;
        c.registers[CIA_PRB] = r.prb;
        c.registers[CIA_DDRB] = r.ddrb;
        EXPECT_EQ(c64cia1_scan_port_a(&c, r.joy), r.port_a) << r.name;
        EXPECT_EQ(c64cia1_scan_port_b(&c, r.joy), r.port_b) << r.name;
        EXPECT_EQ(c64cia1_port_b_selection(&c, r.joy), r.b_selection) << r.name;
    }
    std::memset(keyboard.latched_rows, 0, sizeof keyboard.latched_rows);
    std::memset(keyboard.latched_cols, 0, sizeof keyboard.latched_cols);
}

} // namespace
} // namespace ktr
