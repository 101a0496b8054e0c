// Fuzz target: a printer's byte stream. The first byte chooses the driver ("ascii", "mps803", "nl10") and
// the output ("text", to /dev/null, or "graphics", page pictures in the private folder); the rest goes to
// printer #4 as the serial bus delivers it, then a form feed, and the printers are started afresh.
#include "tests/fuzz/fuzz_targets.h"

#include <algorithm>

#include "core/resources.h"
#include "media/printer.h"
#include "media/serial.h"
#include "tests/fuzz/fuzz_support.h"

namespace ktr {

namespace {

void printers_afresh()
{
    printer_module_shutdown();
    printer_output_graphics_register();
    printer_output_text_register();
    printer_driver_ascii_register();
    printer_driver_mps803_register();
    printer_driver_nl10_register();
    printer_module_init();
}

} // namespace

int fuzz_printer(const uint8_t *data, size_t size)
{
    if (!fuzz::machine_up() || size == 0) {
        return 0;
    }
    static const char *const drivers[] = {"ascii", "mps803", "nl10"};
    const bool graphics = (data[0] & 4) != 0;
    resource_assign_int("Printer4", 0);
    resource_assign_string("Printer4Driver", drivers[(data[0] & 3) % 3]);
    resource_assign_string("Printer4Output", graphics ? "graphics" : "text");
    resource_assign_int("Printer4TextDevice", 0);
    // Pages are large (an NL-10 page is 7.7 MB of text): the text goes nowhere, and a short stream keeps the
    // pictures few.
    resource_assign_string("PrinterTextDevice1", graphics ? (fuzz::folder() + "/page").c_str() : "/dev/null");
    resource_assign_int("Printer4", 1);
    const unsigned secondary = (data[0] >> 3) & 7;
    if (serial_device_entry *e = serial_get_device_entry(4); e != nullptr && e->openf != nullptr) {
        if (e->openf(nullptr, nullptr, 0, secondary, nullptr) == 0) {
            for (size_t i = 1; i < std::min<size_t>(size, 2048); i++) {
                e->putf(nullptr, data[i], secondary);
            }
            e->closef(nullptr, secondary);
        }
    }
    printer_send_formfeed(0);
    resource_assign_int("Printer4", 0);
    printers_afresh();
    return 0;
}

} // namespace ktr
