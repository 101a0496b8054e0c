// Printer framework: the driver and output lists, the per-printer selection settings, and the serial and
// user-port interfaces through which bytes reach the drivers.
#include "media/printer.h"

#include "core/cmdline.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/resources.h"
#include "media/serial.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace ktr {

namespace {

// Routes printed bytes from the serial bus or the user port to the driver selected for each
// printer, and gives drivers the same kind of dispatch to the selected output. Drivers and outputs
// are first registered in two lists; the settings then look them up by name and copy their
// function tables into the printer's selection. The serial side keeps separate attached and open
// states, while the user port latches a byte and prints it on a falling strobe. Shutdown must
// close open printers before the selections are cleared, as closing goes through them.
std::vector<printer_driver_ops> drivers;
std::vector<printer_output_ops> outputs;

// The function tables are copies, and empty ones (null members) mean nothing is selected. The two
// names are heap strings owned here; they outlive printer_module_shutdown and are released by
// printer_free_resources.
struct selection {
    printer_driver_ops driver{};
    printer_output_ops output{};
    char *driver_name = nullptr;
    char *output_name = nullptr;
};
std::array<selection, PRINTERS> selected;

// Both logs hold LOG_ERR until printer_module_init creates their handles.
log_handle select_log = LOG_ERR;
log_handle serial_log = LOG_ERR;

// Serial printers 0 and 1.
std::array<int, 2> serial_setting{};
// Open means that the driver has been opened for the printer; attached means that its device is
// registered on the serial bus. A printer can be attached but not open, and then the next byte
// opens it.
std::array<bool, 2> serial_open{};
std::array<bool, 2> serial_attached{};

// User-port printer.
int userport_enabled = 0;
// The byte last put on the data lines, held until the strobe falls.
uint8_t userport_data = 0xFF;
int userport_strobe = 0;  // at rest the strobe is low
void (*userport_busy)(int) = nullptr;

// The result points into the vector, so a later registration may invalidate it; the callers copy
// the table at once. A null name matches nothing, and of two entries with the same name the first
// wins.
template <class Ops>
const Ops *find_ops(const std::vector<Ops> &list, const char *name)
{
    for (const Ops &ops : list) {
        if (name != nullptr && std::strcmp(ops.name, name) == 0) {
            return &ops;
        }
    }
    return nullptr;
}

// The lookup comes before any change, so an unknown name is refused and the previous driver and
// its name stay selected. The setting's parameter carries the printer number.
int set_driver(const char *name, void *param)
{
    const unsigned printer = static_cast<unsigned>(resource_param_int(param));
    const printer_driver_ops *ops = find_ops(drivers, name);
    if (ops == nullptr) {
        return -1;
    }
    selected[printer].driver = *ops;
    util_replace_string(&selected[printer].driver_name, name);
    return 0;
}

// Works as set_driver does, on the list of outputs; the two choices are independent of each other.
int set_output(const char *name, void *param)
{
    const unsigned printer = static_cast<unsigned>(resource_param_int(param));
    const printer_output_ops *ops = find_ops(outputs, name);
    if (ops == nullptr) {
        return -1;
    }
    selected[printer].output = *ops;
    util_replace_string(&selected[printer].output_name, name);
    return 0;
}

// ---- Serial interface -----------------------------------------------------------------------------

unsigned device_of(unsigned printer)
{
    // Printer 0 is device 4 and printer 1 is device 5.
    return printer + 4;
}

int serial_open_printer(unsigned printer, unsigned secondary)
{
    // A second open is reported as success and keeps the driver as it was first opened; its
    // secondary address is not passed on.
    if (serial_open[printer]) {
        log_write_error(serial_log, "Open printer #%i while still open - ignoring.", device_of(printer));
        return 0;
    }
    if (driver_open(printer, secondary) < 0) {
        log_write_error(serial_log, "Couldn't open device #%i.", device_of(printer));
        return -1;
    }
    serial_open[printer] = true;
    return 0;
}

// The printer number is a template argument because the handler's own arguments do not tell which
// printer is meant. Each serial printer thus gets its own set of handlers.
template <unsigned P>
int serial_open_handler(virtual_drive *, const uint8_t *, unsigned, unsigned secondary, cbmdos_open_request *)
{
    return serial_open_printer(P, secondary);
}

template <unsigned P>
int serial_write_handler(virtual_drive *, uint8_t byte, unsigned secondary)
{
    // A byte may arrive with no open before it, for example after printer_serial_close_unit. The
    // driver is then opened with the byte's secondary address, and the byte is lost with -1 if
    // that fails.
    if (!serial_open[P]) {
        log_write_message(serial_log, "Auto-opening printer #%i.", device_of(P));
        if (serial_open_printer(P, secondary) < 0) {
            return -1;
        }
    }
    return driver_putc(P, secondary, byte);
}

template <unsigned P>
int serial_close_handler(virtual_drive *, unsigned secondary)
{
    // Closing a closed printer counts as success, and the driver is not called a second time.
    if (!serial_open[P]) {
        log_write_error(serial_log, "Close printer #%i while being closed - ignoring.", device_of(P));
        return 0;
    }
    driver_close(P, secondary);
    serial_open[P] = false;
    return 0;
}

template <unsigned P>
void serial_flush_handler(virtual_drive *, unsigned secondary)
{
    if (!serial_open[P]) {
        log_write_error(serial_log, "Flush printer #%i while being closed - ignoring.", device_of(P));
        return;
    }
    driver_flush(P, secondary);
}

// Nothing can be read from these printers, so the computer is told that the device is not present.
int serial_read_handler(virtual_drive *, uint8_t *, unsigned)
{
    return SERIAL_STATUS_NOT_PRESENT;
}

int set_serial_printer(int value, void *param)
{
    const unsigned printer = static_cast<unsigned>(resource_param_int(param));
    if (value < 0 || value > 2) {
        return -1;
    }
    const int old = serial_setting[printer];
    // Value 1 alone has a device on the bus here, so only steps into or out of it do any work: 1
    // to 2 detaches, 0 to 1 attaches, and 0 to 2 just stores the value. When attaching fails, the
    // old setting stays.
    if (old == 1 && value != 1) {
        printer_serial_detach(printer);
    } else if (old != 1 && value == 1 && printer_serial_attach(printer) < 0) {
        return -1;
    }
    serial_setting[printer] = value;
    return 0;
}

// ---- User-port interface --------------------------------------------------------------------------

// The user-port printer opens its driver with the first byte, so that the settings given after it (its
// output file, its driver) are the ones it prints with.
bool userport_open = false;

// Any nonzero value is stored as 1. Switching off closes an open driver, whereas switching on
// opens nothing, as the first strobed byte does that.
int set_userport(int value, void *)
{
    userport_enabled = value != 0;
    if (!userport_enabled && userport_open) {
        driver_close(PRINTER_USERPORT, 4);
        userport_open = false;
    }
    return 0;
}

// The setter receives the row's last member as the printer number, so it must agree with the index
// in the address of the name. Those addresses stay valid because the selections are in a fixed
// array.
const resource_string_decl driver_settings[] = {
    {"Printer4Driver", "ascii", RES_EVENT_NO, nullptr, &selected[0].driver_name, set_driver, resource_param_of(0)},
    {"Printer5Driver", "ascii", RES_EVENT_NO, nullptr, &selected[1].driver_name, set_driver, resource_param_of(1)},
    {"PrinterUserportDriver", "ascii", RES_EVENT_NO, nullptr, &selected[2].driver_name, set_driver,
     resource_param_of(2)},
    {},
};

const resource_string_decl output_settings[] = {
    {"Printer4Output", "text", RES_EVENT_NO, nullptr, &selected[0].output_name, set_output, resource_param_of(0)},
    {"Printer5Output", "text", RES_EVENT_NO, nullptr, &selected[1].output_name, set_output, resource_param_of(1)},
    {"PrinterUserportOutput", "text", RES_EVENT_NO, nullptr, &selected[2].output_name, set_output,
     resource_param_of(2)},
    {},
};

// The serial rows carry a printer number for their shared setter; the user-port row needs none,
// having a setter of its own.
const resource_int_decl interface_settings[] = {
    {"Printer4", 0, RES_EVENT_STRICT, 0, &serial_setting[0], set_serial_printer, resource_param_of(0)},
    {"Printer5", 0, RES_EVENT_STRICT, 0, &serial_setting[1], set_serial_printer, resource_param_of(1)},
    {"PrinterUserport", 0, RES_EVENT_STRICT, 0, &userport_enabled, set_userport, nullptr},
    {},
};

const option_row options[] = {
    {"-pr4drv", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "Printer4Driver", 0, "<name>",
     "Specify name of printer driver for device #4. (ascii/mps803/nl10)"},
    {"-pr5drv", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "Printer5Driver", 0, "<name>",
     "Specify name of printer driver for device #5. (ascii/mps803/nl10)"},
    {"-pruserdrv", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "PrinterUserportDriver", 0, "<name>",
     "Specify name of printer driver for the userport printer. (ascii/mps803/nl10)"},
    {"-pr4output", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "Printer4Output", 0, "<name>",
     "Specify name of output device for device #4. (text/graphics)"},
    {"-pr5output", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "Printer5Output", 0, "<name>",
     "Specify name of output device for device #5. (text/graphics)"},
    {"-pruseroutput", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "PrinterUserportOutput", 0, "<name>",
     "Specify name of output device for the userport printer. (text/graphics)"},
    {"-device4", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "Printer4", 0, "<type>",
     "Set device type for device #4 (0: NONE, 1: emulated printer, 2: real device)"},
    {"-device5", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "Printer5", 0, "<type>",
     "Set device type for device #5 (0: NONE, 1: emulated printer, 2: real device)"},
    {},
};

// Registered before the longer names that begin with it: an argument that is the prefix of two earlier rows is
// ambiguous even when a row of exactly that name follows.
const option_row userport_options[] = {
    {"-pruser", SET_RESOURCE, NO_ARG, nullptr, nullptr, "PrinterUserport", 1, 0, "Enable the userport printer emulation"},
    {"+pruser", SET_RESOURCE, NO_ARG, nullptr, nullptr, "PrinterUserport", 0, 0,
     "Disable the userport printer emulation"},
    {},
};

} // namespace

