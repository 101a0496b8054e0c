// Keyboard buffer: text reaches the Kernal's queue in RAM in batches the size of the queue, only
// after the earliest clock and only when the Kernal has emptied the queue.
#include "tests/c64/c64_fixture.h"

#include "c64/keybuf.h"

namespace ktr::test {
namespace {

// The Kernal's keyboard queue at $0277 and, at $C6, the number of characters waiting in it.
constexpr std::uint16_t QUEUE = 0x0277;
constexpr std::uint16_t COUNT = 0x00C6;

class KeyboardBuffer : public C64Machine {
protected:
    void SetUp() override
    {
        C64Machine::SetUp();
        // The queue takes 10 characters and nothing is stored before clock 1000. The clock is then
        // set to exactly 1000, which already counts as late enough, so a push reaches the queue at
        // once.
        keybuf_configure(QUEUE, COUNT, 10, 1000, c64mem_read_byte, c64mem_write_byte);
        maincpu_clock = 1000;
    }

    // The count byte sets the length, so characters left over from an earlier, longer batch are
    // not shown.
    std::string queue() const { return std::string(reinterpret_cast<const char *>(c64mem_ram + QUEUE), c64mem_ram[COUNT]); }

    // What the Kernal does when it has taken the characters.
    static void kernal_takes_all() { c64mem_ram[COUNT] = 0; }
};

TEST_F(KeyboardBuffer, TextArrivesInBatchesOfTheQueueSize)
{
    // The push itself sends the first batch. The 25 letters leave as 10, 10 and 5.
    ASSERT_EQ(keybuf_push_text("ABCDEFGHIJKLMNOPQRSTUVWXY"), 0);
    EXPECT_EQ(queue(), "ABCDEFGHIJ");
    keybuf_flush_to_machine();
    EXPECT_EQ(queue(), "ABCDEFGHIJ") << "nothing more while the Kernal's queue is not empty";
    EXPECT_EQ(keybuf_machine_queue_empty(), 0);
    kernal_takes_all();
    EXPECT_EQ(keybuf_machine_queue_empty(), 1);
    keybuf_flush_to_machine();
    EXPECT_EQ(queue(), "KLMNOPQRST");
    kernal_takes_all();
    keybuf_flush_to_machine();
    EXPECT_EQ(queue(), "UVWXY");
    EXPECT_EQ(keybuf_waiting(), 0);
}

TEST_F(KeyboardBuffer, NothingIsStoredBeforeTheEarliestClock)
{
    maincpu_clock = 999;
    ASSERT_EQ(keybuf_push_text("RUN\r"), 0);
    EXPECT_EQ(c64mem_ram[COUNT], 0);
    EXPECT_EQ(keybuf_waiting(), 4);
    maincpu_clock = 1000;
    keybuf_flush_to_machine();
    EXPECT_EQ(queue(), "RUN\r");
}

TEST_F(KeyboardBuffer, ATextThatDoesNotFitIsRefusedWhole)
{
    maincpu_clock = 0; // keep everything in the ring
    // Three places stay free: four characters are refused without storing the first three, and
    // three fill the ring to its full size.
    std::string big(KEYBUF_RING_SIZE - 3, 'A');
    ASSERT_EQ(keybuf_push_text(big.c_str()), 0);
    EXPECT_EQ(keybuf_push_text("1234"), -1);
    EXPECT_EQ(keybuf_waiting(), KEYBUF_RING_SIZE - 3);
    EXPECT_EQ(keybuf_push_text("123"), 0);
    EXPECT_EQ(keybuf_waiting(), KEYBUF_RING_SIZE);
}

TEST_F(KeyboardBuffer, ADisabledBufferRefusesText)
{
    // An earliest clock of 0 switches the buffer off.
    keybuf_configure(QUEUE, COUNT, 10, 0, c64mem_read_byte, c64mem_write_byte);
    EXPECT_EQ(keybuf_push_text("X"), -1);
}

TEST_F(KeyboardBuffer, EscapesGiveBytesAndOtherBackslashesStay)
{
    char out[64];
    int n = 0;
    keybuf_parse_escapes("RUN\\0d", out, &n);
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(n)), "RUN\r");
    keybuf_parse_escapes("\\zz\\4", out, &n);
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(n)), "\\zz\\4");
    // A backslash needs two hex digits, in either case: \4A is byte 0x4A, the letter J, while \4
    // at the end has one digit and stays as text.
    keybuf_parse_escapes("\\4A\\4", out, &n);
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(n)), "J\\4");
    ASSERT_EQ(keybuf_push_escaped_text("LIST\\0D"), 0);
    EXPECT_EQ(queue(), "LIST\r");
}

} // namespace
} // namespace ktr::test
