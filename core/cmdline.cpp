// Command-line option registry: rows in registration order, unique-prefix matching, help output.
#include "core/cmdline.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "core/translate.h"
#include "host/winhost.h"

namespace ktr {

namespace {

// Holds the registered options and applies a command line to them. Tables are copied row by row
// into one static registry; option_parse then looks each argument up with find_option and hands
// the row to apply_row, which calls a function or assigns a setting. The help output walks the
// same rows. Tables must be added before parsing, and opening the registry empties it first.
struct option_registry {
    std::vector<option_row> rows;
    std::deque<std::string> names; // owns the copied names; a deque never moves its elements
    bool open = false;
};

option_registry registry;

const char *keep(const char *text)
{
    // Rows keep raw pointers to these copies, so the caller's table need not outlive the call.
    // Null stays null because a row may name no setting.
    if (text == nullptr) {
        return nullptr;
    }
    registry.names.emplace_back(text);
    return registry.names.back().c_str();
}

enum class lookup { found, unknown, ambiguous };

lookup find_option(const char *arg, const option_row **out)
{
    std::size_t len = std::strlen(arg);
    const option_row *remembered = nullptr;
    for (const option_row &row : registry.rows) {
        if (std::strncmp(row.name, arg, len) != 0) {
            continue;
        }
        // A full match wins over a longer name remembered earlier: with -warpmode and then -warp
        // registered, -warp picks the second row.
        if (row.name[len] == '\0') {
            *out = &row;
            return lookup::found;
        }
        if (remembered != nullptr) {
            return lookup::ambiguous;
        }
        remembered = &row;
    }
    if (remembered == nullptr) {
        return lookup::unknown;
    }
    *out = remembered;
    return lookup::found;
}

int apply_row(const option_row &row, const char *argument)
{
    switch (row.kind) {
    case CALL_FUNCTION:
        // A row without a function counts as refused, and a function whose row asks for no
        // argument gets null.
        return row.func != nullptr ? row.func(row.need_arg ? argument : nullptr, row.param) : -1;
    case SET_RESOURCE:
        if (row.need_arg) {
            return resource_assign_from_text(row.resource_name, argument);
        }
        return resource_assign_value(row.resource_name, row.value);
    default:
        winhost_startup_error("Invalid type for option '%s'.\n", row.name);
        return -1;
    }
}

} // namespace

int option_registry_open()
{
    option_registry_free();
    registry.rows.reserve(100);
    registry.open = true;
    return 0;
}

int option_add_table(const option_row *rows)
{
    for (const option_row *r = rows; r != nullptr && r->name != nullptr; ++r) {
        // Growing moves the rows, so a pointer from option_rows or find_option does not survive a
        // later registration.
        if (registry.rows.size() == registry.rows.capacity()) {
            registry.rows.reserve(registry.rows.capacity() < 100 ? 100 : registry.rows.capacity() * 2);
        }
        option_row copy = *r;
        copy.name = keep(r->name);
        copy.resource_name = keep(r->resource_name);
        registry.rows.push_back(copy);
    }
    return 0;
}

void option_registry_free()
{
    registry.rows.clear();
    registry.rows.shrink_to_fit();
    registry.names.clear();
    registry.names.shrink_to_fit();
    registry.open = false;
}

int option_parse(int *argc, char **argv)
{
    // Options are applied from left to right as they are met. A failure returns -1 with the
    // earlier options already in effect and with *argc and argv unchanged.
    int count = *argc;
    int i = 1;
    while (i < count) {
        const char *arg = argv[i];
        if (arg[0] != '-' && arg[0] != '+') {
            break;
        }
        if (arg[1] == '\0') {
            winhost_startup_error("Invalid option '%s'.\n", arg);
            return -1;
        }
        if (arg[1] == '-') {
            // "--" ends the options; everything after it is a leftover.
            ++i;
            break;
        }
        const option_row *row = nullptr;
        lookup found = find_option(arg, &row);
        if (found == lookup::unknown) {
            winhost_startup_error("Unknown option '%s'.\n", arg);
            return -1;
        }
        if (found == lookup::ambiguous) {
            winhost_startup_error("Option '%s' is ambiguous.\n", arg);
            return -1;
        }
        // Without this test the last option on the line would take its argument from beyond the
        // counted entries.
        if (row->need_arg && i == count - 1) {
            winhost_startup_error("Option '%s' requires a parameter.\n", row->name);
            return -1;
        }
        const char *argument = row->need_arg ? argv[i + 1] : nullptr;
        // Copy the row: a function may register further options, which can move the rows.
        option_row applied = *row;
        // The row copy holds just a pointer to the name, so the text is copied too; the messages
        // below stay readable even if the called function empties the registry.
        std::string name = applied.name;
        if (apply_row(applied, argument) < 0) {
            if (applied.need_arg) {
                winhost_startup_error("Argument '%s' not valid for option `%s'.\n", argument, name.c_str());
            } else {
                winhost_startup_error("Option '%s' not valid.\n", name.c_str());
            }
            return -1;
        }
        i += applied.need_arg ? 2 : 1;
    }
    // Moves the leftovers down behind argv[0]. With "prog -a x" and an -a that takes no argument,
    // count is 3 and i ends at 2, so x lands in argv[1] and *argc becomes 1.
    int left = count - i;
    for (int k = 0; k < left; ++k) {
        argv[1 + k] = argv[i + k];
    }
    *argc = left;
    return 0;
}

void option_show_help()
{
    std::fputs("\n", stdout);
    std::fputs(lang_text_of(lang_text_ref("Available command-line options:")), stdout);
    std::fputs("\n", stdout);
    std::fputs(option_help_text().c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string option_help_text()
{
    std::string out = "\n";
    for (const option_row &row : registry.rows) {
        out += row.name;
        const char *param = lang_text_of(row.param_text_id);
        if (row.need_arg && param != nullptr && *param != '\0') {
            out += ' ';
            out += param;
        }
        const char *desc = lang_text_of(row.description_id);
        out += "\n\t";
        out += desc != nullptr ? desc : "<NULL>";
        out += "\n";
    }
    return out;
}

int option_count()
{
    return static_cast<int>(registry.rows.size());
}

const option_row *option_rows()
{
    return registry.rows.data();
}

} // namespace ktr
