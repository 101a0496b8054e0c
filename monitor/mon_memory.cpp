// Monitor memory commands: listings, I/O areas, move, compare, fill and hunt through the
// monitor's byte access, so they work in every memory space and bank.
#include "monitor/mon_memory.h"

#include <cctype>
#include <vector>

#include "core/charset.h"
#include "core/maincpu.h"

namespace ktr {

namespace {

// Each command has mon_evaluate_address_range turn its addresses into a length, then walks memory
// through mon_read_byte and mon_write_byte with offsets wrapped to 16 bits. Fill and hunt take
// their pattern from one shared data list, which the mon_data_add functions build beforehand and
// both commands empty before they return. The memory and bitmap displays leave the space's dot
// just past the last byte shown, so a later listing can go on from there. Listings, compare and
// hunt watch mon_state.stop_output and end early when it is set.
constexpr std::size_t DATA_LIST_MAX = 255;
std::uint8_t data_bytes[DATA_LIST_MAX + 1];
std::uint8_t data_masks[DATA_LIST_MAX + 1];
std::size_t data_count = 0;

void invalid_range()
{
    mon_print("Invalid range.\n");
}

// The byte arrives unsigned because std::isprint is undefined for negative values other than EOF.
char shown_char(std::uint8_t byte)
{
    return std::isprint(byte) ? static_cast<char>(byte) : '.';
}

} // namespace

// Byte and mask share an index. Hunt masks the memory byte but not this one, so a byte with bits
// set outside its mask can never match. Fill ignores the masks.
void mon_data_add_mask_byte(std::uint8_t byte, std::uint8_t mask)
{
    // The list keeps room for its terminating zero; further elements are refused.
    if (data_count < DATA_LIST_MAX) {
        data_bytes[data_count] = byte;
        data_masks[data_count] = mask;
        ++data_count;
        data_bytes[data_count] = 0;
    }
}

// Larger values go in low byte first: $1234 adds $34, then $12. Bits above the sixteenth are
// dropped, and a negative value adds just its low byte.
void mon_data_add_number(long value)
{
    mon_data_add_mask_byte(static_cast<std::uint8_t>(value & 0xFF), 0xFF);
    if (value >= 256) {
        mon_data_add_mask_byte(static_cast<std::uint8_t>((value >> 8) & 0xFF), 0xFF);
    }
}

void mon_data_add_text(const std::string &text)
{
    for (char c : text) {
        mon_data_add_mask_byte(static_cast<std::uint8_t>(c), 0xFF);
    }
}

void mon_reset_data_list()
{
    data_count = 0;
    data_bytes[0] = 0;
}

void mon_display_memory(int type, mon_addr start, mon_addr end, int screen_codes)
{
    const int columns = mon_state.console ? mon_state.console->columns : 80;
    const int rows = mon_state.console ? mon_state.console->rows : 25;
    int items = 40;
    long default_length = 128;
    if (type != MON_DISPLAY_TEXT) {
        const int width = type == MON_RADIX_BIN ? 8 : 3;
        // With 80 columns, hex gives (320 - 48) / 17 = 16 items, decimal 68 / 5 = 13 and binary 68
        // / 10 = 6. Rounding down to a multiple of four then leaves 16, 12 and 4.
        items = type == MON_RADIX_HEX ? (4 * columns - 48) / 17 : (columns - 12) / (width + 2);
        items -= items % 4;
        if (items <= 0) {
            items = 4;
        }
        // About half a screen: 16 items and 25 rows give 16 * 9 = 144 bytes.
        default_length = (static_cast<long>(items) * ((rows - 6) / 2)) & 0xFFFF;
    }
    // The call gets pointers to both addresses and may complete them, so the space and offset are
    // taken from start only afterwards.
    const long length = mon_evaluate_address_range(&start, &end, false, default_length);
    const mon_memspace s = mon_addr_space(start);
    mon_addr a = start;
    long n = 0;
    while (n < length) {
        mon_print("%c%s:%04x ", screen_codes ? '*' : '>', mon_space_short_name(s), mon_addr_offset(a));
        std::string chars;
        int shown = 0;
        for (int i = 0; i < items; ++i, ++n) {
            const unsigned addr = (mon_addr_offset(a) + i) & 0xFFFF;
            // Text is handled ahead of the length test, so its lines are always full: a length of
            // 128 prints four lines of 40.
            if (type == MON_DISPLAY_TEXT) {
                std::uint8_t b = mon_read_byte(s, addr);
                if (screen_codes) {
                    b = petscii_from_screencode(b);
                }
                mon_print("%c", petscii_to_ascii_char(b, 1));
                ++shown;
                continue;
            }
            if (type == MON_RADIX_HEX && i % 4 == 0) {
                mon_print(" ");
            }
            // The last row is padded with blanks as wide as an item, which keeps its character
            // column aligned. These places don't count in shown, so dot stops after the last byte
            // really read.
            if (n >= length) {
                mon_print("%s", type == MON_RADIX_BIN ? "         " : type == MON_RADIX_HEX ? "   " : "    ");
                continue;
            }
            const std::uint8_t b = mon_read_byte(s, addr);
            chars += shown_char(b);
            ++shown;
            switch (type) {
            case MON_RADIX_HEX: mon_print("%02x ", b); break;
            case MON_RADIX_DEC: mon_print("%3d ", b); break;
            case MON_RADIX_OCT: mon_print("%03o ", b); break;
            default:
                for (int bit = 7; bit >= 0; --bit) {
                    mon_print("%c", (b >> bit) & 1 ? '1' : '0');
                }
                mon_print(" ");
                break;
            }
        }
        if (type != MON_DISPLAY_TEXT) {
            mon_print("  %s", chars.c_str());
        }
        mon_print("\n");
        mon_addr_advance(&a, shown);
        // Leaving the loop instead of the function still lets dot be set for the rows already
        // printed.
        if (mon_state.stop_output) {
            break;
        }
    }
    mon_state.dot[s] = a;
}

// Without an end address one pattern is shown: 24 by 21 dots take 63 bytes. The length is tested
// between patterns only, so a started pattern is printed whole.
void mon_display_bitmap(mon_addr start, mon_addr end, int width, int rows)
{
    const int bytes_per_row = width / 8;
    const long length = mon_evaluate_address_range(&start, &end, false, width * rows / 8);
    const mon_memspace s = mon_addr_space(start);
    mon_addr a = start;
    long done = 0;
    while (done < length && !mon_state.stop_output) {
        for (int r = 0; r < rows; ++r) {
            mon_print(">%s:%04x ", mon_space_short_name(s), mon_addr_offset(a));
            for (int i = 0; i < bytes_per_row; ++i) {
                const std::uint8_t b = mon_read_byte(s, (mon_addr_offset(a) + i) & 0xFFFF);
                for (int bit = 7; bit >= 0; --bit) {
                    mon_print("%c", (b >> bit) & 1 ? '.' : '*');
                }
            }
            mon_print("\n");
            mon_addr_advance(&a, bytes_per_row);
            done += bytes_per_row;
        }
        mon_print("\n");
    }
    mon_state.dot[s] = a;
}

void mon_show_io()
{
    monitor_binding *b = mon_binding_of(mon_state.default_space);
    if (!b || !b->io_areas) {
        return;
    }
    for (const monitor_io_area &area : b->io_areas()) {
        mon_print("%s:\n", area.name.c_str());
        mon_display_memory(MON_RADIX_HEX, mon_make_addr(mon_state.default_space, area.first),
                           mon_make_addr(mon_state.default_space, area.last), 0);
        // The stop flag ends only the inner listing, so it is tested again here to skip the
        // remaining areas.
        if (mon_state.stop_output) {
            break;
        }
    }
}

void mon_move_memory(mon_addr start, mon_addr end, mon_addr destination)
{
    const long length = mon_evaluate_address_range(&start, &end, true, -1);
    if (length <= 0) {
        invalid_range();
        return;
    }
    destination = mon_addr_fill_default_space(destination);
    // The whole source is read before the first write, so overlapping ranges copy correctly:
    // moving $1000-$10FF to $1001 does not smear the first byte over the rest.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(length));
    for (long i = 0; i < length; ++i) {
        buffer[static_cast<std::size_t>(i)] = mon_read_byte(mon_addr_space(start), (mon_addr_offset(start) + i) & 0xFFFF);
    }
    for (long i = 0; i < length; ++i) {
        mon_write_byte(mon_addr_space(destination), (mon_addr_offset(destination) + i) & 0xFFFF,
                       buffer[static_cast<std::size_t>(i)]);
    }
}

void mon_compare_memory(mon_addr start, mon_addr end, mon_addr destination)
{
    const long length = mon_evaluate_address_range(&start, &end, true, -1);
    // Unlike in move, a length of zero is accepted here and simply prints nothing.
    if (length < 0) {
        invalid_range();
        return;
    }
    destination = mon_addr_fill_default_space(destination);
    for (long i = 0; i < length && !mon_state.stop_output; ++i) {
        const unsigned sa = (mon_addr_offset(start) + i) & 0xFFFF;
        const unsigned da = (mon_addr_offset(destination) + i) & 0xFFFF;
        const std::uint8_t b1 = mon_read_byte(mon_addr_space(start), sa);
        const std::uint8_t b2 = mon_read_byte(mon_addr_space(destination), da);
        if (b1 != b2) {
            mon_print("$%04x $%04x: %02x %02x\n", sa, da, b1, b2);
        }
    }
}

void mon_fill_memory(mon_addr start, mon_addr end)
{
    // The list's size is the default length, so without an end address the pattern is written
    // once. Over a longer range it repeats: three bytes over eight places give A B C A B C A B.
    const long length = mon_evaluate_address_range(&start, &end, false, static_cast<long>(data_count));
    // An empty list would make the modulo below divide by zero.
    if (data_count > 0) {
        for (long i = 0; i < length; ++i) {
            mon_write_byte(mon_addr_space(start), (mon_addr_offset(start) + i) & 0xFFFF,
                           data_bytes[static_cast<std::size_t>(i) % data_count]);
        }
    }
    mon_reset_data_list();
}

void mon_hunt_memory(mon_addr start, mon_addr end)
{
    const long length = mon_evaluate_address_range(&start, &end, true, -1);
    // A range at least as long as the pattern ensures that the first window load stays inside it.
    if (length < 0 || length < static_cast<long>(data_count) || data_count == 0) {
        invalid_range();
        mon_reset_data_list();
        return;
    }
    const mon_memspace s = mon_addr_space(start);
    const unsigned first = mon_addr_offset(start);
    // The window is a ring: the memory byte at distance n from the start sits in slot n %
    // data_count. With three pattern bytes and pos 4, comparing begins at slot 1. Each step
    // replaces just the byte that drops out, so memory is read at most once per address.
    std::vector<std::uint8_t> window(data_count);
    for (std::size_t i = 0; i < data_count; ++i) {
        window[i] = mon_read_byte(s, (first + i) & 0xFFFF);
    }
    for (long pos = 0; pos + static_cast<long>(data_count) <= length && !mon_state.stop_output; ++pos) {
        bool match = true;
        for (std::size_t i = 0; i < data_count && match; ++i) {
            match = (window[(static_cast<std::size_t>(pos) + i) % data_count] & data_masks[i]) == data_bytes[i];
        }
        if (match) {
            mon_print("%04x\n", static_cast<unsigned>((first + pos) & 0xFFFF));
        }
        // At the last position no further byte belongs to the range, so none is read.
        if (pos + static_cast<long>(data_count) < length) {
            window[static_cast<std::size_t>(pos) % data_count] =
                mon_read_byte(s, (first + pos + data_count) & 0xFFFF);
        }
    }
    mon_reset_data_list();
}

} // namespace ktr
