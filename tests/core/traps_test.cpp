// Tests of the ROM traps: planting with check bytes, the VirtualDevices setting, dispatch in the loop.
#include "core/traps.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/alarm.h"
#include "core/cmdline.h"
#include "core/maincpu.h"
#include "core/mem.h"
#include "core/resources.h"
#include "host/winhost.h"
#include "tests/core/cpu_harness.h"

namespace {

using namespace ktr;

std::vector<std::string> debug_lines;
int handled_calls = 0;
int handler_answer = 0;
std::vector<int> bus_notes;

void sink(const char *line, void *) { debug_lines.emplace_back(line); }
uint8_t ram_read(uint16_t a) { return mem_flat_ram()[a]; }
void ram_store(uint16_t a, uint8_t v) { mem_flat_ram()[a] = v; }
int handler()
{
    ++handled_calls;
    return handler_answer;
}

// Declines, having written the accumulator when asked to: the replaced instruction must see the new value.
int declined_a_value = -1;
int declining_handler()
{
    ++handled_calls;
    if (declined_a_value >= 0) {
        maincpu_registers.a = static_cast<uint8_t>(declined_a_value);
    }
    return 0;
}

const trap_record chrout = {"ChrOut", 0xC000, 0xC100, {0x20, 0xD2, 0xFF}, handler, ram_read, ram_store};
const trap_record chrout_newer = {"ChrOutNewer", 0xC000, 0xC200, {0x20, 0xD2, 0xFF}, handler, ram_read, ram_store};
const trap_record mismatch = {"Mismatch", 0xC010, 0xC100, {0xA9, 0x01, 0x60}, handler, ram_read, ram_store};
const trap_record store_a = {"StoreA", 0xC020, 0xC100, {0x8D, 0x00, 0x03}, declining_handler, ram_read, ram_store};
bool store_a_aside = false;
const trap_record store_a_aside_record = {"StoreAAside", 0xC020, 0xC100, {0x8D, 0x00, 0x03}, declining_handler,
                                          ram_read, ram_store, &store_a_aside};

void stop_loop(CLOCK, void *data)
{
    alarm_cancel(static_cast<ktr::alarm *>(data));
    maincpu_loop_request_exit();
}

class TrapsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::cpu_harness_reset();
        mem_flat_install();
        mem_flat_clear(0xEA);
        uint8_t *ram = mem_flat_ram();
        ram[0xC000] = 0x20, ram[0xC001] = 0xD2, ram[0xC002] = 0xFF;
        ram[0xC010] = 0xA9, ram[0xC011] = 0x02, ram[0xC012] = 0x60;
        ram[0xC020] = 0x8D, ram[0xC021] = 0x00, ram[0xC022] = 0x03;
        handled_calls = 0;
        handler_answer = 0;
        declined_a_value = -1;
        debug_lines.clear();
        bus_notes.clear();
        trap_bus_traps_enabled = [](int on) { bus_notes.push_back(on); };
        winhost_set_debug_sink(sink, nullptr);
        resource_setup("C64");
        option_registry_open();
        ASSERT_EQ(trap_register_resources(), 0);
        ASSERT_EQ(trap_register_options(), 0);
        ASSERT_EQ(resource_apply_factory_all(), 0);
    }
    void TearDown() override
    {
        trap_free_list();
        winhost_set_debug_sink(nullptr, nullptr);
        trap_bus_traps_enabled = nullptr;
        option_registry_free();
        resource_teardown();
    }
    uint8_t at(uint16_t a) { return mem_flat_ram()[a]; }
    bool logged(const std::string &text)
    {
        for (const auto &l : debug_lines) {
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(TrapsTest, PlantingFollowsTheSetting)
{
    resource_assign_int("VirtualDevices", 0);
    trap_insert(&chrout);
    EXPECT_EQ(at(0xC000), 0x20) << "disabled: memory untouched";
    resource_assign_int("VirtualDevices", 1);
    EXPECT_EQ(at(0xC000), 0x00);
    resource_assign_int("VirtualDevices", 2);
    EXPECT_EQ(at(0xC000), 0x00) << "1 to 2 changes nothing";
    resource_assign_int("VirtualDevices", 0);
    EXPECT_EQ(at(0xC000), 0x20) << "lifted when switched off";
    EXPECT_EQ(bus_notes, (std::vector<int>{1, 0, 1, 2, 0})); // factory value first

    char a0[] = "ktr", a1[] = "-virtualdev";
    char *argv[] = {a0, a1, nullptr};
    int argc = 2;
    EXPECT_EQ(option_parse(&argc, argv), 0);
    EXPECT_EQ(at(0xC000), 0x00);
}

TEST_F(TrapsTest, CheckByteMismatchIsNotPlantedAndLiftingWithoutBrkComplains)
{
    trap_open_log();
    trap_insert(&mismatch);
    EXPECT_EQ(at(0xC010), 0xA9);
    EXPECT_TRUE(logged("Traps: Error -  Incorrect checkbyte for trap `Mismatch'.  Not installed."));
    resource_assign_int("VirtualDevices", 0);
    EXPECT_TRUE(logged("No trap `Mismatch' installed?"));
    EXPECT_EQ(at(0xC010), 0xA9);
    EXPECT_EQ(trap_delete(&chrout), -1);
    EXPECT_TRUE(logged("Trap `ChrOut' not found."));
}

TEST_F(TrapsTest, NewerRecordWinsAndDeleteRemovesIt)
{
    trap_insert(&chrout);
    trap_insert(&chrout_newer); // check bytes no longer match (a BRK is there), so it is not planted again
    handler_answer = 1;
    maincpu_registers.pc = 0xC000;
    EXPECT_EQ(trap_dispatch(), 0);
    EXPECT_EQ(maincpu_registers.pc, 0xC200u);
    EXPECT_EQ(trap_delete(&chrout_newer), 0);
    maincpu_registers.pc = 0xC000;
    EXPECT_EQ(trap_dispatch(), 0);
    EXPECT_EQ(maincpu_registers.pc, 0xC100u);
    maincpu_registers.pc = 0xC001;
    EXPECT_EQ(trap_dispatch(), -1);
}

TEST_F(TrapsTest, ProcessorRunsTheHandlerOrTheReplacedInstruction)
{
    trap_insert(&chrout);
    maincpu_loop_start();
    interrupt_status_clear_all(maincpu_interrupts);
    maincpu_registers.pc = 0xC000;
    maincpu_registers.sp = 0xFF;

    handler_answer = 1;
    test::cpu_run_instructions(1);
    EXPECT_EQ(handled_calls, 1);
    EXPECT_EQ(maincpu_registers.pc, 0xC100u);

    // Declined: JSR $FFD2 runs in place of the BRK.
    handler_answer = 0;
    maincpu_registers.pc = 0xC000;
    test::cpu_run_instructions(1);
    EXPECT_EQ(handled_calls, 2);
    EXPECT_EQ(maincpu_registers.pc, 0xFFD2u);
    EXPECT_EQ(at(0x01FF), 0xC0);
    EXPECT_EQ(at(0x01FE), 0x02);
}

// The processor finds a trap by its address only while it is listed: a BRK left at the address of a
// deleted trap, or of one freed with the list, is a plain BRK; a trap inserted again is found again.
TEST_F(TrapsTest, ABrkWhereNoTrapIsListedAnyMoreIsAPlainBrk)
{
    const struct {
        const char *what;
        void (*unlist)();
    } cases[] = {
        {"deleted", [] { trap_delete(&chrout); }},
        {"freed with the list", [] { trap_free_list(); }},
    };
    maincpu_loop_start();
    interrupt_status_clear_all(maincpu_interrupts);
    handler_answer = 1;
    for (const auto &c : cases) {
        trap_insert(&chrout);
        c.unlist();
        mem_flat_ram()[0xC000] = 0x00; // a program's own BRK
        handled_calls = 0;
        maincpu_registers.pc = 0xC000;
        maincpu_registers.sp = 0xFF;
        test::cpu_run_instructions(1);
        EXPECT_EQ(handled_calls, 0) << c.what;
        EXPECT_EQ(maincpu_registers.pc, 0xEAEAu) << c.what << ": through the BRK vector";
        EXPECT_EQ(at(0x01FF), 0xC0) << c.what;
        EXPECT_EQ(at(0x01FE), 0x02) << c.what;

        mem_flat_ram()[0xC000] = 0x20; // the check bytes again, for planting
        trap_insert(&chrout);
        maincpu_registers.pc = 0xC000;
        test::cpu_run_instructions(1);
        EXPECT_EQ(handled_calls, 1) << c.what << ": listed again";
        EXPECT_EQ(maincpu_registers.pc, 0xC100u) << c.what;
        trap_free_list();
        mem_flat_ram()[0xC000] = 0x20;
    }
}

// A handler that declines may have changed a register: the instruction its BRK replaced runs with
// the registers as the handler left them, in the watched run and in the loop's own run.
TEST_F(TrapsTest, TheReplacedInstructionSeesWhatADecliningHandlerLeft)
{
    const struct {
        const char *what;
        int a_written; // -1: none
        uint8_t stored;
    } cases[] = {
        {"registers left alone", -1, 0x11},
        {"accumulator written", 0x5A, 0x5A},
        {"accumulator written with its own value", 0x11, 0x11},
    };
    trap_insert(&store_a);
    ASSERT_EQ(at(0xC020), 0x00);
    maincpu_loop_start();
    interrupt_status_clear_all(maincpu_interrupts);
    ktr::alarm *stop = alarm_create(maincpu_alarm_queue, "Stop", stop_loop, nullptr);
    stop->data = stop;
    for (bool watched : {true, false}) {
        for (const auto &c : cases) {
            const std::string what = std::string(c.what) + (watched ? ", watched" : ", loop");
            declined_a_value = c.a_written;
            handled_calls = 0;
            mem_flat_ram()[0x0300] = 0x00;
            maincpu_registers.pc = 0xC020;
            maincpu_registers.a = 0x11;
            maincpu_clock = 1000;
            if (watched) {
                test::cpu_run_instructions(1);
                EXPECT_EQ(maincpu_registers.pc, 0xC023u) << what;
            } else {
                alarm_set(stop, 1004);
                maincpu_loop_run();
                EXPECT_GE(maincpu_registers.pc, 0xC023u) << what;
            }
            EXPECT_EQ(handled_calls, 1) << what;
            EXPECT_EQ(at(0x0300), c.stored) << what;
            EXPECT_EQ(maincpu_registers.a, c.stored) << what;
        }
    }
    alarm_free(stop);
}

// A trap whose flag says it stands aside is not asked: the instruction its BRK replaced runs at once, at the same
// clocks as after a handler that declined; with the flag down the handler is asked as ever.
TEST_F(TrapsTest, ATrapStandingAsideIsNotAskedAndItsInstructionRunsAsAfterADecline)
{
    trap_insert(&store_a_aside_record);
    ASSERT_EQ(at(0xC020), 0x00);
    maincpu_loop_start();
    interrupt_status_clear_all(maincpu_interrupts);
    CLOCK asked_clock = 0;
    for (bool aside : {false, true}) {
        store_a_aside = aside;
        handled_calls = 0;
        mem_flat_ram()[0x0300] = 0x00;
        maincpu_registers.pc = 0xC020;
        maincpu_registers.a = 0x3C;
        maincpu_clock = 1000;
        test::cpu_run_instructions(1);
        const char *what = aside ? "standing aside" : "asked";
        EXPECT_EQ(handled_calls, aside ? 0 : 1) << what;
        EXPECT_EQ(at(0x0300), 0x3C) << what << ": the STA ran";
        EXPECT_EQ(maincpu_registers.pc, 0xC023u) << what;
        if (aside) {
            EXPECT_EQ(maincpu_clock, asked_clock) << what << ": the clock as after the declined call";
        }
        asked_clock = maincpu_clock;
    }
    store_a_aside = false;
}

} // namespace
