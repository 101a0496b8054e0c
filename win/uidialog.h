// Dialog helper library: the file chooser with remembered folders, names and filters, the image
// contents preview and image creation inside it, the read-only text dialog, the one-line text input
// and the localisation of dialog texts.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/hostui.h"
#include "win/uifilechooser.h"

namespace ktr {

// Filter-mask bits.
enum : unsigned {
    FILTER_ALL = 0x1,
    FILTER_ZIP = 0x2,
    FILTER_PALETTE = 0x4,
    FILTER_SNAPSHOT = 0x8,
    FILTER_DISK = 0x10,
    FILTER_TAPE = 0x20,
    FILTER_CRT = 0x40,
    FILTER_RAW_CART = 0x80,
    FILTER_FLIPLIST = 0x100,
    FILTER_ROMSET = 0x200,
    FILTER_ROMSET_ARCHIVE = 0x400,
    FILTER_KEYMAP = 0x800,
    FILTER_PROGRAM = 0x1000,
};

struct file_filter_row {
    int text_id;
    const char *text;  // English
    const char *patterns;
};
std::span<const file_filter_row> dlglib_filter_rows();

// Preview kinds of a style.
enum class dlglib_preview : int { none, tape, disk, any };

struct file_dialog_style {
    dlglib_preview preview;
    int template_id;  // extra controls: 0 none, 210 tape, 202 disk
    const char *directory_setting;
    const char *file_name_setting;  // or null
};
std::span<const file_dialog_style> dlglib_styles();

// The filters shown for a mask: from the highest bit down, "All files" last.
std::vector<chooser_filter> dlglib_filter_list(unsigned mask);
// The position in that list of the most recently chosen filter the mask has; 0 without one.
int dlglib_default_filter(unsigned mask);
// Forgets the remembered names and filters (program start).
void dlglib_forget();

enum : int { DLGLIB_OPEN = 0, DLGLIB_SAVE = 1, DLGLIB_FOLDER = 2 };

// The chooser of a style: remembered folder and name, the style's preview and extra controls. The
// entry index (when given) becomes the preview line double-clicked, else it keeps its value; the
// read-only setting (when given) is the "Attach read only" box. The full path, or nothing.
std::optional<std::string> dlglib_choose_file(int owner, const char *title, unsigned mask, int mode, int style,
                                              int *entry_index, const char *readonly_setting);
std::optional<std::string> dlglib_choose_file_simple(int owner, const char *title, unsigned mask, int mode, int style);
// A chosen path becomes the text of the control; cancelled, the control keeps its text.
void dlglib_choose_file_into(hostui_dialog &dialog, const char *title, unsigned mask, int mode, int control);

// The text of a preview: the image's directory, one line per entry ("" when it cannot be read).
std::string dlglib_preview_text(dlglib_preview kind, const std::string &path);
// Lines of a text for a list box: each ends at LF, CR skipped, at most 267 characters.
std::vector<std::string> dlglib_fill_list(const std::string &text);

// Image creation of the disk chooser: the path made for a typed name and the selected type (index
// into "d64", "d71", "d80", "d81", "d82", "g64", "ktr"); `known` tells whether the typed extension
// was one of them.
struct dlglib_new_image {
    std::string path;
    unsigned type = 0;
    bool known = true;
};
dlglib_new_image dlglib_new_image_path(const std::string &folder_path, int type_index);
std::span<const char *const> dlglib_image_type_names();

// The OK and Cancel rule of plain dialogs: Cancel and the close box end the dialog cancelled; true
// when OK was pressed (the caller stores its values and ends it).
bool dlglib_ok_pressed(hostui_dialog &dialog, hostui_dialog_event event, int control);

void dlglib_show_text(int owner, const char *title, const char *label, const std::string &text);

struct text_input_request {
    int owner = 0;
    const hostui_dialog_template *tmpl = nullptr;
    int edit_id = 0;
    std::array<char, 256> buffer{};  // up to 255 characters and the terminator
    bool confirmed = false;
};
void dlglib_ask_text(text_input_request &request);

struct dlg_text_row {
    int control;
    int string_id;
    int mode;  // 0 the control's text, -1 the dialog's caption; others skipped
    const char *english;
};
// Applies rows up to the one whose control and string id are both 0.
void dlglib_localise(hostui_dialog &dialog, std::span<const dlg_text_row> table);

} // namespace ktr
