// Tests of the dialogs on the scripted back end: the file chooser (filters, remembered filter and
// names, typed paths, preview, image creation), quicksnapshot rotation, the custom speed entry, the
// netplay dialog, the media save dialog's lists, the text input, localisation and the cartridge items.
#include "core/framesync.h"
#include "core/lib.h"
#include "core/machine.h"
#include "core/network.h"
#include "core/resources.h"
#include "host/hostui.h"
#include "host/hostui_script.h"
#include "tests/support/test_support.h"
#include "media/tapeimage.h"
#include "video/ffmpegdrv.h"
#include "video/gfxoutput.h"
#include "win/uiabout.h"
#include "win/uicart.h"
#include "win/uidialog.h"
#include "win/uidialog_commands.h"
#include "win/uimedia.h"
#include "win/uinetplay.h"
#include "win/uires.h"
#include "win/uisnapshot.h"
#include "win/uiwin_menu.h"

#include <gtest/gtest.h>

#include "media/fliplist.h"
#include "win/uiwin_menu.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ktr {
namespace {

namespace fs = std::filesystem;

// Plays the user's part in the dialogs without a screen. A test first queues steps on the scripted
// back end, then calls the function or menu command that opens the dialog; during that call the
// steps set controls and send events to the real dialog procedure. Values the steps store by
// reference can therefore be checked straight after the call. Results are read back from the
// settings, from files in a temporary folder and from the message boxes the back end recorded. The
// fixture rebuilds the settings and the back end before each test.
int readonly8 = 0;
char *start_snapshot = nullptr;

// Takes any value unchecked and returns 0 for success. Applying the factory settings also passes
// through here, which puts readonly8 back to 0 before each test.
int set_readonly(int value, void *)
{
    readonly8 = value;
    return 0;
}

int set_start_snapshot(const char *value, void *)
{
    util_replace_string(&start_snapshot, value);
    return 0;
}

// Reads in binary mode so that the bytes compare exactly; a file that cannot be opened gives an
// empty string.
std::string file_text(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Dialogs : public ::testing::Test {
protected:
    // The order matters: the settings system is set up before anything registers with it, every
    // declaration comes before the factory values are applied, and the folder settings are changed
    // after that, since applying factory values would overwrite them.
    void SetUp() override
    {
        hostui_reset();
        auto backend = std::make_unique<hostui_script_backend>();
        // A borrowed pointer, taken before the next line moves the ownership away; the tests use
        // it to queue answers and to read the boxes.
        script = backend.get();
        hostui_set_backend(std::move(backend));
        resource_teardown();
        ASSERT_EQ(resource_setup("C64"), 0);
        ASSERT_EQ(uires_register(), 0);
        ASSERT_EQ(framesync_register_resources(), 0);
        ASSERT_EQ(network_register_resources(), 0);
        ASSERT_EQ(ffmpegdrv_register_resources(), 0);
        // Static, so the table is still there after SetUp returns, when tests assign these
        // settings.
        static const resource_int_decl ints[] = {
            {"AttachDevice8Readonly", 0, RES_EVENT_NO, 0, &readonly8, set_readonly, nullptr},
            {},
        };
        static const resource_string_decl strings[] = {
            {"EventStartSnapshot", "start.zsf", RES_EVENT_NO, nullptr, &start_snapshot, set_start_snapshot, nullptr},
            {"EventSnapshotDir", "", RES_EVENT_NO, nullptr, &event_dir, set_event_dir, nullptr},
            {},
        };
        ASSERT_EQ(resource_declare_ints(ints), 0);
        ASSERT_EQ(resource_declare_strings(strings), 0);
        ASSERT_EQ(resource_apply_factory_all(), 0);
        // With the start folders all in the temporary directory, a bare name typed into a chooser
        // resolves there and no test touches the user's own folders.
        for (const char *s : {"InitialDiskDir", "InitialTapeDir", "InitialDefaultDir", "InitialCartDir", "InitialSnapshotDir",
                              "InitialAutostartDir", "EventSnapshotDir"}) {
            resource_assign_string(s, dir.path().string().c_str());
        }
        // The dialogs remember filters, names and check boxes from one opening to the next.
        // Dropping that memory here keeps a test's result independent of the tests run before it.
        dlglib_forget();
        uimedia_forget();
        uisnapshot_forget();
    }
    void TearDown() override
    {
        hostui_reset();
        resource_teardown();
    }
    static int set_event_dir(const char *value, void *)
    {
        util_replace_string(&event_dir, value);
        return 0;
    }

    // The next dialog is answered by the steps; the dialog's result is what the steps left.
    using steps = std::function<void(hostui_dialog &d, const std::function<void(hostui_dialog_event, int)> &send)>;
    // Queues the steps for one opening, so it must be called before the dialog is opened and once
    // per dialog. The steps are copied, but variables they capture by reference must live until
    // the dialog has run.
    void answer(steps s)
    {
        script->answer_dialog([s](hostui_dialog &d, hostui_dialog_proc proc, void *user) {
            // Calls the dialog procedure directly, so its effects on the controls are visible to
            // the steps as soon as send returns.
            s(d, [&](hostui_dialog_event e, int control) { proc(d, e, control, user); });
            // Steps that never end the dialog count as Cancel. Tests that merely look at a dialog
            // rely on this and get no file back.
            return d.ended ? d.result : HOSTUI_IDCANCEL;
        });
    }
    // Types a name into the chooser and presses OK.
    void choose(const std::string &name, int filter = -1)
    {
        // Captures by value, because the steps run after choose has returned and its parameters
        // are gone.
        answer([name, filter](hostui_dialog &d, const auto &send) {
            // A negative filter leaves the preselected one. Otherwise the selection needs the
            // command event after it, since setting the control alone does not tell the dialog
            // procedure about the change.
            if (filter >= 0) {
                d.set_selection(CHOOSER_FILTER, filter);
                send(hostui_dialog_event::command, CHOOSER_FILTER);
            }
            d.set_text(CHOOSER_NAME, name);
            send(hostui_dialog_event::command, HOSTUI_IDOK);
        });
    }
    // Gives the texts in the order the boxes appeared, counted from the start of the test because
    // SetUp installs a new back end.
    std::vector<std::string> box_texts()
    {
        std::vector<std::string> out;
        for (const auto &b : script->boxes()) {
            out.push_back(b.text);
        }
        return out;
    }

    // Static because its setter is a static member, which has no fixture object to reach.
    static inline char *event_dir = nullptr;
    hostui_script_backend *script = nullptr;
    test::TempDir dir;
};

TEST_F(Dialogs, FilterListsShowTheMaskFromTheHighestBitDownWithAllFilesLast)
{
    struct row {
        unsigned mask;
        std::vector<std::string> texts;
    };
    const std::string all = "All files (*.*)";
    const std::string disk = "Disk image files (*.d64;*.d71;*.d80;*.d81;*.d82;*.g64;*.g41;*.ktr)";
    const std::string tape = "Tape image files (*.t64;*.tap)";
    const std::string zip = "Zipped files (*.zip;*.bz2;*.gz;*.d6z;*.d7z;*.d8z;*.g6z;*.g4z;*.ktz)";
    // Each mask bit stands for one filter. For example 0x31 has bits 5, 4 and 0, giving tape,
    // disk, all; 0x13 has bits 4, 1 and 0, giving disk, zip, all. The last mask, 0x1100, lacks bit
    // 0 and so has no "All files" entry.
    const row rows[] = {
        {0x31, {tape, disk, all}},
        {0x13, {disk, zip, all}},
        {0x41, {"CRT cartridge image files (*.crt)", all}},
        {0x81, {"Raw cartridge image files (*.bin)", all}},
        {0x9, {"ZELK snapshot files (*.zsf)", all}},
        {0x1, {all}},
        {0x1100, {"Commodore emulator files (*.prg;*.p00)", "ZELK flip list files (*.zfl)"}},
    };
    for (const row &r : rows) {
        std::vector<std::string> shown;
        answer([&](hostui_dialog &d, const auto &) { shown = d.find(CHOOSER_FILTER)->items; });
        // The steps just copy the list and leave, so the chooser is cancelled and returns no file.
        EXPECT_FALSE(dlglib_choose_file_simple(0, "T", r.mask, DLGLIB_OPEN, 0));
        EXPECT_EQ(shown, r.texts) << std::hex << r.mask;
    }
}

TEST_F(Dialogs, TheLastChosenFilterIsPreselectedWhereverTheMaskHasIt)
{
    std::ofstream(dir.file("a.d64")) << "x";
    // Mask 0x31 shows tape, disk, all: the disk filter is the second.
    choose("a.d64", 1);
    ASSERT_TRUE(dlglib_choose_file_simple(0, "T", 0x31, DLGLIB_OPEN, 0));
    struct row {
        unsigned mask;
        int selected;
    };
    // The filter is remembered by kind, not by position. Disk is second in 0x31, which rules out a
    // plain default of 0, and first in 0x13 and 0x11. Mask 0x41 has no disk filter, so the
    // selection falls back to the first entry.
    for (const row r : {row{0x31, 1}, row{0x13, 0}, row{0x11, 0}, row{0x41, 0}}) {
        int selected = -1;
        answer([&](hostui_dialog &d, const auto &) { selected = d.selection(CHOOSER_FILTER); });
        // These openings are cancelled, which must not change the remembered filter, or the later
        // rows would start from another one.
        dlglib_choose_file_simple(0, "T", r.mask, DLGLIB_OPEN, 0);
        EXPECT_EQ(selected, r.selected) << std::hex << r.mask;
    }
}

TEST_F(Dialogs, TheChooserListsTheFolderByFilterAndGivesFullPaths)
{
    fs::create_directory(dir.path() / "sub");
    // The upper-case extension checks that matching ignores case, and c.txt is a file that just
    // "All files" lets through.
    for (const char *f : {"b.D64", "a.tap", "c.txt"}) {
        std::ofstream(dir.path() / f) << "x";
    }
    // The filter shows folders and the matching files (case ignored); "All files" every file.
    std::vector<std::string> disk_entries;
    std::vector<std::string> all_entries;
    answer([&](hostui_dialog &d, const auto &send) {
        disk_entries = d.find(CHOOSER_FILES)->items;
        // Mask 0x11 has bits 4 and 0, so entry 0 is the disk filter and entry 1 is "All files".
        d.set_selection(CHOOSER_FILTER, 1);
        send(hostui_dialog_event::command, CHOOSER_FILTER);
        all_entries = d.find(CHOOSER_FILES)->items;
    });
    dlglib_choose_file_simple(0, "T", 0x11, DLGLIB_OPEN, 2);
    EXPECT_EQ(disk_entries, (std::vector<std::string>{"sub/", "b.D64"}));
    // The folder stands first and carries a slash, although a.tap would come before it in plain
    // alphabetical order.
    EXPECT_EQ(all_entries, (std::vector<std::string>{"sub/", "a.tap", "b.D64", "c.txt"}));

    // A missing file in the open form is refused and the chooser stays; a folder name opens it; a
    // path longer than 256 characters comes back whole.
    std::string deep = "sub";
    // The relative path grows to 3 + 10 * 16 + 20 * 17 = 503 characters, well past 256 before the
    // temporary folder and the file name are added.
    for (int i = 0; i < 30; ++i) {
        deep += "/folder_number_" + std::to_string(i);
    }
    fs::create_directories(dir.path() / deep);
    std::ofstream(dir.path() / deep / "long.d64") << "x";
    bool stayed = false;
    answer([&](hostui_dialog &d, const auto &send) {
        d.set_text(CHOOSER_NAME, "missing.d64");
        send(hostui_dialog_event::command, HOSTUI_IDOK);
        stayed = !d.ended;
        // The name is relative to the folder shown. OK on a folder moves the chooser there instead
        // of ending it, which is why the bare long.d64 typed next is found.
        d.set_text(CHOOSER_NAME, deep);
        send(hostui_dialog_event::command, HOSTUI_IDOK);
        d.set_text(CHOOSER_NAME, "long.d64");
        send(hostui_dialog_event::command, HOSTUI_IDOK);
    });
    const std::optional<std::string> path = dlglib_choose_file_simple(0, "T", 0x11, DLGLIB_OPEN, 2);
    EXPECT_TRUE(stayed);
    // One box for the missing file and none for the folder change. The assertion also guards the
    // index on the next line.
    ASSERT_EQ(script->boxes().size(), 1u);
    EXPECT_NE(script->boxes()[0].text.find("File not found."), std::string::npos);
    ASSERT_TRUE(path);
    EXPECT_GT(path->size(), 300u);
    // The expected path is in canonical form, so the comparison holds even if the temporary
    // directory is reached through a symbolic link.
    EXPECT_EQ(fs::path(*path), fs::weakly_canonical(dir.path() / deep / "long.d64"));
    // The folder and name are remembered: the next chooser of the style starts there with that name.
    std::string folder;
    std::string name;
    answer([&](hostui_dialog &d, const auto &) {
        folder = d.text(CHOOSER_FOLDER);
        name = d.text(CHOOSER_NAME);
    });
    // Style 2 again, because folder and name are remembered per style; the setting read below as
    // InitialDiskDir belongs to it.
    dlglib_choose_file_simple(0, "T", 0x11, DLGLIB_OPEN, 2);
    EXPECT_EQ(fs::path(folder), fs::path(*path).parent_path());
    EXPECT_EQ(name, "long.d64");
    // A cancelled chooser changes no setting.
    const char *disk_dir = nullptr;
    resource_fetch_string("InitialDiskDir", &disk_dir);
    EXPECT_EQ(fs::path(disk_dir), fs::path(*path).parent_path());
}

TEST_F(Dialogs, AStyleWithAFileNameSettingStartsWithThatSetting)
{
    std::ofstream(dir.file("other.zsf")) << "x";
    choose("other.zsf");
    ASSERT_TRUE(dlglib_choose_file_simple(0, "T", 9, DLGLIB_SAVE, 6));
    const char *stored = nullptr;
    resource_fetch_string("EventStartSnapshot", &stored);
    // The setting holds the bare file name without its folder.
    EXPECT_STREQ(stored, "other.zsf");
    // Changing the setting behind the chooser's back shows which source wins: a name remembered by
    // the chooser itself would still be other.zsf.
    resource_assign_string("EventStartSnapshot", "begin.zsf");
    std::string name;
    answer([&](hostui_dialog &d, const auto &) { name = d.text(CHOOSER_NAME); });
    dlglib_choose_file_simple(0, "T", 9, DLGLIB_SAVE, 6);
    EXPECT_EQ(name, "begin.zsf");
}

TEST_F(Dialogs, CreateImageMakesTheSelectedTypeAndShowsTheNewFile)
{
    struct row {
        const char *typed;
        int type;  // index into d64 d71 d80 d81 d82 g64 ktr
        const char *file;
        std::uintmax_t size;
        bool all_files;  // the filter switched to "All files"
    };
    // A name without an extension gets the one of the selected type, while a typed extension is
    // kept and the type still decides the contents. Upper.D64 with type 1 therefore has the size
    // of a d71, 1366 blocks of 256 bytes = 349696.
    const row rows[] = {
        {"game", 3, "game.d81", 819200, false},
        {"two", 1, "two.d71", 349696, false},
        {"odd.img", 0, "odd.img", 174848, true},
        {"Upper.D64", 1, "Upper.D64", 349696, false},
    };
    for (const row &r : rows) {
        int filter = -1;
        std::string selected;
        std::vector<std::string> preview;
        answer([&](hostui_dialog &d, const auto &send) {
            d.set_text(CHOOSER_NAME, r.typed);
            d.set_text(255, "my disk");
            d.set_text(256, "xy");
            d.set_selection(254, r.type);
            // Control 253 creates the image and leaves the dialog open, so the filter, the file
            // list and the preview can be read at once.
            send(hostui_dialog_event::command, 253);
            filter = d.selection(CHOOSER_FILTER);
            selected = d.selected_text(CHOOSER_FILES);
            preview = d.find(252)->items;
        });
        EXPECT_FALSE(dlglib_choose_file_simple(0, "T", 0x13, DLGLIB_OPEN, 2));
        const fs::path made = dir.path() / r.file;
        ASSERT_TRUE(fs::exists(made)) << r.typed;
        EXPECT_EQ(fs::file_size(made), r.size) << r.typed;
        // Mask 0x13 shows disk, zip, all. The name odd.img matches no disk pattern, so the filter
        // has to move to entry 2 for the new file to appear in the list.
        EXPECT_EQ(filter, r.all_files ? 2 : 0) << r.typed;
        EXPECT_EQ(selected, r.file);
        ASSERT_FALSE(preview.empty());
        // The disk name is padded with blanks to 16 characters inside the quotes, here 7 letters
        // and 9 blanks, and the two-character id follows.
        EXPECT_NE(preview.front().find("\"my disk         \" xy"), std::string::npos) << preview.front();
    }
}

TEST_F(Dialogs, TheTapeChooserMakesTapImagesAndListsThem)
{
    tape_image_install_listing();
    struct row {
        const char *typed;
        const char *file;
    };
    // One name gets the extension added, the other already has it and must not get it twice.
    for (const row r : {row{"blank", "blank.tap"}, row{"named.tap", "named.tap"}}) {
        std::string selected;
        std::vector<std::string> preview;
        answer([&](hostui_dialog &d, const auto &send) {
            d.set_text(CHOOSER_NAME, r.typed);
            send(hostui_dialog_event::command, 253);
            selected = d.selected_text(CHOOSER_FILES);
            // Stands for the user picking the entry; the preview is read after this event has been
            // handled.
            send(hostui_dialog_event::change, CHOOSER_FILES);
            preview = d.find(252)->items;
        });
        EXPECT_FALSE(dlglib_choose_file_simple(0, "T", 0x23, DLGLIB_OPEN, 1));
        const std::vector<unsigned char> bytes = test::read_file_bytes(dir.path() / r.file);
        // Must stop the test on a short file, since the next line reads 12 bytes from the start
        // without a check of its own.
        ASSERT_GE(bytes.size(), 12u) << r.typed;
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 12), "C64-TAPE-RAW");
        EXPECT_EQ(selected, r.file);
        EXPECT_FALSE(preview.empty());
    }
}

