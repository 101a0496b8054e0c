// ktr_run: headless runner for the emulated machines; modes are added as the machines grow.
//
//   ktr_run cpu --load FILE --at ADDR --pc ADDR [--max-cycles N]
//     Loads FILE into a flat 64 KB RAM (no I/O) at ADDR, starts the processor at PC and stops when
//     an instruction jumps or branches to itself. Prints "pc=XXXX cycles=N" (N counts from the
//     first opcode fetch at PC to the first fetch of the looping instruction). Exit 0 when stopped
//     in such a loop, 2 at the cycle limit, 3 on a JAM opcode, 1 on bad arguments or files.
//     Addresses are hexadecimal, with or without a "$" or "0x" prefix.
//   ktr_run c64 ...   the C64 (tools/ktr_run_machine.cpp), with a netplay link or an event
//                     history (tools/ktr_run_events.cpp)
//   ktr_run dtv ...   the C64DTV, with the options of the c64 mode.
//
// Both machines are built in: each mode hands its machine's table to the one start-up.
#include "tools/ktr_run_events.h"
#include "tools/ktr_run_machine.h"

#include "core/bringup.h"
#include "core/machine.h"
#include "core/maincpu.h"
#include "core/mem.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace ktr;

void usage()
{
    std::fprintf(stderr, "usage: ktr_run MODE [options]\n"
                         "modes:\n"
                         "  cpu --load FILE --at ADDR --pc ADDR [--max-cycles N]\n"
                         "  c64 --roms DIR [--prg FILE] [--type TEXT] [--frames N | --cycles N] [--until TEXT]\n"
                         "      [--screen] [--frame FILE] [--warp] [-- OPTIONS...]\n"
                         "      [--netplay-server PORT | --netplay-client HOST:PORT | --history-record DIR |\n"
                         "       --history-play DIR ...]\n"
                         "  dtv (the options of c64)\n");
}

bool parse_address(const char *text, std::uint32_t *out)
{
    if (text[0] == '$') {
        text++;
    } else if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text += 2;
    }
    if (!*text) {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text, &end, 16);
    if (errno || *end || v > 0xFFFF) {
        return false;
    }
    *out = static_cast<std::uint32_t>(v);
    return true;
}

struct cpu_run {
    bool started = false;
    CLOCK start_clk = 0;
    std::uint16_t prev_pc = 0;
    CLOCK prev_clk = 0;
    bool have_prev = false;
    std::uint64_t max_cycles = 0; // 0: no limit
    std::uint64_t elapsed = 0;     // cycles from the first fetch, kept wide across clock wraps
    int result = -1;               // 0 loop, 2 limit
    std::uint16_t result_pc = 0;
    std::uint64_t result_cycles = 0;
};

cpu_run run;
bool jammed = false;
std::uint16_t jam_pc = 0;

int watch_instruction(std::uint16_t pc, CLOCK clk, void *)
{
    if (!run.started) {
        run.started = true;
        run.start_clk = clk;
        run.prev_clk = clk;
    }
    run.elapsed += static_cast<CLOCK>(clk - run.prev_clk);
    if (run.have_prev && pc == run.prev_pc) {
        run.result = 0;
        run.result_pc = pc;
        run.result_cycles = run.elapsed - static_cast<CLOCK>(clk - run.prev_clk);
        return 1;
    }
    if (run.max_cycles && run.elapsed >= run.max_cycles) {
        run.result = 2;
        run.result_pc = pc;
        run.result_cycles = run.elapsed;
        return 1;
    }
    run.prev_pc = pc;
    run.prev_clk = clk;
    run.have_prev = true;
    return 0;
}

int jam_dialog(const char *)
{
    jammed = true;
    jam_pc = static_cast<std::uint16_t>(maincpu_registers.pc);
    maincpu_loop_request_exit();
    return -1; // continue: the loop then notices the exit request
}

