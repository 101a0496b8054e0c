// Tests of the IEEE-488 interface cartridge's TPI glue against the IEEE-488 bus lines: handshake and
// ATN lines, the data byte, the direction switch, EXROM and the snapshot restore.
#include "cart/ieeecart.h"

#include "cart/cartridge.h"

#include "chips/tpi.h"
#include "core/maincpu.h"
#include "core/snapshot.h"
#include "drive/drive_machine.h"
#include "drive/ieee488.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace ktr {

// Stand-in for the drives' catch-up, which here lets a test play a drive; the memory map's EXROM input
// and the I/O source cell are the cartridge port's hooks, recorded by the fixture.
namespace {
std::vector<int> exrom_flags; // 0 = EXROM asserted, as the TPI's port C bit 3 drives it inverted
int io_source = 0;
std::vector<CLOCK> drive_runs;
std::vector<std::uint8_t> atn_seen_by_drives;
std::function<void()> drive_action;
} // namespace

void drive_run_all_until(CLOCK main_clock)
{
    drive_runs.push_back(main_clock);
    atn_seen_by_drives.push_back(ieee488_bus_lines.atn);
    if (drive_action) {
        drive_action();
    }
}

namespace {

constexpr std::uint8_t DRIVE = IEEE488_OWNER_DRIVE0;
constexpr std::uint8_t NOT_DRIVE = static_cast<std::uint8_t>(~IEEE488_OWNER_DRIVE0);

// Port A values (all bits outputs unless a test changes DDRA): bits 0 ATN input, 1 talk, 3 ATN,
// 4 DAV, 5 EOI, 6 NDAC, 7 NRFD; 1 = released.
constexpr std::uint8_t TALK_IDLE = 0xfb;   // talking, ATN input mode, all lines released
constexpr std::uint8_t LISTEN_IDLE = 0xf9; // listening, ATN input mode

class IeeeCart : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (auto *line : {&ieee488_bus_lines.atn, &ieee488_bus_lines.dav, &ieee488_bus_lines.nrfd,
                           &ieee488_bus_lines.ndac, &ieee488_bus_lines.eoi}) {
            *line = 0;
        }
        cpu_set_bus(0xff);
        drv0_set_bus(0xff);
        maincpu_clock = 12345;
        // The bus follows the computer's clock as the drives see it, which the machine would install.
        drive_set_processor_view(drive_main_cpu_view());
        saved_hooks = cart_machine;
        cart_machine.set_lines = [](int /*game*/, int exrom) { exrom_flags.push_back(exrom ? 0 : 1); };
        cart_machine.game_asserted = [] { return 0; };
        cart_machine.apply_pla_config = [] {};
        cart_machine.set_io_source = [](int id) { io_source = id; };
        io_source = 0;
        tpi = ieeecart_tpi_create(&record);
        ieeecart_tpi_init();
        tpi_reset(tpi);
        exrom_flags.clear();
        drive_runs.clear();
        atn_seen_by_drives.clear();
        drive_action = nullptr;
    }
    void TearDown() override
    {
        tpi_context_free(tpi);
        drive_action = nullptr;
        cart_machine = saved_hooks;
    }
    cart_machine_hooks saved_hooks{};
    void w(int reg, std::uint8_t v) { ieeecart_tpi_write(reg, v); }
    std::uint8_t r(int reg) { return ieeecart_tpi_read(reg); }
    // PRA first (with DDRA still 0 the port stays 0xFF), then DDRA: one port A change.
    void port_a(std::uint8_t pra, std::uint8_t ddra)
    {
        w(TPI_PRA, pra);
        w(TPI_DDRA, ddra);
        drive_runs.clear();
        atn_seen_by_drives.clear();
    }
    const ieee488_bus_state &bus() const { return ieee488_bus_lines; }

    int record = 0;
    tpi_context *tpi = nullptr;
};

