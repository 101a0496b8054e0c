// Tests of the settings dialogs and sheets on the scripted back end: for each dialog, the settings
// before, what the user does and how the dialog ends, and the settings (and their write order) after.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "c64/joystick.h"
#include "core/lib.h"
#include "core/machine.h"
#include "core/ram.h"
#include "core/resources.h"
#include "core/romset.h"
#include "host/hostui.h"
#include "host/hostui_script.h"
#include "host/rawnet.h"
#include "win/joyhost.h"
#include "win/keyfeed.h"
#include "win/uiwin_menu.h"
#include "win/c64ui.h"
#include "win/uisettings.h"
#include "win/uisettings_sheets.h"
#include "win/uiwin_fullscreen.h"

namespace ktr {
namespace {

using send_fn = std::function<void(hostui_dialog_event, int)>;
using script_fn = std::function<void(hostui_dialog &, const send_fn &)>;

// Settings declared for a test: every write through a setter is logged as "Name=value"; a value
// listed as refused makes the setter fail.
struct fake_settings {
    // Deques rather than vectors: the resource table is handed pointers into the elements, such as
    // names[i].c_str(), &ints[i] and &strings[i], and push_back on a deque leaves existing
    // elements where they are. A vector would move them when it grows, and the settings declared
    // earlier would then point at freed memory. The three grow together, so one index names a row
    // in each.
    std::deque<std::string> names;
    std::deque<int> ints;
    // Values of the string settings, owned on the heap. A row that declares an integer keeps a
    // null here, just to hold the common index, and TearDown releases what was stored.
    std::deque<char *> strings;
    // In order of arrival, since the tests compare the order of the writes as well as the values.
    // ints() and strings() empty it when they finish, so what remains was written after the last
    // declaration.
    std::vector<std::string> writes;
    // Maps a setting's name to the one value its setter turns down, as text, so 3 is listed as
    // "3". Fill it in after the setting is declared: the starting value goes through the same
    // setter, and refusing that one would fail the declaration.
    std::map<std::string, std::string> refused;
};
// The setters are plain functions that receive nothing but a row index, so they find the running
// test's settings through this pointer. SetUp sets it and TearDown clears it; a setter must not
// run outside that span.
fake_settings *fake = nullptr;

// Setter shared by the integer settings; param carries the row index packed by ints(). A refusal
// is decided before anything is stored, so a refused write leaves both the value and the log as
// they were. A write of the value already held is logged like any other, which lets the tests see
// a dialog store unchanged settings on OK.
int set_int(int value, void *param)
{
    const auto i = static_cast<std::size_t>(resource_param_int(param));
    const std::string &name = fake->names[i];
    if (fake->refused.count(name) != 0 && fake->refused[name] == std::to_string(value)) {
        return -1;
    }
    fake->ints[i] = value;
    fake->writes.push_back(name + "=" + std::to_string(value));
    return 0;
}

// The string counterpart of set_int, with the same rule that a refused value changes nothing. The
// value must not be null, as it is compared with and appended to a std::string.
int set_string(const char *value, void *param)
{
    const auto i = static_cast<std::size_t>(resource_param_int(param));
    const std::string &name = fake->names[i];
    if (fake->refused.count(name) != 0 && fake->refused[name] == value) {
        return -1;
    }
    util_replace_string(&fake->strings[i], value);
    fake->writes.push_back(name + "=" + value);
    return 0;
}

// Fixture for the dialog tests. The usual sequence is to declare settings, queue one answer per
// dialog run, call the dialog's function, then look at the settings and the write log. Several
// tests loop over cases and call TearDown and SetUp themselves at the top of each round. TearDown
// comes first there because the framework has already run SetUp, and its own final TearDown closes
// the last round.
class Sheets : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostui_reset();
        auto backend = std::make_unique<hostui_script_backend>();
        // Taken before the move, which leaves the unique_ptr empty. The fixture doesn't own the
        // back end, and every SetUp makes a new one, so queued answers, display modes and recorded
        // message boxes don't carry over from one round to the next.
        script = backend.get();
        hostui_set_backend(std::move(backend));
        resource_teardown();
        ASSERT_EQ(resource_setup("C64"), 0);
        // Set before any declaration, because ints() and strings() assign the starting values
        // through the setters, and those dereference this pointer.
        fake = &settings;
    }
    void TearDown() override
    {
        // The rows of earlier rounds stay in the deques and new ones are appended behind them, so
        // this loop meets the same slots again in later rounds. Setting each to null after its
        // release keeps a string from being released twice. It also leaves no stale pointer in a
        // slot that the resource table still refers to until the teardown below.
        for (char *&s : settings.strings) {
            heap_release(s);
            s = nullptr;
        }
        resource_teardown();
        hostui_reset();
        fake = nullptr;
    }
    // Declares integer settings and gives each its starting value through the setter, then empties
    // the log so that the test sees just what the dialog writes. A later call to ints() or
    // strings() empties it again. The ASSERTs leave this helper and not the calling test, though
    // the failure is still recorded.
    void ints(std::initializer_list<std::pair<const char *, int>> rows)
    {
        for (const auto &[name, value] : rows) {
            const std::size_t i = settings.names.size();
            settings.names.emplace_back(name);
            settings.ints.push_back(0);
            settings.strings.push_back(nullptr);
            // The name comes from the copy in the deque and not from the caller's pointer: some
            // callers pass c_str() of a temporary such as "Drive" + u + "Type", which is gone when
            // their statement ends. The empty second row ends the table.
            const resource_int_decl decl[] = {{settings.names[i].c_str(), value, RES_EVENT_NO, 0, &settings.ints[i],
                                               set_int, resource_param_of(static_cast<std::intptr_t>(i))},
                                              {}};
            ASSERT_EQ(resource_declare_ints(decl), 0);
            ASSERT_EQ(resource_assign_int(name, value), 0);
        }
        settings.writes.clear();
    }
    // Same steps as ints() for string settings. The value slot starts as null and is filled by the
    // assignment, through set_string.
    void strings(std::initializer_list<std::pair<const char *, const char *>> rows)
    {
        for (const auto &[name, value] : rows) {
            const std::size_t i = settings.names.size();
            settings.names.emplace_back(name);
            settings.ints.push_back(0);
            settings.strings.push_back(nullptr);
            const resource_string_decl decl[] = {{settings.names[i].c_str(), value, RES_EVENT_NO, nullptr,
                                                  &settings.strings[i], set_string,
                                                  resource_param_of(static_cast<std::intptr_t>(i))},
                                                 {}};
            ASSERT_EQ(resource_declare_strings(decl), 0);
            ASSERT_EQ(resource_assign_string(name, value), 0);
        }
        settings.writes.clear();
    }
    // One dialog run (one page visit of a sheet) answered by the script.
    void answer(script_fn s)
    {
        // The script is captured by copy because it runs later, when the dialog opens. The inner
        // function passes the script's events to the dialog's own procedure, the way a user's
        // action would reach it. Answers are taken in the order they were queued, so nested
        // dialogs and page visits need theirs queued in the order they open. A script that returns
        // without ending the dialog counts as Cancel.
        script->answer_dialog([s](hostui_dialog &d, hostui_dialog_proc proc, void *user) {
            s(d, [&](hostui_dialog_event e, int control) { proc(d, e, control, user); });
            return d.ended ? d.result : HOSTUI_IDCANCEL;
        });
    }
    // Sends the command without touching the control's state first, which suits buttons, page tabs
    // and boxes that the dialog toggles by itself. check() and choose() set the state and then
    // send the same command.
    static void click(hostui_dialog &d, const send_fn &send, int id)
    {
        send(hostui_dialog_event::command, id);
    }
    static void check(hostui_dialog &d, const send_fn &send, int id, int on)
    {
        d.set_check(id, on);
        send(hostui_dialog_event::command, id);
    }
    static void choose(hostui_dialog &d, const send_fn &send, int id, int index)
    {
        d.set_selection(id, index);
        send(hostui_dialog_event::command, id);
    }
    // Sends a change event after setting the text. Tests that call d.set_text or d.set_check
    // directly send no event, and so show that the dialog reads the control when the page is left
    // or OK is pressed.
    static void type(hostui_dialog &d, const send_fn &send, int id, const std::string &text)
    {
        d.set_text(id, text);
        send(hostui_dialog_event::change, id);
    }
    int get(const char *name)
    {
        // An unlikely starting value, so that a fetch that leaves v alone shows up as a failed
        // comparison instead of passing by chance.
        int v = -12345;
        resource_fetch_int(name, &v);
        return v;
    }
    std::string text(const char *name)
    {
        const char *t = nullptr;
        resource_fetch_string(name, &t);
        // A null string and an empty one look the same to the tests.
        return t != nullptr ? t : "";
    }

    hostui_script_backend *script = nullptr;
    fake_settings settings;
};

// The settings a test saw written, as one line: "Name=value Name=value".
std::string joined(const std::vector<std::string> &writes)
{
    std::string out;
    for (const std::string &w : writes) {
        // The separator goes in only when something is already there, so no writes at all give "",
        // which is what the Cancel cases compare with. The parentheses keep the choice apart from
        // the + w.
        out += (out.empty() ? "" : " ") + w;
    }
    return out;
}

// ---- Drive sheet ----

