// Printer driver "nl10": a 9-pin dot-matrix printer with a Commodore interface. Characters (draft and NLQ fonts
// from the printer's ROM, or download characters) and bit images are drawn into a band of dot rows at 300 dots
// per inch under the print head; line feeds move finished rows out to the output, page after page.
#include "media/printer.h"

#include "core/log.h"
#include "core/sysfile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace ktr {

namespace {

// 480 columns of 5 dots (2400) plus 16 dots at either side, which matches the default margins at
// 16 and 2416.
constexpr int PAGE_COLUMNS = 2432;
constexpr int PAGE_ROWS = 3172;
// Must hold the tallest character: at size 4 the lowest pin of a glyph that is not raised starts
// at row (4 + 4 * 7) * 4 + 1 = 129, and the enlargement adds rows below that.
constexpr int BAND_ROWS = 145;
constexpr size_t ROM_SIZE = 32768;
// Tab lists are the longest commands: ESC, the code, 40 stops and the byte that ends the list make
// 43.
constexpr int MAX_SEQUENCE = 60;
// One attribute byte and 11 columns. The attribute holds the raised bit (7), the first
// proportional column (bits 4 to 6) and the end column (bits 0 to 3).
constexpr int DRAFT_BYTES = 12;
// One attribute byte and two passes of 23 columns; the second pass prints half a pin lower.
constexpr int NLQ_BYTES = 47;
// Glyph numbers in the character maps stay below this (the highest is 0xC7 = 199), apart from
// 0xFF, which means that nothing prints.
constexpr int GLYPHS = 200;

// Flag bits of the printer state.
constexpr unsigned
    F_NLQ = 0x1,
    F_ELITE = 0x2,
    F_CONDENSED = 0x4,
    F_DOUBLE = 0x8,
    F_DOUBLE_LINE = 0x10,
    F_UNDERLINE = 0x20,
    F_SUPER = 0x40,
    F_SUB = 0x80,
    F_ITALIC = 0x100,
    F_DOUBLE_STRIKE = 0x200,
    F_EMPHASIZED = 0x400,
    F_PROPORTIONAL = 0x800,
    F_DOWNLOAD = 0x1000,
    F_ASCII = 0x2000,
    F_LOWER = 0x4000,
    F_REVERSE = 0x8000,
    F_QUOTE = 0x10000,
    F_SLASHED_ZERO = 0x20000;

// Bit-image modes.
enum graphics_mode : int {
    G_NONE = 0,
    G_CBM_60,         // code 8
    G_CBM_ALTERNATE,  // code 9
    G_CBM_INVERTED,   // ESC 18
    G_60,
    G_120,
    G_240,
    G_80,
    G_72,
    G_90,
};

// These modes have no byte count and last until another command ends them. Only bytes with bit 7
// set are image data in them, so commands still get through.
bool cbm_graphics(int mode)
{
    return mode == G_CBM_60 || mode == G_CBM_ALTERNATE || mode == G_CBM_INVERTED;
}

// Everything one printer remembers between bytes, across closing and reopening too. Horizontal
// places are dots at 300 per inch, margins at top and bottom are lines, and spacing is in feed
// steps.
struct nl10_state {
    std::array<uint8_t, MAX_SEQUENCE> sequence{};
    // Bytes of the current command held in sequence; 0 between commands.
    int count = 0;
    std::vector<uint8_t> band;  // BAND_ROWS x PAGE_COLUMNS
    // At most 40 stops, in rising order; the last entry stays 0 and ends the list.
    std::array<uint8_t, 41> htabs{};
    std::array<uint8_t, 41> vtabs{};
    // Glyph number for each byte, 0xFF for none. It is derived from the flags and the national
    // set, so select_charset must run after F_ASCII, F_LOWER or F_SLASHED_ZERO changes.
    std::array<uint8_t, 256> map{};
    int national = 0;
    std::array<std::array<uint8_t, DRAFT_BYTES>, 96> download_draft{};
    std::array<std::array<uint8_t, NLQ_BYTES>, 96> download_nlq{};
    int size = 1;
    // 0 prints all eight pins, 1 the upper four, 2 the lower four.
    int half = 0;
    int left = 16, right = 2416;
    // Kept as a fraction because condensed characters are 17.5 dots wide; whole dots are taken
    // only when drawing.
    double position = 16;
    int top = 0, bottom = 0;
    // Counts from 1. A page break during a feed sets it to 0, so that the increment after the feed
    // makes it 1.
    int line = 1;
    // Feed steps done on this page; its remainder by 3 decides whether a step moves one row or
    // two.
    int step = 0;
    // Rows already sent for this page, blank ones included.
    int page_row = 0;
    int characters = 0;
    int graphics = G_NONE;
    int graphics_count = 0;  // ESC modes: bytes still expected; code 9: columns done
    int spacing = 36;
    unsigned flags = 0;
    bool open = false;
    // Until a macro is defined this holds sixteen zeros, which command() ignores.
    std::array<uint8_t, 16> macro{};
    bool playing_macro = false;
    // Download definitions in progress (ESC &): next code, last code, bytes of the current character.
    bool defining = false;
    int define_code = 0, define_last = 0, define_count = 0;
    std::array<uint8_t, NLQ_BYTES> define{};
};

std::array<nl10_state, PRINTERS> printers;
// Either ROM_SIZE bytes or empty after a failed load; the readers test the size before using it.
std::vector<uint8_t> rom;
std::array<std::array<uint8_t, NLQ_BYTES>, GLYPHS> nlq_upright{}, nlq_italic{};
log_handle nl10_log = LOG_ERR;

// Declared early because macros and quote expansions send their bytes back through the normal
// input path.
void feed_byte(unsigned printer, uint8_t byte);

// ---- Character maps -------------------------------------------------------------------------------

const uint8_t national_positions[14] = {0x23, 0x24, 0x40, 0x5B, 0x5C, 0x5D, 0x7B, 0x7C,
                                        0x7D, 0x7E, 0xDB, 0xDC, 0xDD, 0xDE};

// Glyph numbers, a row for each national set and a column for each byte in national_positions.
const uint8_t national_ascii[8][14] = {
    {0x23, 0x24, 0x40, 0x5B, 0x5C, 0x5D, 0x7B, 0x7C, 0x7D, 0x7E, 0x81, 0x82, 0x83, 0x84},
    {0x23, 0x24, 0x40, 0x5B, 0x5C, 0x5D, 0x7B, 0x7C, 0x7D, 0x7E, 0x7B, 0x7C, 0x7D, 0x7E},
    {0x23, 0x24, 0x10, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x11, 0x1A, 0x1B, 0x1C, 0x11},
    {0x23, 0x24, 0x40, 0x12, 0x14, 0x0D, 0x13, 0x15, 0x0E, 0x7E, 0x13, 0x15, 0x0E, 0x7E},
    {0x23, 0x24, 0x00, 0x05, 0x0F, 0x10, 0x1E, 0x02, 0x01, 0x16, 0x1E, 0x02, 0x01, 0x16},
    {0x23, 0x0B, 0x1D, 0x17, 0x18, 0x0D, 0x1A, 0x1B, 0x0E, 0x1C, 0x1A, 0x1B, 0x0E, 0x1C},
    {0x23, 0x24, 0x40, 0x05, 0x5C, 0x1E, 0x00, 0x03, 0x01, 0x04, 0x00, 0x03, 0x01, 0x04},
    {0x0C, 0x24, 0x40, 0x07, 0x09, 0x08, 0x16, 0x0A, 0x7D, 0x7E, 0x16, 0x0A, 0x7D, 0x7E},
};
// Takes the place of the first row when set 0 is used with the lower-case map.
const uint8_t national_lower0[14] = {0x23, 0x24, 0x40, 0x5B, 0x06, 0x5D, 0x81, 0x82,
                                     0x83, 0x84, 0x81, 0x82, 0x83, 0x84};

// Mode 0 is ASCII, 1 the Commodore map with graphics, 2 the Commodore map with lower case, where
// the cases are swapped: byte 0x41 gives glyph 0x61 and 0x61 gives 0x41. Bytes left at 0xFF print
// nothing, among them the control codes.
void base_map(std::array<uint8_t, 256> &map, int mode)
{
    map.fill(0xFF);
    for (int c = 0x20; c <= 0x40; c++) {
        map[c] = static_cast<uint8_t>(c);
    }
    for (int c = 0x41; c <= 0x5A; c++) {
        map[c] = static_cast<uint8_t>(mode == 2 ? c + 0x20 : c);
    }
    map[0x5B] = 0x5B;
    const uint8_t cbm_5c[4] = {0x06, 0x5D, 0x7F, 0x80};
    for (int i = 0; i < 4; i++) {
        map[0x5C + i] = mode == 0 ? static_cast<uint8_t>(0x5C + i) : cbm_5c[i];
    }
    map[0x60] = mode == 0 ? 0x60 : 0x86;
    for (int c = 0x61; c <= 0x7A; c++) {
        map[c] = static_cast<uint8_t>(mode == 0 ? c : mode == 1 ? c - 0x61 + 0x87 : c - 0x20);
    }
    const uint8_t ascii_7b[5] = {0x7B, 0x7C, 0x7D, 0x7E, 0x20};
    for (int i = 0; i < 5; i++) {
        map[0x7B + i] = mode == 0 ? ascii_7b[i] : static_cast<uint8_t>((mode == 1 ? 0xA1 : 0x81) + i);
    }
    map[0xA0] = map[0xE0] = 0x20;
    for (int i = 0; i < 0x1F; i++) {
        map[0xA1 + i] = map[0xE1 + i] = static_cast<uint8_t>(0xA7 + i);
    }
    // Replaces one entry that the loop above has just filled, so it has to come after it.
    if (mode != 1) {
        map[0xA9] = map[0xE9] = 0xC7;
    }
    map[0xC0] = 0x86;
    for (int c = 0xC1; c <= 0xDA; c++) {
        map[c] = static_cast<uint8_t>(mode == 1 ? c - 0xC1 + 0x87 : c - 0x80);
    }
    for (int i = 0; i < 5; i++) {
        map[0xDB + i] = static_cast<uint8_t>((mode == 1 ? 0xA1 : 0x81) + i);
    }
    // The loop from 0xE1 also reached this byte; the last word is here.
    map[0xFF] = mode == 1 ? 0xA4 : 0x84;
}

void select_charset(nl10_state &s, int national)
{
    const int mode = (s.flags & F_ASCII) ? 0 : (s.flags & F_LOWER) ? 2 : 1;
    base_map(s.map, mode);
    const int n = national & 7;  // the printer knows eight sets
    const uint8_t *row = mode == 2 && n == 0 ? national_lower0 : national_ascii[n];
    for (int i = 0; i < 14; i++) {
        // In graphics mode the bytes from 0x7B and from 0xDB are graphics characters, so the
        // national row must not replace them. Both groups of four get glyphs 0xA1 to 0xA4: i = 6
        // and i = 10 both give 0xA1.
        if (mode == 1 && i >= 6) {
            s.map[national_positions[i]] = static_cast<uint8_t>(0xA1 + (i - 6) % 4);
        } else {
            s.map[national_positions[i]] = row[i];
        }
    }
    // Comes last so that no map or national row puts the plain zero back.
    if (s.flags & F_SLASHED_ZERO) {
        s.map[0x30] = 0x1F;
    }
    s.national = n;
}

// ---- Fonts ----------------------------------------------------------------------------------------

const uint8_t *draft_glyph(unsigned glyph)
{
    static const std::array<uint8_t, DRAFT_BYTES> empty{};
    // A glyph number out of range or a missing ROM gives an empty glyph, so callers need no null
    // test. Glyph 0x41 lies at 12 * 65 = 780.
    return glyph < GLYPHS && rom.size() == ROM_SIZE ? rom.data() + DRAFT_BYTES * glyph : empty.data();
}

// Needs the ROM to be loaded, or cleared after a failure, first: it turns the ROM's data into the
// 47-byte layout print_nlq expects. Without a ROM both fonts stay blank.
void build_nlq_fonts()
{
    for (int italic = 0; italic < 2; italic++) {
        auto &font = italic ? nlq_italic : nlq_upright;
        for (int g = 0; g < GLYPHS; g++) {
            auto &out = font[g];
            out.fill(0);
            if (rom.size() != ROM_SIZE) {
                continue;
            }
            if (g <= 128) {
                // The ROM holds NLQ data for glyphs 0 to 128, in records of 24 bytes, with the
                // passes in separate blocks. The first pass brings the attribute and 23 columns,
                // the second 23 columns to follow them.
                const size_t first = (italic ? 0x1578 : 0x0960) + 24 * static_cast<size_t>(g);
                const size_t second = (italic ? 0x2DA9 : 0x2191) + 24 * static_cast<size_t>(g);
                std::memcpy(out.data(), rom.data() + first, 24);
                std::memcpy(out.data() + 24, rom.data() + second, 23);
            } else {
                const uint8_t *d = draft_glyph(static_cast<unsigned>(g));
                // Glyphs above 128 are made from the draft font. print_nlq takes exactly 0xFF as
                // raised, so the draft's single bit is widened to the whole byte.
                out[0] = (d[0] & 0x80) ? 0xFF : 0x00;
                for (int k = 0; k < 6; k++) {
                    // Every second draft column is used, and each goes into two NLQ columns with a
                    // gap between, in both passes. At k = 5 column byte 11 fills bytes 21, 23, 44
                    // and 46, the last of the glyph.
                    const uint8_t b = d[1 + 2 * k];
                    out[1 + 4 * k] = out[3 + 4 * k] = b;
                    out[24 + 4 * k] = out[26 + 4 * k] = b;
                }
            }
        }
    }
}

// ---- The band and the page ------------------------------------------------------------------------

uint8_t &band_at(nl10_state &s, int row, int column)
{
    // A printer that never prints never holds its band (a third of a megabyte each).
    if (s.band.empty()) {
        // Allocated on the first access, reads by output_row included, and then kept for reuse.
        s.band.assign(static_cast<size_t>(BAND_ROWS) * PAGE_COLUMNS, 0);
    }
    return s.band[static_cast<size_t>(row) * PAGE_COLUMNS + static_cast<size_t>(column)];
}

void draw_pixel(nl10_state &s, int row, int column)
{
    // Dots that fall off the paper's edge or below the band are clipped.
    if (row >= 0 && row < BAND_ROWS && column >= 0 && column < PAGE_COLUMNS) {
        // Dots are only added here, so overprinting builds up; they vanish when their row leaves
        // the band or the band is cleared.
        band_at(s, row, column) = 1;
    }
}

// A round dot, three rows high and three columns wide with the corners left out, centred on the
// given place.
void draw_plus(nl10_state &s, int row, int column)
{
    draw_pixel(s, row, column);
    draw_pixel(s, row, column - 1);
    draw_pixel(s, row, column + 1);
    draw_pixel(s, row - 1, column);
    draw_pixel(s, row + 1, column);
}

// A narrower dot, two columns by three rows, for finer image columns and underlines. The given row
// is its top, whereas draw_plus takes the centre.
void draw_block(nl10_state &s, int row, int column)
{
    for (int r = 0; r < 3; r++) {
        draw_pixel(s, row + r, column);
        draw_pixel(s, row + r, column + 1);
    }
}

void output_row(unsigned printer, nl10_state &s, int row)
{
    for (int c = 0; c < PAGE_COLUMNS; c++) {
        output_putc(printer, band_at(s, row, c) ? '*' : ' ');
    }
    output_putc(printer, '\n');
}

void blank_row(unsigned printer)
{
    output_putc(printer, '\n');
}

// Fills the page to its full height, so that every page sent has PAGE_ROWS rows. Restarting the
// step count gives each page the same pattern of single and double rows.
void finish_page(unsigned printer, nl10_state &s)
{
    while (s.page_row < PAGE_ROWS) {
        blank_row(printer);
        s.page_row++;
    }
    s.step = 0;
    s.page_row = 0;
}

// One dot row out of the band; two blank rows open every page.
void output_dot_row(unsigned printer, nl10_state &s)
{
    while (s.page_row < 2) {
        blank_row(printer);
        s.page_row++;
    }
    // Goes first: output_row allocates the band if needed, and the moves below rely on that
    // memory.
    output_row(printer, s, 0);
    std::memmove(s.band.data(), s.band.data() + PAGE_COLUMNS, static_cast<size_t>(BAND_ROWS - 1) * PAGE_COLUMNS);
    std::memset(s.band.data() + static_cast<size_t>(BAND_ROWS - 1) * PAGE_COLUMNS, 0, PAGE_COLUMNS);
    s.page_row++;
}

// Three steps move 1, 2 and 1 rows, so the default spacing of 36 steps gives 48 rows. The band is
// not cleared at a page break: what it still holds continues on the next page.
void feed(unsigned printer, nl10_state &s, int steps)
{
    for (int i = 0; i < steps; i++) {
        const int rows = (s.step % 3 == 1) ? 2 : 1;
        s.step++;
        for (int r = 0; r < rows; r++) {
            // Stops at row 3170, which leaves two blank rows at the bottom for finish_page to
            // send.
            if (s.page_row + 1 > PAGE_ROWS - 2) {
                finish_page(printer, s);
                s.line = 0;
            }
            output_dot_row(printer, s);
        }
    }
}

void line_feed(unsigned printer, nl10_state &s)
{
    feed(printer, s, s.spacing);
    s.line++;
}

// Sends the whole band first, since the line being printed is still in it, then blank rows to the
// page's end. Unlike feed(), it does not carry the band over: rows that no longer fit are dropped.
void form_feed(unsigned printer, nl10_state &s)
{
    for (int r = 0; r < BAND_ROWS; r++) {
        if (s.page_row < 2) {
            while (s.page_row < 2) {
                blank_row(printer);
                s.page_row++;
            }
        }
        if (s.page_row < PAGE_ROWS) {
            output_row(printer, s, r);
            s.page_row++;
        }
    }
    std::fill(s.band.begin(), s.band.end(), 0);
    finish_page(printer, s);
    s.line = 1;
}

void reset_tabs(nl10_state &s)
{
    s.htabs.fill(0);
    for (int i = 0; i < 40; i++) {
        // Stops at 8, 16 and so on up to 248. The next would be 256, which does not fit a byte, so
        // from there on the entries are 0 and end the list.
        s.htabs[i] = static_cast<uint8_t>(8 * (i + 1) > 255 ? 0 : 8 * (i + 1));
    }
    s.vtabs.fill(0);
}

// Returns the settings to their defaults without moving the paper: page_row and step stay as they
// are. Download characters are kept too; printer_driver_nl10_reset clears those itself.
void reset_state(nl10_state &s)
{
    std::fill(s.band.begin(), s.band.end(), 0);
    s.size = 1;
    s.line = 1;
    s.spacing = 36;
    s.flags = 0;
    s.left = 16;
    s.right = 2416;
    s.top = 0;
    s.bottom = 0;
    s.characters = 0;
    s.graphics = G_NONE;
    s.position = 16;
    reset_tabs(s);
}

// ---- Widths ---------------------------------------------------------------------------------------

double base_width(const nl10_state &s)
{
    // Widths are dots at 300 per inch: 30 is ten characters per inch, 25 twelve, 15 twenty. NLQ is
    // tested first because it prints at 30 whatever pitch is set.
    if (s.flags & F_NLQ) {
        return 30;
    }
    if ((s.flags & F_ELITE) && (s.flags & F_CONDENSED)) {
        return 15;
    }
    if (s.flags & F_ELITE) {
        return 25;
    }
    return (s.flags & F_CONDENSED) ? 17.5 : 30;
}

// The two double-width flags do not multiply each other: with both set the factor is still 2. Size
// 4 with double width gives 8.
int horizontal_factor(const nl10_state &s)
{
    return s.size * ((s.flags & (F_DOUBLE | F_DOUBLE_LINE)) ? 2 : 1);
}

const uint8_t *glyph_of(const nl10_state &s, uint8_t byte, bool nlq)
{
    // Download characters are found by the byte itself, past the character map, so the national
    // sets and letter case do not affect them.
    if ((s.flags & F_DOWNLOAD) && byte >= 32 && byte < 128) {
        return nlq ? s.download_nlq[byte - 32].data() : s.download_draft[byte - 32].data();
    }
    const uint8_t g = s.map[byte];
    if (g == 0xFF) {
        return nullptr;
    }
    return nlq ? ((s.flags & F_ITALIC) ? nlq_italic : nlq_upright)[g].data() : draft_glyph(g);
}

// Returns 0 for a byte that prints nothing, so control codes take no room when feed_byte checks
// the right margin.
double char_width(const nl10_state &s, uint8_t byte, bool proportional)
{
    const uint8_t *glyph = glyph_of(s, byte, false);
    if (glyph == nullptr) {
        return 0;
    }
    double width = base_width(s);
    if (proportional && (s.flags & F_PROPORTIONAL) && !(s.flags & F_NLQ)) {
        const int first = (glyph[0] >> 4) & 7, last = glyph[0] & 15;
        // Proportional width counts just the used columns, of 11, plus one dot. With width 30,
        // first 1 and last 9 this is 30 / 11 * 8 + 1, about 22.8.
        width = width / 11 * (last - first) + 1;
    }
    return width * horizontal_factor(s);
}

double space_width(const nl10_state &s)
{
    // Measured without proportional spacing, so that tabs and margins fall on the fixed grid of
    // the current pitch.
    return char_width(s, 0x20, false) > 0 ? char_width(s, 0x20, false) : base_width(s) * horizontal_factor(s);
}

// ---- Printing -------------------------------------------------------------------------------------

// Draws one dot of a character at a pin row: enlargement, double strike and emphasis.
void character_dot(nl10_state &s, int row, int column, bool block)
{
    // Double strike repeats the dot two rows lower; emphasis repeats it to the right, by less in
    // condensed print where columns are closer. With both set, one dot is drawn four times.
    const int strikes = (s.flags & F_DOUBLE_STRIKE) ? 2 : 1;
    const int emphasis = (s.flags & F_EMPHASIZED) ? ((s.flags & F_CONDENSED) ? 2 : 3) : 0;
    for (int k = 0; k < strikes; k++) {
        block ? draw_block(s, row + 2 * k, column) : draw_plus(s, row + 2 * k, column);
        if (emphasis > 0) {
            block ? draw_block(s, row + 2 * k, column + emphasis) : draw_plus(s, row + 2 * k, column + emphasis);
        }
    }
}

// Lets a tall character be printed in two passes, its upper half on one line and its lower half on
// another.
bool pin_prints(const nl10_state &s, int pin)
{
    return s.half == 0 || (s.half == 1 && pin < 4) || (s.half == 2 && pin >= 4);
}

void print_draft(nl10_state &s, const uint8_t *glyph)
{
    const int hf = horizontal_factor(s), vf = s.size;
    const bool small = (s.flags & (F_SUPER | F_SUB)) != 0;
    const int pin_distance = small ? 2 : 4;
    const int lowered = (s.flags & F_SUB) ? 16 : 0;
    // A raised glyph uses the upper eight of the nine pin rows, the others the lower eight.
    const bool raised = (glyph[0] & 0x80) != 0;
    int first = 0, last = 11;
    if ((s.flags & F_PROPORTIONAL)) {
        first = (glyph[0] >> 4) & 7;
        // The cap keeps the loop inside the glyph's 11 column bytes even if the attribute names a
        // higher end.
        last = std::min(glyph[0] & 15, 11);
    }
    // Dots between columns before widening. At 2.5 the 11 columns take 27.5 of the 30 dots,
    // leaving a gap to the next character.
    const double step = (s.flags & F_ELITE) ? 2.0 : (s.flags & F_CONDENSED) ? 1.5 : 2.5;
    const bool reverse = (s.flags & F_REVERSE) && !(s.flags & F_ASCII);
    for (int c = first; c < last; c++) {
        const uint8_t bits = glyph[1 + c];
        // glyph[c] is the column before this one, because byte 0 is the attribute.
        const uint8_t previous = c > 0 ? glyph[c] : 0;
        const int x = static_cast<int>(s.position) + static_cast<int>(step * (c - first) * hf);
        for (int pin = 0; pin < 8; pin++) {
            if (!pin_prints(s, pin)) {
                continue;
            }
            bool dot = (bits >> (7 - pin)) & 1;
            if (reverse) {
                // Columns are half a dot apart, so a normal dot also covers part of the next
                // column. Reverse therefore prints only where this column and the one before are
                // both empty, and leaves the lowest pin blank.
                dot = pin < 7 && !dot && !((previous >> (7 - pin)) & 1);
            }
            if (!dot) {
                continue;
            }
            // Pin 3 of an ordinary glyph lands on row (4 + 12) * 1 + 1 = 17, at double size on row
            // 33. The added 1 leaves room above for the top of a round dot.
            const int row = ((raised ? 0 : pin_distance) + pin_distance * pin) * vf + 1 + lowered;
            // Enlargement moves the pins apart, and these repeats fill the gap: at size 2 pins are
            // 8 rows apart and each dot is drawn at offsets 0 and 2.
            for (int rep = 0; rep < vf; rep++) {
                for (int h = 0; h < hf; h++) {
                    character_dot(s, row + rep * pin_distance / 2, x + h * (hf > 1 ? 1 : 0), false);
                }
            }
        }
    }
}

// Interleaves the two passes: even half pins come from the first and odd ones from the second, two
// rows lower. Half pin 5 is pin 2 of the second pass, on row 4 + 10 + 1 = 15 at size 1.
void print_nlq(nl10_state &s, const uint8_t *glyph)
{
    const int hf = horizontal_factor(s), vf = s.size;
    const bool raised = glyph[0] == 0xFF;
    for (int c = 0; c < 23; c++) {
        const int x = static_cast<int>(s.position) + static_cast<int>(1.25 * c * hf);
        for (int half_pin = 0; half_pin < 16; half_pin++) {
            const int pin = half_pin / 2;
            const uint8_t bits = (half_pin & 1) ? glyph[24 + c] : glyph[1 + c];
            if (!pin_prints(s, pin) || !((bits >> (7 - pin)) & 1)) {
                continue;
            }
            const int row = ((raised ? 0 : 4) + 2 * half_pin) * vf + 1;
            for (int h = 0; h < hf; h++) {
                character_dot(s, row, x + h, false);
            }
        }
    }
}

void underline(nl10_state &s, double width)
{
    if (!(s.flags & F_UNDERLINE)) {
        return;
    }
    // The ninth pin's row, 37 at normal size, just below the eight pins of a glyph that is not
    // raised.
    const int row = 4 * 9 * s.size + 1;
    for (int x = 0; x < static_cast<int>(width); x += 4) {
        draw_block(s, row, static_cast<int>(s.position) + x);
    }
}

void print_character(nl10_state &s, uint8_t byte)
{
    // The quote switches quote mode and is then printed like other characters; a carriage return
    // also ends the mode.
    if (byte == '"') {
        s.flags ^= F_QUOTE;
    }
    // Superscript and subscript exist in draft only, so they override NLQ here.
    const bool nlq = (s.flags & F_NLQ) && !(s.flags & (F_SUPER | F_SUB));
    const uint8_t *glyph = glyph_of(s, byte, nlq);
    if (glyph == nullptr) {
        return;
    }
    // The order matters: glyph and underline are both drawn from s.position, so it moves on only
    // after them.
    const double width = char_width(s, byte, true);
    nlq ? print_nlq(s, glyph) : print_draft(s, glyph);
    underline(s, width);
    s.position += width;
    s.characters++;
}

// ---- Bit images -----------------------------------------------------------------------------------

void graphics_byte(nl10_state &s, uint8_t byte)
{
    const int x = static_cast<int>(s.position);
    // In the counted modes this includes the current byte. Its remainder serves as the phase that
    // spreads uneven steps, so that the average column distance is right.
    const int remaining = s.graphics_count;
    auto column = [&](bool top_is_bit7, bool block) {
        for (int i = 0; i < 8; i++) {
            const bool bit = top_is_bit7 ? (byte >> (7 - i)) & 1 : (byte >> i) & 1;
            if (bit) {
                block ? draw_block(s, 4 * i + 1, x) : draw_plus(s, 4 * i + 1, x);
            }
        }
    };
    switch (s.graphics) {
    case G_CBM_60:
    case G_CBM_INVERTED:
        // Commodore images have bit 0 at the top and seven dots; the ESC modes below have bit 7 at
        // the top and eight. The inverted mode prints the clear bits instead.
        for (int i = 0; i < 7; i++) {
            const bool bit = (byte >> i) & 1;
            if (bit == (s.graphics == G_CBM_60)) {
                draw_plus(s, 4 * i + 1, x);
            }
        }
        s.position += 5;
        return;
    case G_CBM_ALTERNATE: {
        // Here the count runs upwards from 0 and just gives the phase: even columns advance 3 dots
        // and odd ones 2, two columns in the room of one at 60 per inch.
        const bool odd = (s.graphics_count & 1) != 0;
        for (int i = 0; i < 7; i++) {
            if ((byte >> i) & 1) {
                odd ? draw_plus(s, 4 * i + 1, x) : draw_block(s, 4 * i + 1, x);
            }
        }
        s.position += odd ? 2 : 3;
        s.graphics_count++;
        return;
    }
    case G_60:
        column(true, false);
        s.position += 5;
        break;
    case G_120:
        column(true, (remaining & 1) == 0);
        s.position += (remaining & 1) ? 2 : 3;
        break;
    case G_240:
        column(true, remaining % 4 == 0);
        // Four columns advance 2 + 1 + 1 + 1 = 5 dots, which is 240 per inch.
        s.position += remaining % 4 == 0 ? 2 : 1;
        break;
    case G_80:
        column(true, remaining % 4 == 3);
        // Four columns advance 3 + 4 + 4 + 4 = 15 dots, which is 80 per inch.
        s.position += remaining % 4 == 0 ? 3 : 4;
        break;
    case G_72:
        column(true, false);
        // One column in six advances 5 dots instead of 4, giving 25 dots for six columns or 72 per
        // inch. Its dots are drawn again one place to the right to cover the wider step.
        if (remaining % 6 == 0) {
            for (int i = 0; i < 8; i++) {
                if ((byte >> (7 - i)) & 1) {
                    draw_plus(s, 4 * i + 1, x + 1);
                }
            }
        }
        s.position += remaining % 6 == 0 ? 5 : 4;
        break;
    case G_90:
        column(true, remaining % 3 != 2);
        // Three columns advance 4 + 3 + 3 = 10 dots, which is 90 per inch.
        s.position += remaining % 3 == 0 ? 4 : 3;
        break;
    default:
        return;
    }
    // The last expected byte ends the mode, and the next byte is text or a command again.
    if (--s.graphics_count <= 0) {
        s.graphics = G_NONE;
    }
}

void start_esc_graphics(nl10_state &s, int mode, int count)
{
    // A count of 0 must not start a mode, or the next text byte would be taken as image data.
    s.graphics = count > 0 ? mode : G_NONE;
    s.graphics_count = count;
}

// ---- Download characters --------------------------------------------------------------------------

void repair_download(uint8_t *data, int columns, bool nlq)
{
    for (int c = 1; c < columns; c++) {
        if (nlq && c == 23) {
            continue;  // the passes are checked apart
        }
        // A pin cannot fire in two neighbouring columns, so the later dot is removed. The earlier
        // column is already repaired by then: three dots in a row become dot, gap, dot.
        const uint8_t clash = data[1 + c] & data[c];
        if (clash != 0) {
            for (int row = 0; row < 8; row++) {
                if (clash & (0x80 >> row)) {
                    log_write_warning(nl10_log, "Illegal dot col=%u, row=%u\n", static_cast<unsigned>(c + 1),
                                      static_cast<unsigned>(row + 1));
                }
            }
            data[1 + c] &= static_cast<uint8_t>(~clash);
        }
    }
    if (!nlq) {
        const unsigned first = (data[0] >> 4) & 7, last = data[0] & 15;
        if (last < 4 || last > 11) {
            log_write_warning(nl10_log, "Illegal prop-end value: %u\n", last);
            // An unusable range is replaced by columns 0 to 10; only the raised bit of the
            // attribute is kept.
            data[0] = static_cast<uint8_t>((data[0] & 0x80) | 0x0A);
        } else if (last - first < 4) {
            log_write_warning(nl10_log, "Illegal character width: (s=%u, e=%u)\n", first, last);
            data[0] = static_cast<uint8_t>((data[0] & 0x80) | 0x0A);
        }
    }
}

// Gathers one character at a time for the codes announced by ESC &. The size of a character
// depends on whether NLQ is on, and feed_byte sends all bytes here until the last code is done.
void define_byte(nl10_state &s, uint8_t byte)
{
    const bool nlq = (s.flags & F_NLQ) != 0;
    const int size = nlq ? NLQ_BYTES : DRAFT_BYTES;
    s.define[static_cast<size_t>(s.define_count++)] = byte;
    if (s.define_count < size) {
        return;
    }
    s.define_count = 0;
    // Data for codes outside 32 to 127 is read but not stored, so the characters after it stay in
    // step.
    if (s.define_code >= 32 && s.define_code < 128) {
        repair_download(s.define.data(), nlq ? 46 : 11, nlq);
        if (nlq) {
            std::memcpy(s.download_nlq[s.define_code - 32].data(), s.define.data(), NLQ_BYTES);
        } else {
            std::memcpy(s.download_draft[s.define_code - 32].data(), s.define.data(), DRAFT_BYTES);
        }
    }
    if (++s.define_code > s.define_last) {
        s.defining = false;
    }
}

// Copies through the current map, so the chosen national set and case are what gets copied. Codes
// that print nothing keep their earlier download character.
void copy_rom_to_download(nl10_state &s)
{
    for (int c = 32; c < 128; c++) {
        const uint8_t g = s.map[c];
        if (g == 0xFF) {
            continue;
        }
        std::memcpy(s.download_draft[c - 32].data(), draft_glyph(g), DRAFT_BYTES);
        std::memcpy(s.download_nlq[c - 32].data(), nlq_upright[g].data(), NLQ_BYTES);
    }
}

// ---- Commands -------------------------------------------------------------------------------------

bool switch_on(uint8_t b, bool *on)
{
    if (b == 0 || b == '0') {
        *on = false;
        return true;
    }
    if (b == 1 || b == '1') {
        *on = true;
        return true;
    }
    // Another byte is neither on nor off; the caller then leaves its setting alone.
    return false;
}

void set_flag(nl10_state &s, unsigned flag, uint8_t b)
{
    bool on = false;
    if (switch_on(b, &on)) {
        s.flags = on ? s.flags | flag : s.flags & ~flag;
    }
}

// Stops given as bytes that rise; the first byte that does not ends the list.
void set_tabs(std::array<uint8_t, 41> &tabs, const uint8_t *bytes, int n)
{
    tabs.fill(0);
    // The limit of 40 leaves the last entry 0, which the tab searches take as the end.
    for (int i = 0; i < n && i < 40; i++) {
        tabs[i] = bytes[i];
    }
}

int tab_list_length(const uint8_t *bytes, int n, bool *complete)
{
    for (int i = 0; i < n; i++) {
        // The list ends at a byte that does not rise, and that byte is used up with it: 10, 20,
        // 30, 0 gives a length of 3. A first byte of 0 gives an empty list, which clears the tabs.
        // A 41st byte ends the list whatever its value.
        if (i >= 40 || (i > 0 && bytes[i] <= bytes[i - 1]) || (i == 0 && bytes[0] == 0)) {
            *complete = true;
            return i;
        }
    }
    *complete = false;
    return n;
}

// ---- Escape sequences ------------------------------------------------------------------------------

// An ESC command: its code, the bytes it needs after the code before it can act, and what it does with the
// whole sequence q (ESC, the code, what followed): true when it is complete (and carried out), false while it
// waits for more bytes.
struct esc_command {
    uint8_t code;
    int arguments;
    bool (*run)(unsigned printer, nl10_state &s, const uint8_t *q, int n);
};

bool esc_not_implemented(const uint8_t *q, const char *what, int shown)
{
    switch (shown) {
    case 2:
        log_write_warning(nl10_log, "Command '%s' (%i %i) not implemented.", what, q[0], q[1]);
        break;
    case 3:
        log_write_warning(nl10_log, "Command '%s' (%i %i %i) not implemented.", what, q[0], q[1], q[2]);
        break;
    default:
        log_write_warning(nl10_log, "Command '%s' (%i %i %i %i) not implemented.", what, q[0], q[1], q[2], q[3]);
        break;
    }
    // Counts as carried out, so the command's bytes are dropped instead of being printed.
    return true;
}

bool esc_set_flags(nl10_state &s, unsigned on)
{
    s.flags |= on;
    return true;
}

bool esc_clear_flags(nl10_state &s, unsigned off)
{
    s.flags &= ~off;
    return true;
}

bool esc_spacing(nl10_state &s, int spacing)
{
    s.spacing = spacing;
    return true;
}

bool esc_bit_image(nl10_state &s, int mode, const uint8_t *q)
{
    // Low byte first: 44 and 1 announce 44 + 256 = 300 columns.
    start_esc_graphics(s, mode, q[2] + 256 * q[3]);
    return true;
}

bool esc_switch(nl10_state &s, unsigned flag, const uint8_t *q)
{
    set_flag(s, flag, q[2]);
    return true;
}

bool esc_line_spacing(nl10_state &s, int scale, const uint8_t *q)
{
    if (q[2] == 0) {
        // With no spacing the paper would never move on.
        log_write_warning(nl10_log, "Line spacing 0 refused.");
    } else {
        // ESC A counts in units three times those of ESC 3: ESC A 12 gives 36, the default
        // spacing.
        s.spacing = scale * q[2];
    }
    return true;
}

bool esc_tabs(std::array<uint8_t, 41> &tabs, const uint8_t *q, int n)
{
    // Called again as each byte arrives; the old tabs stay in force until the list is complete.
    bool complete = false;
    const int length = tab_list_length(q + 2, n - 2, &complete);
    if (complete) {
        set_tabs(tabs, q + 2, length);
    }
    return complete;
}

bool esc_master_select(nl10_state &s, const uint8_t *q)
{
    // The seven flags are replaced together, so a bit that is clear turns its style off. Value
    // 0x28 leaves emphasized and double width on and the other five off.
    s.flags &= ~(F_ELITE | F_CONDENSED | F_DOUBLE | F_UNDERLINE | F_PROPORTIONAL | F_EMPHASIZED | F_DOUBLE_STRIKE);
    s.flags |= (q[2] & 0x01 ? F_ELITE : 0) | (q[2] & 0x02 ? F_PROPORTIONAL : 0) | (q[2] & 0x04 ? F_CONDENSED : 0) |
               (q[2] & 0x08 ? F_EMPHASIZED : 0) | (q[2] & 0x10 ? F_DOUBLE_STRIKE : 0) | (q[2] & 0x20 ? F_DOUBLE : 0) |
               (q[2] & 0x80 ? F_UNDERLINE : 0);
    return true;
}

// ESC + n...: defines the macro (up to 16 bytes, ended by 30); ESC + 1 plays it.
bool esc_macro(unsigned printer, nl10_state &s, const uint8_t *q, int n)
{
    if (q[2] == 1) {
        // A macro that plays itself again ends there instead of recursing.
        if (s.playing_macro) {
            return true;
        }
        // A copy is played because the macro's own bytes may define a new macro. The count is
        // cleared first since those bytes are gathered in the same buffer that q points to.
        const std::array<uint8_t, 16> macro = s.macro;
        s.count = 0;
        s.playing_macro = true;
        for (uint8_t b : macro) {
            if (b == 30) {
                break;
            }
            feed_byte(printer, b);
        }
        s.playing_macro = false;
        return true;
    }
    if (q[n - 1] == 30 || n - 2 >= 16) {
        // Filling with the end code first means a shorter macro is ended wherever its bytes stop.
        s.macro.fill(30);
        std::memcpy(s.macro.data(), q + 2, static_cast<size_t>(std::min(n - 2, 16)));
        return true;
    }
    return false;
}

// ESC C n: page length in lines; ESC C 0 n: in inches.
bool esc_page_length(const uint8_t *q, int n)
{
    if (q[2] > 0) {
        return esc_not_implemented(q, "set page length to n lines", 3);
    }
    // A zero promises one more byte; waiting for it keeps that byte from being printed.
    if (n < 4) {
        return false;
    }
    return esc_not_implemented(q, "set page length to n inches", 4);
}

bool esc_script(nl10_state &s, const uint8_t *q)
{
    if (q[2] == 0 || q[2] == '0') {
        // Raised and lowered print exclude each other, so setting one clears the other. Both '0'
        // and 0 are accepted.
        s.flags = (s.flags & ~F_SUB) | F_SUPER;
    } else if (q[2] == 1 || q[2] == '1') {
        s.flags = (s.flags & ~F_SUPER) | F_SUB;
    }
    return true;
}

bool esc_print_size(nl10_state &s, const uint8_t *q)
{
    // Size and half for each parameter: 3 is the upper half of double size, 5 its lower half.
    static const int sizes[7][2] = {{1, 0}, {2, 0}, {4, 0}, {2, 1}, {4, 1}, {2, 2}, {4, 2}};
    if (q[2] < 7) {
        s.size = sizes[q[2]][0];
        s.half = sizes[q[2]][1];
    }
    return true;
}

bool esc_national(nl10_state &s, const uint8_t *q)
{
    if (q[2] > 7) {
        log_write_warning(nl10_log, "National character set %i does not exist.", q[2]);
    } else {
        select_charset(s, q[2]);
    }
    return true;
}

// By code; a code not here is logged and skipped.
const esc_command esc_commands[] = {
    {10, 0,
     [](unsigned, nl10_state &, const uint8_t *q, int) {
         return esc_not_implemented(q, "reverse paper one line", 2);
     }},
    {12, 0,
     [](unsigned, nl10_state &, const uint8_t *q, int) {
         return esc_not_implemented(q, "reverse paper to top of page", 2);
     }},
    {15, 0, [](unsigned, nl10_state &s, const uint8_t *, int) { return esc_set_flags(s, F_DOUBLE); }},
    {16, 2,
     [](unsigned, nl10_state &s, const uint8_t *q, int) {
         // Dot columns at 60 per inch, high byte first: 1 and 44 give column 300, at 300 * 5 + 16
         // = 1516. Column 479 is the last one allowed.
         s.position = std::min(q[2] * 256 + q[3], 479) * 5 + 16;
         return true;
     }},
    {18, 0,
     [](unsigned, nl10_state &s, const uint8_t *, int) {
         if (!(s.flags & F_ASCII)) {
             s.graphics = G_CBM_INVERTED;
         }
         return true;
     }},
    {25, 1,
     [](unsigned, nl10_state &, const uint8_t *q, int) {
         return esc_not_implemented(q, "auto-feed mode control", 3);
     }},
    {'!', 1, [](unsigned, nl10_state &s, const uint8_t *q, int) { return esc_master_select(s, q); }},
    {'%', 2,
     [](unsigned, nl10_state &s, const uint8_t *q, int) {
         if (q[3] == 0) {
             set_flag(s, F_DOWNLOAD, q[2]);
         }
         return true;
     }},
    {'&', 3,
     [](unsigned, nl10_state &s, const uint8_t *q, int) {
         // If the first code is above the last there is nothing to define, and definition mode
         // must not start, or it would swallow the text that follows.
         s.defining = q[3] <= q[4];
         s.define_code = q[3];
         s.define_last = q[4];
         s.define_count = 0;
         return true;
     }},
    {'*', 3,
     [](unsigned, nl10_state &s, const uint8_t *q, int) {
         static const int modes[7] = {G_60, G_120, G_120, G_240, G_80, G_72, G_90};
         start_esc_graphics(s, q[2] < 7 ? modes[q[2]] : G_NONE, q[3] + 256 * q[4]);
         return true;
     }},
    {'+', 1, esc_macro},
    {'-', 1, [](unsigned, nl10_state &s, const uint8_t *q, int) { return esc_switch(s, F_UNDERLINE, q); }},
    {'0', 0, [](unsigned, nl10_state &s, const uint8_t *, int) { return esc_spacing(s, 27); }},
    {'1', 0, [](unsigned, nl10_state &s, const uint8_t *, int) { return esc_spacing(s, 21); }},
    {'2', 0, [](unsigned, nl10_state &s, const uint8_t *, int) { return esc_spacing(s, 36); }},
    {'3', 1, [](unsigned, nl10_state &s, const uint8_t *q, int) { return esc_line_spacing(s, 1, q); }},
    {'A', 1, [](unsigned, nl10_state &s, const uint8_t *q, int) { return esc_line_spacing(s, 3, q); }},
    {'4', 0, [](unsigned, nl10_state &s, const uint8_t *, int) { return esc_set_flags(s, F_ITALIC); }},
    {'5', 0, [](unsigned, nl10_state &s, const uint8_t *, int) { return esc_clear_flags(s, F_ITALIC); }},
    {':', 3,
     [](unsigned, nl10_state &s, const uint8_t *, int) {
         copy_rom_to_download(s);
         return true;
     }},
    {'@', 0,
     [](unsigned, nl10_state &s, const uint8_t *, int) {
         reset_state(s);
         return true;
     }},
    {'B', 0, [](unsigned, nl10_state &s, const uint8_t *q, int n) { return esc_tabs(s.vtabs, q, n); }},
    {'D', 0, [](unsigned, nl10_state &s, const uint8_t *q, int n) { return esc_tabs(s.htabs, q, n); }},
    {'C', 1, [](unsigned, nl10_state &, const uint8_t *q, int n) { return esc_page_length(q, n); }},
    {'E', 0, [](unsigned, nl10_state &s, const uint8_t *, int) { return esc_set_flags(s, F_EMPHASIZED); }},
    {'F', 0, [](unsigned, nl10_state &s, const uint8_t *, int) { return esc_clear_flags(s, F_EMPHASIZED); }},
    {'G', 0, [](unsigned, nl10_state &s, const uint8_t *, int) { return esc_set_flags(s, F_DOUBLE_STRIKE); }},
    {'H', 0, [](unsigned, nl10_state &s, const uint8_t *, int) { return esc_clear_flags(s, F_DOUBLE_STRIKE); }},
    {'J', 1,
     [](unsigned printer, nl10_state &s, const uint8_t *q, int) {
         // Feeds once by its own amount, leaving the line spacing as it was, yet counts as one
         // line.
         feed(printer, s, q[2]);
         s.line++;
         return true;
     }},
    {'K', 2, [](unsigned, nl10_state &s, const uint8_t *q, int) { return esc_bit_image(s, G_60, q); }},
    {'L', 2, [](unsigned, nl10_state &s, const uint8_t *q, int) { return esc_bit_image(s, G_120, q); }},
    {'Y', 2, [](unsigned, nl10_state &s, const uint8_t *q, int) { return esc_bit_image(s, G_120, q); }},
    {'Z', 2, [](unsigned, nl10_state &s, const uint8_t *q, int) { return esc_bit_image(s, G_240, q); }},
    {'M', 0, [](unsigned, nl10_state &s, const uint8_t *, int) { return esc_set_flags(s, F_ELITE); }},
    {'P', 0, [](unsigned, nl10_state &s, const uint8_t *, int) { return esc_clear_flags(s, F_ELITE); }},
    {'N', 1,
     [](unsigned, nl10_state &s, const uint8_t *q, int) {
         s.bottom = q[2];
         return true;
     }},
    {'O', 0,
     [](unsigned, nl10_state &s, const uint8_t *, int) {
         s.top = s.bottom = 0;
         return true;
     }},
    {'Q', 1,
     [](unsigned, nl10_state &s, const uint8_t *q, int) {
         // Fixed in dots at the pitch in force now: 80 columns of 30 dots give 2416, the limit. A
         // later change of pitch does not move the margin.
         s.right = std::min(static_cast<int>(space_width(s) * q[2] + 16), 2416);
         return true;
     }},
    {'R', 1, [](unsigned, nl10_state &s, const uint8_t *q, int) { return esc_national(s, q); }},
    {'S', 1, [](unsigned, nl10_state &s, const uint8_t *q, int) { return esc_script(s, q); }},
    {'T', 0, [](unsigned, nl10_state &s, const uint8_t *, int) { return esc_clear_flags(s, F_SUPER | F_SUB); }},
    {'W', 1, [](unsigned, nl10_state &s, const uint8_t *q, int) { return esc_switch(s, F_DOUBLE, q); }},
    {']', 1,
     [](unsigned, nl10_state &s, const uint8_t *q, int) {
         // The flag has to change before the map is rebuilt from it.
         set_flag(s, F_ASCII, q[2]);
         select_charset(s, s.national);
         return true;
     }},
    {'a', 1,
     [](unsigned, nl10_state &, const uint8_t *q, int) {
         return esc_not_implemented(q, "set horizontal alignment", 3);
     }},
    {'h', 1, [](unsigned, nl10_state &s, const uint8_t *q, int) { return esc_print_size(s, q); }},
    {'l', 1,
     [](unsigned, nl10_state &s, const uint8_t *q, int) {
         // Kept at least one dot to the left of the right margin.
         s.left = std::min(static_cast<int>(space_width(s) * q[2] + 16), s.right - 1);
         return true;
     }},
    {'p', 1, [](unsigned, nl10_state &s, const uint8_t *q, int) { return esc_switch(s, F_PROPORTIONAL, q); }},
    {'r', 1,
     [](unsigned, nl10_state &s, const uint8_t *q, int) {
         s.top = q[2];
         return true;
     }},
    {'x', 1, [](unsigned, nl10_state &s, const uint8_t *q, int) { return esc_switch(s, F_NLQ, q); }},
    {'~', 1,
     [](unsigned, nl10_state &s, const uint8_t *q, int) {
         set_flag(s, F_SLASHED_ZERO, q[2]);
         select_charset(s, s.national);
         return true;
     }},
};

// An ESC sequence in s.sequence[0..count): true when it is complete (and carried out).
bool esc_sequence(unsigned printer, nl10_state &s)
{
    const uint8_t *q = s.sequence.data();
    const int n = s.count;
    if (n < 2) {
        return false;
    }
    for (const esc_command &c : esc_commands) {
        if (c.code == q[1]) {
            // A command runs only once its minimum of arguments is in, so it can read those bytes
            // without checking n.
            return n >= 2 + c.arguments && c.run(printer, s, q, n);
        }
    }
    log_write_warning(nl10_log, "Unsupported escape-sequence: %i %i", q[0], q[1]);
    // An unknown code ends the sequence after two bytes; what follows is treated as ordinary
    // input.
    return true;
}

// Line feeds until the line count reaches `stop`. A stop past the page's end is never reached (the count
// starts again on the next page): the feed then ends at the top of the next page.
void feed_to_line(unsigned printer, nl10_state &s, int stop)
{
    while (s.line < stop) {
        const int before = s.line;
        line_feed(printer, s);
        if (s.line <= before) {
            return;
        }
    }
}

// The top margin as far as a page holds it at the present line spacing: a margin of more lines than the page
// has could never be reached and would feed paper for ever.
int top_margin_lines(const nl10_state &s)
{
    // Rows are a third more than steps, rounded up: 36 steps give 48 rows.
    const int rows_per_line = s.spacing + (s.spacing + 2) / 3;
    if (rows_per_line <= 0) {
        return s.top;
    }
    // At the default spacing (3172 - 5) / 48 limits the margin to 65 lines.
    return std::min(s.top, (PAGE_ROWS - 5) / rows_per_line);
}

void vertical_tab(unsigned printer, nl10_state &s)
{
    // Goes to the first stop below the current line. If there is none, the page is finished and
    // the first stop below the top margin of the new page is used; with no tabs set it acts as a
    // form feed.
    for (uint8_t stop : s.vtabs) {
        if (stop == 0) {
            break;
        }
        if (stop > s.line) {
            feed_to_line(printer, s, stop);
            return;
        }
    }
    form_feed(printer, s);
    for (uint8_t stop : s.vtabs) {
        if (stop == 0) {
            break;
        }
        if (stop > s.top) {
            feed_to_line(printer, s, stop);
            return;
        }
    }
}

void horizontal_tab(nl10_state &s)
{
    const double space = space_width(s);
    for (uint8_t stop : s.htabs) {
        if (stop == 0) {
            return;
        }
        // Stops count characters from the left margin at the current pitch: stop 8 at 30 dots with
        // the margin at 16 is dot 256. If no stop lies ahead before the right margin, the head
        // stays.
        const double x = s.left + space * stop;
        if (x > s.position && x < s.right) {
            s.position = x;
            return;
        }
    }
}

// A sequence starting with a control code or ESC: true when it is complete (and carried out).
bool command(unsigned printer, nl10_state &s)
{
    const uint8_t first = s.sequence[0];
    const bool ascii = (s.flags & F_ASCII) != 0;
    switch (first) {
    case 0:
    case 7:
        return true;
    case 8:
        if (ascii) {
            s.position = std::max<double>(s.left, s.position - space_width(s));
        } else {
            s.graphics = G_CBM_60;
            // 21 steps are 28 rows, exactly seven image dots, so successive image lines touch.
            s.spacing = 21;
        }
        return true;
    case 9:
        if (ascii) {
            horizontal_tab(s);
        } else {
            s.graphics = G_CBM_ALTERNATE;
            // Starts the alternation of wide and narrow steps at the same phase for every image.
            s.graphics_count = 0;
            s.spacing = 21;
        }
        return true;
    case 10:
        line_feed(printer, s);
        return true;
    case 11:
        vertical_tab(printer, s);
        return true;
    case 12:
        form_feed(printer, s);
        return true;
    case 13:
        // A carriage return also feeds a line. It ends quote mode and the double width that lasts
        // for one line, while F_DOUBLE stays on.
        line_feed(printer, s);
        s.flags &= ~(F_DOUBLE_LINE | F_QUOTE);
        s.characters = 0;
        s.position = s.left;
        return true;
    case 14:
    case 15:
        if (ascii) {
            s.flags |= first == 14 ? F_DOUBLE_LINE : F_CONDENSED;
        } else {
            s.flags = first == 14 ? s.flags | F_DOUBLE : s.flags & ~F_DOUBLE;
            // Outside ASCII mode both width codes also leave bit-image mode and bring back the
            // default text spacing, whatever spacing was set earlier.
            if (cbm_graphics(s.graphics)) {
                s.graphics = G_NONE;
                s.spacing = 36;
            }
        }
        return true;
    case 16: {
        if (s.count < 3) {
            return false;
        }
        auto digit = [](uint8_t b) { return b >= '0' && b <= '9' ? b - '0' : 0; };
        // Two digits name a character column of 30 dots: '4' and '0' give 40 * 30 + 16 = 1216.
        // Columns above 79 are held at 79.
        s.position = std::min(digit(s.sequence[1]) * 10 + digit(s.sequence[2]), 79) * 30 + 16;
        return true;
    }
    case 17:
        s.flags |= F_LOWER;
        select_charset(s, s.national);
        return true;
    case 18:
        if (ascii) {
            s.flags &= ~F_ELITE;
        } else {
            s.flags |= F_REVERSE;
        }
        return true;
    case 19:
        if (!ascii) {
            s.top = s.bottom = 0;
        }
        return true;
    case 20:
        if (ascii) {
            s.flags |= F_DOUBLE | F_DOUBLE_LINE;
        }
        return true;
    case 26:
        if (s.count < 3) {
            return false;
        }
        // The command is code, count, data. Its data is repeated only as image data in a Commodore
        // image mode; otherwise the three bytes are used up without effect.
        if (cbm_graphics(s.graphics) && s.sequence[2] >= 0x80 && s.sequence[1] > 0) {
            for (int i = 0; i < s.sequence[1]; i++) {
                graphics_byte(s, s.sequence[2]);
            }
        }
        return true;
    case 27:
        return esc_sequence(printer, s);
    case 145:
        s.flags &= ~F_LOWER;
        select_charset(s, s.national);
        return true;
    case 146:
        s.flags &= ~F_REVERSE;
        return true;
    case 147:
        if (!ascii) {
            s.bottom = 6;
        }
        return true;
    default:
        print_character(s, first);
        return true;
    }
}

// Quote mode prints control codes as the symbols the ROM expands them to.
bool quote_expansion(unsigned printer, nl10_state &s, uint8_t byte)
{
    // Bytes that belong to a command already begun are left alone, so parameters are not turned
    // into symbols.
    if (!(s.flags & F_QUOTE) || rom.size() != ROM_SIZE || s.count > 0) {
        return false;
    }
    size_t entry;
    // A carriage return is left out because it must still end the line and quote mode.
    if (byte >= 1 && byte <= 31 && byte != 13) {
        entry = 0x428C + 2u * byte;
    } else if (byte >= 0x80 && byte <= 0x9F) {
        entry = 0x41CC + 2u * byte;
    } else {
        return false;
    }
    if (entry + 1 >= ROM_SIZE) {
        return false;
    }
    // The ROM table holds two-byte addresses, low byte first. Dropping the top bit brings the
    // address into the 32768 bytes of the ROM; 0 means there is no expansion.
    const unsigned target = (rom[entry + 1] & 0x7Fu) * 256u + rom[entry];
    if (target == 0) {
        return false;
    }
    // The expansion is printed as characters: quote mode stays on but does not apply to its own bytes.
    s.flags &= ~F_QUOTE;
    // The text ends at 0xFF, or at the end of the ROM if none is found.
    for (size_t p = target; p < ROM_SIZE && rom[p] != 0xFF; p++) {
        feed_byte(printer, rom[p]);
    }
    s.flags |= F_QUOTE;
    return true;
}

void feed_byte(unsigned printer, uint8_t byte)
{
    nl10_state &s = printers[printer];
    // The order of these tests decides what a byte means. Download data and counted images may
    // hold any value, so they are taken before quote mode and commands can see them.
    if (s.defining) {
        define_byte(s, byte);
        return;
    }
    if (s.graphics != G_NONE && !cbm_graphics(s.graphics)) {
        graphics_byte(s, byte);
        return;
    }
    // With a command under way the byte is its argument, even with bit 7 set; code 26 receives its
    // data byte this way.
    if (cbm_graphics(s.graphics) && (byte & 0x80) && s.count == 0) {
        graphics_byte(s, byte);
        return;
    }
    if (quote_expansion(printer, s, byte)) {
        return;
    }
    // Skips the top margin before anything is printed on a new page; on later lines nothing is
    // fed.
    feed_to_line(printer, s, top_margin_lines(s) + 1);
    if (s.position < s.left) {
        s.position = s.left;
    }
    // Wraps before a character that would cross the margin. At 30 dots the 80th character ends
    // exactly at 2416 and still fits; the 81st starts a new line.
    if (s.position + char_width(s, byte, true) > s.right) {
        line_feed(printer, s);
        s.characters = 0;
        s.position = s.left;
    }
    // A bottom margin of the whole page (or more) still leaves the line after the top margin: else every
    // byte would feed a page of its own.
    if (s.bottom > 0 && s.spacing > 0 &&
        s.line > std::max(3168 / (s.spacing * 4 / 3) - s.bottom, top_margin_lines(s) + 1)) {
        // At spacing 36 a page counts 3168 / 48 = 66 lines, so a bottom margin of 6 feeds a new
        // page once the line is past 60.
        form_feed(printer, s);
    }
    if (s.count >= MAX_SEQUENCE - 1) {
        log_write_warning(nl10_log, "ESC counter overflow");
        s.count = 0;
    }
    s.sequence[static_cast<size_t>(s.count++)] = byte;
    // The sequence is tried again after each byte and kept until the command reports that it is
    // complete.
    if (command(printer, s)) {
        s.count = 0;
    }
}

int nl10_open(unsigned printer, unsigned secondary)
{
    nl10_state &s = printers[printer];
    int result = 0;
    // Opened once and kept open, since closing the device leaves the page unfinished. A failed
    // attempt leaves open false, so the next open tries again.
    if (!s.open) {
        printer_output_params params;
        params.columns = PAGE_COLUMNS;
        params.rows = PAGE_ROWS;
        params.dpi_x = 300;
        params.dpi_y = 300;
        params.palette = printer_dot_palette();
        result = output_open(printer, &params);
        s.step = 0;
        s.page_row = 0;
        s.open = result >= 0;
    }
    // Secondary address 7 selects lower case, other addresses upper case; the map must follow the
    // flag.
    s.flags = secondary == 7 ? s.flags | F_LOWER : s.flags & ~F_LOWER;
    select_charset(s, s.national);
    return result;
}

void nl10_close(unsigned, unsigned)
{
    // The page stays in the printer until it is full or fed out.
}

int nl10_putc(unsigned printer, unsigned, uint8_t byte)
{
    feed_byte(printer, byte);
    return 0;
}

int nl10_getc(unsigned, unsigned, uint8_t *)
{
    // Nothing can be read from this printer: the caller's byte is left untouched.
    return 0x80;
}

int nl10_flush(unsigned, unsigned)
{
    return 0;
}

int nl10_formfeed(unsigned printer)
{
    nl10_state &s = printers[printer];
    // Without an open output there is no page to feed.
    if (s.open) {
        form_feed(printer, s);
    }
    return 0;
}

} // namespace

