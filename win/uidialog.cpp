// Dialog helper library: chooser memory and filters, the disk and tape preview controls with image
// creation, the text dialog, the text input and localisation.
#include "win/uidialog.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <strings.h>
#include <system_error>

#include "core/framesync.h"
#include "core/resources.h"
#include "media/imagecontents.h"
#include "media/vdrive.h"
#include "win/uiwin.h"

namespace ktr {

namespace fs = std::filesystem;

namespace {

// Fills a chooser request from a style row, the saved settings and an in-memory record of earlier
// choices, runs the chooser, and writes an accepted path back for the next call. Styles with a
// template id also install preview_hook, which turns file selections into a contents listing and
// the create button into a new image, then re-lists through the chooser's own functions.
// chooser_memory is shared by these calls until dlglib_forget resets it. The other helpers do not
// use it: they run small modal dialogs that share dlglib_ok_pressed, or put translated texts into
// a dialog.
constexpr file_filter_row filter_rows[] = {
    {1021, "All files (*.*)", "*.*"},
    {1061, "Zipped files (*.zip;*.bz2;*.gz;*.d6z;*.d7z;*.d8z;*.g6z;*.g4z;*.ktz)",
     "*.zip;*.bz2;*.gz;*.d6z;*.d7z;*.d8z;*.g6z;*.g4z;*.ktz"},
    {1029, "ZELK palette files (*.zpl)", "*.zpl"},
    {1037, "ZELK snapshot files (*.zsf)", "*.zsf"},
    {1045, "Disk image files (*.d64;*.d71;*.d80;*.d81;*.d82;*.g64;*.g41;*.ktr)",
     "*.d64;*.d71;*.d80;*.d81;*.d82;*.g64;*.g41;*.ktr"},
    {1053, "Tape image files (*.t64;*.tap)", "*.t64;*.tap"},
    {1069, "CRT cartridge image files (*.crt)", "*.crt"},
    {1077, "Raw cartridge image files (*.bin)", "*.bin"},
    {1085, "ZELK flip list files (*.zfl)", "*.zfl"},
    {1093, "ZELK romset files (*.zrs)", "*.zrs"},
    {1101, "ZELK romset archives (*.zra)", "*.zra"},
    {1109, "ZELK keymap files (*.zkm)", "*.zkm"},
    {1413, "Commodore emulator files (*.prg;*.p00)", "*.prg;*.p00"},
};

// The row position is the style number callers pass, and the same number indexes memory.names, so
// reordering rows changes what existing callers get. The last two rows share a folder setting but
// remember their file names separately.
constexpr file_dialog_style styles[] = {
    {dlglib_preview::none, 0, "InitialDefaultDir", nullptr},
    {dlglib_preview::tape, 210, "InitialTapeDir", nullptr},
    {dlglib_preview::disk, 202, "InitialDiskDir", nullptr},
    {dlglib_preview::any, 202, "InitialAutostartDir", nullptr},
    {dlglib_preview::none, 0, "InitialCartDir", nullptr},
    {dlglib_preview::none, 0, "InitialSnapshotDir", nullptr},
    {dlglib_preview::none, 0, "EventSnapshotDir", "EventStartSnapshot"},
    {dlglib_preview::none, 0, "EventSnapshotDir", "EventEndSnapshot"},
};
constexpr int STYLE_COUNT = static_cast<int>(std::size(styles));

// Parallel to image_type_codes: position 2 is "d80" with code 8050. The type combo lists these
// names in this order, so its selection indexes both arrays.
constexpr const char *image_types[] = {"d64", "d71", "d80", "d81", "d82", "g64", "ktr"};
constexpr unsigned image_type_codes[] = {1541, 1571, 8050, 1581, 8250, 100, 0};

// Program-lifetime memory of the chooser.
struct chooser_memory {
    // Last accepted file name of each style, without its folder; empty until a choice with that
    // style succeeds.
    std::string names[STYLE_COUNT];
    unsigned ring[8] = {};  // filter bits chosen, 0: empty slot
    // Slot the next choice goes into, 0 to 7. The newest choice sits just before it, wrapping
    // round, and a full ring loses its oldest entry.
    int next = 0;
};
chooser_memory memory;

// Controls of the disk (202) and tape (210) previews.
enum : int {
    // These controls share a dialog with the CHOOSER_ ones and preview_hook switches over both
    // sets, so their ids must not coincide.
    PREVIEW_LIST = 252,
    PREVIEW_CREATE = 253,
    PREVIEW_TYPE = 254,
    PREVIEW_NAME = 255,
    PREVIEW_ID = 256,
    PREVIEW_READONLY = 115,
};

constexpr hostui_control disk_controls[] = {
    {0, hostui_control_kind::group, "Image Contents "},
    {PREVIEW_LIST, hostui_control_kind::list, ""},
    {PREVIEW_READONLY, hostui_control_kind::check, "Attach read only"},
    {0, hostui_control_kind::group, "New Image"},
    {0, hostui_control_kind::text, "Name"},
    {PREVIEW_NAME, hostui_control_kind::edit, ""},
    {0, hostui_control_kind::text, "ID"},
    {PREVIEW_ID, hostui_control_kind::edit, ""},
    {PREVIEW_TYPE, hostui_control_kind::combo, "Type"},
    {PREVIEW_CREATE, hostui_control_kind::button, "Create Image"},
};
constexpr hostui_control tape_controls[] = {
    {0, hostui_control_kind::group, "Image Contents "},
    {PREVIEW_LIST, hostui_control_kind::list, ""},
    {0, hostui_control_kind::group, "New TAP Image"},
    {PREVIEW_CREATE, hostui_control_kind::button, "Create Image"},
};

// Context of one chooser run, reached through request.hook_user. The pointers are borrowed from
// the caller: without entry_index a double-click on a preview line does nothing, and without
// readonly_setting the check box is disabled.
struct preview_state {
    dlglib_preview kind = dlglib_preview::none;
    int template_id = 0;
    int *entry_index = nullptr;
    const char *readonly_setting = nullptr;
};

// True means go ahead: at once when no file is found at the path, otherwise only on an explicit
// Yes.
bool ask_overwrite(const std::string &path)
{
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        return true;
    }
    return uiwin_message_box(uiwin_text(365, "Overwrite existing image?"), uiwin_text(21, "ZELK question"),
                             HOSTUI_MB_YESNO | HOSTUI_MB_ICONQUESTION) == HOSTUI_IDYES;
}

void create_disk_image(file_chooser &c, hostui_dialog &d)
{
    // The name is tested first because an empty one yields an empty path, which
    // dlglib_new_image_path would turn into a bare ".d64".
    const std::string typed = d.text(CHOOSER_NAME);
    if (typed.empty()) {
        uiwin_error_box("%s", uiwin_text(357, "Please enter a filename."));
        return;
    }
    const dlglib_new_image image = dlglib_new_image_path(file_chooser_current_path(c, d), d.selection(PREVIEW_TYPE));
    if (!ask_overwrite(image.path)) {
        return;
    }
    // Label and id travel as one string joined by a comma; the fields' initial texts give
    // "zelk,1a". The label is cut to 16 characters and the id to 2, while shorter or empty texts
    // pass as they are.
    const std::string name_and_id = d.text(PREVIEW_NAME).substr(0, 16) + "," + d.text(PREVIEW_ID).substr(0, 2);
    if (vdrive_create_formatted_image(image.path.c_str(), name_and_id.c_str(), image.type) < 0) {
        uiwin_error_box("%s", uiwin_text(373, "Cannot create image"));
        return;
    }
    // Show the new file: "All files" for a name the image filters would hide.
    const int last = static_cast<int>(c.request->filters.size()) - 1;
    // With disk, zip and all-files filters, last is 2: "game.img" switches to 2, "game.d64"
    // created under the zip filter switches to 0, and a user already on 2 stays there.
    if (!image.known) {
        d.set_selection(CHOOSER_FILTER, last);
    } else if (d.selection(CHOOSER_FILTER) != last) {
        d.set_selection(CHOOSER_FILTER, 0);
    }
    // The order matters: the refresh reads the filter set above and rebuilds c.entries, and the
    // selection can find the new file only in that rebuilt list.
    file_chooser_refresh(c, d);
    file_chooser_select(c, d, fs::path(image.path).filename().string());
    // file_chooser_select does not call the hook, so the contents list is filled here.
    d.set_items(PREVIEW_LIST, dlglib_fill_list(dlglib_preview_text(dlglib_preview::disk, image.path)));
}

void create_tape_image(file_chooser &c, hostui_dialog &d)
{
    if (d.text(CHOOSER_NAME).empty()) {
        uiwin_error_box("%s", uiwin_text(357, "Please enter a filename."));
        return;
    }
    std::string path = file_chooser_current_path(c, d);
    // Only a missing extension is filled in: "demo" becomes "demo.tap", while a typed extension is
    // kept.
    if (fs::path(path).extension().empty()) {
        path += ".tap";
    }
    if (!ask_overwrite(path)) {
        return;
    }
    if (image_create_by_type(path.c_str(), IMAGE_TYPE_TAP) < 0) {
        uiwin_error_box("%s", uiwin_text(373, "Cannot create image"));
        return;
    }
    file_chooser_refresh(c, d);
    file_chooser_select(c, d, fs::path(path).filename().string());
}

// Receives the chooser's init, its folder changes and file selections, and the events of the extra
// controls. One function serves both templates, so the init branch touches the disk-only fields
// only under template 202.
void preview_hook(file_chooser &c, hostui_dialog &d, hostui_dialog_event event, int control)
{
    auto &p = *static_cast<preview_state *>(c.request->hook_user);
    if (event == hostui_dialog_event::init) {
        if (p.template_id == 202) {
            d.set_items(PREVIEW_TYPE, std::vector<std::string>(std::begin(image_types), std::end(image_types)), 0);
            d.set_text(PREVIEW_NAME, "zelk");
            d.set_text(PREVIEW_ID, "1a");
            int readonly = 0;
            // The box is usable only when its setting can be read; otherwise it is greyed, as a
            // click would have no setting to change.
            if (p.readonly_setting != nullptr && resource_fetch_int(p.readonly_setting, &readonly) == 0) {
                d.set_check(PREVIEW_READONLY, readonly != 0 ? 1 : 0);
            } else {
                d.set_enabled(PREVIEW_READONLY, false);
            }
        }
        return;
    }
    switch (control) {
    case CHOOSER_FILES: {
        const std::string path = file_chooser_current_path(c, d);
        std::error_code ec;
        std::vector<std::string> lines;
        // An empty name or a folder leaves lines empty, so the listing of the previous file is
        // cleared instead of staying beside the wrong name.
        if (!path.empty() && !fs::is_directory(path, ec)) {
            lines = dlglib_fill_list(dlglib_preview_text(p.kind, path));
        }
        d.set_items(PREVIEW_LIST, std::move(lines));
        return;
    }
    // Sent by open_folder once the new folder is listed; the old contents and name belong to a
    // file of the previous folder.
    case CHOOSER_FOLDER:
        d.set_items(PREVIEW_LIST, {});
        d.set_text(CHOOSER_NAME, "");
        return;
    case PREVIEW_LIST:
        if (event == hostui_dialog_event::double_click && p.entry_index != nullptr) {
            const std::string path = file_chooser_current_path(c, d);
            std::error_code ec;
            // The line position, counted from 0, is stored before OK is pressed, so that the
            // caller finds it when the chooser returns.
            if (!path.empty() && fs::is_regular_file(path, ec) && d.selection(PREVIEW_LIST) >= 0) {
                *p.entry_index = d.selection(PREVIEW_LIST);
                file_chooser_press_ok(c, d);
            }
        }
        return;
    case PREVIEW_READONLY:
        if (p.readonly_setting != nullptr) {
            // Written on the click itself, so the setting stays changed even if the chooser is
            // cancelled afterwards.
            resource_assign_int(p.readonly_setting, d.check(PREVIEW_READONLY));
        }
        return;
    case PREVIEW_CREATE:
        if (event == hostui_dialog_event::command) {
            // The template decides here and not the preview kind, because template 202 serves both
            // the disk and the any kind.
            if (p.template_id == 202) {
                create_disk_image(c, d);
            } else {
                create_tape_image(c, d);
            }
        }
        return;
    default:
        return;
    }
}

// Returns a copy, which stays valid when the setting is assigned later. A null setting name, a
// failed fetch and a null text all give an empty string, which the chooser takes as no preferred
// folder.
std::string fetch_text(const char *setting)
{
    const char *text = nullptr;
    if (setting == nullptr || resource_fetch_string(setting, &text) != 0 || text == nullptr) {
        return {};
    }
    return text;
}

} // namespace

