// Test fixture: the original C64 Kernal in flat memory on the real processor, with the serial traps planted, so
// that the Kernal's own LOAD, SAVE, OPEN and CHRIN/CHROUT reach the serial device table as on the machine.
// No I/O chips are present: every line the Kernal drives outside the trapped routines is plain RAM.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/bringup.h"
#include "core/cmdline.h"
#include "core/interrupt.h"
#include "core/maincpu.h"
#include "core/mem.h"
#include "core/resources.h"
#include "core/traps.h"
#include "drive/drive.h"
#include "media/attach.h"
#include "media/fsdevice.h"
#include "media/serial.h"
#include "media/serialtrap.h"

namespace ktr::test {

inline uint8_t flat_read(uint16_t a)
{
    return mem_flat_ram()[a];
}

inline void flat_store(uint16_t a, uint8_t v)
{
    mem_flat_ram()[a] = v;
}

// The serial trap rows of the C64 Kernal, reading and patching the Kernal copy in flat memory.
inline const trap_record flat_serial_traps[] = {
    {"SerialListen", 0xED24, 0xEDAB, {0x20, 0x97, 0xEE}, serial_trap_attention, flat_read, flat_store},
    {"SerialSaListen", 0xED37, 0xEDAB, {0x20, 0x8E, 0xEE}, serial_trap_attention, flat_read, flat_store},
    {"SerialSendByte", 0xED41, 0xEDAB, {0x20, 0x97, 0xEE}, serial_trap_send_byte, flat_read, flat_store},
    {"SerialReceiveByte", 0xEE14, 0xEDAB, {0xA9, 0x00, 0x85}, serial_trap_receive_byte, flat_read, flat_store},
    {"SerialReady", 0xEEA9, 0xEDAB, {0xAD, 0x00, 0xDD}, serial_trap_ready, flat_read, flat_store},
    {},
};

// Kernal result of a call: carry (error), accumulator, X and Y, status byte $90.
struct kernal_result {
    bool carry;
    uint8_t a, x, y, status;
};

class KernalMachine {
public:
    static constexpr uint16_t STUB = 0xCF00;  // above a 200-block program loaded at $0801
    static constexpr uint16_t NAME = 0xCF80;
    static constexpr uint16_t STUB_END = STUB + 3;

    // The program-wide processor objects and the settings and device modules; once per test program.
    static void init_modules()
    {
        static bool done = false;
        if (done) {
            return;
        }
        bringup_harness_processor();
        bringup_settings("C64");
        option_registry_open();
        trap_register_resources();
        trap_register_options();
        drive_register_resources();
        attach_register_resources();
        fsdevice_register_resources();
        resource_apply_factory_all();
        trap_open_log();
        serial_module_init_helpers();
        serial_reset_device_table();
        fsdevice_alloc_unit_buffers();
        attach_module_init();
        done = true;
    }

