// Ethernet cartridge: settings, options, plugging the CS8900a in and out with its host adapter, and the
// port decoding of the plain and the RR-Net variant.
#include "cart/ethernetcart.h"

#include <cstring>

#include "cart/expport.h"
#include "cart/cartridge.h"
#include "cart/cs8900.h"
#include "cart/mmc64.h"
#include "core/cmdline.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/resources.h"
#include "host/rawnet.h"

namespace ktr {

namespace {

// Ties the chip's life to the settings: switching on allocates the chip and opens the host
// adapter, switching off undoes both. Settings may be applied before tfe_module_init(), so start()
// then only notes the request and the init carries it out. A failure to start marks the layer
// disabled, after which set_active() ignores requests. Port accesses are first matched against the
// address range by tfe_reads_at() or tfe_stores_at(), then translated by chip_offset() for the
// RR-Net variant.
struct tfe_state {
    int active = 0;
    int as_rr = 0;
    int disabled = 0;
    char *interface = nullptr;
    bool start_deferred = false;
    bool initialised = false;
    bool library_at_init = true;
    log_handle log = LOG_DEFAULT;
};
tfe_state tfe;

void mark_unusable()
{
    tfe.active = 0;
    tfe.disabled = 1;
}

int start()
{
    // Reports success although nothing is open yet, so the setting stays on until
    // tfe_module_init() makes the real attempt.
    if (!tfe.initialised) {
        tfe.start_deferred = true;
        return 0;
    }
    cs8900_activate(tfe.log);
    // The chip is allocated before the adapter is opened and reset after it, as the reset also
    // calls the host layer. If opening fails the chip is freed again, leaving no half-started
    // state.
    if (tfearch_open_adapter(tfe.interface != nullptr ? tfe.interface : "")) {
        cs8900_reset();
        return 0;
    }
    cs8900_deactivate();
    mark_unusable();
    return -1;
}

void stop()
{
    // A start still waiting has opened nothing, so cancelling the request is enough.
    if (tfe.start_deferred) {
        tfe.start_deferred = false;
        return;
    }
    if (cs8900_present()) {
        tfearch_close_adapter();
        cs8900_deactivate();
    }
}

int set_active(int value, void *)
{
    // Reports success without a change, so a stored setting doesn't fail where the layer can't be
    // used.
    if (tfe.disabled) {
        return 0;
    }
    const int on = value != 0 ? 1 : 0;
    if (on && !tfe.active) {
        // Set before start(), which clears it again through mark_unusable() if the adapter can't
        // be opened.
        tfe.active = 1;
        if (start() < 0) {
            return -1;
        }
    } else if (!on && tfe.active) {
        tfe.active = 0;
        stop();
    }
    return 0;
}

int set_as_rr(int value, void *)
{
    const int rr = value != 0 ? 1 : 0;
    if (tfe.disabled || rr == tfe.as_rr) {
        return 0;
    }
    tfe.as_rr = rr;
    // The ports move when the variant changes, so the chip starts afresh; while it isn't present
    // this does nothing.
    cs8900_reset();
    return 0;
}

// The module marks the layer unusable itself; a value given from outside changes nothing.
int set_disabled(int, void *)
{
    return 0;
}

int set_interface(const char *name, void *)
{
    const char *next = name != nullptr ? name : "";
    if (tfe.interface != nullptr && std::strcmp(tfe.interface, next) == 0) {
        return 0;
    }
    util_replace_string(&tfe.interface, next);
    // An open adapter keeps the old name, so it is closed and opened again. Before the module is
    // initialised the pair just cancels and renews the waiting start.
    if (tfe.active) {
        stop();
        if (start() < 0) {
            return -1;
        }
        cs8900_reset();
    }
    return 0;
}

const resource_string_decl string_settings[] = {
    {"ETHERNET_INTERFACE", "", RES_EVENT_NO, nullptr, &tfe.interface, set_interface, nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
};

const resource_int_decl int_settings[] = {
    {"ETHERNET_ACTIVE", 0, RES_EVENT_STRICT, 0, &tfe.active, set_active, nullptr},
    {"ETHERNET_AS_RR", 0, RES_EVENT_NO, 0, &tfe.as_rr, set_as_rr, nullptr},
    {"ETHERNET_DISABLED", 0, RES_EVENT_NO, 0, &tfe.disabled, set_disabled, nullptr},
    {nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
};

const option_row tfe_options[] = {
    {"-tfe", SET_RESOURCE, NO_ARG, nullptr, nullptr, "ETHERNET_ACTIVE", 1, {},
     "Enable the TFE (\"The Final Ethernet\") unit"},
    {"+tfe", SET_RESOURCE, NO_ARG, nullptr, nullptr, "ETHERNET_ACTIVE", 0, {},
     "Disable the TFE (\"The Final Ethernet\") unit"},
    {"-tfeif", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "ETHERNET_INTERFACE", {}, "<name>",
     "Set the system ethernet interface for TFE emulation"},
    {"-tferrnet", SET_RESOURCE, NO_ARG, nullptr, nullptr, "ETHERNET_AS_RR", 1, {},
     "Enable RRNet mode of TFE emulation"},
    {"+tferrnet", SET_RESOURCE, NO_ARG, nullptr, nullptr, "ETHERNET_AS_RR", 0, {},
     "Disable RRNet mode of TFE emulation"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, {}, {}, {}},
};

// RR-Net wiring: the first two offsets belong to the Retro Replay, the others have their ports swapped.
int chip_offset(std::uint16_t offset)
{
    offset &= 15;
    // Flipping bit 3 swaps the two halves: offset 2 reaches the PacketPage pointer at 10, 4 its
    // data at 12, and 8 the frame data at 0.
    return tfe.as_rr ? offset ^ 8 : offset;
}

} // namespace

int tfe_register_resources()
{
    if (resource_declare_strings(string_settings) < 0 || resource_declare_ints(int_settings) < 0) {
        return -1;
    }
    return 0;
}

int tfe_register_options()
{
    return option_add_table(tfe_options);
}

void tfe_module_init()
{
    if (!tfe.initialised) {
        tfe.log = log_new_handle("TFE");
        // Must be set before the start() below, which would otherwise put itself off again.
        tfe.initialised = true;
    }
    // On failure this also clears active, so a waiting start is dropped below.
    if (tfe.library_at_init && !tfearch_init()) {
        mark_unusable();
    }
    if (tfe.start_deferred) {
        tfe.start_deferred = false;
        if (tfe.active && !tfe.disabled && start() < 0) {
            mark_unusable();
        }
    }
}

void tfe_want_library_at_init(bool wanted)
{
    // Read by tfe_module_init(), so it has to be set before that call.
    tfe.library_at_init = wanted;
}

void tfe_free_at_exit()
{
    // Closes the adapter or cancels a waiting start before the interface name is released.
    stop();
    tfe.active = 0;
    util_replace_string(&tfe.interface, nullptr);
}

bool tfe_enabled()
{
    // The setting alone isn't enough: during a deferred start it is on while no chip exists.
    return tfe.active && cs8900_present();
}

bool tfe_as_rr_net()
{
    return tfe_enabled() && tfe.as_rr;
}

namespace {

// RR-Net behind the MMC64: the clock port's 16-byte block from its base, while the port is enabled.
bool in_clock_port(std::uint16_t addr)
{
    const int base = mmc64_clockport_base();
    // With a base of $DE00 the block is $DE00 to $DE0F.
    return mmc64_clockport_enabled() && addr >= base && addr <= (base | 0x0F);
}

} // namespace

bool tfe_reads_at(std::uint16_t addr)
{
    if (!tfe_enabled()) {
        return false;
    }
    if (!tfe.as_rr) {
        // The plain cartridge fills the page, and tfe_read_io() keeps the low four bits, so $DE14
        // reads the same port as $DE04.
        return addr >= 0xDE00 && addr <= 0xDEFF;
    }
    if (mmc64_enabled()) {
        return in_clock_port(addr);
    }
    return addr >= 0xDE00 && addr <= 0xDE0F;
}

bool tfe_stores_at(std::uint16_t addr)
{
    if (!tfe_enabled()) {
        return false;
    }
    if (tfe.as_rr && mmc64_enabled()) {
        return in_clock_port(addr);
    }
    return addr >= 0xDE00 && addr <= 0xDEFF;
}

std::uint8_t tfe_read_io(std::uint16_t offset)
{
    offset &= 15;
    // These offsets return before the I/O source is set, so the read isn't claimed for this
    // cartridge.
    if (tfe.as_rr && offset < 2) {
        return 0;
    }
    cart_machine.set_io_source(IO_SOURCE_TFE);
    return cs8900_read(chip_offset(offset));
}

void tfe_write_io(std::uint16_t offset, std::uint8_t byte)
{
    offset &= 15;
    if (tfe.as_rr && offset < 2) {
        return;
    }
    cs8900_store(chip_offset(offset), byte);
}

int tfe_open_adapter_list()
{
    if (!TfeEnumAdapterOpen()) {
        tfe.disabled = 1;
        return 0;
    }
    return 1;
}

int tfe_next_adapter(char **name, char **description)
{
    return tfearch_next_adapter(name, description);
}

int tfe_close_adapter_list()
{
    return tfearch_close_adapter_list();
}

} // namespace ktr
