// DTV memory model: segment translation and memory types, the 8 configurations, the 4-bit port,
// ROM banking, the DTV pages, the monitor banks (without touching the running processor) and the
// "C64MEM"/"C64ROM" modules.
#include "core/snapshot.h"
#include "tests/dtv/dtv_harness.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ktr {
namespace {

// A stand-in video chip: 128 registers, the extension switch, a palette, and a record of the
// accesses it saw.
struct fake_video {
    static inline std::uint8_t regs[0x80];
    static inline int extensions = 0;
    static inline std::uint8_t palette[16];
    static inline std::vector<std::uint16_t> stores;

    // Masking with $7F repeats the 128 registers through the whole page, so $D020 and $D0A0 both
    // reach index $20.
    static std::uint8_t read(std::uint16_t a) { return regs[a & 0x7F]; }
    static void store(std::uint16_t a, std::uint8_t v)
    {
        // The address is recorded unmasked. Tests can then tell a store to $D110 from one to
        // $D010, though both change register $10.
        stores.push_back(a);
        regs[a & 0x7F] = v;
    }
    static int extensions_on() { return extensions; }
    // The low four bits pick the entry, so a store to $D205 arrives in `palette[5]`.
    static void palette_store(std::uint16_t r, std::uint8_t v) { palette[r & 15] = v; }
};

// The answer carries the low digit of the address: $DC05 gives $C5 and $DC03 gives $C3. A matching
// byte thus proves both that the hook was called and which register was asked for.
std::uint8_t c64dtvcia1_read(std::uint16_t a)
{
    return static_cast<std::uint8_t>(0xC0 | (a & 0x0F));
}

// The memory model lives in globals, so `SetUp` rebuilds RAM, flash, hooks, bank registers and
// port before a test. It ends in configuration 7 with both ROM banks at 0, the state the expected
// values below start from.
class DtvMem : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::dtv_cpu_state_reset();
        std::memset(c64dtvmem_ram, 0, C64DTV_RAM_SIZE);
        // Cleared to zero, not to an erased chip's $FF: a byte a test did not plant reads as 0
        // from flash and from RAM alike.
        std::memset(c64dtvflash.array, 0, C64DTV_FLASH_SIZE);
        c64dtvflash.state = FLASH_IDLE;
        std::memset(fake_video::regs, 0, sizeof fake_video::regs);
        fake_video::extensions = 0;
        fake_video::stores.clear();
        // Emptying the whole structure first drops any hook an earlier test left; only the five
        // named below are then filled in.
        c64dtvmem_chips = c64dtvmem_chip_hooks{};
        c64dtvmem_chips.video_read = fake_video::read;
        c64dtvmem_chips.video_store = fake_video::store;
        c64dtvmem_chips.video_extensions_on = fake_video::extensions_on;
        c64dtvmem_chips.video_palette_store = fake_video::palette_store;
        c64dtvmem_chips.c64dtvcia1_read = c64dtvcia1_read;
        c64dtvmem_initialize();
        c64dtvmem_kernal_bank = 0;
        c64dtvmem_basic_bank = 0;
        set_config(7);
    }

    // The assertion leaves only this helper when it fails, not the calling test, so a wrong
    // configuration is reported here and the caller's later checks still run.
    static void set_config(int config)
    {
        // Direction $07 makes bits 0-2 outputs: the configuration is the value's low bits.
        c64dtvmem_zero_page_store(0x0000, 0x07);
        c64dtvmem_zero_page_store(0x0001, static_cast<std::uint8_t>(config));
        ASSERT_EQ(c64dtvmem_current_config(), config);
    }
};

