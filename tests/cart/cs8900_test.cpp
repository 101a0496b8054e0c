// Tests of the CS8900a Ethernet chip behind a stand-in packet layer: the register read-out after reset, the read
// and write rules of the PacketPage, transmission with its length checks, and the receive filter.
#include "cart/cs8900.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/util.h"
#include "host/rawnet.h"
#include "tests/cart/fake_network.h"

namespace ktr {
namespace {

using test::fake_backend;
using test::frame;
using test::net;

// Bit 0 of the first byte is clear, which makes this an individual address and not a group one.
// The receive filter rows depend on that.
constexpr std::uint8_t MAC[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// RxCTL acceptance bits.
constexpr std::uint16_t IA_HASH_A = 0x0040;
// Used without RX_OK_A in the filter rows: this bit alone is enough to take a frame for another
// station.
constexpr std::uint16_t PROMISCUOUS_A = 0x0080;
constexpr std::uint16_t RX_OK_A = 0x0100;
// Does not admit a group frame by itself; the frame's bit in the hash table has to be set as well.
constexpr std::uint16_t MULTICAST_A = 0x0200;
constexpr std::uint16_t INDIVIDUAL_A = 0x0400;
constexpr std::uint16_t BROADCAST_A = 0x0800;

// Runs each test against one global chip and one global network record. The helpers go through the
// byte-wide ports, as a program on the machine would.
class Cs8900Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        net = {};
        tfearch_set_backend(&fake_backend);
        cs8900_activate(LOG_DEFAULT);
        cs8900_reset();
    }
    void TearDown() override
    {
        cs8900_deactivate();
        tfearch_set_backend(nullptr);
    }

    // Low byte at the port, high byte at the next one: 0x00C9 is written as 0xC9 and then 0x00.
    static void port_write(int port, std::uint16_t word)
    {
        cs8900_store(port, static_cast<std::uint8_t>(word));
        cs8900_store(port + 1, static_cast<std::uint8_t>(word >> 8));
    }
    static std::uint16_t port_read(int port)
    {
        // Read in a statement of its own because C++ does not fix the order in which the two sides
        // of an | are evaluated, and reading a port can change the chip's state.
        const std::uint8_t lo = cs8900_read(port);
        return static_cast<std::uint16_t>(lo | cs8900_read(port + 1) << 8);
    }
    // The pointer is written every time, so no call depends on where an earlier one left it.
    static void pp_write(int address, std::uint16_t word)
    {
        port_write(CS8900_PORT_PP_POINTER, static_cast<std::uint16_t>(address));
        port_write(CS8900_PORT_PP_DATA, word);
    }
    static std::uint16_t pp_read(int address)
    {
        port_write(CS8900_PORT_PP_POINTER, static_cast<std::uint16_t>(address));
        return port_read(CS8900_PORT_PP_DATA);
    }
    static void set_mac()
    {
        for (int i = 0; i < 6; i += 2) {
            // The chip's words are little-endian, so the first pair, 0x02 and 0x11, goes in as
            // 0x1102.
            pp_write(CS8900_PP_MAC + i, static_cast<std::uint16_t>(MAC[i] | MAC[i + 1] << 8));
        }
    }
    // Receiver and transmitter on, with the acceptance bits.
    static void line_on(std::uint16_t accept)
    {
        pp_write(CS8900_PP_RXCTL, accept);
        // The filter is set before the receiver is switched on. 0x0040 is the receiver and 0x0080
        // the transmitter.
        pp_write(CS8900_PP_LINECTL, 0x00C0);
    }
    static void start_transmit(std::uint16_t command, std::uint16_t length)
    {
        // The command goes first because the verdict on a length depends on it: 1516 is refused
        // after 0x00C9 and accepted after 0x10C9.
        port_write(CS8900_PORT_TXCMD, command);
        port_write(CS8900_PORT_TXLENGTH, length);
    }
    // More than a query: during a transmission this read is the step that opens the data port for
    // the frame.
    static std::uint16_t busst() { return pp_read(CS8900_PP_BUSST); }
};

// The bytes after the address count up from 0x46, so a swapped or missing byte shows in a
// comparison. dest must hold six bytes.
frame frame_to(const std::uint8_t *dest, int length)
{
    frame f(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
        f[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i < 6 ? dest[i] : 0x40 + i);
    }
    return f;
}

TEST_F(Cs8900Test, AfterResetTheIdentificationReadsThroughThePointer)
{
    struct row {
        std::uint8_t pointer_high;
        std::uint8_t expected[4];
    };
    // Bit 15 of the pointer makes every data-port byte move it on; without it the same word is read again.
    const row rows[] = {
        {0x80, {0x0E, 0x63, 0x00, 0x09}},
        {0x00, {0x0E, 0x63, 0x0E, 0x63}},
    };
    for (const row &r : rows) {
        cs8900_store(CS8900_PORT_PP_POINTER, 0x00);
        cs8900_store(CS8900_PORT_PP_POINTER + 1, r.pointer_high);
        // The data port's two bytes, read twice over. With a moving pointer the second pair is the
        // word at address 2, 0x0900, low byte first.
        const int offsets[4] = {12, 13, 12, 13};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(cs8900_read(offsets[i]), r.expected[i])
                << "pointer high " << int(r.pointer_high) << " read " << i;
        }
    }
    // The pointer reads back with the bits a write sets.
    EXPECT_EQ(cs8900_read(CS8900_PORT_PP_POINTER + 1), 0x30);
}

