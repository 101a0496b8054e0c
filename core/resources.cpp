// Settings store: entries in declaration order, found by name through 1024 hash chains.
#include "core/resources.h"

#include <array>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/lib.h"
#include "host/winhost.h"
#include "core/log.h"

namespace ktr {

namespace {

// Keeps named integer and text settings whose values live in variables of the modules that declare
// them; the store holds only pointers to those variables and the setters that change them. Setup
// must run before declarations, and lookups find nothing while the store is closed. Ordinary
// assignments pass the netplay rules first: strict settings are refused while netplay is in use,
// and shared ones go to a connected peer instead of the local setter. Defaults, values given as
// text and packed records call the setters directly. Packed records are the form in which shared
// settings are sent and listed.
constexpr int HASH_BUCKETS = 1024;
constexpr int EVENT_SETTING_VALUE = 16;

// One declared setting. The type decides which half of the fields is used: the int members for
// RES_INTEGER, the text members for RES_STRING. The value itself is read through int_ptr or
// text_ptr, so a module may change its variable and the store sees it at once.
struct resource_entry {
    std::string name;
    int type = RES_INTEGER;
    int factory_int = 0;
    const char *factory_text = nullptr;
    int event_relevance = RES_EVENT_NO;
    int strict_int = 0;
    const char *strict_text = nullptr;
    int *int_ptr = nullptr;
    char **text_ptr = nullptr;
    resource_set_int_fn set_int = nullptr;
    resource_set_string_fn set_text = nullptr;
    void *param = nullptr;
    // Index of the next entry in the same hash chain, -1 at the end. An index stays valid when the
    // vector reallocates, which a pointer would not.
    int next = -1;
};

struct resource_store {
    std::string section;
    std::vector<resource_entry> entries;
    // Index of the newest entry in each chain. Zero is a real entry index, so setup has to fill
    // this with -1 before the first lookup.
    std::array<int, HASH_BUCKETS> heads{};
    bool open = false;
};

resource_store store;

bool names_equal(const char *a, const char *b)
{
    return strcasecmp(a, b) == 0;
}

resource_entry *resource_find(const char *name)
{
    if (name == nullptr || !store.open) {
        return nullptr;
    }
    // The hash ignores case just as the comparison below does; if only one of them did, a name in
    // other letter case could land in the wrong chain.
    int i = store.heads[resource_name_hash(name)];
    while (i >= 0) {
        resource_entry &e = store.entries[static_cast<std::size_t>(i)];
        if (names_equal(e.name.c_str(), name)) {
            return &e;
        }
        i = e.next;
    }
    return nullptr;
}

void add_entry(resource_entry e)
{
    // The store grows by doubling from 100 entries.
    if (store.entries.size() == store.entries.capacity()) {
        store.entries.reserve(store.entries.capacity() * 2);
    }
    unsigned bucket = resource_name_hash(e.name.c_str());
    // The new entry goes to the front of its chain. A name declared twice therefore resolves to
    // the later declaration, while both entries stay in the list and both get their defaults
    // applied.
    e.next = store.heads[bucket];
    store.entries.push_back(std::move(e));
    store.heads[bucket] = static_cast<int>(store.entries.size() - 1);
}

// A text value must not hold control characters: a line break would add lines to the settings file.
bool text_is_clean(const char *text)
{
    // Null passes here and reaches the setter as null.
    if (text == nullptr) {
        return true;
    }
    // Read as unsigned, so bytes from 0x80 up are accepted; as signed chars they would be negative
    // and fail the test below. Tabs are refused along with line breaks.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p) {
        if (*p < 0x20 || *p == 0x7f) {
            return false;
        }
    }
    return true;
}

int call_int_setter(const resource_entry &e, int value)
{
    return e.set_int(value, e.param);
}

int call_text_setter(const resource_entry &e, const char *text)
{
    if (!text_is_clean(text)) {
        log_write_warning(LOG_DEFAULT, "Refusing value with a control character for resource `%s'.", e.name.c_str());
        return -1;
    }
    return e.set_text(text, e.param);
}

// Builds the record that resource_apply_packed reads: the name, a zero byte, then the text with
// its own zero byte, or four bytes with the lowest first. An integer of 258 ends in 02 01 00 00.
// Null text is written as empty text, so the reader finds a terminator.
std::vector<uint8_t> pack(const resource_entry &e, resource_value value)
{
    std::vector<uint8_t> out(e.name.begin(), e.name.end());
    out.push_back(0);
    if (e.type == RES_STRING) {
        const char *t = value.text != nullptr ? value.text : "";
        out.insert(out.end(), t, t + std::strlen(t));
        out.push_back(0);
    } else {
        uint32_t v = static_cast<uint32_t>(value.number);
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    }
    return out;
}

resource_value current_value(const resource_entry &e)
{
    if (e.type == RES_STRING) {
        return resource_value(*e.text_ptr);
    }
    return resource_value(*e.int_ptr);
}

// Any hook may be null: without the first two, netplay counts as absent, and without send_setting
// a shared change fails while a peer is connected.
resource_netplay_guard netplay;

bool netplay_peer_connected()
{
    return netplay.peer_connected != nullptr && netplay.peer_connected();
}

bool netplay_in_use()
{
    return netplay.in_use != nullptr && netplay.in_use();
}

// Rules 3 and 4 of an assignment: a propagated setting goes to the netplay peer, else to the setter.
int assign_checked(const resource_entry &e, resource_value value)
{
    // In this branch the setter is not called, so a result of 0 means that the change was handed
    // over and the variable still has its old value.
    if (e.event_relevance == RES_EVENT_SAME && netplay_peer_connected()) {
        // Checked before sending, since this path does not reach call_text_setter, which otherwise
        // does it.
        if (e.type == RES_STRING && !text_is_clean(value.text)) {
            return -1;
        }
        std::vector<uint8_t> packed = pack(e, value);
        // A change this side may not make is dropped by the netplay layer: that is a failure.
        return netplay.send_setting == nullptr || netplay.send_setting(packed.data(), packed.size()) < 0 ? -1 : 0;
    }
    if (e.type == RES_STRING) {
        return call_text_setter(e, value.text);
    }
    return call_int_setter(e, value.number);
}

// Common path of the assign functions. Gives -1 for an unknown name or wrong type and -2 for a
// strict setting during netplay; otherwise the result of the send or the setter. A want_type of -1
// skips the type check, so the caller must then supply the kind of value that the setting holds.
int assign(const char *name, resource_value value, int want_type)
{
    resource_entry *e = resource_find(name);
    if (e == nullptr) {
        log_write_warning(LOG_DEFAULT, "Trying to assign value to unknown resource `%s'.", name != nullptr ? name : "");
        return -1;
    }
    if (e->event_relevance == RES_EVENT_STRICT && netplay_in_use()) {
        return -2;
    }
    if (want_type >= 0 && e->type != want_type) {
        return -1;
    }
    return assign_checked(*e, value);
}

std::string vformat(const char *format, va_list ap)
{
    // The formatted text is a heap buffer owned here; it is copied into the string before being
    // released.
    char *text = heap_vformat(format, ap);
    std::string out = text;
    heap_release(text);
    return out;
}

} // namespace

