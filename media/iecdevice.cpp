// IEC device emulation: per device a small state machine on the emulated ATN, CLK and DATA lines that receives
// the bytes under ATN and as listener, sends as talker, and hands every decoded event to the bus operations.
#include "media/iecdevice.h"

#include "core/clkguard.h"
#include "core/cmdline.h"
#include "core/maincpu.h"
#include "core/resources.h"
#include "media/serial.h"

namespace ktr {

namespace {

// Keeps one record per device number and, on each pass of iecdevice_run_bus, lets an enabled
// device read the lines, answer on them and take at most one step of its state machine. A falling
// ATN starts run_receive on a new command sequence. When ATN rises, end_atn_sequence turns the
// collected command bytes into a bus operation and leaves the device as listener (run_receive goes
// on), as talker (run_send takes over) or idle. Results come back through the shared stored_status
// and are kept per channel, where a non-zero status ends or refuses the transfer. Nothing
// remembers a missed edge, so passes must come often enough to see each line change.
constexpr std::uint8_t FLAG_ATN = 0x80;
constexpr std::uint8_t FLAG_LISTENER = 0x40;
constexpr std::uint8_t FLAG_TALKER = 0x20;

constexpr std::uint8_t LINE_ATN = 0x80;
constexpr std::uint8_t LINE_CLK = 0x04;
constexpr std::uint8_t LINE_DATA = 0x01;

// A set bit releases a line here: bit 7 stands for DATA and bit 6 for CLK. Pulling one line
// therefore releases the other in the same call, which run_send uses to put out a data bit and the
// clock together.
constexpr std::uint8_t RELEASE_BOTH = 0xC0;
constexpr std::uint8_t PULL_DATA = 0x40;
constexpr std::uint8_t PULL_CLK = 0x80;
constexpr std::uint8_t PULL_BOTH = 0x00;

constexpr unsigned DEVICES = 16;

struct iec_device {
    bool enabled = false;
    std::uint8_t data = 0;
    // The numbers mean different things to run_receive and run_send, so whoever changes the role
    // must also set a state that fits it.
    std::uint8_t state = 0;
    std::uint8_t flags = 0;
    // 0 in primary or secondary means that the byte has not come yet; byte_complete fills the
    // first one that is still 0.
    std::uint8_t primary = 0;
    std::uint8_t secondary = 0;
    std::uint8_t previous_secondary = 0;
    // Indexed by the low four bits of the secondary address; 0 lets the transfer go on.
    std::uint8_t channel_status[16] = {};
    // An absolute clock value, not a duration.
    CLOCK timer = 0;
};

iec_device devices[DEVICES];
iecdevice_bus_hooks hooks;
bool initialised = false;
int setting[DEVICES] = {};
double clock_scale = 1.0;
// The status callback gets nothing but the status byte, so the result passes through this variable
// and operate copies it to the right channel.
std::uint8_t stored_status = 0;

void store_status(std::uint8_t status)
{
    stored_status = status;
}

// Rounds to the nearest whole cycle: at 985248 cycles per second, 60 microseconds give 59.11, and
// with 0.5 added the cut leaves 59.
CLOCK cycles(unsigned microseconds)
{
    return static_cast<CLOCK>(static_cast<int>(microseconds * clock_scale + 0.5));
}

void drive(unsigned device, std::uint8_t lines)
{
    if (hooks.drive_lines != nullptr) {
        hooks.drive_lines(device, lines);
    }
}

// Without a hook all lines read high, so ATN is never seen low and no device wakes up.
std::uint8_t bus_lines()
{
    return hooks.read_lines != nullptr ? hooks.read_lines() : 0xFF;
}

// The clock guard keeps clocks and timers far from wrapping, so a plain comparison holds.
bool reached(CLOCK clk, CLOCK timer)
{
    return clk >= timer;
}

void clear_channels(iec_device &d)
{
    for (unsigned ch = 0; ch < 15; ++ch) {
        d.channel_status[ch] = 0;
    }
}

// Operations that take the channel's status in and leave the new one there.
enum class bus_op { open, close, listen, talk, unlisten, untalk, write, read };

// Open and close begin with a clean status, while the other operations begin with what the channel
// had before. If the bus call never reports, that starting value is what is stored again.
// Secondary 0x6F, for example, uses channel 15.
std::uint8_t operate(unsigned device, iec_device &d, bus_op op, std::uint8_t secondary, std::uint8_t data = 0)
{
    const unsigned channel = secondary & 0x0F;
    stored_status = (op == bus_op::open || op == bus_op::close) ? 0 : d.channel_status[channel];
    std::uint8_t result = 0;
    switch (op) {
    case bus_op::open: serial_bus_open(device, secondary, store_status); break;
    case bus_op::close: serial_bus_close(device, secondary, store_status); break;
    case bus_op::listen: serial_bus_listen(device, secondary, store_status); break;
    case bus_op::talk: serial_bus_talk(device, secondary, store_status); break;
    case bus_op::unlisten: serial_bus_unlisten(device, secondary, store_status); break;
    case bus_op::untalk: serial_bus_untalk(device, secondary, store_status); break;
    case bus_op::write: serial_bus_write(device, secondary, data, store_status); break;
    case bus_op::read: result = serial_bus_read(device, secondary, store_status); break;
    }
    d.channel_status[channel] = stored_status;
    return result;
}

// ATN released: what the sequence addressed to this device asked for.
void end_atn_sequence(unsigned device, iec_device &d)
{
    d.flags &= static_cast<std::uint8_t>(~FLAG_ATN);
    const std::uint8_t p = d.primary;
    const std::uint8_t s = d.secondary;
    // Device 8 is told to listen by 0x28 and to talk by 0x48. The high half of the secondary then
    // picks the operation, so 0x28 followed by 0xF2 opens channel 2.
    const bool listen = p == 0x20 + device;
    const bool talk = p == 0x40 + device;
    if (listen || talk) {
        switch (s & 0xF0) {
        case 0x60: operate(device, d, listen ? bus_op::listen : bus_op::talk, s); break;
        case 0xE0: operate(device, d, bus_op::close, s); break;
        case 0xF0: operate(device, d, bus_op::open, s); break;
        default: break;
        }
        if (listen) {
            d.flags &= static_cast<std::uint8_t>(~FLAG_TALKER);
            // Only a channel whose operation left status 0 makes the device a listener. State 1
            // first waits for CLK to go low, so that a CLK still high from before is not taken as
            // the sender being ready.
            if (d.channel_status[s & 0x0F] == 0) {
                d.flags |= FLAG_LISTENER;
                d.state = 1;
            }
            drive(device, PULL_DATA);
        } else {
            d.flags = static_cast<std::uint8_t>((d.flags | FLAG_TALKER) & ~FLAG_LISTENER);
            d.state = 0;
        }
    } else if (p == 0x3F && (d.flags & FLAG_LISTENER)) {
        // The unlisten and untalk bytes come without a secondary address, so the operation needs
        // the one saved when ATN fell. They are broadcast to the whole bus, hence the check that
        // this device really has the role.
        d.flags &= static_cast<std::uint8_t>(~FLAG_LISTENER);
        operate(device, d, bus_op::unlisten, d.previous_secondary);
    } else if (p == 0x5F && (d.flags & FLAG_TALKER)) {
        operate(device, d, bus_op::untalk, d.previous_secondary);
        d.flags &= static_cast<std::uint8_t>(~FLAG_TALKER);
    }
    // Also undoes the DATA pull above when the channel refused to listen; otherwise a device
    // without a role would hold the bus.
    if ((d.flags & (FLAG_LISTENER | FLAG_TALKER)) == 0) {
        drive(device, RELEASE_BOTH);
    }
}

// Called once the eighth bit is in and CLK is low again. Pulling DATA is the acknowledge, and
// state 2 then waits for the next byte.
void byte_complete(unsigned device, iec_device &d)
{
    if (d.flags & FLAG_ATN) {
        if (d.primary == 0) {
            d.primary = d.data;
        } else if (d.secondary == 0) {
            d.secondary = d.data;
        }
        // Bit 4 is set in 0x3F and 0x5F, which concern every device; otherwise the low four bits
        // must be the own number. Any other device stays silent in state 22 until the next fall of
        // ATN.
        if ((d.primary & 0x10) || (d.primary & 0x0F) == device) {
            drive(device, PULL_DATA);
            d.state = 2;
        } else {
            d.state = 22;
        }
        return;
    }
    operate(device, d, bus_op::write, d.secondary, d.data);
    if (d.channel_status[d.secondary & 0x0F] == 0) {
        drive(device, PULL_DATA);
        d.state = 2;
    } else {
        // DATA has been released since state 2, so a refused byte is simply left without an
        // acknowledge.
        d.state = 22;
    }
}

// States 0 to 5 bring the two sides together, 6 to 21 take in eight bits, and 22 ignores the
// lines. Even states from 6 to 20 wait for CLK high and sample, odd ones wait for CLK low.
void run_receive(unsigned device, iec_device &d, std::uint8_t lines, CLOCK clk)
{
    const bool clk_high = (lines & LINE_CLK) != 0;
    const unsigned st = d.state;
    if (st >= 6 && st <= 20 && (st & 1) == 0) {
        if (clk_high) {
            const unsigned bit = (st - 6) / 2;
            // Bits arrive lowest first: state 6 fills bit 0, state 10 bit 2 and state 20 bit 7.
            // LINE_DATA is bit 0, so the masked line can be shifted straight into place.
            d.data = static_cast<std::uint8_t>((d.data & ~(1u << bit)) | ((lines & LINE_DATA) << bit));
            d.state++;
        }
        return;
    }
    if (st >= 7 && st <= 19) {
        if (!clk_high) {
            d.state++;
        }
        return;
    }
    switch (st) {
    case 0:
        if (reached(clk, d.timer)) {
            d.state = 1;
        }
        break;
    case 1:
        if (!clk_high) {
            d.state = 2;
        }
        break;
    case 2:
        if (clk_high) {
            // CLK high says the sender is ready, and releasing DATA answers that this device is
            // too. How soon CLK falls again tells an ordinary byte from the last one.
            drive(device, RELEASE_BOTH);
            d.timer = clk + cycles(200);
            d.state = 3;
        }
        break;
    case 3:
        if (!clk_high) {
            // CLK fell within 200 microseconds, so the bits follow at once. If it stays high
            // longer outside ATN, the sender is marking its last byte, which is confirmed by a 60
            // microsecond pulse on DATA.
            d.state = 6;
        } else if (!(d.flags & FLAG_ATN) && reached(clk, d.timer)) {
            drive(device, PULL_DATA);
            d.timer = clk + cycles(60);
            d.state = 4;
        }
        break;
    case 4:
        if (reached(clk, d.timer)) {
            drive(device, RELEASE_BOTH);
            d.state = 5;
        }
        break;
    case 5:
        if (!clk_high) {
            d.state = 6;
        }
        break;
    case 21:
        if (!clk_high) {
            byte_complete(device, d);
        }
        break;
    default: break; // 22: the rest of the sequence is not for this device
    }
}

// The talker has a byte ready and the listener is ready for it.
void fetch_byte(unsigned device, iec_device &d, CLOCK clk)
{
    // The read also updates the channel status, which has to be looked at afterwards: end of file
    // comes together with a byte that is still valid and must be sent.
    d.data = operate(device, d, bus_op::read, d.secondary);
    const std::uint8_t status = d.channel_status[d.secondary & 0x0F];
    if (status == 0) {
        d.state = 6;
        // A timer equal to the current clock has already run out, so the first bit goes out on the
        // next pass.
        d.timer = clk;
    } else if (status == SERIAL_STATUS_EOF) {
        // No bit is sent yet. The silence tells the listener that this is the last byte, and
        // states 4 and 5 wait for its answering pulse on DATA.
        d.state = 4;
    } else {
        d.flags &= static_cast<std::uint8_t>(~FLAG_TALKER);
    }
}

// Two states serve each bit, 60 microseconds apiece: the even one sets DATA while CLK is low, the
// odd one raises CLK so that the listener can sample.
void run_send(unsigned device, iec_device &d, std::uint8_t lines, CLOCK clk)
{
    const bool data_high = (lines & LINE_DATA) != 0;
    const unsigned st = d.state;
    if (st >= 6 && st <= 21) {
        if (!reached(clk, d.timer)) {
            return;
        }
        if ((st & 1) == 0) {
            // A 1 leaves DATA released and a 0 pulls it. For the byte 0x05, state 6 drives
            // PULL_CLK, state 8 PULL_BOTH and state 10 PULL_CLK again.
            drive(device, ((d.data >> ((st - 6) / 2)) & 1) ? PULL_CLK : PULL_BOTH);
        } else {
            // Only CLK may change here, so DATA is driven again as it is read from the bus.
            drive(device, data_high ? RELEASE_BOTH : PULL_DATA);
        }
        d.timer = clk + cycles(60);
        d.state++;
        return;
    }
    switch (st) {
    case 0:
        if ((lines & LINE_CLK) != 0) {
            drive(device, PULL_CLK);
            d.timer = clk + cycles(80);
            d.state = 1;
        }
        break;
    case 1:
        if (reached(clk, d.timer)) {
            drive(device, RELEASE_BOTH);
            d.state = 3;
        } else if (data_high) {
            fetch_byte(device, d, clk);
        }
        break;
    case 3:
        if (data_high) {
            fetch_byte(device, d, clk);
        }
        break;
    case 4:
        if (!data_high) {
            d.state = 5;
        }
        break;
    case 5:
        if (data_high) {
            d.state = 6;
            d.timer = clk;
        }
        break;
    case 22:
        if (reached(clk, d.timer)) {
            // The byte is out: CLK goes low, and DATA is released so that the listener can pull it
            // as acknowledge within 1000 microseconds.
            drive(device, PULL_CLK);
            d.timer = clk + cycles(1000);
            d.state = 23;
        }
        break;
    case 23:
        if (!data_high) {
            // The end-of-file status has stayed in the channel since fetch_byte, so the talker
            // role ends only after the last byte is acknowledged.
            std::uint8_t &status = d.channel_status[d.secondary & 0x0F];
            if (status == SERIAL_STATUS_EOF) {
                status = 0;
                d.flags &= static_cast<std::uint8_t>(~FLAG_TALKER);
                drive(device, RELEASE_BOTH);
            } else {
                d.state = 1;
                // The run-out timer makes state 1 release CLK on the next pass, which offers the
                // following byte.
                d.timer = clk;
            }
        } else if (reached(clk, d.timer)) {
            // No acknowledge in time: both lines are let go for 100 microseconds, then CLK is
            // pulled again and state 25 waits for DATA without a limit.
            drive(device, RELEASE_BOTH);
            d.timer = clk + cycles(100);
            d.state = 24;
        }
        break;
    case 24:
        if (reached(clk, d.timer)) {
            drive(device, PULL_CLK);
            d.state = 25;
        }
        break;
    case 25:
        if (!data_high) {
            d.state = 1;
            d.timer = clk;
        }
        break;
    default: break; // 2 waits for nothing
    }
}

// While ATN is low the device receives, even if it is a talker. The role flags survive the fall of
// ATN, because end_atn_sequence must still know which role an unlisten or untalk ends.
void run_device(unsigned device, iec_device &d, CLOCK clk)
{
    const std::uint8_t lines = bus_lines();
    const bool atn_low = (lines & LINE_ATN) == 0;
    if (atn_low && !(d.flags & FLAG_ATN)) {
        d.state = 0;
        d.flags |= FLAG_ATN;
        // Must be saved before secondary is cleared, since unlisten and untalk use it.
        d.previous_secondary = d.secondary;
        d.primary = 0;
        d.secondary = 0;
        d.timer = clk + cycles(100);
        drive(device, PULL_DATA);
    } else if (!atn_low && (d.flags & FLAG_ATN)) {
        end_atn_sequence(device, d);
    }
    // The state machines see the lines as they are after this device's own answer.
    const std::uint8_t now = bus_lines();
    if (d.flags & (FLAG_ATN | FLAG_LISTENER)) {
        run_receive(device, d, now, clk);
    } else if (d.flags & FLAG_TALKER) {
        run_send(device, d, now, clk);
    }
}

bool settable(unsigned device)
{
    return device == 4 || device == 5 || (device >= 8 && device <= 11);
}

// The device number travels inside the pointer-sized parameter; nothing is pointed to.
int set_setting(int value, void *param)
{
    return iecdevice_set_enabled(value, static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(param)));
}

#define IECDEVICE_ROW(n)                                                                                             \
    {"IECDevice" #n, 0, RES_EVENT_SAME, 0, &setting[n], set_setting, reinterpret_cast<void *>(std::uintptr_t{n})}

const resource_int_decl settings[] = {
    IECDEVICE_ROW(4), IECDEVICE_ROW(5), IECDEVICE_ROW(8), IECDEVICE_ROW(9), IECDEVICE_ROW(10), IECDEVICE_ROW(11), {},
};
#undef IECDEVICE_ROW

#define IECDEVICE_OPTIONS(n)                                                                                         \
    {"-iecdevice" #n, SET_RESOURCE, NO_ARG, nullptr, nullptr, "IECDevice" #n, 1, 0,                                  \
     "Enable IEC device emulation for device #" #n},                                                                 \
        {"+iecdevice" #n, SET_RESOURCE, NO_ARG, nullptr, nullptr, "IECDevice" #n, 0, 0,                              \
         "Disable IEC device emulation for device #" #n}

const option_row options[] = {
    IECDEVICE_OPTIONS(4), IECDEVICE_OPTIONS(5),  IECDEVICE_OPTIONS(8),
    IECDEVICE_OPTIONS(9), IECDEVICE_OPTIONS(10), IECDEVICE_OPTIONS(11),
    {},
};
#undef IECDEVICE_OPTIONS

} // namespace

void iecdevice_install_bus_hooks(const iecdevice_bus_hooks &h)
{
    hooks = h;
}

int iecdevice_register_resources()
{
    return resource_declare_ints(settings);
}

int iecdevice_register_options()
{
    return option_add_table(options);
}

// Before iecdevice_init the value is only stored and the enable call does nothing; init then
// enables each device whose setting is non-zero.
int iecdevice_set_enabled(int value, unsigned device)
{
    if (!settable(device)) {
        return -1;
    }
    setting[device] = value;
    if (value) {
        iecdevice_enable_unit(device);
    } else {
        iecdevice_disable_unit(device);
    }
    if (hooks.set_present != nullptr) {
        hooks.set_present(device, value ? 1 : 0);
    }
    return 0;
}

void iecdevice_init()
{
    // A machine brought up again has a new clock guard.
    static clock_guard *guard = nullptr;
    if (maincpu_clock_guard != nullptr && guard != maincpu_clock_guard) {
        guard = maincpu_clock_guard;
        clock_guard_add_hook(guard, [](CLOCK amount, void *) { iecdevice_clock_overflow(amount); }, nullptr);
    }
    // Clearing the enabled marks first lets iecdevice_enable_unit below set up each record anew
    // instead of returning early.
    for (unsigned i = 0; i < DEVICES; ++i) {
        devices[i].enabled = false;
        drive(i, RELEASE_BOTH);
    }
    // Has to precede the loop, because iecdevice_enable_unit does nothing while this is false.
    initialised = true;
    for (unsigned i = 0; i < DEVICES; ++i) {
        if (setting[i]) {
            iecdevice_enable_unit(i);
        }
    }
}

// The state is left alone: with no flags set neither machine runs, and the first low ATN sets it
// to 0.
void iecdevice_enable_unit(unsigned device)
{
    if (!initialised || device >= DEVICES || devices[device].enabled) {
        return;
    }
    iec_device &d = devices[device];
    d.enabled = true;
    d.timer = 0;
    d.flags = 0;
    clear_channels(d);
}

void iecdevice_disable_unit(unsigned device)
{
    if (!initialised || device >= DEVICES || !devices[device].enabled) {
        return;
    }
    // A disabled device is skipped by later passes, so it could no longer let go of a line it
    // still held.
    drive(device, RELEASE_BOTH);
    devices[device].enabled = false;
    devices[device].timer = 0;
}

void iecdevice_reset()
{
    for (unsigned i = 0; i < DEVICES; ++i) {
        iec_device &d = devices[i];
        if (d.enabled) {
            drive(i, RELEASE_BOTH);
            d.flags = 0;
            d.timer = 0;
            clear_channels(d);
        }
    }
}

// Turns the rate into cycles per microsecond, 985248 into 0.985248. Timers already running keep
// their old length.
void iecdevice_set_clock_rate(long cycles_per_second)
{
    clock_scale = static_cast<double>(cycles_per_second) / 1000000.0;
}

// Timers are absolute, so they go back by the same amount as the clock. 0 stands for no timer and
// is left alone.
void iecdevice_clock_overflow(CLOCK amount)
{
    for (iec_device &d : devices) {
        if (d.timer != 0) {
            d.timer -= amount;
        }
    }
}

// Devices run in ascending order and each reads the lines afresh, so a later one sees what an
// earlier one has just driven.
void iecdevice_run_bus(CLOCK clk)
{
    for (unsigned i = 0; i < DEVICES; ++i) {
        if (devices[i].enabled) {
            run_device(i, devices[i], clk);
        }
    }
}

} // namespace ktr
