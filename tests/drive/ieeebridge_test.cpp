// A scripted computer side on the IEEE-488 bus against a fake device in the serial device table: the
// attention bytes, a pending OPEN's name, the talker's read-ahead and end of file, and the bridge stepping
// aside for a unit that a true drive serves.
#include "drive/ieeebridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drive/drive.h"
#include "drive/ieee488.h"
#include "media/serial.h"

namespace ktr {
namespace {

constexpr std::uint8_t CPU = IEEE488_OWNER_CPU;
// The clr_ calls take a mask of the owners that keep their hold, so the computer lets go by
// passing the complement of its own bit.
constexpr std::uint8_t NOT_CPU = static_cast<std::uint8_t>(~IEEE488_OWNER_CPU);

// What the fake device on unit 8 was asked to do.
struct fake_device {
    std::vector<std::string> opens; // "channel:name"
    std::vector<unsigned> closes;
    std::vector<std::uint8_t> written;
    std::string data = "HELLO";
    // Neither fake_open nor fake_close rewinds this, so a second TALK in one test would go on
    // where the first stopped.
    unsigned read_pos = 0;
    int reads = 0;
};
fake_device fake;
int eof_calls = 0;

// The last byte comes together with the end-of-file status, not after it: with "HELLO" the first
// four calls return 0 and the fifth returns 'O' with EOF. Further calls give a carriage return and
// EOF again.
int fake_read(virtual_drive *, std::uint8_t *byte, unsigned)
{
    ++fake.reads;
    if (fake.read_pos >= fake.data.size()) {
        *byte = 0x0d;
        return SERIAL_STATUS_EOF;
    }
    *byte = static_cast<std::uint8_t>(fake.data[fake.read_pos++]);
    return fake.read_pos == fake.data.size() ? SERIAL_STATUS_EOF : 0;
}
int fake_write(virtual_drive *, std::uint8_t byte, unsigned)
{
    fake.written.push_back(byte);
    return 0;
}
int fake_open(virtual_drive *, const std::uint8_t *name, unsigned length, unsigned channel, cbmdos_open_request *)
{
    fake.opens.push_back(std::to_string(channel) + ":" +
                         (name ? std::string(reinterpret_cast<const char *>(name), length) : std::string("<none>")));
    return 0;
}
int fake_close(virtual_drive *, unsigned channel)
{
    fake.closes.push_back(channel);
    return 0;
}

// The computer's side of the handshakes, as a PET interface performs them on the lines.
struct computer {
    // Talker: one byte with the three-wire handshake; ATN held while `attention`.
    static void send(std::uint8_t byte, bool eoi = false)
    {
        // The data lines are active low, so the byte goes out inverted: 0x28 is put on the bus as
        // 0xd7.
        cpu_set_bus(static_cast<std::uint8_t>(byte ^ 0xff));
        if (eoi) {
            set_eoi(CPU);
        }
        // EOI and the data are set up before DAV declares them valid. There is no wait for NRFD or
        // NDAC, because the bridge's handlers run inside the line calls.
        set_dav(CPU);
        clr_dav(NOT_CPU);
        clr_eoi(NOT_CPU);
        cpu_set_bus(0xff);
    }
    // ATN is still held on return, so a test can look at the status the last byte left before it
    // calls release_atn.
    static void attention(std::initializer_list<std::uint8_t> bytes)
    {
        set_atn(CPU);
        for (std::uint8_t b : bytes) {
            send(b);
        }
    }
    static void release_atn() { clr_atn(NOT_CPU); }
    // Listener: takes one byte from the talker; false when no byte came (DAV stayed high).
    static bool take(std::uint8_t *byte, bool *eoi)
    {
        clr_nrfd(NOT_CPU); // ready for data
        if (!ieee488_bus_lines.dav) {
            return false;
        }
        *byte = static_cast<std::uint8_t>(ieee488_bus_lines.bus ^ 0xff);
        *eoi = ieee488_bus_lines.eoi != 0;
        // NRFD goes low before NDAC is released, so the talker cannot present another byte until
        // the next take() raises NRFD. Data and EOI were copied earlier because the release lets
        // the talker withdraw them.
        set_nrfd(CPU);     // busy
        clr_ndac(NOT_CPU); // accepted
        set_ndac(CPU);     // ready for the next
        return true;
    }
};

class IeeeBridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        drive_alloc_contexts();
        serial_reset_device_table();
        serial_register_device(8, "fake", fake_read, fake_write, fake_open, fake_close, nullptr, nullptr);
        fake = fake_device{};
        eof_calls = 0;
        ieee488_set_eof_hook([] { ++eof_calls; });
        ieee488_bridge_reset();
        // A mask of 0 keeps no owner, so this frees the lines whoever held them.
        clr_atn(0); clr_dav(0); clr_nrfd(0); clr_ndac(0); clr_eoi(0);
        cpu_set_bus(0xff);
        emu_set_bus(0xff);
        // State and status are set after the lines, since releasing a line can run a handler that
        // moves the state.
        ieee488_bus_lines.state = IEEE488_WAIT_ATN;
        ieee488_bus_lines.status = 0;
        ieee488_set_active(1);
    }
    void TearDown() override
    {
        ieee488_set_eof_hook(nullptr);
        serial_release_device(8);
        // Undone here rather than in the test that sets it, so unit 8 goes back to the fake device
        // even after a failed assertion.
        drive_contexts[0]->record.enabled = 0;
    }