void resource_set_netplay_guard(const resource_netplay_guard &guard)
{
    netplay = guard;
}

// Mixes each lower-cased character in at a shift that runs from 0 to 9 and starts over. For "ab"
// this gives 97 xor (98 << 1) = 165, and "AB" gives the same.
unsigned resource_name_hash(const char *name)
{
    uint16_t h = 0;
    unsigned s = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != 0; ++p) {
        unsigned c = static_cast<unsigned>(std::tolower(*p));
        h = static_cast<uint16_t>(h ^ (c << s));
        if (s >= 3) {
            // Bits pushed past bit 9 would be lost to the final mask, so they are folded back in
            // at the bottom: at shift 3, bit 7 of the character lands on bit 0.
            h = static_cast<uint16_t>(h ^ (c >> (10 - s)));
        }
        s = s == 9 ? 0 : s + 1;
    }
    // The mask works as a modulo only because the bucket count is a power of two.
    return h & (HASH_BUCKETS - 1);
}

// Reads leading blanks, one sign and decimal digits, and stops at the first other character: "
// -12abc" gives -12, "0x10" gives 0. Null or text without digits gives 0, so a caller cannot tell
// bad input from a real zero.
int resource_text_to_int(const char *text)
{
    if (text == nullptr) {
        return 0;
    }
    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // Wraps like a 32-bit register rather than overflowing.
    uint32_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10u + static_cast<uint32_t>(*p - '0');
        ++p;
    }
    if (negative) {
        v = 0u - v;
    }
    return static_cast<int>(v);
}

