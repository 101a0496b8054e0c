// ktrdtv's own dialogs reached through its menu write their choices to the settings file saved at
// exit: the program's start-up, menus and shutdown on the scripted back end in a child process (a
// test program of its own: the children start from a process without a machine).
#include "dtv/c64dtv.h"
#include "dtv/c64dtvflash.h"
#include "dtv/c64dtvsnapshot.h"
#include "tests/support/test_support.h"
#include "tests/win/scripted_program.h"
#include "win/uisettings_sheets.h"
#include "win/uisnapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ktr {
namespace {

// What ktrdtv's entry sets up for its machine before start-up.
void set_dtv_machine()
{
    uisnapshot_set_machine({c64dtv_snapshot_save_file, c64dtv_snapshot_load_file});
    ui_c64dtv_set_image_creator(create_blank_image);
    uirom_set_machine({c64dtv_romset_describe, c64dtv_romset_load_file, c64dtv_romset_save_file,
                       c64dtv_romset_archive_add});
}

constexpr int ROM_SETTINGS = 279;
constexpr int DTV_SETTINGS = 337;

class DtvSettingsWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::shared_file("roms/cbm/C64/kernal")) {
            GTEST_SKIP() << "no C64 ROMs in the shared folder";
        }
    }
    // ktrdtv with its settings saved at exit, the menu item chosen and its dialogs answered: the
    // settings file it left.
    std::string settings_after(int item, std::vector<test::dialog_step> steps)
    {
        test::scripted_run r;
        r.machine = &c64dtv_machine_ops;
        r.set_machine = set_dtv_machine;
        r.section = "C64DTV";
        r.settings = "DriveTrueEmulation=0\r\n";
        r.options = {"-saveres"};
        r.menu_items = {item};
        r.steps = std::move(steps);
        const test::scripted_result result = test::run_scripted(r, dir.path());
        EXPECT_EQ(result.exit_code, 0) << result.log;
        for (const std::string &f : result.failures) {
            ADD_FAILURE() << f;
        }
        return result.settings;
    }
    test::TempDir dir;
};

TEST_F(DtvSettingsWindow, TheDtvSettingsDialogSetsTheRevision)
{
    const std::string settings = settings_after(DTV_SETTINGS, {{"C64DTV Settings", [](test::dialog_person &p) {
                                                                    p.choose("DTV Revision", "DTV2");
                                                                    p.press("OK");
                                                                }}});
    EXPECT_NE(settings.find("DtvRevision=2"), std::string::npos) << settings;
}

TEST_F(DtvSettingsWindow, TheRomSheetsSourceChoiceIsSavedAtExit)
{
    const std::string settings = settings_after(ROM_SETTINGS, {{"ROM settings",
                                                                [](test::dialog_person &p) {
                                                                    p.press("Romset archive");
                                                                    p.page("Drive");
                                                                }},
                                                               {"ROM settings", [](test::dialog_person &p) { p.press("OK"); }}});
    EXPECT_NE(settings.find("RomsetSourceFile=0"), std::string::npos) << settings;
}

} // namespace
} // namespace ktr
