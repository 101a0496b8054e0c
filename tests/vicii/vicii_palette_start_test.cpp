// Starting never fails on a palette: an external palette that cannot be read (no file, too few entries)
// is reported with its reason and the machine starts with its computed colours. The C64DTV comes with
// no 256-entry palette file, so its external-palette option alone must start it; the C64 starts when a
// palette chosen in its settings file has gone.
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The settings folder of the programs started meanwhile; the one before comes back at the end.
class settings_folder {
public:
    explicit settings_folder(const fs::path &folder)
    {
        const char *old = std::getenv("XDG_CONFIG_HOME");
        had_ = old != nullptr;
        old_ = had_ ? old : "";
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    }
    ~settings_folder()
    {
        if (had_) {
            setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
    }
    settings_folder(const settings_folder &) = delete;
    settings_folder &operator=(const settings_folder &) = delete;

private:
    bool had_ = false;
    std::string old_;
};

TEST(PaletteAtStartUp, AnExternalPaletteThatCannotBeReadLeavesTheComputedColours)
{
    auto kernal = ktr::test::shared_file("roms/cbm/C64/kernal");
    if (!kernal) {
        GTEST_SKIP() << "the cbm ROM set is not in the shared folder";
    }
    const std::string roms = kernal->parent_path().parent_path().string();
    ktr::test::TempDir dir;
    const std::string short_palette = dir.file("two.vpl");
    std::ofstream(short_palette) << "00 00 00 0\n11 11 11 0\n";
    const std::string gone = dir.file("gone.vpl");
    const struct {
        const char *what;
        const char *program;
        std::vector<std::string> args;
        std::string settings;               // the settings file, empty for none
        std::vector<std::string> reasons;  // logged before the start
    } cases[] = {
        {"the DTV's option alone", "ktrdtv", {"-VICIIextpal"}, "", {"Cannot load palette file `default'."}},
        {"the DTV with a 2-entry file",
         "ktrdtv",
         {"-VICIIextpal", "-VICIIpalette", short_palette},
         "",
         {"too few entries, 2 found, 256 expected.", "Cannot load palette file `" + short_palette + "'."}},
        {"the DTV's settings file",
         "ktrdtv",
         {},
         "[C64DTV]\r\nVICIIExternalPalette=1\r\nVICIIPaletteFile=\"" + gone + "\"\r\n",
         {"Cannot load palette file `" + gone + "'."}},
        {"the C64's settings file",
         "ktr",
         {},
         "[C64]\r\nVICIIExternalPalette=1\r\nVICIIPaletteFile=\"" + gone + "\"\r\n",
         {"Cannot load palette file `" + gone + "'."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ktr::test::TempDir home;
        fs::create_directories(home.path() / "ktr");
        if (!c.settings.empty()) {
            std::ofstream(home.path() / "ktr" / "zelk.ini", std::ios::binary) << c.settings;
        }
        const settings_folder folder(home.path());
        std::vector<std::string> args = {"-console", "-sounddev", "dummy", "-directory",
                                         roms + "/C64;" + roms + "/DRIVES;$$"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ktr::test::program_run run =
            ktr::test::program_start(ktr::test::bin_program(c.program), args, home.path() / "out.txt");
        ASSERT_GT(run.pid, 0);
        const bool started = ktr::test::program_wait_for(run, "Main CPU: RESET.");
        ktr::test::program_end(run);
        EXPECT_TRUE(started) << run.text;
        for (const std::string &reason : c.reasons) {
            EXPECT_NE(run.text.find(reason), std::string::npos) << reason << " in\n" << run.text;
        }
        EXPECT_NE(run.text.find("Using the computed palette of "), std::string::npos) << run.text;
        EXPECT_EQ(run.text.find("Cannot load palette.\n"), std::string::npos) << run.text;
        EXPECT_EQ(run.text.find("not valid"), std::string::npos) << run.text;
    }
}

} // namespace
