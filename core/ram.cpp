// RAM power-up pattern: a start value, inverted after every block of one length and again after
// every block of a second length (0 or less: never).
#include "core/ram.h"

#include <cstdio>
#include <string>

#include "core/cmdline.h"
#include "core/resources.h"

namespace ktr {

namespace {

// Produces the byte pattern RAM holds at power-on from three integer settings kept in file-level
// variables. The setters registered with the settings store write those variables. The fill and
// the text preview both begin with the start value and step through the same rule, so the preview
// shows what a fill would write.
int start_value = 0;
int value_invert = 64;
int pattern_invert = 0;
std::string preview;

// Clamps instead of refusing, so the value fits the byte it is later cast to: -1 becomes 0 and 300
// becomes 255.
int set_start_value(int v, void *)
{
    start_value = v < 0 ? 0 : v > 255 ? 255 : v;
    return 0;
}

int set_value_invert(int v, void *)
{
    value_invert = v;
    return 0;
}

int set_pattern_invert(int v, void *)
{
    pattern_invert = v;
    return 0;
}

// The value after byte n (counted from 1) has been stored.
uint8_t next_value(uint8_t v, std::size_t n)
{
    // The test for above zero also keeps a zero length out of the modulo. With lengths 64 and 128
    // and start 0, bytes 0-63 are 00 and 64-191 are ff, because at n = 128 both inversions happen
    // and cancel out.
    if (value_invert > 0 && n % static_cast<std::size_t>(value_invert) == 0) {
        v = static_cast<uint8_t>(~v);
    }
    if (pattern_invert > 0 && n % static_cast<std::size_t>(pattern_invert) == 0) {
        v = static_cast<uint8_t>(~v);
    }
    return v;
}

// Marked as shared, so both netplay machines power up with the same RAM.
const resource_int_decl int_settings[] = {
    {"RAMInitStartValue", 0, RES_EVENT_SAME, 0, &start_value, set_start_value, nullptr},
    {"RAMInitValueInvert", 64, RES_EVENT_SAME, 0, &value_invert, set_value_invert, nullptr},
    {"RAMInitPatternInvert", 0, RES_EVENT_SAME, 0, &pattern_invert, set_pattern_invert, nullptr},
    {},
};

const option_row options[] = {
    {"-raminitstartvalue", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "RAMInitStartValue", 0, "<value>",
     "Set the value for the very first RAM address after powerup"},
    {"-raminitvalueinvert", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "RAMInitValueInvert", 0, "<num of bytes>",
     "Length of memory block initialized with the same value"},
    {"-raminitpatterninvert", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "RAMInitPatternInvert", 0,
     "<num of bytes>", "Length of memory block initialized with the same pattern"},
    {},
};

} // namespace

void ram_fill_pattern(uint8_t *memory, std::size_t length)
{
    uint8_t v = static_cast<uint8_t>(start_value);
    for (std::size_t i = 0; i < length; ++i) {
        memory[i] = v;
        v = next_value(v, i + 1);
    }
}

const char *ram_pattern_text()
{
    preview.clear();
    uint8_t v = static_cast<uint8_t>(start_value);
    bool shown = false;
    const long vi = value_invert;
    const long pi = pattern_invert;
    // Covers two blocks of the longer length; with both lengths 0 the text stays empty.
    for (long offset = 0; offset < 2 * vi || offset < 2 * pi; offset += 8) {
        char row[8 * 3 + 1];
        for (int k = 0; k < 8; ++k) {
            std::snprintf(row + 3 * k, 4, " %02x", v);
            // Hidden rows must step the value too, or later rows would start wrong.
            v = next_value(v, static_cast<std::size_t>(offset + k + 1));
        }
        if (offset == 0 || offset == vi || offset == pi || offset == vi + pi) {
            char head[24];
            std::snprintf(head, sizeof head, "%04lx ", offset);
            preview += head;
            preview += row;
            preview += '\n';
            shown = true;
        } else if (shown) {
            // One line of dots stands for a whole run of hidden rows.
            preview += "...\n";
            shown = false;
        }
    }
    if (shown) {
        preview += "...\n";
    }
    return preview.c_str();
}

int ram_init_register_resources()
{
    return resource_declare_ints(int_settings);
}

int ram_init_register_options()
{
    return option_add_table(options);
}

} // namespace ktr