TEST_F(Sheets, DriveSheetWritesEachClickAtOnceAndEnablesTheModelsOptions)
{
    // clicks are control ids used in order on the chosen page. enabled and disabled name the
    // controls worth checking in that case, not the full state of the page; an empty list checks
    // nothing. checked is the drive type button that must be on at the end.
    struct drive_case {
        const char *what;
        int true_emulation;
        int iec9;
        int start_page;  // 0 unit 8, 1 unit 9
        std::vector<int> clicks;
        const char *written;  // the writes, joined by spaces
        std::vector<int> enabled;
        std::vector<int> disabled;
        int checked;
    };
    // The type buttons have the ids 117 to 131: 117 is on for the starting type 1541, 121 writes
    // 1571, 123 writes 1581 and 131 stands for no drive. In the fifth case the cable and the RAM
    // box both start at 0 and one click on each gives 1. The last case uses the second page, whose
    // unit is a real IEC device, and so ends at 131 in spite of true drive emulation.
    const drive_case cases[] = {
        {"trap idle writes 2", 1, 0, 0, {136}, "Drive8IdleMethod=2", {117, 132, 135, 141, 209}, {}, 117},
        {"skip cycles writes 1", 1, 0, 0, {137}, "Drive8IdleMethod=1", {}, {}, 117},
        {"a 1581 disables its options", 1, 0, 0, {123}, "Drive8Type=1581", {117, 123},
         {132, 133, 134, 135, 136, 137, 141, 209, 210, 211, 212, 213}, 123},
        {"a 1571 keeps cable and middle RAM", 1, 0, 0, {121}, "Drive8Type=1571", {132, 141, 210, 211},
         {135, 209, 212, 213}, 121},
        {"boxes are toggled, not read", 1, 0, 0, {141, 213}, "Drive8ParallelCable=1 Drive8RAMA000=1", {}, {}, 117},
        {"extend policy", 1, 0, 0, {134}, "Drive8ExtendImagePolicy=2", {}, {}, 117},
        {"no true drive emulation: None, all off", 0, 0, 0, {}, "", {}, {117, 118, 123, 131, 132, 135, 141, 209}, 131},
        {"a real IEC device on unit 9", 1, 1, 1, {}, "", {}, {117, 131, 132}, 131},
    };
    for (const drive_case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        ints({{"DriveTrueEmulation", c.true_emulation}, {"IECDevice9", c.iec9}});
        for (int unit = 8; unit <= 9; ++unit) {
            const std::string u = std::to_string(unit);
            // Nested calls with temporary names are fine here, since ints() copies the name before
            // the temporary dies. Both units get a full set of settings because a case may start
            // on either page.
            ints({{("Drive" + u + "Type").c_str(), 1541}});
            for (const char *s : {"ExtendImagePolicy", "IdleMethod", "ParallelCable", "RAM2000", "RAM4000", "RAM6000",
                                  "RAM8000", "RAMA000"}) {
                ints({{("Drive" + u + s).c_str(), 0}});
            }
        }
        std::map<int, bool> enabled;
        int checked = 0;
        // The sheet opens at unit 8. For unit 9 a first answer clicks the second page's tab, which
        // ends that page's run, and the answer queued after it then serves the new page.
        if (c.start_page == 1) {
            answer([](hostui_dialog &d, const send_fn &send) { click(d, send, UISET_PAGE_BASE + 1); });
        }
        answer([&](hostui_dialog &d, const send_fn &send) {
            for (int id : c.clicks) {
                check(d, send, id, 1);
            }
            // The state is copied out after the clicks and before Cancel, so that it can be
            // compared once the sheet has returned. With two type buttons on, the later one in the
            // dialog's list would be reported, and with none on, checked stays 0.
            for (const hostui_dialog::value &v : d.values) {
                enabled[v.id] = v.enabled;
                if (v.check != 0 && v.id >= 117 && v.id <= 131) {
                    checked = v.id;
                }
            }
            // Ends with Cancel on purpose: the writes expected above must have been made by the
            // clicks themselves and must outlast it.
            click(d, send, HOSTUI_IDCANCEL);
        });
        uidrive_settings_sheet(0);
        std::string written;
        for (const std::string &w : settings.writes) {
            written += (written.empty() ? "" : " ") + w;
        }
        EXPECT_EQ(written, c.written);
        // Looking up an id that the page doesn't hold yields false, so such an id fails in this
        // loop and passes in the next one.
        for (int id : c.enabled) {
            EXPECT_TRUE(enabled[id]) << id;
        }
        for (int id : c.disabled) {
            EXPECT_FALSE(enabled[id]) << id;
        }
        EXPECT_EQ(checked, c.checked);
    }
}

// ---- Video sheet ----

TEST_F(Sheets, VideoSheetStoresDecimalsRoundedAndThePaletteNameWithItsPath)
{
    // gamma is typed as a decimal and stored as thousandths. external_after is the flag that turns
    // on the palette file, and stays_open says whether OK left the sheet up.
    struct video_case {
        const char *what;
        const char *gamma;
        const char *palette;   // typed into the palette field (null: untouched)
        bool refuse_palette;
        bool stays_open;
        int gamma_after;
        int external_after;
    };
    // 1.2345 is 1234.5 thousandths and becomes 1235; 0.0004 is 0.4 and becomes 0. In the last case
    // the palette file is refused, yet gamma is 1000 and the external flag is 1 afterwards: both
    // are written before the file name, and the Cancel that follows doesn't take them back.
    const video_case cases[] = {
        {"1.2345 rounds half up", "1.2345", nullptr, false, false, 1235, 0},
        {"0.0004 is 0", "0.0004", nullptr, false, false, 0, 0},
        {"a typed name turns the external palette on", "1.000", "/home/u/pal/my.vpl", false, false, 1000, 1},
        {"a palette that cannot load keeps the sheet open", "1.000", "/missing.vpl", true, true, 1000, 1},
    };
    for (const video_case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        ints({{"ColorGamma", 880}, {"PALScanLineShade", 667}, {"PALBlur", 500}, {"PALMode", 1},
              {"VICIIExternalPalette", 0}, {"ColorTint", 1000}, {"PALOddLinePhase", 1250}, {"PALOddLineOffset", 750},
              {"ColorSaturation", 1000}, {"ColorContrast", 1000}, {"ColorBrightness", 1000}});
        strings({{"VICIIPaletteFile", "default"}});
        if (c.refuse_palette) {
            // Set after strings(), which has already stored "default". The entry would stay for
            // later rounds, as the rounds share one settings object; the case that uses it is the
            // last.
            settings.refused["VICIIPaletteFile"] = c.palette;
        }
        bool open_after_ok = false;
        std::string phase;
        // The sheet opens at its fullscreen page.
        answer([](hostui_dialog &d, const send_fn &send) { click(d, send, UISET_PAGE_BASE + 1); });
        answer([&](hostui_dialog &d, const send_fn &send) {
            // Read before the next line types over it. The field shows "N/A" although
            // PALOddLinePhase is declared with 1250.
            phase = d.text(336);
            type(d, send, 336, "7");
            type(d, send, 335, c.gamma);
            if (c.palette != nullptr) {
                type(d, send, 341, c.palette);
            }
            click(d, send, HOSTUI_IDOK);
            // Noted right after OK. When the refused palette keeps the sheet open, the script has
            // to close it with Cancel to end the run.
            open_after_ok = !d.ended;
            if (!d.ended) {
                click(d, send, HOSTUI_IDCANCEL);
            }
        });
        uivideo_settings_sheet(0, 0, -1);
        EXPECT_EQ(phase, "N/A");
        EXPECT_EQ(open_after_ok, c.stays_open);
        EXPECT_EQ(get("ColorGamma"), c.gamma_after);
        EXPECT_EQ(get("VICIIExternalPalette"), c.external_after);
        if (c.palette != nullptr && !c.refuse_palette) {
            EXPECT_EQ(text("VICIIPaletteFile"), c.palette);
        }
        EXPECT_EQ(script->boxes().size(), c.refuse_palette ? 1u : 0u);
    }
}

// Four page visits: gamma on the palette page, saturation on another page, back to the palette
// page, then OK. Each visit is a separate dialog run, so the typed text has to be kept by the
// sheet between them; 1.5 must be shown again on the return and must be stored as 1500, and 0.5 as
// 500.
TEST_F(Sheets, VideoPagesSwitchedKeepTheirValuesUntilOk)
{
    ints({{"ColorGamma", 880}, {"PALScanLineShade", 667}, {"PALBlur", 500}, {"PALMode", 1}, {"VICIIExternalPalette", 0},
          {"ColorTint", 1000}, {"PALOddLinePhase", 1250}, {"PALOddLineOffset", 750}, {"ColorSaturation", 1000},
          {"ColorContrast", 1000}, {"ColorBrightness", 1000}});
    strings({{"VICIIPaletteFile", "default"}});
    answer([](hostui_dialog &d, const send_fn &send) { click(d, send, UISET_PAGE_BASE + 1); });
    answer([](hostui_dialog &d, const send_fn &send) {
        type(d, send, 335, "1.5");
        click(d, send, UISET_PAGE_BASE + 3);
    });
    answer([](hostui_dialog &d, const send_fn &send) {
        type(d, send, 328, "0.5");
        click(d, send, UISET_PAGE_BASE + 1);
    });
    std::string gamma_shown;
    answer([&](hostui_dialog &d, const send_fn &send) {
        gamma_shown = d.text(335);
        click(d, send, HOSTUI_IDOK);
    });
    uivideo_settings_sheet(0, 0, -1);
    EXPECT_EQ(gamma_shown, "1.5");
    EXPECT_EQ(get("ColorGamma"), 1500);
    EXPECT_EQ(get("ColorSaturation"), 500);
    // Nothing was written before OK; the palette page goes first, in its own order.
    ASSERT_FALSE(settings.writes.empty());
    EXPECT_EQ(settings.writes.front(), "ColorGamma=1500");
    EXPECT_EQ(settings.writes[1], "VICIIExternalPalette=0");
}