// Empties the store and opens it. Calling it again drops all earlier declarations, so modules have
// to declare their settings anew; their variables are not touched.
int resource_setup(const char *section_name)
{
    store.section = section_name != nullptr ? section_name : "";
    store.entries.clear();
    store.entries.shrink_to_fit();
    store.entries.reserve(100);
    store.heads.fill(-1);
    store.open = true;
    return 0;
}

void resource_teardown()
{
    store.section.clear();
    store.section.shrink_to_fit();
    store.entries.clear();
    store.entries.shrink_to_fit();
    store.heads.fill(-1);
    // From here on lookups return null and declarations fail until the next setup.
    store.open = false;
}

const char *resource_section_name()
{
    return store.section.c_str();
}

// Adds rows up to the one with a null name. A faulty row ends the call with -1, but the rows
// before it stay declared. No setter runs here: the variables keep their initial values until a
// default or an assignment is applied.
int resource_declare_ints(const resource_int_decl *table)
{
    if (!store.open) {
        return -1;
    }
    for (const resource_int_decl *row = table; row != nullptr && row->name != nullptr; ++row) {
        if (row->value_ptr == nullptr || row->set_func == nullptr) {
            winhost_startup_error("Inconsistent resource declaration '%s'.\n", row->name);
            return -1;
        }
        resource_entry e;
        e.name = row->name;
        e.type = RES_INTEGER;
        e.factory_int = row->factory_value;
        e.event_relevance = row->event_relevance;
        e.strict_int = row->strict_value;
        e.int_ptr = row->value_ptr;
        e.set_int = row->set_func;
        e.param = row->param;
        add_entry(std::move(e));
    }
    return 0;
}

int resource_declare_strings(const resource_string_decl *table)
{
    if (!store.open) {
        return -1;
    }
    for (const resource_string_decl *row = table; row != nullptr && row->name != nullptr; ++row) {
        // The default text must be present as well, because resource_apply_factory_all hands it to
        // the setter as it is.
        if (row->factory_value == nullptr || row->value_ptr == nullptr || row->set_func == nullptr) {
            winhost_startup_error("Inconsistent resource declaration '%s'.\n", row->name);
            return -1;
        }
        resource_entry e;
        e.name = row->name;
        e.type = RES_STRING;
        e.factory_text = row->factory_value;
        e.event_relevance = row->event_relevance;
        e.strict_text = row->strict_value;
        e.text_ptr = row->value_ptr;
        e.set_text = row->set_func;
        e.param = row->param;
        add_entry(std::move(e));
    }
    return 0;
}

// Gives -1 for an unknown name without a log warning, so it can be used to probe whether a setting
// exists.
int resource_type_of(const char *name)
{
    resource_entry *e = resource_find(name);
    return e == nullptr ? -1 : e->type;
}

int resource_event_relevance(const char *name)
{
    resource_entry *e = resource_find(name);
    return e == nullptr ? -1 : e->event_relevance;
}

int resource_fetch_value(const char *name, resource_value *value)
{
    resource_entry *e = resource_find(name);
    if (e == nullptr) {
        log_write_warning(LOG_DEFAULT, "Trying to read value from unknown resource `%s'.", name != nullptr ? name : "");
        return -1;
    }
    if (value != nullptr) {
        *value = current_value(*e);
    }
    return 0;
}

// With a null value pointer this only checks that the name exists and is an integer.
int resource_fetch_int(const char *name, int *value)
{
    resource_entry *e = resource_find(name);
    if (e == nullptr) {
        log_write_warning(LOG_DEFAULT, "Trying to read value from unknown resource `%s'.", name != nullptr ? name : "");
        return -1;
    }
    if (e->type != RES_INTEGER) {
        log_write_warning(LOG_DEFAULT, "Unknown resource type for `%s'", name);
        return -1;
    }
    if (value != nullptr) {
        *value = *e->int_ptr;
    }
    return 0;
}

