// Key feed: key messages to host key codes, each change held until the keyboard scan can see it.
#include "win/keyfeed.h"

#include <array>
#include <cstddef>

namespace ktr {

namespace {

void (*sink_down)(int) = nullptr;
void (*sink_up)(int) = nullptr;

// The machine scans its keyboard about every 1/60 s and latches the matrix a little late, so a key
// pressed and released between two scans would never be seen. Key changes therefore wait, in order,
// until the key they change has kept its last state for this many frames. And at most one change
// reaches the matrix per frame: a scan that reads the shift key's line just before Shift and a
// letter change together and the letter's line just after would see the letter with the wrong
// shift state. A key that went down also keeps every other key as it is for as long: the matrix
// is latched up to a third of a frame late, so a Shift let go one frame after the letter (a tool
// typing "Shift+4" lets go of Shift first) could leave the pair together for less than one scan.
// Only the PC's own modifiers may be followed sooner: nobody needs to see them alone.
constexpr int HOLD_FRAMES = 2;

bool is_pc_modifier(int code)
{
    // Left and right Shift, Ctrl and Alt as host key codes (scan codes, extended ones folded).
    return code == 42 || code == 54 || code == 29 || code == 100 || code == 56;
}

struct key_change {
    int code;
    bool down;
    bool changes_state;  // false for a repeated press of a held key: it needs no waiting
};

// A ring of waiting changes; no typist gets this far ahead of two frames per key.
constexpr std::size_t QUEUE_SIZE = 256;

struct key_queue {
    std::array<key_change, QUEUE_SIZE> ring{};
    std::size_t head = 0;
    std::size_t count = 0;
    long frame = 0;
    bool changed_this_frame = false;
    long pressed_at = 0;         // frame of the last press delivered that holds the rest
    bool press_holds = false;
    std::array<long, KBDHOST_NUM_CODES> changed_at{};  // frame of the last change delivered per key
    std::array<bool, KBDHOST_NUM_CODES> queued_down{}; // state after every change queued so far

    void clear()
    {
        head = 0;
        count = 0;
        frame = 0;
        changed_this_frame = false;
        pressed_at = 0;
        press_holds = false;
        changed_at.fill(-HOLD_FRAMES);
        queued_down.fill(false);
    }
};

key_queue &queue()
{
    static key_queue q = [] {
        key_queue k;
        k.clear();
        return k;
    }();
    return q;
}

void deliver(const key_change &c)
{
    void (*sink)(int) = c.down ? sink_down : sink_up;
    if (sink != nullptr) {
        sink(c.code);
    }
}

// Hands on every waiting change whose key has kept its state long enough, oldest first.
void deliver_due()
{
    key_queue &q = queue();
    while (q.count > 0) {
        const key_change &c = q.ring[q.head];
        const std::size_t code = static_cast<std::size_t>(c.code);
        if (c.changes_state && (q.changed_this_frame || q.frame - q.changed_at[code] < HOLD_FRAMES ||
                                (q.press_holds && q.frame - q.pressed_at < HOLD_FRAMES))) {
            return;
        }
        if (c.changes_state) {
            q.changed_at[code] = q.frame;
            q.changed_this_frame = true;
            if (c.down) {
                q.pressed_at = q.frame;
                q.press_holds = !is_pc_modifier(c.code);
            }
        }
        const key_change now = c;
        q.head = (q.head + 1) % QUEUE_SIZE;
        --q.count;
        deliver(now);
    }
}

void enqueue(int code, bool down)
{
    key_queue &q = queue();
    if (q.count == QUEUE_SIZE) {
        // Far behind: the oldest change goes now rather than getting lost.
        const key_change oldest = q.ring[q.head];
        q.head = (q.head + 1) % QUEUE_SIZE;
        --q.count;
        q.changed_at[static_cast<std::size_t>(oldest.code)] = q.frame;
        deliver(oldest);
    }
    const std::size_t index = static_cast<std::size_t>(code);
    const bool changes = q.queued_down[index] != down;
    q.queued_down[index] = down;
    q.ring[(q.head + q.count) % QUEUE_SIZE] = {code, down, changes};
    ++q.count;
    deliver_due();
}

} // namespace

int keyfeed_code(const hostui_key &key)
{
    return kbdhost_code_from_scan(key.scan, key.extended);
}

void keyfeed_key(const hostui_key &key)
{
    if (key.usage == 255) {
        return;
    }
    enqueue(keyfeed_code(key), key.down);
}

void keyfeed_frame()
{
    ++queue().frame;
    queue().changed_this_frame = false;
    deliver_due();
}

int keyfeed_waiting()
{
    return static_cast<int>(queue().count);
}

void keyfeed_set_sink(void (*down)(int code), void (*up)(int code))
{
    sink_down = down;
    sink_up = up;
    queue().clear();
}

} // namespace ktr
