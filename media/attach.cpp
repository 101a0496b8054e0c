// Attach layer: one virtual drive record per unit 8-11, the unit's device type, and image attach and detach.
#include "media/attach.h"
#include "media/fliplist.h"

#include <cstring>
#include <string>

#include "core/cmdline.h"
#include "core/event.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/network.h"
#include "core/resources.h"
#include "media/diskimage.h"
#include "media/fsdevice.h"
#include "media/mediahooks.h"
#include "media/realdevice.h"
#include "media/serial.h"
#include "media/vdrive.h"

namespace ktr {

namespace {

// Keeps a record for each of the four disk units in one static table, which the settings, the
// serial bus set-up and the image calls all work on. An attach opens the new file first, then
// releases the old image, offers the new one to the drive layers and puts the virtual drive on the
// bus. A detach releases the image and runs the device type setter again, which brings back the
// device that belongs to the unit's type. attach_module_init must run before an image can be
// attached, because it creates the virtual drive records.
constexpr unsigned FIRST_UNIT = 8;
constexpr unsigned UNITS = 4;

enum : int {
    DEVICE_TYPE_NONE = 0,
    DEVICE_TYPE_FS = 1,
    DEVICE_TYPE_REAL = 2,
};

struct attach_unit {
    serial_device_entry *entry = nullptr;
    // Created by attach_module_init and freed by attach_module_shutdown. It is null outside that
    // span, so code that the settings can reach early has to check it.
    virtual_drive *vdrive = nullptr;
    int read_only = 0;
    int device_type = DEVICE_TYPE_FS;
};

// The settings table below holds addresses of fields in this array, so it has to keep static
// storage and its order: index 0 is unit 8, index 3 is unit 11.
attach_unit units[UNITS];
log_handle attach_log = LOG_DEFAULT;

bool valid_unit(int unit)
{
    return unit >= static_cast<int>(FIRST_UNIT) && unit < static_cast<int>(FIRST_UNIT + UNITS);
}

// Does no range check: unit 12 would give a reference past the array. The number has to pass
// valid_unit or attach_unit_vdrive first.
attach_unit &unit_of(int unit)
{
    return units[unit - static_cast<int>(FIRST_UNIT)];
}

const resource_int_decl int_settings[] = {
    {"AttachDevice8Readonly", 0, RES_EVENT_SAME, 0, &units[0].read_only, attach_set_readonly, resource_param_of(8)},
    {"AttachDevice9Readonly", 0, RES_EVENT_SAME, 0, &units[1].read_only, attach_set_readonly, resource_param_of(9)},
    {"AttachDevice10Readonly", 0, RES_EVENT_SAME, 0, &units[2].read_only, attach_set_readonly,
     resource_param_of(10)},
    {"AttachDevice11Readonly", 0, RES_EVENT_SAME, 0, &units[3].read_only, attach_set_readonly,
     resource_param_of(11)},
    {"FileSystemDevice8", 1, RES_EVENT_STRICT, 1, &units[0].device_type, attach_set_device_type,
     resource_param_of(8)},
    {"FileSystemDevice9", 1, RES_EVENT_STRICT, 1, &units[1].device_type, attach_set_device_type,
     resource_param_of(9)},
    {"FileSystemDevice10", 1, RES_EVENT_STRICT, 1, &units[2].device_type, attach_set_device_type,
     resource_param_of(10)},
    {"FileSystemDevice11", 1, RES_EVENT_STRICT, 1, &units[3].device_type, attach_set_device_type,
     resource_param_of(11)},
    {},
};

#define ATTACH_OPTIONS(n)                                                                                        \
    {"-device" #n, SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "FileSystemDevice" #n, 0, "<type>",                \
     "Set device type for device #" #n " (0: NONE, 1: FS, 2: REAL, 3: RAW)"},                                    \
        {"-attach" #n "ro", SET_RESOURCE, NO_ARG, nullptr, nullptr, "AttachDevice" #n "Readonly", 1, 0,          \
         "Attach disk image for drive #" #n " read only"},                                                       \
        {"-attach" #n "rw", SET_RESOURCE, NO_ARG, nullptr, nullptr, "AttachDevice" #n "Readonly", 0, 0,          \
         "Attach disk image for drive #" #n " read write (if possible)"}

const option_row options[] = {
    ATTACH_OPTIONS(8), ATTACH_OPTIONS(9), ATTACH_OPTIONS(10), ATTACH_OPTIONS(11), {},
};

#undef ATTACH_OPTIONS

// The unit's serial device for its device type: the virtual drive for type 0, the host directory otherwise.
int install_serial_device(int unit, int type)
{
    if (type == DEVICE_TYPE_NONE) {
        if (vdrive_register_serial_device(unit, "CBM Disk Drive") != 0) {
            log_write_error(attach_log, "Could not initialize vdrive emulation for device #%i.", unit);
            return -1;
        }
        return 0;
    }
    if (fsdevice_attach(static_cast<unsigned>(unit), "FS Drive") != 0) {
        log_write_error(attach_log, "Could not initialize FS drive for device #%i.", unit);
        return -1;
    }
    return 0;
}

void destroy_image(disk_image_handle *image)
{
    diskimage_close(image);
    diskimage_media_destroy(image);
    diskimage_handle_free(image);
}

// Withdraws the unit's image from every consumer and frees it.
void release_image(int unit)
{
    if (!valid_unit(unit)) {
        return;
    }
    virtual_drive *record = unit_of(unit).vdrive;
    if (record == nullptr || record->image == nullptr) {
        return;
    }
    // The consumers are told while the image is still open, and the record's pointer is cleared
    // before the memory goes, so nothing can reach a freed image through the record.
    disk_image_handle *image = record->image;
    mediahooks().drive_detach_image(image, static_cast<unsigned>(unit));
    if (mediahooks_true_drive().unmount != nullptr) {
        mediahooks_true_drive().unmount(image, static_cast<unsigned>(unit));
    }
    vdrive_detach_image(image, unit, record);
    record->image = nullptr;
    destroy_image(image);
}

void show_image_name(int unit, const char *name)
{
    mediahooks().show_drive_image_name(static_cast<unsigned>(unit) - FIRST_UNIT, name);
}

void detach_one_now(int unit)
{
    release_image(unit);
    // Setting the type to its present value is not idle: while an image is attached, the setter
    // leaves the bus alone for types 0 and 1. With the image gone it installs the device again, so
    // a unit of type 1 goes back to the host directory.
    attach_set_device_type(unit_of(unit).device_type, resource_param_of(unit));
    show_image_name(unit, "");
}

} // namespace

int attach_register_resources()
{
    return resource_declare_ints(int_settings);
}

int attach_register_options()
{
    return option_add_table(options);
}

void attach_module_init()
{
    attach_log = log_new_handle("Attach");
    // A type of 0 or 1 set before this call was only stored, for want of a record; it reaches the
    // serial bus here. A second call reuses the records.
    for (unsigned i = 0; i < UNITS; i++) {
        int unit = static_cast<int>(FIRST_UNIT + i);
        attach_unit &u = units[i];
        u.entry = serial_get_device_entry(static_cast<unsigned>(unit));
        if (u.vdrive == nullptr) {
            u.vdrive = vdrive_record_new();
        }
        vdrive_setup_unit(u.vdrive, unit);
        serial_set_device_kind(u.device_type, static_cast<unsigned>(unit));
        install_serial_device(unit, u.device_type);
    }
}

// attach_detach_all_at_exit has to come first, since it skips every unit whose record is already
// null.
void attach_module_shutdown()
{
    for (attach_unit &u : units) {
        if (u.vdrive != nullptr) {
            vdrive_release_unit(u.vdrive);
            vdrive_record_free(u.vdrive);
            u.vdrive = nullptr;
        }
        u.entry = nullptr;
    }
}

virtual_drive *attach_unit_vdrive(unsigned unit)
{
    if (unit < FIRST_UNIT || unit >= FIRST_UNIT + UNITS) {
        log_write_error(attach_log, "Wrong unit for vdrive");
        return nullptr;
    }
    return units[unit - FIRST_UNIT].vdrive;
}

const char *attach_unit_image_name(unsigned unit)
{
    if (unit < FIRST_UNIT || unit >= FIRST_UNIT + UNITS) {
        return nullptr;
    }
    virtual_drive *record = units[unit - FIRST_UNIT].vdrive;
    if (record == nullptr || record->image == nullptr || record->image->device != DISK_IMAGE_DEVICE_FILE) {
        return nullptr;
    }
    return diskimage_file_name(record->image);
}

int attach_get_disk_id(unsigned unit, uint8_t *id)
{
    virtual_drive *record = attach_unit_vdrive(unit);
    if (record == nullptr || id == nullptr) {
        return -1;
    }
    // Both ID calls work on the two bytes at id_offset in the record's BAM buffer, so the caller's
    // buffer must hold two bytes. Neither call writes a change to the image itself.
    std::memcpy(id, record->bam.data() + record->id_offset, 2);
    return 0;
}

int attach_set_disk_id(unsigned unit, const uint8_t *id)
{
    virtual_drive *record = attach_unit_vdrive(unit);
    if (record == nullptr || id == nullptr) {
        return -1;
    }
    std::memcpy(record->bam.data() + record->id_offset, id, 2);
    return 0;
}

int attach_disk_image(int unit, const char *name)
{
    if (event_is_replaying()) {
        return -1;
    }
    if (network_link_active()) {
        // Here 0 means only that the request is queued; this call has not opened the file.
        network_queue_attach_image(unit, name);
        return 0;
    }
    return attach_disk_image_now(unit, name);
}

int attach_disk_image_now(int unit, const char *name)
{
    virtual_drive *record = attach_unit_vdrive(static_cast<unsigned>(unit));
    if (record == nullptr) {
        return -1;
    }
    attach_unit &u = unit_of(unit);
    vdrive_setup_unit(record, unit);
    serial_set_device_kind(SERIAL_DEVICE_VIRTUAL, static_cast<unsigned>(unit));
    if (name == nullptr) {
        log_write_error(attach_log, "No name, cannot attach floppy image.");
        return -1;
    }

    disk_image_handle opened{};
    opened.read_only = u.read_only;
    opened.device = u.device_type == DEVICE_TYPE_NONE || u.device_type == DEVICE_TYPE_FS ? DISK_IMAGE_DEVICE_FILE
                                                                                        : DISK_IMAGE_DEVICE_REAL;
    opened.gcr = nullptr;
    diskimage_media_create(&opened);
    diskimage_set_name(&opened, heap_copy_string(name));
    if (diskimage_open(&opened) < 0) {
        // The image attached before stays attached.
        diskimage_media_destroy(&opened);
        return -1;
    }

    release_image(unit);
    // The plain copy hands everything the local handle refers to over to the heap handle. From
    // here on the local one must not be closed or destroyed, or the media would be freed twice.
    disk_image_handle *image = diskimage_handle_new();
    *image = opened;
    record->image = image;

    // The |= on bool does not stop at the first success, so each layer is offered the image and
    // one acceptance is enough. With no mount hook, 0 from the virtual drive and -1 from the last
    // call, taken goes false, true, true.
    bool taken = false;
    taken |= mediahooks_true_drive().mount != nullptr && mediahooks_true_drive().mount(image, static_cast<unsigned>(unit)) == 0;
    taken |= vdrive_attach_image(image, unit, record) == 0;
    taken |= mediahooks().drive_attach_image(image, static_cast<unsigned>(unit)) == 0;
    if (!taken) {
        record->image = nullptr;
        destroy_image(image);
        return -1;
    }

    // A unit of type 1 now answers through the virtual drive although its device_type stays 1. A
    // failure here is logged and the attach still counts.
    if (vdrive_register_serial_device(unit, "CBM Disk Drive") != 0) {
        log_write_error(attach_log, "Could not initialize vdrive emulation for device #%i.", unit);
    }
    show_image_name(unit, name);
    fliplist_set_current_image(static_cast<unsigned>(unit), name);
    event_log_attach_image(unit, name, image->read_only);
    return 0;
}

int attach_detach_disk_image(int unit)
{
    if (event_is_replaying()) {
        return 1;
    }
    if (network_link_active()) {
        // Unit -1, meaning all units, becomes 0xFF in the byte; attach_apply_event turns that back
        // into -1.
        uint8_t data[2] = {static_cast<uint8_t>(unit), 0};
        network_queue_event(EVENT_DETACH_DISK, data, sizeof data);
        return 0;
    }
    return attach_detach_disk_image_now(unit);
}

int attach_detach_disk_image_now(int unit)
{
    if (unit < 0) {
        for (unsigned i = 0; i < UNITS; i++) {
            detach_one_now(static_cast<int>(FIRST_UNIT + i));
        }
    } else if (valid_unit(unit)) {
        detach_one_now(unit);
    } else {
        log_write_error(attach_log, "Cannot detach unit %i.", unit);
    }
    uint8_t data[2] = {static_cast<uint8_t>(unit), 0};
    event_log(EVENT_DETACH_DISK, data, sizeof data);
    return 0;
}

void attach_detach_all_at_exit()
{
    // Unlike a detach, this records no event, updates no display and installs nothing on the bus
    // afterwards.
    for (unsigned i = 0; i < UNITS; i++) {
        int unit = static_cast<int>(FIRST_UNIT + i);
        if (units[i].vdrive == nullptr) {
            continue;
        }
        if (units[i].device_type == DEVICE_TYPE_REAL) {
            realdevice_disable();
        } else {
            release_image(unit);
        }
    }
}

int attach_apply_event(int unit, const char *name)
{
    // Uses the direct operations, as the front doors would refuse the event during playback and
    // queue it once more during netplay.
    if (name != nullptr && name[0] != '\0') {
        return attach_disk_image_now(unit, name);
    }
    return attach_detach_disk_image_now(unit == 0xFF ? -1 : unit);
}

int attach_set_device_type(int value, void *param)
{
    int unit = resource_param_int(param);
    if (!valid_unit(unit) || value < DEVICE_TYPE_NONE || value > DEVICE_TYPE_REAL) {
        return -1;
    }
    attach_unit &u = unit_of(unit);
    int old_type = u.device_type;
    virtual_drive *record = u.vdrive;
    // When the real drive cannot be enabled the value itself becomes 1, so the branch below treats
    // it as the host directory, the setting reads 1 afterwards and the result is 0.
    if (value == DEVICE_TYPE_REAL && realdevice_enable() < 0) {
        log_write_warning(attach_log, "Falling back to fs device.");
        value = DEVICE_TYPE_FS;
    }
    if (value == DEVICE_TYPE_NONE || value == DEVICE_TYPE_FS) {
        if (old_type == DEVICE_TYPE_REAL) {
            realdevice_disable();
        }
        // With an image attached just the type is stored and the virtual drive keeps the bus;
        // detach_one_now applies the type later.
        if (record != nullptr && record->image == nullptr) {
            vdrive_setup_unit(record, unit);
            serial_set_device_kind(value, static_cast<unsigned>(unit));
            install_serial_device(unit, value);
        }
    } else {
        if (record != nullptr && record->image != nullptr) {
            release_image(unit);
            show_image_name(unit, "");
            vdrive_setup_unit(record, unit);
        }
        serial_set_device_kind(SERIAL_DEVICE_REAL, static_cast<unsigned>(unit));
    }
    u.device_type = value;
    return 0;
}

int attach_set_readonly(int value, void *param)
{
    int unit = resource_param_int(param);
    if (!valid_unit(unit)) {
        return -1;
    }
    attach_unit &u = unit_of(unit);
    if (u.read_only == value) {
        return 0;
    }
    const char *attached = attach_unit_image_name(static_cast<unsigned>(unit));
    if (attached == nullptr) {
        u.read_only = value;
        return 0;
    }
    // The name is copied because the detach frees the image it comes from. The flag is set between
    // the two calls since the attach copies it into the new handle before opening the file.
    std::string name = attached;
    attach_detach_disk_image(unit);
    u.read_only = value;
    return attach_disk_image(unit, name.c_str());
}

} // namespace ktr
