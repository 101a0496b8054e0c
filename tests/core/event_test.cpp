// Tests of the event history against a fake machine: recording and the "EVENT" module bytes, reading
// with rebuilt ticks, playback at the recorded clocks, resets, attached images on private copies,
// milestones, the clock guard, and histories that try to reach outside the history folder.
#include "core/event.h"

#include <algorithm>
#include <iterator>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/alarm.h"
#include "core/bringup.h"
#include "core/clkguard.h"
#include "core/interrupt.h"
#include "core/machine.h"
#include "core/maincpu.h"
#include "core/resources.h"
#include "core/snapshot.h"
#include "core/util.h"
#include "host/winhost.h"
#include "tests/support/test_support.h"

namespace {

using namespace ktr;
using ktr::test::TempDir;

// Cycles per second as the clock_rate hook reports them, so the distance between one-second ticks.
// The fixed clocks in the tests depend on it: with a start at 1000 the fourth tick would fall at
// 2956744, so a recording that ends at 2500000 sees three.
constexpr std::uint32_t RATE = 985248;

// ---- The fake machine: its state is the clock and a few bytes of "RAM" -------------------------

std::uint8_t ram[8];
// Paths in the order they were saved. A path is added once its file has been written and closed,
// so a save that could not create the file leaves no trace here.
std::vector<std::string> saves;
std::vector<std::string> loads;
std::vector<std::string> calls;   // what the input and device hooks were asked, with the clock
std::vector<std::string> errors;  // error boxes
std::vector<std::string> log_lines;
std::vector<std::pair<int, std::string>> attaches;
// -1 means the playback hook has not been called since SetUp; after that it holds the last on/off
// value passed.
int playback_ui = -1;
// Pairs of current second and total seconds as shown to the user. While recording the total is 0;
// in playback it is the length of the history.
std::vector<std::pair<int, int>> times;

// Writes the machine module first, then lets the history code add its own according to event_mode.
// The two unnamed arguments are ignored. The history module's result is kept until the file is
// closed and then returned, so a failure there still reaches the caller.
int fake_save(const char *path, int, int, int event_mode)
{
    snapshot_file *s = snapshot_file_new(path, 1, 0, "C64");
    if (s == nullptr) {
        return -1;
    }
    snapshot_module *m = snapshot_begin_module(s, "FAKEMACHINE", 0, 0);
    snapshot_put_u32(m, maincpu_clock);
    snapshot_put_bytes(m, ram, sizeof ram);
    snapshot_end_module(m);
    int r = event_history_write_module(s, event_mode);
    snapshot_file_close(s);
    saves.emplace_back(path);
    return r;
}

// Counterpart of fake_save. The global clock and ram are overwritten before the history module is
// read, so if that read fails the machine has already changed and the caller learns of it only
// from the result. A file without the machine module gives -1 and is not listed in loads.
int fake_load(const char *path, int event_mode)
{
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    snapshot_file *s = snapshot_file_open(path, &major, &minor, "C64");
    if (s == nullptr) {
        return -1;
    }
    snapshot_module *m = snapshot_find_module(s, "FAKEMACHINE", &major, &minor);
    if (m == nullptr) {
        snapshot_file_close(s);
        return -1;
    }
    snapshot_get_u32(m, &maincpu_clock);
    snapshot_get_bytes(m, ram, sizeof ram);
    snapshot_end_module(m);
    int r = event_history_read_module(s, event_mode);
    snapshot_file_close(s);
    loads.emplace_back(path);
    return r;
}

// Stamps a call with the clock at which it happened, so one string comparison checks both what ran
// and when: at clock 5000, "matrix" becomes "matrix@5000".
std::string at(const char *what)
{
    return std::string(what) + "@" + std::to_string(maincpu_clock);
}

// Starts from a fresh hook set, so a hook replaced by one test, such as the failing snapshot_save
// further down, cannot carry over into the next.
void install_hooks()
{
    event_hooks = event_machine_hooks{};
    event_hooks.snapshot_save = fake_save;
    event_hooks.snapshot_load = fake_load;
    event_hooks.clock_rate = [] { return RATE; };
    // Notes the first and the last of the sixteen rows, which shows that both ends of the 64 data
    // bytes were decoded. log_matrix(0x04, 0x80) comes back as ":4,128".
    event_hooks.keyboard_apply_event_matrix = [](const std::uint32_t *rows) {
        calls.push_back(at("matrix") + ":" + std::to_string(rows[0]) + "," + std::to_string(rows[15]));
    };
    event_hooks.keyboard_apply_event_restore = [](int v) { calls.push_back(at("restore") + ":" + std::to_string(v)); };
    // Keeps bytes 0 and 2 of the joystick entry; the data {2, 0, 16} is noted as ":2,16".
    event_hooks.joystick_apply_event = [](const std::uint8_t *r) {
        calls.push_back(at("joystick") + ":" + std::to_string(r[0]) + "," + std::to_string(r[2]));
    };
    // Disk and tape calls go into the same list and are told apart by unit number. A null name is
    // stored as empty text, because a std::string must not be built from a null pointer.
    event_hooks.attach_apply_event = [](int unit, const char *name) {
        attaches.emplace_back(unit, name != nullptr ? name : "");
        return 0;
    };
    event_hooks.tape_apply_event = [](int unit, const char *name) {
        attaches.emplace_back(unit, name != nullptr ? name : "");
        return 0;
    };
    event_hooks.error_box = [](const char *text) { errors.emplace_back(text); };
    event_hooks.set_history_playback = [](int on, const char *) { playback_ui = on; };
    event_hooks.set_history_time = [](int current, int total) { times.emplace_back(current, total); };
}

// Indexed by unit number minus 8, so unit 9 uses slot 1. The tests read it to see which read-only
// flag playback applied before attaching a disk.
int readonly_setting[4];
// The unit number travels in param, so one setter serves both settings. The table below declares
// units 8 and 9, which keeps the index at 0 or 1.
int set_readonly(int value, void *param)
{
    readonly_setting[resource_param_int(param) - 8] = value;
    return 0;
}
const resource_int_decl attach_settings[] = {
    {"AttachDevice8Readonly", 0, RES_EVENT_NO, 0, &readonly_setting[0], set_readonly, resource_param_of(8)},
    {"AttachDevice9Readonly", 0, RES_EVENT_NO, 0, &readonly_setting[1], set_readonly, resource_param_of(9)},
    {nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
};

// Collects debug output line by line, for failures that are reported in the log and not in an
// error box.
void log_sink(const char *line, void *)
{
    log_lines.emplace_back(line);
}

// Gives each test a machine at clock 1000 with an empty history folder. Recording, playback and
// milestone commands only queue a trap, and the work happens when run_trap runs it. The helpers
// begin, stop and play therefore pair each command with its trap and check the state reached. Time
// passes only through run_until, which fires the alarms that drive ticks and recorded entries.
class EventTest : public ::testing::Test {
protected:
    // The history folder. As a member it is destroyed after TearDown, so it still exists while
    // event_shutdown runs.
    TempDir dir;

    // The order matters. The processor comes first because the alarms and traps need its queues,
    // the settings must be declared before they get values, and the hooks must be in place before
    // event_init.
    void SetUp() override
    {
        std::memset(ram, 0, sizeof ram);
        saves.clear();
        loads.clear();
        calls.clear();
        errors.clear();
        log_lines.clear();
        attaches.clear();
        times.clear();
        playback_ui = -1;
        bringup_processor(nullptr);
        maincpu_alloc_monitor_binding();
        // Recordings that start from a snapshot begin at this clock, which is why the tests expect
        // the initial entry at 1000 and playback to return there.
        maincpu_clock = 1000;
        ASSERT_EQ(bringup_settings("C64"), 0);
        ASSERT_EQ(event_register_resources(), 0);
        ASSERT_EQ(resource_declare_ints(attach_settings), 0);
        // Factory values go in before the folder is assigned; the other way round they would
        // replace the temporary folder's path.
        ASSERT_EQ(resource_apply_factory_all(), 0);
        ASSERT_EQ(resource_assign_string("EventSnapshotDir", dir.path().string().c_str()), 0);
        install_hooks();
        winhost_set_debug_sink(log_sink, nullptr);
        event_init();
    }

    // Undoes SetUp from the top down: the history module shuts down while the settings, hooks and
    // processor it uses still exist. After the attached-image test this is a second
    // event_shutdown, since that test already calls it to see its copy deleted.
    void TearDown() override
    {
        event_shutdown();
        winhost_set_debug_sink(nullptr, nullptr);
        resource_teardown();
        event_hooks = event_machine_hooks{};
        bringup_release_processor();
    }

    // Returns false when no trap is pending, so ASSERT_TRUE(run_trap()) also proves that the
    // command before it queued its work.
    static bool run_trap()
    {
        if ((maincpu_interrupts->global_pending_int & INT_REQ_TRAP) == 0) {
            return false;
        }
        interrupt_run_trap(maincpu_interrupts, 0);
        return true;
    }

    // Runs every alarm due up to the clock, each at its own clock.
    static void run_until(CLOCK target)
    {
        // The next due clock is asked for again on each round because an alarm may arm another
        // one, as each one-second tick does. The clock moves forward to the alarm but not back: an
        // alarm already overdue runs at the present clock. The last assignment is unconditional,
        // so the target must lie ahead of the clock.
        while (alarm_queue_next_clock(maincpu_alarm_queue) <= target) {
            CLOCK next = alarm_queue_next_clock(maincpu_alarm_queue);
            if (maincpu_clock < next) {
                maincpu_clock = next;
            }
            alarm_dispatch_due(maincpu_alarm_queue, &maincpu_clock);
        }
        maincpu_clock = target;
    }

    // The processor reset as the loop performs a requested one.
    static void processor_reset()
    {
        // Fails if nobody asked for a reset, so a playback test that calls this helper also checks
        // that the recorded reset raised its request.
        ASSERT_NE(maincpu_interrupts->global_pending_int & INT_REQ_RESET, 0u);
        maincpu_reset();
    }

    // With EVENT_START_MODE_RESET the trap leaves a processor reset pending, and the caller has to
    // run processor_reset before the recording's clock starts over.
    void begin(int mode)
    {
        ASSERT_EQ(resource_assign_int("EventStartMode", mode), 0);
        ASSERT_EQ(event_recording_begin(), 0);
        ASSERT_TRUE(run_trap());
        ASSERT_EQ(event_is_recording(), 1);
    }

    // The end snapshot with the whole history is written inside the trap, so end.zsf is complete
    // when this returns.
    void stop()
    {
        ASSERT_EQ(event_recording_stop(), 0);
        ASSERT_TRUE(run_trap());
        ASSERT_EQ(event_is_recording(), 0);
    }

    // Takes the history from end.zsf and, for a snapshot start, the machine from start.zsf, so the
    // clock jumps to the start of the recording. If playback did not start, the last error box is
    // printed with the failure.
    void play()
    {
        ASSERT_EQ(event_replay_begin(), 0);
        ASSERT_TRUE(run_trap());
        ASSERT_EQ(event_is_replaying(), 1) << (errors.empty() ? "" : errors.back());
    }

    std::string path(const char *name) const { return dir.file(name); }

    // The entry is sixteen 32-bit little-endian rows. Row 0 fills bytes 0 to 3 and row 15 bytes 60
    // to 63; the rows between stay zero.
    static void log_matrix(std::uint32_t row0, std::uint32_t row15)
    {
        std::uint8_t d[64] = {};
        util_put_u32_le(d, row0);
        util_put_u32_le(d + 60, row15);
        event_log(EVENT_KEYBOARD_MATRIX, d, sizeof d);
    }

    // Lists the types in list order, including the empty entry that closes the list. In the
    // expected lists 5 is the initial entry, 1 a key matrix, 3 a joystick value, 8 a reset, 9 a
    // one-second tick and 0 a list end.
    static std::vector<unsigned> types()
    {
        std::vector<unsigned> out;
        const event_history *h = event_current_history();
        for (const event_entry *e = h->head.get(); e != nullptr; e = e->next.get()) {
            out.push_back(e->type);
        }
        return out;
    }
};

// The body of a module of a snapshot file.
std::vector<std::uint8_t> module_body(const std::string &file, const char *name)
{
    std::vector<unsigned char> bytes = ktr::test::read_file_bytes(file);
    std::size_t pos = SNAPSHOT_FIRST_MODULE_OFFSET;
    while (pos + SNAPSHOT_MODULE_HEADER_SIZE <= bytes.size()) {
        // The size field follows the 16 name bytes and two version bytes. It counts the header
        // too, which is why the body ends at pos + size and the next module starts there.
        std::uint32_t size = util_get_u32_le(bytes.data() + pos + 18);
        if (std::strncmp(reinterpret_cast<const char *>(bytes.data() + pos), name, 16) == 0) {
            return std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(pos + SNAPSHOT_MODULE_HEADER_SIZE),
                                             bytes.begin() + static_cast<long>(pos + size));
        }
        pos += size;
    }
    // An absent module and one with an empty body look the same to the caller.
    return {};
}

// An entry in the file is a 12-byte header of type, clock and data size, each 32-bit
// little-endian, followed by the data. A restore key with 4 data bytes takes 16 bytes.
void put_entry(std::vector<std::uint8_t> *out, std::uint32_t type, std::uint32_t clock, std::vector<std::uint8_t> data)
{
    std::uint8_t b[12];
    util_put_u32_le(b, type);
    util_put_u32_le(b + 4, clock);
    util_put_u32_le(b + 8, static_cast<std::uint32_t>(data.size()));
    out->insert(out->end(), b, b + 12);
    out->insert(out->end(), data.begin(), data.end());
}

// Texts inside entries are closed by a zero byte, which counts towards the entry's size.
std::vector<std::uint8_t> text_bytes(const std::string &s)
{
    std::vector<std::uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

// An end snapshot whose "EVENT" module body is given byte for byte.
void write_end_snapshot(const std::string &file, const std::vector<std::uint8_t> &event_body, CLOCK clock)
{
    // Builds the file without going through the history writer, so a test can store entries that a
    // recording would never produce. The machine module comes first, as in fake_save.
    snapshot_file *s = snapshot_file_new(file.c_str(), 1, 0, "C64");
    ASSERT_NE(s, nullptr);
    snapshot_module *m = snapshot_begin_module(s, "FAKEMACHINE", 0, 0);
    snapshot_put_u32(m, clock);
    snapshot_put_bytes(m, ram, sizeof ram);
    snapshot_end_module(m);
    m = snapshot_begin_module(s, "EVENT", 0, 0);
    snapshot_put_bytes(m, event_body.data(), event_body.size());
    snapshot_end_module(m);
    snapshot_file_close(s);
}

// ---- Recording and the module --------------------------------------------------------------------

TEST_F(EventTest, RecordingFromAStartSnapshotWritesTheModuleEntryByEntry)
{
    begin(EVENT_START_MODE_FILE_SAVE);
    ASSERT_EQ(saves, std::vector<std::string>{path("start.zsf")});
    run_until(5000);
    log_matrix(0x04, 0);
    run_until(2000000);
    std::uint8_t restore[4] = {1, 0, 0, 0};
    event_log(EVENT_KEYBOARD_RESTORE, restore, 4);
    run_until(2500000);
    stop();
    ASSERT_EQ(saves.back(), path("end.zsf"));

    std::vector<std::uint8_t> expect;
    // The initial entry holds a start kind, the snapshot's name without its folder, and a further
    // text, both texts closed by a zero: 1 + 10 + 6 = 17 bytes.
    std::vector<std::uint8_t> start = {0};
    for (std::uint8_t b : text_bytes("start.zsf")) {
        start.push_back(b);
    }
    for (std::uint8_t b : text_bytes("0.1-1")) {
        start.push_back(b);
    }
    put_entry(&expect, EVENT_INITIAL, 1000, start);
    std::vector<std::uint8_t> matrix(64, 0);
    matrix[0] = 4;
    put_entry(&expect, EVENT_KEYBOARD_MATRIX, 5000, matrix);
    put_entry(&expect, EVENT_KEYBOARD_RESTORE, 2000000, {1, 0, 0, 0});
    // The end entry, then the list's closing empty entry; no one-second ticks.
    put_entry(&expect, EVENT_LIST_END, 2500000, {});
    put_entry(&expect, EVENT_LIST_END, 0, {});
    EXPECT_EQ(module_body(path("end.zsf"), "EVENT"), expect);
    // The start snapshot carries no history.
    EXPECT_TRUE(module_body(path("start.zsf"), "EVENT").empty());
    // The seconds shown while recording: 0 at the start, 1 and 2 at the following ticks.
    ASSERT_GE(times.size(), 3u);
    EXPECT_EQ(times[0], std::make_pair(0, 0));
    EXPECT_EQ(times[2], std::make_pair(2, 0));
}

TEST_F(EventTest, PlaybackRebuildsTicksAndRunsEveryEntryAtItsClock)
{
    begin(EVENT_START_MODE_FILE_SAVE);
    run_until(5000);
    log_matrix(0x04, 0x80);
    run_until(2000000);
    std::uint8_t joy[3] = {2, 0, 16};
    event_log(EVENT_JOYSTICK_VALUE, joy, 3);
    run_until(2500000);
    stop();

    times.clear();
    // Any value other than 1000 would do; it makes the clock check below prove that the snapshot
    // was really loaded.
    maincpu_clock = 77;
    play();
    // The start snapshot put the machine back at the start clock.
    EXPECT_EQ(loads.back(), path("start.zsf"));
    EXPECT_EQ(maincpu_clock, 1000u);
    EXPECT_EQ(playback_ui, 1);
    // Ticks at 1000, 986248 and 1971496 were rebuilt: three ticks, two seconds in total.
    EXPECT_EQ(event_total_seconds(), 2);
    // The first tick shares clock 1000 with the initial entry and follows it. The other two fall
    // between the key at 5000 and the joystick at 2000000. The last two zeros are the end entry
    // and the closing empty one.
    EXPECT_EQ(types(), (std::vector<unsigned>{5, 9, 1, 9, 9, 3, 0, 0}));

    // One cycle short of the key's clock, to show that it does not run early.
    run_until(4999);
    EXPECT_TRUE(calls.empty());
    run_until(2600000);
    EXPECT_EQ(calls, (std::vector<std::string>{"matrix@5000:4,128", "joystick@2000000:2,16"}));
    EXPECT_EQ(times, (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}, {2, 2}}));
    // The end entry stopped the playback.
    EXPECT_EQ(event_is_replaying(), 0);
    EXPECT_EQ(playback_ui, 0);
}