// The page's lists depend on each other: the depth decides the sizes offered, and depth and size
// together decide the rates. Controls 278, 277 and 279 hold depth, size and rate, and 347 and 348
// are the two boxes. The five or seven settings are written together on OK, in a fixed order.
TEST_F(Sheets, FullscreenPageChoosesAListedModeAndWritesItsCopiesOnOk)
{
    struct fullscreen_case {
        const char *what;
        int bits, width, height, refresh;  // before
        std::vector<std::pair<int, int>> choices;  // (list, entry), then the boxes clicked (entry -1)
        int end;
        std::vector<std::string> depths, sizes, rates;  // the lists shown at the end
        const char *written;
    };
    const std::vector<std::string> rates_of_640x480x32{"Default", "60", "75"};
    // In the second case depth 8 isn't offered, so the first mode's 16 is taken. In the third,
    // entry 0 of list 278 selects 16 bits, where 800x600 doesn't exist, so the size falls to
    // 640x480 and the rate to Default, stored as 0. In the fourth, entry 2 of the rates is 75, and
    // the two box clicks turn VBLANKSync from 1 to 0 and the other setting from 0 to 1.
    const fullscreen_case cases[] = {
        {"a listed mode is kept and written in order", 32, 800, 600, 60, {}, HOSTUI_IDOK, {"16", "32"},
         {"640x480", "800x600"}, {"Default", "60"},
         "FullscreenDevice=0 FullscreenBitdepth=32 FullscreenWidth=800 FullscreenHeight=600 FullscreenRefreshRate=60 "
         "VBLANKSync=1 DXPrimarySurfaceRendering=0"},
        {"an unlisted depth takes the first mode's; no rate is Default", 8, 640, 480, 0, {}, HOSTUI_IDOK, {"16", "32"},
         {"640x480", "1024x768"}, {"Default"},
         "FullscreenDevice=0 FullscreenBitdepth=16 FullscreenWidth=640 FullscreenHeight=480 FullscreenRefreshRate=0 "
         "VBLANKSync=1 DXPrimarySurfaceRendering=0"},
        {"another depth re-chooses size and rate", 32, 800, 600, 60, {{278, 0}}, HOSTUI_IDOK, {"16", "32"},
         {"640x480", "1024x768"}, {"Default"},
         "FullscreenDevice=0 FullscreenBitdepth=16 FullscreenWidth=640 FullscreenHeight=480 FullscreenRefreshRate=0 "
         "VBLANKSync=1 DXPrimarySurfaceRendering=0"},
        {"size, rate and both boxes", 32, 800, 600, 0, {{277, 0}, {279, 2}, {347, -1}, {348, -1}}, HOSTUI_IDOK,
         {"16", "32"}, {"640x480", "800x600"}, rates_of_640x480x32,
         "FullscreenDevice=0 FullscreenBitdepth=32 FullscreenWidth=640 FullscreenHeight=480 FullscreenRefreshRate=75 "
         "VBLANKSync=0 DXPrimarySurfaceRendering=1"},
        {"Cancel writes nothing", 32, 800, 600, 0, {{277, 0}, {347, -1}}, HOSTUI_IDCANCEL, {"16", "32"},
         {"640x480", "800x600"}, rates_of_640x480x32, ""},
    };
    for (const fullscreen_case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        // The modes are given out of order to show how the lists are built. At 32 bits the sizes
        // are 640x480 and 800x600, each once. The rates of 640x480 appear as 60 and 75 although 75
        // comes first here. The 16-bit 640x480 mode has rate 0, which adds nothing beside
        // "Default".
        script->set_display_modes(
            {{640, 480, 16, 0}, {1024, 768, 16, 60}, {640, 480, 32, 75}, {800, 600, 32, 60}, {640, 480, 32, 60}});
        // Must follow set_display_modes, since SetUp has just installed a new back end, and must
        // precede the sheet, which offers what was listed here. The lists live outside the fixture
        // and are freed at the end of the round.
        fullscreen_enumerate();
        ints({{"FullscreenDevice", 0}, {"FullscreenBitdepth", c.bits}, {"FullscreenWidth", c.width},
              {"FullscreenHeight", c.height}, {"FullscreenRefreshRate", c.refresh}, {"VBLANKSync", 1},
              {"DXPrimarySurfaceRendering", 0}});
        std::vector<std::string> lists[3];
        answer([&](hostui_dialog &d, const send_fn &send) {
            EXPECT_EQ(d.find(276)->items, (std::vector<std::string>{"Primary display"}));
            // Applied in order, because an earlier choice can rebuild the lists that a later entry
            // number refers to. An entry of -1 marks a box, which gets a plain click and no new
            // state from the script.
            for (const auto &[id, entry] : c.choices) {
                if (entry < 0) {
                    click(d, send, id);
                } else {
                    choose(d, send, id, entry);
                }
            }
            // Copied before the ending click into the order depths, sizes, rates, which differs
            // from the order of the control ids.
            lists[0] = d.find(278)->items;
            lists[1] = d.find(277)->items;
            lists[2] = d.find(279)->items;
            click(d, send, c.end);
        });
        uivideo_settings_sheet(0, 0, -1);
        EXPECT_EQ(lists[0], c.depths);
        EXPECT_EQ(lists[1], c.sizes);
        EXPECT_EQ(lists[2], c.rates);
        EXPECT_EQ(joined(settings.writes), c.written);
        fullscreen_free_lists();
    }
}

// With no modes listed, depth, size and rate are greyed and a reason is shown, and the rate list
// still holds its "Default" entry. OK writes back the stored values, even those that fit no list,
// such as device 3 and 8 bits. The two box settings aren't declared here and don't appear among
// the writes.
TEST_F(Sheets, FullscreenPageWithoutListedModesKeepsItsValues)
{
    script->set_display_modes({});
    fullscreen_enumerate();
    ints({{"FullscreenDevice", 3}, {"FullscreenBitdepth", 8}, {"FullscreenWidth", 320}, {"FullscreenHeight", 200},
          {"FullscreenRefreshRate", 50}});
    answer([](hostui_dialog &d, const send_fn &send) {
        for (int id : {278, 277, 279}) {
            EXPECT_FALSE(d.enabled(id)) << id;
        }
        EXPECT_FALSE(d.text(UISET_REASON).empty());
        EXPECT_EQ(d.find(279)->items, (std::vector<std::string>{"Default"}));
        click(d, send, HOSTUI_IDOK);
    });
    uivideo_settings_sheet(0, 0, -1);
    EXPECT_EQ(joined(settings.writes), "FullscreenDevice=3 FullscreenBitdepth=8 FullscreenWidth=320 "
                                       "FullscreenHeight=200 FullscreenRefreshRate=50");
    fullscreen_free_lists();
}

// ---- SID sheet ----

class SidSheet : public Sheets {
protected:
    // Called by each test after SetUp, and again in each round of a loop, since TearDown drops all
    // declared settings.
    void declare()
    {
        ints({{"SidEngine", 0}, {"SidModel", 0}, {"SidStereo", 0}, {"SidStereoAddressStart", 0xDE00}, {"SidFilters", 1},
              {"SidExactSampling", 0}, {"SidExactPassband", 90}, {"SidHardSIDMain", 0}, {"SidHardSIDRight", 1}});
    }
};

// The 47 entries go up in steps of $20, as entry 7 being $D500 shows, but with a gap: $D420 to
// $D7E0 gives 31 and $DE00 to $DFE0 gives 16. An unbroken run up to $DFE0 would have 95. On the
// C64 the space between holds colour RAM and the two CIAs.
TEST_F(SidSheet, StereoAddressesRunFromD420ToDFE0)
{
    declare();
    std::vector<std::string> items;
    int selected = -2;
    answer([&](hostui_dialog &d, const send_fn &send) {
        items = d.find(318)->items;
        selected = d.selection(318);
        click(d, send, HOSTUI_IDCANCEL);
    });
    uisid_settings_sheet(0);
    ASSERT_EQ(items.size(), 47u);
    EXPECT_EQ(items.front(), "$D420");
    EXPECT_EQ(items[7], "$D500");
    EXPECT_EQ(items.back(), "$DFE0");
    EXPECT_EQ(items[selected], "$DE00");
}

// The machine's table says whether there is a second SID: without one the stereo choices are blank,
// greyed and never written.
TEST_F(SidSheet, TheStereoChoicesFollowTheMachinesTable)
{
    struct machine_case {
        const char *what;
        bool stereo_sid;
        const char *stereo_text;
        std::size_t addresses;
        bool stereo_enabled;
        int stereo_after_click;
    };
    const machine_case cases[] = {
        {"a second SID", true, "Stereo SID at", 47, true, 1},
        {"no second SID", false, "", 0, false, 0},
    };
    // Kept so that it can be put back after each sheet. The table and its description are locals
    // of the loop body, and the global pointer must not outlive them.
    const machine_ops *was = machine_current;
    for (const machine_case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        declare();
        const machine_ui_descriptor ui{"about", machine_menu_set::c64, c.stereo_sid};
        machine_ops machine{};
        machine.name = "C64";
        machine.ui = &ui;
        machine_current = &machine;
        std::string text;
        // The starting values are chosen to differ from what is expected, so a script that never
        // ran can't pass. The same goes for enabled, which starts as the opposite of its expected
        // value.
        std::size_t addresses = 99;
        bool enabled = !c.stereo_enabled;
        answer([&](hostui_dialog &d, const send_fn &send) {
            text = d.text(314);
            addresses = d.find(318)->items.size();
            enabled = d.enabled(314);
            // Sent in the greyed case too. The script can send what a user couldn't, and the
            // setting must still be 0 afterwards.
            click(d, send, 314);
            click(d, send, HOSTUI_IDCANCEL);
        });
        uisid_settings_sheet(0);
        // Restored before the checks and before the next round's TearDown and SetUp, which then
        // run with the original table.
        machine_current = was;
        EXPECT_EQ(text, c.stereo_text);
        EXPECT_EQ(addresses, c.addresses);
        EXPECT_EQ(enabled, c.stereo_enabled);
        EXPECT_EQ(get("SidStereo"), c.stereo_after_click);
    }
}

