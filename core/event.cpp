// Event history: recording, playback, milestones, the "EVENT" snapshot module and netplay list runs.
#include "core/event.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "core/alarm.h"
#include "core/clkguard.h"
#include "core/cmdline.h"
#include "core/interrupt.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/machine.h"
#include "core/maincpu.h"
#include "core/resources.h"
#include "core/snapshot.h"
#include "core/snapshot_fields.h"
#include "core/util.h"
#include "core/version.h"
#include "host/winhost.h"

namespace ktr {

// Records machine inputs with their clocks in a linked history and plays them back. Starting,
// stopping, milestones and replay are requested by public calls but carried out in main-processor
// traps, which save or load the snapshots. One alarm drives both modes: a tick per emulated second
// while recording, the next entry while playing. history.current is the empty entry to fill when
// recording and the entry to run next when playing. Machine actions go through event_hooks, where
// a null hook is skipped or counts as failure. The alarm queue and clock guard must exist before
// event_init.
event_machine_hooks event_hooks;

namespace {

constexpr std::uint8_t EVENT_MODULE_MAJOR = 0;
constexpr std::uint8_t EVENT_MODULE_MINOR = 0;
constexpr const char *EVENT_MODULE_NAME = "EVENT";
constexpr std::size_t VERSION_TEXT_SIZE = 16;
// A history of more than this many emulated seconds is not a recording of this program.
constexpr int MAX_INSERTED_TICKS = 1 << 22;
constexpr std::uint32_t DEFAULT_CLOCK_RATE = 985248;
// The private image copies of a program run may not fill the host's disk: a history or a netplay
// peer that carries more than this is refused further copies.
constexpr std::size_t MAX_COPY_BYTES = std::size_t{512} << 20;

// One recorded image path and the private copy that holds its contents here.
struct image_name {
    std::string path;
    std::string local; // empty: none
};

// All state of recording and playback, shared by the alarm handler, the traps and the public
// calls. The flags recording and playing change mostly inside traps, so a request is not visible
// in them until its trap has run.
struct event_module {
    event_history history;
    int recording = 0;
    int playing = 0;
    alarm *event_alarm = nullptr;
    // Clock of the next one-second tick while recording; it is lowered along with the clock at a
    // guard subtraction and at a reset.
    CLOCK next_tick = 0;
    int seconds = 0;
    int total_seconds = 0;
    // Tick clock saved by the last milestone; 0 means there is none to return to.
    CLOCK milestone_tick = 0;
    int milestone_seconds = 0;
    // Set while a replay waits for the hard reset it begins with; event_reset_hook clears it and
    // arms the first entry.
    int start_after_reset = 0;
    char version[VERSION_TEXT_SIZE] = {};
    // Paths already met in the current history. Recording uses the list to store an image's
    // contents once, and playback uses it to find the private copy for a later attach of the same
    // path.
    std::vector<image_name> names;
    // Every private copy made for playback or netplay; removed at shutdown, when nothing is
    // attached any more.
    std::vector<std::string> copies;
    // Bytes charged against MAX_COPY_BYTES so far; it goes back to 0 at shutdown, not with a new
    // history.
    std::size_t copy_bytes = 0;
    std::string path_buffer;
    log_handle log = LOG_ERR;
    int clock_hook_registered = 0;