TEST_F(DtvMem, TheResetSegmentsShowTheC64Map)
{
    c64dtvflash.array[0xE123] = 0x4B; // KERNAL from flash bank 0
    c64dtvflash.array[0xA123] = 0x4A; // BASIC
    c64dtvmem_chargen_rom[0x0123] = 0x43;
    c64dtvmem_ram[0xE123] = 0x52;
    c64dtvmem_ram[0x4567] = 0x11;
    fake_video::regs[0x20] = 0x0E;
    // Each source holds its own byte, so the value read names it: $4B KERNAL, $4A BASIC, $43
    // character ROM, $0E video chip, $52 RAM at $E123. Configuration 6 takes BASIC out and shows
    // the empty RAM at $A123; 5 swaps the KERNAL for RAM but keeps I/O; 3 puts the character ROM
    // where I/O was.
    const struct {
        int config;
        std::uint16_t addr;
        std::uint8_t value;
    } cases[] = {
        {7, 0xE123, 0x4B}, {7, 0xA123, 0x4A}, {7, 0xD020, 0x0E}, {7, 0xDC05, 0xC5}, {7, 0x4567, 0x11},
        {6, 0xA123, 0x00}, {6, 0xE123, 0x4B}, {5, 0xE123, 0x52}, {5, 0xD020, 0x0E},
        {3, 0xD123, 0x43}, {3, 0xA123, 0x4A}, {1, 0xD123, 0x43}, {1, 0xE123, 0x52},
        {0, 0xD020, 0x00}, {4, 0xE123, 0x52},
    };
    for (const auto &c : cases) {
        set_config(c.config);
        EXPECT_EQ(c64dtvmem_read_byte(c.addr), c.value) << "config " << c.config << " $" << std::hex << c.addr;
    }
    // Stores under ROM reach RAM.
    set_config(7);
    // The planted $52 becomes $99 in RAM while the read still returns $4B from the KERNAL, so
    // reads and stores of one address go to different places.
    c64dtvmem_write_byte(0xE123, 0x99);
    EXPECT_EQ(c64dtvmem_ram[0xE123], 0x99);
    EXPECT_EQ(c64dtvmem_read_byte(0xE123), 0x4B);
}

// A segment is 16 KB. Register 12 + n holds the bank of segment n, and register 8 holds two type
// bits for each segment, segment 0 lowest. The physical address is bank * $4000 plus the low 14
// bits of the address.
TEST_F(DtvMem, SegmentBanksAndMemoryTypes)
{
    c64dtvmem_ram[0x10123] = 0x77;
    c64dtvmem_ram[0x0123] = 0x11;
    fake_video::regs[0x21] = 0x06;
    c64dtvflash.array[0x0123] = 0xF1;

    // 4 * $4000 = $10000, so $0123 reaches $10123 and reads $77 instead of the $11 in page 1 of
    // the first bank.
    dtv_register_file[12] = 4; // segment 0 -> RAM $10000-$13FFF
    EXPECT_EQ(c64dtvmem_read_byte(0x0123), 0x77);
    c64dtvmem_write_byte(0x0001, 0x55);
    EXPECT_EQ(c64dtvmem_ram[0x10001], 0x55) << "no processor port up there";

    dtv_register_file[12] = 3; // segment 0 -> physical $C000-$FFFF: I/O at $1000-$1FFF
    EXPECT_EQ(c64dtvmem_read_byte(0x1021), 0x06);
    c64dtvmem_write_byte(0x1020, 0x02);
    EXPECT_EQ(fake_video::regs[0x20], 0x02);

    dtv_register_file[12] = 0;
    // $54 is 01 01 01 00 in binary: the lowest pair turns segment 0 into flash, the other three
    // stay RAM. Bank 0 then makes $0123 the flash byte of the same number.
    dtv_register_file[8] = 0x54; // segment 0 is flash
    EXPECT_EQ(c64dtvmem_read_byte(0x0123), 0xF1);
    c64dtvmem_write_byte(0x0123, 0x00);
    EXPECT_EQ(c64dtvflash.array[0x0123], 0xF1) << "a store is a flash command, not a write";
    EXPECT_EQ(c64dtvmem_ram[0x0123], 0x11);

    // The bank wraps within 2 MB.
    dtv_register_file[8] = 0x55;
    // $FF * $4000 = $3FC000, and taking off 2 MB leaves $1FC000. Address $4010 is offset $10 in
    // segment 1, hence the byte planted at $1FC010.
    dtv_register_file[13] = 0xFF; // segment 1, bank $FF -> $3FC000
    c64dtvmem_ram[0x1FC000 + 0x10] = 0x3C;
    EXPECT_EQ(c64dtvmem_read_byte(0x4010), 0x3C);
}

