// The drive settings sheet: per unit the drive model, 40-track handling, idle method, parallel cable
// and drive RAM, every click written at once.
#include <array>

#include "drive/drive.h"
#include "win/uisettings.h"
#include "win/uisettings_sheets.h"
#include "win/uiwin.h"

namespace ktr {

namespace {

using K = hostui_control_kind;
using B = uiset_bind;
// Passed in the last column of the rows that R and F build, so that a click takes effect at once
// and does not wait for OK.
constexpr uiset_when NOW = uiset_when::now;

struct type_radio {
    int id;
    int type;
};
constexpr type_radio type_radios[] = {{117, 1541}, {118, 1542}, {120, 1570}, {121, 1571}, {123, 1581},
                                      {124, 2031}, {125, 2040}, {126, 3040}, {127, 4040}, {128, 1001},
                                      {129, 8050}, {130, 8250}, {131, 0}};

// One radio button stands for one value of a setting. The rows of a group share the setting name
// and differ in value, so R(120, ...) stands for 1570 in the drive type.
constexpr uiset_row R(int id, const char *text, const char *setting, int value)
{
    return {id, K::radio, text, B::radio, setting, value, {}, {}, nullptr, 0, -1, NOW};
}
constexpr uiset_row F(int id, const char *text, const char *setting)
{
    return {id, K::check, text, B::flip, setting, 0, {}, {}, nullptr, 0, -1, NOW};
}

// Keep the first drive type radio at index 1, right after the group heading: drive_enable takes
// its setting name to find out whether the unit has a drive type at all.
constexpr uiset_row drive_rows[] = {
    {0, K::group, "&Drive type"},
    R(117, "1&541", "Drive%dType", 1541),
    R(118, "1541-&II", "Drive%dType", 1542),
    R(120, "1570", "Drive%dType", 1570),
    R(121, "15&71", "Drive%dType", 1571),
    R(123, "&1581", "Drive%dType", 1581),
    R(124, "20&31", "Drive%dType", 2031),
    R(125, "20&40", "Drive%dType", 2040),
    R(126, "30&40", "Drive%dType", 3040),
    R(127, "40&40", "Drive%dType", 4040),
    R(128, "1&001", "Drive%dType", 1001),
    R(129, "&8050", "Drive%dType", 8050),
    R(130, "8&250", "Drive%dType", 8250),
    R(131, "&None", "Drive%dType", 0),
    {0, K::group, "40 &track handling"},
    R(132, "Never extend", "Drive%dExtendImagePolicy", 0),
    R(133, "Ask on extend", "Drive%dExtendImagePolicy", 1),
    R(134, "Extend on access", "Drive%dExtendImagePolicy", 2),
    {0, K::group, "Id&le method"},
    R(135, "None", "Drive%dIdleMethod", 0),
    R(136, "Trap idle", "Drive%dIdleMethod", 2),
    R(137, "Skip cycles", "Drive%dIdleMethod", 1),
    F(141, "&Parallel cable", "Drive%dParallelCable"),
    {0, K::group, "Drive &expansion"},
    F(209, "$2000-$3FFF &RAM", "Drive%dRAM2000"),
    F(210, "$&4000-$5FFF RAM", "Drive%dRAM4000"),
    F(211, "$&6000-$7FFF RAM", "Drive%dRAM6000"),
    F(212, "$8000-$9FFF RA&M", "Drive%dRAM8000"),
    F(213, "$&A000-$BFFF RAM", "Drive%dRAMA000"),
};

// Which models have each option.
struct option_row {
    int first_id;
    int last_id;
    // Shorter lists are padded with zeros. The 40-track row fills all seven places and has no
    // closing 0, so loops must go by the array size.
    std::array<int, 7> types;  // 0 ends
};
constexpr option_row option_rows[] = {
    {132, 134, {1541, 1542, 1551, 1570, 1571, 1573, 2031}},
    {135, 137, {1541, 1542, 1551}},
    {141, 141, {1541, 1542, 1570, 1571, 1573}},
    {209, 209, {1541, 1542}},
    {210, 211, {1541, 1542, 1570, 1571, 1573}},
    {212, 213, {1541, 1542}},
};

// A unit's page is live when true drive emulation is on and the unit's IECDevice setting is 0.
// Unit 9, for example, reads "IECDevice9".
bool page_live(int unit)
{
    return uiset_fetch_int("DriveTrueEmulation") != 0 && uiset_fetch_int("IECDevice" + std::to_string(unit)) == 0;
}

// Gives 0 both for the None button and when no type is checked, so either case leaves the
// model-dependent options greyed.
int checked_type(hostui_dialog &d)
{
    for (const type_radio &r : type_radios) {
        if (d.check(r.id) != 0) {
            return r.type;
        }
    }
    return 0;
}

// On a page that is not live, None is shown in place of the stored type. This changes the check
// marks and stores nothing itself.
void drive_init(hostui_dialog &d, const uiset_page &page)
{
    if (!page_live(page.unit)) {
        for (const type_radio &r : type_radios) {
            d.set_check(r.id, r.type == 0 ? 1 : 0);
        }
    }
}

void drive_enable(hostui_dialog &d, const uiset_page &page)
{
    const bool live = page_live(page.unit);
    const bool present = uiset_setting_exists(uiset_setting_name(page, drive_rows[1]));
    for (const type_radio &r : type_radios) {
        // None is allowed without asking the drive code. The drive code counts from zero, so unit
        // 8 is passed as 0 and unit 11 as 3.
        const bool allowed = r.type == 0 || drive_type_allowed(r.type, static_cast<unsigned>(page.unit - 8)) != 0;
        d.set_enabled(r.id, present && live && allowed);
    }
    const int type = checked_type(d);
    for (const option_row &o : option_rows) {
        bool on = false;
        for (int t : o.types) {
            // The test for 0 keeps the padding from matching the None type, which is also 0.
            on = on || (t != 0 && t == type);
        }
        for (int id = o.first_id; id <= o.last_id; ++id) {
            // This can only narrow: a control that is already disabled stays so, even if the
            // chosen model has the option.
            d.set_enabled(id, on && d.enabled(id));
        }
    }
}

} // namespace

void uidrive_settings_sheet(int owner)
{
    constexpr uiset_page_hooks hooks{drive_init, nullptr, nullptr, drive_enable, nullptr, nullptr};
    // The four pages share one row table and one set of hooks. The unit number tells them apart
    // and completes the setting names.
    const uiset_page pages[] = {
        {uiwin_text(453, "Drive 8"), drive_rows, 8, hooks},
        {uiwin_text(461, "Drive 9"), drive_rows, 9, hooks},
        {uiwin_text(469, "Drive 10"), drive_rows, 10, hooks},
        {uiwin_text(477, "Drive 11"), drive_rows, 11, hooks},
    };
    uiset_run(owner, uiwin_text(821, "Drive Settings"), pages, 330);
}

} // namespace ktr
