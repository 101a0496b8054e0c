// The IEEE drive family on the drive processor's map: RAM, RIOT and shared-RAM addresses of the controller
// types, the 2031's VIA, the bus lines that the RIOTs and the VIA drive with their ATN acknowledge logic, the
// LEDs, and the drive-type rules of the IEEE-488 bus (the cartridge's bus, dual drives taking unit 9).
#include "drive/ieeedrive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chips/riot.h"
#include "chips/via.h"
#include "core/resources.h"
#include "drive/drive.h"
#include "drive/drivecpu.h"
#include "drive/iecdrive.h"
#include "drive/ieee488.h"
#include "host/winhost.h"
#include "tests/cart/crt_writer.h"
#include "tests/media/kernal_fixture.h"
#include "tests/support/test_support.h"

namespace ktr {
namespace {

constexpr std::uint8_t NOT_CPU = static_cast<std::uint8_t>(~IEEE488_OWNER_CPU);

// Kept at file scope because the sink lambda in SetUp captures nothing.
std::vector<std::string> log_lines;

class IeeeDrive : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        test::KernalMachine::init_modules();
        drive_alloc_contexts();
        drivecpu_timing_init_all();
        for (drive_context *ctx : drive_contexts) {
            ctx->record.log = log_new_handle(("Drive " + std::to_string(ctx->unit + 8)).c_str());
        }
    }
    void SetUp() override
    {
        // The owner bytes are written directly instead of through the clr_ calls, so no line
        // handler runs while the bus is being reset.
        for (auto *line : {&ieee488_bus_lines.atn, &ieee488_bus_lines.dav, &ieee488_bus_lines.nrfd,
                           &ieee488_bus_lines.ndac, &ieee488_bus_lines.eoi}) {
            *line = 0;
        }
        // A byte of all ones leaves the AND of the participants unchanged, so these three no
        // longer affect the bus.
        drv0_set_bus(0xff);
        drv1_set_bus(0xff);
        cpu_set_bus(0xff);
        // The emulated devices stay out of the way: only the drive's lines are looked at.
        ieee488_set_active(0);
        log_lines.clear();
        winhost_set_debug_sink([](const char *line, void *) { log_lines.emplace_back(line); }, nullptr);
    }
    void TearDown() override
    {
        winhost_set_debug_sink(nullptr, nullptr);
        ieee488_set_active(1);
        drive_set_bus_kinds_hook(nullptr);
        for (int u = 0; u < DRIVE_NUM; ++u) {
            drive_contexts[u]->record.type = DRIVE_TYPE_NONE;
            drive_contexts[u]->record.enabled = 0;
            // The page tables follow the type, so they are rebuilt after it changes; otherwise the
            // next test would start with this one's memory map.
            drivemem_build_tables(drive_contexts[u]);
        }
    }

    // Unit index u as the type, its chips reset, with the drive enabled on the bus.
    drive_context *as_type(int u, int type)
    {
        // Setting the record directly goes round the rules of drive_set_type, so a type can be
        // placed on a unit without the bus-kinds hook. The type has to be stored before the tables
        // are built from it.
        drive_context *ctx = drive_contexts[u];
        ctx->record.type = type;
        ctx->record.enabled = 1;
        drivemem_build_tables(ctx);
        ieeedrive_reset_chips(ctx);
        return ctx;
    }

