// Settings and options of the user interface.
#include "win/uires.h"

#include "win/uilang.h"

#include <pthread.h>
#include <sched.h>

#include <cstring>

#include "core/cmdline.h"
#include "core/lib.h"
#include "core/resources.h"
#include "core/translate.h"
#include "win/uiwin.h"

namespace ktr {

namespace {

// Holds the user interface's settings in file-local variables and declares them to the resource
// layer through the two setting tables below. Each table row names a variable and the setter that
// stores new values in it; most setters only store, while those for CPU use and window stacking
// also act at once. The option table feeds the same settings from the command line by name, so it
// touches no variable itself. uires_register loads the messages and declares the settings,
// uires_register_options adds the options, and uires_shutdown frees the texts.
int fullscreen_device = 0;
int fullscreen_bitdepth = 8;
int fullscreen_width = 640;
int fullscreen_height = 480;
int fullscreen_refresh = 0;
int fullscreen_enabled = 0;
int save_on_exit = 0;
int confirm_on_exit = 1;
int single_cpu = 0;
int window_pos[4] = {HOSTUI_DEFAULT_POS, HOSTUI_DEFAULT_POS, HOSTUI_DEFAULT_POS, HOSTUI_DEFAULT_POS};
int vblank_sync = 1;
int always_on_top = 0;

// These are indexes into texts, so a new entry goes before TEXT_COUNT, which sizes the array.
enum { MONITOR_DIMENSIONS, INITIAL_DEFAULT, INITIAL_TAPE, INITIAL_DISK, INITIAL_AUTOSTART, INITIAL_CART,
       INITIAL_SNAPSHOT, TEXT_COUNT };
// Each slot owns a heap copy and is null until set_text first stores a value.
char *texts[TEXT_COUNT] = {};

int set_int(int value, void *param)
{
    *static_cast<int *>(param) = value;
    return 0;
}

int set_always_on_top(int value, void *)
{
    always_on_top = value;
    uiwin_set_always_on_top(value);
    return 0;
}

// The parameter carries a slot index, not an address. A null value is stored as an empty text. The
// comparison comes before the release, so handing back the stored pointer itself leaves the slot
// intact instead of copying from freed memory.
int set_text(const char *value, void *param)
{
    char *&slot = texts[resource_param_int(param)];
    const char *v = value != nullptr ? value : "";
    if (slot != nullptr && std::strcmp(slot, v) == 0) {
        return 0;  // the same text keeps the stored copy
    }
    heap_release(slot);
    slot = heap_copy_string(v);
    return 0;
}

// The variable's address appears twice: as the storage the setting is read from and as the
// parameter that tells set_int where to write. The factory value repeats the variable's
// initializer, so the two should be changed together.
#define INT_ROW(name, factory, var) {name, factory, RES_EVENT_NO, 0, &var, set_int, &var}
const resource_int_decl int_settings[] = {
    INT_ROW("FullscreenDevice", 0, fullscreen_device),
    INT_ROW("FullscreenBitdepth", 8, fullscreen_bitdepth),
    INT_ROW("FullscreenWidth", 640, fullscreen_width),
    INT_ROW("FullscreenHeight", 480, fullscreen_height),
    INT_ROW("FullscreenRefreshRate", 0, fullscreen_refresh),
    INT_ROW("FullscreenEnabled", 0, fullscreen_enabled),
    INT_ROW("SaveResourcesOnExit", 0, save_on_exit),
    INT_ROW("ConfirmOnExit", 1, confirm_on_exit),
    {"SingleCPU", 0, RES_EVENT_NO, 0, &single_cpu, uires_set_single_cpu, nullptr},
    INT_ROW("Window0Xpos", HOSTUI_DEFAULT_POS, window_pos[0]),
    INT_ROW("Window0Ypos", HOSTUI_DEFAULT_POS, window_pos[1]),
    INT_ROW("Window1Xpos", HOSTUI_DEFAULT_POS, window_pos[2]),
    INT_ROW("Window1Ypos", HOSTUI_DEFAULT_POS, window_pos[3]),
    INT_ROW("VBLANKSync", 1, vblank_sync),
    {"AlwaysOnTop", 0, RES_EVENT_NO, 0, &always_on_top, set_always_on_top, nullptr},
    {},
};
#undef INT_ROW

#define TEXT_ROW(name, index) {name, "", RES_EVENT_NO, nullptr, &texts[index], set_text, resource_param_of(index)}
const resource_string_decl string_settings[] = {
    TEXT_ROW("MonitorDimensions", MONITOR_DIMENSIONS),
    TEXT_ROW("InitialDefaultDir", INITIAL_DEFAULT),
    TEXT_ROW("InitialTapeDir", INITIAL_TAPE),
    TEXT_ROW("InitialDiskDir", INITIAL_DISK),
    TEXT_ROW("InitialAutostartDir", INITIAL_AUTOSTART),
    TEXT_ROW("InitialCartDir", INITIAL_CART),
    TEXT_ROW("InitialSnapshotDir", INITIAL_SNAPSHOT),
    {},
};
#undef TEXT_ROW

// "-confirmexit" asks before closing and "+confirmexit" never asks, as their help texts say.
const option_row options[] = {
    {"-saveres", SET_RESOURCE, NO_ARG, nullptr, nullptr, "SaveResourcesOnExit", 1, 0,
     "Save settings (resources) on exit"},
    {"+saveres", SET_RESOURCE, NO_ARG, nullptr, nullptr, "SaveResourcesOnExit", 0, 0,
     "Never save settings (resources) on exit"},
    {"-confirmexit", SET_RESOURCE, NO_ARG, nullptr, nullptr, "ConfirmOnExit", 1, 0, "Confirm quiting ZELK"},
    {"+confirmexit", SET_RESOURCE, NO_ARG, nullptr, nullptr, "ConfirmOnExit", 0, 0, "Never confirm quiting ZELK"},
    {"-singlecpu", SET_RESOURCE, NO_ARG, nullptr, nullptr, "SingleCPU", 0, 0, "Use all CPU on SMP systems"},
    {"+singlecpu", SET_RESOURCE, NO_ARG, nullptr, nullptr, "SingleCPU", 1, 0, "Use only first CPU on SMP systems"},
    {},
};

} // namespace

// Works from the processor mask saved on the first successful query, so turning the setting off
// can restore what was allowed before. With processors 2 and 3 allowed, 1 narrows the mask to
// processor 2 and another value gives back 2 and 3. Only the calling thread is changed; threads it
// creates later inherit its mask.
int uires_set_single_cpu(int value, void *)
{
    single_cpu = value;
    // The processors the program may use, as they were before this setting first narrowed them.
    static cpu_set_t system{};
    static bool have_system = false;
    // If the query fails, the setting keeps its new value, the affinity stays as it is, and the
    // next call tries again.
    if (!have_system) {
        if (sched_getaffinity(0, sizeof system, &system) != 0) {
            return 0;
        }
        have_system = true;
    }
    if (CPU_COUNT(&system) <= 1) {
        return 0;
    }
    cpu_set_t wanted = system;
    if (value == 1) {
        CPU_ZERO(&wanted);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &system)) {
                CPU_SET(cpu, &wanted);
                break;
            }
        }
    }
    pthread_setaffinity_np(pthread_self(), sizeof wanted, &wanted);
    return 0;
}

// Stops at the first failure with -1 and does not undo what was already declared.
int uires_register()
{
    lang_load_messages();
    if (lang_register_resources() < 0) {
        return -1;
    }
    if (resource_declare_strings(string_settings) < 0) {
        return -1;
    }
    return resource_declare_ints(int_settings);
}

int uires_register_options()
{
    if (lang_register_options() < 0) {
        return -1;
    }
    return option_add_table(options);
}

void uires_shutdown()
{
    lang_free_tables();
    lang_free_messages();
    for (char *&t : texts) {
        heap_release(t);
        // Nulling the slot keeps a later set_text from comparing against freed memory.
        t = nullptr;
    }
}

int uires_vblank_sync()
{
    return vblank_sync;
}

} // namespace ktr
