// Printer outputs: "text" writes the bytes to a host file shared by the printers that select it; "graphics" turns
// rows of dot characters ('*' a dot, '\n' ends a row) into one picture file per page through the BMP driver.
#include "media/printer.h"

#include "core/cmdline.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/resources.h"
#include "video/gfxoutput.h"
#include "video/palette.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace ktr {

namespace {

// Two sets of printer callbacks, one for plain text and one for dot pictures, are handed to the
// printer code and work on state indexed by printer number. Both take their host file name from
// the same table of device slots, which resources and command line options fill. Text bytes go
// straight to the stream of the printer's slot. Graphics bytes gather in a row buffer; a newline
// makes end_row begin a page if none is open, pass the row to the picture driver, which gets its
// pixels through convert_line, and close the page once it is full. Shutdown completes open pages
// and then closes the streams.
constexpr unsigned TEXT_DEVICES = 3;

// ---- Text output ----------------------------------------------------------------------------------

std::array<char *, TEXT_DEVICES> device_names{};
// Indexed by device slot, not by printer: printers set to the same slot write into one stream.
std::array<std::FILE *, TEXT_DEVICES> streams{};
std::array<int, PRINTERS> device_of_printer{};

// The name is read when a device is opened, so a change leaves a stream that is already open on
// its old file. A null name is stored as an empty string, which text_open refuses.
int set_device_name(const char *name, void *param)
{
    util_replace_string(&device_names[static_cast<unsigned>(resource_param_int(param))], name != nullptr ? name : "");
    return 0;
}

// A number outside 0 to 2 is refused and the old choice stays.
int set_device_number(int value, void *param)
{
    if (value < 0 || value >= static_cast<int>(TEXT_DEVICES)) {
        return -1;
    }
    device_of_printer[static_cast<unsigned>(resource_param_int(param))] = value;
    return 0;
}

// Null stands both for a slot number out of range and for a slot that is not open, so callers need
// one test only.
std::FILE *stream_of(unsigned printer)
{
    const int device = device_of_printer[printer];
    return device >= 0 && device < static_cast<int>(TEXT_DEVICES) ? streams[static_cast<unsigned>(device)] : nullptr;
}

int text_open(unsigned printer, const printer_output_params *)
{
    const int device = device_of_printer[printer];
    if (device < 0 || device >= static_cast<int>(TEXT_DEVICES)) {
        return -1;
    }
    const char *name = device_names[static_cast<unsigned>(device)];
    if (name == nullptr || *name == '\0') {
        return -1;
    }
    std::FILE *&stream = streams[static_cast<unsigned>(device)];
    // Another printer may have opened this slot already. Opening it again with "w+" would cut the
    // file to nothing under that printer, so the existing stream is shared.
    if (stream != nullptr) {
        return 0;
    }
    stream = std::fopen(name, "w+");
    if (stream == nullptr) {
        log_write_error(LOG_DEFAULT, "Cannot open printer output `%s'.", name);
        return -1;
    }
    return 0;
}

void text_close(unsigned printer)
{
    const int device = device_of_printer[printer];
    if (device < 0 || device >= static_cast<int>(TEXT_DEVICES)) {
        return;
    }
    std::FILE *&stream = streams[static_cast<unsigned>(device)];
    if (stream != nullptr) {
        if (std::fclose(stream) != 0) {
            log_write_error(LOG_DEFAULT, "Cannot write printer output `%s'.", device_names[static_cast<unsigned>(device)]);
        }
        // The slot is cleared even when fclose fails, since the stream may not be used after that
        // call either way.
        stream = nullptr;
    }
}

int text_putc(unsigned printer, uint8_t byte)
{
    std::FILE *stream = stream_of(printer);
    if (stream == nullptr) {
        return -1;
    }
    // Each finished line reaches the file at once: a BASIC program rarely closes its printer channel.
    if (std::fputc(byte, stream) == EOF || ((byte == '\n' || byte == '\r') && std::fflush(stream) != 0)) {
        log_write_error(LOG_DEFAULT, "Cannot write printer output.");
        return -1;
    }
    return 0;
}

int text_getc(unsigned printer, uint8_t *byte)
{
    std::FILE *stream = stream_of(printer);
    if (stream == nullptr) {
        return -1;
    }
    const int c = std::fgetc(stream);
    if (c == EOF) {
        return -1;
    }
    *byte = static_cast<uint8_t>(c);
    return 0;
}

int text_flush(unsigned printer)
{
    std::FILE *stream = stream_of(printer);
    return stream != nullptr && std::fflush(stream) == 0 ? 0 : -1;
}

// Names count from 1 but slots from 0: setting Printer4TextDevice to 1 selects PrinterTextDevice2,
// by default "LPT1:". The number in resource_param_of must match the index of the variable in the
// same row, because the setter finds its slot by it.
const resource_string_decl text_strings[] = {
    {"PrinterTextDevice1", "zelkprnt.out", RES_EVENT_NO, nullptr, &device_names[0], set_device_name,
     resource_param_of(0)},
    {"PrinterTextDevice2", "LPT1:", RES_EVENT_NO, nullptr, &device_names[1], set_device_name, resource_param_of(1)},
    {"PrinterTextDevice3", "LPT2:", RES_EVENT_NO, nullptr, &device_names[2], set_device_name, resource_param_of(2)},
    {},
};

// Here the parameter is the printer index used throughout: 0 for unit 4, 1 for unit 5 and 2 for
// the userport printer.
const resource_int_decl text_ints[] = {
    {"Printer4TextDevice", 0, RES_EVENT_NO, 0, &device_of_printer[0], set_device_number, resource_param_of(0)},
    {"Printer5TextDevice", 0, RES_EVENT_NO, 0, &device_of_printer[1], set_device_number, resource_param_of(1)},
    {"PrinterUserportTextDevice", 0, RES_EVENT_NO, 0, &device_of_printer[2], set_device_number,
     resource_param_of(2)},
    {},
};

// The options set the resources by name, so these strings must match the two tables above.
const option_row text_options[] = {
    {"-prtxtdev1", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "PrinterTextDevice1", 0, "<name>",
     "Specify name of printer text device or dump file"},
    {"-prtxtdev2", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "PrinterTextDevice2", 0, "<name>",
     "Specify name of printer text device or dump file"},
    {"-prtxtdev3", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "PrinterTextDevice3", 0, "<name>",
     "Specify name of printer text device or dump file"},
    {"-pr4txtdev", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "Printer4TextDevice", 0, "<0-2>",
     "Specify printer text output device for IEC printer #4"},
    {"-pr5txtdev", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "Printer5TextDevice", 0, "<0-2>",
     "Specify printer text output device for IEC printer #5"},
    {"-prusertxtdev", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "PrinterUserportTextDevice", 0, "<0-2>",
     "Specify printer text output device for userport printer"},
    {},
};

// ---- Graphics output ------------------------------------------------------------------------------

struct page {
    // Non-null from a successful graphics_open until graphics_close; this is the mark that the
    // printer is in use.
    gfxoutput_driver *driver = nullptr;
    screenshot_source source{};
    std::vector<uint8_t> line;
    unsigned column = 0;
    unsigned row = 0;
    // True only while a picture is begun at the driver, which happens at a page's first finished
    // row and not in graphics_open.
    bool open = false;
    bool failed = false;  // this page's picture could not be created
    std::string file_name;  // base name and two page digits
};
std::array<page, PRINTERS> pages;

// Turns the current row of one page into pixels in the format asked for. Palette entry 0 is the
// dot colour and entry 1 the paper.
void convert_line(screenshot_source *source, uint8_t *destination, int, int mode)
{
    const page *p = nullptr;
    for (const page &candidate : pages) {
        // The callback gets just the source pointer, so the page is recognised by the address of
        // its own source member. A copy of the source would match no page and leave the
        // destination unwritten.
        if (&candidate.source == source) {
            p = &candidate;
        }
    }
    if (p == nullptr) {
        return;
    }
    const auto &entries = source->palette->entries;
    for (unsigned x = 0; x < source->width; x++) {
        const bool dot = p->line[x] == '*';
        switch (mode) {
        case SCREENSHOT_MODE_PALETTE:
            destination[x] = dot ? 0 : 1;
            break;
        case SCREENSHOT_MODE_RGB32:
        case SCREENSHOT_MODE_RGB24: {
            const unsigned size = mode == SCREENSHOT_MODE_RGB32 ? 4 : 3;
            const color_palette_entry &e = entries[dot ? 0 : 1];
            // At x = 5 the colour starts at byte 15 with three bytes per pixel and at byte 20 with
            // four.
            destination[size * x] = e.red;
            destination[size * x + 1] = e.green;
            destination[size * x + 2] = e.blue;
            if (size == 4) {
                destination[size * x + 3] = 0;
            }
            break;
        }
        default:
            log_write_error(LOG_DEFAULT, "Invalid mode %i.", mode);
            // Leaving at the first pixel keeps a bad mode to one message per row.
            return;
        }
    }
}

// The two digits at the end of the file name count the pages: 00, then 01 for the first page.
void count_page(std::string &name)
{
    if (name.size() < 2) {
        name = "prngfx00";
    }
    const size_t last = name.size() - 1;
    // "prngfx09" becomes "prngfx10": the units pass '9', return to '0' and carry into the tens.
    // "prngfx99" goes back to "prngfx00", so names repeat after a hundred pages.
    if (++name[last] > '9') {
        name[last] = '0';
        if (++name[last - 1] > '9') {
            name[last - 1] = '0';
        }
    }
}

void close_page(page &p)
{
    if (p.driver->close(&p.source) < 0) {
        log_write_error(LOG_DEFAULT, "Cannot write printer page `%s'.", p.file_name.c_str());
    }
    // Cleared even if the driver reports an error; graphics_close loops until this is false and
    // would otherwise not end.
    p.open = false;
}

// Finishes the buffered row and moves down by one, opening and closing pages as needed. A printer
// that never ends a row creates no picture.
void end_row(page &p)
{
    if (!p.open && !p.failed) {
        count_page(p.file_name);
        p.row = 0;
        if (p.driver->open(&p.source, p.file_name.c_str()) < 0) {
            // The page is lost; the next one is tried again.
            log_write_error(LOG_DEFAULT, "Cannot write printer page `%s'.", p.file_name.c_str());
            p.failed = true;
        } else {
            p.open = true;
        }
    }
    if (p.open) {
        p.driver->write(&p.source);
    }
    std::fill(p.line.begin(), p.line.end(), ' ');
    p.column = 0;
    // Rows are counted on a failed page too, so the next try comes at a true page start. With a
    // height of 3, a failed open drops rows 1 to 3 and row 4 begins the next page.
    if (++p.row >= p.source.height) {
        if (p.open) {
            close_page(p);
        }
        p.failed = false;
        p.row = 0;
    }
}

void graphics_close(unsigned printer);

int graphics_open(unsigned printer, const printer_output_params *params)
{
    page &p = pages[printer];
    // A page still open from an earlier open is finished first, so its picture is not left half written.
    if (p.driver != nullptr) {
        // This must come before the fields below are replaced, because closing still needs the old
        // driver, source and row buffer.
        graphics_close(printer);
    }
    if (params == nullptr || params->palette == nullptr || params->columns == 0 || params->rows == 0) {
        return -1;
    }
    // Set only once the page can be made: a failed open leaves no half-set page for putc to write into.
    gfxoutput_driver *driver = gfxoutput_find_driver("BMP");
    if (driver == nullptr) {
        return -1;
    }
    p.driver = driver;
    const int device = printer_text_device_of(printer);
    const char *base = printer_text_device_name(static_cast<unsigned>(device));
    // The graphics output borrows the text device's name as its base: "zelkprnt.out" gives
    // "zelkprnt.out00", and end_row counts up before opening, so the first page is
    // "zelkprnt.out01".
    p.file_name = std::string(base != nullptr && *base != '\0' ? base : "prngfx") + "00";
    p.source = screenshot_source{};
    p.source.palette = params->palette;
    p.source.width = params->columns;
    p.source.height = params->rows;
    p.source.max_width = params->columns;
    p.source.max_height = params->rows;
    p.source.dpi_x = params->dpi_x;
    p.source.dpi_y = params->dpi_y;
    p.source.convert_line = convert_line;
    // The buffer is exactly as long as the source is wide; graphics_putc and convert_line both
    // index it on that basis.
    p.line.assign(params->columns, ' ');
    p.column = 0;
    p.row = 0;
    p.open = false;
    p.failed = false;
    return 0;
}

int graphics_putc(unsigned printer, uint8_t byte)
{
    page &p = pages[printer];
    if (p.driver == nullptr || p.line.empty()) {
        return -1;
    }
    if (byte == '\n') {
        end_row(p);
        return 0;
    }
    // The column stops at width - 1, so surplus characters overwrite the last cell instead of
    // running past the buffer. With a width of 4, the fifth and sixth characters both land in cell
    // 3.
    p.line[p.column] = byte;
    if (p.column + 1 < p.source.width) {
        p.column++;
    }
    return 0;
}

void graphics_close(unsigned printer)
{
    page &p = pages[printer];
    if (p.driver == nullptr) {
        return;
    }
    if (p.open) {
        // The unfinished row, then paper up to the page's end.
        end_row(p);
        // The page closes itself when its last row is written. With a height of 100 and 40 rows
        // done, the call above writes the 41st and this loop the other 59. If that call already
        // filled the page, the loop does not run, so no blank page follows.
        while (p.open) {
            end_row(p);
        }
    }
    p.file_name.clear();
    p.driver = nullptr;
}

int graphics_getc(unsigned, uint8_t *)
{
    return 0;
}

// There is nothing to push out: finished rows went to the driver at their newline, and an
// unfinished one has to wait for its own.
int graphics_flush(unsigned)
{
    return 0;
}

} // namespace