// The table is copied but its name is kept as a pointer, so that string must live as long as the
// list or a selection uses it.
int printer_driver_register(const printer_driver_ops &ops)
{
    drivers.push_back(ops);
    return 0;
}

int printer_output_register(const printer_output_ops &ops)
{
    outputs.push_back(ops);
    return 0;
}

int printer_register_resources()
{
    // Drivers and outputs come first, so that the selection settings find their factory names.
    if (outputs.empty()) {
        // The lists are filled only while empty, so a repeated call adds no duplicates. After
        // printer_module_shutdown has cleared them, registration runs again.
        if (printer_output_graphics_register() < 0 || printer_output_text_register() < 0) {
            return -1;
        }
    }
    if (printer_output_text_register_resources() < 0 || resource_declare_strings(output_settings) < 0) {
        return -1;
    }
    if (drivers.empty()) {
        if (printer_driver_ascii_register() < 0 || printer_driver_mps803_register() < 0 ||
            printer_driver_nl10_register() < 0) {
            return -1;
        }
    }
    if (resource_declare_strings(driver_settings) < 0) {
        return -1;
    }
    // The interface settings come last, when drivers and outputs can already be selected.
    return resource_declare_ints(interface_settings);
}

int printer_register_options()
{
    if (option_add_table(userport_options) < 0 || printer_output_text_register_options() < 0) {
        return -1;
    }
    return option_add_table(options);
}