std::span<const file_filter_row> dlglib_filter_rows()
{
    return filter_rows;
}

std::span<const file_dialog_style> dlglib_styles()
{
    return styles;
}

std::span<const char *const> dlglib_image_type_names()
{
    return image_types;
}

std::vector<chooser_filter> dlglib_filter_list(unsigned mask)
{
    std::vector<chooser_filter> list;
    // Row i stands for bit 1 << i, so the table must keep the order of the FILTER_ values.
    // Inserting at the front reverses that order: mask 0x13 gives disk, zip, then all files. Bits
    // without a row are ignored.
    for (int i = 0; i < static_cast<int>(std::size(filter_rows)); ++i) {
        if ((mask & (1u << i)) != 0) {
            const file_filter_row &r = filter_rows[i];
            list.insert(list.begin(), {1u << i, uiwin_text(r.text_id, r.text), r.patterns});
        }
    }
    return list;
}

// The ring holds bits and not positions, because the same filter sits at different positions under
// different masks; the bit found is translated into a position of this mask's list.
int dlglib_default_filter(unsigned mask)
{
    const std::vector<chooser_filter> list = dlglib_filter_list(mask);
    for (int back = 1; back <= 8; ++back) {
        // back 1 is the newest slot and back 8 the oldest. Adding 8 keeps the left side of the
        // modulo from going negative: with next 0, back 1 gives slot 7.
        const unsigned bit = memory.ring[(memory.next - back + 8) % 8];
        if (bit != 0 && (mask & bit) != 0) {
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (list[i].bit == bit) {
                    return static_cast<int>(i);
                }
            }
        }
    }
    return 0;
}

