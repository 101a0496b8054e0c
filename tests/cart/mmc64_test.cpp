// MMC64 in the running machine, with BIOS and card files made here: the BIOS file's two lengths, the
// SPI block read and write on the card image (which never grows and is only a regular file), the
// write protection, the unlock sequence, flashing, and the stand-in BIOS run by the headless runner
// and by `ktr -console`.
#include "cart/mmc64.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "tests/cart/crt_writer.h"
#include "tests/cart/expansion_fixture.h"
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

namespace ktr {
namespace {

namespace fs = std::filesystem;
using test::c64_machine_run;
using test::peek;
using test::poke;

// The page number i / 256 is added because i * 5 alone repeats every 256 bytes. Byte 0 is 0, byte
// 256 is 1 and byte 512 is 2 (2562 modulo 256), so a read from the wrong page shows.
std::uint8_t card_byte(std::size_t i)
{
    return static_cast<std::uint8_t>(i * 5 + i / 256);
}

std::vector<std::uint8_t> card_image(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = card_byte(i);
    }
    return bytes;
}

// The cast keeps the low eight bits, so the pattern repeats every 256 bytes, but neighbours
// differ: byte 0 is 0xA5 and byte 2 is 0xA7. That is enough to tell whether two leading bytes were
// skipped.
std::vector<std::uint8_t> bios_image(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i ^ 0xA5);
    }
    return bytes;
}

void spi(std::initializer_list<std::uint8_t> bytes)
{
    for (std::uint8_t b : bytes) {
        poke(0xDF10, b);
    }
}

class Mmc64 : public test::ExpansionTest {
protected:
    // tmp must stay declared before bios and card, whose initialisers call it; members are built
    // in order of declaration.
    test::TempDir tmp;
    std::string bios = tmp.file("bios.bin");
    std::string card = tmp.file("card.img");

    void TearDown() override
    {
        test::ExpansionTest::TearDown();
        // The settings outlive the fixture object, so each goes back to empty or 0 here, even when
        // an ASSERT left a test early.
        for (const char *name : {"MMC64BIOSfilename", "MMC64imagefilename"}) {
            resource_assign_string(name, "");
        }
        resource_assign_int("MMC64_RO", 0);
        resource_assign_int("MMC64_flashjumper", 0);
        resource_assign_int("MMC64_bios_write", 0);
    }

    // Switches the cartridge on with the files as they are; the hard reset it asks for runs.
    int on(const std::string &card_name)
    {
        // Both names are set before the switch. A refused name gives -1 with the switch untouched,
        // so a caller cannot tell this -1 from one returned by the switch itself.
        if (resource_assign_string("MMC64BIOSfilename", bios.c_str()) < 0 ||
            resource_assign_string("MMC64imagefilename", card_name.c_str()) < 0) {
            return -1;
        }
        const int result = resource_assign_int("MMC64", 1);
        c64_machine_run::frames(1);
        return result;
    }
};

TEST_F(Mmc64, TheBiosFileHasEightKilobytesWithOrWithoutALoadAddress)
{
    struct row {
        std::size_t length;
        int result;
        std::size_t first;  // the file byte at $8000
    };
    // With 8194 bytes the first two are the load address, so $8000 shows file byte 2 and $9FFF
    // file byte 0x2001. Lengths just below and just above the two valid ones are refused.
    const row rows[] = {{8192, 0, 0}, {8194, 0, 2}, {8000, -1, 0}, {8196, -1, 0}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.length);
        const auto bytes = bios_image(r.length);
        test::write_bytes(bios, bytes);
        EXPECT_EQ(on(""), r.result);
        if (r.result == 0) {
            EXPECT_EQ(peek(0x8000), bytes[r.first]);
            EXPECT_EQ(peek(0x9FFF), bytes[r.first + 0x1FFF]);
            // No card.
            EXPECT_EQ(peek(0xDF12), 0x0E);
        } else {
            EXPECT_FALSE(mmc64_enabled());
        }
        // Switching off must succeed after a refused file too. It makes the next row start from a
        // cartridge that is off.
        ASSERT_EQ(resource_assign_int("MMC64", 0), 0);
        c64_machine_run::frames(1);
    }
}

