// The monitor built for the C64DTV over a fake 2 MB memory: addresses of 24 bits beside memory that
// is still reached by bank and 16 bits, the wider prompts and checkpoint lists, and a load that
// steps from one 64 KB RAM page into the next.
#include "tests/monitor/mon_fixture.h"

#include "tests/support/test_support.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <vector>

namespace ktr::test {
namespace {

// Bank 0 "default" is the first 64 KB as the processor sees it; banks 1-32 "ram00"-"ram1f" are the
// RAM pages and bank 33 "io" stands for a bank that is not a RAM page.
constexpr int BANK_RAM00 = 1;
constexpr int BANK_IO = 33;
std::vector<std::uint8_t> dtv_ram(0x200000);

const char **bank_names()
{
    static std::array<std::string, 32> pages;
    static std::array<const char *, 36> list{};
    if (!list[0]) {
        list[0] = "default";
        for (int p = 0; p < 32; ++p) {
            char name[8];
            std::snprintf(name, sizeof name, "ram%02x", p);
            pages[static_cast<std::size_t>(p)] = name;
            list[static_cast<std::size_t>(p + 1)] = pages[static_cast<std::size_t>(p)].c_str();
        }
        list[BANK_IO] = "io";
    }
    return list.data();
}

int bank_from_name(const char *name)
{
    const char **names = bank_names();
    for (int i = 0; names[i]; ++i) {
        if (std::strcmp(names[i], name) == 0) {
            return i;
        }
    }
    return -1;
}

std::size_t physical(int bank, std::uint16_t address)
{
    const int page = bank >= BANK_RAM00 && bank < BANK_IO ? bank - BANK_RAM00 : 0;
    return static_cast<std::size_t>(page) * 0x10000 + address;
}

class DtvMonitor : public Monitor {
protected:
    void SetUp() override
    {
        Monitor::SetUp();
        std::fill(dtv_ram.begin(), dtv_ram.end(), 0);
        dtv = {};
        monitor_binding &b = computer.binding;
        b.second_registers = &dtv;
        b.bank_names = bank_names;
        b.bank_from_name = bank_from_name;
        b.mem_bank_read = [](int bank, std::uint16_t a) { return dtv_ram[physical(bank, a)]; };
        b.mem_bank_peek = b.mem_bank_read;
        b.mem_bank_write = [](int bank, std::uint16_t a, std::uint8_t v) { dtv_ram[physical(bank, a)] = v; };
        b.current_bank = 0;
        mon_dtv_fill_support(&dtv_cpu);
        const mon_cpu_support *const list[] = {&dtv_cpu, nullptr};
        monitor_binding *const drives[4] = {nullptr, &drive9.binding, nullptr, nullptr};
        mon_setup(&computer.binding, drives, list);
    }
    // A whole session over the lines, with its prompts.
    std::string session(std::vector<std::string> lines)
    {
        script.lines = std::move(lines);
        script.next = 0;
        mon_output.clear();
        mon_run_session_now();
        return mon_output;
    }
    mon_cpu_support dtv_cpu;
    dtv_cpu_registers dtv;
};

std::string error(const std::string &line, std::size_t column)
{
    return "ERROR -- Address too large:\n  " + line + "\n  " + std::string(column, ' ') + "^\n";
}

TEST_F(DtvMonitor, AddressesTakeTwentyFourBitsAndMemoryTheLowSixteen)
{
    for (unsigned i = 0; i < 16; ++i) {
        dtv_ram[0x012000 + i] = static_cast<std::uint8_t>(0x40 + i);
    }
    run("bank ram01");
    const std::string low = run("m 2000 200f");
    EXPECT_EQ(low.rfind(">C:2000  40 41 42 43  44 45 46 47", 0), 0u) << low;
    EXPECT_EQ(run("m 12000 1200f"), low) << "bits 16-23 do not select memory";
    EXPECT_EQ(mon_state.dot[MON_SPACE_COMPUTER], mon_make_addr(MON_SPACE_COMPUTER, 0x12010));

    struct row {
        const char *command;
        std::string expected;
    };
    const row rows[] = {
        {"m 1000000", error("m 1000000", 2)},
        {"m ffffff ffffff", ">C:ffff  00 " + std::string(48, ' ') + "  .\n"},
        {"> 1000000 01", error("> 1000000 01", 2)},
        // Checkpoints meet the processor's 16-bit program counter: wider ones are refused.
        {"break 12345", error("break 12345", 6)},
        {"break 1000 10000", error("break 1000 10000", 11)},
        {"watch store 1ffff", error("watch store 1ffff", 12)},
        {"until 8:10000", error("until 8:10000", 8)},
        {"break", "No breakpoints are set\n"},
        // An operand is still a 16-bit word.
        {"a 2000 lda $12345", error("a 2000 lda $12345", 11)},
    };
    for (const row &r : rows) {
        EXPECT_EQ(run(r.command), r.expected) << r.command;
    }
    EXPECT_EQ(dtv_ram[0xFFFF], 0) << "the refused store wrote nothing";
}

TEST_F(DtvMonitor, RangeWordsAndOtherRadixes)
{
    dtv_ram[0x2001] = 0xAB;
    // Eight hex digits are still a four-digit start and end.
    EXPECT_EQ(run("m 20002001"), ">C:2000  00 ab " + std::string(45, ' ') + "  ..\n");
    run("radix d");
    // 10002000 is $989E50: in decimal it is one address, which fits in 24 bits.
    EXPECT_EQ(first_line(run("m 10002000")).rfind(">C:9e50 ", 0), 0u) << mon_output;
    EXPECT_EQ(run("m 16777216"), error("m 16777216", 2));
}

TEST_F(DtvMonitor, PromptsShowTheWholeAddress)
{
    computer.regs.pc = 0x1234;
    const std::string out = session({"m 1fff0 1ffff", "a 12000 nop", "", "x"});
    EXPECT_NE(out.find("(C:$1234) m 1fff0 1ffff\n"), std::string::npos) << out;
    EXPECT_NE(out.find("(C:$20000) a 12000 nop\n"), std::string::npos) << out;
    EXPECT_NE(out.find(".12001  \n"), std::string::npos) << out;
    EXPECT_EQ(dtv_ram[0x2000], 0xEA) << "assembled through the low 16 bits";
    // On the next entry the dot is the processor's 16-bit program counter again.
    EXPECT_NE(session({"x"}).find("(C:$1234) x\n"), std::string::npos);
}

TEST_F(DtvMonitor, CheckpointsAreListedWithTheirWholeAddresses)
{
    // The window's operations and the start-up option can still place one past $FFFF.
    mon_create_checkpoint(mon_make_addr(MON_SPACE_COMPUTER, 0x12345), mon_no_address(), 0, 0, 0, 0);
    mon_create_checkpoint(mon_make_addr(MON_SPACE_COMPUTER, 0x2000), mon_make_addr(MON_SPACE_COMPUTER, 0x2010), 1,
                          0, 0, 0);
    EXPECT_EQ(run("break"), "BREAK: 1 C:$12345   enabled\nTRACE: 2 C:$2000-$2010   enabled\n");
    mon_output.clear();
    EXPECT_EQ(mon_test_checkpoints(MON_SPACE_COMPUTER, 0x2345, mon_breakpoint_lists[MON_SPACE_COMPUTER]), 0)
        << "its low 16 bits are not its address";
    EXPECT_EQ(mon_output, "");
    EXPECT_EQ(mon_test_checkpoints(MON_SPACE_COMPUTER, 0x2008, mon_breakpoint_lists[MON_SPACE_COMPUTER]), 0);
    EXPECT_EQ(mon_output.rfind("#2 (Trace) ", 0), 0u) << mon_output;
}

TEST_F(DtvMonitor, ALoadStepsThroughTheRamPages)
{
    TempDir dir;
    const std::string prg = dir.file("big.prg");
    constexpr unsigned size = 70000;
    {
        std::vector<char> data(size + 2);
        data[0] = 0x00;
        data[1] = static_cast<char>(0x80);
        for (unsigned i = 0; i < size; ++i) {
            data[i + 2] = static_cast<char>(i * 7 + 3);
        }
        std::ofstream(prg, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    auto loaded = [](unsigned i) { return static_cast<std::uint8_t>(i * 7 + 3); };
    struct row {
        const char *bank;
        std::size_t first_page; // where $8000 lands
        std::size_t next_page;  // where the bytes after $FFFF land
        bool crossing;
    };
    const row rows[] = {
        {"ram05", 5, 6, true},
        {"ram1f", 0x1F, 0, true},
        {"default", 0, 0, false},
        {"io", 0, 0, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.bank);
        std::fill(dtv_ram.begin(), dtv_ram.end(), 0);
        run(std::string("bank ") + r.bank);
        const int bank = computer.binding.current_bank;
        const std::string out = run("l \"" + prg + "\" 0");
        EXPECT_EQ(out, "Loading " + prg + " from 8000\n" + (r.crossing ? "Crossing 64k boundary.\n" : "") +
                           "to 9170 (11170 bytes)\n");
        EXPECT_EQ(computer.binding.current_bank, bank) << "the bank is given back";
        const std::size_t first = r.first_page * 0x10000, next = r.next_page * 0x10000;
        // Without a page to step into the load wraps onto its own start.
        EXPECT_EQ(dtv_ram[first + 0x8000], loaded(r.crossing ? 0 : 0x10000));
        EXPECT_EQ(dtv_ram[first + 0xFFFF], loaded(0x7FFF));
        EXPECT_EQ(dtv_ram[next + 0x0000], loaded(0x8000));
        EXPECT_EQ(dtv_ram[next + 0x916F], loaded(size - 1));
        EXPECT_EQ(dtv_ram[next + 0x9170], r.crossing ? 0 : loaded(0x1170));
    }
}

} // namespace
} // namespace ktr::test