void dlglib_forget()
{
    memory = chooser_memory{};
}

std::optional<std::string> dlglib_choose_file(int owner, const char *title, unsigned mask, int mode, int style,
                                              int *entry_index, const char *readonly_setting)
{
    // An out-of-range style falls to the nearest row. The name slot below uses the same clamp, so
    // both belong to the same style.
    const file_dialog_style &s = styles[std::clamp(style, 0, STYLE_COUNT - 1)];
    std::string &remembered = memory.names[std::clamp(style, 0, STYLE_COUNT - 1)];
    file_chooser_request request;
    request.title = title != nullptr ? title : "";
    request.mode = mode;
    request.folder = fetch_text(s.directory_setting);
    // The initial name has three sources, later ones winning: this default, the name remembered
    // for the style, and the file name setting if it exists as a string. That setting wins even
    // when its text is empty.
    request.name = mode == DLGLIB_FOLDER ? "FilenameNotUsed" : "";
    if (!remembered.empty()) {
        request.name = remembered;
    }
    if (s.file_name_setting != nullptr && resource_type_of(s.file_name_setting) == RES_STRING) {
        request.name = fetch_text(s.file_name_setting);
    }
    request.filters = dlglib_filter_list(mask);
    request.filter = dlglib_default_filter(mask);
    // A local is enough, since the hook runs only while file_chooser_run is active below.
    preview_state preview{s.preview, s.template_id, entry_index, readonly_setting};
    if (s.template_id == 202) {
        request.extra.assign(std::begin(disk_controls), std::end(disk_controls));
    } else if (s.template_id == 210) {
        request.extra.assign(std::begin(tape_controls), std::end(tape_controls));
    }
    if (s.template_id != 0) {
        request.hook = preview_hook;
        request.hook_user = &preview;
        request.ok_text = uiwin_text(349, "&Attach");
    }
    framesync_pause_speed_eval();
    std::optional<std::string> path = file_chooser_run(owner, request);
    // The chooser updates request.filter only on OK, so after a cancel the default it was opened
    // with is recorded again. An empty filter list fails the range test and records nothing.
    if (request.filter >= 0 && request.filter < static_cast<int>(request.filters.size())) {
        memory.ring[memory.next] = request.filters[static_cast<std::size_t>(request.filter)].bit;
        memory.next = (memory.next + 1) % 8;
    }
    if (!path) {
        return std::nullopt;
    }
    const fs::path p(*path);
    // For "/disks/games/a.d64" the remembered name is "a.d64" and the saved folder "/disks/games".
    // A cancelled chooser has already returned, leaving both unchanged.
    const std::string file = p.filename().string();
    if (s.file_name_setting != nullptr) {
        resource_assign_string(s.file_name_setting, file.c_str());
    }
    remembered = file;
    resource_assign_string(s.directory_setting, p.parent_path().string().c_str());
    return path;
}