TEST_F(EventTest, ResetsDuringRecordingAndPlayback)
{
    begin(EVENT_START_MODE_FILE_SAVE);
    run_until(3000);
    machine_request_reset(MACHINE_RESET_MODE_SOFT);
    processor_reset();
    // The clock starts over after a reset, so the key logged at 500 below comes after the reset at
    // 3000. Entries are ordered by their place in the list and not by clock.
    EXPECT_EQ(maincpu_clock, 6u);
    run_until(500);
    log_matrix(1, 0);
    run_until(1000);
    stop();
    EXPECT_EQ(types(), (std::vector<unsigned>{5, 8, 1, 0, 0}));

    play();
    // A user's reset request is ignored while playing back.
    machine_request_reset(MACHINE_RESET_MODE_HARD);
    EXPECT_EQ(maincpu_interrupts->global_pending_int & INT_REQ_RESET, 0u);
    run_until(3000);
    // The recorded reset was requested; the entry after it waits for the processor reset.
    processor_reset();
    // The reset put the clock back to 6, so this again stops one cycle before the key.
    run_until(499);
    EXPECT_TRUE(calls.empty());
    run_until(600);
    EXPECT_EQ(calls, std::vector<std::string>{"matrix@500:1,0"});
}

TEST_F(EventTest, AHistoryStartedByAResetRunsItsFirstEntryOnlyAfterTheReset)
{
    // Here begin only requests the reset; the recording's clocks count from the processor reset on
    // the next line.
    begin(EVENT_START_MODE_RESET);
    processor_reset();
    run_until(100);
    log_matrix(2, 0);
    run_until(200);
    stop();
    EXPECT_TRUE(loads.empty());

    // Moves the clock far past the key's recorded 100. If playback armed that entry before the
    // reset, the run to 6000 would fire it at once as overdue.
    run_until(5000);
    play();
    EXPECT_TRUE(loads.empty()) << "no start snapshot for a reset start";
    run_until(6000);
    EXPECT_TRUE(calls.empty());
    processor_reset();
    run_until(150);
    EXPECT_EQ(calls, std::vector<std::string>{"matrix@100:2,0"});
}