    // False when the Kernal file cannot be read. Plants the serial traps into the copy.
    bool load_kernal(const std::filesystem::path &kernal)
    {
        init_modules();
        std::ifstream f(kernal, std::ios::binary);
        std::vector<char> rom((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (rom.size() != 8192) {
            return false;
        }
        mem_flat_install();
        mem_flat_clear(0);
        std::memcpy(mem_flat_ram() + 0xE000, rom.data(), 8192);
        serial_install_trap_table(flat_serial_traps);
        // RAM gets its power-up contents below the Kernal, which stays in place with its traps.
        mem_map.power_up_fill = power_up;
        power_up();
        return true;
    }

    ~KernalMachine() { serial_remove_traps(); }

    // RAM cleared and the Kernal's variables set as after its start-up.
    static void power_up()
    {
        uint8_t *ram = mem_flat_ram();
        std::memset(ram, 0, 0xE000);
        // The Kernal's vector table into page 3, as its RESTOR does.
        std::memcpy(ram + 0x0314, ram + 0xFD30, 32);
        ram[0x9D] = 0x00;  // program mode: no "SEARCHING FOR" and "LOADING" messages
        ram[0x91] = 0xFF;  // STOP not pressed
        ram[0x98] = 0;     // no open logical files
    }

    uint8_t *ram() { return mem_flat_ram(); }

    // Calls a Kernal entry with the registers; the run ends when it returns to the stub (or after max cycles).
    kernal_result call(uint16_t entry, uint8_t a = 0, uint8_t x = 0, uint8_t y = 0, CLOCK max_cycles = 50000000)
    {
        uint8_t *m = ram();
        m[STUB] = 0x20;  // JSR entry
        m[STUB + 1] = static_cast<uint8_t>(entry);
        m[STUB + 2] = static_cast<uint8_t>(entry >> 8);
        maincpu_loop_start();
        interrupt_status_clear_all(maincpu_interrupts);
        maincpu_registers = cpu_registers{};
        maincpu_registers.pc = STUB;
        maincpu_registers.sp = 0xFF;
        maincpu_registers.a = a;
        maincpu_registers.x = x;
        maincpu_registers.y = y;
        cpu_registers_set_status(maincpu_registers, P_INTERRUPT);
        limit = maincpu_clock + max_cycles;
        maincpu_loop_run_watched(stop_at_stub_end, this);
        const cpu_registers &r = maincpu_registers;
        return {(r.p & P_CARRY) != 0, r.a, r.x, r.y, m[0x90]};
    }

    void set_name(const std::string &name)
    {
        std::memcpy(ram() + NAME, name.data(), name.size());
        ram()[0xB7] = static_cast<uint8_t>(name.size());
        ram()[0xBB] = static_cast<uint8_t>(NAME & 0xFF);
        ram()[0xBC] = static_cast<uint8_t>(NAME >> 8);
    }

    void set_file(uint8_t logical, uint8_t device, uint8_t secondary)
    {
        ram()[0xB8] = logical;
        ram()[0xBA] = device;
        ram()[0xB9] = secondary;
    }

    // LOAD"name",device,secondary to the address (used when secondary is 0).
    kernal_result load(const std::string &name, uint8_t device, uint8_t secondary, uint16_t address = 0x0801)
    {
        set_name(name);
        set_file(1, device, secondary);
        return call(0xFFD5, 0, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8));
    }

    // SAVE"name",device of start..end-1.
    kernal_result save(const std::string &name, uint8_t device, uint16_t start, uint16_t end)
    {
        set_name(name);
        set_file(1, device, 0);
        ram()[0xFB] = static_cast<uint8_t>(start);
        ram()[0xFC] = static_cast<uint8_t>(start >> 8);
        return call(0xFFD8, 0xFB, static_cast<uint8_t>(end), static_cast<uint8_t>(end >> 8));
    }

    // OPEN logical,device,secondary,"name".
    kernal_result open(uint8_t logical, uint8_t device, uint8_t secondary, const std::string &name)
    {
        set_name(name);
        set_file(logical, device, secondary);
        return call(0xFFC0);
    }

    kernal_result close(uint8_t logical) { return call(0xFFC3, logical); }

    // Sends text to a logical file (CHKOUT, CHROUT per byte, CLRCHN).
    kernal_result print(uint8_t logical, const std::string &text)
    {
        kernal_result r = call(0xFFC9, 0, logical);
        if (r.carry) {
            return r;
        }
        for (char c : text) {
            call(0xFFD2, static_cast<uint8_t>(c));
        }
        return call(0xFFCC);
    }

    // Reads a logical file until the status byte is non-zero (CHKIN, CHRIN, CLRCHN); at most max bytes.
    std::string input(uint8_t logical, std::size_t max = 4096)
    {
        std::string s;
        if (call(0xFFC6, 0, logical).carry) {
            return s;
        }
        ram()[0x90] = 0;
        while (s.size() < max) {
            kernal_result r = call(0xFFCF);
            s.push_back(static_cast<char>(r.a));
            if (r.status != 0) {
                break;
            }
        }
        call(0xFFCC);
        return s;
    }

    // The command channel's status line: OPEN 15, read, CLOSE.
    std::string command(uint8_t device, const std::string &line)
    {
        open(15, device, 15, line);
        std::string s = input(15, 80);
        close(15);
        return s;
    }

    std::vector<uint8_t> memory(uint16_t from, uint16_t to) { return {ram() + from, ram() + to}; }

private:
    CLOCK limit = 0;

    static int stop_at_stub_end(uint16_t pc, CLOCK clk, void *data)
    {
        auto *self = static_cast<KernalMachine *>(data);
        return pc == STUB_END || clk >= self->limit;
    }
};

} // namespace ktr::test
