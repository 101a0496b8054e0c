// Printers: printer 0 answers as serial device 4, printer 1 as device 5, printer 2 on the user port. Each chains
// an interface (how bytes arrive), a driver ("ascii", "mps803", "nl10": what the printer makes of them) and an
// output ("text": a host file; "graphics": page pictures), the driver and output chosen by name per printer.
#pragma once

#include <cstdint>

namespace ktr {

struct color_palette;

inline constexpr unsigned PRINTERS = 3;
inline constexpr unsigned PRINTER_USERPORT = 2;

// What a driver asks of its output: a page of `columns` dots by `rows` dot rows at the resolution; the palette's
// entry 0 is a printed dot, entry 1 the paper.
struct printer_output_params {
    unsigned columns = 0;
    unsigned rows = 0;
    unsigned dpi_x = 0;
    unsigned dpi_y = 0;
    const color_palette *palette = nullptr;
};

struct printer_driver_ops {
    const char *name;
    int (*open)(unsigned printer, unsigned secondary);
    void (*close)(unsigned printer, unsigned secondary);
    int (*putc)(unsigned printer, unsigned secondary, uint8_t byte);
    int (*getc)(unsigned printer, unsigned secondary, uint8_t *byte);
    int (*flush)(unsigned printer, unsigned secondary);
    int (*formfeed)(unsigned printer);
};

struct printer_output_ops {
    const char *name;
    int (*open)(unsigned printer, const printer_output_params *params);
    void (*close)(unsigned printer);
    int (*putc)(unsigned printer, uint8_t byte);
    int (*getc)(unsigned printer, uint8_t *byte);
    int (*flush)(unsigned printer);
};

// Module entry points of the machine.
int printer_register_resources();
int printer_register_options();
void printer_module_init();
void printer_module_reset();
void printer_module_shutdown();
void printer_free_resources();
// The selected driver's form feed (the user interface's command).
int printer_send_formfeed(unsigned printer);

// Driver and output lists (drivers and outputs register themselves at start-up).
int printer_driver_register(const printer_driver_ops &ops);
int printer_output_register(const printer_output_ops &ops);

// Dispatch to the printer's selected driver and output.
int driver_open(unsigned printer, unsigned secondary);
void driver_close(unsigned printer, unsigned secondary);
int driver_putc(unsigned printer, unsigned secondary, uint8_t byte);
int driver_getc(unsigned printer, unsigned secondary, uint8_t *byte);
int driver_flush(unsigned printer, unsigned secondary);
int driver_formfeed(unsigned printer);
int output_open(unsigned printer, const printer_output_params *params);
void output_close(unsigned printer);
int output_putc(unsigned printer, uint8_t byte);
int output_getc(unsigned printer, uint8_t *byte);
int output_flush(unsigned printer);

// Serial interface of printers 0 and 1.
int printer_serial_attach(unsigned printer);
void printer_serial_detach(unsigned printer);
int printer_serial_attach_enabled();
void printer_serial_close_unit(unsigned device);

// User-port interface of printer 2: data lines, strobe line, and the handshake pulse back to the computer.
void printer_userport_latch_byte(uint8_t byte);
void printer_userport_strobe_edge(int level);
void printer_userport_set_busy_callback(void (*callback)(int busy));

// The outputs and drivers, in their registration order.
int printer_output_graphics_register();
int printer_output_text_register();
int printer_output_text_register_resources();
int printer_output_text_register_options();
void printer_output_text_free_resources();
void printer_output_shutdown();
int printer_driver_ascii_register();
int printer_driver_mps803_register();
int printer_driver_nl10_register();
void printer_driver_ascii_init();
int printer_driver_mps803_init();
int printer_driver_nl10_init();
void printer_driver_mps803_shutdown();
void printer_driver_nl10_shutdown();
void printer_driver_nl10_reset();

// The two-colour palette of printed pages ("Black" dot, "White" paper) from "mps803.zpl".
const color_palette *printer_dot_palette();

// The name of text device 0-2, for the graphics output's file names; null when unset.
const char *printer_text_device_name(unsigned device);
// The text device (0-2) the printer writes to.
int printer_text_device_of(unsigned printer);

} // namespace ktr
