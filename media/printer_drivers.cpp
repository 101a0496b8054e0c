// Printer drivers "ascii" (bytes passed through, a line feed after each carriage return) and "mps803" (the
// MPS-803 dot matrix: characters from its character ROM and bit images in a line of 480 x 7 dots).
#include "media/printer.h"

#include "core/log.h"
#include "core/sysfile.h"
#include "video/palette.h"

#include <array>
#include <cstring>

namespace ktr {

namespace {

// ---- ASCII ----------------------------------------------------------------------------------------

log_handle ascii_log = LOG_ERR;

int ascii_open(unsigned printer, unsigned)
{
    printer_output_params params;
    params.columns = 480;
    params.rows = 594;
    params.dpi_x = 100;
    params.dpi_y = 100;
    // The graphics output draws the bytes as dot rows ('*' a dot): it needs the dot palette too.
    params.palette = printer_dot_palette();
    return output_open(printer, &params);
}

void ascii_close(unsigned printer, unsigned)
{
    output_close(printer);
}

int ascii_putc(unsigned printer, unsigned, uint8_t byte)
{
    // A failure on the byte itself returns at once, so no line feed follows a carriage return that
    // was not written. For byte 13 the caller gets the result of the added line feed.
    if (output_putc(printer, byte) < 0) {
        return -1;
    }
    return byte == 13 ? output_putc(printer, 10) : 0;
}

int ascii_getc(unsigned printer, unsigned, uint8_t *byte)
{
    return output_getc(printer, byte);
}

int ascii_flush(unsigned printer, unsigned)
{
    return output_flush(printer);
}

// Both drivers in this file register it: a form feed request moves nothing and reports success.
int no_formfeed(unsigned)
{
    return 0;
}

// ---- MPS-803 --------------------------------------------------------------------------------------

constexpr unsigned MPS_COLUMNS = 480;
constexpr unsigned MPS_ROWS = 7;
constexpr unsigned MPS_ROM_SIZE = 3584;

// Independent bits combined in mps_state::mode. MODE_REPEAT_COUNT lasts until the next byte has
// been taken as a count, and MODE_ESC survives a following code 16 until its two parameters are
// in.
enum : unsigned {
    MODE_REVERSE = 1,
    MODE_SECOND_SET = 2,
    MODE_BIT_IMAGE = 4,
    MODE_DOUBLE_WIDTH = 8,
    MODE_REPEAT_COUNT = 16,
    MODE_ESC = 32,
};

struct mps_state {
    std::array<std::array<uint8_t, MPS_ROWS>, MPS_COLUMNS> dots{};
    // Columns printed since the last code 8 or 26; this is the run that repeat_image copies.
    unsigned image_columns = 0;
    unsigned repeat = 0;
    // Next dot column. It may pass 480, since set_dot clips and mps_putc prints the line when the
    // next byte arrives.
    unsigned position = 0;
    unsigned pending = 0;
    std::array<uint8_t, 2> parameters{};
    unsigned mode = 0;
};

std::array<uint8_t, MPS_ROM_SIZE> charset{};
std::array<mps_state, PRINTERS> mps;
color_palette *mps_palette = nullptr;
log_handle mps_log = LOG_ERR;

void set_dot(mps_state &s, unsigned column, unsigned row, uint8_t on)
{
    // The head cannot print beyond the last column: what lies past it is cut off.
    if (column < MPS_COLUMNS) {
        s.dots[column][row] = on;
    }
}

// Sends seven rows of 480 characters. Text then gets three blank rows, making ten rows per line,
// while image lines get none so that pictures join from line to line. Clearing the dots and the
// position starts the next line; the modes stay on.
void print_line(unsigned printer)
{
    mps_state &s = mps[printer];
    for (unsigned row = 0; row < MPS_ROWS; row++) {
        for (unsigned column = 0; column < MPS_COLUMNS; column++) {
            output_putc(printer, s.dots[column][row] ? '*' : ' ');
        }
        output_putc(printer, '\n');
    }
    if (!(s.mode & MODE_BIT_IMAGE)) {
        for (int i = 0; i < 3; i++) {
            output_putc(printer, '\n');
        }
    }
    for (auto &column : s.dots) {
        column.fill(0);
    }
    s.position = 0;
}

// A glyph is seven bytes, one per row, with its six columns in the top bits. Reverse flips each
// dot. Double width sets each column twice: at position 12, glyph column 2 fills dots 16 and 17,
// and the position moves on by 12.
void print_char(mps_state &s, unsigned glyph)
{
    const uint8_t reverse = (s.mode & MODE_REVERSE) ? 1 : 0;
    const unsigned width = (s.mode & MODE_DOUBLE_WIDTH) ? 2 : 1;
    for (unsigned row = 0; row < MPS_ROWS; row++) {
        const uint8_t bits = charset[7 * glyph + row];
        for (unsigned col = 0; col < 6; col++) {
            const uint8_t on = static_cast<uint8_t>(((bits >> (7 - col)) & 1) ^ reverse);
            for (unsigned w = 0; w < width; w++) {
                set_dot(s, s.position + width * col + w, row, on);
            }
        }
    }
    s.position += 6 * width;
}

void repeat_image(mps_state &s)
{
    // The position may have gone back to 0 since the columns were counted, so the run is cut to
    // what this line holds; otherwise the unsigned start would wrap. With 3 image columns ending
    // at position 13 and a repeat of 2, columns 10 to 12 are copied to 13 to 18.
    const unsigned n = std::min(s.image_columns, s.position);
    const unsigned start = s.position - n;
    for (unsigned copy = 0; copy < s.repeat; copy++) {
        for (unsigned i = 0; i < n; i++) {
            for (unsigned row = 0; row < MPS_ROWS; row++) {
                set_dot(s, s.position, row, start + i < MPS_COLUMNS ? s.dots[start + i][row] : 0);
            }
            s.position++;
        }
    }
    s.mode &= ~MODE_BIT_IMAGE;
}

int mps_open(unsigned printer, unsigned secondary)
{
    if (secondary == 7) {
        mps[printer].mode |= MODE_SECOND_SET;
    }
    printer_output_params params;
    params.columns = MPS_COLUMNS;
    params.rows = 594;
    params.dpi_x = 72;
    params.dpi_y = 72;
    params.palette = mps_palette;
    return output_open(printer, &params);
}

// Called while pending is 2 or 1, which puts the bytes at index 0 and then 1. After ESC they are a
// dot column, high byte first: 1 and 44 give 300. Otherwise they are two digits of a character
// column: '1' and '5' give 15 * 6 = 90. A byte that is no digit counts as 0.
void mps_parameter(mps_state &s, uint8_t byte)
{
    s.parameters[2 - s.pending] = byte;
    if (--s.pending > 0) {
        return;
    }
    if (s.mode & MODE_ESC) {
        s.position = s.parameters[0] * 256u + s.parameters[1];
    } else {
        auto digit = [](uint8_t b) { return b >= '0' && b <= '9' ? b - '0' : 0; };
        s.position = static_cast<unsigned>(digit(s.parameters[0]) * 10 + digit(s.parameters[1])) * 6;
    }
    s.mode &= ~MODE_ESC;
}

int mps_putc(unsigned printer, unsigned, uint8_t byte)
{
    mps_state &s = mps[printer];
    // A full line goes out when the next byte comes, before that byte is interpreted.
    if (s.position >= MPS_COLUMNS) {
        print_line(printer);
    }
    // Parameters are taken before the ESC test below, because mps_parameter needs MODE_ESC to
    // choose between dots and digits.
    if (s.pending > 0) {
        mps_parameter(s, byte);
        return 0;
    }
    // ESC matters just before code 16. Before another byte it is dropped, and that byte is handled
    // as usual.
    if ((s.mode & MODE_ESC) && byte != 16) {
        s.mode &= ~MODE_ESC;
    }
    // The count may be any byte value, so it must be taken before bytes with bit 7 set are read as
    // image columns.
    if (s.mode & MODE_REPEAT_COUNT) {
        s.repeat = byte;
        s.mode &= ~MODE_REPEAT_COUNT;
        return 0;
    }
    // Bit 7 marks image data and is no dot itself; bit 6 is the top row and bit 0 the bottom. 0xC0
    // therefore sets the top dot alone. Bytes below 0x80 still reach the commands.
    if ((s.mode & MODE_BIT_IMAGE) && (byte & 0x80)) {
        for (unsigned row = 0; row < MPS_ROWS; row++) {
            set_dot(s, s.position, row, (byte >> (6 - row)) & 1);
        }
        s.image_columns++;
        s.position++;
        return 0;
    }
    switch (byte) {
    case 8:
        s.mode |= MODE_BIT_IMAGE;
        s.image_columns = 0;
        return 0;
    case 10:
        print_line(printer);
        return 0;
    case 13:
        s.position = 0;
        s.mode &= ~MODE_SECOND_SET;
        print_line(printer);
        return 0;
    case 14:
    case 15:
        if (byte == 14) {
            s.mode |= MODE_DOUBLE_WIDTH;
        } else {
            s.mode &= ~MODE_DOUBLE_WIDTH;
        }
        // Both width codes also end bit-image mode, after adding the requested copies of the last
        // columns.
        if (s.mode & MODE_BIT_IMAGE) {
            repeat_image(s);
        }
        return 0;
    case 16:
        s.pending = 2;
        return 0;
    case 17:
        s.mode &= ~MODE_SECOND_SET;
        return 0;
    case 18:
        s.mode |= MODE_REVERSE;
        return 0;
    case 26:
        s.mode |= MODE_REPEAT_COUNT;
        s.repeat = 0;
        s.image_columns = 0;
        return 0;
    case 27:
        s.mode |= MODE_ESC;
        return 0;
    case 145:
        s.mode |= MODE_SECOND_SET;
        return 0;
    case 146:
        s.mode &= ~MODE_REVERSE;
        return 0;
    default:
        if (!(s.mode & MODE_BIT_IMAGE)) {
            // The second set follows the first 256 glyphs, so the highest index is 511, whose
            // seven bytes end exactly at MPS_ROM_SIZE (512 * 7 = 3584).
            print_char(s, byte + ((s.mode & MODE_SECOND_SET) ? 256u : 0u));
        }
        return 0;
    }
}

} // namespace

int printer_driver_ascii_register()
{
    return printer_driver_register(
        {"ascii", ascii_open, ascii_close, ascii_putc, ascii_getc, ascii_flush, no_formfeed});
}

void printer_driver_ascii_init()
{
    ascii_log = log_new_handle("Drv-Ascii");
}

int printer_driver_mps803_register()
{
    return printer_driver_register({"mps803", mps_open, ascii_close, mps_putc, ascii_getc, ascii_flush, no_formfeed});
}

int printer_driver_mps803_init()
{
    mps_log = log_new_handle("MPS-803");
    for (mps_state &s : mps) {
        s = mps_state{};
    }
    // A missing ROM is logged but does not fail the start: with the zeroed charset normal
    // characters come out blank, while bit images still print.
    if (sysfile_read_rom("mps803", charset.data(), MPS_ROM_SIZE, MPS_ROM_SIZE) != static_cast<int>(MPS_ROM_SIZE)) {
        log_write_error(mps_log, "Could not load MPS-803 charset '%s'.", "mps803");
        charset.fill(0);
    }
    static const char *const names[] = {"Black", "White"};
    palette_release(mps_palette);
    mps_palette = palette_alloc(2, names);
    if (palette_read_file("mps803.zpl", mps_palette) < 0) {
        log_write_error(mps_log, "Cannot load palette file `%s'.", "mps803.zpl");
        return -1;
    }
    return 0;
}

void printer_driver_mps803_shutdown()
{
    // The pointer is cleared after the release because printer_dot_palette hands it to the other
    // drivers.
    palette_release(mps_palette);
    mps_palette = nullptr;
}

// The NL-10's palette comes from the same file; the MPS-803 keeps the one copy.
const color_palette *printer_dot_palette()
{
    return mps_palette;
}

} // namespace ktr