std::optional<std::string> dlglib_choose_file_simple(int owner, const char *title, unsigned mask, int mode, int style)
{
    return dlglib_choose_file(owner, title, mask, mode, style, nullptr, nullptr);
}

// Uses style 0, so it has no preview and shares its folder setting and remembered name with every
// other caller of that style.
void dlglib_choose_file_into(hostui_dialog &dialog, const char *title, unsigned mask, int mode, int control)
{
    if (std::optional<std::string> path = dlglib_choose_file_simple(dialog.owner, title, mask, mode, 0)) {
        dialog.set_text(control, *path);
    }
}

std::string dlglib_preview_text(dlglib_preview kind, const std::string &path)
{
    const int k = kind == dlglib_preview::tape   ? DIRLIST_KIND_TAPE
                  : kind == dlglib_preview::disk ? DIRLIST_KIND_DISK
                  : kind == dlglib_preview::any  ? DIRLIST_KIND_AUTO
                                                 : -1;
    // Kind none ends here, before the image is read.
    if (k < 0) {
        return {};
    }
    // The interface font has no Commodore characters: shifted spaces show as spaces, shifted
    // letters as letters, other graphics as '?'.
    std::string text = dirlist_read_as_text(k, path.c_str(), 0, false);
    for (char &ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == 0xA0) {
            ch = ' ';
        } else if (c >= 0xC1 && c <= 0xDA) {
            // The shifted letters lie 0x80 above the ASCII capitals: 0xC1 becomes 0x41, which is
            // 'A'.
            ch = static_cast<char>(c - 0x80);
        } else if (c >= 0x80 || (c < 0x20 && c != '\n')) {
            // LF must survive, because dlglib_fill_list splits the text there; other control
            // codes, CR included, become '?'.
            ch = '?';
        }
    }
    return text;
}

