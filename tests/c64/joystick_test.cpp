// Joystick ports: directions reach CIA1's ports after the latch delay, pull the keyboard lines,
// key sets with diagonals, and the snapshot module.
#include "tests/c64/c64_fixture.h"

#include "c64/joystick.h"
#include "c64/keyboard.h"
#include "core/alarm.h"
#include "core/snapshot.h"
#include "tests/support/snapshot_bytes.h"

namespace ktr::test {
namespace {

class Joystick : public C64Machine {
protected:
    void SetUp() override
    {
        C64Machine::SetUp();
        keyboard = keyboard_matrix{};
        joystick_pending = joystick_latched = joystick_latch{{0, 0, 0}};
        joystick_keyset_clear_held();
        joystick_module_init();
    }

    // Lets the latch delay (at most 16383 cycles) pass.
    static void pass_latch_delay()
    {
        maincpu_clock += 0x4000;
        alarm_dispatch_due(maincpu_alarm_queue, &maincpu_clock);
    }
};

TEST_F(Joystick, ADirectionReachesCia1AfterTheLatchDelay)
{
    joystick_port_assign(2, JOYSTICK_RIGHT);
    EXPECT_EQ(c64mem_read_byte(0xDC00), 0xFF) << "not latched yet";
    pass_latch_delay();
    EXPECT_EQ(c64mem_read_byte(0xDC00), 0xF7) << "port 2 shares CIA1 port A";
    joystick_port_assign(1, JOYSTICK_UP | JOYSTICK_FIRE);
    pass_latch_delay();
    EXPECT_EQ(c64mem_read_byte(0xDC01), 0xEE) << "port 1 shares port B";
    joystick_port_assign(2, 0);
    pass_latch_delay();
    EXPECT_EQ(c64mem_read_byte(0xDC00), 0xFF);
}

TEST_F(Joystick, APort2DirectionPullsItsKeyboardRow)
{
    keyboard_set_key(3, 2, 1); // a key in row 3 (G)
    keyboard_latch_matrix();
    c64mem_write_byte(0xDC02, 0xFF);
    c64mem_write_byte(0xDC00, 0xFE); // only row 0 driven low
    EXPECT_EQ(c64mem_read_byte(0xDC01), 0xFF);
    joystick_port_assign(2, JOYSTICK_RIGHT); // bit 3: pulls row line 3 low as well
    pass_latch_delay();
    EXPECT_EQ(c64mem_read_byte(0xDC01), 0xFB) << "the key of row 3 shows";
    EXPECT_EQ(c64mem_read_byte(0xDC00) & 0x08, 0x00);
}

TEST_F(Joystick, PressingADirectionReleasesItsOpposite)
{
    joystick_port_press(1, JOYSTICK_DOWN | JOYSTICK_LEFT);
    joystick_port_press(1, JOYSTICK_UP);
    EXPECT_EQ(joystick_pending.value[1], JOYSTICK_UP | JOYSTICK_LEFT);
    joystick_port_press(1, JOYSTICK_RIGHT | JOYSTICK_FIRE);
    EXPECT_EQ(joystick_pending.value[1], JOYSTICK_UP | JOYSTICK_RIGHT | JOYSTICK_FIRE);
    joystick_port_release(1, static_cast<std::uint8_t>(~JOYSTICK_FIRE));
    EXPECT_EQ(joystick_pending.value[1], JOYSTICK_UP | JOYSTICK_RIGHT);
    EXPECT_EQ(joystick_pending.value[0], 1);
}

TEST_F(Joystick, ReleasingADiagonalKeepsAStraightKeyThatIsStillHeld)
{
    // Key set 1: fire, SW, S, SE, W, E, NW, N, NE on keys 1-9.
    for (int i = 0; i < JOYSTICK_KEYSET_KEYS; ++i) {
        joystick_keyset[1][i] = i + 1;
    }
    constexpr int NORTH = 8, NORTH_EAST = 9;
    EXPECT_EQ(joystick_keyset_key_down(NORTH, 1, 2), 1);
    EXPECT_EQ(joystick_keyset_key_down(NORTH_EAST, 1, 2), 1);
    EXPECT_EQ(joystick_pending.value[2], JOYSTICK_UP | JOYSTICK_RIGHT);
    EXPECT_EQ(joystick_keyset_key_up(NORTH_EAST, 1, 2), 1);
    EXPECT_EQ(joystick_pending.value[2], JOYSTICK_UP);
    EXPECT_EQ(joystick_keyset_key_down(42, 1, 2), 0) << "a key outside the set is not used";
}

TEST_F(Joystick, AssigningTheSameValueTwiceLatchesOnce)
{
    joystick_port_assign(1, JOYSTICK_DOWN);
    pass_latch_delay();
    joystick_latched.value[1] = 0x55; // marks whether a second latch happens
    joystick_port_assign(1, JOYSTICK_DOWN);
    pass_latch_delay();
    EXPECT_EQ(joystick_latched.value[1], 0x55);
}

TEST_F(Joystick, TheLatchedPortsTravelInSnapshots)
{
    TempDir dir;
    joystick_port_assign(2, JOYSTICK_FIRE);
    pass_latch_delay();
    std::string path = dir.file("joy.zsf");
    snapshot_file *s = snapshot_file_new(path.c_str(), 1, 0, "C64");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(joystick_snapshot_write(s), 0);
    snapshot_file_close(s);
    joystick_clear_all();
    std::uint8_t major = 0, minor = 0;
    s = snapshot_file_open(path.c_str(), &major, &minor, "C64");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(joystick_snapshot_read(s), 0);
    snapshot_file_close(s);
    EXPECT_EQ(joystick_latched.value[2], JOYSTICK_FIRE);
}

// The module's bytes: the three latched port values, as files already written hold them; read back, they
// give the same ports, and a module cut short changes nothing.
TEST_F(Joystick, TheSnapshotModuleKeepsItsLayout)
{
    joystick_latched = joystick_latch{{0x15, 0x0A, 0x1F}};
    const std::vector<unsigned char> layout = module_bytes("JOYSTICK", 1, 0, {0x15, 0x0A, 0x1F});
    const auto bytes = saved_module_bytes([](snapshot_file *f) { return joystick_snapshot_write(f); });
    EXPECT_EQ(bytes, layout) << bytes_as_initializer(bytes);

    joystick_latched = joystick_latch{{0, 0, 0}};
    ASSERT_EQ(load_module_bytes(layout, [](snapshot_file *f) { return joystick_snapshot_read(f); }), 0);
    EXPECT_EQ(joystick_latched.value[0], 0x15);
    EXPECT_EQ(joystick_latched.value[1], 0x0A);
    EXPECT_EQ(joystick_latched.value[2], 0x1F);

    joystick_latched = joystick_latch{{1, 2, 3}};
    const std::vector<unsigned char> cut = module_bytes("JOYSTICK", 1, 0, {0x15, 0x0A});
    EXPECT_EQ(load_module_bytes(cut, [](snapshot_file *f) { return joystick_snapshot_read(f); }), -1);
    EXPECT_EQ(joystick_latched.value[0], 1);
    EXPECT_EQ(joystick_latched.value[2], 3);
}

} // namespace
} // namespace ktr::test