TEST_F(Dialogs, CreateImageAsksBeforeOverwritingAndNeedsAName)
{
    std::ofstream(dir.file("keep.d64")) << "precious";
    // Answers are used in the order the boxes appear: OK for the missing name, then No for the
    // overwrite question.
    script->answer_boxes({HOSTUI_IDOK, HOSTUI_IDNO});
    answer([&](hostui_dialog &d, const auto &send) {
        // The name field is still empty here, which brings up the first box and creates nothing.
        send(hostui_dialog_event::command, 253);
        // The extension is added before the check for an existing file, so plain "keep" runs into
        // keep.d64.
        d.set_text(CHOOSER_NAME, "keep");
        send(hostui_dialog_event::command, 253);
    });
    dlglib_choose_file_simple(0, "T", 0x13, DLGLIB_OPEN, 2);
    EXPECT_EQ(box_texts(), (std::vector<std::string>{"Please enter a filename.", "Overwrite existing image?"}));
    // The old contents show that No was obeyed and that the file was not truncated before the
    // question was asked.
    EXPECT_EQ(file_text(dir.path() / "keep.d64"), "precious");
}

TEST_F(Dialogs, ThePreviewListsTheImageAndADoubleClickChoosesItsEntry)
{
    const fs::path image = dir.path() / "list.d64";
    // A fresh image lists its header and the free blocks.
    answer([&](hostui_dialog &d, const auto &send) {
        d.set_text(CHOOSER_NAME, "list");
        d.set_text(255, "contents");
        send(hostui_dialog_event::command, 253);
    });
    dlglib_choose_file_simple(0, "T", 0x13, DLGLIB_OPEN, 2);
    ASSERT_TRUE(fs::exists(image));
    std::vector<std::string> lines;
    int entry = -1;
    answer([&](hostui_dialog &d, const auto &send) {
        const std::vector<std::string> &files = d.find(CHOOSER_FILES)->items;
        // The position is looked up by name, so the test does not depend on how the folder is
        // sorted.
        d.set_selection(CHOOSER_FILES, static_cast<int>(std::find(files.begin(), files.end(), "list.d64") - files.begin()));
        send(hostui_dialog_event::change, CHOOSER_FILES);
        lines = d.find(252)->items;
        d.set_selection(252, 1);
        // A double click in the preview ends the chooser with the selected file, and the index of
        // the clicked line comes back through the entry pointer.
        send(hostui_dialog_event::double_click, 252);
    });
    const std::optional<std::string> chosen = dlglib_choose_file(0, "T", 0x13, DLGLIB_OPEN, 2, &entry, nullptr);
    ASSERT_EQ(lines.size(), 3u);
    // rfind with start position 0 is a test for a prefix, so whatever follows on the header line
    // is not checked.
    EXPECT_EQ(lines[0].rfind("0 \"contents        \" 1a", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "(EMPTY IMAGE.)");
    // A 35-track d64 has 683 blocks, and the 19 on the directory track do not count as free: 683 -
    // 19 = 664.
    EXPECT_EQ(lines[2], "664 BLOCKS FREE.");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(fs::path(*chosen), fs::weakly_canonical(image));
    EXPECT_EQ(entry, 1);
}

TEST_F(Dialogs, TheReadOnlyBoxFollowsItsSettingAndIsDisabledWithout)
{
    resource_assign_int("AttachDevice8Readonly", 1);
    int shown = -1;
    answer([&](hostui_dialog &d, const auto &send) {
        shown = d.check(115);
        d.set_check(115, 0);
        // The box writes its setting even though the steps then leave without OK, so cancelling
        // the chooser does not undo it.
        send(hostui_dialog_event::command, 115);
    });
    dlglib_choose_file(0, "T", 0x13, DLGLIB_OPEN, 2, nullptr, "AttachDevice8Readonly");
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(readonly8, 0);
    bool enabled = true;
    answer([&](hostui_dialog &d, const auto &) { enabled = d.enabled(115); });
    // With no setting name there is nothing for the box to show or change, so it must be disabled.
    dlglib_choose_file(0, "T", 0x13, DLGLIB_OPEN, 2, nullptr, nullptr);
    EXPECT_FALSE(enabled);
}

TEST_F(Dialogs, CustomSpeedStoresOnlyValuesFrom1To999999)
{
    struct row {
        const char *typed;
        int speed;
    };
    // Rows that expect 100 are refused inputs. The limits are tried from both sides: 0 and 1000000
    // are just outside, 1 and 999999 just inside.
    const row rows[] = {{"250", 250}, {"0", 100}, {"1000000", 100}, {"1", 1}, {"999999", 999999}, {"fast", 100},
                        {"-5", 100}};
    for (const row &r : rows) {
        // Starting each row from 100 makes a refused entry recognisable and keeps an accepted
        // value from leaking into the next row.
        resource_assign_int("Speed", 100);
        std::string shown;
        answer([&](hostui_dialog &d, const auto &send) {
            shown = d.text(327);
            d.set_text(327, r.typed);
            send(hostui_dialog_event::command, HOSTUI_IDOK);
        });
        uiwin_custom_speed_dialog(0);
        int speed = 0;
        resource_fetch_int("Speed", &speed);
        // The dialog opens with the current setting in its edit field.
        EXPECT_EQ(shown, "100");
        EXPECT_EQ(speed, r.speed) << r.typed;
    }
    // Cancel keeps the speed whatever was typed.
    answer([&](hostui_dialog &d, const auto &send) {
        d.set_text(327, "300");
        send(hostui_dialog_event::command, HOSTUI_IDCANCEL);
    });
    uiwin_custom_speed_dialog(0);
    int speed = 0;
    resource_fetch_int("Speed", &speed);
    EXPECT_EQ(speed, 100);
}

TEST_F(Dialogs, TextInputKeepsRoomForItsTerminator)
{
    static const hostui_control controls[] = {{7, hostui_control_kind::edit, ""},
                                              {HOSTUI_IDOK, hostui_control_kind::default_button, "OK"}};
    static const hostui_dialog_template tmpl{1, "Ask", controls};
    text_input_request request;
    request.tmpl = &tmpl;
    // Must be the id of the edit control in the template above, from which the text is taken.
    request.edit_id = 7;
    answer([&](hostui_dialog &d, const auto &send) {
        d.set_text(7, std::string(300, 'x'));
        send(hostui_dialog_event::command, HOSTUI_IDOK);
    });
    dlglib_ask_text(request);
    EXPECT_TRUE(request.confirmed);
    // Of the 300 characters typed 255 are kept, and the terminator takes the place after them.
    // Building the string from the raw buffer would run past the end if it were missing.
    EXPECT_EQ(std::string(request.buffer.data()), std::string(255, 'x'));
    // The close box ends it unconfirmed.
    answer([&](hostui_dialog &, const auto &send) { send(hostui_dialog_event::close, 0); });
    // The request is used again with confirmed still true from the first run, so the dialog has to
    // clear the flag itself.
    dlglib_ask_text(request);
    EXPECT_FALSE(request.confirmed);
}

TEST_F(Dialogs, LocalisationRowsEndOnlyAtTheDoubleZero)
{
    static const hostui_control controls[] = {{5, hostui_control_kind::text, ""}, {6, hostui_control_kind::text, ""}};
    static const hostui_dialog_template tmpl{1, "Before", controls};
    // A dialog put together by hand, without the back end. The entries in values need their ids,
    // because texts are looked up by control id.
    hostui_dialog d;
    d.tmpl = &tmpl;
    d.values.resize(2);
    d.values[0].id = 5;
    d.values[1].id = 6;
    // A row with control 0 and -1 sets the caption, and a row with a control's id and 0 sets that
    // control's text. A first number of 0 does not end the table; the second must be 0 too. The
    // last row lies behind that end and must have no effect.
    const dlg_text_row rows[] = {
        {0, 597, -1, "Save snapshot image"}, {0, 12, 0, "ignored"},  {5, 1021, 0, "All files (*.*)"},
        {6, 349, 3, "skipped"},              {0, 0, 0, nullptr},     {6, 349, 0, "after the end"},
    };
    dlglib_localise(d, rows);
    EXPECT_EQ(d.caption, "Save snapshot image");
    EXPECT_EQ(d.text(5), "All files (*.*)");
    // Two rows name control 6: one is passed over for its third number, 3, the other is never
    // reached.
    EXPECT_EQ(d.text(6), "");
}

class Quicksnapshots : public Dialogs {
protected:
    void SetUp() override
    {
        Dialogs::SetUp();
        const char *old = std::getenv("XDG_CONFIG_HOME");
        // Copied into a string because the pointer from getenv may no longer be valid after
        // setenv.
        saved_config = old != nullptr ? old : "";
        setenv("XDG_CONFIG_HOME", dir.path().string().c_str(), 1);
        // Must come after the environment change, since the folder's path is derived from it.
        folder = uiwin_quicksnap_folder();
        // The two lists are static and would otherwise still hold the paths of the previous test.
        saves.clear();
        loads.clear();
        uisnapshot_set_machine({save, load});
    }
    void TearDown() override
    {
        uisnapshot_set_machine({});
        setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
        Dialogs::TearDown();
    }
    // Writes the flags into the file, so its contents tell how it was called: "new10" means with
    // ROMs and without disks. It is static because the machine table takes plain functions.
    static int save(const char *path, int roms, int disks, int)
    {
        saves.push_back(path);
        std::ofstream out(path, std::ios::binary);
        out << "new" << roms << disks;
        return out ? 0 : -1;
    }
    static int load(const char *path, int)
    {
        loads.push_back(path);
        return 0;
    }
    // Each file's contents name the slot it was made in, so after a rotation one can see where
    // every file came from.
    void make(const std::vector<int> &digits)
    {
        fs::create_directories(folder);
        for (int d : digits) {
            std::ofstream(fs::path(folder) / ("quicksnap" + std::to_string(d) + ".zsf")) << "old" << d;
        }
    }
    // Slot digit -> contents.
    std::map<int, std::string> contents()
    {
        std::map<int, std::string> out;
        for (int d = 0; d < 10; ++d) {
            const fs::path p = fs::path(folder) / ("quicksnap" + std::to_string(d) + ".zsf");
            // A folder that bears a slot's name is left out, which the test of the failed delete
            // relies on.
            if (fs::is_regular_file(p)) {
                out[d] = file_text(p);
            }
        }
        return out;
    }

    static inline std::vector<std::string> saves;
    static inline std::vector<std::string> loads;
    std::string saved_config;
    std::string folder;
};

TEST_F(Quicksnapshots, RotationKeepsASequenceWithTheNewestHighest)
{
    struct row {
        std::vector<int> before;
        std::map<int, std::string> after;
    };
    std::map<int, std::string> ten_after;
    // With ten slots taken the oldest is deleted and the others move down by one, so slot 0 ends
    // up with "old1" and slot 8 with "old9".
    for (int d = 0; d < 9; ++d) {
        ten_after[d] = "old" + std::to_string(d + 1);
    }
    ten_after[9] = "new00";
    // While a slot above the highest is free the new snapshot goes there and nothing moves: {4}
    // gives 4 and 5. Once slot 9 is taken, the gaps are closed first: 2, 5, 9 become 0, 1, 2 and
    // the new one gets 3. A file is deleted just in the row with all ten slots taken.
    const row rows[] = {
        {{}, {{0, "new00"}}},
        {{0, 1}, {{0, "old0"}, {1, "old1"}, {2, "new00"}}},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, ten_after},
        {{2, 5, 9}, {{0, "old2"}, {1, "old5"}, {2, "old9"}, {3, "new00"}}},
        {{0, 3, 9}, {{0, "old0"}, {1, "old3"}, {2, "old9"}, {3, "new00"}}},
        {{4}, {{4, "old4"}, {5, "new00"}}},
    };
    for (const row &r : rows) {
        // Each row starts from an empty folder, so no slot survives from the row before.
        fs::remove_all(folder);
        make(r.before);
        EXPECT_EQ(uiwin_quicksnap_save_now(), 0);
        EXPECT_EQ(contents(), r.after) << r.before.size();
    }
    // Neither a question nor an error came up in any of the rotations.
    EXPECT_TRUE(script->boxes().empty());
}