std::vector<std::string> dlglib_fill_list(const std::string &text)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        // A line over the limit is cut, not wrapped: its further characters are dropped until the
        // next LF.
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r' && line.size() < 267) {
            line += c;
        }
    }
    // Keeps a last line that has no LF, while a final LF adds no empty line. "a\n\nb" gives "a",
    // "" and "b".
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

dlglib_new_image dlglib_new_image_path(const std::string &folder_path, int type_index)
{
    // A combo without a selection, -1, falls back to position 0, "d64".
    const int t = std::clamp(type_index, 0, static_cast<int>(std::size(image_types)) - 1);
    dlglib_new_image out;
    out.path = folder_path;
    out.type = image_type_codes[t];
    const std::string ext = fs::path(folder_path).extension().string();
    // "game" with index 1 becomes "game.d71", and known keeps its initial true. With a typed
    // extension the path stays as typed and the type still comes from the index.
    if (ext.empty()) {
        out.path += std::string(".") + image_types[t];
        return out;
    }
    out.known = false;
    for (const char *known : image_types) {
        // ext includes the dot, hence the + 1. The length test keeps ".d64x" from matching on its
        // first letters, and case is ignored, so ".D64" is known.
        if (ext.size() == std::strlen(known) + 1 && strncasecmp(ext.c_str() + 1, known, std::strlen(known)) == 0) {
            out.known = true;
        }
    }
    return out;
}

