// Tests of the fliplist: ring order, removal, attaching the neighbours, and the list file (round trip, bad lines,
// files that are not fliplists, and saving that never leaves a cut file behind).
#include "media/fliplist.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/winhost.h"
#include "media/attach.h"
#include "tests/media/kernal_fixture.h"
#include "tests/media/vdrive_fixture.h"
#include "tests/support/program_run.h"

namespace ktr {
namespace {

using test::count_logged;
using test::logged;

// Lists the unit's names from the current entry onward. The names are copied into strings, so a
// result can still be compared after the ring has changed.
std::vector<std::string> ring(int unit)
{
    const char *names[16];
    const int n = fliplist_names(unit, names, 16);
    // The returned count is capped at 16, the size of the array, so that a larger count cannot
    // carry the range past its end.
    return std::vector<std::string>(names, names + std::min(n, 16));
}

std::string read_text(const std::string &path)
{
    // Stream iterators keep spaces and line ends, which the exact comparisons need. A file that
    // cannot be opened reads as an empty string.
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void write_text(const std::string &path, const std::string &text)
{
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the next call reads it. An existing file is cut and rewritten.
    std::ofstream(path) << text;
}

class FliplistTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fliplist is shut down after the modules are set up, so a test starts with empty
        // rings. Capture starts last, which keeps messages from the set-up out of the counts.
        test::KernalMachine::init_modules();
        fliplist_module_shutdown();
        test::start_log_capture();
    }
    void TearDown() override
    {
        test::stop_log_capture();
        attach_detach_disk_image_now(-1);
        fliplist_module_shutdown();
    }
    // Puts a name into the unit's ring without attaching anything: the first call makes it the
    // current image, which the second then takes. The name need not belong to an existing file.
    void add(unsigned unit, const std::string &name)
    {
        fliplist_set_current_image(unit, name.c_str());
        fliplist_add_current_image();
    }
    test::TempDir dir;
};

TEST_F(FliplistTest, NewestFirstStoredAndLoadedInOrder)
{
    fliplist_add_current_image();
    EXPECT_TRUE(ring(8).empty()) << "nothing attached yet";
    for (const char *name : {"one", "two", "three"}) {
        add(8, name);
    }
    add(9, "other");
    // Each added name becomes the current entry, ahead of the older ones, so adding one, two,
    // three reads back as three, two, one.
    EXPECT_EQ((std::vector<std::string>{"three", "two", "one"}), ring(8));
    EXPECT_EQ(1, count_logged("Adding `other' to fliplist[9]"));

    const std::string file = dir.file("list.zfl");
    // Unit -1 covers the units that have entries, here 8 and 9, each under its own UNIT line.
    ASSERT_EQ(0, fliplist_store_to_file(-1, file.c_str()));
    EXPECT_EQ("# Zelk fliplist file\n\nUNIT 8\nthree\ntwo\none\nUNIT 9\nother\n", read_text(file));

    // Emptying the rings first means that what is found after loading can only have come from the
    // file.
    fliplist_module_shutdown();
    ASSERT_EQ(0, fliplist_load_from_file(-1, file.c_str(), false));
    // Loading adds the lines in file order and each new one goes to the front, so a round trip
    // turns the order round: the file's three, two, one becomes one, two, three.
    EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), ring(8));
    EXPECT_EQ((std::vector<std::string>{"other"}), ring(9));

    // One unit only: the other unit's section is passed over.
    ASSERT_EQ(0, fliplist_store_to_file(8, file.c_str()));
    EXPECT_EQ("# Zelk fliplist file\n\nUNIT 8\none\ntwo\nthree\n", read_text(file));
    const std::string none = dir.file("none.zfl");
    EXPECT_EQ(0, fliplist_store_to_file(10, none.c_str()));
    EXPECT_FALSE(std::filesystem::exists(none)) << "an empty ring writes no file";
}

