// Settings store: every module declares its settings here and changes them only through their setters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ktr {

// A setter answers 0 (or a positive value) to accept and a negative value to refuse.
using resource_set_int_fn = int (*)(int value, void *param);
using resource_set_string_fn = int (*)(const char *value, void *param);

// Event relevance of a setting.
enum : int {
    RES_EVENT_NO = 0,       // not part of histories or netplay
    RES_EVENT_SAME = 1,     // propagated: while a netplay peer is connected a change travels as an event
    RES_EVENT_STRICT = 2,   // locked to its strict value while netplay is in use
};

// Setting types as reported by resource_type_of.
enum : int {
    RES_INTEGER = 0,
    RES_STRING = 1,
};

// One row of a module's table of integer settings; a row with no name ends the table.
struct resource_int_decl {
    const char *name;
    int factory_value;
    int event_relevance;
    int strict_value;
    int *value_ptr;
    resource_set_int_fn set_func;
    void *param;
};

// One row of a module's table of text settings; a row with no name ends the table.
// The value variable holds the module's own copy of the text (or null when absent).
struct resource_string_decl {
    const char *name;
    const char *factory_value;
    int event_relevance;
    const char *strict_value;
    char **value_ptr;
    resource_set_string_fn set_func;
    void *param;
};

// A value of either type: the number for integer settings, the text for text settings.
// Converts implicitly from an int or a text so that tables read naturally.
struct resource_value {
    int number = 0;
    const char *text = nullptr;

    constexpr resource_value() = default;
    constexpr resource_value(int v) : number(v) {}
    constexpr resource_value(const char *t) : text(t) {}
};

// Setter parameters that are small numbers (a unit, a chip index) travel in the pointer-sized param.
inline void *resource_param_of(std::intptr_t n) { return reinterpret_cast<void *>(n); }
inline int resource_param_int(void *param) { return static_cast<int>(reinterpret_cast<std::intptr_t>(param)); }

// Set-up and declaration.
int resource_setup(const char *section_name);
int resource_declare_ints(const resource_int_decl *table);
int resource_declare_strings(const resource_string_decl *table);
void resource_teardown();
const char *resource_section_name();

// Lookup and reading. Unknown names give a warning on the default log and -1.
int resource_type_of(const char *name);
// RES_EVENT_NO, RES_EVENT_SAME or RES_EVENT_STRICT; -1 (quietly) for an unknown name.
int resource_event_relevance(const char *name);
int resource_fetch_int(const char *name, int *value);
int resource_fetch_string(const char *name, const char **text);
int resource_fetch_value(const char *name, resource_value *value);
int resource_fetch_int_fmt(const char *format, int *value, ...);
int resource_fetch_string_fmt(const char *format, const char **text, ...);

// Netplay's say in settings changes, installed by the network module when it registers its settings;
// without it (or with null entries) there is no netplay and every change goes to its setter.
struct resource_netplay_guard {
    bool (*peer_connected)() = nullptr; // a propagated change travels to the peer instead
    bool (*in_use)() = nullptr;         // a server waits or a peer is connected: locked settings refuse
    // Queues a packed value (resource_pack_value) for the peer; negative when this side may not.
    int (*send_setting)(const uint8_t *packed, std::size_t size) = nullptr;
};
void resource_set_netplay_guard(const resource_netplay_guard &guard);

// Changing; each returns the setter's result unless the netplay rules intervene.
int resource_assign_int(const char *name, int value);
int resource_assign_string(const char *name, const char *text);
int resource_assign_value(const char *name, resource_value value);
int resource_assign_int_fmt(const char *format, int value, ...);
int resource_assign_string_fmt(const char *format, const char *text, ...);
int resource_assign_from_text(const char *name, const char *text);
int resource_flip_bool(const char *name, int *new_value);
int resource_reapply(const char *name);

// Bulk operations.
int resource_apply_factory_all();
int resource_apply_strict_all();

// Packed value of a type-16 event: name, 0, then the text and 0, or the value as 4 bytes little-endian.
std::vector<uint8_t> resource_pack_value(const char *name);
int resource_apply_packed(const uint8_t *data, std::size_t size);

// Type of event entry sink used by resource_dump_relevant: appends (type, data, size) to a list.
using resource_event_sink = void (*)(void *list, int type, const uint8_t *data, std::size_t size);
void resource_dump_relevant(void *list, resource_event_sink append);

// Bucket 0..1023 of a name (lower-cased).
unsigned resource_name_hash(const char *name);

// What the settings file and the help need to walk the store in declaration order.
std::size_t resource_count();
const char *resource_name_at(std::size_t index);
// The name as declared, for a name in any case; null when unknown.
const char *resource_declared_name(const char *name);

// The atoi-like conversion used for integer values given as text.
int resource_text_to_int(const char *text);

} // namespace ktr
