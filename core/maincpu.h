// Main 6510 processor: its program-wide objects, register record, monitor binding, reset and loop.
#pragma once

#include "core/alarm.h"
#include "core/clkguard.h"
#include "core/interrupt.h"
#include "core/types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ktr {

struct snapshot_file;

// A processor's registers as code outside its loop sees them. N and Z are kept as result bytes:
// the N flag is bit 7 of n, the Z flag is set when z is 0; p holds the other flags.
struct cpu_registers {
    std::uint32_t pc = 0;
    std::uint8_t a = 0;
    std::uint8_t x = 0;
    std::uint8_t y = 0;
    std::uint8_t sp = 0;
    std::uint8_t p = 0;
    std::uint8_t n = 0;
    std::uint8_t z = 0;
};

// Flag bits of the 6510 status byte.
enum : std::uint8_t {
    P_CARRY = 0x01,
    P_ZERO = 0x02,
    P_INTERRUPT = 0x04,
    P_DECIMAL = 0x08,
    P_BREAK = 0x10,
    P_UNUSED = 0x20,
    P_OVERFLOW = 0x40,
    P_SIGN = 0x80,
};

// The status byte of a register record: P with bit 5, N and Z folded in.
inline std::uint8_t cpu_registers_status(const cpu_registers &r)
{
    return static_cast<std::uint8_t>(r.p | (r.n & P_SIGN) | P_UNUSED | (r.z == 0 ? P_ZERO : 0));
}

// Loads P, N and Z from a status byte (as a pull from the stack does).
inline void cpu_registers_set_status(cpu_registers &r, std::uint8_t status)
{
    r.p = status & 0x7D;
    r.n = status;
    r.z = (status & P_ZERO) ? 0 : 1;
}

// The DTV processor's registers beyond the 6510's (a monitor binding's second register record).
struct dtv_cpu_registers {
    std::uint8_t r3_r15[13] = {}; // R3 .. R15
    std::uint8_t acm = 0x00;
    std::uint8_t xym = 0x12;

    std::uint8_t &reg(int n) { return r3_r15[n - 3]; }
};

// One I/O area the monitor lists for a processor's memory.
struct monitor_io_area {
    std::string name;
    std::uint16_t first = 0;
    std::uint16_t last = 0;
};
using monitor_io_area_list = std::vector<monitor_io_area>;

// What the monitor needs of one processor (shared by the main processor and the drives).
struct monitor_binding {
    cpu_registers *registers = nullptr;
    void *second_registers = nullptr; // extra registers of extended processors; null here
    interrupt_status *int_status = nullptr;
    CLOCK *clk = nullptr;
    int current_bank = 0;
    const char **(*bank_names)() = nullptr;
    int (*bank_from_name)(const char *name) = nullptr;
    std::uint8_t (*mem_bank_read)(int bank, std::uint16_t addr) = nullptr;
    std::uint8_t (*mem_bank_peek)(int bank, std::uint16_t addr) = nullptr;
    void (*mem_bank_write)(int bank, std::uint16_t addr, std::uint8_t byte) = nullptr;
    monitor_io_area_list (*io_areas)() = nullptr;
    void (*toggle_watchpoints)(int on, void *context) = nullptr;
    void (*refresh_fetch)(void *context) = nullptr;
    void (*raster_position)(unsigned *line, unsigned *cycle, int *half_cycle) = nullptr;
    void *context = nullptr;
};

// Program-wide main processor objects.
extern CLOCK maincpu_clock;
extern cpu_registers maincpu_registers;
extern int maincpu_rmw_active;
extern std::uint32_t last_opcode_word;
extern interrupt_status *maincpu_interrupts;
extern alarm_queue *maincpu_alarm_queue;
extern clock_guard *maincpu_clock_guard;

// The names under which the expansion-port devices know two of them.
inline interrupt_status *&maincpu_interrupt_status = maincpu_interrupts;
inline int &maincpu_rmw_write = maincpu_rmw_active;

inline constexpr CLOCK MAINCPU_CLOCK_GUARD_LIMIT = 0xFFF00000u;

void maincpu_create_int_status();
void maincpu_create_alarm_queue_and_guard();
void maincpu_alloc_monitor_binding();
monitor_binding *maincpu_monitor_binding();
void maincpu_free_int_status();
// Frees the alarm queue, the clock guard and the binding record (shutdown).
void maincpu_free_alarm_queue_and_guard();
// The clock, registers and instruction state as at power-on; freeing the queue and guard ends with
// it, so the next machine in the process starts where the first one did.
void maincpu_power_on_state();

// The processor reset: clears the interrupt status (keeping a monitor request), clock 6, and the
// machine's reset hook. The registers are not changed.
void maincpu_reset();
void maincpu_clock_overflow(CLOCK amount, void *data);
// A device holds the bus for cycles (a cartridge's DMA): the processor waits them out.
void maincpu_wait_cycles(int cycles);
// After the processor's clock was read from a snapshot: lowers it (with everything the guard's hooks
// keep) when it lies at or past the guard's limit, before any chip arms an alarm from it.
void maincpu_settle_snapshot_clock();

// The rest is the processor build's own: core/maincpu6510.cpp in ktr, the DTV processor in ktrdtv.
int maincpu_snapshot_store(snapshot_file *s);
int maincpu_snapshot_restore(snapshot_file *s);

// The main loop: registers its fetch pointers, requests the first reset and runs forever.
[[noreturn]] void maincpu_run_loop();

// The loop's parts, for headless tools and tests that run the processor without a machine.
// maincpu_loop_start binds the fetch pointers and requests the first reset; maincpu_loop_run
// imports the registers from maincpu_registers and runs until maincpu_loop_request_exit was called,
// returning with the registers exported. The exit is noticed at the next instruction boundary
// where alarms, requests or a ROM trap were served.
void maincpu_loop_start();
void maincpu_loop_run();
void maincpu_loop_request_exit();

// Like maincpu_loop_run, but calls the watcher before each opcode fetch with the PC and the
// clock; a non-zero answer ends the run (the registers are exported first).
using maincpu_watch_func = int (*)(std::uint16_t pc, CLOCK clk, void *data);
void maincpu_loop_run_watched(maincpu_watch_func watch, void *data);

} // namespace ktr