TEST_F(Cs8900Test, LocationsReadByTheirRules)
{
    struct row {
        int address;
        std::uint16_t value;
    };
    // Registers carry their number in the low six bits, for example 0x0896 & 0x3F = 0x16 at
    // address 0x0136.
    const row rows[] = {
        {0x0000, 0x630E}, {0x0002, 0x0900}, {0x0022, 0x0004}, {0x0010, 0x0300}, {0x0100, 0x0300},
        {0x0104, 0x0005}, {0x0110, 0x0300}, {0x011A, 0x0300}, {0x0122, 0x0300}, {0x0136, 0x0896},
        {0x0138, 0x0018}, {0x0140, 0x0300}, {0x0144, 0x0009}, {0x0300, 0x0300}, {0x0404, 0x0000},
    };
    for (const row &r : rows) {
        EXPECT_EQ(pp_read(r.address), r.value) << std::hex << "address $" << r.address;
    }
}

TEST_F(Cs8900Test, WritesKeepTheRegisterNumberAndSkipReadOnlyLocations)
{
    struct row {
        int address;
        std::uint16_t written;
        std::uint16_t read_back;
    };
    // For RxCTL, 0x00D8 loses its low six bits and gets register number 5: 0x00C0 | 0x05 = 0x00C5.
    const row rows[] = {
        {CS8900_PP_RXCTL, 0x00D8, 0x00C5},    // low 6 bits always the register number
        {0x0106, 0xFFFF, 0xFFC7},             // TxCFG, register 7
        {CS8900_PP_TXCMD, 0xFFFF, 0x33C9},    // TxCMD keeps its defined bits only
        {CS8900_PP_TXLENGTH, 0xFFFF, 0x0FFF}, // 12-bit length
        {0x0000, 0x1234, 0x630E},             // product identification is read-only
        {0x0024, 0x1234, 0x1234},             // DMA channel
        {0x0136, 0x0000, 0x0896},             // SelfST, a status register
        {CS8900_PP_HASH, 0xBEEF, 0xBEEF},
    };
    for (const row &r : rows) {
        pp_write(r.address, r.written);
        EXPECT_EQ(pp_read(r.address), r.read_back) << std::hex << "address $" << r.address;
    }
}

TEST_F(Cs8900Test, ASixtyByteFrameReachesTheNetwork)
{
    line_on(RX_OK_A | INDIVIDUAL_A);
    start_transmit(0x00C9, 60);
    // The high byte of BusST shows Rdy4TxNOW; reading it lets the frame's bytes in.
    EXPECT_EQ(busst() & 0x0100, 0x0100);
    const frame f = frame_to(MAC, 60);
    for (std::size_t i = 0; i < f.size(); i += 2) {
        port_write(CS8900_PORT_RXTX_DATA, static_cast<std::uint16_t>(f[i] | f[i + 1] << 8));
    }
    // No command ends the frame: it leaves with the byte that completes the announced length, here
    // the 30th word.
    ASSERT_EQ(net.sent.size(), 1u);
    EXPECT_EQ(net.sent[0].bytes, f);
    EXPECT_EQ(net.sent[0].inhibit_crc, 0);
    // The chip is idle again: more bytes send nothing.
    port_write(CS8900_PORT_RXTX_DATA, 0xFFFF);
    EXPECT_EQ(net.sent.size(), 1u);
    EXPECT_EQ(busst() & 0x0180, 0);
}