// False covers a cancelled dialog as well as an unrelated event, so callers need no cancel branch.
// On OK the dialog is left open, which lets the caller still read its fields.
bool dlglib_ok_pressed(hostui_dialog &d, hostui_dialog_event event, int control)
{
    if (event == hostui_dialog_event::close || (event == hostui_dialog_event::command && control == HOSTUI_IDCANCEL)) {
        d.end(HOSTUI_IDCANCEL);
        return false;
    }
    return event == hostui_dialog_event::command && control == HOSTUI_IDOK;
}

void dlglib_show_text(int owner, const char *title, const char *label, const std::string &text)
{
    const hostui_control controls[] = {
        {274, hostui_control_kind::text, label != nullptr ? label : ""},
        {273, hostui_control_kind::text_box, ""},
        {HOSTUI_IDOK, hostui_control_kind::default_button, "OK"},
    };
    const hostui_dialog_template tmpl{228, title != nullptr ? title : "", controls};
    // The callback captures nothing, so the text reaches it through the user pointer. The locals
    // outlast the dialog, because hostui_run_dialog returns only with its result.
    struct shown {
        const std::string *text;
    } s{&text};
    hostui_run_dialog(
        owner, tmpl,
        [](hostui_dialog &d, hostui_dialog_event event, int control, void *user) {
            if (event == hostui_dialog_event::init) {
                d.set_text(273, *static_cast<shown *>(user)->text);
            } else if (dlglib_ok_pressed(d, event, control)) {
                d.end(HOSTUI_IDOK);
            }
        },
        &s);
}

void dlglib_ask_text(text_input_request &request)
{
    // Allows one such dialog at a time: a call made while one is open returns at once with
    // confirmed false and its buffer untouched.
    static bool open = false;
    request.confirmed = false;
    if (open || request.tmpl == nullptr) {
        return;
    }
    open = true;
    hostui_run_dialog(
        request.owner, *request.tmpl,
        [](hostui_dialog &d, hostui_dialog_event event, int control, void *user) {
            auto &r = *static_cast<text_input_request *>(user);
            if (event == hostui_dialog_event::init) {
                d.set_text(r.edit_id, r.buffer.data());
                if (hostui_dialog::value *v = d.find(r.edit_id)) {
                    v->focus = true;
                }
                return;
            }
            if (dlglib_ok_pressed(d, event, control)) {
                const std::string text = d.text(r.edit_id);
                // Leaves room for the terminator: 300 typed characters are cut to 255. After a
                // cancel this is not reached, so the buffer keeps its old text.
                const std::size_t n = std::min(text.size(), r.buffer.size() - 1);
                std::memcpy(r.buffer.data(), text.data(), n);
                r.buffer[n] = '\0';
                r.confirmed = true;
                d.end(HOSTUI_IDOK);
            }
        },
        &request);
    open = false;
}

void dlglib_localise(hostui_dialog &dialog, std::span<const dlg_text_row> table)
{
    for (const dlg_text_row &r : table) {
        // Both ids must be 0 to end the table; a row with only one of them 0 is still processed.
        if (r.control == 0 && r.string_id == 0) {
            return;
        }
        const char *text = uiwin_text(r.string_id, r.english != nullptr ? r.english : "");
        if (r.mode == 0) {
            dialog.set_text(r.control, text);
        } else if (r.mode == -1) {
            dialog.caption = text;
        }
    }
}

} // namespace ktr