    // The high byte of the address picks the handler and the handler gets the whole address: $1803
    // uses entry 0x18. Chip registers are thus reached through the drive processor's own map.
    static std::uint8_t peek(drive_context *ctx, std::uint16_t a) { return ctx->cpu_data.read_table[a >> 8](ctx, a); }
    static void poke(drive_context *ctx, std::uint16_t a, std::uint8_t v)
    {
        ctx->cpu_data.store_table[a >> 8](ctx, a, v);
    }
    static bool logged(const std::string &text)
    {
        // The text may stand anywhere in a line, so prefixes added by the log do not matter.
        for (const std::string &l : log_lines) {
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(IeeeDrive, RomImagesByExactSize)
{
    test::TempDir dir;
    ieeedrive_load_roms(); // the drive core enables loading; the factory names are not at hand
    EXPECT_EQ(ieeedrive_rom_available(DRIVE_TYPE_8250), -1);
    struct row {
        const char *setting;
        std::size_t size;
        std::vector<int> types;
        std::uint16_t first_address;
    };
    // Each image ends at the top of the address space, so its first address is 0x10000 less its
    // size: 0x3000 bytes start at $D000. One 1001 image serves three types.
    const row rows[] = {
        {"DosName2031", 0x4000, {DRIVE_TYPE_2031}, 0xC000},
        {"DosName2040", 0x2000, {DRIVE_TYPE_2040}, 0xE000},
        {"DosName4040", 0x3000, {DRIVE_TYPE_4040}, 0xD000},
        {"DosName1001", 0x4000, {DRIVE_TYPE_1001, DRIVE_TYPE_8050, DRIVE_TYPE_8250}, 0xC000},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.setting);
        const std::string wrong = dir.file(std::string(r.setting) + ".short");
        // One byte too few is enough for a refusal, which shows that the size must match exactly.
        test::write_bytes(wrong, std::vector<std::uint8_t>(r.size - 1, 0xEA));
        log_lines.clear();
        EXPECT_NE(resource_assign_string(r.setting, wrong.c_str()), 0);
        EXPECT_TRUE(logged("emulation is not available.")) << "an image of the wrong size is refused";
        EXPECT_EQ(ieeedrive_rom_available(r.types[0]), -1);

        std::vector<std::uint8_t> image(r.size, 0xEA);
        // The first byte differs from the 0xEA filler, so an image placed at a wrong offset would
        // be noticed.
        image[0] = 0xA7;
        const std::string good = dir.file(std::string(r.setting) + ".bin");
        test::write_bytes(good, image);
        EXPECT_EQ(resource_assign_string(r.setting, good.c_str()), 0);
        for (int type : r.types) {
            EXPECT_EQ(ieeedrive_rom_available(type), 0) << type;
            std::uint8_t b = 0;
            ASSERT_EQ(ieeedrive_read_rom_byte(type, r.first_address, &b), 0);
            EXPECT_EQ(b, 0xA7);
        }
        drive_context *ctx = as_type(0, r.types[0]);
        // The ROM is installed after as_type has built the map, and the byte is then read back
        // through that map.
        ieeedrive_install_rom(ctx);
        EXPECT_EQ(peek(ctx, r.first_address), 0xA7) << "the image's first byte is the first ROM address";
    }
    EXPECT_EQ(ieeedrive_rom_available(DRIVE_TYPE_3040), -1) << "its image is still missing";
}

TEST_F(IeeeDrive, ControllerTypeMemoryMap)
{
    drive_context *ctx = as_type(0, DRIVE_TYPE_2040);
    // Pages 0 and 1 are the same memory, and page 4 repeats page 0. The stack page pointer must
    // name that same memory, or pushes and zero-page accesses would part ways.
    poke(ctx, 0x0085, 0x42);
    EXPECT_EQ(peek(ctx, 0x0185), 0x42) << "zero page and stack share 256 bytes";
    EXPECT_EQ(peek(ctx, 0x0485), 0x42) << "mirrored in every group of four pages";
    EXPECT_EQ(ctx->cpu.stack_page, ctx->cpu_data.ram);
    // $0285 is RIOT2's DDRA, $0205 RIOT1's DDRA.
    poke(ctx, 0x0281, 0x3c);
    // Address bit 7 separates the chips here: $0281 reaches riot2 and $0201 reaches riot1. The two
    // values differ, so swapped chips would fail.
    poke(ctx, 0x0201, 0x11);
    EXPECT_EQ(ctx->riot2->registers[RIOT_DDRA], 0x3c);
    EXPECT_EQ(ctx->riot1->registers[RIOT_DDRA], 0x11);

    ctx = as_type(0, DRIVE_TYPE_4040);
    // In the drive's RAM array the first 0x100 bytes are the zero page and shared memory follows.
    // The block at $1000 starts at shared byte 0 and the block at $2000 at 0x400, so $2005 is
    // 0x400 + 5.
    poke(ctx, 0x2005, 0x77);
    EXPECT_EQ(ctx->cpu_data.ram[0x100 + 0x405], 0x77) << "$2005 is shared byte $0405";
    EXPECT_EQ(peek(ctx, 0x2405), 0x77) << "each quarter is mirrored in its block";
    poke(ctx, 0x1000, 0x99);
    EXPECT_EQ(ctx->cpu_data.ram[0x100], 0x99) << "$1000 is the controller's handshake byte";
}

TEST_F(IeeeDrive, Map2031)
{
    drive_context *ctx = as_type(1, DRIVE_TYPE_2031);
    // The same RAM appears again at $6000, so a write to $0123 can be read at $6123.
    poke(ctx, 0x0123, 0x5e);
    EXPECT_EQ(peek(ctx, 0x6123), 0x5e);
    poke(ctx, 0x1803, 0xff); // VIA1 DDRA
    EXPECT_EQ(ctx->via1_ieee->registers[VIA_DDRA], 0xff);
    EXPECT_EQ(ctx->ieee_hooks.set_bus, &drv1_set_bus) << "unit 9 drives the second position's lines";
}

TEST_F(IeeeDrive, Riot1DataWaitsForAtn)
{
    drive_context *ctx = as_type(0, DRIVE_TYPE_4040);
    poke(ctx, 0x0203, 0xff); // RIOT1 DDRB: data out
    set_atn(IEEE488_OWNER_CPU);
    // The port keeps the value although the bus does not show it yet. Releasing ATN must put 0x55
    // out without another write by the drive.
    poke(ctx, 0x0202, 0x55);
    EXPECT_EQ(ieee488_bus_lines.drv0_byte, 0xff) << "the drivers stay off while ATN is low";
    clr_atn(NOT_CPU);
    EXPECT_EQ(ieee488_bus_lines.drv0_byte, 0x55);
    cpu_set_bus(0xf3);
    // With port A set to input, the read gives the AND of both participants, not inverted: 0x55 &
    // 0xf3 = 0x51.
    poke(ctx, 0x0201, 0x00);
    EXPECT_EQ(peek(ctx, 0x0200), 0x51) << "port A reads the bus byte";
}

TEST_F(IeeeDrive, Riot2HandshakeFollowsAtnAcknowledge)
{
    drive_context *ctx = as_type(0, DRIVE_TYPE_4040);
    poke(ctx, 0x0281, 0x1f); // RIOT2 DDRA: bits 0-4 out
    // Bit 0 is the ATN acknowledge. NRFD stays free while it agrees with ATN: pulling ATN with the
    // bit at 0 holds NRFD and NDAC, 0x1d frees both, and releasing ATN with the bit still at 1
    // holds NRFD again.
    poke(ctx, 0x0280, 0x1c); // NRFD ready, DAV and EOI released, no ATN acknowledge
    EXPECT_EQ(ieee488_bus_lines.nrfd, 0);
    EXPECT_EQ(ieee488_bus_lines.ndac, 0);
    EXPECT_EQ(ieee488_bus_lines.dav, 0);
    set_atn(IEEE488_OWNER_CPU);
    EXPECT_EQ(ieee488_bus_lines.nrfd, IEEE488_OWNER_DRIVE0);
    EXPECT_EQ(ieee488_bus_lines.ndac, IEEE488_OWNER_DRIVE0);
    EXPECT_TRUE(peek(ctx, 0x0280) & 0x80) << "ATN in reads 1 while ATN is low";
    poke(ctx, 0x0280, 0x1d); // acknowledge
    EXPECT_EQ(ieee488_bus_lines.nrfd, 0);
    EXPECT_EQ(ieee488_bus_lines.ndac, 0);
    clr_atn(NOT_CPU);
    EXPECT_EQ(ieee488_bus_lines.nrfd, IEEE488_OWNER_DRIVE0) << "a stale acknowledge holds NRFD";
    // Compared with 0x1d this clears bit 0, which ends the stale acknowledge, and bit 4, which
    // pulls DAV.
    poke(ctx, 0x0280, 0x0c); // DAV out pulled
    EXPECT_EQ(ieee488_bus_lines.dav, IEEE488_OWNER_DRIVE0);
}

TEST_F(IeeeDrive, Riot2UnitJumperAndLeds)
{
    drive_context *ctx8 = as_type(0, DRIVE_TYPE_8050);
    drive_context *ctx9 = as_type(1, DRIVE_TYPE_1001);
    // Bit 0 of RIOT2's port B tells the drive its unit: 0 on unit 8 and 1 on unit 9. It is read
    // before the port is given any outputs.
    EXPECT_EQ(peek(ctx8, 0x0282) & 1, 0);
    EXPECT_EQ(peek(ctx9, 0x0282) & 1, 1);
    // 0x38 makes bits 3 to 5 outputs. The write of 0x28 goes to unit 8's chip alone, yet it
    // updates the LED status in both records.
    poke(ctx8, 0x0283, 0x38);
    poke(ctx8, 0x0282, 0x28);
    EXPECT_EQ(ctx8->record.led_status, 2);
    EXPECT_EQ(ctx9->record.led_status, 3) << "unit 9 shows the dual drive's second mechanism";
}

TEST_F(IeeeDrive, Via2031TalkAndListenLines)
{
    drive_context *ctx = as_type(0, DRIVE_TYPE_2031);
    poke(ctx, 0x1803, 0xff); // DDRA
    // Bits 7 and 5 stay inputs; bit 7 is where the drive reads ATN.
    poke(ctx, 0x1802, 0x5f); // DDRB
    poke(ctx, 0x180c, 0x01); // CA1 on the rising edge: ATN pulled
    poke(ctx, 0x1801, 0x42);
    // Bit 4 turns the data drivers on, and the zeros in bits 3 and 6 pull DAV and EOI. Writing
    // 0x58 sets those two bits as well, which releases both lines while the drive still talks.
    poke(ctx, 0x1800, 0x10); // talk, DAV and EOI pulled
    EXPECT_EQ(ieee488_bus_lines.drv0_byte, 0x42);
    EXPECT_EQ(ieee488_bus_lines.dav, IEEE488_OWNER_DRIVE0);
    EXPECT_EQ(ieee488_bus_lines.eoi, IEEE488_OWNER_DRIVE0);
    poke(ctx, 0x1800, 0x58);
    EXPECT_EQ(ieee488_bus_lines.dav, 0);
    EXPECT_EQ(ieee488_bus_lines.eoi, 0);

    // Port A still holds 0x42, but with bit 4 at 0 it no longer reaches the bus. Bits 1 and 2 at 0
    // pull the handshake lines, so 0x06 frees them.
    poke(ctx, 0x1800, 0x00); // listen: NRFD and NDAC pulled, drivers off
    EXPECT_EQ(ieee488_bus_lines.drv0_byte, 0xff);
    EXPECT_EQ(ieee488_bus_lines.nrfd, IEEE488_OWNER_DRIVE0);
    EXPECT_EQ(ieee488_bus_lines.ndac, IEEE488_OWNER_DRIVE0);
    poke(ctx, 0x1800, 0x06);
    EXPECT_EQ(ieee488_bus_lines.nrfd, 0);
    EXPECT_EQ(ieee488_bus_lines.ndac, 0);
    set_atn(IEEE488_OWNER_CPU);
    EXPECT_EQ(ieee488_bus_lines.nrfd, IEEE488_OWNER_DRIVE0) << "ATN not yet acknowledged";
    EXPECT_TRUE(ctx->via1_ieee->ifr & VIA_IM_CA1) << "CA1 saw ATN";
    EXPECT_TRUE(peek(ctx, 0x1800) & 0x80);
    // Adding bit 0 to 0x06 acknowledges ATN, and the lines that ATN had pulled come free although
    // ATN itself is still low.
    poke(ctx, 0x1800, 0x07);
    EXPECT_EQ(ieee488_bus_lines.nrfd, 0);
    EXPECT_EQ(ieee488_bus_lines.ndac, 0);
}

TEST_F(IeeeDrive, BusKindsAndDualDriveRules)
{
    drive_context *ctx8 = drive_contexts[0];
    // No bus-kinds hook is installed yet, so the type asked for is replaced instead of kept.
    drive_set_type(DRIVE_TYPE_8050, resource_param_of(0));
    EXPECT_EQ(ctx8->record.type, DRIVE_TYPE_1541) << "without the IEEE-488 bus an 8050 becomes a 1541";

    drive_set_bus_kinds_hook([] { return 3; });
    // Unit 9 gets a drive first, so that the dual drive on unit 8 has one to displace.
    drive_set_type(DRIVE_TYPE_1541, resource_param_of(1));
    drive_set_type(DRIVE_TYPE_8050, resource_param_of(0));
    EXPECT_EQ(ctx8->record.type, DRIVE_TYPE_8050);
    EXPECT_EQ(drive_contexts[1]->record.type, DRIVE_TYPE_NONE) << "the dual drive takes unit 9";
    EXPECT_TRUE(logged("Dual disk drive disables second emulated drive"));
    // Cleared so that the next check cannot match the message of the first refusal. The opposite
    // order follows: the dual drive is already there when unit 9 asks for a 1541.
    log_lines.clear();
    drive_set_type(DRIVE_TYPE_1541, resource_param_of(1));
    EXPECT_EQ(drive_contexts[1]->record.type, DRIVE_TYPE_NONE);
    EXPECT_TRUE(logged("Dual disk drive disables second emulated drive"));
    EXPECT_FALSE(drive_type_allowed(DRIVE_TYPE_4040, 1)) << "a dual drive lives on unit 8 only";

    // Unit 9's indicator shows the LED of the second mechanism.
    static std::vector<int> leds_shown;
    leds_shown.clear();
    drive_ui_hooks hooks;
    // Unit index and brightness are packed into one number: 10000 + 1000 is unit index 1 at 1000
    // per mille. The list is static so that the lambda needs no capture.
    hooks.show_led = [](int unit_index, int per_mille, int) { leds_shown.push_back(unit_index * 10000 + per_mille); };
    drive_set_ui_hooks(hooks);
    ctx8->record.enabled = 1;
    drive_record &second = drive_contexts[1]->record;
    second.led_status = 1;
    // The LED counts as on from now, and the clock then moves on by 1000 cycles with no earlier
    // on-time, so it was lit for 1000 of 1000 cycles. The shown values of -1 differ from any real
    // state, so the report is not skipped as unchanged.
    second.led_on_since = second.led_reported_at = *second.clock;
    drive_clocks[1] += 1000;
    second.led_on_cycles = 0;
    second.shown_led_per_mille = second.shown_led_status = -1;
    drive_report_ui_status();
    // The hooks are removed before the check, so the lambda is not called by later tests.
    drive_set_ui_hooks({});
    EXPECT_NE(std::find(leds_shown.begin(), leds_shown.end(), 10000 + 1000), leds_shown.end());
}

} // namespace
} // namespace ktr