    char *snapshot_dir = nullptr;
    char *start_snapshot = nullptr;
    char *end_snapshot = nullptr;
    int start_mode = 0;
};

event_module ev;

// ---- Helpers --------------------------------------------------------------------------------------

std::string version_text()
{
    return std::string(KTR_VERSION_TEXT) + "-" + KTR_REVISION_TEXT;
}

std::uint32_t clock_rate()
{
    // A missing hook or a rate of 0 falls back to the default, because a rate of 0 would keep the
    // ticks from advancing.
    std::uint32_t r = event_hooks.clock_rate != nullptr ? event_hooks.clock_rate() : 0;
    return r != 0 ? r : DEFAULT_CLOCK_RATE;
}

void ui_recording(int on)
{
    if (event_hooks.set_history_recording != nullptr) {
        event_hooks.set_history_recording(on);
    }
}

void ui_playback(int on, const char *version)
{
    if (event_hooks.set_history_playback != nullptr) {
        event_hooks.set_history_playback(on, version);
    }
}

void ui_time(int current, int total)
{
    if (event_hooks.set_history_time != nullptr) {
        event_hooks.set_history_time(current, total);
    }
}

int save_snapshot(const char *path, int event_flag)
{
    // A missing hook counts as a failed save, so the traps take their ordinary error path. Start
    // snapshots are saved with event_flag 0 and end snapshots with 1.
    if (event_hooks.snapshot_save == nullptr) {
        return -1;
    }
    return event_hooks.snapshot_save(path, 1, 1, event_flag);
}

int load_snapshot(const char *path, int event_flag)
{
    if (event_hooks.snapshot_load == nullptr) {
        return -1;
    }
    return event_hooks.snapshot_load(path, event_flag);
}

std::uint32_t get_u32(const std::uint8_t *p)
{
    return util_get_u32_le(p);
}

image_name *find_image_name(const char *path)
{
    for (image_name &n : ev.names) {
        if (n.path == path) {
            return &n;
        }
    }
    return nullptr;
}

// The whole file, or false when it cannot be opened (*opened 0) or read (*opened 1).
bool read_whole_file(const char *path, std::vector<std::uint8_t> *out, int *opened)
{
    *opened = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> f(std::fopen(path, "rb"), std::fclose);
    if (!f) {
        return false;
    }
    *opened = 1;
    std::uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
        out->insert(out->end(), buf, buf + n);
    }
    // fread returns 0 both at the end of the file and on an error, so the stream's error flag
    // decides which it was.
    return std::ferror(f.get()) == 0;
}

// The data of a start entry: start byte, the snapshot name (start byte 0), the version text.
std::vector<std::uint8_t> start_entry_data(std::uint8_t start_byte, const char *name)
{
    // For a snapshot start named start.zsf the bytes are the start byte, the 9 characters with
    // their zero, then the version text with its zero. A reset start leaves the name out.
    std::vector<std::uint8_t> d;
    d.push_back(start_byte);
    if (start_byte == EVENT_START_SNAPSHOT) {
        const char *n = name != nullptr ? name : "";
        d.insert(d.end(), n, n + std::strlen(n) + 1);
    }
    std::string v = version_text();
    d.insert(d.end(), v.c_str(), v.c_str() + v.size() + 1);
    return d;
}

// The snapshot name and version text of a start entry; false when the entry is malformed.
bool parse_start_entry(const event_entry *e, std::string *name, std::string *version)
{
    const std::vector<std::uint8_t> &d = e->data;
    if (d.empty()) {
        return false;
    }
    std::size_t pos = 1;
    auto take_text = [&](std::string *out) {
        if (pos >= d.size()) {
            return false;
        }
        // The zero is searched for only within the remaining bytes, so text without a terminator
        // is refused instead of being read past the end.
        const void *z = std::memchr(d.data() + pos, 0, d.size() - pos);
        if (z == nullptr) {
            return false;
        }
        std::size_t len = static_cast<std::size_t>(static_cast<const std::uint8_t *>(z) - (d.data() + pos));
        out->assign(reinterpret_cast<const char *>(d.data() + pos), len);
        pos += len + 1;
        return true;
    };
    name->clear();
    version->clear();
    if (d[0] == EVENT_START_SNAPSHOT && !take_text(name)) {
        return false;
    }
    // An old history may carry no version text.
    if (pos < d.size()) {
        // The result is ignored on purpose of tolerance: an unterminated version leaves the text
        // empty and the entry still counts as well formed.
        take_text(version);
    }
    return true;
}

void keep_version(const std::string &text)
{
    // Text beyond 15 characters is cut. strncpy adds no terminator when it cuts, so the zero fill
    // provides it.
    std::memset(ev.version, 0, sizeof ev.version);
    std::strncpy(ev.version, text.c_str(), VERSION_TEXT_SIZE - 1);
}

void release_entries_after(event_entry *e)
{
    // The tail is released entry by entry, because deleting its first entry with the links in
    // place would destroy the rest recursively.
    std::unique_ptr<event_entry> rest = std::move(e->next);
    while (rest) {
        rest = std::move(rest->next);
    }
}

// Makes the entry an empty closing entry with nothing behind it.
void make_closing_entry(event_entry *e)
{
    release_entries_after(e);
    e->type = EVENT_LIST_END;
    e->clock = 0;
    e->data.clear();
}

// ---- Alarm ----------------------------------------------------------------------------------------

void event_schedule_next()
{
    if (ev.event_alarm == nullptr || ev.history.current == nullptr) {
        return;
    }
    // Entry clocks are absolute. With the processor at 0x2FFFF0 and an entry at 0x500, the entry
    // lies below 0x1FFFF1 and so belongs after the coming subtraction; adding the guard amount
    // puts it on the present scale instead of arming the alarm far in the past.
    CLOCK clk = ev.history.current->clock;
    // An entry recorded just after a clock-guard subtraction, reached just before the same subtraction.
    if (maincpu_clock > 0xFFFFFu && clk < maincpu_clock - 0xFFFFFu && maincpu_clock_guard != nullptr) {
        clk += clock_guard_amount(maincpu_clock_guard);
    }
    alarm_set(ev.event_alarm, clk);
}

void run_playback_entry(const event_entry *e, CLOCK late);

void event_alarm_handler(CLOCK offset, void *)
{
    // A callback must re-arm or cancel its alarm. Cancelling first covers every return below;
    // otherwise alarm_dispatch_due would call this handler again without end.
    alarm_cancel(ev.event_alarm);
    if (ev.recording) {
        ui_time(ev.seconds, 0);
        ++ev.seconds;
        // The tick advances from its own last value rather than from the present clock, so a late
        // alarm does not shift the ticks after it.
        ev.next_tick += clock_rate();
        alarm_set(ev.event_alarm, ev.next_tick);
        return;
    }
    if (!ev.playing || ev.history.current == nullptr) {
        return;
    }
    event_entry *e = ev.history.current;
    run_playback_entry(e, offset);
    // Running the entry may have ended playback. At a reset entry current stays where it is,
    // because event_reset_hook looks for it there and steps over it once the reset has happened.
    if (!ev.playing || e->type == EVENT_LIST_END || e->type == EVENT_RESETCPU) {
        return;
    }
    if (e->next) {
        ev.history.current = e->next.get();
        event_schedule_next();
    }
}

// ---- Running entries ------------------------------------------------------------------------------

void rows_of(const std::uint8_t *data, std::uint32_t *rows)
{
    // Sixteen little-endian words of four bytes each; callers have already checked that the entry
    // holds 64 bytes.
    for (int i = 0; i < 16; ++i) {
        rows[i] = get_u32(data + 4 * i);
    }
}

// A detach entry: recordings carry no name, so the unit is detached whatever follows it.
void run_detach(const std::uint8_t *data)
{
    // Both detach types come here, and the unit byte alone chooses between the tape hook and the
    // disk hook. A null path tells the hook to detach.
    int unit = data[0];
    if (unit == 1) {
        if (event_hooks.tape_apply_event != nullptr) {
            event_hooks.tape_apply_event(1, nullptr);
        }
    } else if (event_hooks.attach_apply_event != nullptr) {
        event_hooks.attach_apply_event(unit, nullptr);
    }
}

void event_execute_attach_image(const std::uint8_t *data, std::size_t size)
{
    int unit = data[0];
    int read_only = data[1] != 0 ? 1 : 0;
    const char *path = reinterpret_cast<const char *>(data + 2);
    std::size_t path_len = std::strlen(path);
    // The data is the unit, the read-only flag, the path with its zero, then the image. For a path
    // of 5 characters in an entry of 100 bytes the contents start at offset 8 and are 92 bytes
    // long. Validation has already found the terminator, so this cannot go below zero.
    std::size_t contents = size - (path_len + 3);
    std::string local;
    if (contents > 0) {
        // The recorded image is replayed from a private copy, never from the path it was recorded under.
        if (contents > MAX_COPY_BYTES - ev.copy_bytes) {
            log_write_error(ev.log, "Image copies would exceed %zu MB; %s is not attached.", MAX_COPY_BYTES >> 20, path);
            event_error_box("Cannot create image file!");
            return;
        }
        char *name = nullptr;
        std::FILE *f = winhost_open_temp_file(&name, "wb");
        if (f == nullptr) {
            event_error_box("Cannot create image file!");
            return;
        }
        // The file is listed before it is written, so one left half written is still removed at
        // shutdown.
        ev.copies.emplace_back(name);
        ev.copy_bytes += contents;
        bool ok = std::fwrite(data + path_len + 3, 1, contents, f) == contents;
        // Buffered data may fail to reach the disk until the close, so its result counts too.
        // fclose stands first so that the file is closed even after a failed write.
        ok = std::fclose(f) == 0 && ok;
        if (!ok) {
            event_error_box("Cannot write image file %s", name);
            heap_release(name);
            return;
        }
        local = name;
        heap_release(name);
        // Later attaches of this path carry no contents and rely on this mapping. A newer copy
        // replaces the older one here, while the older file stays listed for removal.
        image_name *n = find_image_name(path);
        if (n != nullptr) {
            n->local = local;
        } else {
            ev.names.push_back({path, local});
        }
    } else {
        // An entry without contents refers to an image stored earlier in the history; without a
        // copy from that earlier entry there is nothing to attach.
        image_name *n = find_image_name(path);
        if (n == nullptr || n->local.empty()) {
            event_error_box("Cannot find mapped name for %s", path);
            return;
        }
        local = n->local;
    }
    if (unit == 1) {
        if (event_hooks.tape_apply_event != nullptr) {
            event_hooks.tape_apply_event(1, local.c_str());
        }
        return;
    }
    // The setting is made before the hook runs, so that it is already in place when the image is
    // attached.
    resource_assign_int_fmt("AttachDevice%dReadonly", read_only, unit);
    if (event_hooks.attach_apply_event != nullptr) {
        event_hooks.attach_apply_event(unit, local.c_str());
    }
}

void run_playback_entry(const event_entry *e, CLOCK late)
{
    const std::uint8_t *d = e->data.data();
    std::size_t size = e->data.size();
    // This one check lets the cases below read their data without testing sizes. A malformed entry
    // is skipped, and the alarm handler carries on with the next.
    if (!event_entry_is_valid(e->type, d, size)) {
        log_write_warning(ev.log, "Skipping malformed event of type %u.", e->type);
        return;
    }
    switch (e->type) {
    case EVENT_LIST_END:
        event_replay_stop();
        break;
    case EVENT_KEYBOARD_MATRIX:
        if (event_hooks.keyboard_apply_event_matrix != nullptr) {
            std::uint32_t rows[16];
            rows_of(d, rows);
            event_hooks.keyboard_apply_event_matrix(rows);
        }
        break;
    case EVENT_KEYBOARD_RESTORE:
        if (event_hooks.keyboard_apply_event_restore != nullptr) {
            event_hooks.keyboard_apply_event_restore(static_cast<int>(get_u32(d)));
        }
        break;
    case EVENT_JOYSTICK_VALUE:
        if (event_hooks.joystick_apply_event != nullptr) {
            event_hooks.joystick_apply_event(d);
        }
        break;
    case EVENT_DATASETTE:
        if (event_hooks.datasette_replay_command != nullptr) {
            std::uint32_t command = get_u32(d);
            // late is the number of cycles the alarm fired after the entry's clock, passed on so
            // that the command can be timed from the recorded moment.
            event_hooks.datasette_replay_command(late, &command);
        }
        break;
    case EVENT_DETACH_DISK:
    case EVENT_DETACH_TAPE:
        run_detach(d);
        break;
    case EVENT_RESETCPU:
        machine_apply_reset_event(d);
        break;
    case EVENT_TIMESTAMP:
        // The counter is shown before it is raised, so the first tick shows second 0, just as
        // during recording.
        ui_time(ev.seconds, ev.total_seconds);
        ++ev.seconds;
        break;
    case EVENT_ATTACHIMAGE:
        event_execute_attach_image(d, size);
        break;
    case EVENT_OVERFLOW:
        break;
    default:
        log_write_message(ev.log, "Unknow event type %u.", e->type);
        break;
    }
}

// ---- Traps ----------------------------------------------------------------------------------------

void new_history()
{
    // The names go with the history: were they kept, a new recording would take an image as
    // already stored and leave its contents out.
    event_history_init(&ev.history);
    ev.names.clear();
}

void append_start_entry(std::uint8_t start_byte)
{
    std::vector<std::uint8_t> d = start_entry_data(start_byte, ev.start_snapshot);
    event_history_append(&ev.history, EVENT_INITIAL, d.data(), d.size());
}

// A loaded history made ready for appending: its paths are known (without local copies) and its end
// entry becomes the empty entry that the next append fills.
void prepare_for_append()
{
    ev.names.clear();
    event_entry *end = nullptr;
    for (event_entry *e = ev.history.head.get(); e != nullptr; e = e->next.get()) {
        // Reading the module does not validate entries, so the size and the terminator are checked
        // here before the path is used as text. A path listed this way is not stored with its
        // contents again when recording goes on.
        if (e->type == EVENT_ATTACHIMAGE && e->data.size() >= 3 &&
            std::memchr(e->data.data() + 2, 0, e->data.size() - 2) != nullptr) {
            const char *path = reinterpret_cast<const char *>(e->data.data() + 2);
            if (find_image_name(path) == nullptr) {
                ev.names.push_back({path, std::string()});
            }
        }
        if (e->type == EVENT_LIST_END) {
            end = e;
            break;
        }
    }
    // Without an end entry there is no place to continue from, so the history starts again empty.
    if (end == nullptr) {
        event_history_init(&ev.history);
        return;
    }
    make_closing_entry(end);
    ev.history.current = end;
}

void start_trap(std::uint16_t, void *)
{
    // Each mode prepares the history and sets next_tick; the code after the switch then arms the
    // alarm. event_recording_begin has already switched the display on, so the failing file modes
    // switch it off again.
    switch (ev.start_mode) {
    case EVENT_START_MODE_FILE_SAVE: {
        std::string path = event_path(ev.start_snapshot);
        // The snapshot is saved before the old history is dropped, so a failed save leaves that
        // history as it was.
        if (save_snapshot(path.c_str(), 0) < 0) {
            event_error_box("Could not create start snapshot file %s.", path.c_str());
            ui_recording(0);
            return;
        }
        new_history();
        ev.recording = 1;
        append_start_entry(EVENT_START_SNAPSHOT);
        ev.next_tick = maincpu_clock;
        ev.seconds = 0;
        break;
    }
    case EVENT_START_MODE_FILE_LOAD: {
        std::string path = event_path(ev.end_snapshot);
        if (load_snapshot(path.c_str(), 1) < 0) {
            event_error_box("Error reading end snapshot file %s.", path.c_str());
            ui_recording(0);
            return;
        }
        prepare_for_append();
        ev.recording = 1;
        ev.next_tick = maincpu_clock;
        // total_seconds was worked out when the history module was read, so the counter goes on
        // from the end of the loaded recording.
        ev.seconds = ev.total_seconds;
        break;
    }
    case EVENT_START_MODE_RESET:
        machine_request_reset(MACHINE_RESET_MODE_HARD);
        new_history();
        ev.recording = 1;
        append_start_entry(EVENT_START_RESET);
        // Ticks count from 0 because the reset restarts the clock; event_reset_hook arms the alarm
        // from next_tick once the reset has happened.
        ev.next_tick = 0;
        ev.seconds = 0;
        break;
    case EVENT_START_MODE_PLAYBACK: {
        // This mode goes on recording from the point where playback stopped. The entries already
        // played are kept, and the current one and everything after it are replaced by an empty
        // closing entry.
        event_entry *cur = ev.history.current;
        if (cur == nullptr) {
            event_history_init(&ev.history);
            cur = ev.history.current;
        }
        make_closing_entry(cur);
        // With the names forgotten, an image attached from here on is stored with its contents
        // again.
        ev.names.clear();
        event_entry *head = ev.history.head.get();
        if (head->type != EVENT_INITIAL) {
            auto first = std::make_unique<event_entry>();
            first->type = EVENT_INITIAL;
            first->clock = head->clock;
            // Moving the pointer changes the owner but not the address of the old head, so
            // history.current remains valid even when it is that very entry.
            first->next = std::move(ev.history.head);
            ev.history.head = std::move(first);
        }
        // The start entry gets the current version text, keeping its start byte and name.
        event_entry *start = ev.history.head.get();
        std::string name;
        std::string old_version;
        std::uint8_t start_byte = start->data.empty() ? std::uint8_t{EVENT_START_SNAPSHOT} : start->data[0];
        // A start entry that cannot be parsed is rewritten as a snapshot start with the name from
        // the settings.
        if (!parse_start_entry(start, &name, &old_version)) {
            start_byte = EVENT_START_SNAPSHOT;
            name = ev.start_snapshot != nullptr ? ev.start_snapshot : "";
        }
        start->data = start_entry_data(start_byte, name.c_str());
        ev.recording = 1;
        ev.next_tick = maincpu_clock;
        break;
    }
    default:
        log_write_message(ev.log, "Unknown event start mode %i", ev.start_mode);
        return;
    }
    // A milestone of an earlier recording does not fit the new one, so it is dropped.
    ev.milestone_tick = 0;
    if (ev.event_alarm != nullptr) {
        alarm_set(ev.event_alarm, ev.next_tick);
    }
}

void stop_trap(std::uint16_t, void *)
{
    // event_recording_stop appended the end entry before it requested this trap, so the history is
    // already closed when the snapshot is written.
    std::string path = event_path(ev.end_snapshot);
    if (save_snapshot(path.c_str(), 1) < 0) {
        event_error_box("Could not create end snapshot file %s.", path.c_str());
        return;
    }
    ev.recording = 0;
}

void milestone_trap(std::uint16_t, void *)
{
    std::string path = event_path(ev.end_snapshot);
    if (save_snapshot(path.c_str(), 1) < 0) {
        event_error_box("Could not create end snapshot file %s.", path.c_str());
        return;
    }
    // Taken only after the snapshot was saved, so these values always belong to a milestone file
    // that exists. They are needed because the tick clock and counter are not fields of the
    // history module.
    ev.milestone_tick = ev.next_tick;
    ev.milestone_seconds = ev.seconds;
}

void return_trap(std::uint16_t, void *)
{
    // Recording is off during the load, so event_log ignores whatever the load may report; it
    // comes back on once the loaded history is ready for appending.
    ev.recording = 0;
    std::string path = event_path(ev.end_snapshot);
    if (load_snapshot(path.c_str(), 1) < 0) {
        event_error_box("Error reading end snapshot file %s.", path.c_str());
        ui_recording(0);
        return;
    }
    prepare_for_append();
    ev.recording = 1;
    // Puts the tick and the counter back to where the milestone was taken. Without a milestone
    // both keep their present values.
    if (ev.milestone_tick != 0) {
        if (ev.event_alarm != nullptr) {
            alarm_set(ev.event_alarm, ev.milestone_tick);
        }
        ev.next_tick = ev.milestone_tick;
        ev.seconds = ev.milestone_seconds;
    }
}

void playback_off()
{
    ui_playback(0, nullptr);
}

void replay_trap(std::uint16_t, void *)
{
    std::string end_path = event_path(ev.end_snapshot);
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    // The end snapshot is opened for its history alone; the machine state for the replay comes
    // from the start snapshot or from a reset.
    snapshot_file *s = snapshot_file_open(end_path.c_str(), &major, &minor, event_hooks.machine_name);
    if (s == nullptr) {
        event_error_box("Could not open end snapshot file %s.", end_path.c_str());
        playback_off();
        return;
    }
    new_history();
    int r = event_history_read_module(s, 1);
    snapshot_file_close(s);
    if (r < 0) {
        event_history_init(&ev.history);
        event_error_box("Could not find event section in end snapshot file.");
        playback_off();
        return;
    }
    // Reading leaves current on the empty entry behind the last one, so it must go back to the
    // head before playback.
    ev.history.current = ev.history.head.get();
    event_entry *head = ev.history.head.get();
    std::string name;
    std::string version;
    ev.start_after_reset = 0;
    if (head->type == EVENT_INITIAL && parse_start_entry(head, &name, &version)) {
        if (head->data[0] == EVENT_START_RESET) {
            machine_request_reset(MACHINE_RESET_MODE_HARD);
            // The entries' clocks count from the reset, so the first one is not armed here but in
            // event_reset_hook.
            ev.start_after_reset = 1;
        } else {
            std::string first;
            bool loaded = false;
            // The name comes from the file: only a plain name inside the history folder is used.
            if (event_is_plain_file_name(name.c_str())) {
                first = event_path(name.c_str());
                loaded = load_snapshot(first.c_str(), 0) >= 0;
            } else {
                log_write_warning(ev.log, "Ignoring start snapshot name `%s': not a plain file name.", name.c_str());
                first = name;
            }
            // When the recorded name is refused or fails to load, the start snapshot named in the
            // settings is tried before giving up.
            if (!loaded) {
                std::string second = event_path(ev.start_snapshot);
                if (load_snapshot(second.c_str(), 0) < 0) {
                    event_error_box("Error reading start snapshot file. Tried %s and %s", first.c_str(),
                                    second.c_str());
                    playback_off();
                    return;
                }
            }
        }
        keep_version(version);
        // The start entry has done its work, so playback begins with the entry behind it.
        if (head->next) {
            ev.history.current = head->next.get();
        }
        if (!ev.start_after_reset) {
            // Armed after the snapshot load, because event_schedule_next compares the entry with
            // the processor's clock, which the load may change.
            event_schedule_next();
        }
    } else {
        // A history without a usable start entry relies on the start snapshot from the settings,
        // and playback begins with the head itself.
        std::string path = event_path(ev.start_snapshot);
        if (load_snapshot(path.c_str(), 0) < 0) {
            event_error_box("Error reading start snapshot file.");
            playback_off();
            return;
        }
        keep_version(std::string());
        event_schedule_next();
    }
    // Set last, so that every failing path above leaves playing at 0.
    ev.playing = 1;
    ev.seconds = 0;
    ui_playback(1, ev.version);
}

// ---- Settings -------------------------------------------------------------------------------------

int set_snapshot_dir(const char *value, void *)
{
    // event_path joins folder and name without adding a separator, so the stored folder has to end
    // in one.
    std::string v = value != nullptr ? value : "";
    // Folders on this host end in '/'.
    if (v.empty() || v.back() != '/') {
        v += '/';
    }
    util_replace_string(&ev.snapshot_dir, v.c_str());
    return 0;
}

int set_text(const char *value, void *param)
{
    // The param is the address of the string to replace, given in the setting's table row, which
    // lets one setter serve both snapshot names.
    util_replace_string(static_cast<char **>(param), value);
    return 0;
}

int set_start_mode(int value, void *)
{
    if (value < 0 || value > 3) {
        return -1;
    }
    ev.start_mode = value;
    return 0;
}

const resource_string_decl string_settings[] = {
    {"EventSnapshotDir", "./", RES_EVENT_NO, nullptr, &ev.snapshot_dir, set_snapshot_dir, nullptr},
    {"EventStartSnapshot", "start.zsf", RES_EVENT_NO, nullptr, &ev.start_snapshot, set_text, &ev.start_snapshot},
    {"EventEndSnapshot", "end.zsf", RES_EVENT_NO, nullptr, &ev.end_snapshot, set_text, &ev.end_snapshot},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
};

const resource_int_decl int_settings[] = {
    {"EventStartMode", 0, RES_EVENT_NO, 0, &ev.start_mode, set_start_mode, nullptr},
    {nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
};

int option_playback(const char *, void *)
{
    return event_replay_begin();
}

const option_row options[] = {
    {"-playback", CALL_FUNCTION, NO_ARG, option_playback, nullptr, nullptr, 0, 0, "Playback recorded events"},
    {},
};

} // namespace

// ---- Lists ----------------------------------------------------------------------------------------

event_history::~event_history()
{
    // Released one by one: a long history must not recurse through its links.
    while (head) {
        head = std::move(head->next);
    }
}

void event_history_init(event_history *list)
{
    // A fresh history is a single empty entry that is both head and current. Appending fills
    // current and links a new empty entry behind it, so there is always one to fill.
    event_history_release(list);
    list->head = std::make_unique<event_entry>();
    list->current = list->head.get();
}

void event_history_release(event_history *list)
{
    while (list->head) {
        list->head = std::move(list->head->next);
    }
    list->current = nullptr;
}

void event_history_append(event_history *list, unsigned type, const void *data, std::size_t size)
{
    // Ticks are never stored by appending, since reading the module rebuilds them from the
    // entries' clocks. Types beyond the last known one are dropped without a message.
    if (type > EVENT_LAST_TYPE || type == EVENT_TIMESTAMP) {
        return;
    }
    if (list->current == nullptr) {
        event_history_init(list);
    }
    event_entry *e = list->current;
    e->type = type;
    e->clock = maincpu_clock;
    e->data.clear();
    // Types 0, 11 and 15 carry nothing, whatever size the caller names.
    bool carries = type != EVENT_LIST_END && type != EVENT_OVERFLOW && type != EVENT_KEYBOARD_CLEAR;
    if (carries && data != nullptr && size > 0) {
        const auto *p = static_cast<const std::uint8_t *>(data);
        e->data.assign(p, p + size);
    }
    e->next = std::make_unique<event_entry>();
    list->current = e->next.get();
}

void event_history_add_attach(event_history *list, int unit, const char *path, int read_only)
{
    if (path == nullptr) {
        return;
    }
    std::vector<std::uint8_t> d;
    d.push_back(static_cast<std::uint8_t>(unit));
    d.push_back(static_cast<std::uint8_t>(read_only != 0 ? 1 : 0));
    d.insert(d.end(), path, path + std::strlen(path) + 1);
    // The contents are stored with the first attach of a path; later ones carry just the path and
    // save the space. When the file cannot be read the entry is still appended, without contents,
    // and a partial read is discarded.
    if (find_image_name(path) == nullptr) {
        ev.names.push_back({path, std::string()});
        std::vector<std::uint8_t> contents;
        int opened = 0;
        if (read_whole_file(path, &contents, &opened)) {
            d.insert(d.end(), contents.begin(), contents.end());
        } else if (!opened) {
            log_write_message(ev.log, "Cannot open image file %s", path);
        } else {
            log_write_message(ev.log, "Cannot load image file %s", path);
        }
    }
    event_history_append(list, EVENT_ATTACHIMAGE, d.data(), d.size());
}

std::size_t event_history_length(const event_history *list)
{
    std::size_t n = 0;
    // current is the empty entry waiting to be filled, so it is not counted; a fresh history has
    // length 0.
    for (const event_entry *e = list->head.get(); e != nullptr && e != list->current; e = e->next.get()) {
        ++n;
    }
    return n;
}

bool event_entry_is_valid(unsigned type, const std::uint8_t *data, std::size_t size)
{
    if (size > 0 && data == nullptr) {
        return false;
    }
    // True when a zero byte lies at or after pos within the data, so the text from there can be
    // read as a C string.
    auto terminated_from = [&](std::size_t pos) {
        return pos < size && std::memchr(data + pos, 0, size - pos) != nullptr;
    };
    switch (type) {
    case EVENT_LIST_END:
    case EVENT_TIMESTAMP:
    case EVENT_OVERFLOW:
    case EVENT_KEYBOARD_CLEAR:
        return size == 0;
    case EVENT_KEYBOARD_MATRIX:
        return size == 64;
    case EVENT_KEYBOARD_RESTORE:
    case EVENT_DATASETTE:
    case EVENT_KEYBOARD_DELAY:
    case EVENT_JOYSTICK_DELAY:
        return size == 4;
    case EVENT_RESETCPU:
        // The size is tested first, so the four bytes are read only when they exist.
        return size == 4 && get_u32(data) <= 1;
    case EVENT_JOYSTICK_VALUE:
        return size == 3 && (data[0] == 1 || data[0] == 2);
    case EVENT_INITIAL:
        // A reset start needs nothing but its first byte, while any other start byte must be
        // followed by a terminated name.
        return size >= 1 && (data[0] == EVENT_START_RESET || terminated_from(1));
    case EVENT_DETACH_DISK:
        return size == 2 && (data[0] == 0xFF || (data[0] >= 8 && data[0] <= 11)) && data[1] == 0;
    case EVENT_DETACH_TAPE:
        return size == 2 && data[0] == 1 && data[1] == 0;
    case EVENT_ATTACHIMAGE:
        // The path must be non-empty and terminated within the data; event_execute_attach_image
        // relies on this for its strlen and for the offset of the contents.
        return size >= 3 && (data[0] == 1 || (data[0] >= 8 && data[0] <= 11)) && data[1] <= 1 && data[2] != 0 &&
               terminated_from(2);
    case EVENT_SYNC_TEST:
        return size == 20;
    case EVENT_RESOURCE:
        return size >= 2 && data[0] != 0 && terminated_from(0);
    default:
        // A type not listed above is refused, so both the alarm playback and event_execute_list
        // skip it with a warning.
        return false;
    }
}

bool event_is_plain_file_name(const char *name)
{
    if (name == nullptr || *name == 0 || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        return false;
    }
    for (const char *p = name; *p != 0; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        // A separator or a drive colon could lead event_path out of the history folder, so a name
        // holding one is refused, as are control characters.
        if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

// ---- Module ---------------------------------------------------------------------------------------

void event_init()
{
    ev.log = log_new_handle("Event");
    // Both objects come from the processor's start-up. Without a queue there are no ticks or timed
    // playback, and without a guard no overflow entries.
    if (maincpu_alarm_queue != nullptr) {
        ev.event_alarm = alarm_create(maincpu_alarm_queue, "Event", event_alarm_handler, nullptr);
    }
    if (maincpu_clock_guard != nullptr) {
        clock_guard_add_hook(maincpu_clock_guard, event_clock_overflow, nullptr);
    }
}

void event_shutdown()
{
    // The alarm went with the main alarm queue, which shuts down first.
    ev.event_alarm = nullptr;
    ev.log = LOG_ERR;
    heap_release(ev.snapshot_dir);
    heap_release(ev.start_snapshot);
    heap_release(ev.end_snapshot);
    // Cleared after the release because event_path tests the folder for null and would otherwise
    // use freed text.
    ev.snapshot_dir = ev.start_snapshot = ev.end_snapshot = nullptr;
    ev.path_buffer.clear();
    ev.path_buffer.shrink_to_fit();
    event_history_release(&ev.history);
    ev.names.clear();
    for (const std::string &c : ev.copies) {
        std::remove(c.c_str());
    }
    ev.copies.clear();
    ev.copy_bytes = 0;
    ev.recording = ev.playing = 0;
    ev.start_after_reset = 0;
    ev.milestone_tick = 0;
    ev.seconds = ev.total_seconds = 0;
}

int event_register_resources()
{
    if (resource_declare_strings(string_settings) < 0) {
        return -1;
    }
    return resource_declare_ints(int_settings);
}

int event_register_options()
{
    return option_add_table(options);
}

int event_is_recording()
{
    return ev.recording;
}

int event_is_replaying()
{
    return ev.playing;
}

void event_log(unsigned type, const void *data, std::size_t size)
{
    if (!ev.recording) {
        return;
    }
    event_history_append(&ev.history, type, data, size);
    // The reset restarts the clock: the next tick counts from it.
    if (type == EVENT_RESETCPU) {
        // With the clock at 1500000 and the next tick at 1970496, 470496 cycles remain, which is
        // the tick's clock once the count restarts at 0. The entry itself was appended first and
        // keeps the clock from before the reset.
        ev.next_tick -= maincpu_clock;
    }
}

void event_log_attach_image(int unit, const char *path, int read_only)
{
    if (ev.recording) {
        event_history_add_attach(&ev.history, unit, path, read_only);
    }
}

void event_reset_hook()
{
    // A replay that begins with a reset has left its first entry waiting for this moment.
    if (ev.start_after_reset) {
        ev.start_after_reset = 0;
        event_schedule_next();
    } else if (ev.playing && ev.history.current != nullptr && ev.history.current->type == EVENT_RESETCPU) {
        // Playback stopped at this reset entry; now that the reset has happened it is stepped
        // over, and the next entry is armed on the restarted clock.
        if (ev.history.current->next) {
            ev.history.current = ev.history.current->next.get();
        }
        event_schedule_next();
    }
    if (ev.recording && ev.event_alarm != nullptr) {
        // event_log has already moved next_tick to the restarted clock when the reset was logged,
        // so the alarm is simply armed anew.
        alarm_set(ev.event_alarm, ev.next_tick);
    }
}

int event_recording_begin()
{
    // This mode takes over a running playback. Stopping it leaves history.current in place, and
    // that is where start_trap cuts the history.
    if (ev.start_mode == EVENT_START_MODE_PLAYBACK) {
        if (!ev.playing) {
            return -1;
        }
        event_replay_stop();
    }
    if (ev.recording) {
        return -1;
    }
    // Snapshots are saved and loaded in the trap, so recording is still 0 on return, although the
    // display already shows it as on.
    interrupt_request_main_trap(start_trap, nullptr);
    ui_recording(1);
    return 0;
}

int event_recording_stop()
{
    if (!ev.recording) {
        return -1;
    }
    event_history_append(&ev.history, EVENT_LIST_END, nullptr, 0);
    interrupt_request_main_trap(stop_trap, nullptr);
    ui_recording(0);
    // The trap has yet to run and recording is still set, so the alarm is cancelled here to keep
    // further ticks from coming.
    if (ev.event_alarm != nullptr) {
        alarm_cancel(ev.event_alarm);
    }
    return 0;
}

int event_replay_begin()
{
    if (ev.recording || ev.playing) {
        return -1;
    }
    interrupt_request_main_trap(replay_trap, nullptr);
    return 0;
}

int event_replay_stop()
{
    if (!ev.playing) {
        return -1;
    }
    // The history and its current entry stay as they are, because event_recording_begin may go on
    // from them.
    ev.playing = 0;
    ev.start_after_reset = 0;
    if (ev.event_alarm != nullptr) {
        alarm_cancel(ev.event_alarm);
    }
    ui_playback(0, nullptr);
    return 0;
}

int event_mark_milestone()
{
    if (!ev.recording) {
        return -1;
    }
    interrupt_request_main_trap(milestone_trap, nullptr);
    return 0;
}

int event_return_to_milestone()
{
    if (ev.playing || !ev.recording) {
        return -1;
    }
    interrupt_request_main_trap(return_trap, nullptr);
    return 0;
}

namespace {

// Snapshot module "EVENT" 0.0: the history's entries one after another, each its type, its clock, the size
// of its data and the data; ticks are left out (a reader rebuilds them). `data_of(size, data)` names where an
// entry's data is (a reader makes room for it first): false when the size cannot be taken.
struct event_record {
    std::uint32_t type = 0;
    std::uint32_t clock = 0;
    std::uint32_t size = 0;
};

template <class Io, class Data>
void event_record_fields(Io &io, event_record &f, Data &&data_of)
{
    // One field list serves writer and reader, so the two cannot disagree about the order. The
    // size goes first because a reader must make room before the bytes arrive.
    io.u32(f.type);
    io.u32(f.clock);
    std::span<std::uint8_t> data;
    if (!io.u32(f.size) || !io.check(data_of(f.size, data))) {
        return;
    }
    io.bytes(data.data(), data.size());
}

} // namespace

int event_history_write_module(snapshot_file *s, int event_flag)
{
    if (event_flag == 0) {
        return 0;
    }
    snapshot_module *m = snapshot_begin_module(s, EVENT_MODULE_NAME, EVENT_MODULE_MAJOR, EVENT_MODULE_MINOR);
    if (m == nullptr) {
        return -1;
    }
    snapshot_writer writer(m);
    for (event_entry *e = ev.history.head.get(); e != nullptr && !writer.failed(); e = e->next.get()) {
        if (e->type == EVENT_TIMESTAMP) {
            continue;
        }
        event_record f{e->type, e->clock, static_cast<std::uint32_t>(e->data.size())};
        event_record_fields(writer, f, [e](std::uint32_t, std::span<std::uint8_t> &data) {
            data = {e->data.data(), e->data.size()};
            return true;
        });
    }
    // The module is closed even after a failed write, and the write failure then decides the
    // result.
    const int ended = snapshot_end_module(m);
    return writer.failed() ? -1 : ended;
}

int event_history_read_module(snapshot_file *s, int event_flag)
{
    if (event_flag == 0) {
        return 0;
    }
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    snapshot_module *m = snapshot_find_module(s, EVENT_MODULE_NAME, &major, &minor);
    // A snapshot without the module is no error: the result is 0 and the present history stays
    // untouched.
    if (m == nullptr) {
        return 0;
    }
    long file_end = -1;
    {
        // Seeks to the end to learn the file's length, then back to where the module's data
        // begins. If either position is lost the module cannot be read.
        const long at = std::ftell(m->stream);
        if (at >= 0 && std::fseek(m->stream, 0, SEEK_END) == 0) {
            file_end = std::ftell(m->stream);
        }
        if (at < 0 || std::fseek(m->stream, at, SEEK_SET) != 0 || file_end < 0) {
            snapshot_end_module(m);
            return -1;
        }
    }
    event_history_init(&ev.history);
    ev.total_seconds = 0;
    bool tick_set = false;
    CLOCK tick = 0;
    int inserted = 0;
    const std::uint32_t rate = clock_rate();
    const CLOCK guard_limit = maincpu_clock_guard != nullptr ? maincpu_clock_guard->limit : MAINCPU_CLOCK_GUARD_LIMIT;
    const CLOCK guard_amount = maincpu_clock_guard != nullptr ? clock_guard_amount(maincpu_clock_guard) : 0;
    auto insert_tick = [&]() {
        // Fills the empty entry with a tick at the present tick clock, adds a new empty one and
        // moves on by one second. It returns false once the limit is reached, which ends the loops
        // that call it.
        event_entry *e = ev.history.current;
        e->type = EVENT_TIMESTAMP;
        e->clock = tick;
        e->next = std::make_unique<event_entry>();
        ev.history.current = e->next.get();
        tick += rate;
        ++inserted;
        return inserted < MAX_INSERTED_TICKS;
    };
    int result = 0;
    for (;;) {
        // The size is checked against what the module and the file still hold before anything is allocated:
        // a module's stored size may claim far more than the file has.
        std::vector<std::uint8_t> data;
        const auto room = [&](std::uint32_t size, std::span<std::uint8_t> &into) {
            const long here = std::ftell(m->stream);
            const long end = std::min(m->start + static_cast<long>(m->size), file_end);
            if (here < 0 || static_cast<long>(size) > end - here) {
                log_write_error(ev.log, "Snapshot module EVENT: an event of %u bytes is larger than what is left of "
                                "the file.", size);
                return false;
            }
            data.resize(size);
            into = {data.data(), data.size()};
            return true;
        };
        event_record f;
        snapshot_reader reader(m, minor, EVENT_MODULE_NAME);
        event_record_fields(reader, f, room);
        if (reader.failed()) {
            result = -1;
            break;
        }
        const std::uint32_t type = f.type;
        const std::uint32_t clock = f.clock;
        const std::uint32_t size = f.size;
        // Ticks are rebuilt below; a stored one (and whatever it carries) is passed over.
        if (type == EVENT_TIMESTAMP) {
            continue;
        }
        if (!tick_set) {
            // Until a start entry says otherwise, ticks count from the clock of the first stored
            // entry.
            tick = clock;
            tick_set = true;
        }
        bool limit_hit = false;
        if (type == EVENT_INITIAL) {
            // A reset start restarts the clock, so its ticks count from 0 whatever clock the entry
            // itself carries.
            tick = (size >= 1 && data[0] == EVENT_START_RESET) ? 0 : clock;
        } else {
            // Adds the ticks that fell before this entry. With tick at 0, a rate of 985248 and an
            // entry at 2000000, ticks go in at 0, 985248 and 1970496, and tick ends at 2955744.
            while (tick < clock && !limit_hit) {
                limit_hit = !insert_tick();
            }
            // The overflow entry was logged after the clock had been lowered. The ticks up to the
            // guard limit are therefore added first, and then tick is lowered by the same amount
            // as the clock was.
            if (type == EVENT_OVERFLOW && guard_amount != 0) {
                while (tick < guard_limit && !limit_hit) {
                    limit_hit = !insert_tick();
                }
                tick -= guard_amount;
            }
        }
        if (limit_hit) {
            result = -1;
            break;
        }
        event_entry *e = ev.history.current;
        e->type = type;
        e->clock = clock;
        e->data = std::move(data);
        e->next = std::make_unique<event_entry>();
        ev.history.current = e->next.get();
        if (type == EVENT_LIST_END) {
            break;
        }
        if (type == EVENT_RESETCPU) {
            // The clock restarts at the reset, so just the remaining distance is kept: a tick at
            // 2955744 and a reset at 2000000 leave 955744. event_log does the same while
            // recording.
            tick -= clock;
        }
    }
    // The first tick stands for second 0, so three ticks make a length of 2 seconds.
    ev.total_seconds = inserted > 0 ? inserted - 1 : 0;
    snapshot_end_module(m);
    return result;
}

void event_execute_list(const event_history *list)
{
    // Runs the whole list at once in its order, paying no heed to the entries' clocks, and stops
    // before the end entry.
    for (const event_entry *e = list->head.get(); e != nullptr && e->type != EVENT_LIST_END; e = e->next.get()) {
        const std::uint8_t *d = e->data.data();
        std::size_t size = e->data.size();
        if (!event_entry_is_valid(e->type, d, size)) {
            log_write_warning(ev.log, "Skipping malformed event of type %u.", e->type);
            continue;
        }
        switch (e->type) {
        case EVENT_KEYBOARD_MATRIX:
            // Keyboard matrix and joystick values go to the network hooks here, not to those that
            // timed playback uses.
            if (event_hooks.keyboard_apply_network_matrix != nullptr) {
                std::uint32_t rows[16];
                rows_of(d, rows);
                event_hooks.keyboard_apply_network_matrix(rows);
            }
            break;
        case EVENT_KEYBOARD_RESTORE:
            if (event_hooks.keyboard_apply_event_restore != nullptr) {
                event_hooks.keyboard_apply_event_restore(static_cast<int>(get_u32(d)));
            }
            break;
        case EVENT_KEYBOARD_DELAY:
            if (event_hooks.keyboard_set_net_delay != nullptr) {
                event_hooks.keyboard_set_net_delay(static_cast<int>(get_u32(d)));
            }
            break;
        case EVENT_KEYBOARD_CLEAR:
            if (event_hooks.keyboard_request_net_clear != nullptr) {
                event_hooks.keyboard_request_net_clear();
            }
            break;
        case EVENT_JOYSTICK_VALUE:
            if (event_hooks.joystick_apply_network_value != nullptr) {
                event_hooks.joystick_apply_network_value(d);
            }
            break;
        case EVENT_JOYSTICK_DELAY:
            if (event_hooks.joystick_set_net_delay != nullptr) {
                event_hooks.joystick_set_net_delay(static_cast<int>(get_u32(d)));
            }
            break;
        case EVENT_DATASETTE:
            if (event_hooks.datasette_replay_command != nullptr) {
                std::uint32_t command = get_u32(d);
                // The list is not run from an alarm, so there is no lateness to pass on.
                event_hooks.datasette_replay_command(0, &command);
            }
            break;
        case EVENT_DETACH_DISK:
        case EVENT_DETACH_TAPE:
            run_detach(d);
            break;
        case EVENT_RESETCPU:
            machine_apply_reset_event(d);
            break;
        case EVENT_ATTACHIMAGE:
            event_execute_attach_image(d, size);
            break;
        case EVENT_SYNC_TEST:
            break;
        case EVENT_RESOURCE:
            resource_apply_packed(d, size);
            break;
        default:
            log_write_message(ev.log, "Unknow event type %u.", e->type);
            break;
        }
    }
}

void event_clock_overflow(CLOCK amount, void *)
{
    if (ev.recording) {
        // The guard lowers the clock before it calls its hooks, so this entry carries the lowered
        // clock; event_schedule_next and the module reader both allow for that.
        event_history_append(&ev.history, EVENT_OVERFLOW, nullptr, 0);
    }
    // Lowered with the clock, so the distance to the next tick stays the same. A tick clock of 0
    // is left alone.
    if (ev.next_tick != 0) {
        ev.next_tick -= amount;
    }
}

const char *event_path(const char *name)
{
    // The result points into one shared buffer and holds until the next call, which is why the
    // traps copy it into a string of their own.
    ev.path_buffer = ev.snapshot_dir != nullptr ? ev.snapshot_dir : "./";
    ev.path_buffer += name != nullptr ? name : "";
    return ev.path_buffer.c_str();
}

void event_image_names_reset()
{
    ev.names.clear();
}

const event_history *event_current_history()
{
    return &ev.history;
}

int event_seconds_counter()
{
    return ev.seconds;
}

int event_total_seconds()
{
    return ev.total_seconds;
}

void event_error_box(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    char *text = heap_vformat(format, ap);
    va_end(ap);
    if (event_hooks.error_box != nullptr) {
        event_hooks.error_box(text);
    } else {
        // The text is passed as an argument, so a percent sign in a file name is not taken as a
        // format.
        log_write_default("%s", text);
        if (event_hooks.pause_speed_eval != nullptr) {
            event_hooks.pause_speed_eval();
        }
    }
    heap_release(text);
}

} // namespace ktr
