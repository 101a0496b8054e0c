// Tests of the IEC device emulation: a scripted computer drives ATN, CLK and DATA as the Kernal does and the
// device's answers on the lines and the bus operations it makes are checked, including end of data both ways,
// refused writes, sequences for another device and switching the device off mid-sequence.
#include "media/iecdevice.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drive/iecbus.h"
#include "media/fsdrive.h"
#include "media/serial.h"

namespace ktr {
namespace {

// The fake device behind the bus operations.
std::vector<std::string> calls;
std::string file = "HI";
std::size_t file_pos = 0;
int write_result = 0;

int fake_read(virtual_drive *, uint8_t *data, unsigned sa)
{
    calls.push_back("read " + std::to_string(sa));
    *data = static_cast<uint8_t>(file[file_pos]);
    ++file_pos;
    return file_pos >= file.size() ? SERIAL_STATUS_EOF : 0;
}
int fake_write(virtual_drive *, uint8_t data, unsigned sa)
{
    calls.push_back("write " + std::to_string(sa) + " " + std::string(1, static_cast<char>(data)));
    return write_result;
}
int fake_open(virtual_drive *, const uint8_t *name, unsigned length, unsigned sa, cbmdos_open_request *)
{
    calls.push_back("open " + std::to_string(sa) + " " +
                    (name ? std::string(reinterpret_cast<const char *>(name), length) : std::string()));
    return 0;
}
int fake_close(virtual_drive *, unsigned sa)
{
    calls.push_back("close " + std::to_string(sa));
    return 0;
}

// The bus: the computer's lines (true = released) and each device's line byte (bit 6 CLK, bit 7 DATA, 1 = released).
bool cpu_atn = true, cpu_clk = true, cpu_data = true;
uint8_t device_lines[16];
std::vector<int> presence;

bool clk_line()
{
    bool v = cpu_clk;
    for (uint8_t l : device_lines) {
        v = v && (l & 0x40) != 0;
    }
    return v;
}
bool data_line()
{
    bool v = cpu_data;
    for (uint8_t l : device_lines) {
        v = v && (l & 0x80) != 0;
    }
    return v;
}

uint8_t read_lines()
{
    return static_cast<uint8_t>((cpu_atn ? 0x80 : 0) | (clk_line() ? 0x04 : 0) | (data_line() ? 0x01 : 0));
}

class IecDeviceTest : public ::testing::Test {
protected:
    CLOCK clk = 1000;

    void SetUp() override
    {
        for (uint8_t &l : device_lines) {
            l = 0xC0;
        }
        cpu_atn = cpu_clk = cpu_data = true;
        presence.clear();
        iecdevice_install_bus_hooks({read_lines, [](unsigned d, uint8_t v) { device_lines[d & 15] = v; },
                                     [](unsigned d, int on) { presence.push_back(static_cast<int>(d) * 10 + on); }});
        fsdrive_init();
        serial_reset_device_table();
        ASSERT_EQ(0, serial_register_device(8, "Fake", fake_read, fake_write, fake_open, fake_close, nullptr,
                                            nullptr));
        iecdevice_set_clock_rate(1000000);
        iecdevice_init();
        ASSERT_EQ(0, iecdevice_set_enabled(1, 8));
        iecdevice_reset();
        calls.clear();
        file = "HI";
        file_pos = 0;
        write_result = 0;
    }
    void TearDown() override
    {
        iecdevice_set_enabled(0, 8);
        iecdevice_install_bus_hooks({});
        serial_release_all_devices();
    }

    // Time passes in small steps, the device looking at the lines at each.
    void wait(unsigned us)
    {
        for (unsigned t = 0; t < us; t += 5) {
            clk += 5;
            iecdevice_run_bus(clk);
        }
    }
    void set(bool &line, bool level)
    {
        line = level;
        wait(5);
    }
    // Waits (bounded) for DATA to reach a level; false on a time-out.
    bool wait_data(bool level, unsigned limit_us = 2000)
    {
        for (unsigned t = 0; t < limit_us; t += 5) {
            if (data_line() == level) {
                return true;
            }
            wait(5);
        }
        return data_line() == level;
    }

