// C64DTV machine glue: the machine comes up from the C64 ROMs alone; after its reset the processor
// sees the C64 map through the flash; PAL and NTSC only; CIAs without time of day and serial port;
// a hard reset clears the video extension; a ROM set holds the DTV's own ROM names.
#include "c64/c64.h"
#include "c64/joystick.h"
#include "c64/keyboard.h"
#include "core/dma.h"
#include "core/framesync.h"
#include "core/log.h"
#include "core/machine.h"
#include "core/maincpu.h"
#include "core/ram.h"
#include "core/resources.h"
#include "core/sysfile.h"
#include "dtv/c64dtv.h"
#include "dtv/video/c64dtvvicii.h"
#include "vicii/vicii.h"
#include "host/winhost.h"
#include "tests/dtv/dtv_harness.h"
#include "tests/dtv/dtv_machine.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace ktr {
namespace {

using test::DtvMachine;
using test::run_frames;

TEST_F(DtvMachine, AfterTheResetTheProcessorSeesTheC64MapThroughTheFlash)
{
    const std::uint8_t expected[8] = {0x55, 0, 0, 1, 0, 1, 2, 3};
    for (int r = 8; r < 16; r++) {
        EXPECT_EQ(dtv_register_file[r], expected[r - 8]) << "R" << r;
    }
    EXPECT_EQ(c64dtvmem_kernal_bank, 0);
    EXPECT_EQ(c64dtvmem_basic_bank, 0);
    // The flash holds the C64 ROMs at their addresses, and the processor reads them from there.
    EXPECT_EQ(c64dtvflash.array[0xFFFC], c64dtvmem_kernal_rom[0x1FFC]);
    EXPECT_EQ(c64dtvmem_read_byte(0xFFFC), c64dtvmem_kernal_rom[0x1FFC]);
    EXPECT_EQ(c64dtvmem_read_byte(0xA000), c64dtvmem_basic_rom[0]);
    c64dtvflash.array[0xE000] ^= 0xFF;
    EXPECT_EQ(c64dtvmem_read_byte(0xE000), c64dtvflash.array[0xE000]);
    c64dtvflash.array[0xE000] ^= 0xFF;
}

TEST_F(DtvMachine, OnlyPalAndNtsc)
{
    EXPECT_LT(resource_assign_int("MachineVideoStandard", MACHINE_SYNC_NTSCOLD), 0);
    ASSERT_EQ(resource_assign_int("MachineVideoStandard", MACHINE_SYNC_NTSC), 0);
    EXPECT_EQ(machine_timing.cycles_per_line, 65u);
    EXPECT_EQ(dma_get_line_timing().cycles_per_line, 65);
    EXPECT_EQ(dma_get_line_timing().lines_per_frame, 263);
    EXPECT_EQ(vicii.lines_per_frame, 263u);
    run_frames(150);
    ASSERT_EQ(resource_assign_int("MachineVideoStandard", MACHINE_SYNC_PAL), 0);
    EXPECT_EQ(machine_timing.cycles_per_line, 63u);
    EXPECT_EQ(dma_get_line_timing().cycles_per_line, 63);
    EXPECT_EQ(dma_get_line_timing().lines_per_frame, 312);
    run_frames(150);
}

TEST_F(DtvMachine, TheCiasHaveNoTimeOfDayAndNoSerialPort)
{
    for (std::uint16_t a : {0xDC08, 0xDC0B, 0xDC0C, 0xDD08, 0xDD0C}) {
        EXPECT_EQ(c64dtvmem_read_byte(a), 0xFF) << std::hex << a;
    }
    // Other registers are the CIA's: timer A of CIA2 loaded and stopped reads its latch.
    c64dtvmem_write_byte(0xDD04, 0x34);
    c64dtvmem_write_byte(0xDD05, 0x12);
    c64dtvmem_write_byte(0xDD0E, 0x10);
    EXPECT_EQ(c64dtvmem_read_byte(0xDD04), 0x34);
    EXPECT_EQ(c64dtvmem_read_byte(0xDD05), 0x12);
}

TEST_F(DtvMachine, AHardResetClearsTheVideoExtension)
{
    dtv_vicii_register_write(0xD03F, DTV_ENABLE_EXTENSION | DTV_ENABLE_LOCK);
    ASSERT_EQ(vicii_dtv_extensions_on(), 1);
    machine_request_reset(MACHINE_RESET_MODE_HARD);
    run_frames(150);
    EXPECT_EQ(vicii_dtv_extensions_on(), 0);
    EXPECT_EQ(dtv_register_file[8], 0x55);
}

TEST_F(DtvMachine, ARomSetHoldsTheDtvsOwnRomNamesThatItsFlagsChoose)
{
    ASSERT_EQ(resource_assign_int("RomsetBasicName", 1), 0);
    // The IEEE-488 drives' flag exists here, but their ROMs are no part of the DTV's set.
    const bool ieee_flag = resource_assign_int("RomsetDosName2031", 1) == 0;
    const std::string set = c64dtv_romset_describe();
    resource_assign_int("RomsetBasicName", 0);
    if (ieee_flag) {
        resource_assign_int("RomsetDosName2031", 0);
    }
    EXPECT_NE(set.find("KernalName="), std::string::npos) << set;
    EXPECT_NE(set.find("BasicName="), std::string::npos) << set;
    EXPECT_EQ(set.find("ChargenName="), std::string::npos) << set;
    EXPECT_EQ(set.find("DosName2031"), std::string::npos) << set;
}

} // namespace
} // namespace ktr
