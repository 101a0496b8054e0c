// Keyboard buffer: a 16384-character ring fed into the Kernal's queue in batches.
#include "c64/keybuf.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core/cmdline.h"
#include "core/maincpu.h"

namespace ktr {

namespace {

// Text enters through the push functions or the -keybuf option, is copied into the ring, and moves
// on to the machine's RAM in keybuf_flush_to_machine. The state is file-wide: read_pos marks the
// oldest byte and waiting counts the bytes after it. keybuf_configure must run before a push can
// succeed, and option text that arrives earlier is parked in pending_text until then.
std::uint16_t queue_addr = 0;
std::uint16_t counter_addr = 0;
int queue_size = 0;
CLOCK earliest_clock = 0;
int enabled = 0;
mem_read_func machine_read = nullptr;
mem_store_func machine_write = nullptr;

std::vector<std::uint8_t> ring(KEYBUF_RING_SIZE);
int read_pos = 0;
int waiting = 0;

std::string pending_text;
bool have_pending = false;

int hex_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// All or nothing: text longer than the free part is refused before a byte is copied, so the ring
// never holds half a string. The write position is derived as read_pos + waiting, e.g. 16380 + 10
// wraps to 6. The closing flush lets an idle machine receive the first batch at once.
int push_bytes(const char *text, int n)
{
    if (!enabled) {
        return -1;
    }
    if (n > KEYBUF_RING_SIZE - waiting) {
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        ring[static_cast<std::size_t>((read_pos + waiting) % KEYBUF_RING_SIZE)] = static_cast<std::uint8_t>(text[i]);
        ++waiting;
    }
    keybuf_flush_to_machine();
    return 0;
}

int option_keybuf(const char *argument, void *)
{
    std::vector<char> parsed(KEYBUF_RING_SIZE + 1);
    int n = 0;
    keybuf_parse_escapes(argument ? argument : "", parsed.data(), &n);
    // Assigned with an explicit length, since "\00" can put a zero byte in the middle.
    pending_text.assign(parsed.data(), static_cast<std::size_t>(n));
    have_pending = true;
    return 0;
}

const option_row keybuf_options[] = {
    {"-keybuf", CALL_FUNCTION, NEEDS_ARG, option_keybuf, nullptr, nullptr, 0, "<string>",
     "Put the specified string into the keyboard buffer"},
    {},
};

} // namespace

void keybuf_parse_escapes(const char *text, char *out, int *length)
{
    std::size_t len = std::strlen(text);
    // The cut counts source characters before decoding. Escapes only shrink the text, so out needs
    // room for at most KEYBUF_RING_SIZE bytes.
    if (len > KEYBUF_RING_SIZE) {
        len = KEYBUF_RING_SIZE;
    }
    int n = 0;
    for (std::size_t i = 0; i < len; ++i) {
        // "\41" becomes the single byte 4 * 16 + 1 = 65. With a bad digit or too few characters
        // left, the backslash is copied as it stands.
        if (text[i] == '\\' && i + 2 < len) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out[n++] = static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out[n++] = text[i];
    }
    *length = n;
}

int keybuf_register_options()
{
    return option_add_table(keybuf_options);
}

void keybuf_configure(std::uint16_t queue_address, std::uint16_t counter_address, int size, CLOCK earliest,
                      mem_read_func read, mem_store_func write)
{
    machine_read = read;
    machine_write = write;
    queue_addr = queue_address;
    counter_addr = counter_address;
    queue_size = size;
    earliest_clock = earliest;
    enabled = earliest != 0 && read != nullptr && write != nullptr;
    read_pos = 0;
    waiting = 0;
    // Runs after enabled is set and the ring emptied, as push_bytes tests both.
    if (have_pending) {
        push_bytes(pending_text.data(), static_cast<int>(pending_text.size()));
        keybuf_free_pending_text();
    }
}

int keybuf_push_text(const char *text)
{
    if (!text) {
        return -1;
    }
    return push_bytes(text, static_cast<int>(std::strlen(text)));
}

int keybuf_push_escaped_text(const char *text)
{
    if (!text) {
        return -1;
    }
    std::vector<char> parsed(KEYBUF_RING_SIZE + 1);
    int n = 0;
    keybuf_parse_escapes(text, parsed.data(), &n);
    return push_bytes(parsed.data(), n);
}

void keybuf_flush_to_machine()
{
    if (!enabled || waiting == 0 || maincpu_clock < earliest_clock) {
        return;
    }
    // A non-zero counter means the last batch is not used up, and writing now would overwrite it.
    if (machine_read(counter_addr) != 0) {
        return;
    }
    // With a queue size of 10, 25 waiting characters leave as 10, 10 and 5 over three successful
    // flushes.
    int n = waiting < queue_size ? waiting : queue_size;
    for (int i = 0; i < n; ++i) {
        machine_write(static_cast<std::uint16_t>(queue_addr + i), ring[static_cast<std::size_t>(read_pos)]);
        read_pos = (read_pos + 1) % KEYBUF_RING_SIZE;
    }
    waiting -= n;
    machine_write(counter_addr, static_cast<std::uint8_t>(n));
}

int keybuf_machine_queue_empty()
{
    return machine_read == nullptr || machine_read(counter_addr) == 0;
}

void keybuf_free_pending_text()
{
    pending_text.clear();
    pending_text.shrink_to_fit();
    have_pending = false;
}

int keybuf_waiting()
{
    return waiting;
}

} // namespace ktr