TEST_F(IeeeCart, ResetReleasesEveryComputerLine)
{
    set_nrfd(IEEE488_OWNER_CPU | DRIVE);
    set_atn(IEEE488_OWNER_CPU);
    cpu_set_bus(0x12);
    tpi_reset(tpi);
    EXPECT_EQ(bus().atn, 0);
    EXPECT_EQ(bus().nrfd, DRIVE) << "only the computer's claim goes";
    EXPECT_EQ(bus().cpu_byte, 0xff);
    EXPECT_EQ(drive_runs.size(), 1u) << "the ATN release runs the drives first";
}

TEST_F(IeeeCart, SamePortAValueDrivesTheBusOnce)
{
    w(TPI_PRA, TALK_IDLE & ~IEEECART_PA_DAV);
    EXPECT_TRUE(drive_runs.empty()) << "DDRA 0: the port still reads 0xFF";
    w(TPI_DDRA, 0xff);
    EXPECT_EQ(bus().dav, IEEE488_OWNER_CPU);
    EXPECT_EQ(drive_runs.size(), 1u);
    clr_dav(0x00); // someone else's doing, so a second drive of the line would show
    w(TPI_PRA, TALK_IDLE & ~IEEECART_PA_DAV);
    EXPECT_EQ(bus().dav, 0);
    EXPECT_EQ(drive_runs.size(), 1u);
}

TEST_F(IeeeCart, TalkingReadsNrfdAndNdacFromTheBus)
{
    port_a(TALK_IDLE & 0x3f, 0x3f); // bits 6 and 7 inputs
    EXPECT_EQ(r(TPI_PRA), 0xfb);
    EXPECT_EQ(io_source, 14);
    set_nrfd(DRIVE);
    EXPECT_EQ(r(TPI_PRA), 0x7b);
    set_ndac(DRIVE);
    EXPECT_EQ(r(TPI_PRA), 0x3b);
    clr_nrfd(NOT_DRIVE);
    clr_ndac(NOT_DRIVE);
    // A drive that answers while it is caught up is seen by the same read.
    drive_action = [] { set_nrfd(DRIVE); };
    maincpu_clock = 20000;
    drive_runs.clear();
    EXPECT_EQ(r(TPI_PRA) & 0x80, 0);
    EXPECT_EQ(drive_runs, (std::vector<CLOCK>{20000}));
}

TEST_F(IeeeCart, ListeningReadsDavEoiAndData)
{
    port_a(LISTEN_IDLE, 0xcf); // bits 4 and 5 inputs
    EXPECT_EQ(r(TPI_PRA), 0xf9);
    set_dav(DRIVE);
    set_eoi(DRIVE);
    EXPECT_EQ(r(TPI_PRA), 0xc9);
    // Listening: port B shows the bus byte on its input lines.
    w(TPI_DDRB, 0x0f);
    w(TPI_PRB, 0x03);
    drv0_set_bus(0x5a);
    EXPECT_EQ(bus().cpu_byte, 0xff) << "a listener drives no data";
    EXPECT_EQ(r(TPI_PRB), 0x53);
    // Talking: the bus byte is not read back.
    w(TPI_PRA, TALK_IDLE & 0xcf);
    EXPECT_EQ(r(TPI_PRB), 0xf3);
}

TEST_F(IeeeCart, ListeningDrivesNrfdAndNdac)
{
    port_a(LISTEN_IDLE & ~IEEECART_PA_NRFD, 0xff);
    EXPECT_EQ(bus().nrfd, IEEE488_OWNER_CPU);
    EXPECT_EQ(bus().ndac, 0);
    w(TPI_PRA, LISTEN_IDLE & ~IEEECART_PA_NDAC);
    EXPECT_EQ(bus().nrfd, 0);
    EXPECT_EQ(bus().ndac, IEEE488_OWNER_CPU);
}

