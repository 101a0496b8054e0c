// Fliplists: per unit a ring of image names kept in "next" order from the current entry (front), so inserting
// before the current entry is a push at the front and stepping to the next entry is a rotation.
#include "media/fliplist.h"

#include "core/cmdline.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/machine.h"
#include "core/resources.h"
#include "host/winhost.h"
#include "media/attach.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace ktr {

namespace {

// Holds the disk images of a multi-disk program in one ring per unit, steps through them and saves
// or loads the rings as text. The attach layer reports the image attached last, and adding it puts
// its name at the front of a ring, the front being the current entry. Stepping rotates the ring
// and attaches the new front. A changed file name setting loads that file into all four rings. The
// rings, the last image and the two names are state shared by the whole module, without locking.
constexpr int FIRST_UNIT = 8;
constexpr int UNITS = 4;
constexpr const char *HEADER = "# Zelk fliplist file";
constexpr size_t MAX_LINE = 1023;

// Indexed by unit minus FIRST_UNIT, so unit 8 is rings[0]. ring_of converts and expects a unit
// that has passed valid_unit.
std::array<std::deque<std::string>, UNITS> rings;
std::string current_image;
int current_unit = FIRST_UNIT;
// Both strings are owned here and released at shutdown. A null fliplist_name means that no name
// was set yet, which fliplist_set_name treats as a change.
char *fliplist_name = nullptr;
char *factory_name = nullptr;

bool valid_unit(int unit)
{
    return unit >= FIRST_UNIT && unit < FIRST_UNIT + UNITS;
}

std::deque<std::string> &ring_of(int unit)
{
    return rings[static_cast<size_t>(unit - FIRST_UNIT)];
}

void show_ring(int unit)
{
    const auto &ring = ring_of(unit);
    log_write_message(LOG_DEFAULT, "Fliplist[%d] contains:", unit);
    if (ring.empty()) {
        log_write_message(LOG_DEFAULT, "\tnothing");
        return;
    }
    const size_t n = ring.size();
    for (size_t i = 0; i < n; i++) {
        // n is added before 1 is taken off so that the unsigned index cannot wrap: with three
        // names, entry 0 has (0 + 3 - 1) % 3 = 2 as its previous one.
        log_write_message(LOG_DEFAULT, "\tUnit %d %s (n: %s, p:%s)", unit, ring[i].c_str(), ring[(i + 1) % n].c_str(),
                          ring[(i + n - 1) % n].c_str());
    }
}

// Reads one line of at most MAX_LINE characters; false at the end. A longer line is read to its end and marked.
bool read_line(std::FILE *f, std::string &line, bool &too_long)
{
    line.clear();
    too_long = false;
    int c;
    // Set by every character read, the newline included, so a blank line still counts as a line
    // and a last line without a newline is not lost.
    bool any = false;
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') {
            break;
        }
        if (line.size() < MAX_LINE) {
            line.push_back(static_cast<char>(c));
        } else {
            too_long = true;
        }
    }
    return any;
}

void strip_trailing_space(std::string &s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n' ||
                          s.back() == '\f' || s.back() == '\v')) {
        s.pop_back();
    }
}

// "UNIT n" with n one of the four units; -1 otherwise.
int parse_unit_line(const std::string &line)
{
    // The caller has already matched the five characters of "UNIT ", so the number starts at index
    // 5. Text after the number makes the line invalid: "UNIT 9" gives 9, while "UNIT 9a" and "UNIT
    // 12" give -1.
    const char *digits = line.c_str() + 5;
    char *end = nullptr;
    const long n = std::strtol(digits, &end, 10);
    if (end == digits || *end != '\0' || !valid_unit(static_cast<int>(n))) {
        return -1;
    }
    return static_cast<int>(n);
}

bool write_text(std::FILE *f, const std::string &text)
{
    return std::fwrite(text.data(), 1, text.size(), f) == text.size();
}

const resource_string_decl string_settings[] = {
    {"FliplistName", nullptr, RES_EVENT_NO, nullptr, &fliplist_name, fliplist_set_name, nullptr},
    {},
};

const option_row options[] = {
    {"-flipname", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "FliplistName", 0, "<name>",
     "Specify name of the flip list file image"},
    {},
};

} // namespace