TEST_F(Quicksnapshots, ScanIgnoresLettersAndLoadTakesTheHighest)
{
    fs::remove_all(folder);
    // The folder is made when missing.
    EXPECT_EQ(uiwin_quicksnap_load_now(), 0);
    // With no snapshot to load the call still reports success, and the machine's load is not
    // called.
    EXPECT_TRUE(loads.empty());
    EXPECT_EQ(uiwin_quicksnap_save_now(), 0);
    EXPECT_TRUE(fs::is_directory(folder));
    // The save above went to slot 0, so adding slot 3 leaves a gap.
    make({3});
    std::ofstream(fs::path(folder) / "quicksnapx.zsf") << "letter";
    // Were the extension ignored, this file would make 7 the highest slot.
    std::ofstream(fs::path(folder) / "quicksnap7.txt") << "other";
    const quicksnap_table t = uiwin_quicksnap_scan(folder);
    // Counts the files, not the span: slots 0 and 3 give a count of 2 and a highest of 3.
    EXPECT_EQ(t.count, 2);
    EXPECT_EQ(t.highest, 3);
    EXPECT_TRUE(t.present[0]);
    EXPECT_TRUE(t.present[3]);
    EXPECT_EQ(uiwin_quicksnap_load_now(), 0);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(fs::path(loads[0]).filename(), "quicksnap3.zsf");
    // The folder ends in the machine's name, which keeps the snapshots of different machines
    // apart.
    EXPECT_EQ(fs::path(loads[0]).parent_path().filename(), "C64");
}