// The model and the stereo box are stored when clicked, so they survive Cancel; the other settings
// wait until their page is left or OK is pressed. general acts on the first page, and after lists
// the settings worth checking in that case.
TEST_F(SidSheet, ModelAtOnceOthersWhenThePageIsLeft)
{
    struct sid_case {
        const char *what;
        std::function<void(hostui_dialog &, const send_fn &)> general;
        const char *passband;  // typed on the resampling page (null: page not visited)
        int end;
        std::vector<std::pair<const char *, int>> after;
    };
    // The filter box is changed without an event, so its 0 can come only from reading the box on
    // OK. In the third case engine entry 1 and address entry 0, $D420, are chosen on the first
    // page, and the text 1234 typed on the second is stored as 123.
    const sid_case cases[] = {
        {"8580 then Cancel keeps the model", [](hostui_dialog &d, const send_fn &s) { choose(d, s, 313, 1); }, nullptr,
         HOSTUI_IDCANCEL, {{"SidModel", 1}, {"SidFilters", 1}}},
        {"filters written on OK", [](hostui_dialog &d, const send_fn &s) { d.set_check(312, 0); }, nullptr, HOSTUI_IDOK,
         {{"SidFilters", 0}, {"SidStereoAddressStart", 0xDE00}}},
        {"passband 1234 is read as 123",
         [](hostui_dialog &d, const send_fn &s) {
             choose(d, s, 315, 1);
             choose(d, s, 318, 0);
         },
         "1234", HOSTUI_IDOK, {{"SidEngine", 1}, {"SidExactPassband", 123}, {"SidStereoAddressStart", 0xD420}}},
        {"stereo toggled at once", [](hostui_dialog &d, const send_fn &s) { click(d, s, 314); }, nullptr,
         HOSTUI_IDCANCEL, {{"SidStereo", 1}}},
    };
    for (const sid_case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        declare();
        bool exact_enabled = false;
        answer([&](hostui_dialog &d, const send_fn &send) {
            c.general(d, send);
            // Leaving by the tab of the second page or ending the sheet here are the two ways in
            // which the first page is left. The second answer is queued only when that page is
            // visited, so none is left over.
            click(d, send, c.passband != nullptr ? UISET_PAGE_BASE + 1 : c.end);
        });
        if (c.passband != nullptr) {
            answer([&](hostui_dialog &d, const send_fn &send) {
                exact_enabled = d.enabled(317);
                d.set_text(317, c.passband);
                click(d, send, c.end);
            });
        }
        uisid_settings_sheet(0);
        for (const auto &[name, value] : c.after) {
            EXPECT_EQ(get(name), value) << name;
        }
        if (c.passband != nullptr) {
            EXPECT_TRUE(exact_enabled);
        }
    }
}

// ---- Sound dialogs ----

TEST_F(Sheets, SoundSettingsShowTheNearestEntryAndStoreIt)
{
    struct sound_case {
        int rate, buffer, adjust;
        int rate_entry, buffer_entry, adjust_entry;
    };
    // The first row's values are in none of the lists. The entries expected are 44100, 350 and
    // adjustment 0, which are fallbacks and not the closest numbers: 120 lies nearer to 100 and
    // 150 than to 350. The other two rows hold listed values and keep them.
    const sound_case cases[] = {
        {32000, 120, 7, 3, 5, 0},
        {96000, 100, 2, 5, 0, 2},
        {8000, 300, 1, 0, 4, 1},
    };
    // What each list entry stands for, by position: rate entry 3 is 44100 and buffer entry 5 is
    // 350. The speed adjustment needs no such table, as its entry number is the stored value.
    const int rates[] = {8000, 11025, 22050, 44100, 48000, 96000};
    const int buffers[] = {100, 150, 200, 250, 300, 350};
    for (const sound_case &c : cases) {
        TearDown();
        SetUp();
        ints({{"SoundSampleRate", c.rate}, {"SoundBufferSize", c.buffer}, {"SoundOversample", 2},
              {"SoundSpeedAdjustment", c.adjust}});
        strings({{"SoundDeviceName", "dx"}});
        answer([&](hostui_dialog &d, const send_fn &send) {
            EXPECT_EQ(d.selection(245), c.rate_entry);
            EXPECT_EQ(d.selection(246), c.buffer_entry);
            EXPECT_EQ(d.selection(248), c.adjust_entry);
            EXPECT_EQ(d.selection(247), 2);
            click(d, send, HOSTUI_IDOK);
        });
        uisound_settings_dialog(0);
        EXPECT_EQ(get("SoundSampleRate"), rates[c.rate_entry]);
        EXPECT_EQ(get("SoundBufferSize"), buffers[c.buffer_entry]);
        EXPECT_EQ(get("SoundSpeedAdjustment"), c.adjust_entry);
    }
    // The driver is written when clicked and stays after Cancel.
    answer([](hostui_dialog &d, const send_fn &send) {
        check(d, send, 250, 1);
        click(d, send, HOSTUI_IDCANCEL);
    });
    uisound_settings_dialog(0);
    EXPECT_EQ(text("SoundDeviceName"), "wmm");
}

// The order of the writes is the point here. The device name is emptied first, which stops a
// running recording; then the file name is set, and only then the new device name, which starts
// recording to that file. Sound is turned on last.
TEST_F(Sheets, SoundRecordingStopsTheOldOneThenStartsWithTheExtension)
{
    ints({{"Sound", 0}});
    strings({{"SoundRecordDeviceName", "aiff"}, {"SoundRecordDeviceArg", "old.aiff"}});
    for (const char *name : {"tune", "tune.WAV"}) {
        settings.writes.clear();
        answer([name](hostui_dialog &d, const send_fn &send) {
            // Holds in both rounds, although SoundRecordDeviceName is "aiff" before the first and
            // "wav" before the second: the list doesn't follow the setting. Entry 3 is the one
            // that records as wav.
            EXPECT_EQ(d.selection(711), 3);
            d.set_text(714, name);
            click(d, send, HOSTUI_IDOK);
        });
        uisound_record_dialog(0);
        // "tune" gets the extension added. "tune.WAV" already has it in capitals and is kept as
        // typed, with no second one behind it.
        const std::string file = std::string(name) == "tune" ? "tune.wav" : "tune.WAV";
        const std::vector<std::string> expected{"SoundRecordDeviceName=", "SoundRecordDeviceArg=" + file,
                                                "SoundRecordDeviceName=wav", "Sound=1"};
        EXPECT_EQ(settings.writes, expected);
    }
}

// ---- Joysticks ----

class JoystickSheet : public Sheets {
protected:
    // These settings come from the joystick modules with their own setters and not from ints(), so
    // settings.writes stays empty and the tests read the values instead.
    void declare()
    {
        ASSERT_EQ(joystick_register_resources(), 0);
        ASSERT_EQ(joyhost_register_resources(), 0);
    }
};

// The speeds 5 and 30 and the devices 2 and 1 differ, so a single swap is visible; the axis values
// are both 0 and must simply stay. After the second swap the whole table is compared again.
TEST_F(JoystickSheet, SwappingTwiceIsTheIdentity)
{
    declare();
    const std::pair<const char *, int> values[] = {{"JoyDevice1", 2},         {"JoyDevice2", 1},
                                                   {"JoyAutofire1Speed", 5},  {"JoyAutofire2Speed", 30},
                                                   {"JoyAutofire1Axis", 0},   {"JoyAutofire2Axis", 0}};
    for (const auto &[name, value] : values) {
        resource_assign_int(name, value);
    }
    uijoystick_swap_ports();
    EXPECT_EQ(get("JoyDevice1"), 1);
    EXPECT_EQ(get("JoyDevice2"), 2);
    EXPECT_EQ(get("JoyAutofire1Speed"), 30);
    uijoystick_swap_ports();
    for (const auto &[name, value] : values) {
        EXPECT_EQ(get(name), value) << name;
    }
}

// The device is stored as soon as it is chosen, and the speed on OK, where 99 becomes 32 and 0
// becomes 1. In the Cancel case the device goes from 1 to 2 during the dialog and back to 1 at its
// end, while the typed speed of 20 is dropped and 16 remains.
TEST_F(JoystickSheet, DevicesAtOnceCancelRestoresSpeedsClamped)
{
    declare();
    struct joy_case {
        const char *what;
        int device;
        const char *speed;
        int end;
        int device_after;
        int speed_after;
    };
    const joy_case cases[] = {
        {"speed 99 stored as 32", 0, "99", HOSTUI_IDOK, 0, 32},
        {"speed 0 stored as 1", 3, "0", HOSTUI_IDOK, 3, 1},
        {"Cancel restores the device", 2, "20", HOSTUI_IDCANCEL, 1, 16},
    };
    for (const joy_case &c : cases) {
        SCOPED_TRACE(c.what);
        // The starting values are set again for each case in place of a TearDown and SetUp, so the
        // cases don't depend on one another.
        resource_assign_int("JoyDevice1", 1);
        resource_assign_int("JoyAutofire1Speed", 16);
        int device_during = -1;
        bool fire_enabled = true;
        answer([&](hostui_dialog &d, const send_fn &send) {
            choose(d, send, 214, c.device);
            device_during = get("JoyDevice1");
            fire_enabled = d.enabled(223);
            type(d, send, 219, c.speed);
            click(d, send, c.end);
        });
        uijoystick_settings_dialog(0);
        EXPECT_EQ(device_during, c.device);
        EXPECT_FALSE(fire_enabled);
        EXPECT_EQ(get("JoyDevice1"), c.device_after);
        EXPECT_EQ(get("JoyAutofire1Speed"), c.speed_after);
    }
}