// Hands out the setting's current pointer, not a copy, so the text may no longer be valid once the
// setting changes.
int resource_fetch_string(const char *name, const char **text)
{
    resource_entry *e = resource_find(name);
    if (e == nullptr) {
        log_write_warning(LOG_DEFAULT, "Trying to read value from unknown resource `%s'.", name != nullptr ? name : "");
        return -1;
    }
    if (e->type != RES_STRING) {
        log_write_warning(LOG_DEFAULT, "Unknown resource type for `%s'", name);
        return -1;
    }
    if (text != nullptr) {
        *text = *e->text_ptr;
    }
    return 0;
}

// The arguments after value fill in the name, not the value: "Unit%d" with 8 reads the setting
// "Unit8".
int resource_fetch_int_fmt(const char *format, int *value, ...)
{
    va_list ap;
    va_start(ap, value);
    std::string name = vformat(format, ap);
    va_end(ap);
    return resource_fetch_int(name.c_str(), value);
}

int resource_fetch_string_fmt(const char *format, const char **text, ...)
{
    va_list ap;
    va_start(ap, text);
    std::string name = vformat(format, ap);
    va_end(ap);
    return resource_fetch_string(name.c_str(), text);
}

int resource_assign_int(const char *name, int value)
{
    return assign(name, resource_value(value), RES_INTEGER);
}

int resource_assign_string(const char *name, const char *text)
{
    return assign(name, resource_value(text), RES_STRING);
}

int resource_assign_value(const char *name, resource_value value)
{
    return assign(name, value, -1);
}

int resource_assign_int_fmt(const char *format, int value, ...)
{
    va_list ap;
    va_start(ap, value);
    std::string name = vformat(format, ap);
    va_end(ap);
    return resource_assign_int(name.c_str(), value);
}

// Only the name is formatted; text is passed on unchanged, so percent signs in it have no effect.
int resource_assign_string_fmt(const char *format, const char *text, ...)
{
    va_list ap;
    va_start(ap, text);
    std::string name = vformat(format, ap);
    va_end(ap);
    return resource_assign_string(name.c_str(), text);
}

// Converts the text to the setting's own type and calls the setter directly. Neither the strict
// refusal nor the sending to a peer applies on this path.
int resource_assign_from_text(const char *name, const char *text)
{
    resource_entry *e = resource_find(name);
    if (e == nullptr) {
        log_write_warning(LOG_DEFAULT, "Trying to assign value to unknown resource `%s'.", name != nullptr ? name : "");
        return -1;
    }
    if (e->type == RES_STRING) {
        return call_text_setter(*e, text);
    }
    return call_int_setter(*e, resource_text_to_int(text));
}

int resource_flip_bool(const char *name, int *new_value)
{
    resource_entry *e = resource_find(name);
    if (e == nullptr) {
        log_write_warning(LOG_DEFAULT, "Trying to toggle boolean value of unknown resource `%s'.", name != nullptr ? name : "");
        return -1;
    }
    if (e->event_relevance == RES_EVENT_STRICT && netplay_in_use()) {
        return -2;
    }
    if (e->type != RES_INTEGER) {
        return -1;
    }
    // Any non-zero value counts as on: 0 becomes 1, and 7 becomes 0.
    int v = *e->int_ptr == 0 ? 1 : 0;
    // Stored before the assignment, so the caller receives the requested value even if the
    // assignment then fails or is only sent to the peer.
    if (new_value != nullptr) {
        *new_value = v;
    }
    return assign_checked(*e, resource_value(v));
}

// Runs the setter again with the present value, to repeat its side effects. It takes the normal
// path, so a strict setting gives -2 during netplay and a shared one is sent to a connected peer.
int resource_reapply(const char *name)
{
    resource_value v;
    if (resource_fetch_value(name, &v) < 0) {
        return -1;
    }
    return resource_assign_value(name, v);
}