// Only the value register loses its upper half: $37 reads back with bits 4-7 clear, while the
// direction $2F comes back whole. Configuration 7 follows from the low three bits, which are
// outputs in $2F and set in $37.
TEST_F(DtvMem, ThePortHasFourBits)
{
    c64dtvmem_zero_page_store(0x0000, 0x2F);
    c64dtvmem_zero_page_store(0x0001, 0x37);
    EXPECT_EQ(c64dtvmem_read_byte(0x0001) & 0xF0, 0);
    EXPECT_EQ(c64dtvmem_read_byte(0x0000), 0x2F);
    EXPECT_EQ(c64dtvmem_current_config(), 7);
    c64dtvmem_reset_port();
    c64dtvmem_apply_pla_config();
    EXPECT_EQ(c64dtvmem_read_byte(0x0001), 0x0F);
    EXPECT_EQ(c64dtvmem_current_config(), 7);
}

TEST_F(DtvMem, RomBankRegisters)
{
    c64dtvmem_ram[0x01E000] = 0x41;
    c64dtvflash.array[0x01E000] = 0x01;
    c64dtvflash.array[0x00E000] = 0x00;
    // Bit 6 selects RAM instead of flash and the low bits give the 64 KB bank. $41 therefore reads
    // RAM at $01E000, and $01 below reads flash at the same address.
    c64dtvmem_kernal_bank = 0x41;
    EXPECT_EQ(c64dtvmem_read_byte(0xE000), 0x41);
    c64dtvmem_kernal_bank = 0x01;
    EXPECT_EQ(c64dtvmem_read_byte(0xE000), 0x01);
    // $5F is $40 + $1F, so $A010 is looked up at $1F0000 + $A010 = $1FA010, in the last 64 KB of
    // RAM.
    c64dtvmem_basic_bank = 0x5F; // RAM bank $1F
    c64dtvmem_ram[0x1FA010] = 0xBA;
    EXPECT_EQ(c64dtvmem_read_byte(0xA010), 0xBA);
}

TEST_F(DtvMem, TheDtvPagesFollowTheExtensionSwitch)
{
    // Off: $D100-$D3FF mirror the video chip.
    c64dtvmem_write_byte(0xD110, 0x41);
    c64dtvmem_write_byte(0xD340, 0x22);
    EXPECT_EQ(c64dtvmem_kernal_bank, 0);
    // Both stores reached the video chip with their full addresses, and neither the KERNAL bank
    // nor the DMA registers took anything.
    EXPECT_EQ(fake_video::stores, (std::vector<std::uint16_t>{0xD110, 0xD340}));
    EXPECT_EQ(c64dtvdma.registers[0], 0);

    fake_video::extensions = 1;
    fake_video::stores.clear();
    c64dtvmem_write_byte(0xD110, 0x41); // KERNAL bank, mirrored every 16 bytes
    // Only the low digit counts within the page: $D1F1 ends in 1 and sets the BASIC bank, as $D110
    // ends in 0 and sets the KERNAL bank.
    c64dtvmem_write_byte(0xD1F1, 0x43); // BASIC bank
    EXPECT_EQ(c64dtvmem_kernal_bank, 0x41);
    EXPECT_EQ(c64dtvmem_basic_bank, 0x43);
    EXPECT_EQ(c64dtvmem_ram[0xD110], 0x41);
    EXPECT_EQ(c64dtvmem_read_byte(0xD110), 0x41);
    c64dtvmem_write_byte(0xD205, 0x9A);
    EXPECT_EQ(fake_video::palette[5], 0x9A);
    // The palette entry took $9A, yet reading its address gives 0.
    EXPECT_EQ(c64dtvmem_read_byte(0xD205), 0);
    // The block repeats every $40 bytes with the blitter in its upper half. $D340 is offset $00,
    // DMA register 0; $D361 is offset $21, blitter register 1.
    c64dtvmem_write_byte(0xD340, 0x22); // the DMA registers again
    c64dtvmem_write_byte(0xD361, 0x33); // the blitter's
    EXPECT_EQ(c64dtvdma.registers[0], 0x22);
    EXPECT_EQ(c64dtvblitter.registers[1], 0x33);
    EXPECT_TRUE(fake_video::stores.empty());
    c64dtvdma.status = 2;
    c64dtvblitter.status = 1;
    // Each half answers with its status at its last address, $1F for the DMA and $3F for the
    // blitter. The check of $D300 shows that a stored register does not read back: it gives 0
    // although register 0 holds $22.
    EXPECT_EQ(c64dtvmem_read_byte(0xD31F), 2);
    EXPECT_EQ(c64dtvmem_read_byte(0xD33F), 1);
    EXPECT_EQ(c64dtvmem_read_byte(0xD300), 0);
}