// Three dialogs run here. The clicks on 235 and 233 each open a small dialog that waits for a key
// while the keyset dialog is still up, so their answers are queued second and third, in the order
// of the clicks. The South key isn't touched and keeps its 31.
TEST_F(JoystickSheet, KeysetTakesGrabbedKeysEscapeClearsOutOfRangeCodesShowNone)
{
    declare();
    resource_assign_int("KeySet2North", 17);
    resource_assign_int("KeySet2South", 31);
    std::string north_label;
    answer([&](hostui_dialog &d, const send_fn &send) {
        north_label = d.text(242);
        click(d, send, 235);  // Fire: grabs the right Ctrl key (extended)
        click(d, send, 233);  // North: Escape clears it
        click(d, send, HOSTUI_IDOK);
    });
    answer([](hostui_dialog &d, const send_fn &send) {
        send(hostui_dialog_event::key, HOSTUI_VK_RCTRL);
    });
    answer([](hostui_dialog &d, const send_fn &send) {
        send(hostui_dialog_event::key, HOSTUI_VK_ESCAPE);
    });
    uikeyset_dialog(0, 2);
    EXPECT_EQ(north_label, kbdhost_key_name(17));
    // The right Ctrl key shares scan code 0x1D with the left one and differs from it by the
    // extended mark. The stored code must keep that difference, hence the second check against the
    // bare 0x1D.
    EXPECT_EQ(get("KeySet2Fire"), kbdhost_code_from_scan(0x1D, true));
    EXPECT_NE(get("KeySet2Fire"), 0x1D);
    EXPECT_EQ(get("KeySet2North"), 0);
    EXPECT_EQ(get("KeySet2South"), 31);
}

// The button can't be used, and the dialog says why in its reason text. The click is sent all the
// same: it must bring up one message box with the same explanation.
TEST_F(JoystickSheet, CalibrateIsGreyedWithItsReasonAndAClickIsRefused)
{
    declare();
    bool enabled = true;
    std::string reason;
    answer([&](hostui_dialog &d, const send_fn &send) {
        enabled = d.enabled(216);
        reason = d.text(UISET_REASON);
        click(d, send, 216);
        click(d, send, HOSTUI_IDCANCEL);
    });
    uijoystick_settings_dialog(0);
    EXPECT_FALSE(enabled);
    EXPECT_NE(reason.find("calibration"), std::string::npos) << reason;
    ASSERT_EQ(script->boxes().size(), 1u);
    EXPECT_NE(script->boxes()[0].text.find("calibration"), std::string::npos);
}

// ---- Expansions and devices ----

TEST_F(Sheets, ExpansionDialogsStoreListedValuesOrTheirFirstEntry)
{
    // command is the menu command that picks the dialog, list the control whose entry is looked
    // at, and shown the entry's text when the dialog opens. Each case presses OK without choosing
    // anything.
    struct expansion_case {
        int command;
        std::vector<std::pair<const char *, int>> before;
        int list;
        const char *list_setting;
        int expected;
        std::string shown;
    };
    // An REU size of 300 isn't in the list, so the first entry, 128 kB, is shown and then stored;
    // 2048 is listed and kept even with the REU off. In the same way 0xDE10 gives way to the first
    // address, 0xDD00, shown as "Userport", while 0xDF80 is listed and stays.
    const expansion_case cases[] = {
        {232, {{"REU", 1}, {"REUsize", 300}}, 282, "REUsize", 128, "128 kB"},
        {232, {{"REU", 0}, {"REUsize", 2048}}, 282, "REUsize", 2048, "2048 kB"},
        {334, {{"DIGIMAX", 1}, {"DIGIMAXbase", 0xDD00}}, 709, "DIGIMAXbase", 0xDD00, "Userport"},
        {334, {{"DIGIMAX", 1}, {"DIGIMAXbase", 0xDE10}}, 709, "DIGIMAXbase", 0xDD00, "Userport"},
        {331, {{"C64_256K", 1}, {"C64_256Kbase", 0xDF80}}, 668, "C64_256Kbase", 0xDF80, "$DF80"},
    };
    for (const expansion_case &c : cases) {
        TearDown();
        SetUp();
        for (const auto &[name, value] : c.before) {
            ints({{name, value}});
        }
        // Both file names are declared in every round, though a given case opens a dialog that
        // concerns at most one of them.
        strings({{"REUfilename", ""}, {"C64_256Kfilename", ""}});
        std::string shown;
        answer([&](hostui_dialog &d, const send_fn &send) {
            shown = d.selected_text(c.list);
            click(d, send, HOSTUI_IDOK);
        });
        uiexpansion_settings_dialog(0, c.command);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(get(c.list_setting), c.expected);
    }
}

// No settings are declared at all, so the one this dialog is about doesn't exist. The dialog must
// still open, name the missing setting in its reason text, grey its box and accept OK.
TEST_F(Sheets, ADialogOfAMissingDeviceIsGreyedWithTheReason)
{
    std::string reason;
    bool box_enabled = true;
    answer([&](hostui_dialog &d, const send_fn &send) {
        reason = d.text(UISET_REASON);
        box_enabled = d.enabled(286);
        click(d, send, HOSTUI_IDOK);
    });
    uiexpansion_settings_dialog(0, 233);
    EXPECT_NE(reason.find("GEORAM"), std::string::npos);
    EXPECT_FALSE(box_enabled);
}

// The first OK fails on device 3, so the dialog stays up with a message that names the setting;
// after entry 1 is chosen the second OK succeeds. The baud rate of 1000 isn't listed, is shown as
// 300 and is stored as 300 without being touched.
TEST_F(Sheets, ARefusedValueKeepsTheDialogOpenWithAMessage)
{
    ints({{"RsUserEnable", 0}, {"RsUserDev", 0}, {"RsUserBaud", 1000}});
    settings.refused["RsUserDev"] = "3";
    bool open = false;
    answer([&](hostui_dialog &d, const send_fn &send) {
        EXPECT_EQ(d.selected_text(582), "300");
        check(d, send, 578, 1);
        choose(d, send, 580, 3);
        click(d, send, HOSTUI_IDOK);
        open = !d.ended;
        choose(d, send, 580, 1);
        click(d, send, HOSTUI_IDOK);
    });
    uirs232user_settings_dialog(0);
    EXPECT_TRUE(open);
    ASSERT_EQ(script->boxes().size(), 1u);
    EXPECT_NE(script->boxes()[0].text.find("RsUserDev"), std::string::npos);
    EXPECT_EQ(get("RsUserDev"), 1);
    EXPECT_EQ(get("RsUserBaud"), 300);
}

// 1024 cylinders, 16 heads and 63 sectors make 1032192 sectors of 512 bytes, which is 516096 KB.
// Entry 0 of the sector list stands for 0 and so brings the total to 0. Detecting the size greys
// the lists, yet their values are still written.
TEST_F(Sheets, Ide64ShowsTheTotalSizeAndWritesInOrder)
{
    ints({{"IDE64AutodetectSize", 0}, {"IDE64Cylinders", 1024}, {"IDE64Heads", 16}, {"IDE64Sectors", 63}});
    strings({{"IDE64Image", "ide.hdd"}});
    std::vector<std::string> totals;
    bool lists_enabled = false;
    answer([&](hostui_dialog &d, const send_fn &send) {
        totals.push_back(d.text(513));
        choose(d, send, 512, 0);
        totals.push_back(d.text(513));
        check(d, send, 505, 1);
        lists_enabled = d.enabled(508);
        click(d, send, HOSTUI_IDOK);
    });
    uiide64_settings_dialog(0);
    EXPECT_EQ(totals, (std::vector<std::string>{"Total size: 516096KB", "Total size: 0KB"}));
    EXPECT_FALSE(lists_enabled);
    const std::vector<std::string> order{"IDE64Image=ide.hdd", "IDE64AutodetectSize=1", "IDE64Cylinders=1024",
                                         "IDE64Heads=16", "IDE64Sectors=0"};
    EXPECT_EQ(settings.writes, order);
}

// A host packet layer with three adapters, or one whose listing cannot be opened.
struct fake_adapters {
    // Static because the back end is a table of plain functions without a user pointer. A test
    // sets it before the dialog opens, and it keeps its value until the next one does.
    static inline bool listing_opens = true;
    static inline std::size_t next = 0;
    static constexpr const char *names[][2] = {{"lo", "Loopback"}, {"eth0", "Wired"}, {"wlan0", "Wireless"}};
    // Rewinds the listing even when it reports failure, so that each dialog starts again from the
    // first adapter.
    static int enum_open()
    {
        next = 0;
        return listing_opens ? 1 : 0;
    }
    // Hands out one adapter per call as fresh heap copies, since the constant texts themselves
    // could never be released. At the end it returns 0 and leaves both pointers as they were.
    static int next_adapter(char **name, char **description)
    {
        if (next >= std::size(names)) {
            return 0;
        }
        *name = heap_copy_string(names[next][0]);
        *description = heap_copy_string(names[next][1]);
        ++next;
        return 1;
    }
    static int enum_close() { return 1; }
    static constexpr tfearch_backend backend = {
        [] { return 1; }, enum_open, next_adapter, enum_close, [](const char *) { return 1; }, [] {},
        [](std::uint8_t *, int *, int *, int *, int *, int *, int *, int *) { return 0; },
        [](int, int, int, int, int, const std::uint8_t *) {},
    };
};

