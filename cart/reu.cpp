// RAM expansion unit: registers, the DMA controller that halts the processor while it moves bytes,
// the image file, the settings and options, and the snapshot module.
#include "cart/reu.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "cart/cart_cpu.h"
#include "cart/cartridge.h"
#include "cart/expansion_ram.h"
#include "core/cmdline.h"
#include "core/interrupt.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/maincpu.h"
#include "core/resources.h"
#include "core/snapshot.h"
#include "core/snapshot_fields.h"
#include "core/util.h"
#include "vicii/vicii.h"

namespace ktr {

namespace {

// Also the name under which reu_snapshot_read looks the module up, so a changed string would leave
// existing snapshots without a match.
constexpr const char *SNAP_MODULE = "REU1764";

enum : int {
    REG_STATUS = 0,
    REG_COMMAND = 1,
    REG_C64_LO = 2,
    REG_C64_HI = 3,
    REG_REU_LO = 4,
    REG_REU_HI = 5,
    REG_BANK = 6,
    REG_LEN_LO = 7,
    REG_LEN_HI = 8,
    REG_IRQ_MASK = 9,
    REG_CONTROL = 10,
};

constexpr std::uint8_t STATUS_IRQ = 0x80;
constexpr std::uint8_t STATUS_END = 0x40;
constexpr std::uint8_t STATUS_FAULT = 0x20;
constexpr std::uint8_t STATUS_SIZE = 0x10;
constexpr std::uint8_t CMD_EXECUTE = 0x80;
constexpr std::uint8_t CMD_AUTOLOAD = 0x20;
constexpr std::uint8_t CMD_NOW = 0x10;
constexpr std::uint8_t CTRL_C64_FIXED = 0x80;
constexpr std::uint8_t CTRL_REU_FIXED = 0x40;
constexpr std::uint8_t MASK_ENABLE = 0x80;
constexpr std::uint8_t MASK_END = 0x40;
constexpr std::uint8_t MASK_FAULT = 0x20;

// Declared ahead because the constructor of reu_state hands both functions to its base class.
bool size_fits(int kb);
void register_reset();

// The switch, size, image name and RAM live in the shared expansion_unit base; this part adds what
// the DMA controller needs. regs holds what the processor sees, while the reload bytes remember
// the low bytes as last written.
struct reu_state : expansion_unit {
    reu_state() : expansion_unit("REU", 512, size_fits, register_reset) {}
    std::array<std::uint8_t, 16> regs{};
    std::uint8_t reload_c64_lo = 0;
    std::uint8_t reload_reu_lo = 0;
    std::uint8_t reload_len_lo = 0;
    // Set by a command that waits for a store to $FF00, and cleared as soon as a transfer starts.
    bool armed = false;
    unsigned int_num = 0;
    // Stays false until reu_init has registered the source; set_irq does nothing before that, so
    // int_num is not used uninitialised.
    bool irq_source = false;
};
reu_state reu;
// The record the settings rows hand their setters.
constexpr expansion_unit *unit = &reu;

// Accepts the doublings from 128 to 16384 KB, so 512 passes and 384 does not. reu_run_dma depends
// on this: it wraps addresses by masking with the RAM size minus one, which works only for powers
// of two.
bool size_fits(int kb)
{
    for (int s = REU_MIN_SIZE_KB; s <= REU_MAX_SIZE_KB; s *= 2) {
        if (s == kb) {
            return true;
        }
    }
    return false;
}

// The processor the unit takes the bus from, and whose interrupt status its line is registered with.
cart_processor_view cpu = cart_main_cpu_view();

void set_irq(int active)
{
    if (reu.irq_source && cpu.interrupts != nullptr) {
        interrupt_set_irq(cpu.interrupts, reu.int_num, active, *cpu.clk);
    }
}

void register_reset()
{
    reu.regs.fill(0);
    // The size bit tells 256 KB and up from the 128 KB unit; reading the status register leaves it
    // standing.
    reu.regs[REG_STATUS] = reu.size_kb >= 256 ? STATUS_SIZE : 0;
    reu.regs[REG_COMMAND] = CMD_NOW;
    reu.regs[REG_LEN_LO] = 0xFF;
    reu.regs[REG_LEN_HI] = 0xFF;
    reu.reload_c64_lo = reu.reload_reu_lo = reu.reload_len_lo = 0;
}

const resource_string_decl string_settings[] = {
    {"REUfilename", "", RES_EVENT_NO, nullptr, &reu.filename, expansion_set_filename, unit},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
};

const resource_int_decl int_settings[] = {
    {"REU", 0, RES_EVENT_STRICT, 0, &reu.enabled, expansion_set_enabled, unit},
    {"REUsize", 512, RES_EVENT_NO, 0, &reu.size_kb, expansion_set_size, unit},
    {nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
};

const option_row reu_options[] = {
    {"-reu", SET_RESOURCE, NO_ARG, nullptr, nullptr, "REU", 1, {}, "Enable the RAM expansion unit"},
    {"+reu", SET_RESOURCE, NO_ARG, nullptr, nullptr, "REU", 0, {}, "Disable the RAM expansion unit"},
    {"-reuimage", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "REUfilename", {}, "<name>",
     "Specify name of REU image"},
    {"-reusize", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "REUsize", {}, "<size in KB>",
     "Size of the RAM expansion unit"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, {}, {}, {}},
};

// One stolen processor cycle; the VIC-II keeps pace with it.
inline void cycle_step()
{
    cpu.wait_cycles(1);
    vicii_catch_up(0);
}

} // namespace

int reu_register_resources()
{
    // The integer settings are not declared when the string settings fail.
    if (resource_declare_strings(string_settings) < 0 || resource_declare_ints(int_settings) < 0) {
        return -1;
    }
    return 0;
}

void reu_free_resources()
{
    expansion_free_resources(reu);
}

int reu_register_options()
{
    return option_add_table(reu_options);
}

void reu_init()
{
    // Until now (the settings may switch the unit on earlier) the default log serves.
    expansion_open_log(reu, "REU");
    // Each machine brings its own interrupt status, where the unit's line is registered anew.
    cpu = cart_main_cpu_view();
    if (cpu.interrupts != nullptr) {
        reu.int_num = interrupt_register_source(cpu.interrupts, "REU");
        reu.irq_source = true;
    }
}

void reu_reset()
{
    register_reset();
}

bool reu_enabled()
{
    return reu.on();
}

std::uint32_t reu_ram_size()
{
    return static_cast<std::uint32_t>(reu.ram.size());
}

std::uint8_t *reu_ram()
{
    return reu.ram.data();
}

std::uint8_t reu_read_register(int reg)
{
    reg &= 0x0F;
    switch (reg) {
    // Reading acknowledges: the caller gets the old flags, then the three event bits are cleared
    // and the line drops. A status of $D0 is returned as $D0 and leaves $10, the size bit.
    case REG_STATUS: {
        const std::uint8_t value = reu.regs[REG_STATUS];
        reu.regs[REG_STATUS] = static_cast<std::uint8_t>(value & ~(STATUS_IRQ | STATUS_END | STATUS_FAULT));
        set_irq(0);
        return value;
    }
    case REG_BANK:
        // The OR makes bits that read as 1 here: bits 3-7 of the bank, bits 0-4 of the interrupt
        // mask and bits 0-5 of the control register. The stored bytes keep what was written.
        return static_cast<std::uint8_t>(reu.regs[REG_BANK] | 0xF8);
    case REG_IRQ_MASK:
        return static_cast<std::uint8_t>(reu.regs[REG_IRQ_MASK] | 0x1F);
    case REG_CONTROL:
        return static_cast<std::uint8_t>(reu.regs[REG_CONTROL] | 0x3F);
    default:
        return reg <= REG_CONTROL ? reu.regs[static_cast<std::size_t>(reg)] : 0xFF;
    }
}

// A low byte goes both to its register and to its reload copy. Writing the matching high byte
// fetches the low byte back from that copy, which matters after a transfer has counted the
// register on. With $00 written low and a transfer leaving $10 there, a new high byte alone gives
// an address ending in $00 again.
void reu_write_register(int reg, std::uint8_t value)
{
    reg &= 0x0F;
    switch (reg) {
    case REG_STATUS:
        return;
    case REG_C64_LO:
        reu.reload_c64_lo = value;
        break;
    case REG_C64_HI:
        reu.regs[REG_C64_LO] = reu.reload_c64_lo;
        break;
    case REG_REU_LO:
        reu.reload_reu_lo = value;
        break;
    case REG_REU_HI:
        reu.regs[REG_REU_LO] = reu.reload_reu_lo;
        break;
    case REG_LEN_LO:
        reu.reload_len_lo = value;
        break;
    case REG_LEN_HI:
        reu.regs[REG_LEN_LO] = reu.reload_len_lo;
        break;
    default:
        break;
    }
    reu.regs[static_cast<std::size_t>(reg)] = value;
    // The command must already be stored in regs, because reu_run_dma takes the transfer type and
    // the autoload bit from there.
    if (reg == REG_COMMAND && (value & CMD_EXECUTE) != 0) {
        reu_run_dma((value & CMD_NOW) != 0 ? 1 : 0);
    }
}

// Moves the whole block before it returns, stealing processor cycles as it goes, then sets the
// status and the registers as the finished transfer leaves them. The addresses are counted in
// local variables, so the registers keep their start values until the end.
void reu_run_dma(int trigger)
{
    if (!reu_enabled()) {
        return;
    }
    if (trigger == 0) {
        reu.armed = true;
        return;
    }
    // A store to $FF00 without an armed command is an ordinary store and starts nothing.
    if (trigger < 0 && !reu.armed) {
        return;
    }
    reu.armed = false;

    std::array<std::uint8_t, 16> &r = reu.regs;
    // Counts 64 KB banks. A 512 KB unit has 8, so the bank register is masked with 7 and a value
    // of 9 addresses bank 1.
    const std::uint32_t banks = static_cast<std::uint32_t>(reu.ram.size() >> 16);
    std::uint16_t host = static_cast<std::uint16_t>(r[REG_C64_HI] << 8 | r[REG_C64_LO]);
    std::uint32_t unit = r[REG_REU_LO] | static_cast<std::uint32_t>(r[REG_REU_HI]) << 8 |
                         static_cast<std::uint32_t>(r[REG_BANK] & (banks - 1)) << 16;
    std::uint32_t length = static_cast<std::uint32_t>(r[REG_LEN_HI] << 8 | r[REG_LEN_LO]);
    // A length of zero stands for the full 65536 bytes, which the 16-bit registers cannot express.
    if (length == 0) {
        length = 0x10000;
    }
    const std::uint16_t host_step = (r[REG_CONTROL] & CTRL_C64_FIXED) != 0 ? 0 : 1;
    const std::uint32_t unit_step = (r[REG_CONTROL] & CTRL_REU_FIXED) != 0 ? 0 : 1;
    const std::uint32_t mask = static_cast<std::uint32_t>(reu.ram.size()) - 1;
    std::uint8_t *ram = reu.ram.data();
    const int type = r[REG_COMMAND] & 3;
    // The computer's address wraps at 64 KB through the cast. The unit's address runs on freely
    // and is masked at each RAM access instead.
    auto advance = [&] {
        host = static_cast<std::uint16_t>(host + host_step);
        unit += unit_step;
    };

    std::uint32_t left = length;
    bool fault = false;
    switch (type) {
    case 0:
        for (; left > 0; --left) {
            cycle_step();
            ram[unit & mask] = cart_machine.mem_read(host);
            advance();
        }
        break;
    case 1:
        for (; left > 0; --left) {
            // Here the store falls between the stolen cycle and the VIC-II catching up, so
            // cycle_step cannot be used: it would bring the video chip forward before the byte had
            // changed.
            cpu.wait_cycles(1);
            cart_machine.mem_write(host, ram[unit & mask]);
            vicii_catch_up(0);
            advance();
        }
        break;
    case 2:
        for (; left > 0; --left) {
            // The unit's byte has to be saved before the computer's byte overwrites it. A swap
            // steals two cycles for each byte, the other types one.
            const std::uint8_t taken = ram[unit & mask];
            cycle_step();
            ram[unit & mask] = cart_machine.mem_read(host);
            cart_machine.mem_write(host, taken);
            cycle_step();
            advance();
        }
        break;
    default:
        // A compare starts with both result flags clear, so an earlier result cannot be mistaken
        // for this one.
        r[REG_STATUS] = static_cast<std::uint8_t>(r[REG_STATUS] & ~(STATUS_END | STATUS_FAULT));
        for (; left > 0; --left) {
            cycle_step();
            const bool differs = cart_machine.mem_read(host) != ram[unit & mask];
            // Advancing before the test leaves both addresses one past the differing byte. With
            // length 5 and a difference in the second byte, the loop ends with 3 left.
            advance();
            if (differs) {
                fault = true;
                --left;
                break;
            }
        }
        break;
    }

    // A transfer that runs to its end leaves 1 in the length registers, not 0.
    std::uint32_t length_after = 1;
    if (fault) {
        r[REG_STATUS] |= STATUS_FAULT;
        if ((r[REG_IRQ_MASK] & (MASK_ENABLE | MASK_FAULT)) != 0) {
            r[REG_STATUS] |= STATUS_IRQ | STATUS_FAULT;
            set_irq(1);
        }
        // The bytes not yet compared; 0 when the last one differed (the block then did not end).
        length_after = left;
    } else {
        r[REG_STATUS] |= STATUS_END;
    }
    // With autoload set nothing is written back, so the registers still hold the start values and
    // the same transfer can be repeated. A fixed address was never advanced, and its registers are
    // left alone in either case.
    if ((r[REG_COMMAND] & CMD_AUTOLOAD) == 0) {
        if ((r[REG_CONTROL] & CTRL_C64_FIXED) == 0) {
            r[REG_C64_LO] = static_cast<std::uint8_t>(host & 0xFF);
            r[REG_C64_HI] = static_cast<std::uint8_t>(host >> 8);
        }
        if ((r[REG_CONTROL] & CTRL_REU_FIXED) == 0) {
            r[REG_REU_LO] = static_cast<std::uint8_t>(unit & 0xFF);
            r[REG_REU_HI] = static_cast<std::uint8_t>((unit >> 8) & 0xFF);
            // The unit's address is stored unmasked. A 512 KB unit that runs past $7FFFF stores
            // bank 8, which the next transfer masks to bank 0.
            r[REG_BANK] = static_cast<std::uint8_t>((unit >> 16) & 0xFF);
        }
        r[REG_LEN_LO] = static_cast<std::uint8_t>(length_after & 0xFF);
        r[REG_LEN_HI] = static_cast<std::uint8_t>((length_after >> 8) & 0xFF);
    }
    r[REG_COMMAND] = static_cast<std::uint8_t>(r[REG_COMMAND] & ~CMD_EXECUTE);
    if ((r[REG_IRQ_MASK] & (MASK_ENABLE | MASK_END)) == (MASK_ENABLE | MASK_END)) {
        r[REG_STATUS] |= STATUS_IRQ;
        set_irq(1);
    }
}

namespace {

// Snapshot module "REU1764" 0.0: the size in KB, the sixteen registers, then the RAM at that size.
struct reu_snapshot_image {
    std::uint32_t size_kb = 0;
    std::array<std::uint8_t, 16> regs{};
};

// `ram_at(kb, ram)` names the RAM of a unit of that size (a reader switches the unit to it first): false when
// the unit cannot take the size.
template <class Io, class Ram>
void reu_fields(Io &io, reu_snapshot_image &f, Ram &&ram_at)
{
    std::span<std::uint8_t> ram;
    // The size has to come first, because ram_at uses it to set the length of the RAM span read or
    // written below.
    if (!io.u32(f.size_kb) || !io.check(ram_at(f.size_kb, ram))) {
        return;
    }
    io.bytes(f.regs.data(), f.regs.size());
    io.bytes(ram.data(), ram.size());
}

} // namespace

int reu_snapshot_write(snapshot_file *s)
{
    reu_snapshot_image f{static_cast<std::uint32_t>(reu.size_kb), reu.regs};
    // The unit already has the size being written, so the size argument is ignored.
    const auto unit_ram = [](std::uint32_t, std::span<std::uint8_t> &ram) {
        ram = {reu.ram.data(), reu.ram.size()};
        return true;
    };
    return snapshot_write_module(s, SNAP_MODULE, 0, 0, [&](snapshot_writer &w) { reu_fields(w, f, unit_ram); });
}

int reu_snapshot_read(snapshot_file *s)
{
    snapshot_module *m = nullptr;
    std::uint8_t minor = 0;
    // Zero means the module was found; any other result is passed on as the caller's answer.
    if (const int found = expansion_snapshot_find(reu, s, SNAP_MODULE, &m, &minor); found != 0) {
        return found;
    }
    const auto sized_ram = [](std::uint32_t kb, std::span<std::uint8_t> &ram) {
        // Switching the size can replace the RAM, so the span is taken only afterwards.
        if (!expansion_snapshot_size(reu, kb, REU_MAX_SIZE_KB)) {
            return false;
        }
        ram = {reu.ram.data(), reu.ram.size()};
        return true;
    };
    reu_snapshot_image f;
    if (!snapshot_read_whole(m, minor, [&](snapshot_reader &r) { reu_fields(r, f, sized_ram); }, SNAP_MODULE)) {
        return -1;
    }
    snapshot_end_module(m);
    // The registers are taken over only once the module has been read in full. The RAM bytes, by
    // contrast, are read directly into the unit's memory.
    reu.regs = f.regs;
    if (reu.irq_source && maincpu_interrupts != nullptr) {
        // The line is not stored in the module; it is rebuilt from the interrupt bit in the
        // restored status register.
        interrupt_reload_irq_line(maincpu_interrupts, reu.int_num, (reu.regs[REG_STATUS] & STATUS_IRQ) != 0);
    }
    return 0;
}

int reu_save_at_exit()
{
    return expansion_deactivate(reu);
}

} // namespace ktr