int fliplist_register_resources()
{
    // The default name depends on the machine and is known only at run time, so the row is copied
    // and its factory value filled in here. An earlier default is released first, so a repeated
    // call does not leak it.
    heap_release(factory_name);
    factory_name = winhost_default_fliplist_name(machine_current != nullptr ? machine_current->name : "C64");
    resource_string_decl table[] = {string_settings[0], {}};
    table[0].factory_value = factory_name;
    return resource_declare_strings(table);
}

int fliplist_register_options()
{
    return option_add_table(options);
}

int fliplist_set_name(const char *name, void *)
{
    // The comparison has to come before the replacement, since old points into the string being
    // replaced. The result of the load is ignored, so a name whose file does not exist yet is
    // still accepted.
    const char *old = fliplist_name != nullptr ? fliplist_name : "";
    const bool changed = std::strcmp(old, name != nullptr ? name : "") != 0 || fliplist_name == nullptr;
    util_replace_string(&fliplist_name, name != nullptr ? name : "");
    if (changed) {
        fliplist_load_from_file(-1, fliplist_name, false);
    }
    return 0;
}

// Only records the pair; the unit is checked later, when the image is added to a ring.
void fliplist_set_current_image(unsigned unit, const char *name)
{
    current_image = name != nullptr ? name : "";
    current_unit = static_cast<int>(unit);
}

void fliplist_free_current_image()
{
    current_image.clear();
    current_image.shrink_to_fit();
}

void fliplist_module_shutdown()
{
    for (auto &ring : rings) {
        ring.clear();
    }
    // The pointers below are nulled after their release, so a later registration or name change
    // starts afresh instead of touching freed memory.
    fliplist_free_current_image();
    heap_release(fliplist_name);
    fliplist_name = nullptr;
    heap_release(factory_name);
    factory_name = nullptr;
}

void fliplist_add_current_image()
{
    if (current_image.empty() || !valid_unit(current_unit)) {
        return;
    }
    log_write_message(LOG_DEFAULT, "Adding `%s' to fliplist[%d]", current_image.c_str(), current_unit);
    // The new name becomes the current entry: adding A to [B, C] gives [A, B, C], where next leads
    // to B and previous to C. Duplicates are not looked for, so a name added twice is held twice.
    ring_of(current_unit).push_front(current_image);
    show_ring(current_unit);
}

int fliplist_remove_entry(int unit, const char *name)
{
    if (!valid_unit(unit) || ring_of(unit).empty()) {
        return -1;
    }
    auto &ring = ring_of(unit);
    // The front is tested first, so of several equal names the first in "next" order goes. Taking
    // away the front makes the following entry current without attaching it.
    if (name == nullptr || ring.front() == name) {
        log_write_message(LOG_DEFAULT, "Removing `%s' from fliplist[%d]", ring.front().c_str(), unit);
        ring.pop_front();
    } else {
        auto it = ring.begin() + 1;
        while (it != ring.end() && *it != name) {
            ++it;
        }
        if (it == ring.end()) {
            log_write_message(LOG_DEFAULT, "Cannot remove `%s'; not found in fliplist[%d]", name, unit);
            return -1;
        }
        ring.erase(it);
    }
    show_ring(unit);
    return 0;
}

int fliplist_attach_neighbour(int unit, bool next)
{
    if (!valid_unit(unit) || ring_of(unit).empty()) {
        return 0;
    }
    auto &ring = ring_of(unit);
    // With a single entry either rotation leaves the ring as it was, and the same image is
    // attached again.
    if (next) {
        ring.push_back(std::move(ring.front()));
        ring.pop_front();
    } else {
        ring.push_front(std::move(ring.back()));
        ring.pop_back();
    }
    // A copy, so the name stays valid even if the attach changes the ring.
    const std::string name = ring.front();
    return attach_disk_image(unit, name.c_str());
}

// Returns the full size of the ring even when capacity is smaller, so a caller can tell that its
// array was too short. The pointers lead into the ring's own strings and hold only until the ring
// changes.
int fliplist_names(int unit, const char **names, int capacity)
{
    if (!valid_unit(unit)) {
        return 0;
    }
    int n = 0;
    for (const std::string &s : ring_of(unit)) {
        if (n < capacity) {
            names[n] = s.c_str();
        }
        n++;
    }
    return n;
}

