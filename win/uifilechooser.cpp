// The file chooser dialog: folder listing with std::filesystem, filters, name field and OK rules.
#include "win/uifilechooser.h"

#include "core/translate.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>

namespace ktr {

namespace fs = std::filesystem;

namespace {

bool glob_match(const char *pattern, const char *name)
{
    for (; *pattern != '\0'; ++pattern, ++name) {
        // The star is tried against every remaining suffix, from the whole rest down to the empty
        // one, so this branch always returns. For "*.d64" and "a.d64" the first try fails on 'a'
        // and the second matches ".d64".
        if (*pattern == '*') {
            for (const char *rest = name;; ++rest) {
                if (glob_match(pattern + 1, rest)) {
                    return true;
                }
                if (*rest == '\0') {
                    return false;
                }
            }
        }
        if (*name == '\0') {
            return false;
        }
        // A question mark takes any one character; letters are compared without case, so "*.d64"
        // also finds "GAME.D64".
        if (*pattern != '?' && std::tolower(static_cast<unsigned char>(*pattern)) !=
                                   std::tolower(static_cast<unsigned char>(*name))) {
            return false;
        }
    }
    return *name == '\0';
}

// Without a valid selection, as with an empty filter list, every file is shown.
std::string shown_patterns(file_chooser &c, hostui_dialog &d)
{
    const int i = d.selection(CHOOSER_FILTER);
    const std::vector<chooser_filter> &filters = c.request->filters;
    if (i < 0 || i >= static_cast<int>(filters.size())) {
        return "*";
    }
    return filters[static_cast<std::size_t>(i)].patterns;
}

void notify(file_chooser &c, hostui_dialog &d, hostui_dialog_event event, int control)
{
    if (c.request->hook != nullptr) {
        c.request->hook(c, d, event, control);
    }
}

void open_folder(file_chooser &c, hostui_dialog &d, const fs::path &folder)
{
    std::error_code ec;
    fs::path shown = fs::weakly_canonical(folder, ec);
    // weakly_canonical accepts paths whose tail does not exist, so the folder test is needed as
    // well. On failure c.folder is still the old one and the field is set back to it; otherwise
    // the next OK would try the bad folder again.
    if (ec || !fs::is_directory(shown, ec)) {
        hostui_message_box(d.owner, folder.string() + "\n" + lang_translate("The folder cannot be opened."), d.caption,
                           HOSTUI_MB_OK | HOSTUI_MB_ICONERROR);
        d.set_text(CHOOSER_FOLDER, c.folder.string());
        return;
    }
    c.folder = shown;
    d.set_text(CHOOSER_FOLDER, c.folder.string());
    // In folder mode the name field is not used for the result, so its text is left alone.
    if (c.request->mode != CHOOSER_FOLDER_MODE) {
        d.set_text(CHOOSER_NAME, "");
    }
    // The list is rebuilt before the hook runs, so the hook sees the entries of the new folder.
    file_chooser_refresh(c, d);
    notify(c, d, hostui_dialog_event::change, CHOOSER_FOLDER);
}

fs::path typed_path(file_chooser &c, const std::string &name)
{
    fs::path p(name);
    if (!name.empty() && name[0] == '~' && (name.size() == 1 || name[1] == '/')) {
        const char *home = std::getenv("HOME");
        if (home != nullptr) {
            // "~/disks/a.d64" drops two characters and gives "disks/a.d64" below the home folder.
            // The slash must go too, since joining an absolute path would replace the home folder.
            // "~name" is not expanded and counts as a name in the shown folder.
            p = fs::path(home) / name.substr(name.size() > 1 ? 2 : 1);
        }
    }
    return p.is_absolute() ? p : c.folder / p;
}

void chooser_proc(hostui_dialog &d, hostui_dialog_event event, int control, void *user)
{
    auto &c = *static_cast<file_chooser *>(user);
    switch (event) {
    case hostui_dialog_event::init: {
        d.caption = c.request->title;
        std::vector<std::string> texts;
        for (const chooser_filter &f : c.request->filters) {
            texts.push_back(f.text);
        }
        const int n = static_cast<int>(texts.size());
        // The request's index is forced into the list: 7 with three filters becomes 2. The inner
        // max keeps the upper bound from falling below 0 when there are none.
        d.set_items(CHOOSER_FILTER, std::move(texts), std::clamp(c.request->filter, 0, std::max(n - 1, 0)));
        if (n == 0) {
            d.set_selection(CHOOSER_FILTER, -1);
        }
        d.set_text(CHOOSER_NAME, c.request->name);
        if (hostui_dialog::value *v = d.find(CHOOSER_NAME)) {
            v->focus = true;
        }
        std::error_code ec;
        fs::path start = c.request->folder.empty() ? fs::current_path(ec) : fs::path(c.request->folder);
        // A saved folder that no longer exists falls back to the current directory instead of
        // failing the dialog.
        if (!fs::is_directory(start, ec)) {
            start = fs::current_path(ec);
        }
        c.folder = fs::weakly_canonical(start, ec);
        d.set_text(CHOOSER_FOLDER, c.folder.string());
        // Needs both c.folder and the filter selection set above. The hook comes last, when all of
        // the chooser's own fields are filled.
        file_chooser_refresh(c, d);
        notify(c, d, event, 0);
        return;
    }
    case hostui_dialog_event::close:
        d.end(HOSTUI_IDCANCEL);
        return;
    default:
        break;
    }
    switch (control) {
    case HOSTUI_IDOK:
        if (event == hostui_dialog_event::command) {
            file_chooser_press_ok(c, d);
        }
        return;
    case HOSTUI_IDCANCEL:
        if (event == hostui_dialog_event::command) {
            d.end(HOSTUI_IDCANCEL);
        }
        return;
    case CHOOSER_UP:
        // The parent of the root is the root itself, so going up from there only lists it again.
        open_folder(c, d, c.folder.parent_path());
        return;
    case CHOOSER_FOLDER:
        // Typing changes only the text; OK opens it.
        return;
    case CHOOSER_FILTER:
        file_chooser_refresh(c, d);
        return;
    case CHOOSER_NAME:
        return;
    case CHOOSER_FILES: {
        const int i = d.selection(CHOOSER_FILES);
        if (i < 0 || i >= static_cast<int>(c.entries.size())) {
            return;
        }
        const std::string &entry = c.entries[static_cast<std::size_t>(i)];
        // The trailing slash added by file_chooser_refresh is the only mark of a folder; it is
        // removed again before the path is joined.
        const bool folder = entry.back() == '/';
        if (event == hostui_dialog_event::double_click) {
            if (folder) {
                open_folder(c, d, c.folder / entry.substr(0, entry.size() - 1));
            } else {
                d.set_text(CHOOSER_NAME, entry);
                file_chooser_press_ok(c, d);
            }
            return;
        }
        if (!folder && c.request->mode != CHOOSER_FOLDER_MODE) {
            d.set_text(CHOOSER_NAME, entry);
        }
        // The name field is set before this call because a hook may read the path from it through
        // file_chooser_current_path. Selecting a folder also notifies, with the name unchanged.
        notify(c, d, hostui_dialog_event::change, CHOOSER_FILES);
        return;
    }
    default:
        // Controls added through request.extra arrive here; the chooser knows nothing about them
        // and passes their events on unchanged.
        notify(c, d, event, control);
        return;
    }
}

} // namespace

bool chooser_name_matches(const std::string &name, const std::string &patterns)
{
    std::size_t start = 0;
    // Patterns are separated by semicolons. After the last one start becomes size + 1, which ends
    // the loop; an empty pattern string gets one pass and matches nothing.
    while (start <= patterns.size()) {
        std::size_t end = patterns.find(';', start);
        if (end == std::string::npos) {
            end = patterns.size();
        }
        std::string pattern = patterns.substr(start, end - start);
        // "*.*" means every file, with or without a dot.
        if (pattern == "*.*" || pattern == "*" || (!pattern.empty() && glob_match(pattern.c_str(), name.c_str()))) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::string file_chooser_current_path(file_chooser &c, hostui_dialog &d)
{
    const std::string name = d.text(CHOOSER_NAME);
    // An empty name gives an empty string and not the folder's path, so callers can test for no
    // name.
    return name.empty() ? std::string() : typed_path(c, name).string();
}

void file_chooser_refresh(file_chooser &c, hostui_dialog &d)
{
    std::vector<std::string> folders;
    std::vector<std::string> files;
    const std::string patterns = shown_patterns(c, d);
    std::error_code ec;
    // The error_code forms keep an unreadable folder from throwing; the listing then ends with
    // what was read so far. type_ec is separate, so one entry whose type cannot be read does not
    // stop the loop.
    for (fs::directory_iterator it(c.folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code type_ec;
        if (it->is_directory(type_ec)) {
            folders.push_back(name + "/");
        } else if (c.request->mode != CHOOSER_FOLDER_MODE && chooser_name_matches(name, patterns)) {
            files.push_back(name);
        }
    }
    // Folders and files are sorted apart and joined with folders first. The comparison is by
    // character code, so capitals come before small letters.
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    c.entries = std::move(folders);
    c.entries.insert(c.entries.end(), files.begin(), files.end());
    d.set_items(CHOOSER_FILES, c.entries);
}

bool file_chooser_select(file_chooser &c, hostui_dialog &d, const std::string &name)
{
    // The match is exact, and folders carry their slash, so a plain name finds only files. When
    // the filter hides the file, nothing changes and the result is false.
    const auto it = std::find(c.entries.begin(), c.entries.end(), name);
    if (it == c.entries.end()) {
        return false;
    }
    const int i = static_cast<int>(it - c.entries.begin());
    d.set_selection(CHOOSER_FILES, i);
    if (hostui_dialog::value *v = d.find(CHOOSER_FILES)) {
        v->scroll_to = i;
    }
    d.set_text(CHOOSER_NAME, name);
    return true;
}

void file_chooser_press_ok(file_chooser &c, hostui_dialog &d)
{
    // A folder typed in the folder field opens it.
    const std::string folder_text = d.text(CHOOSER_FOLDER);
    // This comparison relies on the field being rewritten from c.folder after each move. An edited
    // folder takes this whole OK: it is opened, and a second press is needed to accept a file.
    if (!folder_text.empty() && fs::path(folder_text) != c.folder) {
        open_folder(c, d, typed_path(c, folder_text));
        return;
    }
    std::string name = d.text(CHOOSER_NAME);
    // The shown folder itself is the result; the name field plays no part.
    if (c.request->mode == CHOOSER_FOLDER_MODE) {
        c.result = c.folder.string();
        c.request->filter = d.selection(CHOOSER_FILTER);
        d.end(HOSTUI_IDOK);
        return;
    }
    if (name.empty()) {
        return;
    }
    const fs::path path = typed_path(c, name);
    std::error_code ec;
    // A folder typed as the name is entered in both open and save mode. Only open mode then
    // insists that the file exists.
    if (fs::is_directory(path, ec)) {
        open_folder(c, d, path);
        return;
    }
    if (c.request->mode == CHOOSER_OPEN && !fs::exists(path, ec)) {
        hostui_message_box(d.owner, path.string() + "\n" + lang_translate("File not found.\nCheck the file name and try again."), d.caption,
                           HOSTUI_MB_OK | HOSTUI_MB_ICONERROR);
        return;
    }
    // Resolves dots in the text without touching the disk: "/disks/../a.d64" becomes "/a.d64".
    c.result = path.lexically_normal().string();
    // Hands the filter position back through the request, which is how dlglib_choose_file learns
    // the user's choice. Cancelling leaves it as it was.
    c.request->filter = d.selection(CHOOSER_FILTER);
    d.end(HOSTUI_IDOK);
}

std::optional<std::string> file_chooser_run(int owner, file_chooser_request &request)
{
    // A caller's own text wins over the mode's default, as with "&Attach" for the choosers with a
    // preview.
    const char *ok = !request.ok_text.empty()          ? request.ok_text.c_str()
                     : request.mode == CHOOSER_SAVE    ? "&Save"
                     : request.mode == CHOOSER_OPEN    ? "&Open"
                                                       : "&Choose";
    std::vector<hostui_control> controls = {
        {0, hostui_control_kind::text, "Look in:"},
        {CHOOSER_FOLDER, hostui_control_kind::edit, ""},
        {CHOOSER_UP, hostui_control_kind::button, "Up one folder"},
        {CHOOSER_FILES, hostui_control_kind::list, ""},
        {0, hostui_control_kind::text, "File name:"},
        {CHOOSER_NAME, hostui_control_kind::edit, ""},
        {0, hostui_control_kind::text, "Files of type:"},
        {CHOOSER_FILTER, hostui_control_kind::combo, ""},
    };
    controls.push_back({HOSTUI_IDOK, hostui_control_kind::default_button, ok});
    controls.push_back({HOSTUI_IDCANCEL, hostui_control_kind::button, "Cancel"});
    // What the caller adds (an image's contents, options) stands beside the files, so that the
    // dialog fits a display's height with the whole list of files.
    if (!request.extra.empty()) {
        controls.push_back({0, hostui_control_kind::column, ""});
        controls.insert(controls.end(), request.extra.begin(), request.extra.end());
    }
    const hostui_dialog_template tmpl{0, request.title.c_str(), controls};
    file_chooser chooser;
    chooser.request = &request;
    // An empty result counts as cancelled, so a returned path is never empty.
    if (hostui_run_dialog(owner, tmpl, chooser_proc, &chooser) != HOSTUI_IDOK || chooser.result.empty()) {
        return std::nullopt;
    }
    return chooser.result;
}

} // namespace ktr