void printer_module_init()
{
    printer_driver_ascii_init();
    printer_driver_mps803_init();
    printer_driver_nl10_init();
    select_log = log_new_handle("Driver Select");
    serial_log = log_new_handle("Serial Interface");
}

void printer_module_reset()
{
    printer_driver_nl10_reset();
}

void printer_module_shutdown()
{
    // Detaching flushes and closes through the selected driver, so it has to come before the
    // drivers shut down and the selections are emptied.
    for (unsigned printer = 0; printer < 2; printer++) {
        printer_serial_detach(printer);
    }
    if (userport_open) {
        driver_close(PRINTER_USERPORT, 4);
        userport_open = false;
    }
    // With the port disabled, a later strobe cannot open the driver again.
    userport_enabled = 0;
    printer_output_shutdown();
    printer_driver_mps803_shutdown();
    printer_driver_nl10_shutdown();
    outputs.clear();
    drivers.clear();
    // From here on the dispatch functions find null members and fail with -1 or do nothing. The
    // name strings are left for printer_free_resources.
    for (selection &s : selected) {
        s.driver = {};
        s.output = {};
    }
}

void printer_free_resources()
{
    for (selection &s : selected) {
        heap_release(s.driver_name);
        heap_release(s.output_name);
        // Cleared so that a second call does not release the same strings twice.
        s.driver_name = nullptr;
        s.output_name = nullptr;
    }
    printer_output_text_free_resources();
}