    void open_with_name(const std::string &name)
    {
        // 0x28 is LISTEN for device 8 (0x20 + 8) and 0xf2 is OPEN on channel 2 (0xf0 + 2). The
        // name follows as data with ATN high and carries no EOI; the UNLISTEN, 0x3f, ends it.
        computer::attention({0x28, 0xf2});
        computer::release_atn();
        for (char c : name) {
            computer::send(static_cast<std::uint8_t>(c));
        }
        computer::attention({0x3f});
        computer::release_atn();
    }

    std::string talk_all(unsigned limit = 64)
    {
        // 0x48 is TALK for device 8 and 0x62 selects channel 2 for data. NDAC and NRFD are pulled
        // while ATN is still low, so the computer is already a busy listener when the drive
        // becomes the talker.
        computer::attention({0x48, 0x62});
        set_ndac(CPU);
        set_nrfd(CPU);
        computer::release_atn();
        std::string got;
        std::uint8_t b = 0;
        bool eoi = false;
        while (got.size() < limit && computer::take(&b, &eoi)) {
            got += static_cast<char>(b);
            if (eoi) {
                break;
            }
        }
        // The computer must stop listening before it sends UNTALK (0x5f) itself; a take() that
        // returned false also leaves NDAC held.
        clr_nrfd(NOT_CPU);
        clr_ndac(NOT_CPU);
        computer::attention({0x5f});
        computer::release_atn();
        return got;
    }
};

TEST_F(IeeeBridge, ListenOpenNameUnlistenIsOneOpen)
{
    open_with_name("ABC");
    ASSERT_EQ(fake.opens.size(), 1u);
    EXPECT_EQ(fake.opens[0], "2:ABC");
    EXPECT_EQ(ieee488_bridge_name_count(), 0u) << "the name buffer is empty after the open";
    EXPECT_EQ(ieee488_bridge_address(), 0) << "UNLISTEN forgets the address";
    EXPECT_EQ(ieee488_bus_lines.state, IEEE488_WAIT_ATN);
}

TEST_F(IeeeBridge, LongNamesAreCut)
{
    // Of the 300 bytes sent, 45 are dropped, and the OPEN still goes through with the first 255.
    const std::string name(300, 'N');
    open_with_name(name);
    ASSERT_EQ(fake.opens.size(), 1u);
    EXPECT_EQ(fake.opens[0], "2:" + std::string(255, 'N'));
}

TEST_F(IeeeBridge, DataBytesReachTheOpenChannel)
{
    open_with_name("F");
    computer::attention({0x28, 0x62});
    computer::release_atn();
    for (std::uint8_t b : {0x10, 0x20, 0x30}) {
        computer::send(b);
    }
    computer::attention({0x3f});
    computer::release_atn();
    EXPECT_EQ(fake.written, (std::vector<std::uint8_t>{0x10, 0x20, 0x30}));
}

TEST_F(IeeeBridge, TalkReadsAheadAndEndsWithEoi)
{
    open_with_name("F");
    EXPECT_EQ(talk_all(), "HELLO");
    // The fifth read already reports the end of file, so EOI accompanies 'O' and no sixth read is
    // needed to find the end.
    EXPECT_EQ(fake.reads, 5) << "each byte is read once although it is read ahead";
    EXPECT_GE(eof_calls, 1) << "the end of file reaches the hook";
    EXPECT_EQ(ieee488_bus_lines.state, IEEE488_WAIT_ATN);
}

TEST_F(IeeeBridge, ReceiveKeepsTheReadAheadByte)
{
    open_with_name("F");
    computer::attention({0x48, 0x62});
    EXPECT_EQ(fake.reads, 1) << "the data secondary of a TALK reads the first byte ahead";
    std::uint8_t b = 0;
    // A second argument of 1 looks at the byte without consuming it, and 0 takes it. The first
    // taking call therefore still yields 'H' from the single read made so far; the next one has to
    // fetch 'E', the second read.
    EXPECT_EQ(receive(&b, 1) & 0xff, 0);
    EXPECT_EQ(b, 'H');
    EXPECT_EQ(fake.reads, 1);
    receive(&b, 0);
    EXPECT_EQ(b, 'H');
    receive(&b, 0);
    EXPECT_EQ(b, 'E');
    EXPECT_EQ(fake.reads, 2);
    EXPECT_EQ(receive(&b, 1) >> 8, 0x48) << "the address byte rides in the status word";
}