// Calls the setters in declaration order and stops at the first failure; settings before that one
// keep their new defaults, and later ones are unchanged.
int resource_apply_factory_all()
{
    for (std::size_t i = 0; i < store.entries.size(); ++i) {
        const resource_entry &e = store.entries[i];
        int r = e.type == RES_STRING ? e.set_text(e.factory_text, e.param) : e.set_int(e.factory_int, e.param);
        if (r < 0) {
            return -1;
        }
    }
    return 0;
}

// Touches only strict settings and uses their separate strict values, not the factory ones. A
// failure stops it midway, as with the factory defaults.
int resource_apply_strict_all()
{
    for (std::size_t i = 0; i < store.entries.size(); ++i) {
        const resource_entry &e = store.entries[i];
        if (e.event_relevance != RES_EVENT_STRICT) {
            continue;
        }
        int r = e.type == RES_STRING ? e.set_text(e.strict_text, e.param) : e.set_int(e.strict_int, e.param);
        if (r < 0) {
            return -1;
        }
    }
    return 0;
}

std::vector<uint8_t> resource_pack_value(const char *name)
{
    resource_entry *e = resource_find(name);
    if (e == nullptr) {
        return {};
    }
    return pack(*e, current_value(*e));
}

int resource_apply_packed(const uint8_t *data, std::size_t size)
{
    if (data == nullptr) {
        return -1;
    }
    // The record comes from a history file or the netplay peer: every length is checked.
    const void *zero = std::memchr(data, 0, size);
    if (zero == nullptr) {
        return -1;
    }
    // The search stayed within size, so the name and its zero byte fit, and the remainder computed
    // below cannot go negative.
    std::size_t name_len = static_cast<std::size_t>(static_cast<const uint8_t *>(zero) - data);
    std::string name(reinterpret_cast<const char *>(data), name_len);
    resource_entry *e = resource_find(name.c_str());
    // An unknown setting is skipped and counts as success, so one such record does not stop a
    // caller that ends on errors.
    if (e == nullptr) {
        return 0;
    }
    const uint8_t *value = data + name_len + 1;
    std::size_t left = size - name_len - 1;
    if (e->type == RES_STRING) {
        // Without a zero byte inside the remaining bytes, the setter would read past the record.
        // An empty remainder fails here too.
        if (std::memchr(value, 0, left) == nullptr) {
            return -1;
        }
        // Goes to the setter and not through assign, which would send a shared setting to the peer
        // again instead of applying it.
        return call_text_setter(*e, reinterpret_cast<const char *>(value));
    }
    if (left < 4) {
        return -1;
    }
    // Puts the bytes together lowest first, matching pack on any host byte order. Bytes beyond the
    // fourth are ignored.
    uint32_t v = static_cast<uint32_t>(value[0]) | (static_cast<uint32_t>(value[1]) << 8) |
                 (static_cast<uint32_t>(value[2]) << 16) | (static_cast<uint32_t>(value[3]) << 24);
    return call_int_setter(*e, static_cast<int>(v));
}

// Passes each shared setting to the sink as a packed record, in declaration order. The sink must
// copy the bytes if it keeps them, since the buffer is gone after each step.
void resource_dump_relevant(void *list, resource_event_sink append)
{
    if (append == nullptr) {
        return;
    }
    for (const resource_entry &e : store.entries) {
        if (e.event_relevance == RES_EVENT_SAME) {
            std::vector<uint8_t> packed = pack(e, current_value(e));
            append(list, EVENT_SETTING_VALUE, packed.data(), packed.size());
        }
    }
    // The entry of type 0 ends the list and is added even when no setting is shared.
    append(list, 0, nullptr, 0);
}

std::size_t resource_count()
{
    return store.entries.size();
}

// Gives null past the end. The pointer belongs to the entry, so it may go stale when more settings
// are declared or the store is reset.
const char *resource_name_at(std::size_t index)
{
    return index < store.entries.size() ? store.entries[index].name.c_str() : nullptr;
}

// Turns a name in any letter case into its declared spelling: "raminitstartvalue" gives
// "RAMInitStartValue".
const char *resource_declared_name(const char *name)
{
    resource_entry *e = resource_find(name);
    return e != nullptr ? e->name.c_str() : nullptr;
}

} // namespace ktr