TEST_F(DtvMem, MonitorBanks)
{
    c64dtvflash.array[C64DTV_FLASH_SIZE - 1] = 0x5F;
    c64dtvmem_ram[C64DTV_RAM_SIZE - 1] = 0x6F;
    c64dtvmem_ram[0x012000] = 0x12;
    c64dtvmem_kernal_rom[0x0010] = 0x4B;
    c64dtvmem_ram[0xE010] = 0x52;
    const int ram01 = c64dtvmem_bank_from_name("ram01");
    const int rom1f = c64dtvmem_bank_from_name("rom1f");
    const int ram1f = c64dtvmem_bank_from_name("ram1f");
    // The two hexadecimal digits of a bank name are added to the first bank's number. "default" is
    // another name for the plain RAM bank, and an unknown name gives -1.
    EXPECT_EQ(ram01, C64DTV_BANK_RAM00 + 1);
    EXPECT_EQ(c64dtvmem_bank_from_name("rom00"), C64DTV_BANK_ROM00);
    EXPECT_EQ(c64dtvmem_bank_from_name("default"), C64DTV_BANK_RAM);
    EXPECT_EQ(c64dtvmem_bank_from_name("nosuch"), -1);

    // The raw flash: no command effect, not even in autoselect.
    c64dtvflash.state = FLASH_AUTOSELECT;
    EXPECT_EQ(c64dtvmem_bank_read(rom1f, 0xFFFF), 0x5F);
    // A processor store here would be taken as a flash command. The monitor's write changes the
    // array at once and leaves the state in autoselect.
    c64dtvmem_bank_write(rom1f, 0xFFFF, 0x00);
    EXPECT_EQ(c64dtvflash.state, FLASH_AUTOSELECT);
    EXPECT_EQ(c64dtvflash.array[C64DTV_FLASH_SIZE - 1], 0x00);
    c64dtvflash.state = FLASH_IDLE;
    EXPECT_EQ(c64dtvmem_bank_read(ram1f, 0xFFFF), 0x6F);
    EXPECT_EQ(c64dtvmem_bank_read(ram01, 0x2000), 0x12);
    // The same address separates the two views: the ROM bank takes offset $0010 of the KERNAL
    // array, the RAM bank the byte lying beneath it.
    EXPECT_EQ(c64dtvmem_bank_read(C64DTV_BANK_ROM, 0xE010), 0x4B);
    EXPECT_EQ(c64dtvmem_bank_read(C64DTV_BANK_RAM, 0xE010), 0x52);
    c64dtvmem_bank_write(C64DTV_BANK_ROM, 0xE010, 0x00);
    EXPECT_EQ(c64dtvmem_ram[0xE010], 0x52) << "dropped under the ROM";
    EXPECT_EQ(c64dtvmem_bank_read(C64DTV_BANK_IO, 0xDC03), 0xC3);
}

// There are two sets of registers: `maincpu_dtv_registers`, which the monitor works with, and
// `dtv_register_file`, which the running processor maps with. Monitor accesses have to translate
// by the first set without leaving a trace in the second.
TEST_F(DtvMem, TheCpuBankUsesTheShownRegistersAndLeavesTheLiveOnes)
{
    c64dtvmem_ram[0x10123] = 0x77;
    c64dtvmem_ram[0x0123] = 0x11;
    // The monitor shows R12 = 4; the running processor has R12 = 0 and R10 = 0.
    maincpu_dtv_registers.reg(12) = 4;
    // R10 differs between the two sets as well, so copying the monitor's registers over the live
    // ones would show in the last checks.
    maincpu_dtv_registers.reg(10) = 0x20;
    dtv_register_file[12] = 0;
    EXPECT_EQ(c64dtvmem_bank_read(C64DTV_BANK_CPU, 0x0123), 0x77);
    c64dtvmem_bank_write(C64DTV_BANK_CPU, 0x0124, 0x88);
    EXPECT_EQ(c64dtvmem_ram[0x10124], 0x88);
    EXPECT_EQ(dtv_register_file[12], 0);
    EXPECT_EQ(dtv_register_file[10], 0);
    // The live mapping still has segment 0 in bank 0, so the processor gets $11 where the monitor
    // got $77.
    EXPECT_EQ(c64dtvmem_read_byte(0x0123), 0x11);
}