TEST_F(Quicksnapshots, AFailedDeleteStopsTheRotationAndSaysSo)
{
    // Together with the folder made below as slot 0, all ten names are taken, so the save has to
    // begin with a delete.
    make({1, 2, 3, 4, 5, 6, 7, 8, 9});
    // The oldest slot is a folder with something in it: it cannot be deleted.
    fs::create_directories(fs::path(folder) / "quicksnap0.zsf" / "inside");
    EXPECT_EQ(uiwin_quicksnap_save_now(), -1);
    // The machine's save must not run after a failed delete.
    EXPECT_TRUE(saves.empty());
    ASSERT_EQ(script->boxes().size(), 1u);
    EXPECT_NE(script->boxes()[0].text.find("quicksnap0.zsf"), std::string::npos);
    std::map<int, std::string> kept;
    for (int d = 1; d <= 9; ++d) {
        kept[d] = "old" + std::to_string(d);
    }
    // No file has moved: the failure stops the rotation before the first rename. The helper skips
    // slot 0, which is a folder, so the map starts at 1.
    EXPECT_EQ(contents(), kept);
    EXPECT_TRUE(fs::is_directory(fs::path(folder) / "quicksnap0.zsf" / "inside"));
}

TEST_F(Quicksnapshots, TheSaveDialogUsesItsBoxesAndAddsTheExtension)
{
    answer([&](hostui_dialog &d, const auto &send) {
        // Box 144 decides whether ROMs are saved. It reaches the save function as the first flag,
        // hence the "1" in "new10".
        d.set_check(144, 1);
        send(hostui_dialog_event::command, 144);
        d.set_text(CHOOSER_NAME, "state");
        send(hostui_dialog_event::command, HOSTUI_IDOK);
    });
    uiwin_snapshot_save_dialog(0);
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(fs::path(saves[0]).filename(), "state.zsf");
    EXPECT_EQ(file_text(saves[0]), "new10");
    // The boxes are remembered for the next opening.
    int roms = -1;
    answer([&](hostui_dialog &d, const auto &) { roms = d.check(144); });
    // The steps look at the box and leave, so this opening saves nothing.
    uiwin_snapshot_save_dialog(0);
    EXPECT_EQ(roms, 1);
    // The load chooser offers snapshots and all files and hands the file to the machine.
    std::vector<std::string> filters;
    answer([&](hostui_dialog &d, const auto &send) {
        filters = d.find(CHOOSER_FILTER)->items;
        d.set_text(CHOOSER_NAME, "state.zsf");
        send(hostui_dialog_event::command, HOSTUI_IDOK);
    });
    uiwin_snapshot_load_dialog(0);
    EXPECT_EQ(filters, (std::vector<std::string>{"ZELK snapshot files (*.zsf)", "All files (*.*)"}));
    // Exactly one load, the one chosen here; saving did not trigger any.
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(fs::path(loads[0]).filename(), "state.zsf");
}

