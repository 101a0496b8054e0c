// Tests of the settings file: reading our section, bad lines, writing with foreign sections and the backup.
#include "core/resources_file.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/resources.h"
#include "tests/support/test_support.h"

namespace {

using namespace ktr;

int rate = 0;
int speed = 0;
// Owned copy of the last text: set_text allocates it with strdup, and TearDown frees it.
char *log_name = nullptr;

// Writes through the row's last field, so a row using this setter must pass the address of its
// variable there.
int set_int(int v, void *p) { *static_cast<int *>(p) = v; return 0; }
// Refuses negative values before storing, which gives the tests a line that parses well but is
// rejected.
int set_speed(int v, void *) { if (v < 0) return -1; speed = v; return 0; }
int set_text(const char *v, void *)
{
    free(log_name);
    log_name = v != nullptr ? strdup(v) : nullptr;
    return 0;
}

// An empty row ends the table. The order of rows matters too: saved files list the integers in
// this order, followed by the text setting.
const resource_int_decl ints[] = {
    {"SoundSampleRate", 44100, 0, 0, &rate, set_int, &rate},
    {"Speed", 100, 0, 0, &speed, set_speed, nullptr},
    {},
};
const resource_string_decl strs[] = {{"LogFileName", "", 0, nullptr, &log_name, set_text, nullptr}, {}};

std::string slurp(const std::string &name)
{
    // Binary mode keeps CR LF intact, so line endings can be compared exactly.
    std::ifstream f(name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write(const std::string &name, const std::string &text)
{
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // code under test opens the file.
    std::ofstream(name, std::ios::binary) << text;
}

class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resource_setup("C64");
        resource_declare_ints(ints);
        resource_declare_strings(strs);
        resource_apply_factory_all();
        ini = dir.file("zelk.ini");
    }
    void TearDown() override
    {
        resource_teardown();
        free(log_name);
        // The null matters: the next SetUp applies the factory text through set_text, which would
        // otherwise free the old pointer a second time.
        log_name = nullptr;
    }
    ktr::test::TempDir dir;
    std::string ini;
};

TEST_F(SettingsFileTest, ReadsOurSectionOnlyWithTrimmingAndQuotes)
{
    // Section names must match exactly, so [C64DTV] and [c64] are passed over, while setting names
    // ignore case. Only the outer quotes are removed from a value, and the next header ends the
    // section.
    write(ini, "[C64DTV]\r\nSpeed=5\r\n[c64]\r\nSpeed=6\r\n[C64]\r\n  speed=150  \r\n"
               "LogFileName=\"my \"x\" file\"\r\n\r\n[Other]\r\nSpeed=7\r\n");
    EXPECT_EQ(resource_load_config(ini.c_str()), 0);
    EXPECT_EQ(speed, 150);
    EXPECT_STREQ(log_name, "my \"x\" file");

    write(ini, "[C64]\nLogFileName=abc\nSoundSampleRate=-8\n");
    EXPECT_EQ(resource_load_config(ini.c_str()), 0);
    EXPECT_STREQ(log_name, "abc");
    EXPECT_EQ(rate, -8);
    // A lone quote reads as an empty text, not as an error.
    write(ini, "[C64]\nLogFileName=\"\n");
    EXPECT_EQ(resource_load_config(ini.c_str()), 0);
    EXPECT_STREQ(log_name, "");
}

TEST_F(SettingsFileTest, MissingFileOrSection)
{
    EXPECT_EQ(resource_load_config(dir.file("none.ini").c_str()), -1);
    write(ini, "[C64DTV]\nSpeed=5\n");
    // A file that lacks our section gives -3, distinct from -1 for a file that cannot be opened;
    // the settings keep their values.
    EXPECT_EQ(resource_load_config(ini.c_str()), -3);
    EXPECT_EQ(speed, 100);
}

TEST_F(SettingsFileTest, BadLinesAreReportedAndGoodLinesKept)
{
    // Four lines fail: one without '=', one with a space before '=', one with an unknown name, and
    // one that set_speed refuses. The result is -2, yet loading runs to the end.
    write(ini, "[C64]\nSpeed=20\nnonsense\nSpeed =3\nNoSuch=1\nSoundSampleRate=22050\nSpeed=-1\n");
    EXPECT_EQ(resource_load_config(ini.c_str()), -2);
    EXPECT_EQ(speed, 20);      // the refused line changed nothing
    EXPECT_EQ(rate, 22050);    // lines after the bad ones still apply
}

TEST_F(SettingsFileTest, LongLinesAreReadWhole)
{
    // The Speed line after the 3000-character value shows that reading resumes at the correct
    // line.
    std::string value(3000, 'a');
    write(ini, "[C64]\nLogFileName=\"" + value + "\"\nSpeed=9\n");
    EXPECT_EQ(resource_load_config(ini.c_str()), 0);
    EXPECT_EQ(std::string(log_name), value);
    EXPECT_EQ(speed, 9);
}

TEST_F(SettingsFileTest, WriteKeepsOtherSectionsAndTheBackup)
{
    // Our section is rewritten from the store at its old place, so Old=2 disappears. Foreign
    // sections are kept, though blanks around a line are trimmed, as in "  [First]  ".
    const std::string original = "  [First]  \r\nA=1\r\n[C64]\r\nSpeed=1\r\nOld=2\r\n[C64DTV]\r\nSpeed=3\r\n";
    write(ini, original);
    resource_assign_int("Speed", 75);
    resource_assign_string("LogFileName", "x.log");
    ASSERT_EQ(resource_save_config(ini.c_str()), 0);
    EXPECT_EQ(slurp(ini), "[First]\r\nA=1\r\n[C64]\r\nSoundSampleRate=44100\r\nSpeed=75\r\n"
                          "LogFileName=\"x.log\"\r\n\r\n[C64DTV]\r\nSpeed=3\r\n");
    std::string backup = ini;
    // The backup name is the file name with its last character replaced: zelk.ini becomes
    // zelk.in~.
    backup.back() = '~';
    EXPECT_EQ(slurp(backup), original);

    // Writing twice leaves the backup holding the previous file; the read gives back what was written.
    std::string first = slurp(ini);
    resource_assign_int("Speed", 80);
    ASSERT_EQ(resource_save_config(ini.c_str()), 0);
    EXPECT_EQ(slurp(backup), first);
    // Changing the value in memory first proves that the 80 comes from the file.
    resource_assign_int("Speed", 1);
    EXPECT_EQ(resource_load_config(ini.c_str()), 0);
    EXPECT_EQ(speed, 80);
    EXPECT_STREQ(log_name, "x.log");
}

TEST_F(SettingsFileTest, WriteWithoutOurSectionAppendsItAndNewFileHasOnlyIt)
{
    write(ini, "[C64DTV]\nSpeed=3\n");
    ASSERT_EQ(resource_save_config(ini.c_str()), 0);
    // Foreign lines written with a bare LF come back with CR LF, and our section follows them at
    // the end.
    EXPECT_EQ(slurp(ini), "[C64DTV]\r\nSpeed=3\r\n[C64]\r\nSoundSampleRate=44100\r\nSpeed=100\r\nLogFileName=\"\"\r\n\r\n");

    std::string fresh = dir.file("fresh.ini");
    ASSERT_EQ(resource_save_config(fresh.c_str()), 0);
    EXPECT_EQ(slurp(fresh), "[C64]\r\nSoundSampleRate=44100\r\nSpeed=100\r\nLogFileName=\"\"\r\n\r\n");
}

TEST_F(SettingsFileTest, UnwritableFileIsRefused)
{
    // Root may write to a read-only file, so the refusal could not be provoked.
    if (geteuid() == 0) {
        GTEST_SKIP() << "running as root: file permissions are not enforced";
    }
    write(ini, "[C64]\nSpeed=1\n");
    chmod(ini.c_str(), 0444);
    EXPECT_EQ(resource_save_config(ini.c_str()), -6);
    EXPECT_EQ(slurp(ini), "[C64]\nSpeed=1\n");
}

TEST_F(SettingsFileTest, FormatEntry)
{
    // The entry uses the declared spelling of the name, puts quotes around texts only, and ends
    // with the given second argument. An unknown name yields no value.
    EXPECT_EQ(resource_format_entry("speed", "").value(), "Speed=100");
    EXPECT_EQ(resource_format_entry("LogFileName", "\r\n").value(), "LogFileName=\"\"\r\n");
    EXPECT_FALSE(resource_format_entry("Nothing", ""));
}

} // namespace