TEST_F(Sheets, EthernetListsEveryHostAdapterAndDescribesTheChosenOne)
{
    struct ethernet_case {
        const char *what;
        bool listing_opens;
        int active, as_rr;
        std::vector<std::pair<int, int>> choices;  // (list, entry)
        std::vector<std::string> listed;
        const char *selected;  // the adapter in 363 at the end
        const char *labels;    // 364 and 365 at the end
        const char *written;
    };
    const std::vector<std::string> all{"lo", "eth0", "wlan0"};
    // In list 361 entry 0 disables the adapter and entry 2 chooses RR-Net, which sets both flags.
    // Disabled empties the two labels, so they join to a single space, but the adapter shown is
    // still written. When the listing can't be opened, the configured eth0 isn't in the list and
    // an empty name is written in its place.
    const ethernet_case cases[] = {
        {"the configured adapter is selected and described", true, 1, 0, {}, all, "eth0", "eth0 Wired",
         "ETHERNET_ACTIVE=1 ETHERNET_AS_RR=0 ETHERNET_INTERFACE=eth0"},
        {"another adapter and RR-Net", true, 1, 0, {{361, 2}, {363, 2}}, all, "wlan0", "wlan0 Wireless",
         "ETHERNET_ACTIVE=1 ETHERNET_AS_RR=1 ETHERNET_INTERFACE=wlan0"},
        {"Disabled empties the labels and still writes the adapter shown", true, 0, 1, {{361, 0}}, all, "eth0", " ",
         "ETHERNET_ACTIVE=0 ETHERNET_AS_RR=0 ETHERNET_INTERFACE=eth0"},
        {"a listing that cannot open leaves the list empty", false, 1, 0, {}, {}, "", " ",
         "ETHERNET_ACTIVE=1 ETHERNET_AS_RR=0 ETHERNET_INTERFACE="},
    };
    for (const ethernet_case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        fake_adapters::listing_opens = c.listing_opens;
        tfearch_set_backend(&fake_adapters::backend);
        ints({{"ETHERNET_ACTIVE", c.active}, {"ETHERNET_AS_RR", c.as_rr}, {"ETHERNET_DISABLED", 0}});
        strings({{"ETHERNET_INTERFACE", "eth0"}});
        std::vector<std::string> listed;
        std::string selected;
        std::string labels;
        bool list_enabled = false;
        answer([&](hostui_dialog &d, const send_fn &send) {
            for (const auto &[id, entry] : c.choices) {
                choose(d, send, id, entry);
            }
            listed = d.find(363)->items;
            selected = d.selected_text(363);
            labels = d.text(364) + " " + d.text(365);
            list_enabled = d.enabled(363);
            click(d, send, HOSTUI_IDOK);
        });
        uitfe_settings_dialog(0);
        // The back end is global, so it is taken out again as soon as the dialog has closed.
        tfearch_set_backend(nullptr);
        EXPECT_EQ(listed, c.listed);
        EXPECT_EQ(selected, c.selected);
        EXPECT_EQ(labels, c.labels);
        // The adapter list must be usable exactly when the case ends with Ethernet active; the
        // expected writes already say which that is.
        EXPECT_EQ(list_enabled, std::string(c.written).find("ACTIVE=1") != std::string::npos);
        EXPECT_EQ(joined(settings.writes), c.written);
    }
}

TEST_F(Sheets, Mmc64AndAciaWriteInTheirOrder)
{
    ints({{"MMC64", 0}, {"MMC64_flashjumper", 0}, {"MMC64_bios_write", 0}, {"MMC64_RO", 1}, {"MMC64_revision", 1},
          {"Acia1Enable", 0}, {"Acia1Dev", 2}, {"Acia1Irq", 1}, {"Acia1Mode", 2}});
    strings({{"MMC64BIOSfilename", "bios"}, {"MMC64imagefilename", "card"}});
    // Control 299 is greyed until the box 297 is checked, and it must follow that box at once. On
    // OK the two file names are written before MMC64=1, so they are in place when the device is
    // turned on.
    answer([](hostui_dialog &d, const send_fn &send) {
        EXPECT_FALSE(d.enabled(299));
        check(d, send, 297, 1);
        EXPECT_TRUE(d.enabled(299));
        click(d, send, HOSTUI_IDOK);
    });
    uimmc64_settings_dialog(0);
    const std::vector<std::string> mmc{"MMC64BIOSfilename=bios", "MMC64imagefilename=card", "MMC64=1",
                                       "MMC64_flashjumper=0",    "MMC64_bios_write=0",      "MMC64_RO=1",
                                       "MMC64_revision=1"};
    EXPECT_EQ(settings.writes, mmc);
    settings.writes.clear();
    // With the arguments given to this dialog the list 573 is empty and greyed, and no setting is
    // written for it. The other values go out in declaration order, unchanged except for the box.
    answer([](hostui_dialog &d, const send_fn &send) {
        EXPECT_FALSE(d.enabled(573));
        EXPECT_TRUE(d.find(573)->items.empty());
        check(d, send, 569, 1);
        click(d, send, HOSTUI_IDOK);
    });
    uiacia_settings_dialog(0, true, false, true, true);
    const std::vector<std::string> acia{"Acia1Enable=1", "Acia1Dev=2", "Acia1Irq=1", "Acia1Mode=2"};
    EXPECT_EQ(settings.writes, acia);
}

// ---- VIC-II, RAM, mouse, keyboard, datasette ----

TEST_F(Sheets, SmallDialogsReadAndWriteTheirSettings)
{
    // Some starting values have no entry in their dialog: border mode 7, a gap delay of 3000 and
    // keymap index 5. Each dialog shows a fallback for them, and OK stores it.
    ints({{"VICIIBorderMode", 7}, {"VICIICheckSsColl", 1}, {"VICIICheckSbColl", 0}, {"VICIINewLuminances", 1},
          {"Mousetype", 2}, {"Mouseport", 2}, {"DatasetteResetWithCPU", 0}, {"DatasetteSpeedTuning", 3},
          {"DatasetteZeroGapDelay", 3000}, {"KeymapIndex", 5}});
    strings({{"KeymapSymFile", "sym.zkm"}, {"KeymapPosFile", ""}, {"KeymapSymDeFile", "de.zkm"}});
    // Mode 7 shows as the first button, 151. Checking 153 turns 151 off and is stored as 2, its
    // distance from 151.
    answer([](hostui_dialog &d, const send_fn &send) {
        EXPECT_EQ(d.check(151), 1);
        check(d, send, 153, 1);
        EXPECT_EQ(d.check(151), 0);
        click(d, send, HOSTUI_IDOK);
    });
    uivicii_settings_dialog(0);
    EXPECT_EQ(settings.writes, (std::vector<std::string>{"VICIIBorderMode=2", "VICIICheckSsColl=1",
                                                        "VICIICheckSbColl=0", "VICIINewLuminances=1"}));
    answer([](hostui_dialog &d, const send_fn &send) {
        EXPECT_EQ(d.selected_text(728), "AMIGA");
        EXPECT_EQ(d.selected_text(730), "Joy2");
        // The port is the entry number plus one: the stored 2 shows as "Joy2", and entry 0 is
        // stored as 1.
        choose(d, send, 730, 0);
        click(d, send, HOSTUI_IDOK);
    });
    uimouse_settings_dialog(0);
    EXPECT_EQ(get("Mouseport"), 1);
    answer([](hostui_dialog &d, const send_fn &send) {
        EXPECT_EQ(d.selected_text(259), "20000");
        EXPECT_EQ(d.selection(258), 3);
        click(d, send, HOSTUI_IDOK);
    });
    uidatasette_settings_dialog(0);
    EXPECT_EQ(get("DatasetteZeroGapDelay"), 20000);
    // Index 5 shows as the first choice and is stored as 0 by OK alone. The greyed file field
    // still displays its name, and the empty position file stays empty.
    answer([](hostui_dialog &d, const send_fn &send) {
        EXPECT_EQ(d.check(587), 1);
        EXPECT_TRUE(d.enabled(590));
        EXPECT_FALSE(d.enabled(592));
        EXPECT_EQ(d.text(592), "de.zkm");
        click(d, send, HOSTUI_IDOK);
    });
    uikeyboard_settings_sheet(0);
    EXPECT_EQ(get("KeymapIndex"), 0);
    EXPECT_EQ(text("KeymapPosFile"), "");
}

// Here the RAM module's own settings are used, and the case list covers both endings. The length
// is stored as soon as it is chosen, 64 while the dialog is open, and the preview text changes
// with it. OK keeps 64 and Cancel puts back 16.
TEST_F(Sheets, RamPatternWritesAtOnceAndCancelRestores)
{
    ASSERT_EQ(ram_init_register_resources(), 0);
    resource_assign_int("RAMInitValueInvert", 16);
    resource_assign_int("RAMInitStartValue", 128);
    struct ram_case {
        int end;
        int length_after;
    };
    for (const ram_case &c : {ram_case{HOSTUI_IDOK, 64}, ram_case{HOSTUI_IDCANCEL, 16}}) {
        std::string before, after;
        int start_selection = 0;
        answer([&](hostui_dialog &d, const send_fn &send) {
            before = d.text(359);
            start_selection = d.selection(356);
            choose(d, send, 357, 7);  // 64
            after = d.text(359);
            EXPECT_EQ(get("RAMInitValueInvert"), 64);
            click(d, send, c.end);
        });
        uiram_settings_dialog(0);
        // The start value 128 isn't among the entries, so nothing is selected, and OK must leave
        // the 128 alone instead of storing some entry.
        EXPECT_EQ(start_selection, -1);
        EXPECT_NE(before, after);
        EXPECT_NE(after.find("\r\n"), std::string::npos);
        EXPECT_EQ(get("RAMInitValueInvert"), c.length_after);
        EXPECT_EQ(get("RAMInitStartValue"), 128);
        resource_assign_int("RAMInitValueInvert", 16);
    }
}

// ---- ROM settings sheet ----

