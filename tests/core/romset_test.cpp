// Tests of ROM sets: set files found along the system-file path, the set archive file with its
// parse errors, activation, and save/load round trips.
#include "core/romset.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/lib.h"
#include "core/log.h"
#include "core/resources.h"
#include "core/sysfile.h"
#include "host/winhost.h"
#include "tests/support/test_support.h"

namespace {

using namespace ktr;

// ROM settings as the machine declares them; the setters record what was "loaded".
char *kernal_name = nullptr;
char *basic_name = nullptr;
char *chargen_name = nullptr;
char *dos_1541 = nullptr;
// These flags decide which ROM settings go into a written set file; they start out matching the
// factory values declared below.
int flag_kernal = 1, flag_basic = 0, flag_chargen = 0, flag_1541 = 0;
int kernal_rev = 0;
// Values in the order set_rom received them, so a test can check both which ROMs were set and in
// what sequence.
std::vector<std::string> loaded;

int set_rom(const char *value, void *param)
{
    // The parameter is the address of the owning pointer, not the pointer itself, because the old
    // text is replaced by a new one.
    util_replace_string(static_cast<char **>(param), value);
    loaded.emplace_back(value);
    return 0;
}

int set_flag(int value, void *param)
{
    *static_cast<int *>(param) = value;
    return 0;
}

const resource_string_decl rom_strings[] = {
    {"ChargenName", "chargen", RES_EVENT_NO, nullptr, &chargen_name, set_rom, &chargen_name},
    {"KernalName", "kernal", RES_EVENT_NO, nullptr, &kernal_name, set_rom, &kernal_name},
    {"BasicName", "basic", RES_EVENT_NO, nullptr, &basic_name, set_rom, &basic_name},
    {"DosName1541", "dos1541", RES_EVENT_NO, nullptr, &dos_1541, set_rom, &dos_1541},
    {},
};
// A flag's name is "Romset" followed by the name of the ROM setting it governs. Only the kernal's
// flag is on by default. KernalRev is no flag; it gives the tests an integer to load from a set.
const resource_int_decl rom_ints[] = {
    {"RomsetChargenName", 0, RES_EVENT_NO, 0, &flag_chargen, set_flag, &flag_chargen},
    {"RomsetKernalName", 1, RES_EVENT_NO, 0, &flag_kernal, set_flag, &flag_kernal},
    {"RomsetBasicName", 0, RES_EVENT_NO, 0, &flag_basic, set_flag, &flag_basic},
    {"RomsetDosName1541", 0, RES_EVENT_NO, 0, &flag_1541, set_flag, &flag_1541},
    {"KernalRev", 0, RES_EVENT_NO, 0, &kernal_rev, set_flag, &kernal_rev},
    {},
};
// A null ends the list, and its order is the order of lines in written sets and archive entries.
const char *const rom_list[] = {"ChargenName", "KernalName", "BasicName", "DosName1541", nullptr};

void capture(const char *line, void *context)
{
    // The context is the fixture's lines vector, handed over when the sink is installed.
    static_cast<std::vector<std::string> *>(context)->emplace_back(line);
}

void write_text(const std::string &name, const std::string &text)
{
    // The stream closes on return, so the file is complete when the code under test reads it.
    std::ofstream f(name, std::ios::binary);
    f << text;
}

std::string read_text(const std::string &name)
{
    auto b = ktr::test::read_file_bytes(name);
    return {b.begin(), b.end()};
}

std::string setting(const char *name)
{
    // A name that cannot be fetched leaves this null and reads as an empty text.
    const char *v = nullptr;
    resource_fetch_string(name, &v);
    return v != nullptr ? v : "";
}

// Each test gets its own store, search path and temporary folder. Log output is captured in lines,
// which is how the tests check the messages.
class RomsetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resource_setup("C64");
        sysfile_setup("C64");
        ASSERT_EQ(sysfile_register_resources(), 0);
        ASSERT_EQ(romset_register_resources(), 0);
        ASSERT_EQ(resource_declare_strings(rom_strings), 0);
        ASSERT_EQ(resource_declare_ints(rom_ints), 0);
        ASSERT_EQ(resource_apply_factory_all(), 0);
        // With the temporary folder as the search directory, a bare name such as "jiffy.zrs" can
        // be found there.
        ASSERT_EQ(resource_assign_string("Directory", dir.path().c_str()), 0);
        romset_open_log();
        // Applying the factory values already ran set_rom for all four ROMs; clearing leaves only
        // what the test itself loads.
        loaded.clear();
        winhost_set_debug_sink(capture, &lines);
    }
    void TearDown() override
    {
        // The sink points into this object, so it is removed before the fixture goes away.
        winhost_set_debug_sink(nullptr, nullptr);
        romset_free_resources();
        resource_teardown();
        sysfile_free_resources();
        sysfile_teardown();
        log_close_all();
        for (char **p : {&kernal_name, &basic_name, &chargen_name, &dos_1541}) {
            heap_release(*p);
            *p = nullptr;
        }
    }
    bool logged(const std::string &text) const
    {
        for (const std::string &l : lines) {
            // A substring is enough, so whatever the log puts before or after the text does not
            // matter.
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    ktr::test::TempDir dir;
    std::vector<std::string> lines;
};

TEST_F(RomsetTest, SetFileFoundAlongThePathActivatesItsRoms)
{
    // Covers a quoted value, a bare value, an empty line that is skipped, and an integer setting.
    write_text(dir.file("jiffy.zrs"), "KernalName=\"jiffy.kernal\"\r\nBasicName=basic2\r\n\r\nKernalRev=3\r\n");
    EXPECT_EQ(romset_read_set_file("jiffy.zrs"), 0);
    EXPECT_EQ(setting("KernalName"), "jiffy.kernal");
    EXPECT_EQ(setting("BasicName"), "basic2");
    EXPECT_EQ(kernal_rev, 3);
    // Only the two named ROMs were set, in file order; the others were not touched.
    EXPECT_EQ(loaded, (std::vector<std::string>{"jiffy.kernal", "basic2"}));
    EXPECT_TRUE(logged("Loading ROM set from file 'jiffy.zrs'"));

    // Invalid and unknown lines are counted from 1; reading stops at a section header.
    write_text(dir.file("bad.zrs"), "KernalName=k2\nthis is no setting\nNoSuchRom=1\n[C64]\nBasicName=never\n");
    // The result 1 reports bad lines, but the good line before them has been applied.
    // BasicName=never sits behind the header, so basic2 from the first file remains.
    EXPECT_EQ(romset_read_set_file("bad.zrs"), 1);
    EXPECT_TRUE(logged("bad.zrs: Invalid resource specification at line 2."));
    EXPECT_TRUE(logged("bad.zrs: Unknown resource specification at line 3."));
    EXPECT_EQ(setting("KernalName"), "k2");
    EXPECT_EQ(setting("BasicName"), "basic2");

    EXPECT_EQ(romset_read_set_file("missing.zrs"), -1);
    EXPECT_TRUE(logged("Could not open file 'missing.zrs' for reading ("));
    // A null name gives the same -1 as a file that cannot be opened, with its own message.
    EXPECT_EQ(romset_read_set_file(nullptr), -1);
    EXPECT_TRUE(logged("ROM set filename is NULL!"));
}

TEST_F(RomsetTest, SetFileHoldsFlaggedSettingsAndRoundTrips)
{
    // Inner quotes are written as they are, without escaping. They survive because reading a set
    // file strips only the outer pair.
    resource_assign_string("KernalName", "my \"best\" kernal");
    resource_assign_string("BasicName", "mybasic");
    // The kernal's flag is on from the factory, so with this one exactly two of the four listed
    // ROMs are written.
    resource_assign_int("RomsetBasicName", 1);
    std::string base = dir.file("saved");
    // The name is given without an extension; writing adds ".zrs", while reading below needs the
    // full name.
    ASSERT_EQ(romset_write_set_file(base.c_str(), rom_list), 0);
    EXPECT_EQ(read_text(base + ".zrs"), "KernalName=\"my \"best\" kernal\"\r\nBasicName=\"mybasic\"\r\n");
    EXPECT_EQ(romset_set_as_text(rom_list), read_text(base + ".zrs"));

    // Both settings are overwritten first, so the values checked afterwards must come from the
    // file.
    resource_assign_string("KernalName", "other");
    resource_assign_string("BasicName", "other");
    ASSERT_EQ(romset_read_set_file((base + ".zrs").c_str()), 0);
    EXPECT_EQ(setting("KernalName"), "my \"best\" kernal");
    EXPECT_EQ(setting("BasicName"), "mybasic");

    // With the flag off the setting is left out.
    resource_assign_int("RomsetKernalName", 0);
    EXPECT_EQ(romset_set_as_text(rom_list), "BasicName=\"mybasic\"\r\n");

    EXPECT_EQ(romset_write_set_file(dir.file("no/such/folder/x").c_str(), rom_list), -1);
    EXPECT_TRUE(logged("Could not open file '"));
}

TEST_F(RomsetTest, ArchiveEntryActivation)
{
    // An entry is a name line, a "{" line, settings, and a "}" line. Comments, blank lines and
    // indentation are ignored. The faulty lines inside the second entry do not make reading fail.
    write_text(dir.file("a.zra"), "# my sets\n\nstock\n{\n\tKernalName=kernal\n}\n"
                                  "  quoted\n  {\n\tKernalName=\"a \"quoted\" name\"\n\tNoSetting=1\n\tno equals sign\n"
                                  "\tKernalRev=0x10\n\tKernalRev=7\n  }\n");
    // The 0 asks for reading only; no entry is activated.
    ASSERT_EQ(romset_archive_read_file(dir.file("a.zra").c_str(), 0), 0);
    ASSERT_EQ(romset_archive_size(), 2u);
    EXPECT_STREQ(romset_archive_entry_name(0), "stock");
    EXPECT_STREQ(romset_archive_entry_name(1), "quoted");
    EXPECT_EQ(romset_archive_entry_name(2), nullptr);

    resource_assign_string("KernalName", "x");
    EXPECT_EQ(romset_archive_activate("stock"), 0);
    EXPECT_EQ(setting("KernalName"), "kernal");
    // Every quote goes, integers convert like atoi, unknown names and lines without '=' are skipped.
    EXPECT_EQ(romset_archive_activate("quoted"), 0);
    EXPECT_EQ(setting("KernalName"), "a quoted name");
    // 0x10 converts to 0, since conversion stops at the x; the later line then sets 7, so lines
    // are applied in order.
    EXPECT_EQ(kernal_rev, 7);
    EXPECT_EQ(romset_archive_activate("Stock"), -1); // exact names
    EXPECT_EQ(romset_archive_activate("nothing"), -1);

    // RomsetArchiveActive activates a different name only.
    EXPECT_EQ(resource_assign_string("RomsetArchiveActive", "stock"), 0);
    // The active name was empty until now, so "stock" is a change and replaces the quoted entry's
    // kernal name.
    EXPECT_EQ(setting("KernalName"), "kernal");
    resource_assign_string("KernalName", "changed by hand");
    // Assigning the name already active does nothing, so the manual change is kept.
    EXPECT_EQ(resource_assign_string("RomsetArchiveActive", "stock"), 0);
    EXPECT_EQ(setting("KernalName"), "changed by hand");
    // An unknown entry name is accepted as a setting value, but no ROM setting changes.
    EXPECT_EQ(resource_assign_string("RomsetArchiveActive", "missing"), 0);
    EXPECT_EQ(setting("KernalName"), "changed by hand");

    // Reading with activate applies the first entry read.
    write_text(dir.file("b.zra"), "second\n{\nBasicName=b2\n}\n");
    ASSERT_EQ(romset_archive_read_file(dir.file("b.zra").c_str(), 1), 0);
    EXPECT_EQ(setting("BasicName"), "b2");
}

TEST_F(RomsetTest, ArchiveParseErrorsReportTheLine)
{
    // Entry name on line 7, followed by a line that is no "{".
    write_text(dir.file("bad.zra"), "good\n{\n\tKernalName=g\n}\n\n# next\nbroken\nKernalName=oops\n");
    EXPECT_EQ(romset_archive_read_file(dir.file("bad.zra").c_str(), 1), -1);
    EXPECT_TRUE(logged("Parse error at line 8"));
    // The entry completed before the error stays; nothing is activated.
    ASSERT_EQ(romset_archive_size(), 1u);
    EXPECT_STREQ(romset_archive_entry_name(0), "good");
    EXPECT_EQ(setting("KernalName"), "kernal");

    // End of file inside a block, and right after a name.
    lines.clear();
    write_text(dir.file("open.zra"), "good\n{\n\tKernalName=new\n");
    EXPECT_EQ(romset_archive_read_file(dir.file("open.zra").c_str(), 0), -1);
    EXPECT_TRUE(logged("Parse error at line 3"));
    write_text(dir.file("name.zra"), "\n\nlonely\n");
    EXPECT_EQ(romset_archive_read_file(dir.file("name.zra").c_str(), 0), -1);
    EXPECT_TRUE(logged("Parse error at line 3"));
    // The unfinished block did not touch the entry of that name.
    EXPECT_EQ(romset_archive_activate("good"), 0);
    // The archive still holds g from the first file; the new value from the open block was
    // discarded.
    EXPECT_EQ(setting("KernalName"), "g");

    EXPECT_EQ(romset_archive_read_file(dir.file("none.zra").c_str(), 0), -1);
    EXPECT_TRUE(logged("Could not open file '"));
}

TEST_F(RomsetTest, ArchiveSaveLoadRoundTrip)
{
    resource_assign_string("KernalName", "k1");
    resource_assign_string("DosName1541", "d \"1\"");
    // Archive entries ignore the Romset flags: all four listed settings are stored, though only
    // the kernal's flag is on.
    ASSERT_EQ(romset_archive_put_entry("first", rom_list), 0);
    // An unknown name in the list is left out of the entry without an error.
    const char *const short_list[] = {"KernalName", "NoSuchSetting", nullptr};
    // An entry keeps the values from the moment it was put, so this change shows in second and
    // third only.
    resource_assign_string("KernalName", "k2");
    ASSERT_EQ(romset_archive_put_entry("second", short_list), 0);
    ASSERT_EQ(romset_archive_put_entry("third", short_list), 0);
    // Putting an existing entry replaces its lines in place.
    resource_assign_string("KernalName", "k1b");
    ASSERT_EQ(romset_archive_put_entry("first", rom_list), 0);
    ASSERT_EQ(romset_archive_size(), 3u);
    // The replaced entry keeps index 0 and the size stays at 3, so no duplicate was added.
    EXPECT_STREQ(romset_archive_entry_name(0), "first");

    std::string text = romset_archive_as_text();
    EXPECT_EQ(text, "first\r\n{\r\n\tChargenName=\"chargen\"\r\n\tKernalName=\"k1b\"\r\n\tBasicName=\"basic\"\r\n"
                    "\tDosName1541=\"d \"1\"\"\r\n}\r\nsecond\r\n{\r\n\tKernalName=\"k2\"\r\n}\r\n"
                    "third\r\n{\r\n\tKernalName=\"k2\"\r\n}\r\n");
    std::string base = dir.file("sets");
    // As with set files, the extension is added on writing, here ".zra".
    ASSERT_EQ(romset_archive_write_file(base.c_str()), 0);
    EXPECT_EQ(read_text(base + ".zra"), text);

    EXPECT_EQ(romset_archive_drop_entry("second"), 0);
    EXPECT_EQ(romset_archive_drop_entry("second"), -1);
    // Dropping an entry moves the later ones down, so third goes from index 2 to 1.
    EXPECT_STREQ(romset_archive_entry_name(1), "third");
    EXPECT_EQ(romset_archive_drop_entry("first"), 0);
    EXPECT_EQ(romset_archive_drop_entry("third"), 0);
    // The archive has to be empty here; otherwise the text compared below could stem from the old
    // entries.
    ASSERT_EQ(romset_archive_size(), 0u);

    ASSERT_EQ(romset_archive_read_file((base + ".zra").c_str(), 0), 0);
    EXPECT_EQ(romset_archive_as_text(), text);
    // Placeholder values make sure that activation really sets both names.
    resource_assign_string("KernalName", "x");
    resource_assign_string("DosName1541", "x");
    ASSERT_EQ(romset_archive_activate("first"), 0);
    EXPECT_EQ(setting("KernalName"), "k1b");
    EXPECT_EQ(setting("DosName1541"), "d 1"); // quotes are dropped on activation

    // A file read again replaces the entries of the same names and keeps their places.
    write_text(dir.file("update.zra"), "second\n{\n\tKernalName=\"k3\"\n}\nfourth\n{\n}\n");
    ASSERT_EQ(romset_archive_read_file(dir.file("update.zra").c_str(), 0), 0);
    ASSERT_EQ(romset_archive_size(), 4u);
    EXPECT_STREQ(romset_archive_entry_name(1), "second");
    EXPECT_STREQ(romset_archive_entry_name(3), "fourth");
    ASSERT_EQ(romset_archive_activate("second"), 0);
    EXPECT_EQ(setting("KernalName"), "k3");
}

TEST_F(RomsetTest, SettingsAndTheirLimits)
{
    int v = -1;
    // The values up to here are the factory ones, before any assignment.
    resource_fetch_int("RomsetSourceFile", &v);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(setting("RomsetArchiveName"), "default");
    EXPECT_EQ(setting("RomsetFileName"), "default");
    EXPECT_EQ(setting("RomsetArchiveActive"), "");
    EXPECT_EQ(resource_assign_int("RomsetSourceFile", 0), 0);
    // Only 0 and 1 are in range. A value outside is refused, not clamped, so the 0 set just before
    // remains.
    EXPECT_LT(resource_assign_int("RomsetSourceFile", 2), 0);
    EXPECT_LT(resource_assign_int("RomsetSourceFile", -1), 0);
    resource_fetch_int("RomsetSourceFile", &v);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(resource_assign_string("RomsetFileName", "mine.zrs"), 0);
    EXPECT_EQ(setting("RomsetFileName"), "mine.zrs");
}

} // namespace