// The range is checked here because the dispatch functions below index the selections with the
// number as given.
int printer_send_formfeed(unsigned printer)
{
    return printer < PRINTERS ? driver_formfeed(printer) : -1;
}

// Fails with -1 when no driver is selected or the selected one has no such function; the other
// dispatch functions that return a value do the same. The printer number must be below PRINTERS.
int driver_open(unsigned printer, unsigned secondary)
{
    const auto &ops = selected[printer].driver;
    return ops.open != nullptr ? ops.open(printer, secondary) : -1;
}

// There is no result to report, so a missing close function is simply passed over.
void driver_close(unsigned printer, unsigned secondary)
{
    const auto &ops = selected[printer].driver;
    if (ops.close != nullptr) {
        ops.close(printer, secondary);
    }
}

int driver_putc(unsigned printer, unsigned secondary, uint8_t byte)
{
    const auto &ops = selected[printer].driver;
    return ops.putc != nullptr ? ops.putc(printer, secondary, byte) : -1;
}

int driver_getc(unsigned printer, unsigned secondary, uint8_t *byte)
{
    const auto &ops = selected[printer].driver;
    return ops.getc != nullptr ? ops.getc(printer, secondary, byte) : -1;
}

int driver_flush(unsigned printer, unsigned secondary)
{
    const auto &ops = selected[printer].driver;
    return ops.flush != nullptr ? ops.flush(printer, secondary) : -1;
}

int driver_formfeed(unsigned printer)
{
    const auto &ops = selected[printer].driver;
    return ops.formfeed != nullptr ? ops.formfeed(printer) : -1;
}

// Takes the same printer number as the driver's functions, so a driver can pass its own on and
// reach the output chosen for that printer.
int output_open(unsigned printer, const printer_output_params *params)
{
    const auto &ops = selected[printer].output;
    return ops.open != nullptr ? ops.open(printer, params) : -1;
}

void output_close(unsigned printer)
{
    const auto &ops = selected[printer].output;
    if (ops.close != nullptr) {
        ops.close(printer);
    }
}

int output_putc(unsigned printer, uint8_t byte)
{
    const auto &ops = selected[printer].output;
    return ops.putc != nullptr ? ops.putc(printer, byte) : -1;
}

int output_getc(unsigned printer, uint8_t *byte)
{
    const auto &ops = selected[printer].output;
    return ops.getc != nullptr ? ops.getc(printer, byte) : -1;
}

int output_flush(unsigned printer)
{
    const auto &ops = selected[printer].output;
    return ops.flush != nullptr ? ops.flush(printer) : -1;
}