int mode_cpu(int argc, char **argv)
{
    const char *file = nullptr;
    std::uint32_t at = 0, pc = 0;
    bool have_at = false, have_pc = false;
    // Options come in pairs: the name, then its value.
    for (int i = 0; i < argc; i += 2) {
        const char *opt = argv[i];
        const char *arg = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!arg) {
            std::fprintf(stderr, "ktr_run cpu: option '%s' needs a value\n", opt);
            return 1;
        }
        if (std::strcmp(opt, "--load") == 0) {
            file = arg;
        } else if (std::strcmp(opt, "--at") == 0) {
            if (!parse_address(arg, &at)) {
                std::fprintf(stderr, "ktr_run cpu: bad address '%s'\n", arg);
                return 1;
            }
            have_at = true;
        } else if (std::strcmp(opt, "--pc") == 0) {
            if (!parse_address(arg, &pc)) {
                std::fprintf(stderr, "ktr_run cpu: bad address '%s'\n", arg);
                return 1;
            }
            have_pc = true;
        } else if (std::strcmp(opt, "--max-cycles") == 0) {
            if (!ktr_run_parse_count(arg, &run.max_cycles)) {
                std::fprintf(stderr, "ktr_run cpu: bad cycle count '%s'\n", arg);
                return 1;
            }
        } else {
            std::fprintf(stderr, "ktr_run cpu: unknown option '%s'\n", opt);
            return 1;
        }
    }
    if (!file || !have_at || !have_pc) {
        usage();
        return 1;
    }

    std::FILE *f = std::fopen(file, "rb");
    if (!f) {
        std::fprintf(stderr, "ktr_run cpu: cannot open '%s': %s\n", file, std::strerror(errno));
        return 1;
    }
    std::vector<std::uint8_t> data;
    std::uint8_t buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        data.insert(data.end(), buf, buf + n);
    }
    bool read_error = std::ferror(f) != 0;
    std::fclose(f);
    if (read_error) {
        std::fprintf(stderr, "ktr_run cpu: cannot read '%s'\n", file);
        return 1;
    }
    if (data.size() > 0x10000 - at) {
        std::fprintf(stderr, "ktr_run cpu: '%s' (%zu bytes) does not fit in memory at $%04X\n", file,
                     data.size(), static_cast<unsigned>(at));
        return 1;
    }

    bringup_processor(nullptr);
    maincpu_alloc_monitor_binding();
    mem_flat_install();
    mem_flat_clear();
    std::memcpy(mem_flat_ram() + at, data.data(), data.size());
    machine_jam_dialog = jam_dialog;

    maincpu_registers = cpu_registers{};
    maincpu_registers.pc = pc;
    maincpu_clock = 0;
    maincpu_loop_run_watched(watch_instruction, nullptr);

    int code;
    if (jammed) {
        std::fprintf(stderr, "ktr_run cpu: JAM opcode $%02X at $%04X\n", mem_flat_ram()[jam_pc],
                     static_cast<unsigned>(jam_pc));
        code = 3;
    } else {
        std::printf("pc=%04X cycles=%" PRIu64 "\n", static_cast<unsigned>(run.result_pc), run.result_cycles);
        code = run.result;
    }
    bringup_release_processor();
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
        usage();
        return argc < 2 ? 1 : 0;
    }
    if (std::strcmp(argv[1], "cpu") == 0) {
        return mode_cpu(argc - 2, argv + 2);
    }
    if (std::strcmp(argv[1], "c64") == 0) {
        return ktr::ktr_run_c64_events(argv[0], argc - 2, argv + 2);
    }
    if (std::strcmp(argv[1], "dtv") == 0) {
        return ktr::ktr_run_machine(ktr::ktr_run_dtv_profile, argv[0], argc - 2, argv + 2);
    }
    std::fprintf(stderr, "ktr_run: unknown mode '%s'\n", argv[1]);
    return 1;
}