TEST_F(Cs8900Test, TransmitLengthsOutsideTheFrameSizeAreRefused)
{
    struct row {
        std::uint16_t command;
        std::uint16_t length;
        std::uint16_t busst_bits; // TxBidErr $0080, Rdy4TxNOW $0100
        bool takes_data;
    };
    // The limit is 1518 bytes including the 4-byte CRC. With a CRC added, 1514 + 4 just fits and
    // 1516 + 4 does not; without one, 1516 fits and 1519 is still too long.
    const row rows[] = {
        {0x00C9, 1516, 0x0080, false}, // too long for a frame the chip adds the CRC to
        {0x10C9, 1516, 0x0100, true},  // the same length without CRC fits
        {0x10C9, 1519, 0x0080, false}, // longer than any frame
        {0x00C9, 1514, 0x0100, true},
        {0x00C9, 3, 0x0100, false}, // ready at once, with nothing to send
    };
    line_on(RX_OK_A);
    for (const row &r : rows) {
        // The chip is not reset between rows, so the record is emptied to count only this row's
        // frame.
        net.sent.clear();
        start_transmit(r.command, r.length);
        EXPECT_EQ(busst() & 0x0180, r.busst_bits) << "length " << r.length;
        // The bytes are written even after a refusal, to show that they are not sent.
        for (int i = 0; i < r.length; i += 2) {
            port_write(CS8900_PORT_RXTX_DATA, 0x5A5A);
        }
        EXPECT_EQ(net.sent.size(), r.takes_data ? 1u : 0u) << "length " << r.length;
    }
}

TEST_F(Cs8900Test, AFrameCompletedWithTheTransmitterOffIsDropped)
{
    pp_write(CS8900_PP_LINECTL, 0x0040); // receiver only
    start_transmit(0x00C9, 60);
    // The value is dropped but the read is needed: without it the chip would not take the bytes,
    // and the test would pass without ever completing a frame.
    busst();
    for (int i = 0; i < 30; ++i) {
        port_write(CS8900_PORT_RXTX_DATA, 0x1111);
    }
    EXPECT_TRUE(net.sent.empty());
}

