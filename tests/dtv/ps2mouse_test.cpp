// PS/2 mouse on the user port, driven over simulated lines: the computer sends a command bit by bit
// (request to send, data on the low clock phase, acknowledge), the device answers with framed bytes
// (start, eight data bits, odd parity, stop) read on its falling clock edges. The device id, a
// parity error, an unknown command, movement reports across the host position's wrap and the
// buttons.
#include "dtv/ps2mouse.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/bringup.h"
#include "core/alarm.h"
#include "core/maincpu.h"

namespace ktr {
namespace {

constexpr std::uint8_t CLK = 0x40;
constexpr std::uint8_t DATA = 0x80;

std::uint8_t host_x = 0;
std::uint8_t host_y = 0;

struct exchange {
    bool acknowledged = false;
    std::vector<std::uint8_t> answer;
    bool framing_ok = true;
    bool idle_after = false;
};

class Ps2Mouse : public ::testing::Test {
protected:
    void SetUp() override
    {
        bringup_harness_processor();
        maincpu_clock = 1000;
        mouse_host h;
        h.pot_x = [] { return host_x; };
        h.pot_y = [] { return host_y; };
        c64dtv_mouse_set_host(h);
        c64dtv_mouse_init();
        while (tick()) {
            // a transfer an earlier test left running stops at idle
        }
        c64dtv_mouse_left_button(0);
        c64dtv_mouse_right_button(0);
        host_x = host_y = 0;
    }

    // Runs the device's clock until the next tick; false when it stopped.
    static bool tick()
    {
        const CLOCK next = alarm_queue_next_clock(maincpu_alarm_queue);
        if (next == CLOCK_MAX) {
            return false;
        }
        maincpu_clock = next;
        alarm_dispatch_due(maincpu_alarm_queue, &maincpu_clock);
        return true;
    }

    static bool clock_low() { return (ps2mouse_read_lines() & CLK) == 0; }

    // Sends the byte with the given parity and stop bits, then collects what the device answers.
    static exchange send(std::uint8_t byte, int parity, int stop = 1)
    {
        exchange x;
        ps2mouse_store_lines(DATA);        // clock held low, data released
        ps2mouse_store_lines(0x00);        // data low (start bit)
        ps2mouse_store_lines(CLK);         // clock released: request to send
        std::vector<int> out;
        for (int i = 0; i < 8; ++i) {
            out.push_back((byte >> i) & 1);
        }
        out.push_back(parity);
        out.push_back(stop);
        std::size_t next = 0;
        bool in_answer = false;
        std::vector<int> samples;
        for (int guard = 0; guard < 2000 && tick(); ++guard) {
            if (!clock_low()) {
                continue;
            }
            const int data = (ps2mouse_read_lines() & DATA) ? 1 : 0;
            if (!in_answer) {
                if (next < out.size()) {
                    // The computer puts the next bit on the line while the clock is low.
                    ps2mouse_store_lines(static_cast<std::uint8_t>(CLK | (out[next++] ? DATA : 0)));
                } else {
                    x.acknowledged = data == 0;
                    ps2mouse_store_lines(CLK | DATA);
                    in_answer = true;
                }
                continue;
            }
            samples.push_back(data);
        }
        x.idle_after = alarm_queue_next_clock(maincpu_alarm_queue) == CLOCK_MAX &&
                       (ps2mouse_read_lines() & (CLK | DATA)) == (CLK | DATA);
        for (std::size_t at = 0; at + 11 <= samples.size(); at += 11) {
            int value = 0;
            int ones = 0;
            for (int b = 0; b < 8; ++b) {
                value |= samples[at + 1 + b] << b;
                ones += samples[at + 1 + b];
            }
            ones += samples[at + 9];
            x.framing_ok = x.framing_ok && samples[at] == 0 && samples[at + 10] == 1 && ones % 2 == 1;
            x.answer.push_back(static_cast<std::uint8_t>(value));
        }
        x.framing_ok = x.framing_ok && samples.size() % 11 == 0;
        return x;
    }