int printer_driver_nl10_register()
{
    return printer_driver_register({"nl10", nl10_open, nl10_close, nl10_putc, nl10_getc, nl10_flush, nl10_formfeed});
}

int printer_driver_nl10_init()
{
    nl10_log = log_new_handle("NL10");
    for (nl10_state &s : printers) {
        s = nl10_state{};
        reset_state(s);
        // Comes after reset_state, because the map is built from the flags that were just cleared.
        select_charset(s, 0);
    }
    rom.assign(ROM_SIZE, 0);
    if (sysfile_read_rom("nl10-cbm", rom.data(), ROM_SIZE, ROM_SIZE) != static_cast<int>(ROM_SIZE)) {
        // An empty ROM is how the rest of the driver recognises a failed load; the fonts are then
        // built blank, and the caller is told with -1.
        rom.clear();
        log_write_error(nl10_log, "Could not load NL-10 ROM file '%s'.", "nl10-cbm");
        build_nlq_fonts();
        return -1;
    }
    if (std::memcmp(rom.data() + 0x3C7C, "STAR NL-10C VER 1.1", 19) != 0) {
        // A ROM without the expected text is reported but still used.
        log_write_warning(nl10_log, "Invalid NL-10 ROM file.");
    }
    build_nlq_fonts();
    log_write_message(nl10_log, "Printer driver initialized.");
    return 0;
}

void printer_driver_nl10_reset()
{
    for (nl10_state &s : printers) {
        // Paper and output stay as they are: only settings and download characters are lost, and
        // an open page goes on where it was.
        reset_state(s);
        s.download_draft = {};
        s.download_nlq = {};
    }
}

void printer_driver_nl10_shutdown()
{
    for (unsigned printer = 0; printer < PRINTERS; printer++) {
        nl10_state &s = printers[printer];
        // The output is closed here and not in nl10_close, so an unfinished page ends with the
        // driver.
        if (s.open) {
            output_close(printer);
        }
        s = nl10_state{};
    }
    rom.clear();
    rom.shrink_to_fit();
}

} // namespace ktr