TEST_F(FliplistTest, RemovingEntries)
{
    // A null name stands for the current entry. An empty ring has none, so the call fails.
    EXPECT_EQ(-1, fliplist_remove_entry(8, nullptr));
    for (const char *name : {"a", "b", "c"}) {
        add(8, name);
    }
    EXPECT_EQ(0, fliplist_remove_entry(8, nullptr));
    EXPECT_EQ((std::vector<std::string>{"b", "a"}), ring(8)) << "the next entry becomes current";
    EXPECT_EQ(-1, fliplist_remove_entry(8, "zzz"));
    EXPECT_EQ(1, count_logged("Cannot remove `zzz'; not found in fliplist[8]"));
    // The removed entry is not the current one here, so b stays at the front.
    EXPECT_EQ(0, fliplist_remove_entry(8, "a"));
    EXPECT_EQ((std::vector<std::string>{"b"}), ring(8));
    EXPECT_EQ(0, fliplist_remove_entry(8, "b"));
    EXPECT_TRUE(ring(8).empty());
}

TEST_F(FliplistTest, NeighboursAreAttached)
{
    std::vector<std::string> disks;
    for (const char *id : {"ONE,01", "TWO,02"}) {
        // The disk is detached before its file is copied. The copy gets its name from the first
        // three characters of the ID, as in ONE.d64, and stays in the test's folder after d is
        // gone.
        test::VDriveDisk d(DISK_IMAGE_TYPE_D64, id, 8);
        d.detach();
        disks.push_back(dir.file(std::string(id, 3) + ".d64"));
        std::filesystem::copy_file(d.path(), disks.back());
    }
    resource_assign_int("FileSystemDevice8", 1);
    EXPECT_EQ(0, fliplist_attach_neighbour(8, true)) << "an empty ring attaches nothing";

    // What the attach layer attached last is what "add" takes.
    for (const std::string &disk : disks) {
        ASSERT_EQ(0, attach_disk_image(8, disk.c_str()));
        fliplist_add_current_image();
    }
    EXPECT_EQ((std::vector<std::string>{disks[1], disks[0]}), ring(8));
    // The flag chooses the direction, but in a ring of two both directions reach the same entry.
    // These calls therefore check the move and the attachment, not which way it went.
    EXPECT_EQ(0, fliplist_attach_neighbour(8, true));
    EXPECT_EQ(disks[0], ring(8).front());
    EXPECT_STREQ(disks[0].c_str(), attach_unit_image_name(8));
    EXPECT_EQ(0, fliplist_attach_neighbour(8, false));
    EXPECT_STREQ(disks[1].c_str(), attach_unit_image_name(8));

    fliplist_remove_entry(8, disks[0].c_str());
    // Detaching first makes the name checked below proof of a new attachment rather than a
    // leftover.
    attach_detach_disk_image_now(8);
    EXPECT_EQ(0, fliplist_attach_neighbour(8, true)) << "a ring of one re-attaches its entry";
    EXPECT_STREQ(disks[1].c_str(), attach_unit_image_name(8));
}

TEST_F(FliplistTest, LoadingKeepsWhatItCanRead)
{
    const std::string file = dir.file("list.zfl");
    // The names carry trailing blanks that must be stripped. UNIT 99 and UNIT ten are the two bad
    // unit lines, and names under them are dropped. The 2000-character line is skipped without
    // losing the "kept" that follows it.
    write_text(file, "# Zelk fliplist file\n\nfirst  \nsecond\nUNIT 99\nlost\nUNIT 9\n" + std::string(2000, 'x') +
                         "\nkept\t\n\nUNIT ten\nalso lost\n");
    ASSERT_EQ(0, fliplist_load_from_file(-1, file.c_str(), false));
    EXPECT_EQ((std::vector<std::string>{"second", "first"}), ring(8)) << "names before any unit go to unit 8";
    EXPECT_EQ(1, count_logged("Fliplist has inconsistent view for unit, assuming 8."));
    EXPECT_EQ((std::vector<std::string>{"kept"}), ring(9));
    EXPECT_EQ(2, count_logged("names no disk unit"));
    EXPECT_EQ(1, count_logged("longer than 1023 characters"));

    // Not a fliplist: refused, the rings stay.
    const std::string other = dir.file("other.txt");
    // The heading line is missing, which is enough for the file to be refused although its UNIT
    // section is well formed.
    write_text(other, "UNIT 8\nsomething\n");
    EXPECT_EQ(-1, fliplist_load_from_file(-1, other.c_str(), false));
    EXPECT_EQ(1, count_logged("File " + other + " is not a fliplist file"));
    EXPECT_EQ((std::vector<std::string>{"kept"}), ring(9));
    EXPECT_EQ(-1, fliplist_load_from_file(-1, dir.file("missing").c_str(), false));
    EXPECT_EQ(-1, fliplist_load_from_file(-1, dir.path().c_str(), false)) << "a folder is no list";
}