    // The computer sends one byte as talker; eoi waits out the listener's end-of-data signal first.
    // Answers whether the frame was acknowledged.
    bool send_byte(uint8_t byte, bool eoi = false)
    {
        set(cpu_clk, true); // ready to send
        if (!wait_data(true)) {
            ADD_FAILURE() << "listener never ready";
            return false;
        }
        if (eoi) {
            EXPECT_TRUE(wait_data(false, 400)) << "no end-of-data acknowledge";
            EXPECT_TRUE(wait_data(true, 400));
        }
        set(cpu_clk, false);
        for (int bit = 0; bit < 8; ++bit) {
            cpu_data = ((byte >> bit) & 1) != 0;
            wait(20);
            set(cpu_clk, true);
            wait(20);
            set(cpu_clk, false);
            cpu_data = true;
        }
        return wait_data(false, 1000);
    }

    // ATN sequence of the given bytes; the result is whether every frame was acknowledged.
    bool atn_sequence(std::initializer_list<uint8_t> bytes)
    {
        cpu_atn = false;
        cpu_clk = false;
        cpu_data = true;
        wait(5);
        EXPECT_FALSE(data_line()) << "ATN not acknowledged";
        wait(120);
        bool acked = true;
        for (uint8_t b : bytes) {
            acked = send_byte(b) && acked;
        }
        return acked;
    }
    void release_atn()
    {
        set(cpu_atn, true);
        wait(5);
    }

