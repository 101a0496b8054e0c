// DTV flash chip: command sequences (program, sector and chip erase, lockdown, autoselect, single
// pulse), the image file (load, fallback contents, write-back rules, name changes) and blank images.
#include "core/lib.h"
#include "tests/dtv/dtv_harness.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ktr {
namespace {

// Sends bus writes to the emulated flash chip and checks its array, state and image file. The
// helpers build on one another: unlock sends the two opening writes, command adds a command byte,
// and program and erase add the target address. The chip is a global whose image moves through the
// states none, loaded and refused, and that state together with rw and changed decides whether
// shutdown or a name change writes the file. The tests set these fields directly, and some call
// SetUp again inside a loop to begin each case with an erased chip.
class DtvFlash : public ::testing::Test {
protected:
    void SetUp() override
    {
        c64dtv_flash_reset();
        std::memset(c64dtvflash.array, 0xFF, C64DTV_FLASH_SIZE);
        c64dtvflash.log_enabled = 0;
        c64dtvflash.rw = 0;
        c64dtvflash.image = flash_image_state::none;
        c64dtvflash.changed = false;
        // While this is false, setting an image name only stores it and loads nothing;
        // c64dtv_flash_init changes that.
        c64dtvflash.initialised = false;
        util_replace_string(&c64dtvflash.image_name, nullptr);
        // Each ROM gets its own fill byte, so a test can tell which ROM a byte in the flash came
        // from.
        std::memset(c64dtvmem_kernal_rom, 0x4B, sizeof c64dtvmem_kernal_rom);
        std::memset(c64dtvmem_basic_rom, 0x42, sizeof c64dtvmem_basic_rom);
        std::memset(c64dtvmem_chargen_rom, 0x43, sizeof c64dtvmem_chargen_rom);
        c64dtv_flash_ui = c64dtv_flash_ui_hooks{};
        errors.clear();
        infos.clear();
    }
    // The name is held by the global chip and would otherwise outlive the directory object of this
    // test.
    void TearDown() override { util_replace_string(&c64dtvflash.image_name, nullptr); }

    static void unlock(std::uint32_t base = 0)
    {
        flash_store(base | 0xAAA, 0xAA);
        flash_store(base | 0x554, 0x55);
    }
    static void command(std::uint8_t cmd)
    {
        unlock();
        flash_store(0xAAA, cmd);
    }
    // Six writes in all: unlock, 0x80, unlock again, then the command at the target address. The
    // last byte picks the action: 0x30 erases a sector, 0x10 the chip, 0x60 locks a sector and
    // 0xA0 enters single pulse mode.
    static void erase(std::uint32_t address, std::uint8_t cmd)
    {
        command(0x80);
        unlock();
        flash_store(address, cmd);
    }
    // Four writes: unlock, 0xA0, then the data byte at its own address. The chip returns to idle
    // afterwards, so every byte needs the full sequence.
    static void program(std::uint32_t address, std::uint8_t value)
    {
        command(0xA0);
        flash_store(address, value);
    }