TEST_F(Dialogs, NetplayRefusesAPortOutOfRangeAfterStoringTheControlBits)
{
    const int factory_port = 6502;
    struct row {
        const char *port;
        std::vector<int> boxes;
        unsigned control;
    };
    // The server's own right to change settings (0x10) is always there.
    const row rows[] = {{"70000", {679}, 0x110}, {"0", {678, 681}, 0x211}};
    for (const row &r : rows) {
        script->answer_boxes({HOSTUI_IDOK});
        // The list of boxes keeps growing over the rows, so each row is compared with the count at
        // its start.
        const std::size_t boxes_before = script->boxes().size();
        answer([&](hostui_dialog &d, const auto &send) {
            int n = 0;
            // The boxes open with the rights of the current setting. Clearing every pair from the
            // dialog's own table leaves the row's boxes as the sole source of the bits checked
            // below.
            for (const netplay_control_box *b = uiwin_netplay_boxes(&n); n-- > 0; ++b) {
                d.set_check(b->server_box, 0);
                d.set_check(b->client_box, 0);
            }
            // In the first row box 679 adds 0x100 to the fixed 0x10, giving 0x110. In the second,
            // 678 and 681 together add 0x201, giving 0x211.
            for (int id : r.boxes) {
                d.set_check(id, 1);
            }
            d.set_text(NETPLAY_PORT, r.port);
            d.set_text(NETPLAY_SERVER, "elsewhere");
            // The start command stores the control bits, then checks the port and gives up on a
            // bad one.
            send(hostui_dialog_event::command, NETPLAY_START);
        });
        uiwin_netplay_dialog(0);
        ASSERT_EQ(script->boxes().size(), boxes_before + 1);
        EXPECT_EQ(script->boxes().back().text, "Invalid port number");
        int control = 0;
        int port = 0;
        const char *name = nullptr;
        resource_fetch_int("NetworkControl", &control);
        resource_fetch_int("NetworkServerPort", &port);
        resource_fetch_string("NetworkServerName", &name);
        EXPECT_EQ(static_cast<unsigned>(control), r.control);
        EXPECT_EQ(port, factory_port);
        // The typed server name is not stored once the port has been refused, so the factory name
        // remains.
        EXPECT_STREQ(name, "127.0.0.1");
        // A refused port must not leave a server or a connection running.
        EXPECT_EQ(network_current_mode(), NETWORK_IDLE);
    }
}