int fliplist_store_to_file(int unit, const char *file)
{
    if (file == nullptr || *file == '\0' || (unit != -1 && !valid_unit(unit))) {
        return -1;
    }
    std::string text;
    for (int u = FIRST_UNIT; u < FIRST_UNIT + UNITS; u++) {
        if ((unit == -1 || u == unit) && !ring_of(u).empty()) {
            if (text.empty()) {
                text = std::string(HEADER) + "\n\n";
            }
            text += "UNIT " + std::to_string(u) + "\n";
            for (const std::string &name : ring_of(u)) {
                text += name + "\n";
            }
        }
    }
    // Having nothing to save counts as success and leaves an existing file untouched.
    if (text.empty()) {
        return 0;
    }
    // Written beside the old file and renamed over it, so a failed write never leaves a cut list behind.
    const std::string temp = std::string(file) + ".new";
    std::FILE *f = std::fopen(temp.c_str(), "w");
    if (f == nullptr) {
        log_write_error(LOG_DEFAULT, "Cannot write fliplist file `%s'.", file);
        return -1;
    }
    const bool written = write_text(f, text);
    // fclose stands first so that the file is closed even after a failed write; its result counts
    // because buffered data may reach the disk only then. The rename runs only when both
    // succeeded.
    if (std::fclose(f) != 0 || !written || std::rename(temp.c_str(), file) != 0) {
        std::remove(temp.c_str());
        log_write_error(LOG_DEFAULT, "Cannot write fliplist file `%s'.", file);
        return -1;
    }
    return 0;
}

int fliplist_load_from_file(int unit, const char *file, bool attach)
{
    if (file == nullptr || *file == '\0' || (unit != -1 && !valid_unit(unit))) {
        return -1;
    }
    std::error_code ec;
    // With the error_code argument a missing file gives false instead of an exception; directories
    // are turned away too.
    if (!std::filesystem::is_regular_file(file, ec)) {
        return -1;
    }
    std::FILE *f = std::fopen(file, "r");
    if (f == nullptr) {
        return -1;
    }
    std::string line;
    bool too_long = false;
    if (!read_line(f, line, too_long) || line.compare(0, std::strlen(HEADER), HEADER) != 0) {
        std::fclose(f);
        log_write_message(LOG_DEFAULT, "File %s is not a fliplist file", file);
        return -1;
    }
    // Cleared only after the header matched, so a file of another kind leaves the rings as they
    // were.
    for (int u = FIRST_UNIT; u < FIRST_UNIT + UNITS; u++) {
        if (unit == -1 || u == unit) {
            ring_of(u).clear();
        }
    }
    int target = unit;        // the ring names go to; -1 before any "UNIT " line, 0 in a section with no ring
    int last_loaded = unit;   // the unit last loaded into
    bool warned = false;
    while (read_line(f, line, too_long)) {
        if (too_long) {
            log_write_warning(LOG_DEFAULT, "Fliplist line longer than %u characters skipped.",
                              static_cast<unsigned>(MAX_LINE));
            continue;
        }
        if (line.compare(0, 5, "UNIT ") == 0) {
            // When a single unit was asked for, section lines are ignored and the names of all
            // sections go into that unit's ring.
            if (unit == -1) {
                target = parse_unit_line(line);
                if (target < 0) {
                    log_write_warning(LOG_DEFAULT, "Fliplist section `%s' names no disk unit; skipped.",
                                      line.c_str());
                    target = 0;
                }
            }
            continue;
        }
        strip_trailing_space(line);
        if (line.empty()) {
            continue;
        }
        if (target == -1) {
            if (!warned) {
                log_write_message(LOG_DEFAULT, "Fliplist has inconsistent view for unit, assuming 8.\n");
                warned = true;
            }
            target = FIRST_UNIT;
        }
        if (target == 0) {
            continue;
        }
        // Each name goes to the front, so the last name read for a ring becomes its current entry.
        ring_of(target).push_front(line);
        last_loaded = target;
    }
    std::fclose(f);
    // Still -1 when all units were asked for and no name was found; current_unit is then kept.
    if (valid_unit(last_loaded)) {
        current_unit = last_loaded;
    }
    for (int u = FIRST_UNIT; u < FIRST_UNIT + UNITS; u++) {
        if (unit == -1 || u == unit) {
            show_ring(u);
        }
    }
    // Attaching steps once first, so with two or more names the image attached is the one behind
    // the front.
    if (attach && valid_unit(last_loaded)) {
        fliplist_attach_neighbour(last_loaded, true);
    }
    return 0;
}

} // namespace ktr
