// Real serial device without a cable library: nothing is ever open, every transfer fails as on a dead cable.
#include "media/realdevice.h"

#include "core/log.h"

namespace ktr {

namespace {

log_handle realdevice_log = LOG_DEFAULT;

} // namespace

void realdevice_init()
{
    realdevice_log = log_new_handle("Real Device");
}

int realdevice_enable()
{
    log_write_message(realdevice_log, "Real device emulation is not available!");
    return -1;
}

void realdevice_disable() {}

void realdevice_reset() {}

int opencbm_loaded()
{
    return 0;
}

void realdevice_open(unsigned, uint8_t, serial_set_status_func) {}
void realdevice_close(unsigned, uint8_t, serial_set_status_func) {}
void realdevice_listen(unsigned, uint8_t, serial_set_status_func) {}
void realdevice_talk(unsigned, uint8_t, serial_set_status_func) {}
void realdevice_unlisten(unsigned, uint8_t, serial_set_status_func) {}
void realdevice_untalk(unsigned, uint8_t, serial_set_status_func) {}

void realdevice_write(unsigned, uint8_t, uint8_t, serial_set_status_func st)
{
    st(SERIAL_STATUS_WRITE_ABSENT);
}

uint8_t realdevice_read(unsigned, uint8_t, serial_set_status_func st)
{
    st(SERIAL_STATUS_TIMEOUT_READ);
    return 0;
}

} // namespace ktr
