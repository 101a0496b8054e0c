// Image contents of disk and tape images: a disk's directory chain walked once (a looping chain cut where it
// loops), a tape's programs stepped through one by one.
#include "media/imagecontents.h"

#include <cstring>

#include "core/lib.h"
#include "media/diskimage.h"
#include "media/tapeimage.h"
#include "media/vdrive.h"
#include "media/vdrive_bam.h"
#include "media/vdrive_dir.h"

namespace ktr {

namespace {

const char *const type_names[] = {"DEL", "SEQ", "PRG", "USR", "REL", "CBM", "???", "???"};

} // namespace

dir_listing *dirlist_read_disk(const char *file, unsigned unit)
{
    if (unit != 0 && (unit < 8 || unit > 11)) {
        return nullptr;
    }
    virtual_drive *vd = vdrive_internal_open(file, static_cast<int>(unit), 1);
    if (vd == nullptr) {
        return nullptr;
    }
    if (vd->image == nullptr || vdrive_bam_read(vd) != 0) {
        vdrive_internal_close(vd);
        return nullptr;
    }
    auto *listing = new dir_listing;
    listing->name.assign(reinterpret_cast<const char *>(vd->bam.data() + vd->name_offset), 16);
    listing->id.assign(reinterpret_cast<const char *>(vd->bam.data() + vd->id_offset), 5);
    listing->blocks_free = vdrive_bam_free_blocks(vd);

    std::vector<bool> seen(static_cast<size_t>(vdrive_block_count(vd)), false);
    int track = vd->dir_track;
    int sector = vd->dir_sector;
    uint8_t block[256];
    while (track != 0) {
        int index = vdrive_block_index(vd, track, sector);
        if (index < 0 || seen[static_cast<size_t>(index)]) {
            break;
        }
        seen[static_cast<size_t>(index)] = true;
        if (diskimage_read_block(vd->image, block, static_cast<unsigned>(track), static_cast<unsigned>(sector)) <
            0) {
            break;
        }
        for (unsigned k = 0; k < 8; k++) {
            const uint8_t *e = block + 32 * k;
            uint8_t type = e[SLOT_TYPE_OFFSET];
            if (type == 0) {
                continue;
            }
            dir_listing_entry entry;
            entry.blocks = e[SLOT_NR_BLOCKS] | e[SLOT_NR_BLOCKS + 1] << 8;
            entry.name.assign(reinterpret_cast<const char *>(e + SLOT_NAME_OFFSET), 16);
            entry.type_text = (type & 0x80) ? " " : "*";
            entry.type_text += type_names[type & 7];
            entry.type_text += (type & 0x40) ? "<" : " ";
            listing->entries.push_back(std::move(entry));
        }
        track = block[0];
        sector = block[1];
    }
    vdrive_internal_close(vd);
    return listing;
}

void dirlist_free(dir_listing *listing)
{
    delete listing;
}

dir_listing *dirlist_read_tape(const char *file)
{
    tape_image_handle *t = tape_image_open_by_name(file, 1);
    if (t == nullptr) {
        return nullptr;
    }
    auto *listing = new dir_listing;
    tape_image_get_header(t, listing);
    while (tape_image_seek_next(t, 0) == 0) {
        const tape_file_record *f = tape_image_current_file(t);
        if (f == nullptr || f->type == 0) {
            continue;
        }
        dir_listing_entry entry;
        entry.name.assign(reinterpret_cast<const char *>(f->name), 16);
        entry.type_text = f->encoding == 2 ? "T" : " ";
        entry.type_text += f->type == 4 ? "SEQ " : "PRG ";
        entry.blocks = f->type == 4 ? 0 : static_cast<std::uint16_t>(f->end_addr - f->start_addr) / 254 + 1;
        listing->entries.push_back(std::move(entry));
    }
    tape_image_free(t);
    return listing;
}

char *dirlist_file_name_by_number(int kind, const char *file, unsigned unit, unsigned n)
{
    if ((kind != 1 && kind != 2) || n == 0) {
        return nullptr;
    }
    dir_listing *listing = kind == 2 ? dirlist_read_tape(file) : dirlist_read_disk(file, unit);
    if (listing == nullptr) {
        return nullptr;
    }
    char *name = nullptr;
    if (n <= listing->entries.size()) {
        name = heap_copy_string(listing->entries[n - 1].name.c_str());
    }
    dirlist_free(listing);
    return name;
}

} // namespace ktr
