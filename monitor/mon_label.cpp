// Monitor labels: per space a list of labels, newest first; lookups by name and by address give
// the newest match.
#include "monitor/mon_label.h"

#include <list>
#include <string>

#include "monitor/mon_cpu.h"

namespace ktr {

namespace {

struct label {
    std::uint16_t address;
    std::string name;
};

// Newest first. The name and address lookups walk the same list; a small monitor table needs no
// second index.
std::list<label> labels[MON_NUM_SPACES];

// Replaces only the default marker. Other values pass through unchecked, so callers test the range
// before they index labels.
mon_memspace resolve(mon_memspace space)
{
    return space == MON_SPACE_DEFAULT ? mon_state.default_space : space;
}

} // namespace

void mon_labels_clear_all()
{
    for (auto &l : labels) {
        l.clear();
    }
}

// Puts the new label in front and keeps older ones with the same name or address. Lookups then
// find the new one, and removing it makes the older one visible again.
void mon_add_label(mon_addr address, const char *name)
{
    if (std::string(name) == ".PC") {
        mon_print("Error: .PC is a reserved label.\n");
        return;
    }
    const mon_memspace s = resolve(mon_addr_space(address));
    if (s < MON_SPACE_COMPUTER || s > MON_SPACE_DISK11) {
        return;
    }
    const std::uint16_t a = mon_addr_offset(address);
    const char *existing = mon_find_label_name(s, a);
    bool same = false;
    for (const label &l : labels[s]) {
        // The warning is skipped when this very pair of name and address is already in the list.
        same = same || (l.address == a && l.name == name);
    }
    if (existing && !same) {
        mon_print("Warning: label(s) for address $%04x already exist.\n", a);
    }
    const long old = mon_find_label_address(s, name);
    if (old >= 0 && old != a) {
        mon_print("Changing address of label %s from $%04x to $%04x\n", name, static_cast<unsigned>(old), a);
    }
    labels[s].push_front({a, name});
}

// The text belongs to the list entry, so the pointer is valid only until that label is removed or
// the lists are cleared. Adding labels does not move it.
const char *mon_find_label_name(mon_memspace space, unsigned address)
{
    space = resolve(space);
    if (space < MON_SPACE_COMPUTER || space > MON_SPACE_DISK11) {
        return nullptr;
    }
    for (const label &l : labels[space]) {
        if (l.address == (address & 0xFFFF)) {
            return l.name.c_str();
        }
    }
    return nullptr;
}

long mon_find_label_address(mon_memspace space, const char *name)
{
    space = resolve(space);
    // Answered from the current program counter and not from the list, which is why mon_add_label
    // refuses this name.
    if (std::string(name) == ".PC") {
        return static_cast<long>(mon_get_pc(space));
    }
    if (space < MON_SPACE_COMPUTER || space > MON_SPACE_DISK11) {
        return -1;
    }
    for (const label &l : labels[space]) {
        if (l.name == name) {
            return l.address;
        }
    }
    return -1;
}

void mon_remove_label(mon_memspace space, const char *name)
{
    space = resolve(space);
    if (space >= MON_SPACE_COMPUTER && space <= MON_SPACE_DISK11) {
        for (auto it = labels[space].begin(); it != labels[space].end(); ++it) {
            if (it->name == name) {
                // Erasing invalidates the iterator, so the function returns at once. Only the
                // newest label of that name goes.
                labels[space].erase(it);
                return;
            }
        }
    }
    mon_print("Symbol %s not found.\n", name);
}

void mon_show_labels(mon_memspace space)
{
    space = resolve(space);
    if (space < MON_SPACE_COMPUTER || space > MON_SPACE_DISK11) {
        return;
    }
    for (const label &l : labels[space]) {
        mon_print("$%04x %s\n", l.address, l.name.c_str());
    }
}

void mon_save_labels(mon_memspace space, const char *file_name)
{
    space = resolve(space);
    std::FILE *f = std::fopen(file_name, "w");
    if (!f) {
        mon_print("Saving for `%s' failed.\n", file_name);
        return;
    }
    mon_print("Saving symbol table to `%s'...\n", file_name);
    bool ok = true;
    if (space >= MON_SPACE_COMPUTER && space <= MON_SPACE_DISK11) {
        for (const label &l : labels[space]) {
            // Each line is an add_label command in its short form, such as "al" with the space,
            // $c000 as c000, and the name. After a failed write, ok stops further ones.
            ok = ok && std::fprintf(f, "al %s:%04x %s\n", mon_space_short_name(space), l.address, l.name.c_str()) > 0;
        }
    }
    // fclose comes first in the test so that the file is closed even when a write has already
    // failed.
    if (std::fclose(f) != 0 || !ok) {
        mon_print("Saving for `%s' failed.\n", file_name);
    }
}

} // namespace ktr