// ---- Attached images -------------------------------------------------------------------------------

TEST_F(EventTest, AttachedImagesReplayFromPrivateCopiesWithTheRecordedReadOnlyFlag)
{
    std::string image = path("game.d64");
    {
        std::ofstream(image, std::ios::binary) << "IMAGE-CONTENTS";
    }
    begin(EVENT_START_MODE_FILE_SAVE);
    run_until(2000);
    event_log_attach_image(8, image.c_str(), 0);
    run_until(3000);
    event_log_attach_image(9, image.c_str(), 1);
    run_until(4000);
    // The file does not exist, yet the entry is still recorded. The failure shows up twice: as a
    // log line now and as an error box when playback reaches the entry.
    event_log_attach_image(8, path("missing.d64").c_str(), 0);
    run_until(5000);
    stop();

    // Only the first entry of a path carries the contents.
    const event_history *h = event_current_history();
    std::vector<const event_entry *> attach;
    for (const event_entry *e = h->head.get(); e != nullptr; e = e->next.get()) {
        if (e->type == EVENT_ATTACHIMAGE) {
            attach.push_back(e);
        }
    }
    ASSERT_EQ(attach.size(), 3u);
    // Unit byte, read-only byte, the path with its closing zero, then the 14 bytes of the file.
    // The second entry stops after the path.
    EXPECT_EQ(attach[0]->data.size(), 2 + image.size() + 1 + 14);
    EXPECT_EQ(attach[1]->data.size(), 2 + image.size() + 1);
    EXPECT_EQ(attach[1]->data[1], 1);
    bool logged = false;
    for (const std::string &l : log_lines) {
        logged |= l.find("Cannot open image file") != std::string::npos;
    }
    EXPECT_TRUE(logged);

    // The user's file changes after the recording; playback uses what was recorded.
    {
        std::ofstream(image, std::ios::binary) << "CHANGED";
    }
    play();
    run_until(6000);
    ASSERT_EQ(attaches.size(), 2u);
    EXPECT_EQ(attaches[0].first, 8);
    EXPECT_EQ(attaches[1].first, 9);
    EXPECT_NE(attaches[0].second, image);
    // Both units get the same copy, because the second entry has no contents and is looked up by
    // its path.
    EXPECT_EQ(attaches[0].second, attaches[1].second);
    auto copy = ktr::test::read_file_bytes(attaches[0].second);
    EXPECT_EQ(std::string(copy.begin(), copy.end()), "IMAGE-CONTENTS");
    auto user = ktr::test::read_file_bytes(image);
    EXPECT_EQ(std::string(user.begin(), user.end()), "CHANGED");
    EXPECT_EQ(readonly_setting[0], 0);
    EXPECT_EQ(readonly_setting[1], 1);
    // The image that could not be read has no copy to attach.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Cannot find mapped name for " + path("missing.d64"));

    // The private copy goes at shutdown.
    std::string kept = attaches[0].second;
    event_shutdown();
    EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST_F(EventTest, AHostileHistoryCannotReachOutsideTheHistoryFolder)
{
    std::string outside = dir.file("outside.zsf");
    // The file outside is a valid snapshot too, so if playback passes it over, the reason is its
    // name and not a failed load.
    ASSERT_EQ(fake_save(outside.c_str(), 1, 1, 0), 0);
    ASSERT_EQ(fake_save(path("start.zsf").c_str(), 1, 1, 0), 0);
    std::string victim = path("victim.d64");
    {
        std::ofstream(victim, std::ios::binary) << "USER-DATA";
    }
    // Drops the two saves made above, so the check at the end covers playback alone.
    saves.clear();

    std::vector<std::uint8_t> body;
    std::vector<std::uint8_t> start = {0};
    // Goes up one level and back into the same folder, so the path leads to a file that exists and
    // only the form of the name can rule it out.
    for (std::uint8_t b : text_bytes("../" + dir.path().filename().string() + "/outside.zsf")) {
        start.push_back(b);
    }
    put_entry(&body, EVENT_INITIAL, 1000, start);
    // A detach that names a host file, units out of range, an attach shorter than its path.
    std::vector<std::uint8_t> detach_with_name = {8};
    for (std::uint8_t b : text_bytes(victim)) {
        detach_with_name.push_back(b);
    }
    put_entry(&body, EVENT_DETACH_DISK, 1100, detach_with_name);
    put_entry(&body, EVENT_DETACH_DISK, 1200, {7, 0});
    std::vector<std::uint8_t> bad_unit = {12, 0};
    for (std::uint8_t b : text_bytes("x.d64")) {
        bad_unit.push_back(b);
    }
    bad_unit.push_back('D');
    put_entry(&body, EVENT_ATTACHIMAGE, 1300, bad_unit);
    // The path has no closing zero. The matrix entry after it has 10 data bytes where 64 are
    // required.
    put_entry(&body, EVENT_ATTACHIMAGE, 1400, {8, 0, 'a', 'b'});
    put_entry(&body, EVENT_KEYBOARD_MATRIX, 1500, std::vector<std::uint8_t>(10, 0xFF));
    put_entry(&body, EVENT_DETACH_DISK, 1600, {0xFF, 0});
    // No closing empty entry follows; play() succeeding shows that the end of the module also ends
    // the list.
    put_entry(&body, EVENT_LIST_END, 2000, {});
    write_end_snapshot(path("end.zsf"), body, 2000);

    play();
    // The named start snapshot is outside the folder: the configured one is used instead.
    EXPECT_EQ(loads.back(), path("start.zsf"));
    run_until(3000);
    // Only the well-formed detach of every unit ran; nothing touched the user's file.
    EXPECT_EQ(attaches, (std::vector<std::pair<int, std::string>>{{0xFF, ""}}));
    EXPECT_TRUE(calls.empty());
    auto user = ktr::test::read_file_bytes(victim);
    EXPECT_EQ(std::string(user.begin(), user.end()), "USER-DATA");
    EXPECT_TRUE(saves.empty());
}

TEST_F(EventTest, AnEntryLargerThanTheModuleIsRefused)
{
    ASSERT_EQ(fake_save(path("start.zsf").c_str(), 1, 1, 0), 0);
    std::vector<std::uint8_t> body;
    put_entry(&body, EVENT_INITIAL, 1000, {EVENT_START_SNAPSHOT, 's', 0});
    std::uint8_t huge[12];
    util_put_u32_le(huge, EVENT_ATTACHIMAGE);
    util_put_u32_le(huge + 4, 1100);
    // The entry claims almost 2 GB of data while the module ends right after this header.
    util_put_u32_le(huge + 8, 0x7FFFFFF0);
    body.insert(body.end(), huge, huge + 12);
    write_end_snapshot(path("end.zsf"), body, 2000);

    // The command itself succeeds because the file is read only in the trap. The refusal appears
    // there, as an error box and a state that stays idle.
    ASSERT_EQ(event_replay_begin(), 0);
    ASSERT_TRUE(run_trap());
    EXPECT_EQ(event_is_replaying(), 0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Could not find event section in end snapshot file.");
}

// A module whose own size claims about 2 GB in a short file: the entry's size is weighed against what the file
// holds, so nothing of that size is allocated.
TEST_F(EventTest, AModuleClaimingMoreThanTheFileHoldsIsRefused)
{
    ASSERT_EQ(fake_save(path("start.zsf").c_str(), 1, 1, 0), 0);
    std::vector<std::uint8_t> body;
    put_entry(&body, EVENT_INITIAL, 1000, {EVENT_START_SNAPSHOT, 's', 0});
    std::uint8_t huge[12];
    util_put_u32_le(huge, EVENT_ATTACHIMAGE);
    util_put_u32_le(huge + 4, 1100);
    // Smaller by 240 bytes than the size written into the module header below. That leaves room
    // for the headers and the first entry, so the claim fits the module's own size and can be
    // refused only against the real length of the file.
    util_put_u32_le(huge + 8, 0x7FFFFF00);
    body.insert(body.end(), huge, huge + 12);
    write_end_snapshot(path("end.zsf"), body, 2000);
    std::vector<std::uint8_t> file;
    {
        std::ifstream f(path("end.zsf"), std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(f), {});
    }
    const auto name = std::search(file.begin(), file.end(), std::begin("EVENT"), std::end("EVENT") - 1);
    ASSERT_NE(name, file.end());
    // Offset 18 from the module's name is its size field, the same one module_body reads.
    util_put_u32_le(&*name + 18, 0x7FFFFFF0);
    // The temporary stream is closed at the end of this statement, so the changed file is complete
    // before playback opens it.
    std::ofstream(path("end.zsf"), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));

    ASSERT_EQ(event_replay_begin(), 0);
    ASSERT_TRUE(run_trap());
    EXPECT_EQ(event_is_replaying(), 0);
    bool logged = false;
    for (const std::string &l : log_lines) {
        logged |= l.find("larger than what is left of the file") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

// ---- Milestones, continuing, the clock guard --------------------------------------------------------

TEST_F(EventTest, ReturningToAMilestoneRestoresTheMachineAndTheHistory)
{
    begin(EVENT_START_MODE_FILE_SAVE);
    run_until(2000);
    ram[0] = 1;
    log_matrix(1, 0);
    run_until(RATE + 3000);
    ram[0] = 2;
    ASSERT_EQ(event_mark_milestone(), 0);
    ASSERT_TRUE(run_trap());
    int seconds_at_milestone = event_seconds_counter();
    // The clock is 988248, past the ticks at 1000 and 986248. The counter is one ahead of the
    // second last shown, because the first tick shows 0.
    EXPECT_EQ(seconds_at_milestone, 2);

    run_until(3 * RATE);
    // Changes the machine after the milestone, so reading 2 again below shows that ram was
    // restored and not just left alone.
    ram[0] = 3;
    log_matrix(3, 0);
    ASSERT_EQ(event_return_to_milestone(), 0);
    ASSERT_TRUE(run_trap());
    EXPECT_EQ(event_is_recording(), 1);
    EXPECT_EQ(ram[0], 2);
    EXPECT_EQ(maincpu_clock, RATE + 3000);
    EXPECT_EQ(event_seconds_counter(), seconds_at_milestone);
    // What was recorded after the milestone is gone (the loaded history has its ticks rebuilt);
    // recording goes on from it.
    EXPECT_EQ(types(), (std::vector<unsigned>{5, 9, 1, 0}));
    run_until(RATE + 4000);
    log_matrix(4, 0);
    stop();
    EXPECT_EQ(types(), (std::vector<unsigned>{5, 9, 1, 1, 0, 0}));
    // The fourth entry, after the initial entry, the tick and the first key, is the key typed
    // after the return.
    EXPECT_EQ(event_current_history()->head->next->next->next->clock, RATE + 4000);

    // Playing the result gives the first key and the one typed after the return.
    play();
    run_until(2 * RATE);
    EXPECT_EQ(calls, (std::vector<std::string>{"matrix@2000:1,0", "matrix@" + std::to_string(RATE + 4000) + ":4,0"}));
}

TEST_F(EventTest, ContinuingFromThePlaybackPositionKeepsWhatWasPlayed)
{
    begin(EVENT_START_MODE_FILE_SAVE);
    run_until(2000);
    log_matrix(1, 0);
    run_until(3000);
    log_matrix(2, 0);
    run_until(4000);
    stop();

    play();
    // Stops between the two keys, so one has been played and one is still to come.
    run_until(2500);
    ASSERT_EQ(resource_assign_int("EventStartMode", EVENT_START_MODE_PLAYBACK), 0);
    ASSERT_EQ(event_recording_begin(), 0);
    // Playback ends in the command itself, before the trap that starts the recording.
    EXPECT_EQ(event_is_replaying(), 0);
    ASSERT_TRUE(run_trap());
    ASSERT_EQ(event_is_recording(), 1);
    run_until(2700);
    log_matrix(7, 0);
    stop();
    // The entry not yet played (the key at 3000) was replaced by the new one.
    std::vector<std::uint8_t> body = module_body(path("end.zsf"), "EVENT");
    ASSERT_GE(body.size(), 12u);
    std::vector<unsigned> stored;
    // Steps from header to header: 12 bytes plus the data size found at offset 8.
    for (std::size_t pos = 0; pos + 12 <= body.size(); pos += 12 + util_get_u32_le(body.data() + pos + 8)) {
        stored.push_back(util_get_u32_le(body.data() + pos));
    }
    // The played list had a tick rebuilt in it, but no type 9 is stored: ticks are not written
    // back.
    EXPECT_EQ(stored, (std::vector<unsigned>{5, 1, 1, 0, 0}));
    // Skips the initial entry (12 + 17) and the first key (12 + 64), then 4 more to the clock
    // field of the second key: byte 109.
    EXPECT_EQ(util_get_u32_le(body.data() + 12 + 17 + 12 + 64 + 4), 2700u);
}

TEST_F(EventTest, AnEntryAfterAClockGuardSubtractionIsScheduledAcrossIt)
{
    clock_guard *guard = maincpu_clock_guard;
    const CLOCK amount = clock_guard_amount(guard);
    begin(EVENT_START_MODE_FILE_SAVE);
    run_until(guard->limit + 10);
    ASSERT_EQ(clock_guard_check(guard), amount);
    // The guard takes amount off the running clock, so the key logged 5 cycles later carries a
    // small clock although it comes late in the recording.
    const CLOCK after = guard->limit + 10 - amount;
    ASSERT_EQ(maincpu_clock, after);
    run_until(after + 5);
    log_matrix(5, 0);
    run_until(after + 100);
    stop();

    play();
    // Just before the same subtraction, the entries behind it are already armed.
    run_until(guard->limit + 10);
    EXPECT_TRUE(calls.empty());
    ASSERT_EQ(clock_guard_check(guard), amount);
    run_until(after + 50);
    EXPECT_EQ(calls, std::vector<std::string>{"matrix@" + std::to_string(after + 5) + ":5,0"});
}

// ---- Settings, states, list helpers -----------------------------------------------------------------

TEST_F(EventTest, SettingsAndRefusedCommands)
{
    ASSERT_EQ(resource_assign_string("EventSnapshotDir", "histories"), 0);
    // The separator is added only when the folder does not already end in one, as the second
    // folder shows.
    EXPECT_STREQ(event_path("x.zsf"), "histories/x.zsf");
    ASSERT_EQ(resource_assign_string("EventSnapshotDir", "kept/"), 0);
    EXPECT_STREQ(event_path("x.zsf"), "kept/x.zsf");
    EXPECT_EQ(resource_assign_int("EventStartMode", 4), -1);
    EXPECT_EQ(resource_assign_int("EventStartMode", -1), -1);

    ASSERT_EQ(resource_assign_int("EventStartMode", EVENT_START_MODE_PLAYBACK), 0);
    // With nothing recording or playing these commands fail at once with -1, unlike a failed start
    // snapshot, which shows only after the trap.
    EXPECT_EQ(event_recording_begin(), -1) << "no playback to continue";
    EXPECT_EQ(event_recording_stop(), -1);
    EXPECT_EQ(event_replay_stop(), -1);
    EXPECT_EQ(event_mark_milestone(), -1);
    EXPECT_EQ(event_return_to_milestone(), -1);

    // A failed start snapshot leaves the module idle.
    event_hooks.snapshot_save = [](const char *, int, int, int) { return -1; };
    ASSERT_EQ(resource_assign_int("EventStartMode", EVENT_START_MODE_FILE_SAVE), 0);
    ASSERT_EQ(event_recording_begin(), 0);
    ASSERT_TRUE(run_trap());
    EXPECT_EQ(event_is_recording(), 0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Could not create start snapshot file kept/start.zsf.");
}

TEST_F(EventTest, EntryChecksAndPlainNames)
{
    // The cases sit on the limits. Disk units are 8 to 11, or 0xFF for all of them on a detach but
    // not on an attach. Unit 1 is the tape, which an attach accepts but a disk detach does not.
    // The read-only byte is 0 or 1, the path must be non-empty and closed by a zero, and contents
    // after it are optional.
    struct {
        unsigned type;
        std::vector<std::uint8_t> data;
        bool valid;
    } cases[] = {
        {EVENT_LIST_END, {}, true},
        {EVENT_LIST_END, {0}, false},
        {EVENT_KEYBOARD_MATRIX, std::vector<std::uint8_t>(64, 0), true},
        {EVENT_KEYBOARD_MATRIX, std::vector<std::uint8_t>(63, 0), false},
        {EVENT_JOYSTICK_VALUE, {1, 0, 0}, true},
        {EVENT_JOYSTICK_VALUE, {3, 0, 0}, false},
        {EVENT_RESETCPU, {1, 0, 0, 0}, true},
        {EVENT_RESETCPU, {2, 0, 0, 0}, false},
        {EVENT_DETACH_DISK, {0xFF, 0}, true},
        {EVENT_DETACH_DISK, {11, 0}, true},
        {EVENT_DETACH_DISK, {12, 0}, false},
        {EVENT_DETACH_DISK, {1, 0}, false},
        {EVENT_DETACH_TAPE, {1, 0}, true},
        {EVENT_DETACH_TAPE, {8, 0}, false},
        {EVENT_ATTACHIMAGE, {1, 1, 'a', 0}, true},
        {EVENT_ATTACHIMAGE, {8, 0, 'a', 0, 'D', 'A'}, true},
        {EVENT_ATTACHIMAGE, {0xFF, 0, 'a', 0}, false},
        {EVENT_ATTACHIMAGE, {8, 2, 'a', 0}, false},
        {EVENT_ATTACHIMAGE, {8, 0, 0}, false},
        {EVENT_ATTACHIMAGE, {8, 0, 'a'}, false},
        {EVENT_SYNC_TEST, std::vector<std::uint8_t>(20, 0), true},
        {EVENT_RESOURCE, {'S', 0, 1, 0, 0, 0}, true},
        {EVENT_RESOURCE, {'S', 'x'}, false},
        {17, {}, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(event_entry_is_valid(c.type, c.data.data(), c.data.size()), c.valid)
            << "type " << c.type << " size " << c.data.size();
    }
    for (const char *ok : {"start.zsf", "a b.zsf"}) {
        EXPECT_TRUE(event_is_plain_file_name(ok)) << ok;
    }
    // Refuses the empty name, the two dot names, either kind of slash, a colon and a control
    // character, since the name is joined to the history folder.
    for (const char *bad : {"", ".", "..", "../x.zsf", "/etc/x", "a\\b", "c:x", "a\nb"}) {
        EXPECT_FALSE(event_is_plain_file_name(bad)) << bad;
    }

    // Appending: data-less types keep none, unknown types and ticks are not appended.
    event_history list;
    event_history_init(&list);
    std::uint8_t four[4] = {1, 2, 3, 4};
    event_history_append(&list, EVENT_KEYBOARD_CLEAR, four, 4);
    event_history_append(&list, EVENT_TIMESTAMP, nullptr, 0);
    event_history_append(&list, 17, four, 4);
    event_history_append(&list, EVENT_DATASETTE, four, 4);
    // The length leaves out the empty closing entry.
    ASSERT_EQ(event_history_length(&list), 2u);
    EXPECT_TRUE(list.head->data.empty());
    EXPECT_EQ(list.head->next->data, std::vector<std::uint8_t>(four, four + 4));
    // After an append, current stands on that closing entry, whose type is 0.
    EXPECT_EQ(list.current->type, 0u);
}

} // namespace