TEST_F(Sheets, RomSheetWritesEachPageWhenItIsLeftAndCancelKeepsWhatWasWritten)
{
    // visits holds one script per page visit or nested dialog, queued as they stand. A nested
    // dialog opened by a click takes the next script while the outer one is still running.
    struct rom_case {
        const char *what;
        int source;
        std::vector<script_fn> visits;  // page visits and nested dialogs, in the order they run
        const char *written;
    };
    // A page is written when it is left, by a tab or by OK, and a later Cancel doesn't undo that;
    // the page on which Cancel is pressed isn't written. The buttons 550 and 551 choose the
    // archive or the file and enable its name field. A source of 5 matches neither button, so the
    // source itself is left out of the writes.
    const rom_case cases[] = {
        {"the source chosen is written on OK",
         0,
         {[](hostui_dialog &d, const send_fn &send) {
             EXPECT_TRUE(d.enabled(552));
             EXPECT_FALSE(d.enabled(560));
             check(d, send, 551, 1);
             EXPECT_EQ(d.check(550), 0);
             EXPECT_FALSE(d.enabled(552));
             EXPECT_TRUE(d.enabled(560));
             click(d, send, HOSTUI_IDOK);
         }},
         "RomsetSourceFile=1 RomsetArchiveName=a.zra RomsetFileName=s.zrs"},
        {"neither source checked keeps the source",
         5,
         {[](hostui_dialog &d, const send_fn &send) {
             EXPECT_FALSE(d.enabled(552));
             EXPECT_FALSE(d.enabled(560));
             d.set_text(560, "other.zrs");
             click(d, send, HOSTUI_IDOK);
         }},
         "RomsetArchiveName=a.zra RomsetFileName=other.zrs"},
        {"a ROM name typed is written when its page is left; Cancel keeps it",
         1,
         {[](hostui_dialog &d, const send_fn &send) { click(d, send, UISET_PAGE_BASE + 1); },
          [](hostui_dialog &d, const send_fn &send) {
              EXPECT_EQ(d.text(382), "k.rom");
              type(d, send, 382, "new.rom");
              click(d, send, UISET_PAGE_BASE + 2);
          },
          [](hostui_dialog &d, const send_fn &send) { click(d, send, HOSTUI_IDCANCEL); }},
         "RomsetSourceFile=1 RomsetArchiveName=a.zra RomsetFileName=s.zrs KernalName=new.rom BasicName=b.rom "
         "ChargenName=c.rom"},
        {"the drive page writes the names this program has",
         1,
         {[](hostui_dialog &d, const send_fn &send) { click(d, send, UISET_PAGE_BASE + 2); },
          [](hostui_dialog &d, const send_fn &send) {
              // DosName1541 is the one drive ROM name declared here. The fields of the others are
              // greyed, the reason text lists what is missing, and leaving the page writes just
              // the name that exists.
              EXPECT_FALSE(d.enabled(520)) << "no 1570 ROM setting here";
              EXPECT_NE(d.text(UISET_REASON).find("DosName1541ii"), std::string::npos);
              type(d, send, 514, "dos.rom");
              click(d, send, HOSTUI_IDOK);
          }},
         "RomsetSourceFile=1 RomsetArchiveName=a.zra RomsetFileName=s.zrs DosName1541=dos.rom"},
        {"the ROM-set dialog writes its boxes on OK only",
         1,
         {[](hostui_dialog &d, const send_fn &send) {
              // Each of these two clicks opens a ROM-set dialog before the next line runs. The
              // first is closed with OK and writes its three boxes, the second with Cancel and
              // writes nothing. The sheet's own Cancel then keeps its page unwritten.
              click(d, send, 565);
              click(d, send, 566);
              click(d, send, HOSTUI_IDCANCEL);
          },
          [](hostui_dialog &d, const send_fn &send) {
              EXPECT_EQ(d.check(389), 1);
              d.set_check(388, 1);
              d.set_check(389, 0);
              click(d, send, HOSTUI_IDOK);
          },
          [](hostui_dialog &d, const send_fn &send) {
              EXPECT_EQ(d.check(538), 1);
              d.set_check(538, 0);
              click(d, send, HOSTUI_IDCANCEL);
          }},
         "RomsetKernalName=1 RomsetBasicName=0 RomsetChargenName=0"},
    };
    for (const rom_case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        ints({{"RomsetSourceFile", c.source}, {"RomsetKernalName", 0}, {"RomsetBasicName", 1}, {"RomsetChargenName", 0},
              {"RomsetDosName1541", 1}});
        strings({{"RomsetArchiveName", "a.zra"}, {"RomsetFileName", "s.zrs"}, {"RomsetArchiveActive", ""},
                 {"KernalName", "k.rom"}, {"BasicName", "b.rom"}, {"ChargenName", "c.rom"}, {"DosName1541", "d.rom"}});
        for (const script_fn &v : c.visits) {
            answer(v);
        }
        uic64_rom_settings_sheet(0);
        EXPECT_EQ(joined(settings.writes), c.written);
    }
}

// The archive's buttons work on the archive directly, so changes to it outlast Cancel while no
// setting is written. Two attempts to load fail, and each must bring its own message, first for
// the archive and then for the file.
TEST_F(Sheets, RomSheetListsTheArchiveSortedAndItsButtonsActAtOnce)
{
    ints({{"RomsetSourceFile", 0}});
    strings({{"RomsetArchiveName", ""}, {"RomsetFileName", ""}, {"RomsetArchiveActive", "beta"},
             {"KernalName", "k.rom"}});
    static const char *const list[] = {"KernalName", nullptr};
    for (const char *entry : {"gamma", "alpha", "beta"}) {
        ASSERT_EQ(romset_archive_put_entry(entry, list), 0);
    }
    // Static so that the lambda below can reach it without a capture, and emptied first because a
    // static keeps its contents when the test is repeated.
    static std::vector<std::string> added;
    added.clear();
    uirom_set_machine({[] { return std::string("the current set"); }, [](const char *) { return -1; },
                       [](const char *) { return 0; },
                       [](const char *name) {
                           added.emplace_back(name);
                           return 0;
                       }});
    answer([](hostui_dialog &d, const send_fn &send) {
        EXPECT_EQ(d.find(556)->items, (std::vector<std::string>{"alpha", "beta", "gamma"}));
        EXPECT_EQ(d.selected_text(556), "beta");
        EXPECT_EQ(d.text(564), romset_archive_as_text());
        // Removes "beta", which was both selected and active. With no active entry left, the
        // selection moves to the first of the two that remain.
        click(d, send, 559);
        EXPECT_EQ(d.find(556)->items, (std::vector<std::string>{"alpha", "gamma"}));
        EXPECT_EQ(d.selection(556), 0) << "no entry is active now: the first is selected";
        click(d, send, 558);
        d.set_text(552, "/nonexistent/dir/sets.zra");
        click(d, send, 554);
        check(d, send, 551, 1);
        EXPECT_EQ(d.text(564), "the current set");
        click(d, send, 562);
        click(d, send, HOSTUI_IDCANCEL);
    });
    // Serves the name dialog that is opened from within the sheet, so it runs while the script
    // above is still in progress.
    answer([](hostui_dialog &d, const send_fn &send) {
        d.set_text(568, "delta");
        click(d, send, HOSTUI_IDOK);
    });
    uic64_rom_settings_sheet(0);
    EXPECT_EQ(added, (std::vector<std::string>{"delta"}));
    std::vector<std::string> boxes;
    for (const auto &b : script->boxes()) {
        boxes.push_back(b.text);
    }
    EXPECT_EQ(boxes, (std::vector<std::string>{"Cannot load romset archive!", "Cannot load romset file!"}));
    EXPECT_TRUE(settings.writes.empty()) << joined(settings.writes);
    // The archive is global and would be seen by later tests. Dropping entry 0 until the size is 0
    // works because the remaining entries move up.
    while (romset_archive_size() > 0) {
        romset_archive_drop_entry(romset_archive_entry_name(0));
    }
    uirom_set_machine({});
}

// ---- Peripheral settings sheet ----

