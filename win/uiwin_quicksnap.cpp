// Quicksnapshots: the folder scan, the rotation that keeps ten, and the save and load traps.
#include "win/uiwin_quicksnap.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/event.h"
#include "core/interrupt.h"
#include "core/resources_file.h"
#include "win/uiwin.h"

namespace ktr {

namespace {

// A slot file's name is this prefix (9 characters), one digit and the suffix (4 characters), 14
// characters in all. The scan's length test and with_digit's index both depend on that layout.
constexpr const char *PREFIX = "quicksnap";
constexpr const char *SUFFIX = ".zsf";

std::string slot_name(int digit)
{
    return std::string(PREFIX) + static_cast<char>('0' + digit) + SUFFIX;
}

// The name with its slot character replaced by the digit.
std::string with_digit(const std::string &name, int digit)
{
    // An empty name, as an absent slot has in the table, falls back to slot 0's name, so the index
    // below stays in range. The digit sits just before the four-character suffix: 14 - 5 = 9.
    std::string out = name.empty() ? slot_name(0) : name;
    out[out.size() - 5] = static_cast<char>('0' + digit);
    return out;
}

std::string path_in(const std::string &folder, const std::string &name)
{
    return (std::filesystem::path(folder) / name).string();
}

bool rename_file(const std::string &folder, const std::string &from, const std::string &to, std::string *error)
{
    if (std::rename(path_in(folder, from).c_str(), path_in(folder, to).c_str()) != 0) {
        *error = "Cannot rename " + from + " to " + to + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// The result can be dropped here because a failed save has already shown its error box.
void save_trap(std::uint16_t, void *)
{
    uiwin_quicksnap_save_now();
}

void load_trap(std::uint16_t, void *)
{
    uiwin_quicksnap_load_now();
}

} // namespace

std::string uiwin_quicksnap_folder()
{
    const std::filesystem::path settings(resource_default_config_path());
    return (settings.parent_path() / (uiwin_machine_class() == 99 ? "C64DTV" : "C64")).string();
}

uiwin_quicksnap_table uiwin_quicksnap_scan(const std::string &folder)
{
    uiwin_quicksnap_table t;
    std::error_code ec;
    // With the error code passed in, a folder that does not exist yet gives an empty range instead
    // of an exception, and the table stays empty with highest at -1.
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        const std::size_t prefix = std::strlen(PREFIX);
        // The length is tested first, so both compares stay inside the name.
        if (name.size() != prefix + 1 + std::strlen(SUFFIX) || name.compare(0, prefix, PREFIX) != 0 ||
            name.compare(prefix + 1, std::string::npos, SUFFIX) != 0) {
            continue;
        }
        const char slot = name[prefix];
        if (slot < '0' || slot > '9') {
            continue;
        }
        const int d = slot - '0';
        t.names[d] = name;
        t.present[d] = true;
        t.highest = std::max(t.highest, d);
        ++t.count;
    }
    return t;
}

std::string uiwin_quicksnap_prepare(const std::string &folder, uiwin_quicksnap_table &t, std::string *error)
{
    if (t.highest < 0) {
        return path_in(folder, slot_name(0));
    }
    // Only the highest slot counts here and gaps below it are left alone: with slots 0 and 3
    // taken, the next file is slot 4.
    if (t.highest < 9) {
        return path_in(folder, with_digit(t.names[t.highest], t.highest + 1));
    }
    if (t.count == 10) {
        if (std::remove(path_in(folder, t.names[0]).c_str()) != 0) {
            *error = "Cannot delete " + t.names[0] + ": " + std::strerror(errno);
            return {};
        }
        // Going upwards matters: slot 0 was just deleted, and each rename frees the slot that the
        // next one needs. Slot 9 ends up free for the new file.
        for (int n = 1; n <= 9; ++n) {
            if (!rename_file(folder, t.names[n], t.names[n - 1], error)) {
                return {};
            }
        }
        return path_in(folder, t.names[9]);
    }
    // Slot 9 is taken but fewer than ten files exist, so this loop is sure to stop at a gap.
    int i = 0;
    while (t.present[i]) {
        ++i;
    }
    // Closes the gaps in order, with i as the lowest free slot throughout. Slots 0, 2, 5 and 9
    // become 0, 1, 2 and 3, and the new file gets slot 4.
    for (int k = i + 1; k <= 9; ++k) {
        if (!t.present[k]) {
            continue;
        }
        const std::string to = with_digit(t.names[k], i);
        if (!rename_file(folder, t.names[k], to, error)) {
            return {};
        }
        t.names[i] = to;
        t.present[i] = true;
        t.present[k] = false;
        ++i;
    }
    return path_in(folder, with_digit(t.names[0], i));
}

bool uiwin_quicksnap_available()
{
    return event_hooks.snapshot_save != nullptr && event_hooks.snapshot_load != nullptr;
}

int uiwin_quicksnap_save_now()
{
    const std::string folder = uiwin_quicksnap_folder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    uiwin_quicksnap_table t = uiwin_quicksnap_scan(folder);
    std::string error;
    const std::string file = uiwin_quicksnap_prepare(folder, t, &error);
    // Returning before the save hook runs keeps a file that could not be moved from being
    // overwritten.
    if (file.empty()) {
        uiwin_error_box("%s\n%s", uiwin_text(493, "Can't write snapshot file."), error.c_str());
        return -1;
    }
    if (event_hooks.snapshot_save == nullptr || event_hooks.snapshot_save(file.c_str(), 0, 0, 0) < 0) {
        uiwin_error_box("%s", uiwin_text(493, "Can't write snapshot file."));
        return -1;
    }
    return 0;
}

int uiwin_quicksnap_load_now()
{
    const std::string folder = uiwin_quicksnap_folder();
    const uiwin_quicksnap_table t = uiwin_quicksnap_scan(folder);
    // Having nothing to load counts as success and shows no box.
    if (t.count == 0) {
        return 0;
    }
    const std::string file = path_in(folder, t.names[t.highest]);
    if (event_hooks.snapshot_load == nullptr || event_hooks.snapshot_load(file.c_str(), 0) < 0) {
        uiwin_error_box("%s", uiwin_text(501, "Cannot read snapshot image"));
        return -1;
    }
    return 0;
}

void uiwin_quicksnap_save(int)
{
    interrupt_request_main_trap(save_trap, nullptr);
}

void uiwin_quicksnap_load(int)
{
    // Without a file no trap is requested. The trap scans again when it runs, so it picks the
    // newest file of that moment.
    if (uiwin_quicksnap_scan(uiwin_quicksnap_folder()).count == 0) {
        return;
    }
    interrupt_request_main_trap(load_trap, nullptr);
}

} // namespace ktr
