// DTV blitter: register writes, start conditions, the per-cycle transfer with its word caches and
// access budget, completion, settings and snapshot.
#include "dtv/c64dtvblitter.h"

#include "core/alarm.h"
#include "core/cmdline.h"
#include "core/interrupt.h"
#include "core/log.h"
#include "core/maincpu.h"
#include "core/resources.h"
#include "core/snapshot.h"
#include "dtv/c64dtvdma.h"
#include "dtv/c64dtvengine.h"
#include "dtv/c64dtvmem.h"
#include "dtv/c64dtvsnapshot_fields.h"

#include <cstring>

namespace ktr {

// The engine code behind dtv_engine_finish() has status constants of its own, while trigger() here
// sets BLIT_STATUS_BUSY in the same status field, so the two sets must agree. The unary plus turns
// both enums into integers, so that values of different enum types can be compared.
static_assert(+BLIT_STATUS_BUSY == +DTV_ENGINE_STATUS_BUSY && +BLIT_STATUS_IRQ == +DTV_ENGINE_STATUS_IRQ);

// The one live blitter. The processor's clock_tick() looks at its active field before it calls
// perform_blitter_cycle(), so active must be set for as long as a transfer needs cycles.
dtv_blitter_state c64dtvblitter;

namespace {

int dtv_revision = 3;
// Derived from dtv_revision and kept in step by set_dtv_revision(); the transfer loop tests this
// flag, not the revision.
bool revision2_write_rule = false;
int blitter_log_enabled = 0;
log_handle blitter_log = LOG_ERR;
unsigned blitter_int_num = 0;
bool blitter_int_registered = false;
alarm *blitter_alarm = nullptr;

constexpr const char *SNAP_MODULE_NAME = "C64DTVBLITTER";
constexpr std::uint8_t SNAP_MAJOR = 0;
constexpr std::uint8_t SNAP_MINOR = 0;

// A RAM access fills the cycle; a skipped byte takes 1/32 of it.
constexpr int BUDGET_ACCESS = 32;
// Cheap enough that a run of transparent bytes out of words already cached goes by at up to 32
// bytes per cycle.
constexpr int BUDGET_SKIP = 1;
constexpr int BUDGET_CYCLE = 32;

inline unsigned reg16(int lo)
{
    return c64dtvblitter.registers[lo] | (c64dtvblitter.registers[lo + 1] << 8);
}

// Joins three registers, low byte first, into a 22-bit byte address and makes it 22.4 with a
// fraction of zero: $34, $12, $01 give $011234, stored as $112340.
inline std::int32_t address_from(int lo)
{
    const std::uint8_t *r = c64dtvblitter.registers;
    return static_cast<std::int32_t>(((r[lo] | (r[lo + 1] << 8) | (r[lo + 2] << 16)) & 0x3FFFFF) << 4);
}

// Reads the stream's byte at the 22.4 address, through its word cache; true when a word was fetched.
bool stream_byte(std::int32_t address, std::uint8_t *word, std::int32_t &word_address, std::uint8_t &data)
{
    std::int32_t a = address >> 4;
    // The mask aligns to four bytes and wraps at 2 MB, so an address stepped below zero continues
    // at the top of RAM. A masked value is never negative, which lets -1 stand for an empty cache.
    std::int32_t w = a & 0x1FFFFC;
    bool fetched = false;
    // The cached word is not refreshed while the stream stays inside it, so a destination write
    // into that same word goes unseen by the source until another word has been fetched.
    if (w != word_address) {
        std::memcpy(word, c64dtvmem_ram + w, 4);
        word_address = w;
        fetched = true;
    }
    data = word[a & 3];
    return fetched;
}

std::uint8_t minterm(unsigned op, std::uint8_t a, std::uint8_t b)
{
    // The two arithmetic cases wrap at eight bits: $F0 + $20 gives $10.
    switch (op & 7) {
    case 0:
        return a & b;
    case 1:
        return static_cast<std::uint8_t>(~(a & b));
    case 2:
        return static_cast<std::uint8_t>(~(a | b));
    case 3:
        return a | b;
    case 4:
        return a ^ b;
    case 5:
        return static_cast<std::uint8_t>(~(a ^ b));
    case 6:
        return static_cast<std::uint8_t>(a + b);
    default:
        return static_cast<std::uint8_t>(a - b);
    }
}

// One stream's step: line length steps, then the modulo, which also drops the fraction.
void step_stream(std::int32_t &address, std::int32_t &line_counter, int modulo_reg, int line_reg, int step_reg,
                 std::uint8_t forward_bit, bool is_a)
{
    dtv_blitter_state &b = c64dtvblitter;
    std::int32_t d = (b.registers[BLIT_REG_CONTROL] & forward_bit) ? 1 : -1;
    // The modulo comes after line length + 1 bytes, not after line length: with 3, the first three
    // bytes are followed by steps and the fourth by the modulo. A length of 0 applies the modulo
    // after every byte. A step of $08 moves half a byte, so each address is used twice.
    if (line_counter < static_cast<std::int32_t>(reg16(line_reg))) {
        line_counter++;
        address += static_cast<std::int32_t>(b.registers[step_reg]) * d;
    } else {
        line_counter = 0;
        // Whole bytes only: from $123.8 with modulo 2 going forward, the next line starts at
        // $125.0.
        address = ((address >> 4) + static_cast<std::int32_t>(reg16(modulo_reg)) * d) * 16;
        if (is_a) {
            // Bits shifted out of the last byte of a line must not run into the first byte of the
            // next.
            b.previous_a = 0;
        }
    }
}

void blitter_alarm_handler(CLOCK, void *)
{
    c64dtvblitter_done();
}

int set_dtv_revision(int value, void *)
{
    // Every value but 2 is stored as 3, so the setting holds only these two and the call never
    // fails.
    dtv_revision = value == 2 ? 2 : 3;
    revision2_write_rule = dtv_revision == 2;
    return 0;
}

int set_blitter_log(int value, void *)
{
    blitter_log_enabled = value;
    return 0;
}

const dtv_engine_links links = {"C64DTVBLITTER", "C64DTVBLITTERIrq", blitter_alarm_handler, blitter_log_enabled,
                                blitter_log,     blitter_int_num,    blitter_int_registered, blitter_alarm};

const resource_int_decl int_resources[] = {
    {"DtvRevision", 3, RES_EVENT_SAME, 0, &dtv_revision, set_dtv_revision, nullptr},
    {"DtvBlitterLog", 0, RES_EVENT_NO, 0, &blitter_log_enabled, set_blitter_log, nullptr},
    {nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
};

const option_row options[] = {
    {"-dtvrev", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "DtvRevision", nullptr, "<revision>",
     "Specify DTV Revision (2: DTV2, 3: DTV3)"},
    {"-dtvblitterlog", SET_RESOURCE, NO_ARG, nullptr, nullptr, "DtvBlitterLog", 1, nullptr,
     "Enable DTV blitter logs"},
    {"+dtvblitterlog", SET_RESOURCE, NO_ARG, nullptr, nullptr, "DtvBlitterLog", 0, nullptr,
     "Disable DTV blitter logs"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

void c64dtvblitter_store(std::uint16_t offset, std::uint8_t value)
{
    static constexpr dtv_engine_register_layout layout = {
        BLIT_REG_CONTROL, BLIT_REG_CONTROL_EXTRA, BLIT_START, BLIT_START_CONDITIONS, BLIT_ACK_IRQ, false,
        "Clear IRQ (2)", "Blitter", ""};
    // The trigger goes along as a callback, so a register write can start a transfer by the same
    // route as the other start conditions.
    dtv_engine_register_store(c64dtvblitter, links, layout, offset, value, c64dtvblitter_trigger);
}

std::uint8_t c64dtvblitter_read_status()
{
    return static_cast<std::uint8_t>(c64dtvblitter.status);
}

void c64dtvblitter_trigger()
{
    dtv_blitter_state &b = c64dtvblitter;
    // A start during a transfer is dropped, not queued; the running addresses and counters stay
    // untouched.
    if (b.active) {
        return;
    }
    std::uint8_t extra = b.registers[BLIT_REG_CONTROL_EXTRA];
    // With its continue bit set, a stream goes on from where the previous transfer left its
    // address, fraction included; the address registers are then ignored.
    if (!(extra & BLIT_A_CONTINUE)) {
        b.a_address = address_from(0x00);
    }
    if (!(extra & BLIT_B_CONTINUE)) {
        b.b_address = address_from(0x08);
    }
    if (!(extra & BLIT_DEST_CONTINUE)) {
        b.dest_address = address_from(0x10);
    }
    if (blitter_log_enabled && (extra & (BLIT_A_CONTINUE | BLIT_B_CONTINUE | BLIT_DEST_CONTINUE))) {
        log_write_message(blitter_log, "sourceA cont %s, sourceB cont %s, dest cont %s",
                          (extra & BLIT_A_CONTINUE) ? "on" : "off", (extra & BLIT_B_CONTINUE) ? "on" : "off",
                          (extra & BLIT_DEST_CONTINUE) ? "on" : "off");
    }
    b.previous_a = 0;
    // Emptying both caches makes the first read of each stream fetch from RAM, which may have
    // changed since the last transfer.
    b.a_word_address = -1;
    b.b_word_address = -1;
    b.count = static_cast<std::int32_t>(reg16(BLIT_REG_LENGTH_LO));
    b.a_line_counter = 0;
    b.b_line_counter = 0;
    b.dest_line_counter = 0;
    b.state = BLIT_STATE_READ_A;
    // A plain assignment, so an IRQ bit left in the status by the previous transfer goes away
    // here.
    b.status = BLIT_STATUS_BUSY;
    b.active = 1;
    // While the fast path holds, the processor moves its clock without stepping the engines.
    // Without this call the rest of the current instruction's cycles would pass the new transfer
    // by.
    dtv_fast_path_clear();
    b.irq_enable = (b.registers[BLIT_REG_CONTROL] & BLIT_IRQ_ENABLE) ? 1 : 0;
}

int perform_blitter_cycle()
{
    dtv_blitter_state &b = c64dtvblitter;
    if (!b.active) {
        return 0;
    }
    int budget = 0;
    // The budget is checked before each state and starts at zero each cycle, so an overrun is not
    // carried over. Copying four bytes from one aligned word of A with B off takes five cycles:
    // one for the fetch, then one for each write, as the cached reads cost nothing.
    while (budget < BUDGET_CYCLE && b.state != BLIT_STATE_IDLE) {
        switch (b.state) {
        case BLIT_STATE_READ_A:
            // Meets a transfer started with length 0: it touches no RAM, but takes this cycle and
            // completes like any other.
            if (b.count == 0) {
                b.state = BLIT_STATE_IDLE;
                break;
            }
            b.a_fetched = stream_byte(b.a_address, b.a_word, b.a_word_address, b.a_data) ? 1 : 0;
            if (b.a_fetched) {
                budget += BUDGET_ACCESS;
            }
            b.state = BLIT_STATE_READ_B;
            break;
        case BLIT_STATE_READ_B:
            if (b.registers[BLIT_REG_TRANSPARENCY] & BLIT_B_OFF) {
                b.b_data = 0;
            } else if (stream_byte(b.b_address, b.b_word, b.b_word_address, b.b_data)) {
                budget += BUDGET_ACCESS;
            }
            b.state = BLIT_STATE_WRITE;
            break;
        case BLIT_STATE_WRITE: {
            std::uint8_t mode = b.registers[BLIT_REG_TRANSPARENCY] & (BLIT_WRITE_IF_A_ZERO | BLIT_WRITE_IF_A_NONZERO);
            bool write = true;
            // With both transparency bits set neither test matches, and every byte is written.
            if (mode == BLIT_WRITE_IF_A_ZERO) {
                write = b.a_data == 0;
            } else if (mode == BLIT_WRITE_IF_A_NONZERO) {
                write = b.a_data != 0;
            }
            // Under the revision 2 rule, a byte whose read of A fetched a new word is written even
            // where transparency would skip it.
            if (!write && revision2_write_rule && b.a_fetched) {
                write = true;
            }
            std::uint8_t op = b.registers[BLIT_REG_OPERATION];
            if (write) {
                unsigned s = op & 7;
                // Bits from the previous A byte enter at the top. With shift 3, previous $05 and
                // current $F0: $A0 | $1E = $BE. With shift 0 the previous byte falls outside the
                // mask and A passes unchanged.
                std::uint8_t shifted = static_cast<std::uint8_t>(((b.previous_a << (8 - s)) | (b.a_data >> s)) & 0xFF);
                // Takes the unshifted byte, so it must come before a_data is overwritten. A
                // skipped byte does not get here, and the next written one is shifted against the
                // last written byte.
                b.previous_a = b.a_data;
                b.a_data = shifted;
                // Goes straight to RAM, past the processor's memory map; the fraction is dropped
                // and the address wraps at the physical mask.
                c64dtvmem_ram[(b.dest_address >> 4) & static_cast<std::int32_t>(C64DTV_PHYSICAL_MASK)] =
                    minterm(op >> 3, shifted, b.b_data);
                budget += BUDGET_ACCESS;
            } else {
                budget += BUDGET_SKIP;
            }
            if (blitter_log_enabled) {
                log_write_message(blitter_log, "Blitter: %s %x.%x/%x.%x to %x.%x, %d to go, minterm %d",
                                  write ? "transferred" : "skipped", static_cast<unsigned>(b.a_address >> 4),
                                  static_cast<unsigned>(b.a_address & 15), static_cast<unsigned>(b.b_address >> 4),
                                  static_cast<unsigned>(b.b_address & 15), static_cast<unsigned>(b.dest_address >> 4),
                                  static_cast<unsigned>(b.dest_address & 15), b.count - 1, (op >> 3) & 7);
            }
            // All three streams step for skipped bytes too, which keeps the sources and the
            // destination aligned across transparent gaps.
            step_stream(b.a_address, b.a_line_counter, 0x03, 0x05, BLIT_REG_A_STEP, BLIT_A_FORWARD, true);
            step_stream(b.b_address, b.b_line_counter, 0x0B, 0x0D, BLIT_REG_B_STEP, BLIT_B_FORWARD, false);
            step_stream(b.dest_address, b.dest_line_counter, 0x13, 0x15, BLIT_REG_DEST_STEP, BLIT_DEST_FORWARD, false);
            b.count--;
            b.state = b.count == 0 ? BLIT_STATE_IDLE : BLIT_STATE_READ_A;
            break;
        }
        default:
            log_write_message(blitter_log, "invalid state in perform_blitter_cycle()");
            b.state = BLIT_STATE_IDLE;
            break;
        }
    }
    // Completion falls in the same cycle as the last write, and also ends a transfer that was in
    // an invalid state.
    if (b.state == BLIT_STATE_IDLE) {
        c64dtvblitter_done();
    }
    // Still 1 in the finishing cycle, so clock_tick() gives that cycle to no one else: a DMA
    // transfer started by the completion gets its first step on a later tick.
    return 1;
}

void c64dtvblitter_done()
{
    dtv_blitter_state &b = c64dtvblitter;
    if (blitter_log_enabled) {
        log_write_message(blitter_log, "IRQ/Done");
    }
    dtv_engine_finish(b, links);
    // Chaining comes after the blitter's own finish, so the DMA engine starts when this transfer
    // has been wound up.
    if (c64dtvdma.start_conditions & DMA_ON_BLITTER) {
        c64dtvdma_trigger();
    }
}

void c64dtvblitter_init()
{
    links.init();
}

void c64dtvblitter_reset()
{
    if (blitter_log_enabled) {
        log_write_message(blitter_log, "reset");
    }
    // The fresh state has empty word caches and no active transfer; a running one is dropped
    // without its completion. The revision and log settings live outside it and survive.
    c64dtvblitter = dtv_blitter_state{};
    // $10 is one whole byte in 4.4, so a program that never writes the step registers gets plain
    // byte-by-byte streams.
    c64dtvblitter.registers[BLIT_REG_A_STEP] = 0x10;
    c64dtvblitter.registers[BLIT_REG_B_STEP] = 0x10;
    c64dtvblitter.registers[BLIT_REG_DEST_STEP] = 0x10;
}

void c64dtvblitter_shutdown()
{
}

namespace {

// Snapshot module "C64DTVBLITTER" 0.0: the registers, then the blitter's state in this order.
template <class Io>
void blitter_fields(Io &io, dtv_blitter_state &b)
{
    // Writer and reader share this one list, so they cannot drift apart. Its order and widths are
    // the file layout: a change here makes existing snapshots unreadable unless the version
    // changes too.
    io.bytes(b.registers, sizeof b.registers);
    snapshot_field_i32(io, b.a_address);
    snapshot_field_i32(io, b.b_address);
    snapshot_field_i32(io, b.dest_address);
    snapshot_field_i32(io, b.status);
    snapshot_field_i32(io, b.irq_enable);
    snapshot_field_i32(io, b.start_conditions);
    snapshot_field_i32(io, b.active);
    io.bytes(b.a_word, sizeof b.a_word);
    snapshot_field_i32(io, b.a_word_address);
    snapshot_field_i32(io, b.a_fetched);
    io.bytes(b.b_word, sizeof b.b_word);
    snapshot_field_i32(io, b.b_word_address);
    io.u8(b.a_data);
    io.u8(b.b_data);
    snapshot_field_i32(io, b.count);
    snapshot_field_i32(io, b.state);
    snapshot_field_i32(io, b.a_line_counter);
    snapshot_field_i32(io, b.b_line_counter);
    snapshot_field_i32(io, b.dest_line_counter);
    io.u8(b.previous_a);
}

} // namespace

int c64dtvblitter_snapshot_write_module(snapshot_file *s)
{
    // The field list takes a reference it could modify, since it also serves reading, so saving
    // hands it a copy of the live state.
    dtv_blitter_state b = c64dtvblitter;
    return snapshot_write_module(s, SNAP_MODULE_NAME, SNAP_MAJOR, SNAP_MINOR,
                                 [&](snapshot_writer &w) { blitter_fields(w, b); });
}

int c64dtvblitter_snapshot_read_module(snapshot_file *s)
{
    snapshot_module *m = snapshot_find_exact_version(s, SNAP_MODULE_NAME, SNAP_MAJOR, SNAP_MINOR, blitter_log);
    if (!m) {
        return -1;
    }
    // Read into a copy: a short module leaves the blitter as it was.
    dtv_blitter_state b;
    if (!snapshot_read_whole(m, SNAP_MINOR, [&](snapshot_reader &r) { blitter_fields(r, b); }, SNAP_MODULE_NAME)) {
        return -1;
    }
    // Replaces everything at once, the word caches and the current state included, so a transfer
    // saved midway goes on at the same byte and phase.
    c64dtvblitter = b;
    return snapshot_end_module(m);
}

int c64dtvblitter_resources_init()
{
    return resource_declare_ints(int_resources);
}

int c64dtvblitter_cmdline_options_init()
{
    return option_add_table(options);
}

void c64dtvblitter_resources_shutdown()
{
}

} // namespace ktr