TEST_F(Cs8900Test, TheReceiveFilterSetsRxEvent)
{
    const std::uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const std::uint8_t other[6] = {0x02, 0x99, 0x99, 0x99, 0x99, 0x99};
    const std::uint8_t group[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
    // The top six bits of the inverted CRC give an index from 0 to 63 into the 64-bit hash table.
    const int group_index = static_cast<int>(~crc32_of_buffer(group, 6) >> 26);
    struct row {
        const char *name;
        const std::uint8_t *dest;
        int length;
        std::uint16_t accept;
        bool hash_bit;
        std::uint16_t rxevent;
    };
    // RxEvent is register number 4 plus the reasons for acceptance: 0x0904 is broadcast 0x0800,
    // good frame 0x0100 and 0x0004. A refused frame leaves just 0x0004. Bit 0x2000 appears for the
    // 60-byte frame and not for those of 64 or 100 bytes.
    const row rows[] = {
        {"own address", MAC, 60, RX_OK_A | INDIVIDUAL_A, false, 0x2504},
        {"own address, full size", MAC, 100, RX_OK_A | INDIVIDUAL_A, false, 0x0504},
        {"broadcast, own address only", broadcast, 60, RX_OK_A | INDIVIDUAL_A, false, 0x0004},
        {"broadcast accepted", broadcast, 64, RX_OK_A | BROADCAST_A, false, 0x0904},
        {"another station", other, 64, RX_OK_A | INDIVIDUAL_A | BROADCAST_A, false, 0x0004},
        {"another station, promiscuous", other, 64, PROMISCUOUS_A, false, 0x0104},
        {"group without its hash bit", group, 64, RX_OK_A | MULTICAST_A, false, 0x0004},
        {"group with its hash bit", group, 64, RX_OK_A | MULTICAST_A, true, 0x0304},
        {"group, multicast not accepted", group, 64, RX_OK_A | IA_HASH_A, true, 0x0004},
    };
    for (const row &r : rows) {
        // Gives every row a fresh chip and an empty queue. The fixture has already run SetUp once
        // and will run TearDown again, so both must stand being called twice in a row.
        SetUp();
        set_mac();
        for (int i = 0; i < 8; i += 2) {
            pp_write(CS8900_PP_HASH + i, 0);
        }
        if (r.hash_bit) {
            const int byte = group_index / 8;
            // The table is written in words, so an odd byte is the upper half of its word. Index
            // 13 is byte 1, bit 5, and becomes bit 13 of the first word; index 21 becomes bit 5 of
            // the second.
            const auto bit = static_cast<std::uint16_t>(1u << (group_index % 8 + (byte & 1) * 8));
            pp_write(CS8900_PP_HASH + (byte & ~1), bit);
        }
        line_on(r.accept);
        net.incoming.push_back(frame_to(r.dest, r.length));
        EXPECT_EQ(pp_read(CS8900_PP_RXEVENT), r.rxevent) << r.name;
        // Refused frames are taken from the queue too; reading RxEvent is what fetches them.
        EXPECT_TRUE(net.incoming.empty()) << r.name;
        TearDown();
    }
}

TEST_F(Cs8900Test, AReceivedFrameIsReadAsStatusLengthAndBytes)
{
    set_mac();
    line_on(RX_OK_A | INDIVIDUAL_A);
    // A frame to another station comes first and is passed over.
    const std::uint8_t other[6] = {0x02, 0x99, 0x99, 0x99, 0x99, 0x99};
    net.incoming.push_back(frame_to(other, 70));
    // An odd length, so the last byte comes alone from the low port.
    const frame f = frame_to(MAC, 61);
    net.incoming.push_back(f);
    ASSERT_EQ(pp_read(CS8900_PP_RXEVENT), 0x2504);
    // Status and length arrive high byte first.
    const std::uint8_t head[4] = {cs8900_read(1), cs8900_read(0), cs8900_read(1), cs8900_read(0)};
    // A braced list is evaluated from left to right, which guarantees the port order of the four
    // reads above.
    EXPECT_EQ(head[0], 0x25);
    EXPECT_EQ(head[1], 0x04);
    EXPECT_EQ(head[2], 0x00);
    EXPECT_EQ(head[3], 61);
    frame got;
    for (std::size_t i = 0; i < f.size(); ++i) {
        // The frame's bytes come low port first, the reverse of the status and length.
        got.push_back(cs8900_read(static_cast<int>(i & 1)));
    }
    EXPECT_EQ(got, f);
    // The frame is used up.
    EXPECT_EQ(cs8900_read(0), 0);
    EXPECT_EQ(cs8900_read(1), 0);
}

TEST_F(Cs8900Test, TheReceiverOffKeepsFramesWaiting)
{
    set_mac();
    // LineCTL is left as the reset set it, with the receiver off, so only the filter is ready.
    pp_write(CS8900_PP_RXCTL, RX_OK_A | INDIVIDUAL_A);
    net.incoming.push_back(frame_to(MAC, 60));
    EXPECT_EQ(pp_read(CS8900_PP_RXEVENT), 0x0004);
    EXPECT_EQ(net.incoming.size(), 1u);
}

TEST_F(Cs8900Test, SelfControlResetKeepsTheMac)
{
    set_mac();
    line_on(RX_OK_A | INDIVIDUAL_A);
    pp_write(0x0024, 0x1234);
    // Bit 0x0040 of SelfCTL resets the chip. The 0x1234 written before it serves as a marker that
    // must give way to the reset value.
    pp_write(CS8900_PP_SELFCTL, 0x0040);
    EXPECT_EQ(pp_read(0x0024), 0x0003);
    // Only the register number is left; the receiver and transmitter bits from line_on are gone.
    EXPECT_EQ(pp_read(CS8900_PP_LINECTL), 0x0013);
    EXPECT_EQ(pp_read(CS8900_PP_MAC), MAC[0] | MAC[1] << 8);
    EXPECT_EQ(pp_read(CS8900_PP_MAC + 4), MAC[4] | MAC[5] << 8);
}

} // namespace
} // namespace ktr