TEST_F(DtvMem, QuadReadTakesFourBytesThroughTheBanks)
{
    c64dtvmem_ram[0x1000] = 1;
    c64dtvmem_ram[0x1001] = 2;
    c64dtvmem_ram[0x1002] = 3;
    c64dtvmem_ram[0x1003] = 4;
    // The first byte is the lowest: 1, 2, 3, 4 at rising addresses make $04030201.
    EXPECT_EQ(c64dtvcpu_read_quad(0x1000), 0x04030201u);
    c64dtvmem_ram[0x20000] = 0xAA;
    // Bank 8 starts at 8 * $4000 = $20000, so the quad at $0000 now begins with the $AA planted
    // there.
    dtv_register_file[12] = 8;
    EXPECT_EQ(c64dtvcpu_read_quad(0x0000) & 0xFF, 0xAAu);
    // Through the I/O handlers byte by byte.
    dtv_register_file[12] = 0;
    fake_video::regs[0x20] = 0x0E;
    dtv_register_file[15] = 3;
    EXPECT_EQ(c64dtvcpu_read_quad(0xD020) & 0xFF, 0x0Eu);
}

// ---------------------------------------------------------------------------------------------
// The processor's own accesses: whatever changes what an address reaches, between two reads of it
// by a running program, the second read sees the change.

// A program at $1000: each read is LDA addr; STA $C000+n, the changes run between them as given.
struct direct_step {
    // Chooses the field that counts: `address` for a read, `code` for a change. The other one
    // stays zero or empty.
    bool read;
    std::uint16_t address;                 // of a read
    std::vector<std::uint8_t> code;        // of a change
};

direct_step read_of(std::uint16_t address)
{
    return {true, address, {}};
}

direct_step change(std::vector<std::uint8_t> code)
{
    return {false, 0, std::move(code)};
}

// `setup` plants the bytes after the fixture's own reset. `expected` needs one byte for each read
// step, in the order of the reads.
struct direct_case {
    const char *name;
    void (*setup)();
    std::vector<direct_step> steps;
    std::vector<std::uint8_t> expected;
};

constexpr std::uint16_t PROGRAM = 0x1000;
// In configuration 7 neither ROM nor I/O covers $C000, so the results are plain RAM.
constexpr std::uint16_t RESULTS = 0xC000;

// The programs end in a JMP to itself, which the watcher looks for. Callers compare the program
// counter with that JMP afterwards, so a run that stopped elsewhere fails there and stale results
// are not judged.
void run_until_self_jump()
{
    test::dtv_fetch_trace t;
    t.remaining = 1000;
    c64dtvcpu_loop_run_watched(test::watch_for_self_jump, &t);
}