TEST_F(IeeeCart, AtnOutputAndAtnInputMode)
{
    port_a(TALK_IDLE, 0xff);
    maincpu_clock = 30000;
    w(TPI_PRA, TALK_IDLE & ~(IEEECART_PA_ATN_INPUT | IEEECART_PA_ATN));
    EXPECT_EQ(bus().atn, IEEE488_OWNER_CPU);
    // The drives were run up to the clock before they saw the edge.
    EXPECT_EQ(drive_runs, (std::vector<CLOCK>{30000}));
    EXPECT_EQ(atn_seen_by_drives, (std::vector<std::uint8_t>{0}));
    // ATN input mode releases the computer's ATN and shows the bus's.
    w(TPI_PRA, TALK_IDLE & ~IEEECART_PA_ATN);
    EXPECT_EQ(bus().atn, 0);
    w(TPI_DDRA, 0xf7);
    EXPECT_EQ(r(TPI_PRA) & IEEECART_PA_ATN, IEEECART_PA_ATN);
    set_atn(DRIVE);
    EXPECT_EQ(r(TPI_PRA) & IEEECART_PA_ATN, 0);
}

TEST_F(IeeeCart, TalkToListenReleasesDataDavAndEoiInOneStore)
{
    port_a(TALK_IDLE & ~(IEEECART_PA_DAV | IEEECART_PA_EOI), 0xff);
    w(TPI_PRB, 0x55);
    w(TPI_DDRB, 0xff);
    ASSERT_EQ(bus().cpu_byte, 0x55);
    ASSERT_EQ(bus().dav, IEEE488_OWNER_CPU);
    ASSERT_EQ(bus().eoi, IEEE488_OWNER_CPU);
    w(TPI_PRA, LISTEN_IDLE & ~(IEEECART_PA_DAV | IEEECART_PA_EOI));
    EXPECT_EQ(bus().cpu_byte, 0xff);
    EXPECT_EQ(bus().dav, 0);
    EXPECT_EQ(bus().eoi, 0);
    // Back to talking: the port B byte is on the bus again.
    w(TPI_PRA, TALK_IDLE);
    EXPECT_EQ(bus().cpu_byte, 0x55);
}

TEST_F(IeeeCart, PortC3DrivesExrom)
{
    w(TPI_DDRC, 0x08);
    w(TPI_PRC, 0x08);
    w(TPI_PRC, 0x00);
    // DDRC store: PC3 an output at 0 (flag 1, EXROM released); then 1 maps the ROM, 0 unmaps it.
    EXPECT_EQ(exrom_flags, (std::vector<int>{1, 0, 1}));
    w(TPI_DDRC, 0x00);
    EXPECT_EQ(exrom_flags.back(), 0) << "an input reads as 1";
    EXPECT_EQ(r(TPI_PRC), 0xff);
}

TEST_F(IeeeCart, SnapshotRestoresTheAtnClaimWithoutBusEvents)
{
    test::TempDir dir;
    const std::string path = dir.file("tpi.zsf");
    port_a(TALK_IDLE, 0xff);
    w(TPI_PRB, 0x81);
    w(TPI_DDRB, 0xff);
    w(TPI_PRA, TALK_IDLE & ~(IEEECART_PA_ATN_INPUT | IEEECART_PA_ATN | IEEECART_PA_EOI));
    snapshot_file *f = snapshot_file_new(path.c_str(), 1, 0, "C64");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(tpi_snapshot_save(tpi, f), 0);
    snapshot_file_close(f);

    tpi_reset(tpi);
    ASSERT_EQ(bus().atn, 0);
    drive_runs.clear();
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    f = snapshot_file_open(path.c_str(), &major, &minor, "C64");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(tpi_snapshot_load(tpi, f), 0);
    snapshot_file_close(f);
    EXPECT_EQ(bus().atn, IEEE488_OWNER_CPU);
    EXPECT_EQ(bus().eoi, IEEE488_OWNER_CPU);
    EXPECT_EQ(bus().cpu_byte, 0x81);
    EXPECT_TRUE(drive_runs.empty()) << "a restore neither runs the drives nor makes an edge";
    // The restored port A state is the old value: the same store again drives nothing.
    w(TPI_PRA, TALK_IDLE & ~(IEEECART_PA_ATN_INPUT | IEEECART_PA_ATN | IEEECART_PA_EOI));
    EXPECT_TRUE(drive_runs.empty());
}

} // namespace
} // namespace ktr