    // As listener after a TALK: takes bytes until the talker marks the end (or a time-out).
    std::string receive(bool &eoi_seen)
    {
        std::string got;
        eoi_seen = false;
        // Turnaround: the computer holds DATA and gives up CLK.
        cpu_data = false;
        set(cpu_clk, true);
        release_atn();
        for (int n = 0; n < 10; ++n) {
            // The talker releases CLK when it has a byte.
            for (unsigned t = 0; t < 2000 && !clk_line(); t += 5) {
                wait(5);
            }
            if (!clk_line()) {
                break;
            }
            set(cpu_data, true);
            // More than 200 µs without CLK is the end-of-data signal, answered by a DATA pulse.
            unsigned t = 0;
            while (clk_line() && t < 2000) {
                wait(5);
                t += 5;
                if (t == 250) {
                    eoi_seen = true;
                    set(cpu_data, false);
                    wait(60);
                    set(cpu_data, true);
                }
            }
            uint8_t byte = 0;
            for (int bit = 0; bit < 8; ++bit) {
                for (unsigned w = 0; w < 1000 && !clk_line(); w += 5) {
                    wait(5);
                }
                byte |= static_cast<uint8_t>((data_line() ? 1 : 0) << bit);
                for (unsigned w = 0; w < 1000 && clk_line(); w += 5) {
                    wait(5);
                }
            }
            set(cpu_data, false); // frame acknowledge
            got.push_back(static_cast<char>(byte));
            if (eoi_seen) {
                break;
            }
        }
        return got;
    }
};

TEST_F(IecDeviceTest, OpenWithNameAsListenerThenUnlisten)
{
    EXPECT_TRUE(atn_sequence({0x28, 0xF2}));
    release_atn();
    EXPECT_FALSE(data_line()) << "listener holds DATA after the sequence";
    EXPECT_TRUE(send_byte('A'));
    EXPECT_TRUE(send_byte('B', true));
    EXPECT_TRUE(atn_sequence({0x3F}));
    release_atn();
    EXPECT_EQ(0xC0, device_lines[8]) << "lines not released after UNLISTEN";
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("open 2 AB", calls[0]);
}

TEST_F(IecDeviceTest, WritesOnDataChannelReachTheDevice)
{
    EXPECT_TRUE(atn_sequence({0x28, 0x61}));
    release_atn();
    EXPECT_TRUE(send_byte('X'));
    EXPECT_TRUE(atn_sequence({0x3F}));
    release_atn();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ("write 1 X", calls.front());
}

TEST_F(IecDeviceTest, RefusedWriteLeavesFrameUnacknowledged)
{
    write_result = SERIAL_STATUS_WRITE_ABSENT;
    EXPECT_TRUE(atn_sequence({0x28, 0x61}));
    release_atn();
    EXPECT_FALSE(send_byte('X'));
}

TEST_F(IecDeviceTest, SequenceForAnotherDeviceIsIgnored)
{
    // No frame of a sequence for another number is acknowledged, and no bus operation follows.
    EXPECT_FALSE(atn_sequence({0x29, 0x61}));
    release_atn();
    EXPECT_EQ(0xC0, device_lines[8]);
    EXPECT_TRUE(calls.empty());
}

TEST_F(IecDeviceTest, TalksUntilTheLastByteThenStops)
{
    EXPECT_TRUE(atn_sequence({0x48, 0x60}));
    bool eoi = false;
    EXPECT_EQ("HI", receive(eoi));
    EXPECT_TRUE(eoi) << "last byte sent without the end-of-data signal";
    wait(2000);
    set(cpu_data, true);
    wait(100);
    EXPECT_TRUE(clk_line() && data_line()) << "talker still holds the bus";
    EXPECT_EQ((std::vector<std::string>{"read 0", "read 0"}), calls);
}

TEST_F(IecDeviceTest, SwitchingOffMidSequenceReleasesTheLines)
{
    cpu_atn = false;
    wait(10);
    EXPECT_EQ(0x40, device_lines[8]);
    presence.clear();
    ASSERT_EQ(0, iecdevice_set_enabled(0, 8));
    EXPECT_EQ(0xC0, device_lines[8]);
    EXPECT_EQ(std::vector<int>{80}, presence);
    wait(100);
    EXPECT_EQ(0xC0, device_lines[8]) << "a disabled device still answers";
}

TEST_F(IecDeviceTest, OnlyPrinterAndDriveNumbersAreSettable)
{
    struct row {
        unsigned device;
        int result;
    };
    for (row r : {row{4, 0}, row{5, 0}, row{8, 0}, row{11, 0}, row{3, -1}, row{6, -1}, row{12, -1}, row{15, -1}}) {
        EXPECT_EQ(r.result, iecdevice_set_enabled(0, r.device)) << r.device;
    }
}

// On the machine's own bus lines: switching the device on makes the computer's CIA2 accesses run it, so an ATN
// from the computer is answered on DATA at once, and switching it off takes it off the bus again.
TEST_F(IecDeviceTest, AnswersThroughTheMachineBusLines)
{
    iecdevice_set_enabled(0, 8);
    iecbus_reset_lines();
    iecbus_init();
    ASSERT_EQ(0, iecdevice_set_enabled(1, 8));
    EXPECT_EQ(2, iecbus_unit_role(8));
    // CIA2's inverted port A: bit 3 ATN, bit 4 CLK, bit 5 DATA, 1 = released.
    serial_bus_cpu_write(0xF7, clk);
    EXPECT_EQ(0x00, serial_bus_cpu_read(clk + 10) & 0x80) << "ATN not acknowledged on DATA";
    serial_bus_cpu_write(0xFF, clk + 20);
    EXPECT_EQ(0xC0, serial_bus_cpu_read(clk + 30) & 0xC0) << "lines still held after an empty sequence";
    ASSERT_EQ(0, iecdevice_set_enabled(0, 8));
    EXPECT_EQ(0, iecbus_unit_role(8));
    iecbus_reset_lines();
}

} // namespace
} // namespace ktr
