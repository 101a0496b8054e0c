// Cartridge front end: the type table, attach and detach, the settings (with their attach mask), the
// command-line options, and the freeze button.
#include "cart/cartridge.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cart/cartridge_claims.h"
#include "cart/crt.h"
#include "core/cmdline.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/resources.h"
#include "core/util.h"

namespace ktr {

namespace {

// State shared by the setters, attach and detach. The plain fields describe the cartridge in use,
// the *_setting fields back the registered settings. Attach and detach keep type_setting in step
// with attached_type but leave file_setting alone, so that one holds what was last configured
// while file holds what was last attached.
struct front_end {
    int attached_type = CARTRIDGE_NONE; // as attached; 0 for a CRT
    int crt_type = CARTRIDGE_NONE;      // hardware type of the last CRT (generic types for 0)
    std::string file;                   // empty when none
    bool has_file = false;
    // Settings.
    int type_setting = CARTRIDGE_NONE;
    // Managed through util_replace_string and null until first set. It is a raw pointer because
    // the settings table below takes its address.
    char *file_setting = nullptr;
    int mode_setting = 0;
    int reset_setting = 1;
    int attach_mask = 0;
    bool attach_from_settings = false;
};
front_end fe;

constexpr expport_claim_record claim_generic_8kb{"Generic 8KB", 1, 0};
constexpr expport_claim_record claim_generic_16kb{"Generic 16KB", 1, 1};

// The line claims of the types whose record does not change (owner name, ROML, ROMH).
struct claim_row {
    int type;
    expport_claim_record record;
};
constexpr claim_row claim_rows[] = {
    {CARTRIDGE_SIMONS_BASIC, {"Simon's Basic", 1, 1}},
    {CARTRIDGE_SUPER_GAMES, {"Super Games", 1, 1}},
    {CARTRIDGE_EPYX_FASTLOAD, {"Epyx Fastload", 0, 0}},
    {CARTRIDGE_WESTERMANN, {"Westermann", 1, 0}},
    {CARTRIDGE_REX, {"REX", 0, 0}},
    {CARTRIDGE_MAGIC_FORMEL, {"Magic Formel", 1, 1}},
    {CARTRIDGE_WARPSPEED, {"Warpspeed", 1, 0}},
    {CARTRIDGE_ZAXXON, {"Zaxxon", 1, 1}},
    {CARTRIDGE_COMAL80, {"Comal-80", 1, 1}},
    {CARTRIDGE_STRUCTURED_BASIC, {"Structured Basic", 1, 0}},
    {CARTRIDGE_ROSS, {"Ross", 1, 1}},
    {CARTRIDGE_DELA_EP64, {"Dela EP64", 1, 0}},
    {CARTRIDGE_DELA_EP7X8, {"Dela EP7x8", 1, 0}},
    {CARTRIDGE_DELA_EP256, {"Dela EP256", 1, 0}},
    {CARTRIDGE_REX_EP256, {"REX EP256", 1, 0}},
    {CARTRIDGE_MIKRO_ASSEMBLER, {"Mikro Assembler", 1, 0}},
    {CARTRIDGE_STARDOS, {"StarDOS", 1, 1}},
};

// The record the attach claimed, released again by the detach (a raw image claims a generic record
// where its CRT file claims the type's own).
const expport_claim_record *claimed = nullptr;

// A null record counts as success and claims nothing. When the machine refuses the claim, claimed
// keeps its earlier value, so a later release never gives back a record that was not granted.
int claim_record(const expport_claim_record *record)
{
    if (record == nullptr) {
        return 0;
    }
    if (cart_machine.claim(record) < 0) {
        return -1;
    }
    claimed = record;
    return 0;
}

// The type whose hardware code must run. For a Simon's Basic CRT attached_type is CARTRIDGE_CRT
// and crt_type is CARTRIDGE_SIMONS_BASIC, so the result is the latter; for a raw image it is
// attached_type itself.
int effective_type()
{
    return fe.attached_type == CARTRIDGE_CRT ? fe.crt_type : fe.attached_type;
}

// Raw images: the image size and the load_file flags of each type that can be attached without a header.
struct raw_load {
    int type;
    std::size_t size;
    int flags;
    // An override makes the lines depend on the file format: a raw Westermann image claims 1, 1
    // through the generic 16KB record, while the type's own row says 1, 0.
    const expport_claim_record *claim; // null: the type's own
};
constexpr raw_load raw_loads[] = {
    {CARTRIDGE_GENERIC_8KB, 0x2000, LOAD_FILE_SKIP_ADDRESS, nullptr},
    {CARTRIDGE_GENERIC_16KB, 0x4000, LOAD_FILE_SKIP_ADDRESS, nullptr},
    {CARTRIDGE_EPYX_FASTLOAD, 0x2000, LOAD_FILE_SKIP_ADDRESS, &claim_generic_8kb},
    {CARTRIDGE_WESTERMANN, 0x4000, LOAD_FILE_SKIP_ADDRESS, &claim_generic_16kb},
    {CARTRIDGE_WARPSPEED, 0x4000, LOAD_FILE_SKIP_ADDRESS, &claim_generic_16kb},
    {CARTRIDGE_STRUCTURED_BASIC, 0x4000, 0, nullptr},
    {CARTRIDGE_STARDOS, 0x4000, LOAD_FILE_SKIP_ADDRESS, nullptr},
};

// The IEEE-488 interface's ROM: the first 4 KB of the file, which must hold that much.
int load_ieee488(const char *filename, std::vector<std::uint8_t> &image)
{
    std::FILE *f = std::fopen(filename, "rb");
    // A missing file and one shorter than 0x1000 (4096) bytes fail alike. A longer file passes,
    // and what follows the first 4096 bytes is ignored. The caller's buffer must hold at least
    // that many bytes.
    const bool ok = f != nullptr && std::fread(image.data(), 1, 0x1000, f) == 0x1000;
    if (f != nullptr) {
        std::fclose(f);
    }
    if (!ok) {
        log_write_error(LOG_DEFAULT, "Cannot load IEEE488 cartridge image `%s': it needs 4 KB.", filename);
        return -1;
    }
    return 0;
}

// Fills image and returns 0, or -1 on failure. The CRT reader also stores the hardware type in
// fe.crt_type, which effective_type needs afterwards. The IEEE488 path makes no claim here.
int load_image(int type, const char *filename, std::vector<std::uint8_t> &image)
{
    if (type == CARTRIDGE_CRT) {
        return crt_load_file(filename, image, &fe.crt_type);
    }
    if (type == CARTRIDGE_IEEE488) {
        return load_ieee488(filename, image);
    }
    for (const raw_load &raw : raw_loads) {
        if (raw.type == type) {
            if (load_file(filename, image.data(), raw.size, raw.flags) < 0) {
                log_write_error(LOG_DEFAULT, "Cannot load cartridge image `%s'.", filename);
                return -1;
            }
            // The claim comes after the read, so an unreadable file leaves no lines claimed. A
            // refused claim fails the whole load even though the data is already in the buffer.
            return raw.claim != nullptr ? claim_record(raw.claim) : cartridge_claim(type);
        }
    }
    // Reached by a type that has neither a reader of its own nor a row in raw_loads.
    log_write_error(LOG_DEFAULT, "Cartridge type %d is not supported.", type);
    return -1;
}

// The attach mask: the last of the six settings set (in any order) attaches the configured cartridge.
int toggle_mask(int bit)
{
    // Each setter flips its own bit, so the mask is 0 when every setting has been set an even
    // number of times. Starting from 0, one round of all six gives 1+2+4+8+16+32 = 63; a second
    // round clears the bits again, and its last setter does the attach.
    fe.attach_mask ^= bit;
    if (fe.attach_mask != 0) {
        return 0;
    }
    // Tells cartridge_insert_image to skip the detach. The setters have already written the
    // configured type and file into fe, and a detach would take them for an attached cartridge and
    // clear them.
    fe.attach_from_settings = true;
    const std::string file = fe.file;
    return cartridge_insert_image(fe.attached_type, fe.has_file ? file.c_str() : nullptr);
}

int set_cartridge_type(int value, void *)
{
    fe.type_setting = value;
    // toggle_mask reads the type to attach from attached_type, so the setter has to store it there
    // as well as in the setting.
    fe.attached_type = value;
    return toggle_mask(1);
}

int set_cartridge_file(const char *value, void *)
{
    util_replace_string(&fe.file_setting, value);
    // A std::string cannot be built from a null pointer, so null is stored as empty text and
    // has_file records the difference.
    fe.file = value != nullptr ? value : "";
    fe.has_file = value != nullptr;
    return toggle_mask(2);
}

int set_cartridge_mode(int value, void *)
{
    fe.mode_setting = value;
    return toggle_mask(4);
}

int set_cartridge_reset(int value, void *)
{
    fe.reset_setting = value != 0 ? 1 : 0;
    return toggle_mask(8);
}

// The IDE64 settings take part in the attach mask; the IDE64 itself is not built, so they only hold
// their values.
char *ide64_image = nullptr;
int ide64_config = 0;

int set_ide64_config(int value, void *)
{
    ide64_config = value;
    return toggle_mask(16);
}

int set_ide64_image(const char *value, void *)
{
    util_replace_string(&ide64_image, value);
    return toggle_mask(32);
}

const resource_string_decl resources_string[] = {
    {"IDE64Image", "ide.hdd", RES_EVENT_NO, nullptr, &ide64_image, set_ide64_image, nullptr},
    {"CartridgeFile", "", RES_EVENT_NO, nullptr, &fe.file_setting, set_cartridge_file, nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
};

const resource_int_decl resources_int[] = {
    {"IDE64Config", 0, RES_EVENT_NO, 0, &ide64_config, set_ide64_config, nullptr},
    {"CartridgeType", CARTRIDGE_NONE, RES_EVENT_STRICT, CARTRIDGE_NONE, &fe.type_setting, set_cartridge_type,
     nullptr},
    {"CartridgeMode", 0, RES_EVENT_NO, 0, &fe.mode_setting, set_cartridge_mode, nullptr},
    {"CartridgeReset", 1, RES_EVENT_NO, 0, &fe.reset_setting, set_cartridge_reset, nullptr},
    {nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
};

// The Expert cartridge is not built: the option is refused with a message, and start-up goes on.
int attach_expert(const char *, void *)
{
    log_write_error(LOG_DEFAULT, "The Expert cartridge is not available.");
    return 0;
}

// All attach options share one handler; the cartridge type travels as the handler's parameter and
// the argument is the file name.
#define CART_ATTACH(name, type, help)                                                                       \
    {name, CALL_FUNCTION, NEEDS_ARG, cartridge_attach_option, resource_param_of(type), nullptr, {}, "<name>", \
     help}

const option_row options[] = {
    {"-cartreset", SET_RESOURCE, NO_ARG, nullptr, nullptr, "CartridgeReset", 1, {},
     "Reset machine if a cartridge is attached or detached"},
    {"+cartreset", SET_RESOURCE, NO_ARG, nullptr, nullptr, "CartridgeReset", 0, {},
     "Do not reset machine if a cartridge is attached or detached"},
    CART_ATTACH("-cartcrt", CARTRIDGE_CRT, "Attach CRT cartridge image"),
    CART_ATTACH("-cart8", CARTRIDGE_GENERIC_8KB, "Attach generic 8KB cartridge image"),
    CART_ATTACH("-cart16", CARTRIDGE_GENERIC_16KB, "Attach generic 16KB cartridge image"),
    CART_ATTACH("-cartar", CARTRIDGE_ACTION_REPLAY, "Attach raw 32KB Action Replay cartridge image"),
    CART_ATTACH("-cartar3", CARTRIDGE_ACTION_REPLAY3, "Attach raw 16KB Action Replay III cartridge image"),
    CART_ATTACH("-cartar4", CARTRIDGE_ACTION_REPLAY4, "Attach raw 32KB Action Replay IV cartridge image"),
    CART_ATTACH("-cartrr", CARTRIDGE_RETRO_REPLAY, "Attach raw 64KB Retro Replay cartridge image"),
    CART_ATTACH("-cartide", CARTRIDGE_IDE64, "Attach raw 64KB IDE64 cartridge image"),
    CART_ATTACH("-cartap", CARTRIDGE_ATOMIC_POWER, "Attach raw 32KB Atomic Power cartridge image"),
    CART_ATTACH("-cartepyx", CARTRIDGE_EPYX_FASTLOAD, "Attach raw 8KB Epyx fastload cartridge image"),
    CART_ATTACH("-cartss4", CARTRIDGE_SUPER_SNAPSHOT, "Attach raw 32KB Super Snapshot cartridge image"),
    CART_ATTACH("-cartss5", CARTRIDGE_SUPER_SNAPSHOT_V5, "Attach raw 64KB Super Snapshot cartridge image"),
    CART_ATTACH("-cartieee488", CARTRIDGE_IEEE488, "Attach CBM IEEE488 cartridge image"),
    CART_ATTACH("-cartwestermann", CARTRIDGE_WESTERMANN, "Attach raw 16KB Westermann learning cartridge image"),
    CART_ATTACH("-cartstb", CARTRIDGE_STRUCTURED_BASIC, "Attach raw Structured Basic cartridge image"),
    CART_ATTACH("-cartstardos", CARTRIDGE_STARDOS, "Attach raw 16KB StarDOS cartridge image"),
    {"-cartexpert", CALL_FUNCTION, NO_ARG, attach_expert, nullptr, nullptr, {}, {}, "Enable expert cartridge"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, {}, {}, {}},
};

#undef CART_ATTACH

} // namespace

// Unlike the other records this one is not const, so its fields can change at run time. Claim and
// release both work with its address.
expport_claim_record cartridge_claim_ultimax{"Generic Ultimax", 0, 1};

// Returns null for a type without a record, which cartridge_claim treats as nothing to claim. The
// pointers refer to static objects and stay valid, as claimed relies on.
const expport_claim_record *cartridge_claim_record(int type)
{
    switch (type) {
    case CARTRIDGE_GENERIC_8KB:
        return &claim_generic_8kb;
    case CARTRIDGE_GENERIC_16KB:
        return &claim_generic_16kb;
    case CARTRIDGE_ULTIMAX:
        return &cartridge_claim_ultimax;
    default:
        break;
    }
    // The row must be taken by reference: the address of a field in a loop copy would dangle after
    // the return.
    for (const claim_row &row : claim_rows) {
        if (row.type == type) {
            return &row.record;
        }
    }
    return nullptr;
}

int cartridge_claim(int type)
{
    return claim_record(cartridge_claim_record(type));
}

// The type is ignored because claimed already knows which record was used, generic or own. A
// second call does nothing.
void cartridge_release_claim(int)
{
    if (claimed != nullptr) {
        cart_machine.release(claimed);
        claimed = nullptr;
    }
}

int cartridge_attached_id()
{
    return fe.attached_type;
}

int cartridge_crt_type()
{
    return fe.crt_type;
}

// The pointer refers to fe.file and holds only until the next attach, detach or file setting.
// Callers that need the name longer must copy it.
const char *cartridge_attached_file()
{
    return fe.attached_type != CARTRIDGE_NONE && fe.has_file ? fe.file.c_str() : nullptr;
}

// Attaches an image in a fixed order: detach the old cartridge, load and claim, record the new
// state, then set up the hardware. Without a type or file name it returns 0 and changes nothing;
// only the Expert type gets past that check without a name.
int cartridge_insert_image(int type, const char *filename)
{
    if (type != CARTRIDGE_EXPERT && (type == CARTRIDGE_NONE || filename == nullptr || *filename == '\0')) {
        return 0;
    }
    // Copied before the detach, since filename may point into fe.file, which the detach clears.
    const std::string name = filename != nullptr ? filename : "";
    // A fresh, cleared buffer for every load: a chip shorter than its bank leaves zeros behind it.
    std::vector<std::uint8_t> image(CARTRIDGE_IMAGE_SIZE);
    if (fe.attach_from_settings) {
        fe.attach_from_settings = false;
    } else {
        // This has to precede the load: it frees the old claim, of which only one is remembered,
        // and it resets crt_type, which a CRT load then fills in. Its -1 for an empty port is no
        // error here.
        cartridge_remove_image();
    }
    if (load_image(type, name.c_str(), image) < 0) {
        // The old cartridge is already gone, so a failed load ends with nothing attached rather
        // than going back to it.
        fe.attached_type = CARTRIDGE_NONE;
        fe.crt_type = CARTRIDGE_NONE;
        fe.type_setting = CARTRIDGE_NONE;
        fe.has_file = false;
        fe.file.clear();
        return -1;
    }
    fe.attached_type = type;
    fe.type_setting = type;
    fe.file = name;
    fe.has_file = true;
    // attached_type must be set by now, because effective_type reads it. The buffer is freed when
    // this function returns, so the pointer passed here is good only for the duration of the call.
    cartridge_setup_config(effective_type(), image.data());
    return 0;
}

int cartridge_attach_option(const char *argument, void *param)
{
    return cartridge_insert_image(resource_param_int(param), argument);
}

int cartridge_remove_image()
{
    if (fe.attached_type == CARTRIDGE_NONE) {
        return -1;
    }
    // Worked out before the fields are reset; afterwards the hardware type of a CRT would be lost
    // and the wrong type would be detached.
    const int type = effective_type();
    cartridge_release_claim(type);
    cartridge_detach_type(type);
    fe.attached_type = CARTRIDGE_NONE;
    fe.crt_type = CARTRIDGE_NONE;
    fe.type_setting = CARTRIDGE_NONE;
    fe.file.clear();
    fe.has_file = false;
    return 0;
}

void cartridge_set_default()
{
    // Both values are copied first, because setting the type runs its setter, which can complete
    // the attach mask and change fe before the file name is assigned.
    const int type = fe.attached_type;
    const std::string file = fe.attached_type != CARTRIDGE_NONE ? fe.file : "";
    resource_assign_int("CartridgeType", type);
    resource_assign_string("CartridgeFile", file.c_str());
}

// None of the attachable types has a freeze button yet.
void cartridge_request_freeze()
{
}

int cartridge_reset_setting()
{
    return fe.reset_setting;
}

int cartridge_register_resources()
{
    // If the string settings cannot be declared, the integer ones are not tried.
    if (resource_declare_strings(resources_string) < 0 || resource_declare_ints(resources_int) < 0) {
        return -1;
    }
    return 0;
}

int cartridge_register_options()
{
    return option_add_table(options);
}

} // namespace ktr
