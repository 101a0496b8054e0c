// Tape images: the operations of both formats behind one handle, dispatched on the image type.
#include "media/tapeimage.h"

#include <cstring>

#include "core/lib.h"
#include "core/log.h"
#include "media/imagecontents.h"
#include "media/t64.h"
#include "media/tap.h"

namespace ktr {

namespace {

// One record serves the T64 images of all handles: tape_image_current_file fills it and returns
// its address. The next call for a T64 image, even through another handle, overwrites it, so copy
// the fields that must last longer.
tape_file_record t64_record;

} // namespace

// Tries T64 first and TAP second. On success the pointer of the other format is null; on -1 the
// type and both pointers keep their old values and the name still belongs to the caller.
int tape_image_open(tape_image_handle *image)
{
    int requested = image->read_only;
    t64_image *t64 = t64_open(image->name, &image->read_only);
    if (t64 != nullptr) {
        image->type = TAPE_TYPE_T64;
        image->t64 = t64;
        image->tap = nullptr;
        return 0;
    }
    // t64_open got the flag by address and may have changed it, so the TAP attempt starts again
    // from the requested value.
    image->read_only = requested;
    tap_image *tap = tap_open(image->name, &image->read_only);
    if (tap != nullptr) {
        image->type = TAPE_TYPE_TAP;
        image->tap = tap;
        image->t64 = nullptr;
        return 0;
    }
    return -1;
}

// Gives -1 when no image is open as well as when the format's close fails. Whatever the result,
// the handle holds neither image nor name afterwards.
int tape_image_close(tape_image_handle *image)
{
    int r = -1;
    if (image->type == TAPE_TYPE_T64 && image->t64 != nullptr) {
        r = t64_close(image->t64);
    } else if (image->type == TAPE_TYPE_TAP && image->tap != nullptr) {
        r = tap_close(image->tap);
    }
    image->t64 = nullptr;
    image->tap = nullptr;
    heap_release(image->name);
    image->name = nullptr;
    return r;
}

// Keeps its own copy of the name, so the caller's string need not outlive the call. Release the
// returned handle with tape_image_free.
tape_image_handle *tape_image_open_by_name(const char *name, int read_only)
{
    auto *image = new tape_image_handle;
    image->name = heap_copy_string(name);
    image->read_only = read_only;
    if (tape_image_open(image) < 0) {
        heap_release(image->name);
        delete image;
        log_write_error(LOG_DEFAULT, "Cannot open file `%s'", name);
        return nullptr;
    }
    return image;
}

int tape_image_free(tape_image_handle *image)
{
    if (tape_image_close(image) < 0) {
        return -1;
    }
    delete image;
    return 0;
}

int tape_image_create(const char *name)
{
    return tap_create(name);
}

// Opens the tape read-only and walks it without wrapping until a seek fails, skipping records of
// type 0.
dir_listing *tape_image_read_listing(const char *file)
{
    tape_image_handle *t = tape_image_open_by_name(file, 1);
    if (t == nullptr) {
        return nullptr;
    }
    dir_listing *listing = dirlist_new();
    tape_image_get_header(t, listing);
    while (tape_image_seek_next(t, 0) == 0) {
        const tape_file_record *f = tape_image_current_file(t);
        if (f == nullptr || f->type == 0) {
            continue;
        }
        dir_listing_entry entry;
        entry.name.assign(reinterpret_cast<const char *>(f->name), 16);
        entry.type_text = f->encoding == 2 ? "T" : " ";
        // T64 records carry type 0 or 1, so SEQ can come only from a TAP image.
        entry.type_text += f->type == 4 ? "SEQ " : "PRG ";
        // A disk block holds 254 data bytes: a program from 0x0801 to 0x1000 has 2047 bytes and
        // shows 2047 / 254 + 1 = 9 blocks. The 16-bit cast copes with an end address that wrapped
        // to 0, as 0 - 0xC000 becomes 0x4000.
        entry.blocks = f->type == 4 ? 0 : static_cast<std::uint16_t>(f->end_addr - f->start_addr) / 254 + 1;
        listing->entries.push_back(std::move(entry));
    }
    tape_image_free(t);
    return listing;
}

void tape_image_install_listing()
{
    dirlist_set_tape_reader(tape_image_read_listing);
    image_set_tap_creator(tape_image_create);
}

void tape_image_get_header(tape_image_handle *image, dir_listing *listing)
{
    if (image->type == TAPE_TYPE_T64) {
        t64_get_header(image->t64, listing);
    } else if (image->type == TAPE_TYPE_TAP) {
        tap_get_header(image->tap, listing);
    }
}

tape_file_record *tape_image_current_file(tape_image_handle *image)
{
    if (image->type == TAPE_TYPE_TAP) {
        return tap_current_file(image->tap);
    }
    if (image->type != TAPE_TYPE_T64) {
        return nullptr;
    }
    const t64_file_record *e = t64_current_entry(image->t64);
    if (e == nullptr) {
        return nullptr;
    }
    std::memcpy(t64_record.name, e->name, 16);
    t64_record.name[16] = 0;
    // A nonzero entry type becomes 1 whatever its number; tape_image_read_listing passes over the
    // 0 of a free entry.
    t64_record.type = e->entry_type != 0 ? 1 : 0;
    t64_record.encoding = 0;
    t64_record.start_addr = e->start_addr;
    t64_record.end_addr = e->end_addr;
    return &t64_record;
}

int tape_image_rewind(tape_image_handle *image)
{
    switch (image->type) {
    case TAPE_TYPE_T64:
        return t64_rewind(image->t64);
    case TAPE_TYPE_TAP:
        return tap_rewind(image->tap);
    default:
        return -1;
    }
}

int tape_image_seek_to_file(tape_image_handle *image, int n)
{
    switch (image->type) {
    case TAPE_TYPE_T64:
        return t64_seek_to_file(image->t64, n);
    case TAPE_TYPE_TAP:
        return tap_seek_to_file(image->tap, n);
    default:
        return -1;
    }
}

int tape_image_seek_next(tape_image_handle *image, int wrap)
{
    switch (image->type) {
    case TAPE_TYPE_T64:
        // Folds results of zero or more into 0, because tape_image_read_listing loops while the
        // result is exactly 0.
        return t64_seek_next(image->t64, wrap) < 0 ? -1 : 0;
    case TAPE_TYPE_TAP:
        return tap_seek_next(image->tap, wrap);
    default:
        return -1;
    }
}

int tape_image_read(tape_image_handle *image, std::uint8_t *buffer, std::size_t length)
{
    switch (image->type) {
    case TAPE_TYPE_T64:
        return t64_read(image->t64, buffer, static_cast<long>(length));
    case TAPE_TYPE_TAP:
        return tap_read(image->tap, buffer, length);
    default:
        return -1;
    }
}

} // namespace ktr
