// User-port RS232. The transmit bit is sampled in the middle of each bit time of a character window and framed
// (start bit, 8 data bits least significant first, stop bit); a received byte is offered to the CIA whole and
// shown on the receive line over one character time, its start bit pulsing FLAG.
#include "media/rsuser.h"

#include "core/alarm.h"
#include "core/clkguard.h"
#include "core/cmdline.h"
#include "core/log.h"
#include "core/maincpu.h"
#include "core/resources.h"
#include "media/rs232dev.h"

#include <array>

namespace ktr {

namespace {

int enabled = 0;
int baud = 300;
int device = 0;
long clock_rate = 985248;
int char_cycles = 21111;
int bit_cycles = 2111;

int fd = -1;
uint8_t dtr = 4, rts = 2;
uint8_t tx_level = 1;
CLOCK tx_window = 0, tx_next = 0;
uint64_t tx_bits = ~0ull;
int tx_count = 0;
int rx_state = 0;
uint8_t rx_byte = 0;
CLOCK rx_start = 0;
std::array<uint8_t, 256> reversed{};
void (*start_bit_cb)() = nullptr;
void (*byte_cb)(uint8_t) = nullptr;
alarm *rs_alarm = nullptr;

void compute_timing()
{
    if (enabled && baud > 0) {
        char_cycles = static_cast<int>(clock_rate * 10 / baud);
        bit_cycles = char_cycles / 10;
    } else {
        char_cycles = 21111;
        bit_cycles = 2111;
    }
}

void close_device()
{
    if (fd >= 0) {
        rs232dev_close(fd);
    }
    fd = -1;
}

// While more than 9 bits are held: idle 1s before the start bit go, then a frame of 10 bits is taken.
void decode_frames()
{
    while (tx_count > 9) {
        while (tx_count > 9 && ((tx_bits >> (tx_count - 1)) & 1)) {
            tx_count--;
        }
        if (tx_count < 10) {
            return;
        }
        const int start = tx_count - 1;  // the oldest held bit, 0
        const bool stop = (tx_bits >> (start - 9)) & 1;
        if (stop) {
            uint8_t byte = 0;
            for (int i = 0; i < 8; i++) {
                byte |= static_cast<uint8_t>(((tx_bits >> (start - 1 - i)) & 1) << i);
            }
            if (fd >= 0) {
                rs232dev_putc(fd, byte);
            }
        } else {
            log_write_error(LOG_DEFAULT, "Frame error!");
        }
        tx_count -= 10;
    }
}

void hold_bit(uint8_t bit)
{
    tx_bits = (tx_bits << 1) | (bit & 1);
    if (++tx_count > 60) {
        tx_count = 60;  // older bits than a few frames cannot matter any more
    }
    decode_frames();
}

void sample_bits()
{
    if (tx_next == 0) {
        return;
    }
    // A character is ten samples, the last one the stop bit: the window closes right after it, so the start bit
    // of a character sent straight after opens the next one. (Sampling up to a whole character time would take an
    // eleventh sample from that start bit when the rounded bit time is short of a tenth of the character.)
    const CLOCK clk = maincpu_clock;
    const CLOCK end = tx_window + 9 * static_cast<CLOCK>(bit_cycles);
    while (tx_next <= end && tx_next <= clk) {
        hold_bit(tx_level);
        tx_next += static_cast<CLOCK>(bit_cycles);
    }
    if (tx_next > end) {
        tx_window = 0;
        tx_next = 0;
    }
}

void rs_alarm_callback(CLOCK offset, void *)
{
    const CLOCK due = maincpu_clock - offset;
    sample_bits();
    if (rx_state == 0) {
        uint8_t b = 0;
        if (fd >= 0 && rs232dev_getc(fd, &b) > 0) {
            rx_byte = b;
            rx_state = 1;
            rx_start = due;
            if (start_bit_cb != nullptr) {
                start_bit_cb();
            }
        }
        alarm_set(rs_alarm, maincpu_clock + static_cast<CLOCK>(char_cycles));
    } else {
        if (byte_cb != nullptr) {
            byte_cb(reversed[rx_byte]);
        }
        rx_state = 0;
        rx_start = 0;
        alarm_set(rs_alarm, maincpu_clock + static_cast<CLOCK>(char_cycles / 8));
    }
}

void clock_overflow(CLOCK amount, void *)
{
    for (CLOCK *c : {&tx_window, &rx_start, &tx_next}) {
        if (*c != 0) {
            *c -= amount;
        }
    }
}

int set_enable(int value, void *)
{
    const int on = value != 0;
    if (on && !enabled) {
        dtr = 4;
        rts = 2;
        fd = -1;
    } else if (!on && enabled) {
        close_device();
        if (rs_alarm != nullptr) {
            alarm_cancel(rs_alarm);
        }
    }
    enabled = on;
    compute_timing();
    return 0;
}

int set_baud(int value, void *)
{
    // A rate of 0 or below has no bit time.
    if (value <= 0) {
        return -1;
    }
    baud = value;
    compute_timing();
    return 0;
}

int set_device_number(int value, void *)
{
    if (value < 0 || value >= RS232_DEVICES) {
        return -1;
    }
    device = value;
    if (fd >= 0) {
        close_device();
        fd = rs232dev_open(device);
    }
    return 0;
}

const resource_int_decl settings[] = {
    {"RsUserEnable", 0, RES_EVENT_STRICT, 0, &enabled, set_enable, nullptr},
    {"RsUserBaud", 300, RES_EVENT_NO, 0, &baud, set_baud, nullptr},
    {"RsUserDev", 0, RES_EVENT_NO, 0, &device, set_device_number, nullptr},
    {},
};

const option_row options[] = {
    {"-rsuser", SET_RESOURCE, NO_ARG, nullptr, nullptr, "RsUserEnable", 1, 0, "Enable RS232 userport emulation"},
    {"+rsuser", SET_RESOURCE, NO_ARG, nullptr, nullptr, "RsUserEnable", 0, 0, "Disable RS232 userport emulation"},
    {"-rsuserbaud", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "RsUserBaud", 0, "<baud>",
     "Set the baud rate of the RS232 userport emulation."},
    {"-rsuserdev", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "RsUserDev", 0, "<0-3>",
     "Specify the RS232 device (0-3) for the userport"},
    {},
};

} // namespace

int rsuser_register_resources()
{
    return resource_declare_ints(settings);
}

int rsuser_register_options()
{
    return option_add_table(options);
}

void rsuser_module_init(long cycles_per_second, void (*start_bit)(), void (*byte_in)(uint8_t))
{
    // A machine brought up again has a new alarm queue and clock guard.
    static alarm_queue *queue = nullptr;
    if (rs_alarm == nullptr || queue != maincpu_alarm_queue) {
        queue = maincpu_alarm_queue;
        rs_alarm = alarm_create(maincpu_alarm_queue, "RSUser", rs_alarm_callback, nullptr);
        clock_guard_add_hook(maincpu_clock_guard, clock_overflow, nullptr);
    }
    clock_rate = cycles_per_second;
    start_bit_cb = start_bit;
    byte_cb = byte_in;
    compute_timing();
    for (unsigned i = 0; i < 256; i++) {
        uint8_t r = 0;
        for (int b = 0; b < 8; b++) {
            r |= static_cast<uint8_t>(((i >> b) & 1) << (7 - b));
        }
        reversed[i] = r;
    }
    dtr = 4;
    rts = 2;
    tx_bits = ~0ull;
    tx_count = 0;
    fd = -1;
}

void rsuser_module_reset()
{
    rx_state = 0;
    rx_start = 0;
    tx_window = 0;
    tx_next = 0;
    close_device();
    if (rs_alarm != nullptr) {
        alarm_cancel(rs_alarm);
    }
}

void rsuser_module_shutdown()
{
    close_device();
    rs_alarm = nullptr;  // freed with the main alarm queue
}

bool rsuser_enabled()
{
    return enabled != 0;
}

uint8_t rsuser_set_control_lines(uint8_t value)
{
    if (enabled && !(value & 0x04) && dtr == 4) {
        rx_state = 0;
        rx_start = 0;
        tx_window = 0;
        tx_next = 0;
        close_device();
        fd = rs232dev_open(device);
        alarm_set(rs_alarm, maincpu_clock + static_cast<CLOCK>(char_cycles / 8));
    }
    dtr = value & 0x04;
    rts = value & 0x02;
    return rts;
}

void rsuser_store_txd(uint8_t bit)
{
    if (fd < 0 || baud > 2400) {
        tx_window = 0;
        tx_next = 0;
        return;
    }
    sample_bits();
    tx_level = bit & 1;
    if (tx_window == 0 && tx_level == 0) {
        tx_window = maincpu_clock + static_cast<CLOCK>(bit_cycles / 2);
        tx_next = tx_window;
    }
}

void rsuser_shift_out_byte(uint8_t byte)
{
    for (int i = 7; i >= 0; i--) {
        hold_bit(static_cast<uint8_t>((byte >> i) & 1));
    }
}

uint8_t rsuser_get_status_lines()
{
    uint8_t rxd = 1;
    if (rx_start != 0) {
        const CLOCK n = (maincpu_clock - rx_start) / static_cast<CLOCK>(bit_cycles);
        rxd = n == 0 ? 0 : n <= 8 ? (rx_byte >> (n - 1)) & 1 : 1;
    }
    return static_cast<uint8_t>(0xAE | rxd | 0x40 | (baud <= 2400 ? 0x10 : 0x00));
}

int rsuser_cycles_per_char()
{
    return char_cycles;
}

int rsuser_cycles_per_bit()
{
    return bit_cycles;
}

} // namespace ktr