TEST_F(Dialogs, NetplayShowsTheBindAddressAndGivesThePeerNoSettingsOrDevicesRights)
{
    std::string bind;
    std::string mode;
    bool mode_enabled = true;
    bool disconnect_enabled = true;
    std::vector<int> client_rights;
    answer([&](hostui_dialog &d, const auto &send) {
        bind = d.text(NETPLAY_BIND);
        mode = d.text(NETPLAY_MODE);
        mode_enabled = d.enabled(NETPLAY_MODE);
        disconnect_enabled = d.enabled(NETPLAY_DISCONNECT);
        // These two boxes stand for the peer's rights to change settings and devices, which must
        // be off unless the user turns them on.
        client_rights = {d.check(685), d.check(687)};
        send(hostui_dialog_event::command, HOSTUI_IDCANCEL);
    });
    uiwin_netplay_dialog(0);
    EXPECT_NE(bind.find("127.0.0.1"), std::string::npos) << bind;
    EXPECT_EQ(mode, "Idle");
    EXPECT_FALSE(mode_enabled);
    EXPECT_FALSE(disconnect_enabled);
    EXPECT_EQ(client_rights, (std::vector<int>{0, 0}));
    // The close box stores what the dialog shows.
    answer([&](hostui_dialog &d, const auto &send) {
        d.set_text(NETPLAY_PORT, "6600");
        send(hostui_dialog_event::close, 0);
    });
    uiwin_netplay_dialog(0);
    int port = 0;
    int control = 0;
    resource_fetch_int("NetworkServerPort", &port);
    resource_fetch_int("NetworkControl", &control);
    EXPECT_EQ(port, 6600);
    // The mask covers two bits, 0x800 and 0x1000. Both must still be clear after the dialog has
    // written its boxes back.
    EXPECT_EQ(static_cast<unsigned>(control) & 0x1800u, 0u);
}