// Registers the bus device and leaves the driver closed until an open or a first byte arrives. The
// setting is not touched here; set_serial_printer stores it after success.
int printer_serial_attach(unsigned printer)
{
    if (printer > 1) {
        log_write_error(serial_log, "Cannot attach serial printer #%i.", device_of(printer));
        return -1;
    }
    serial_open[printer] = false;
    // The handlers are separate instances, so the template argument has to match the device: 0
    // goes with device 4 and 1 with device 5.
    const int r = printer == 0 ? serial_register_device(4, "Printer #4 device", serial_read_handler,
                                                        serial_write_handler<0>, serial_open_handler<0>,
                                                        serial_close_handler<0>, serial_flush_handler<0>, nullptr)
                               : serial_register_device(5, "Printer #5 device", serial_read_handler,
                                                        serial_write_handler<1>, serial_open_handler<1>,
                                                        serial_close_handler<1>, serial_flush_handler<1>, nullptr);
    if (r != 0) {
        log_write_error(serial_log, "Cannot attach serial printer #%i.", device_of(printer));
        return -1;
    }
    // Set after the registration has succeeded, so printer_serial_detach never releases a device
    // that was refused.
    serial_attached[printer] = true;
    return 0;
}

// Does nothing for a printer that is not attached, which lets shutdown call it for both without
// looking at the settings.
void printer_serial_detach(unsigned printer)
{
    if (printer > 1 || !serial_attached[printer]) {
        return;
    }
    // Flushed before closing, while the driver is still open. No secondary address comes with a
    // detach, so 0 is used.
    if (serial_open[printer]) {
        driver_flush(printer, 0);
        driver_close(printer, 0);
        serial_open[printer] = false;
    }
    serial_release_device(device_of(printer));
    serial_attached[printer] = false;
}

// Stops at the first failure: if printer 1 cannot be attached, printer 0 stays attached although
// the result is -1.
int printer_serial_attach_enabled()
{
    for (unsigned printer = 0; printer < 2; printer++) {
        if (serial_setting[printer] == 1 && printer_serial_attach(printer) < 0) {
            return -1;
        }
    }
    return 0;
}

// Closes the driver but leaves the device on the bus, so the next byte opens it again. Device 5,
// for example, is printer 1; other device numbers are ignored.
void printer_serial_close_unit(unsigned device)
{
    if (device == 4 || device == 5) {
        const unsigned printer = device - 4;
        if (serial_open[printer]) {
            driver_close(printer, 0);
            serial_open[printer] = false;
        }
    }
}

// Nothing is printed yet; a second byte before the strobe falls replaces the first.
void printer_userport_latch_byte(uint8_t byte)
{
    userport_data = byte;
}

void printer_userport_strobe_edge(int level)
{
    // Prints on the change from high to low. With 0x41 latched, the levels 1, 0, 0 print one byte:
    // the first 0 is the edge, and the second finds the strobe already low.
    if (userport_enabled && userport_strobe != 0 && level == 0) {
        if (!userport_open) {
            if (driver_open(PRINTER_USERPORT, 4) < 0) {
                log_write_error(serial_log, "Couldn't open the userport printer.");
                // A failed open switches the printer off, so that later strobes do not try and log
                // again. The level is stored before this early return too, to keep the edge
                // detection right.
                userport_enabled = 0;
                userport_strobe = level;
                return;
            }
            userport_open = true;
        }
        driver_putc(PRINTER_USERPORT, 4, userport_data);
        // Busy goes up and down within this call, after the driver has had the byte, giving the
        // computer a complete handshake pulse.
        if (userport_busy != nullptr) {
            userport_busy(1);
            userport_busy(0);
        }
    }
    // Followed even while the printer is disabled, so that after enabling the next edge is judged
    // against the line's true level.
    userport_strobe = level;
}

// Null switches the handshake off; bytes are still printed.
void printer_userport_set_busy_callback(void (*callback)(int busy))
{
    userport_busy = callback;
}

} // namespace ktr