TEST_F(DtvMem, TheProcessorsReadsFollowEveryChangeOfWhatAnAddressReaches)
{
    const direct_case cases[] = {
        {"a bank register written through the mapping",
         [] {
             // The upper digit of the SAC operand names the register A writes to. With R13 = 4,
             // segment 1 moves to $10000 and $4123 reaches $10123.
             c64dtvmem_ram[0x4123] = 0x11;
             c64dtvmem_ram[0x10123] = 0x77;
         },
         // SAC #$D0 (A writes R13); LDA #$04; SAC #$00
         {read_of(0x4123), change({0x32, 0xD0, 0xA9, 0x04, 0x32, 0x00}), read_of(0x4123)},
         {0x11, 0x77}},
        {"the memory type written through the mapping",
         [] {
             // $51 is 01 01 00 01 in binary, which makes segment 1 flash. Its bank stays 1, so
             // $4123 is also the offset in the flash.
             c64dtvmem_ram[0x4123] = 0x11;
             c64dtvflash.array[0x4123] = 0xF4;
         },
         // SAC #$80; LDA #$51 (segment 1 is flash); SAC #$00
         {read_of(0x4123), change({0x32, 0x80, 0xA9, 0x51, 0x32, 0x00}), read_of(0x4123)},
         {0x11, 0xF4}},
        {"the processor port",
         [] {
             // Storing $06 in $01 clears bit 0, which gives configuration 6: the flash byte $BA
             // gives way to the RAM byte $52.
             c64dtvflash.array[0xA123] = 0xBA;
             c64dtvmem_ram[0xA123] = 0x52;
         },
         {read_of(0xA123), change({0xA9, 0x06, 0x85, 0x01}), read_of(0xA123)}, // BASIC out
         {0xBA, 0x52}},
        {"the KERNAL bank register",
         [] {
             // Without the extension switch the store to $D100 would go to the video chip. $41
             // selects RAM bank 1, so $E123 moves to $1E123.
             fake_video::extensions = 1;
             c64dtvflash.array[0xE123] = 0x4B;
             c64dtvmem_ram[0x1E123] = 0x6B;
         },
         {read_of(0xE123), change({0xA9, 0x41, 0x8D, 0x00, 0xD1}), read_of(0xE123)},
         {0x4B, 0x6B}},
        {"the BASIC bank register",
         [] {
             // $42 selects RAM bank 2, so $A123 is read at $2A123.
             fake_video::extensions = 1;
             c64dtvflash.array[0xA123] = 0xBA;
             c64dtvmem_ram[0x2A123] = 0x6A;
         },
         {read_of(0xA123), change({0xA9, 0x42, 0x8D, 0x01, 0xD1}), read_of(0xA123)},
         {0xBA, 0x6A}},
        {"the flash into autoselect and back",
         [] {
             // With bank 0 in segment 1, $4AAA and $4554 reach the flash's command addresses $AAA
             // and $554. In autoselect $4002 answers $C2 instead of the stored $33, until $F0
             // brings the array back.
             test::record_register(DTV_REG_SEGMENT_TYPES) = 0x51; // segment 1: flash $0000-$3FFF
             test::record_register(DTV_REG_SEGMENT_BANK + 1) = 0;
             c64dtvflash.array[0x0002] = 0x33;
         },
         {read_of(0x4002),
          // $AA to $AAA, $55 to $554, $90 to $AAA
          change({0xA9, 0xAA, 0x8D, 0xAA, 0x4A, 0xA9, 0x55, 0x8D, 0x54, 0x45, 0xA9, 0x90, 0x8D, 0xAA, 0x4A}),
          read_of(0x4002), change({0xA9, 0xF0, 0x8D, 0x00, 0x40}), read_of(0x4002)},
         {0x33, 0xC2, 0x33}},
    };
    for (const direct_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The framework calls this once for the whole test. Calling it again for each case keeps
        // one case's banks and flash state out of the next.
        SetUp();
        c.setup();
        std::vector<std::uint8_t> code;
        unsigned reads = 0;
        for (const direct_step &step : c.steps) {
            if (step.read) {
                const auto result = static_cast<std::uint16_t>(RESULTS + reads++);
                // LDA absolute, then STA absolute, low address byte first: a first read of $4123
                // becomes AD 23 41 8D 00 C0.
                code.insert(code.end(), {0xAD, static_cast<std::uint8_t>(step.address & 0xFF),
                                         static_cast<std::uint8_t>(step.address >> 8), 0x8D,
                                         static_cast<std::uint8_t>(result & 0xFF),
                                         static_cast<std::uint8_t>(result >> 8)});
            } else {
                code.insert(code.end(), step.code.begin(), step.code.end());
            }
        }
        // Taken before the JMP is appended, so it is the JMP's own address. The first case has 18
        // bytes of code: `end` is $1012 and the jump is 4C 12 10.
        const auto end = static_cast<std::uint16_t>(PROGRAM + code.size());
        code.insert(code.end(), {0x4C, static_cast<std::uint8_t>(end & 0xFF), static_cast<std::uint8_t>(end >> 8)});
        std::memcpy(c64dtvmem_ram + PROGRAM, code.data(), code.size());
        maincpu_registers.pc = PROGRAM;
        run_until_self_jump();
        ASSERT_EQ(maincpu_registers.pc, end);
        for (unsigned i = 0; i < c.expected.size(); i++) {
            EXPECT_EQ(c64dtvmem_ram[RESULTS + i], c.expected[i]) << "read " << i;
        }
    }
}