TEST_F(Dialogs, MediaSaveListsTheDriversAndTheFormatsCodecs)
{
    gfxoutput_register_drivers();
    struct row {
        const char *format;
        std::vector<std::string> audio;
        bool audio_enabled;
    };
    const row rows[] = {
        {"wav", {"(default)"}, false},
        {"avi", {"MP2", "MP3", "PCM uncompressed"}, true},
    };
    std::vector<std::string> drivers;
    // The walk keeps its position inside the driver list, as the call for the next driver takes no
    // argument; a second walk must not be started within this loop.
    for (gfxoutput_driver *drv = gfxoutput_first_driver(); drv != nullptr; drv = gfxoutput_next_driver()) {
        drivers.emplace_back(drv->displayname);
    }
    // An empty list would make the comparison with the shown drivers pass without proving
    // anything.
    ASSERT_FALSE(drivers.empty());
    for (const row &r : rows) {
        // Set before the dialog opens, because the codec lists are filled from the format in the
        // settings.
        resource_assign_string("FFMPEGFormat", r.format);
        std::vector<std::string> shown_drivers;
        std::vector<std::string> audio;
        std::vector<std::string> video;
        bool audio_enabled = false;
        bool video_enabled = false;
        bool format_enabled_before = true;
        answer([&](hostui_dialog &d, const auto &send) {
            shown_drivers = d.find(MEDIA_DRIVER)->items;
            // Read before a driver is picked: the format control stays disabled until the FFMPEG
            // driver is selected.
            format_enabled_before = d.enabled(MEDIA_FORMAT);
            const std::vector<std::string> &names = d.find(MEDIA_DRIVER)->items;
            d.set_selection(MEDIA_DRIVER, static_cast<int>(std::find(names.begin(), names.end(), "FFMPEG") - names.begin()));
            send(hostui_dialog_event::command, MEDIA_DRIVER);
            audio = d.find(MEDIA_AUDIO_CODEC)->items;
            video = d.find(MEDIA_VIDEO_CODEC)->items;
            audio_enabled = d.enabled(MEDIA_AUDIO_CODEC);
            video_enabled = d.enabled(MEDIA_VIDEO_CODEC);
            send(hostui_dialog_event::command, HOSTUI_IDCANCEL);
        });
        // Forgets the driver chosen in the previous row, so that each opening starts with none
        // selected.
        uimedia_forget();
        uiwin_media_save_dialog(0);
        EXPECT_EQ(shown_drivers, drivers);
        EXPECT_FALSE(format_enabled_before);
        EXPECT_EQ(audio, r.audio) << r.format;
        EXPECT_EQ(audio_enabled, r.audio_enabled);
        // The audio flag serves for video as well, since both lists are enabled together for avi
        // and disabled together for wav.
        EXPECT_EQ(video_enabled, r.audio_enabled);
        EXPECT_EQ(video.size(), r.audio_enabled ? 3u : 1u);
    }
}

TEST_F(Dialogs, MediaSaveWithoutADriverOrCanvasSaysWhatWentWrong)
{
    gfxoutput_register_drivers();
    // Typed without an extension, so the ".png" in the later message must have been added by the
    // dialog.
    const std::string shot = dir.file("shot");
    choose(shot);
    // No driver has been selected yet, so pressing OK brings up the first of the two boxes and
    // saves nothing.
    uiwin_media_save_dialog(0);
    answer([&](hostui_dialog &d, const auto &send) {
        const std::vector<std::string> &names = d.find(MEDIA_DRIVER)->items;
        d.set_selection(MEDIA_DRIVER,
                        static_cast<int>(std::find(names.begin(), names.end(), "PNG screenshot") - names.begin()));
        send(hostui_dialog_event::command, MEDIA_DRIVER);
        d.set_text(CHOOSER_NAME, shot);
        send(hostui_dialog_event::command, HOSTUI_IDOK);
    });
    uiwin_media_save_dialog(0);
    ASSERT_EQ(script->boxes().size(), 2u);
    EXPECT_EQ(script->boxes()[0].text, "No driver selected or selected driver not supported");
    // No canvas in this test: the driver's extension is on the name in the message.
    EXPECT_NE(script->boxes()[1].text.find("shot.png'"), std::string::npos) << script->boxes()[1].text;
    // The PNG driver is preselected next time.
    std::string preselected;
    answer([&](hostui_dialog &d, const auto &) { preselected = d.selected_text(MEDIA_DRIVER); });
    // The choice of driver is remembered although the save itself failed.
    uiwin_media_save_dialog(0);
    EXPECT_EQ(preselected, "PNG screenshot");
}

// At namespace scope because the attach function is a lambda without captures and cannot reach a
// local vector.
std::vector<std::pair<int, std::string>> inserted;