TEST_F(Sheets, PeripheralSheetServesUnitsAndPrintersAndWritesInOrderOnOk)
{
    // Every visits list starts with unit 8, where the sheet opens; the pages before it belong to
    // the printers. written must match in full, so it also shows which pages were left out.
    struct peripheral_case {
        const char *what;
        int true_emulation;
        int file_system_device;
        std::vector<script_fn> visits;  // the sheet opens at unit 8 (page 2 here: no userport printer)
        const char *written;
        int boxes;
    };
    // Only pages that were visited are written on OK, and printers come before unit 8 whatever the
    // order of the visits. Unit 8's buttons follow FileSystemDevice8: 105 for 0, 106 for 1 and 107
    // for 2.
    const peripheral_case cases[] = {
        {"true drive emulation: the radios wait for Use IEC Device, real IEC needs the cable library",
         1,
         0,
         {[](hostui_dialog &d, const send_fn &send) {
             for (int id : {104, 105, 106, 107}) {
                 EXPECT_FALSE(d.enabled(id)) << id;
             }
             check(d, send, 116, 1);
             for (int id : {104, 105, 106}) {
                 EXPECT_TRUE(d.enabled(id)) << id;
             }
             EXPECT_FALSE(d.enabled(107));
             click(d, send, HOSTUI_IDCANCEL);
         }},
         "",
         0},
        {"a directory with its options, in order",
         0,
         0,
         {[](hostui_dialog &d, const send_fn &send) {
             EXPECT_EQ(d.check(105), 1);
             EXPECT_FALSE(d.enabled(111));
             check(d, send, 106, 1);
             EXPECT_EQ(d.check(105), 0);
             EXPECT_TRUE(d.enabled(111));
             EXPECT_FALSE(d.enabled(110));
             check(d, send, 112, 1);
             d.set_text(111, "/games");
             click(d, send, HOSTUI_IDOK);
         }},
         "IECDevice8=0 FileSystemDevice8=1 FSDevice8ConvertP00=1 FSDevice8SaveP00=0 FSDevice8HideCBMFiles=0 "
         "AttachDevice8Readonly=0 FSDevice8Dir=/games",
         0},
        {"an image that cannot be attached keeps the sheet open and writes nothing",
         0,
         1,
         {[](hostui_dialog &d, const send_fn &send) {
             EXPECT_EQ(d.check(106), 1) << "served, no image attached: the directory";
             check(d, send, 104, 1);
             // The path doesn't exist, so the image can't be attached. That is found out before
             // the first write: one message box appears, the sheet stays open and the log must be
             // empty.
             d.set_text(110, "/nonexistent/dir/disk.d64");
             click(d, send, HOSTUI_IDOK);
             EXPECT_FALSE(d.ended);
             click(d, send, HOSTUI_IDCANCEL);
         }},
         "",
         1},
        {"printer 4 without a way to serve it shows None greyed and writes 0",
         1,
         2,
         {[](hostui_dialog &d, const send_fn &send) {
              EXPECT_EQ(d.check(107), 1);
              click(d, send, UISET_PAGE_BASE);
          },
          [](hostui_dialog &d, const send_fn &send) {
              // Printer4 starts as 1, but with true drive emulation on nothing can serve it, so
              // entry 0 is shown and OK writes 0. Its driver, output and file names are greyed and
              // still written back.
              EXPECT_FALSE(d.enabled(366));
              EXPECT_EQ(d.selection(366), 0);
              EXPECT_EQ(d.selected_text(367), "MPS803");
              EXPECT_FALSE(d.enabled(367));
              EXPECT_EQ(d.text(372), "f1");
              click(d, send, HOSTUI_IDOK);
          }},
         "Printer4=0 Printer4Driver=mps803 Printer4Output=text Printer4TextDevice=1 PrinterTextDevice1=f1 "
         "PrinterTextDevice2=f2 PrinterTextDevice3=f3 IECDevice4=0 IECDevice8=0 FileSystemDevice8=2 "
         "FSDevice8ConvertP00=0 FSDevice8SaveP00=0 FSDevice8HideCBMFiles=0 AttachDevice8Readonly=0 FSDevice8Dir=/old",
         0},
        {"a file name typed on printer 4 shows on printer 5",
         0,
         0,
         {[](hostui_dialog &d, const send_fn &send) { click(d, send, UISET_PAGE_BASE); },
          [](hostui_dialog &d, const send_fn &send) {
              // The text device files are shared between the printers. The name typed in 373 for
              // printer 4 must appear in the same field for printer 5, and both printers' blocks
              // of writes carry it.
              EXPECT_TRUE(d.enabled(366));
              EXPECT_TRUE(d.enabled(372)) << "file system printer";
              type(d, send, 373, "out2.txt");
              click(d, send, UISET_PAGE_BASE + 1);
          },
          [](hostui_dialog &d, const send_fn &send) {
              EXPECT_EQ(d.text(373), "out2.txt");
              choose(d, send, 367, 2);
              choose(d, send, 370, 1);
              choose(d, send, 366, 0);
              EXPECT_FALSE(d.enabled(367));
              click(d, send, HOSTUI_IDOK);
          }},
         "Printer4=1 Printer4Driver=mps803 Printer4Output=text Printer4TextDevice=1 PrinterTextDevice1=f1 "
         "PrinterTextDevice2=out2.txt PrinterTextDevice3=f3 IECDevice4=0 Printer5=0 Printer5Driver=nl10 "
         "Printer5Output=graphics Printer5TextDevice=0 PrinterTextDevice1=f1 PrinterTextDevice2=out2.txt "
         "PrinterTextDevice3=f3 IECDevice5=0 IECDevice8=0 FileSystemDevice8=0 FSDevice8ConvertP00=0 "
         "FSDevice8SaveP00=0 FSDevice8HideCBMFiles=0 AttachDevice8Readonly=0 FSDevice8Dir=/old",
         0},
    };
    for (const peripheral_case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        ints({{"DriveTrueEmulation", c.true_emulation}, {"VirtualDevices", 1}, {"IECDevice8", 0},
              {"FileSystemDevice8", c.file_system_device}, {"FSDevice8ConvertP00", 0}, {"FSDevice8SaveP00", 0},
              {"FSDevice8HideCBMFiles", 0}, {"AttachDevice8Readonly", 0}, {"IECDevice4", 0}, {"Printer4", 1},
              {"Printer4TextDevice", 1}, {"IECDevice5", 0}, {"Printer5", 1}, {"Printer5TextDevice", 0}});
        strings({{"FSDevice8Dir", "/old"}, {"Printer4Driver", "mps803"}, {"Printer4Output", "text"},
                 {"Printer5Driver", "ascii"}, {"Printer5Output", "text"}, {"PrinterTextDevice1", "f1"},
                 {"PrinterTextDevice2", "f2"}, {"PrinterTextDevice3", "f3"}});
        for (const script_fn &v : c.visits) {
            answer(v);
        }
        uiperipheral_settings_sheet(0);
        EXPECT_EQ(joined(settings.writes), c.written);
        EXPECT_EQ(static_cast<int>(script->boxes().size()), c.boxes);
    }
}

// ---- C64DTV ----

TEST_F(Sheets, DtvSettingsShowTheRevisionAndWriteTheJoystickFirst)
{
    // The revision is the entry number plus two: 3 shows as "DTV3", and entry 0 is stored as 2.
    // The joystick flag is written before the revision and its port after it.
    ints({{"DtvRevision", 3}, {"HummerUserportJoy", 0}, {"HummerUserportJoyPort", 2}});
    strings({{"c64dtvromfilename", "flash.bin"}});
    ints({{"c64dtvromrw", 0}});
    answer([](hostui_dialog &d, const send_fn &send) {
        EXPECT_EQ(d.selected_text(717), "DTV3");
        EXPECT_EQ(d.selected_text(720), "Joy2");
        check(d, send, 718, 1);
        choose(d, send, 717, 0);
        click(d, send, HOSTUI_IDOK);
    });
    ui_c64dtv_settings_dialog(0);
    EXPECT_EQ(settings.writes,
              (std::vector<std::string>{"HummerUserportJoy=1", "DtvRevision=2", "HummerUserportJoyPort=2"}));
    settings.writes.clear();
    answer([](hostui_dialog &d, const send_fn &send) {
        EXPECT_EQ(d.text(725), "flash.bin");
        d.set_text(725, "/tmp/other.bin");
        check(d, send, 726, 1);
        click(d, send, HOSTUI_IDOK);
    });
    ui_c64dtv_rom_dialog(0);
    EXPECT_EQ(settings.writes, (std::vector<std::string>{"c64dtvromfilename=/tmp/other.bin", "c64dtvromrw=1"}));
    // The menu's detach empties the name without asking.
    c64dtvui_command_hook(125, 0);
    EXPECT_EQ(text("c64dtvromfilename"), "");
    // This machine's menu handler takes its own commands and leaves others alone; 232 is the
    // command that opens the REU dialog in the expansion test.
    EXPECT_TRUE(c64dtvui_handles(337));
    EXPECT_FALSE(c64dtvui_handles(232));
}

TEST_F(Sheets, DtvCreateCallsTheImageMakerWithTheField)
{
    // Static for the same reason as in the ROM sheet test: the image maker is a lambda without
    // captures. It notes the name and the copy flag as "name:flag".
    static std::vector<std::string> made;
    made.clear();
    ui_c64dtv_set_image_creator([](const char *name, int copy) { made.push_back(std::string(name) + ":" + std::to_string(copy)); });
    for (int copy : {1, 0}) {
        answer([copy](hostui_dialog &d, const send_fn &send) {
            // The copy box starts checked in both rounds, so it isn't remembered from the dialog
            // before. An empty name is passed on as it is when copying, which gives ":1".
            EXPECT_EQ(d.check(721), 1);
            d.set_text(725, copy != 0 ? "" : "new.bin");
            d.set_check(721, copy);
            click(d, send, HOSTUI_IDOK);
        });
        ui_c64dtv_create_rom_dialog(0);
    }
    ui_c64dtv_set_image_creator(nullptr);
    EXPECT_EQ(made, (std::vector<std::string>{":1", "new.bin:0"}));
}

TEST_F(Sheets, DtvRomSheetHasNoIeeeDrivesAndWritesItsNames)
{
    struct dtv_rom_case {
        const char *what;
        std::vector<script_fn> visits;
        const char *written;
    };
    const dtv_rom_case cases[] = {
        {"the drive page holds the five serial drives",
         {[](hostui_dialog &d, const send_fn &send) { click(d, send, UISET_PAGE_BASE + 2); },
          [](hostui_dialog &d, const send_fn &send) {
              // The serial drives' fields must exist and the IEEE drives' must not be in the
              // dialog at all, which is more than being greyed. DosName2031 is declared below for
              // this reason: the setting exists, but without a field it isn't written.
              for (int id : {514, 516, 520, 522, 526}) {
                  EXPECT_NE(d.find(id), nullptr) << id;
              }
              for (int id : {528, 530, 532, 534, 536}) {
                  EXPECT_EQ(d.find(id), nullptr) << id;
              }
              type(d, send, 526, "dos1581.rom");
              click(d, send, HOSTUI_IDOK);
          }},
         "RomsetSourceFile=1 RomsetArchiveName=a.zra RomsetFileName=s.zrs DosName1541=d.rom DosName1581=dos1581.rom"},
        {"the drive ROM-set dialog has only their boxes",
         {[](hostui_dialog &d, const send_fn &send) {
              click(d, send, 566);
              click(d, send, HOSTUI_IDCANCEL);
          },
          [](hostui_dialog &d, const send_fn &send) {
              for (int id : {538, 539, 541, 542, 544}) {
                  EXPECT_NE(d.find(id), nullptr) << id;
              }
              EXPECT_EQ(d.find(545), nullptr);
              d.set_check(538, 0);
              click(d, send, HOSTUI_IDOK);
          }},
         "RomsetDosName1541=0"},
    };
    for (const dtv_rom_case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        ints({{"RomsetSourceFile", 1}, {"RomsetDosName1541", 1}});
        strings({{"RomsetArchiveName", "a.zra"}, {"RomsetFileName", "s.zrs"}, {"RomsetArchiveActive", ""},
                 {"DosName1541", "d.rom"}, {"DosName1581", "e.rom"}, {"DosName2031", "f.rom"}});
        for (const script_fn &v : c.visits) {
            answer(v);
        }
        uic64dtv_rom_settings_sheet(0);
        EXPECT_EQ(joined(settings.writes), c.written);
    }
    EXPECT_TRUE(c64dtvui_handles(279));
}

} // namespace
} // namespace ktr