TEST_F(FliplistTest, SavingNeverLeavesACutFile)
{
    add(8, "disk");
    const std::string file = dir.file("list.zfl");
    write_text(file, "# Zelk fliplist file\n\nUNIT 8\nold\n");
    // The new list cannot be written beside the old one: the old file stays whole.
    std::filesystem::create_directory(file + ".new");
    // The directory occupies the name that the new list would be written under, so the store fails
    // before the old file is touched.
    EXPECT_EQ(-1, fliplist_store_to_file(8, file.c_str()));
    EXPECT_EQ("# Zelk fliplist file\n\nUNIT 8\nold\n", read_text(file));
    std::filesystem::remove(file + ".new");
    EXPECT_EQ(0, fliplist_store_to_file(8, file.c_str()));
    EXPECT_EQ("# Zelk fliplist file\n\nUNIT 8\ndisk\n", read_text(file));
    EXPECT_EQ(-1, fliplist_store_to_file(8, dir.file("no/such/folder/list.zfl").c_str()));
}

TEST_F(FliplistTest, TheSettingLoadsAChangedNameOnly)
{
    const std::string file = dir.file("list.zfl");
    write_text(file, "# Zelk fliplist file\n\nUNIT 10\nx\n");
    fliplist_set_name(file.c_str(), nullptr);
    EXPECT_EQ((std::vector<std::string>{"x"}), ring(10));
    // Removing the entry makes the ring differ from the file: a second load would bring x back and
    // show.
    fliplist_remove_entry(10, nullptr);
    fliplist_set_name(file.c_str(), nullptr);
    EXPECT_TRUE(ring(10).empty()) << "the same name does not load the file again";
}

// The program takes the list file from its option and loads it at start-up.
TEST(FliplistProgram, TheOptionLoadsTheList)
{
    auto kernal = test::shared_file("roms/cbm/C64/kernal");
    if (!kernal) {
        GTEST_SKIP() << "no C64 ROMs in the shared folder";
    }
    // Two steps up from C64/kernal lead to the folder that holds both C64 and DRIVES, the two
    // search paths given to the program.
    const std::string roms = kernal->parent_path().parent_path().string();
    test::TempDir dir;
    const std::string file = dir.file("games.zfl");
    // side1 is loaded last and so becomes current. With two entries, side2 is both its next and
    // its previous neighbour, as the awaited line says.
    write_text(file, "# Zelk fliplist file\n\nUNIT 8\nside2.d64\nside1.d64\n");
    test::program_run run = test::program_start(
        test::bin_program("ktr"),
        {"-console", "-directory", roms + "/C64;" + roms + "/DRIVES", "-sounddev", "dummy", "-flipname", file},
        dir.path() / "out.txt");
    EXPECT_TRUE(test::program_wait_for(run, "Unit 8 side1.d64 (n: side2.d64, p:side2.d64)"));
    test::program_end(run);
    EXPECT_NE(run.text.find("Fliplist[8] contains:"), std::string::npos) << run.text;
}

} // namespace
} // namespace ktr