    static int odd_parity(std::uint8_t b) { return __builtin_popcount(b) % 2 == 0 ? 1 : 0; }
};

TEST_F(Ps2Mouse, TheDeviceIdIsAcknowledgedAndAnswered)
{
    const exchange x = send(0xF2, odd_parity(0xF2));
    EXPECT_TRUE(x.acknowledged);
    EXPECT_EQ(x.answer, (std::vector<std::uint8_t>{0xFA, 0x00}));
    EXPECT_TRUE(x.framing_ok);
    EXPECT_TRUE(x.idle_after) << "both lines released and the clock stopped";
}

TEST_F(Ps2Mouse, AWrongParityOrStopBitIsNotAcknowledgedAndAnsweredWithFc)
{
    struct row {
        std::uint8_t byte;
        int parity;
        int stop;
    };
    const row rows[] = {{0xF2, 1 - odd_parity(0xF2), 1}, {0xEB, 1 - odd_parity(0xEB), 1}, {0xF2, odd_parity(0xF2), 0}};
    for (const row &r : rows) {
        c64dtv_mouse_init();
        const exchange x = send(r.byte, r.parity, r.stop);
        EXPECT_FALSE(x.acknowledged) << std::hex << int(r.byte);
        EXPECT_EQ(x.answer, (std::vector<std::uint8_t>{0xFC})) << std::hex << int(r.byte);
        EXPECT_TRUE(x.framing_ok);
        EXPECT_TRUE(x.idle_after);
    }
}

TEST_F(Ps2Mouse, AnUnknownCommandIsRefusedWithFcAndTheDeviceAnswersAgain)
{
    const exchange refused = send(0x55, odd_parity(0x55));
    EXPECT_TRUE(refused.acknowledged);
    EXPECT_EQ(refused.answer, (std::vector<std::uint8_t>{0xFC}));
    EXPECT_TRUE(refused.idle_after);
    const exchange id = send(0xF2, odd_parity(0xF2));
    EXPECT_EQ(id.answer, (std::vector<std::uint8_t>{0xFA, 0x00}));
}

TEST_F(Ps2Mouse, MovementReportsCarryTheSignAndCrossTheWrap)
{
    struct row {
        std::uint8_t last_x, x, last_y, y;
        std::uint8_t buttons, dx, dy;
    };
    const row rows[] = {
        {120, 4, 10, 10, 0x08, 0x0C, 0x00},   // right by 12 across the wrap
        {4, 120, 10, 10, 0x18, 0xF4, 0x00},   // left by 12 across the wrap
        {40, 50, 60, 50, 0x28, 0x0A, 0xF6},   // right, down in PS/2 terms (Y falls)
        {50, 40, 50, 60, 0x18, 0xF6, 0x0A},
        {10, 124, 124, 10, 0x18, 0xF2, 0x0E}, // X back across the wrap, Y forward across it
    };
    for (const row &r : rows) {
        host_x = r.last_x;
        host_y = r.last_y;
        ASSERT_EQ(send(0xF0, odd_parity(0xF0)).answer, (std::vector<std::uint8_t>{0xFA})) << "remote mode";
        host_x = r.x;
        host_y = r.y;
        const exchange x = send(0xEB, odd_parity(0xEB));
        EXPECT_EQ(x.answer, (std::vector<std::uint8_t>{0xFA, r.buttons, r.dx, r.dy}))
            << int(r.last_x) << "->" << int(r.x) << ", " << int(r.last_y) << "->" << int(r.y);
        EXPECT_TRUE(x.framing_ok);
        const exchange still = send(0xEB, odd_parity(0xEB));
        EXPECT_EQ(still.answer, (std::vector<std::uint8_t>{0xFA, 0x08, 0x00, 0x00})) << "no movement since";
    }
}

TEST_F(Ps2Mouse, ButtonsAppearInTheReportAndNotOnThePaddles)
{
    c64dtv_mouse_left_button(1);
    EXPECT_EQ(send(0xEB, odd_parity(0xEB)).answer, (std::vector<std::uint8_t>{0xFA, 0x09, 0x00, 0x00}));
    c64dtv_mouse_right_button(1);
    c64dtv_mouse_left_button(0);
    EXPECT_EQ(send(0xEB, odd_parity(0xEB)).answer, (std::vector<std::uint8_t>{0xFA, 0x0A, 0x00, 0x00}));
    EXPECT_EQ(c64dtv_mouse_pot_x(), 0);
    EXPECT_EQ(c64dtv_mouse_pot_y(), 0);
}

TEST_F(Ps2Mouse, AWriteDuringATransferOnlyUpdatesTheLines)
{
    ps2mouse_store_lines(DATA);
    ps2mouse_store_lines(0x00);
    ps2mouse_store_lines(CLK);
    ASSERT_EQ(ps2mouse.state, 1);
    tick();
    tick();
    const int state = ps2mouse.state;
    ps2mouse_store_lines(0x00);
    ps2mouse_store_lines(CLK);
    EXPECT_EQ(ps2mouse.state, state) << "a second request to send is not taken mid-transfer";
    EXPECT_EQ(ps2mouse.host_lines, CLK);
}

} // namespace
} // namespace ktr