TEST_F(Mmc64, ABlockReadFramesItsDataByTheReadTriggerMode)
{
    test::write_bytes(bios, bios_image(8192));
    test::write_bytes(card, card_image(2048));
    ASSERT_EQ(on(card), 0);
    EXPECT_EQ(peek(0xDF12), 0x06) << "a writable card";
    struct row {
        std::uint8_t control;
        std::vector<std::uint8_t> before;  // then the data bytes
        std::size_t data;
        std::vector<std::uint8_t> after;
    };
    // With control 0x40 the stream is two 0xFE and all 512 data bytes. With 0x00 it is one 0xFE
    // and 511 data bytes: card byte 1023, which would be 254, is not delivered, and the next read
    // gives 0.
    const row rows[] = {
        {0x40, {0xFE, 0xFE}, 512, {0, 1, 0, 0, 0}},
        {0x00, {0xFE}, 511, {0, 1, 1, 1}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(int(r.control));
        poke(0xDF11, r.control);
        // A lone $FF after $FF empties the command buffer; the third starts the command.
        spi({0xFF, 0xFF, 0xFF, 0x51, 0x00, 0x00, 0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});
        for (std::uint8_t b : r.before) {
            EXPECT_EQ(peek(0xDF10), b);
        }
        // Each peek takes the next byte of the stream, so these loops must run in this order and
        // without extra reads. Mismatches are counted to give one failure instead of up to 512.
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < r.data; ++i) {
            wrong += peek(0xDF10) != card_byte(512 + i);
        }
        EXPECT_EQ(wrong, 0u);
        for (std::uint8_t b : r.after) {
            EXPECT_EQ(peek(0xDF10), b);
        }
    }
}