TEST_F(IeeeBridge, FirstByteGoesOutAtOnceWhenTheListenerWaits)
{
    open_with_name("F");
    computer::attention({0x48, 0x62});
    // NDAC held and NRFD low: the device waits for ready.
    set_ndac(CPU);
    set_nrfd(CPU);
    computer::release_atn();
    EXPECT_EQ(ieee488_bus_lines.state, IEEE488_OUT1);
    EXPECT_EQ(ieee488_bus_lines.dav, 0);
    clr_nrfd(NOT_CPU);
    EXPECT_NE(ieee488_bus_lines.dav, 0) << "NRFD high: the byte is on the bus";
    EXPECT_EQ(ieee488_bus_lines.bus ^ 0xff, 'H');
}

TEST_F(IeeeBridge, ReopenOfAnOpenChannelClosesItFirst)
{
    open_with_name("ONE");
    open_with_name("TWO");
    EXPECT_EQ(fake.opens, (std::vector<std::string>{"2:ONE", "2:TWO"}));
    EXPECT_EQ(fake.closes, (std::vector<unsigned>{2}));
    // 0xe2 is CLOSE on channel 2. It has no name to wait for, so UNLISTEN can follow under the
    // same ATN, and the channel is closed a second time.
    computer::attention({0x28, 0xe2, 0x3f});
    computer::release_atn();
    EXPECT_EQ(fake.closes, (std::vector<unsigned>{2, 2}));
}

TEST_F(IeeeBridge, AbsentDeviceIsNotPresent)
{
    // 0x2a addresses device 10, which SetUp never registers. The status word holds the error in
    // its low byte and the address byte in its high byte.
    computer::attention({0x2a, 0x62});
    EXPECT_EQ(ieee488_bus_lines.status & 0xff, SERIAL_STATUS_WRITE_ABSENT);
    EXPECT_EQ(ieee488_bus_lines.status >> 8, 0x2a);
    computer::release_atn();
    EXPECT_EQ(ieee488_bus_lines.state, IEEE488_WAIT_ATN) << "the bus is released after a failed secondary";
}

TEST_F(IeeeBridge, TrueDriveOnTheUnitMakesTheBridgeStepAside)
{
    drive_contexts[0]->record.enabled = 1;
    drive_contexts[0]->record.type = DRIVE_TYPE_NONE; // no chips answer ATN
    open_with_name("ABC");
    EXPECT_TRUE(fake.opens.empty());
    computer::attention({0x28, 0x62});
    EXPECT_EQ(ieee488_bus_lines.status & 0xff, SERIAL_STATUS_WRITE_ABSENT);
    // The byte calls are tried directly as well, because they must refuse the unit even when no
    // line handler leads to them.
    EXPECT_EQ(SerialSendByte(0x41) & 0xff, SERIAL_STATUS_WRITE_ABSENT);
    std::uint8_t b = 0;
    EXPECT_EQ(receive(&b, 0) & 0xff, SERIAL_STATUS_WRITE_ABSENT);
    computer::release_atn();
    EXPECT_TRUE(fake.written.empty());
}

TEST_F(IeeeBridge, InactiveBusOnlyMovesOwnerBytes)
{
    // The next test's SetUp switches the bus on again.
    ieee488_set_active(0);
    computer::attention({0x28, 0xf2});
    computer::release_atn();
    EXPECT_EQ(ieee488_bus_lines.state, IEEE488_WAIT_ATN);
    EXPECT_EQ(ieee488_bus_lines.ndac, 0) << "no emulated device answered";
    EXPECT_EQ(ieee488_bridge_address(), 0);
}

TEST_F(IeeeBridge, LineEventsRunOncePerTransition)
{
    // The state is forced so that the NDAC handler has something to do. 0xfb removes the drive's
    // hold (0x04) and leaves the computer's (0x02); 0xfd then removes the last one, and that is
    // the transition that counts.
    ieee488_bus_lines.state = IEEE488_OUT2;
    set_ndac(IEEE488_OWNER_DRIVE0);
    set_ndac(CPU);
    clr_ndac(0xfb);
    EXPECT_EQ(ieee488_bus_lines.state, IEEE488_OUT2) << "NDAC still low";
    clr_ndac(0xfd);
    EXPECT_NE(ieee488_bus_lines.state, IEEE488_OUT2) << "NDAC high ran the handler";
}

} // namespace
} // namespace ktr