// The string stays owned by the table, so callers must not release it or keep it past
// printer_output_text_free_resources.
const char *printer_text_device_name(unsigned device)
{
    return device < TEXT_DEVICES ? device_names[device] : nullptr;
}

// An unknown printer gets slot 0, so the result can be used as a slot number without a check.
int printer_text_device_of(unsigned printer)
{
    return printer < PRINTERS ? device_of_printer[printer] : 0;
}

int printer_output_graphics_register()
{
    return printer_output_register(
        {"graphics", graphics_open, graphics_close, graphics_putc, graphics_getc, graphics_flush});
}

int printer_output_text_register()
{
    return printer_output_register({"text", text_open, text_close, text_putc, text_getc, text_flush});
}

int printer_output_text_register_resources()
{
    // The integer resources are declared only if the strings succeeded; either failure is returned
    // to the caller.
    return resource_declare_strings(text_strings) < 0 ? -1 : resource_declare_ints(text_ints);
}

int printer_output_text_register_options()
{
    return option_add_table(text_options);
}

void printer_output_text_free_resources()
{
    for (char *&name : device_names) {
        heap_release(name);
        // With the name gone, text_open refuses the slot and graphics_open falls back to "prngfx".
        name = nullptr;
    }
}

void printer_output_shutdown()
{
    for (unsigned printer = 0; printer < PRINTERS; printer++) {
        graphics_close(printer);
    }
    // Going through the slots rather than the printers also catches a stream whose printer has
    // since been set to another device.
    for (std::FILE *&stream : streams) {
        if (stream != nullptr) {
            std::fclose(stream);
            stream = nullptr;
        }
    }
}

} // namespace ktr