TEST_F(DtvMem, TheProcessorsZeroPageReadsSeeThePortAndTheRelocatedPage)
{
    c64dtvmem_ram[0x0002] = 0x5A;
    c64dtvmem_ram[0x2001] = 0x21;
    // LDA $01; STA $C000; LDA $02; STA $C001; SAC #$A0; LDA #$20 (R10 = $20); SAC #$00; LDA $01;
    // STA $C002; PLA (stack page 0 at $0001: the port again); STA $C003
    const std::vector<std::uint8_t> code = {0xA5, 0x01, 0x8D, 0x00, 0xC0, 0xA5, 0x02, 0x8D, 0x01, 0xC0, 0x32, 0xA0,
                                            0xA9, 0x20, 0x32, 0x00, 0xA5, 0x01, 0x8D, 0x02, 0xC0, 0x68, 0x8D, 0x03,
                                            0xC0, 0x4C, 0x19, 0x10};
    std::memcpy(c64dtvmem_ram + PROGRAM, code.data(), code.size());
    maincpu_registers.pc = PROGRAM;
    // PLA raises the stack pointer before it reads, so starting at $00 in stack page 0 it fetches
    // $0001.
    maincpu_registers.sp = 0x00;
    test::record_register(DTV_REG_STACK_PAGE) = 0x00;
    run_until_self_jump();
    ASSERT_EQ(maincpu_registers.pc, 0x1019);
    EXPECT_EQ(c64dtvmem_ram[0xC000], c64dtvmem_port.value_read);
    EXPECT_EQ(c64dtvmem_ram[0xC001], 0x5A);
    // With R10 = $20 the zero page lies at $2000, and LDA $01 finds the $21 at $2001 instead of
    // the port.
    EXPECT_EQ(c64dtvmem_ram[0xC002], 0x21);
    EXPECT_EQ(c64dtvmem_ram[0xC003], c64dtvmem_port.value_read);
}

class DtvMemSnapshot : public DtvMem {
protected:
    test::TempDir dir;
    std::string path() const { return dir.file("mem.zsf"); }
};

// The first pass saves without the flash, the second with it. RAM, ROM banks and configuration
// must return in both; the flash byte and its lock only in the second.
TEST_F(DtvMemSnapshot, RoundTripWithAndWithoutRoms)
{
    c64dtvmem_ram[0x1FFFFF] = 0xA5;
    c64dtvmem_kernal_bank = 0x41;
    c64dtvmem_basic_bank = 0x02;
    c64dtvflash.array[0x12345] = 0x5A;
    c64dtvflash.locks[3] = 0xFF;
    set_config(5);
    for (int roms = 0; roms < 2; roms++) {
        snapshot_file *f = snapshot_file_new(path().c_str(), 1, 1, "C64DTV");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(c64dtvmem_snapshot_write_module(f, roms), 0);
        snapshot_file_close(f);

        // The saved state is overwritten in memory before reading, so a RAM byte of $A5 or
        // configuration 5 afterwards must have come from the file.
        std::memset(c64dtvmem_ram, 0, C64DTV_RAM_SIZE);
        c64dtvflash.array[0x12345] = 0;
        c64dtvflash.locks[3] = 0;
        c64dtvmem_kernal_bank = 0;
        set_config(7);
        std::uint8_t major, minor;
        f = snapshot_file_open(path().c_str(), &major, &minor, "C64DTV");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(c64dtvmem_snapshot_read_module(f), 0);
        snapshot_file_close(f);
        EXPECT_EQ(c64dtvmem_ram[0x1FFFFF], 0xA5);
        EXPECT_EQ(c64dtvmem_kernal_bank, 0x41);
        EXPECT_EQ(c64dtvmem_basic_bank, 0x02);
        EXPECT_EQ(c64dtvmem_current_config(), 5);
        EXPECT_EQ(c64dtvflash.array[0x12345], roms ? 0x5A : 0x00) << "the flash stays without C64ROM";
        EXPECT_EQ(c64dtvflash.locks[3], roms ? 0xFF : 0x00);
        // The first pass leaves the flash byte and the lock at 0. They are planted again so that
        // the second pass has something to save.
        c64dtvflash.array[0x12345] = 0x5A;
        c64dtvflash.locks[3] = 0xFF;
        set_config(5);
    }
}

TEST_F(DtvMemSnapshot, OtherVersionsAreRefused)
{
    snapshot_file *f = snapshot_file_new(path().c_str(), 1, 1, "C64DTV");
    ASSERT_NE(f, nullptr);
    // The module has the expected name but carries version 1.0 and no data; reading it must return
    // -1.
    snapshot_module *m = snapshot_begin_module(f, "C64MEM", 1, 0);
    ASSERT_NE(m, nullptr);
    snapshot_end_module(m);
    snapshot_file_close(f);
    std::uint8_t major, minor;
    f = snapshot_file_open(path().c_str(), &major, &minor, "C64DTV");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(c64dtvmem_snapshot_read_module(f), -1);
    snapshot_file_close(f);
}

} // namespace
} // namespace ktr