TEST_F(Dialogs, CartridgeItemsAttachTheirKindThroughTheirChooser)
{
    inserted.clear();
    // The first function records what would be attached and reports success. The last one names
    // the supported kinds, and the menu offers cartridge items according to it.
    uicart_set_machine({[](int type, const char *file) {
                            inserted.emplace_back(type, file);
                            return 0;
                        },
                        [] { return 0; }, [] {}, [](int type) { return type == 0 || type == -2 || type == -3; }});
    std::ofstream(dir.file("game.bin")) << "x";
    struct row {
        int command;
        int type;
        std::string first_filter;
    };
    // Commands 135 and 136 share the raw image filter and differ just in the type they pass on, so
    // the recorded type is what tells them apart.
    const row rows[] = {{135, -3, "Raw cartridge image files (*.bin)"},
                        {136, -2, "Raw cartridge image files (*.bin)"},
                        {134, 0, "CRT cartridge image files (*.crt)"}};
    for (const row &r : rows) {
        std::vector<std::string> filters;
        answer([&](hostui_dialog &d, const auto &send) {
            filters = d.find(CHOOSER_FILTER)->items;
            // The same name serves the CRT row too: a typed name is accepted even when the current
            // filter would not list it.
            d.set_text(CHOOSER_NAME, "game.bin");
            send(hostui_dialog_event::command, HOSTUI_IDOK);
        });
        EXPECT_TRUE(uidialog_command(0, r.command));
        EXPECT_EQ(filters, (std::vector<std::string>{r.first_filter, "All files (*.*)"}));
    }
    // One attach per command, in the order of the rows; the checks below index the list by that
    // order.
    ASSERT_EQ(inserted.size(), 3u);
    EXPECT_EQ(inserted[0].first, -3);
    EXPECT_EQ(inserted[1].first, -2);
    EXPECT_EQ(inserted[2].first, 0);
    EXPECT_EQ(fs::path(inserted[0].second).filename(), "game.bin");
    // Kinds the cartridge system lacks are not offered; without a port nothing is.
    EXPECT_FALSE(uidialog_command_built(137));
    EXPECT_FALSE(uidialog_command_built(215));
    EXPECT_TRUE(uidialog_command_built(155));
    // An empty table stands for a machine without a cartridge port. The item tested next was
    // available a moment ago, so its absence comes from this call alone.
    uicart_set_machine({});
    EXPECT_FALSE(uidialog_command_built(134));
    // False says that the command was not handled, and no chooser is opened for it.
    EXPECT_FALSE(uidialog_command(0, 134));
}

TEST_F(Dialogs, TheHelpItemsShowTheirTexts)
{
    struct row {
        int command;
        std::string caption;
        int text_control;
        std::string contains;
    };
    // The texts are matched by a fragment, so that a new version number or a longer list of names
    // does not break the test.
    const row rows[] = {{102, "About ZELKplus", ABOUT_VERSION, "Version "},
                        {252, "No warranty!", 273, "WITHOUT ANY WARRANTY"},
                        {250, "ZELKplus contributors", 274, "Who made what?"}};
    for (const row &r : rows) {
        std::string caption;
        std::string text;
        answer([&](hostui_dialog &d, const auto &send) {
            caption = d.caption;
            text = d.text(r.text_control);
            send(hostui_dialog_event::command, HOSTUI_IDOK);
        });
        // True means that the command was recognised and its dialog was run.
        EXPECT_TRUE(uidialog_command(0, r.command));
        EXPECT_EQ(caption, r.caption);
        EXPECT_NE(text.find(r.contains), std::string::npos) << text;
    }
}

// The About box names the program of the machine's table; a session without a machine, or a machine
// whose table has nothing for the window layer, gets the C64's.
TEST_F(Dialogs, TheAboutBoxNamesTheMachinesProgram)
{
    const machine_ui_descriptor dtv_ui{"ktrdtv: the C64DTV emulator", machine_menu_set::c64dtv, false};
    // The braces set every member to null or zero, so whatever is not filled in below counts as
    // absent.
    machine_ops dtv{};
    dtv.name = "C64DTV";
    dtv.ui = &dtv_ui;
    // Its ui pointer stays null, which makes it the machine without anything for the window layer;
    // the C64 text must then come from the fallback.
    machine_ops bare{};
    bare.name = "C64";
    struct row {
        const machine_ops *machine;
        std::string name;
    };
    const row rows[] = {{nullptr, "ktr: the C64 emulator"}, {&dtv, "ktrdtv: the C64DTV emulator"},
                        {&bare, "ktr: the C64 emulator"}};
    // The current machine is a global that outlives the test, while the tables above are local, so
    // the old pointer has to be put back.
    const machine_ops *was = machine_current;
    for (const row &r : rows) {
        machine_current = r.machine;
        std::string name;
        answer([&](hostui_dialog &d, const auto &send) {
            name = d.text(ABOUT_NAME);
            send(hostui_dialog_event::command, HOSTUI_IDOK);
        });
        EXPECT_TRUE(uidialog_command(0, 102));
        EXPECT_EQ(name, r.name);
    }
    // Reached even after a mismatch, because the loop uses EXPECT, which records a failure without
    // leaving the test.
    machine_current = was;
}

// The flip list files go through the chooser: saving adds the extension, loading fills the rings again.
TEST_F(Dialogs, FlipListFilesAreSavedAndLoadedThroughTheChooser)
{
    // The flip list is not part of the fixture's reset, so entries of an earlier test are dropped
    // here.
    fliplist_module_shutdown();
    fliplist_set_current_image(8, "disk1.d64");
    fliplist_add_current_image();
    // The path has no extension; the file checked below shows that saving added ".zfl".
    choose((dir.path() / "games").string());
    uiwin_command(0, 231);
    const auto saved = dir.path() / "games.zfl";
    ASSERT_TRUE(std::filesystem::exists(saved));
    // Empties the rings and checks below that they are empty, so the entry found after loading can
    // have come from the file alone.
    fliplist_module_shutdown();
    const char *names[4];
    ASSERT_EQ(fliplist_names(8, names, 4), 0);
    choose(saved.string());
    uiwin_command(0, 230);
    // Must stop the test when nothing was loaded, because the array of names is filled just up to
    // the returned count.
    ASSERT_EQ(fliplist_names(8, names, 4), 1);
    EXPECT_STREQ(names[0], "disk1.d64");
    // A file that is no flip list is refused with the reason.
    std::ofstream(dir.path() / "other.zfl") << "not a list\n";
    choose((dir.path() / "other.zfl").string());
    uiwin_command(0, 230);
    const std::vector<std::string> boxes = box_texts();
    // Searches among the boxes instead of comparing the whole list, so other messages shown on the
    // way do not matter.
    EXPECT_NE(std::find(boxes.begin(), boxes.end(), "Cannot read flip list file"), boxes.end())
        << testing::PrintToString(boxes);
    // Leaves no entries behind for tests that run later in the same process.
    fliplist_module_shutdown();
}

} // namespace
} // namespace ktr
