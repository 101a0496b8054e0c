// Tests of the serial bus device table and the emulated device layer: name collection, open completion by
// UNLISTEN or a data secondary, the flush and listen calls, close on reset, statuses, real-device routing.
#include "media/serial.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/winhost.h"
#include "media/attach.h"
#include "media/fsdrive.h"
#include "media/realdevice.h"

namespace ktr {
namespace {

// A device that records every handler call.
struct call {
    std::string what;
    // The handlers get the bare channel number: a bus secondary of 0xF2 arrives here as 2.
    unsigned secondary;
    std::vector<uint8_t> bytes;
    virtual_drive *context;
};
std::vector<call> calls;
// A test sets these results before it drives the bus. SetUp puts open_result and read_status back
// to 0 but leaves next_read alone, so a test that checks the byte sets it itself.
int open_result = 0;
uint8_t next_read = 0x41;
int read_status = 0;

int fake_read(virtual_drive *c, uint8_t *data, unsigned sa)
{
    calls.push_back({"read", sa, {}, c});
    *data = next_read;
    return read_status;
}
int fake_write(virtual_drive *c, uint8_t data, unsigned sa)
{
    calls.push_back({"write", sa, {data}, c});
    return 0;
}
int fake_open(virtual_drive *c, const uint8_t *name, unsigned length, unsigned sa, cbmdos_open_request *)
{
    // An open without a name may pass null; it is recorded as an empty byte list.
    calls.push_back({"open", sa, name ? std::vector<uint8_t>(name, name + length) : std::vector<uint8_t>{}, c});
    return open_result;
}
int fake_close(virtual_drive *c, unsigned sa)
{
    calls.push_back({"close", sa, {}, c});
    return 0;
}
void fake_flush(virtual_drive *c, unsigned sa)
{
    calls.push_back({"flush", sa, {}, c});
}
void fake_listen(virtual_drive *c, unsigned sa)
{
    calls.push_back({"listen", sa, {}, c});
}

// Collects what the bus calls report through their callback, in order. Tests clear it when earlier
// calls would mix in.
std::vector<uint8_t> statuses;
void record_status(uint8_t st)
{
    statuses.push_back(st);
}

std::vector<std::string> log_lines;
void sink(const char *line, void *)
{
    log_lines.emplace_back(line);
}

// Matches part of a line, so whatever the logger puts around the message does not matter.
bool logged(const std::string &text)
{
    for (const std::string &l : log_lines) {
        if (l.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Reduces the recorded calls to their names, so a test can compare the exact order and number of
// handler calls in one line.
std::vector<std::string> kinds()
{
    std::vector<std::string> k;
    for (const call &c : calls) {
        k.push_back(c.what);
    }
    return k;
}

class SerialTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fsdrive_init();
        realdevice_init();
        serial_reset_device_table();
        attach_module_init();
        // The fakes are registered after the table reset, which would otherwise drop them. Unit 8
        // stands for a disk unit with a virtual drive as context, unit 4 for a printer that has
        // none.
        for (unsigned u : {4u, 8u}) {
            ASSERT_EQ(0, serial_register_device(u, "Fake", fake_read, fake_write, fake_open, fake_close, fake_flush,
                                                fake_listen));
        }
        calls.clear();
        statuses.clear();
        log_lines.clear();
        open_result = 0;
        read_status = 0;
        // The sink goes in last and comes out first in TearDown, so log_lines holds only what the
        // test itself causes.
        winhost_set_debug_sink(sink, nullptr);
    }
    void TearDown() override
    {
        winhost_set_debug_sink(nullptr, nullptr);
        serial_release_all_devices();
        attach_module_shutdown();
    }

    // LISTEN, OPEN secondary, the name bytes, UNLISTEN, as the Kernal's OPEN sends them.
    void open_channel(unsigned device, unsigned channel, const std::string &name)
    {
        // 0xF0 marks an OPEN and the low four bits carry the channel: channel 2 gives 0xF2. The
        // same secondary must go with the name bytes and the UNLISTEN.
        auto sa = static_cast<uint8_t>(0xF0 | channel);
        serial_bus_open(device, sa, record_status);
        for (char c : name) {
            serial_bus_write(device, sa, static_cast<uint8_t>(c), record_status);
        }
        serial_bus_unlisten(device, sa, record_status);
    }
};

TEST_F(SerialTest, TableRegistrationAndDefaults)
{
    // Number 16 is refused by both calls, but with different values: registering returns 1 and
    // releasing returns -1.
    EXPECT_EQ(1, serial_register_device(16, "X", fake_read, fake_write, fake_open, fake_close, nullptr, nullptr));
    EXPECT_EQ(-1, serial_release_device(16));
    EXPECT_TRUE(logged("Illegal device number 16."));

    // Nothing registered on 7: the default handlers answer "not present", a write "absent".
    EXPECT_FALSE(serial_get_device_entry(7)->inuse);
    // The statuses come in call order: 0x80 from the read, then 0x83 from the write.
    serial_bus_read(7, 0x60, record_status);
    serial_bus_write(7, 0x61, 0x00, record_status);
    EXPECT_EQ((std::vector<uint8_t>{0x80, 0x83}), statuses);

    // Releasing keeps the handlers but the entry is no longer in use; registering again replaces it.
    serial_release_device(4);
    EXPECT_FALSE(serial_get_device_entry(4)->inuse);
    statuses.clear();
    // Unit 4 now answers like unit 7, which had no device at all, and the fake write handler is
    // not reached.
    serial_bus_write(4, 0x61, 0x00, record_status);
    EXPECT_EQ((std::vector<uint8_t>{0x83}), statuses);
    EXPECT_TRUE(calls.empty());
}

TEST_F(SerialTest, OpenCollectsTheNameAndUnlistenCompletesIt)
{
    open_channel(8, 2, "HELLO");
    // No write appears in the list: bytes sent under the OPEN secondary are gathered as the name
    // and reach the device in the single open call.
    ASSERT_EQ((std::vector<std::string>{"open", "flush"}), kinds());
    EXPECT_EQ(std::vector<uint8_t>({'H', 'E', 'L', 'L', 'O'}), calls[0].bytes);
    EXPECT_EQ(2u, calls[0].secondary);
    EXPECT_EQ(attach_unit_vdrive(8), calls[0].context) << "units 8-11 get their virtual drive";
    EXPECT_EQ(SERIAL_CHANNEL_OPEN, serial_get_device_entry(8)->isopen[2]);

    // A 300-byte name arrives as its first 255 bytes.
    calls.clear();
    // The last 45 of the 300 bytes are dropped and the open still goes ahead.
    open_channel(8, 3, std::string(300, 'N'));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(255u, calls[0].bytes.size());
}

TEST_F(SerialTest, OpenOnAnOpenChannelClosesItFirst)
{
    open_channel(8, 2, "A");
    calls.clear();
    // The old file is closed at once, but the new open waits for the end of the name, so close is
    // the only call so far.
    serial_bus_open(8, 0xF2, record_status);
    EXPECT_EQ((std::vector<std::string>{"close"}), kinds());
    EXPECT_EQ(SERIAL_CHANNEL_NAME_PENDING, serial_get_device_entry(8)->isopen[2]);
    // Completes the pending open with an empty name. The channel must be open again for the next
    // step, where a second UNLISTEN arrives with no name pending.
    serial_bus_unlisten(8, 0xF2, record_status);

    // A completion that finds the channel open: "Bogus close?", close, then open.
    calls.clear();
    serial_bus_unlisten(8, 0xF2, record_status);
    EXPECT_EQ((std::vector<std::string>{"close", "open", "flush"}), kinds());
    EXPECT_TRUE(logged("Bogus close?"));
}

TEST_F(SerialTest, DataSecondaryInsteadOfUnlistenOpensWithoutName)
{
    serial_bus_open(8, 0xF2, record_status);
    serial_bus_write(8, 0xF2, 'A', record_status);
    serial_bus_write(8, 0xF2, 'B', record_status);
    // 0x28 is LISTEN (0x20) plus device 8, while the other bus calls take the plain unit number.
    // The data secondary 0x62 ends the name phase: the held A and B turn out to be data, so the
    // channel is opened without a name and they are written to it before the usual flush and
    // listen.
    serial_bus_listen(0x28, 0x62, record_status);
    ASSERT_EQ((std::vector<std::string>{"open", "write", "write", "flush", "listen"}), kinds());
    EXPECT_TRUE(calls[0].bytes.empty());
    EXPECT_EQ(std::vector<uint8_t>{'A'}, calls[1].bytes);
    EXPECT_EQ(std::vector<uint8_t>{'B'}, calls[2].bytes);
}

TEST_F(SerialTest, CommandChannelIsFlushedByListenAndByUnlisten)
{
    open_channel(8, 15, "");
    calls.clear();
    serial_bus_listen(0x28, 0x6F, record_status);
    serial_bus_write(8, 0x6F, 'I', record_status);
    serial_bus_unlisten(8, 0x6F, record_status);
    // LISTEN gives flush and listen, the byte gives write, and UNLISTEN on channel 15 gives the
    // second flush.
    EXPECT_EQ((std::vector<std::string>{"flush", "listen", "write", "flush"}), kinds());

    // An ordinary channel's UNLISTEN only tells the device.
    open_channel(8, 2, "F");
    calls.clear();
    serial_bus_listen(0x28, 0x62, record_status);
    serial_bus_unlisten(8, 0x62, record_status);
    // Here the second listen comes from UNLISTEN, where channel 15 got a flush.
    EXPECT_EQ((std::vector<std::string>{"flush", "listen", "listen"}), kinds());
}

TEST_F(SerialTest, FailedOpenClosesTheChannelAndReportsTheStatus)
{
    // A nonzero result from the open handler means failure, and the same number turns up in the
    // log line and as the last status.
    open_result = 2;
    open_channel(8, 3, "MISSING");
    // The device gets a close even though its open failed, so a handler must cope with closing a
    // channel it did not open.
    EXPECT_EQ((std::vector<std::string>{"open", "close", "flush"}), kinds());
    EXPECT_EQ(SERIAL_CHANNEL_CLOSED, serial_get_device_entry(8)->isopen[3]);
    EXPECT_TRUE(logged("Cannot open file. Status $02."));
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(2, statuses.back());
}

TEST_F(SerialTest, ReadDeliversTheHandlersByteAndStatus)
{
    open_channel(8, 0, "$");
    next_read = 0x99;
    read_status = 0x40;
    // Drops the statuses gathered while opening, so that only the read's own status is compared.
    statuses.clear();
    EXPECT_EQ(0x99, serial_bus_read(8, 0x60, record_status));
    EXPECT_EQ((std::vector<uint8_t>{0x40}), statuses);
    EXPECT_EQ(0x99, serial_get_device_entry(8)->nextbyte[0]);
}

TEST_F(SerialTest, CloseAndResetCloseChannels)
{
    open_channel(8, 2, "A");
    calls.clear();
    // 0xE0 marks a CLOSE, with the channel in the low four bits.
    serial_bus_close(8, 0xE2, record_status);
    EXPECT_EQ((std::vector<std::string>{"close"}), kinds());
    EXPECT_EQ(SERIAL_CHANNEL_CLOSED, serial_get_device_entry(8)->isopen[2]);

    // A reset closes the printer's channel with no context and logs nothing.
    open_channel(4, 7, "");
    calls.clear();
    log_lines.clear();
    // Channel 2 of unit 8 was closed above, so the printer's channel 7 is the only one left for
    // the reset to close.
    serial_bus_reset();
    ASSERT_EQ((std::vector<std::string>{"close"}), kinds());
    EXPECT_EQ(nullptr, calls[0].context);
    EXPECT_EQ(7u, calls[0].secondary);
    EXPECT_TRUE(log_lines.empty());
}

TEST_F(SerialTest, UnknownSecondaryIsLoggedAndIgnored)
{
    // The number is logged in hexadecimal without a prefix, so 0x32 appears as 32.
    EXPECT_EQ(0, fsdrive_command(8, 0x32));
    EXPECT_TRUE(logged("Unknown command 32."));
    EXPECT_TRUE(calls.empty());
}

TEST_F(SerialTest, RealDeviceUnitsGoToTheHostCable)
{
    serial_set_device_kind(SERIAL_DEVICE_REAL, 8);
    serial_bus_open(8, 0xF2, record_status);
    serial_bus_write(8, 0x62, 1, record_status);
    serial_bus_read(8, 0x62, record_status);
    EXPECT_TRUE(calls.empty()) << "the emulated device is not asked";
    // Three bus calls leave two statuses, so one of them reports nothing.
    EXPECT_EQ((std::vector<uint8_t>{0x83, 0x02}), statuses) << "no cable on this host";
    // SetUp does not set the device kind, so the test puts unit 8 back itself.
    serial_set_device_kind(SERIAL_DEVICE_VIRTUAL, 8);
}

} // namespace
} // namespace ktr