    // Takes a free size so that tests can make images of the wrong length. An existing file is
    // truncated, which lets one path be used again.
    static void write_file(const std::string &path, std::size_t size, std::uint8_t fill)
    {
        std::ofstream out(path, std::ios::binary);
        std::vector<char> data(size, static_cast<char>(fill));
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    static std::vector<unsigned char> file(const std::string &path) { return test::read_file_bytes(path); }

    test::TempDir dir;
    // Static, because the message hooks are lambdas without captures and cannot reach a member of
    // the fixture object. SetUp empties both lists, as they outlive a single test.
    static inline std::vector<std::string> errors;
    static inline std::vector<std::string> infos;
};

TEST_F(DtvFlash, ProgramClearsBitsOnly)
{
    c64dtvflash.array[0x1234] = 0x0F;
    // The new content is the old value AND the written one: 0x0F and 0xF0 give 0x00. From the
    // erased 0xFF, 0xA5 is stored as it is, and a later 0xFF leaves it alone.
    program(0x1234, 0xF0);
    EXPECT_EQ(c64dtvflash.array[0x1234], 0x00);
    EXPECT_EQ(c64dtvflash.state, FLASH_IDLE);
    program(0x1235, 0xA5);
    EXPECT_EQ(c64dtvflash.array[0x1235], 0xA5);
    program(0x1235, 0xFF);
    EXPECT_EQ(c64dtvflash.array[0x1235], 0xA5) << "programming never sets a bit";
}

TEST_F(DtvFlash, PlainWritesAndBrokenSequencesChangeNothing)
{
    // Each sequence ends by writing 0x00 to 0x1234, which would clear that byte if the chip took
    // it as program data. The chip must also be idle again, ready for a new unlock.
    const std::vector<std::vector<std::pair<std::uint32_t, std::uint8_t>>> sequences = {
        {{0x1234, 0x00}},
        {{0xAAA, 0xAA}, {0x555, 0x54}, {0xAAA, 0xA0}, {0x1234, 0x00}},  // wrong second cycle
        {{0xAAA, 0xAA}, {0x554, 0x55}, {0xAAB, 0x77}, {0x1234, 0x00}},  // unknown command
        {{0xAAA, 0xAA}, {0x554, 0x55}, {0x123, 0xA0}, {0x1234, 0x00}},  // command not at $AAA
    };
    for (const auto &seq : sequences) {
        SetUp();
        for (auto [a, v] : seq) {
            flash_store(a, v);
        }
        EXPECT_EQ(c64dtvflash.array[0x1234], 0xFF);
        EXPECT_EQ(c64dtvflash.state, FLASH_IDLE);
        EXPECT_FALSE(c64dtvflash.changed);
    }
}

TEST_F(DtvFlash, UnlockComparesAddressBits1To11)
{
    // Only address bits 1 to 11 count: 0x1FFAAB AND 0xFFE is 0xAAA, and 0x555 AND 0xFFE is 0x554.
    // Bit 0 and the bits from 12 up may hold anything.
    flash_store(0x1FFAAB, 0xAA);
    flash_store(0x000555, 0x55);
    flash_store(0x0A0AAA, 0xA0);
    flash_store(0x000010, 0x00);
    EXPECT_EQ(c64dtvflash.array[0x10], 0x00);
}

TEST_F(DtvFlash, SectorErase)
{
    // Starts from zeros, since erasing sets bytes to 0xFF and would not show on an erased chip.
    std::memset(c64dtvflash.array, 0x00, C64DTV_FLASH_SIZE);
    // This address lies in the upper area with sectors of 8 KB, so exactly 0x1F8000 to 0x1F9FFF
    // changes.
    erase(0x1F8000, 0x30);
    EXPECT_EQ(c64dtvflash.array[0x1F7FFF], 0x00);
    EXPECT_EQ(c64dtvflash.array[0x1F8000], 0xFF);
    EXPECT_EQ(c64dtvflash.array[0x1F9FFF], 0xFF);
    EXPECT_EQ(c64dtvflash.array[0x1FA000], 0x00);
    // The address may point anywhere into a sector; here the whole 64 KB from 0x050000 to 0x05FFFF
    // is erased.
    erase(0x050123, 0x30);
    EXPECT_EQ(c64dtvflash.array[0x04FFFF], 0x00);
    EXPECT_EQ(c64dtvflash.array[0x050000], 0xFF);
    EXPECT_EQ(c64dtvflash.array[0x05FFFF], 0xFF);
    EXPECT_EQ(c64dtvflash.array[0x060000], 0x00);
}

TEST_F(DtvFlash, LockdownProtectsASectorUntilReset)
{
    std::memset(c64dtvflash.array, 0x00, C64DTV_FLASH_SIZE);
    erase(0x030000, 0x60); // lock sector 3
    EXPECT_EQ(c64dtvflash.locks[3], 0xFF);
    erase(0x1F2000, 0x60); // lock sector 32
    erase(0x030010, 0x30);
    EXPECT_EQ(c64dtvflash.array[0x030010], 0x00) << "locked sector not erased";
    // The chip erase passes over locked sectors without stopping: the neighbours of sectors 3 and
    // 32 become 0xFF while those two keep their zeros.
    erase(0, 0x10); // chip erase
    EXPECT_EQ(c64dtvflash.array[0x02FFFF], 0xFF);
    EXPECT_EQ(c64dtvflash.array[0x030000], 0x00);
    EXPECT_EQ(c64dtvflash.array[0x03FFFF], 0x00);
    EXPECT_EQ(c64dtvflash.array[0x040000], 0xFF);
    EXPECT_EQ(c64dtvflash.array[0x1F2000], 0x00);
    EXPECT_EQ(c64dtvflash.array[0x1F4000], 0xFF);
    // Filled directly, past the command logic. Programming can only clear bits, so the locked
    // sector must hold 0xFF for a wrongly accepted 0x00 to be seen.
    std::memset(c64dtvflash.array + 0x030000, 0xFF, 0x10000);
    program(0x030000, 0x00);
    EXPECT_EQ(c64dtvflash.array[0x030000], 0xFF) << "locked sector not programmed";

    // Autoselect shows the lock bytes at offset 4 of each sector, and the identification bytes.
    command(0x90);
    EXPECT_EQ(c64dtvflash.state, FLASH_AUTOSELECT);
    const struct {
        std::uint32_t addr;
        // Sectors 3 and 32 were locked above, so 0x030004 and 0x1F2004 read 0xFF, while the
        // unlocked sectors 1 and 31 read 0x00 at the same offset.
        std::uint8_t value;
    } ids[] = {{0x000000, 0x1F}, {0x000001, 0x1F}, {0x000002, 0xC2}, {0x000006, 0x08}, {0x000100, 0xFE},
               {0x000102, 0x78}, {0x000109, 0x10}, {0x000005, 0xFF}, {0x010004, 0x00}, {0x030004, 0xFF},
               {0x1F2004, 0xFF}, {0x1F0004, 0x00}, {0x1F2005, 0xFF}};
    for (const auto &id : ids) {
        EXPECT_EQ(flash_read(id.addr), id.value) << std::hex << id.addr;
    }
    flash_store(0x1234, 0x00);
    EXPECT_EQ(c64dtvflash.state, FLASH_AUTOSELECT);
    // 0xF0 leaves autoselect from any address and without an unlock; other values, such as the
    // 0x00 before it, are ignored. Reads then return the array again.
    flash_store(0x1234, 0xF0);
    EXPECT_EQ(c64dtvflash.state, FLASH_IDLE);
    EXPECT_EQ(flash_read(0x000000), c64dtvflash.array[0]);

    c64dtv_flash_reset();
    EXPECT_EQ(c64dtvflash.locks[3], 0);
}

TEST_F(DtvFlash, SinglePulseModeProgramsEveryWriteUntilReset)
{
    erase(0, 0xA0);
    EXPECT_EQ(c64dtvflash.state, FLASH_SINGLE_PULSE);
    flash_store(0x100, 0x0F);
    // In this mode the first unlock byte is plain data, so 0xAA ends up in the array at 0xAAA. No
    // write sequence leads out of it, only the reset.
    flash_store(0xAAA, 0xAA); // no command any more
    flash_store(0x101, 0x00);
    EXPECT_EQ(c64dtvflash.array[0x100], 0x0F);
    EXPECT_EQ(c64dtvflash.array[0xAAA], 0xAA);
    EXPECT_EQ(c64dtvflash.array[0x101], 0x00);
    EXPECT_EQ(c64dtvflash.state, FLASH_SINGLE_PULSE);
    c64dtv_flash_reset();
    EXPECT_EQ(c64dtvflash.state, FLASH_IDLE);
}

// Sectors 0 to 30 have 64 KB each, and the last 64 KB is split into eight sectors of 8 KB, 31 to
// 38. For 0x1F2000 that gives 31 + 0x2000 / 0x2000 = 32.
TEST_F(DtvFlash, SectorOfAddress)
{
    EXPECT_EQ(c64dtv_flash_sector_of(0x000000), 0);
    EXPECT_EQ(c64dtv_flash_sector_of(0x1EFFFF), 30);
    EXPECT_EQ(c64dtv_flash_sector_of(0x1F0000), 31);
    EXPECT_EQ(c64dtv_flash_sector_of(0x1F2000), 32);
    EXPECT_EQ(c64dtv_flash_sector_of(0x1FFFFF), 38);
}

TEST_F(DtvFlash, LoadingTheImage)
{
    const std::string good = dir.file("good.bin");
    write_file(good, C64DTV_FLASH_SIZE, 0x5A);
    util_replace_string(&c64dtvflash.image_name, good.c_str());
    EXPECT_EQ(c64dtv_flash_load_image(), 0);
    EXPECT_EQ(c64dtvflash.array[0], 0x5A);
    EXPECT_EQ(c64dtvflash.array[0xE000], 0x5A);
    EXPECT_EQ(c64dtvflash.image, flash_image_state::loaded);

    // The size must match exactly; one byte less or more is refused.
    for (std::size_t size : {C64DTV_FLASH_SIZE - 1, C64DTV_FLASH_SIZE + 1}) {
        // A value unlike any ROM fill byte, so that untouched areas can be told from copied ROMs.
        std::memset(c64dtvflash.array, 0x11, C64DTV_FLASH_SIZE);
        const std::string bad = dir.file("bad.bin");
        write_file(bad, size, 0x5A);
        util_replace_string(&c64dtvflash.image_name, bad.c_str());
        EXPECT_EQ(c64dtv_flash_load_image(), -1) << size;
        EXPECT_EQ(c64dtvflash.image, flash_image_state::refused);
        // The C64 ROMs at their C64 addresses, the rest unchanged.
        EXPECT_EQ(c64dtvflash.array[0xE000], 0x4B);
        EXPECT_EQ(c64dtvflash.array[0xA000], 0x42);
        EXPECT_EQ(c64dtvflash.array[0x1000], 0x43);
        EXPECT_EQ(c64dtvflash.array[0x9FFF], 0x43);
        EXPECT_EQ(c64dtvflash.array[0xD000], 0x43);
        EXPECT_EQ(c64dtvflash.array[0x2000], 0x11);
    }
    util_replace_string(&c64dtvflash.image_name, "");
    EXPECT_EQ(c64dtv_flash_load_image(), -2);
    util_replace_string(&c64dtvflash.image_name, dir.file("missing.bin").c_str());
    EXPECT_EQ(c64dtv_flash_load_image(), -1);
    // A missing file returns the same -1 as one of the wrong size, but the state is none and not
    // refused. That difference matters at shutdown, where a changed chip may create a missing file
    // but must not overwrite a refused one.
    EXPECT_EQ(c64dtvflash.image, flash_image_state::none);
}

TEST_F(DtvFlash, WriteBackHappensOnlyWhenDueAndAllowed)
{
    const struct {
        const char *what;
        std::size_t file_size; // 0: no file
        int rw;
        bool change;
        bool written;
    } cases[] = {
        {"loaded, writing on", C64DTV_FLASH_SIZE, 1, false, true},
        {"loaded and changed, writing off", C64DTV_FLASH_SIZE, 0, true, false},
        {"refused for its size, changed", C64DTV_FLASH_SIZE - 1, 1, true, false},
        {"no file, unchanged", 0, 1, false, false},
        {"no file, changed", 0, 1, true, true},
    };
    for (const auto &c : cases) {
        SetUp();
        // The row index goes into the name because all rows share one directory, and the rows
        // without a file need a path that does not exist yet.
        const std::string path = dir.file(std::string("wb") + std::to_string(&c - cases) + ".bin");
        if (c.file_size) {
            write_file(path, c.file_size, 0xEE);
        }
        c64dtvflash.rw = c.rw;
        util_replace_string(&c64dtvflash.image_name, path.c_str());
        // Loads the image, so the name has to be set before it. A change made by program must come
        // after it, or the load would replace it.
        c64dtv_flash_init();
        if (c.change) {
            program(0x100, 0x00);
        }
        c64dtv_flash_shutdown();
        bool exists = std::filesystem::exists(path);
        // file_size throws for a missing file, so it is asked only when the file exists.
        std::size_t size = exists ? std::filesystem::file_size(path) : 0;
        if (c.written) {
            // An assertion that ends the test, since the next line indexes into the file's bytes.
            ASSERT_EQ(size, C64DTV_FLASH_SIZE) << c.what;
            EXPECT_EQ(file(path)[0x100], c.change ? 0x00 : 0xEE) << c.what;
        } else if (c.file_size) {
            EXPECT_EQ(size, c.file_size) << c.what;
            EXPECT_EQ(file(path)[0x100], 0xEE) << c.what;
        } else {
            EXPECT_FALSE(exists) << c.what;
        }
    }
}

TEST_F(DtvFlash, ChangingTheImageName)
{
    const std::string a = dir.file("a.bin");
    const std::string b = dir.file("b.bin");
    write_file(a, C64DTV_FLASH_SIZE, 0xA0);
    write_file(b, C64DTV_FLASH_SIZE, 0xB0);
    // Before the chip's init the name is only stored.
    EXPECT_EQ(c64dtv_flash_set_image_name(a.c_str(), nullptr), 0);
    EXPECT_EQ(c64dtvflash.array[0], 0xFF);
    c64dtv_flash_init();
    EXPECT_EQ(c64dtvflash.array[0], 0xA0);

    c64dtvflash.rw = 1;
    // Changes only the chip's array; a.bin gets the byte when the name changes, because rw is on.
    // The write-back has to come before b.bin is loaded over the array.
    program(0x10, 0x00);
    EXPECT_EQ(c64dtv_flash_set_image_name(b.c_str(), nullptr), 0);
    EXPECT_EQ(file(a)[0x10], 0x00) << "the old image was written back";
    EXPECT_EQ(c64dtvflash.array[0], 0xB0);
    EXPECT_EQ(c64dtv_flash_set_image_name(b.c_str(), nullptr), 0) << "the same name does nothing";

    // A file that cannot be used is reported, and never overwritten afterwards.
    const std::string bad = dir.file("short.bin");
    write_file(bad, 1000, 0x77);
    EXPECT_EQ(c64dtv_flash_set_image_name(bad.c_str(), nullptr), -1);
    // The new name is kept although loading failed, and the chip runs on the C64 ROMs instead.
    EXPECT_STREQ(c64dtvflash.image_name, bad.c_str());
    EXPECT_EQ(c64dtvflash.array[0xE000], 0x4B);
    // Writing is on and the content has changed, so the refused state alone keeps shutdown from
    // replacing the 1000-byte file.
    program(0x20, 0x00);
    c64dtv_flash_shutdown();
    EXPECT_EQ(std::filesystem::file_size(bad), 1000u);
    EXPECT_EQ(c64dtv_flash_set_image_name(dir.file("no/such/folder/x.bin").c_str(), nullptr), -1);
}

TEST_F(DtvFlash, BlankImages)
{
    c64dtv_flash_ui.error_box = [](const char *t) { errors.emplace_back(t); };
    c64dtv_flash_ui.info_box = [](const char *t) { infos.emplace_back(t); };
    std::memset(c64dtvflash.array + 0xE000, 0x4B, 0x2000);
    std::memset(c64dtvflash.array + 0x1000, 0x43, 0x1000);
    // Lies outside the ROM ranges, so this 0x22 must not turn up in the new image.
    std::memset(c64dtvflash.array + 0x2000, 0x22, 0x1000);

    const std::string with = dir.file("with.bin");
    create_blank_image(with.c_str(), 1);
    std::vector<unsigned char> data = file(with);
    ASSERT_EQ(data.size(), C64DTV_FLASH_SIZE);
    EXPECT_EQ(data[0xE000], 0x4B);
    EXPECT_EQ(data[0x1000], 0x43);
    EXPECT_EQ(data[0x2000], 0xFF) << "only the ROM ranges are copied";
    // 0x1E000 and 0x11000 are the offsets 0xE000 and 0x1000 in the second 64 KB block.
    EXPECT_EQ(data[0x1E000], 0xFF) << "the ROM ranges go into the first block only";
    EXPECT_EQ(data[0x11000], 0xFF);
    EXPECT_EQ(data[C64DTV_FLASH_SIZE - 1], 0xFF);

    const std::string without = dir.file("without.bin");
    create_blank_image(without.c_str(), 0);
    data = file(without);
    ASSERT_EQ(data.size(), C64DTV_FLASH_SIZE);
    EXPECT_EQ(data[0xE000], 0xFF);
    // One message for each image created, with ROMs or without.
    EXPECT_EQ(infos.size(), 2u);
    EXPECT_TRUE(errors.empty());

    create_blank_image("", 1);
    create_blank_image(dir.file("no/such/folder/x.bin").c_str(), 1);
    EXPECT_EQ(errors, (std::vector<std::string>{"No filename!", "Illegal filename!"}));
}

} // namespace
} // namespace ktr