TEST_F(Mmc64, ABlockWriteStaysInsideTheImageAndAProtectedCardIsNeverWritten)
{
    struct row {
        const char *what;
        int read_only;
        std::uint32_t address;
        std::size_t changed_from, changed_to;  // the bytes that take the written value
    };
    // The card has 1024 bytes and a block 512. A block at 768 would end at 1280, so only its first
    // 256 bytes land, in 768 to 1023; one at 4096 changes nothing.
    const row rows[] = {
        {"inside", 0, 512, 512, 1024},
        {"across the end", 0, 768, 768, 1024},
        {"past the end", 0, 4096, 0, 0},
        {"write protected", 1, 0, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        test::write_bytes(bios, bios_image(8192));
        const auto before = card_image(1024);
        test::write_bytes(card, before);
        ASSERT_EQ(on(card), 0);
        // Protection is set with the card already attached, and the status register must follow at
        // once: 1 << 4 is bit 4, 0x10.
        ASSERT_EQ(resource_assign_int("MMC64_RO", r.read_only), 0);
        EXPECT_EQ(peek(0xDF12) & 0x10, r.read_only << 4);
        // The address goes out most significant byte first, so 768 is sent as 00 00 03 00.
        spi({0xFF, 0x58, static_cast<std::uint8_t>(r.address >> 24), static_cast<std::uint8_t>(r.address >> 16),
             static_cast<std::uint8_t>(r.address >> 8), static_cast<std::uint8_t>(r.address), 0xFF, 0xFF, 0xFF,
             0xFF});
        // 0xFE marks the start of the data; the 512 bytes after it are the block.
        spi({0x00, 0xFE});
        for (int i = 0; i < 512; ++i) {
            poke(0xDF10, 0xEE);
        }
        // Two bytes take the checksum's place after the data. They are constants not computed from
        // the block, and the write must finish all the same.
        spi({0x12, 0x34});
        // These answers are the same in all four rows, even where nothing is stored, so only the
        // file comparison below tells a dropped write from a real one.
        EXPECT_EQ(peek(0xDF10), 0xFF) << "the write finished";
        EXPECT_EQ(peek(0xDF10), 0x00);
        ASSERT_EQ(resource_assign_int("MMC64", 0), 0);
        c64_machine_run::frames(1);
        auto after = test::file_bytes(card);
        // The size is asserted first because the loop indexes before with positions in after.
        ASSERT_EQ(after.size(), before.size()) << "the host file keeps its size";
        for (std::size_t i = 0; i < after.size(); ++i) {
            const bool changed = i >= r.changed_from && i < r.changed_to;
            ASSERT_EQ(after[i], changed ? 0xEE : before[i]) << i;
        }
        ASSERT_EQ(resource_assign_int("MMC64_RO", 0), 0);
    }
}

// While it lives, files are opened with the rights of an unprivileged user (root's would open any file).
struct unprivileged_files {
    // Stays -1 unless the constructor changed the user, so for a user other than root the
    // destructor does nothing.
    int previous = -1;
    unprivileged_files()
    {
        if (geteuid() == 0) {
            // setfsuid changes only the id used for file access, and only for the calling thread;
            // it returns the previous id, which the destructor puts back.
            previous = setfsuid(65534);
        }
    }
    ~unprivileged_files()
    {
        if (previous >= 0) {
            setfsuid(static_cast<uid_t>(previous));
        }
    }
    // A copy would put the old id back a second time, possibly while the first object still needs
    // the lowered rights.
    unprivileged_files(const unprivileged_files &) = delete;
    unprivileged_files &operator=(const unprivileged_files &) = delete;
};

TEST_F(Mmc64, ACardFileThatCannotBeWrittenIsUsedReadOnlyAndStaysUnchanged)
{
    test::write_bytes(bios, bios_image(8192));
    const auto before = card_image(1024);
    test::write_bytes(card, before);
    // Others need read and search rights on the folder, or the unprivileged user could not reach
    // the files at all and the test would see no card instead of a protected one.
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(card, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(bios, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    {
        // The block limits the lowered rights to the attach; the checks and the clean-up below run
        // with the original ones.
        unprivileged_files nobody;
        ASSERT_EQ(on(card), 0);
    }
    EXPECT_EQ(peek(0xDF12) & 0x18, 0x10) << "a card, write protected";
    EXPECT_EQ(resource_assign_int("MMC64_RO", 0), -1);
    int read_only = 0;
    resource_fetch_int("MMC64_RO", &read_only);
    EXPECT_EQ(read_only, 1);
    spi({0xFF, 0x58, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE});
    // 514 is the 512 data bytes plus the two checksum bytes.
    for (int i = 0; i < 514; ++i) {
        poke(0xDF10, 0x11);
    }
    EXPECT_EQ(peek(0xDF10), 0xFF);
    // Block reads still serve the card.
    poke(0xDF11, 0x00);
    spi({0xFF, 0x51, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(peek(0xDF10), 0xFE);
    EXPECT_EQ(peek(0xDF10), before[0]);
    EXPECT_EQ(peek(0xDF10), before[1]);
    ASSERT_EQ(resource_assign_int("MMC64", 0), 0);
    c64_machine_run::frames(1);
    EXPECT_EQ(test::file_bytes(card), before);
    fs::permissions(card, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Mmc64, OnlyARegularFileIsACard)
{
    test::write_bytes(bios, bios_image(8192));
    const std::string fifo = tmp.file("card.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, and /dev/zero has no end. Attaching
    // must still return 0 for each name, with status bit 3 set for no card.
    for (const std::string &name : {fifo, std::string("/dev/zero"), tmp.path().string()}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(on(name), 0);
        EXPECT_EQ(peek(0xDF12) & 0x08, 0x08) << "no card";
        // A block read without a card frames zeros.
        poke(0xDF11, 0x00);
        spi({0xFF, 0x51, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
        EXPECT_EQ(peek(0xDF10), 0xFE);
        EXPECT_EQ(peek(0xDF10), 0x00);
        ASSERT_EQ(resource_assign_int("MMC64", 0), 0);
        c64_machine_run::frames(1);
    }
}

TEST_F(Mmc64, TheUnlockSequenceHidesTheCartridgeUntilItIsWokenAgain)
{
    test::write_bytes(bios, bios_image(8192));
    ASSERT_EQ(on(""), 0);
    // Stored straight into the RAM array under the BIOS. From here a peek of $8000 tells which is
    // mapped: 0x3C is RAM, 0xA5 the BIOS.
    c64mem_ram[0x8000] = 0x3C;
    const std::uint8_t bios_first = peek(0x8000);
    ASSERT_NE(bios_first, 0x3C);
    EXPECT_EQ(peek(0xDF13), 0x64);
    poke(0xDF11, 0x02);
    // Control bit 1 changes what $DF13 reads, from 0x64 to 0x01.
    EXPECT_EQ(peek(0xDF13), 0x01);
    // Bit 7 without the unlock does not disable.
    poke(0xDF11, 0x80);
    EXPECT_EQ(peek(0xDF11), 0x00);
    // 0x55 then 0xAA at $DF13 is the unlock; the same store of 0x80 that had no effect above now
    // sticks and uncovers the RAM.
    poke(0xDF13, 0x55);
    poke(0xDF13, 0xAA);
    poke(0xDF11, 0x80);
    EXPECT_EQ(peek(0xDF11), 0x80);
    EXPECT_EQ(peek(0x8000), 0x3C);
    poke(0xDF11, 0x01);
    EXPECT_EQ(peek(0xDF11), 0x80) << "ignored while disabled";
    // 0x0A then 0x1C wakes the cartridge. Control then reads 0, so neither bit 7 nor the 0x01
    // stored while disabled is left over.
    poke(0xDF13, 0x0A);
    poke(0xDF13, 0x1C);
    EXPECT_EQ(peek(0xDF11), 0x00);
    EXPECT_EQ(peek(0x8000), bios_first);
    // Bit 0 switches the BIOS off.
    poke(0xDF11, 0x01);
    EXPECT_EQ(peek(0x8000), 0x3C);
}

TEST_F(Mmc64, FlashWritesNeedTheJumperAndAreWrittenBackWhenAllowed)
{
    const auto original = bios_image(8194);
    struct row {
        int jumper;
        int bios_write;
        bool flashed;
        bool written;
    };
    const row rows[] = {{1, 1, true, true}, {1, 0, true, false}, {0, 1, false, false}};
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "jumper " << r.jumper << ", bios_write " << r.bios_write);
        // Rewritten for each row, since the first row leaves 0x42 in the file and the later ones
        // expect the original byte.
        test::write_bytes(bios, original);
        ASSERT_EQ(resource_assign_int("MMC64_flashjumper", r.jumper), 0);
        ASSERT_EQ(resource_assign_int("MMC64_bios_write", r.bios_write), 0);
        ASSERT_EQ(on(""), 0);
        EXPECT_EQ(peek(0xDF12) & 0x20, r.jumper << 5);
        // Set in the row without the jumper too, so there the missing jumper alone keeps the store
        // out. $8010 is file byte 0x12 because of the load address; it starts as 0xB7.
        poke(0xDF11, 0x10);
        poke(0x8010, 0x42);
        EXPECT_EQ(peek(0x8010), r.flashed ? 0x42 : original[2 + 0x10]);
        ASSERT_EQ(resource_assign_int("MMC64", 0), 0);
        c64_machine_run::frames(1);
        auto saved = test::file_bytes(bios);
        ASSERT_EQ(saved.size(), original.size());
        EXPECT_EQ(saved[2 + 0x10], r.written ? 0x42 : original[2 + 0x10]);
        EXPECT_EQ(saved[0], original[0]) << "the load address stays";
    }
}

TEST(Mmc64Program, TheStandInBiosReadsTheCardAndHidesItself)
{
    REQUIRE_ROMS(dir);
    test::TempDir tmp;
    const std::string card = tmp.file("card.img");
    test::write_bytes(card, card_image(4096));
    const std::string bios = test::asm_fixture("mmc64bios").string();
    struct row {
        const char *card;
        const char *verdict;
    };
    const row rows[] = {{card.c_str(), "MMC64 OK"}, {"", "MMC64 FAIL 01"}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.card);
        // The quotes keep the empty card name of the second row as an argument; without them
        // -mmc64 would directly follow -mmc64image. The exit code is 0 in both rows, so the
        // verdict comes from the screen text.
        auto out = test::ktr_run("c64 --roms " + dir + " --frames 150 --warp --screen -- -mmc64bios " +
                                 bios + " -mmc64image '" + r.card + "' -mmc64");
        EXPECT_EQ(out.exit_code, 0) << out.out;
        EXPECT_NE(out.out.find(r.verdict), std::string::npos) << out.out;
    }

    // The real program runs the same BIOS against the card.
    test::keep_user_files_in(tmp.path());
    auto run = test::program_start(test::bin_program("ktr"),
                                   {"-console", "-mmc64bios", bios, "-mmc64image", card, "-mmc64", "-directory",
                                    dir + "/C64;" + dir + "/DRIVES;$$", "-sounddev", "dummy"},
                                   tmp.path() / "run.out");
    // The result is kept and checked only after program_end, so the program is ended whether or
    // not the text appeared.
    const bool seen = test::program_wait_for(run, "disabling MMC64");
    test::program_end(run);
    EXPECT_TRUE(seen) << run.text;
    // The logged command is a block read at 0x00000200, byte 512 of the card.
    EXPECT_NE(run.text.find("Executing CMD ff 51 00 00 02 00 ff ff ff"), std::string::npos) << run.text;
    EXPECT_EQ(test::file_bytes(card), card_image(4096));
}

} // namespace
} // namespace ktr
