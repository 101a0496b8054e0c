// Image contents of disk images (the directory chain walked once, a looping chain cut where it loops), of real
// drives (the "$" file parsed as the BASIC program it is) and of tape images through the tape layer's reader.
#include "media/imagecontents.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/charset.h"
#include "core/lib.h"
#include "core/log.h"
#include "media/diskimage.h"
#include "media/serial.h"
#include "media/serialclient.h"
#include "media/vdrive.h"
#include "media/vdrive_bam.h"
#include "media/vdrive_dir.h"

namespace ktr {

namespace {

// Gathers a directory from a disk image, a real drive or a tape image into one heap-allocated
// dir_listing, which dirlist_to_text can turn into text. dirlist_read picks the source, and
// dirlist_read_disk either follows the directory chain in the image or, for a real drive, has the
// "$" file fetched and parsed. A null listing means that the source could not be read, while a
// damaged directory gives the entries found up to the damage. Whoever receives a listing must hand
// it to dirlist_free. Tape listing and tape creation go through two function pointers that have to
// be set first.
const char *const type_names[] = {"DEL", "SEQ", "PRG", "USR", "REL", "CBM", "???", "???"};

dirlist_tape_reader tape_reader = nullptr;
image_tap_creator tap_creator = nullptr;

// The "$" file of a real drive is a BASIC program: the first line names the disk, every later line with a quoted
// name is an entry with its size as line number, and the line without quotes gives the blocks free.
dir_listing *parse_bus_listing(const uint8_t *data, size_t length)
{
    auto *listing = dirlist_new();
    // The first two bytes are the load address of the BASIC program.
    size_t p = 2;
    bool first = true;
    // Fails at the end of the data, so a file that was cut short ends the parse with what has been
    // read so far.
    auto byte = [&](uint8_t *b) {
        if (p >= length) {
            return false;
        }
        *b = data[p++];
        return true;
    };
    for (;;) {
        uint8_t link_lo, link_hi, num_lo, num_hi, b = 0;
        // Each line starts with a link and a number, both low byte first; a link of 0 ends the
        // program. The number bytes 0x2C and 0x01 give 300.
        if (!byte(&link_lo) || !byte(&link_hi) || (link_lo == 0 && link_hi == 0) || !byte(&num_lo) ||
            !byte(&num_hi)) {
            break;
        }
        const int number = num_lo | num_hi << 8;
        bool ended = false;
        // Stops at the opening quote, at the end of the line or at the end of the data; the last
        // must be told apart, because b then holds an old byte.
        while ((ended = !byte(&b)) == false && b != '"' && b != 0) {
        }
        if (ended) {
            break;
        }
        if (b == 0) {
            listing->blocks_free = number;
            break;
        }
        std::string name;
        // Up to 17 characters are taken, so that a name with no closing quote within 16 shows
        // itself by its length and ends the parse.
        while (byte(&b) && b != '"' && name.size() < 17) {
            name.push_back(static_cast<char>(b));
        }
        if (name.size() > 16) {
            break;
        }
        size_t rest = 0;
        // Skips to the zero that ends the line. More than 40 bytes without one means that this is
        // no directory line, and the parse stops before adding it.
        while (byte(&b) && b != 0 && ++rest <= 40) {
        }
        if (rest > 40) {
            break;
        }
        if (first) {
            listing->name = name;
            first = false;
        } else {
            dir_listing_entry entry;
            entry.name = name;
            entry.blocks = number;
            listing->entries.push_back(std::move(entry));
        }
    }
    return listing;
}

dir_listing *read_real_drive(unsigned unit)
{
    uint8_t *data = nullptr;
    const int length = serial_read_file_via_bus(unit, "$", &data);
    if (length < 1 || data == nullptr) {
        heap_release(data);
        return nullptr;
    }
    dir_listing *listing = parse_bus_listing(data, static_cast<size_t>(length));
    // The listing holds copies of the names, so the file data can go.
    heap_release(data);
    return listing;
}

} // namespace

dir_listing *dirlist_new()
{
    return new dir_listing;
}

void dirlist_set_tape_reader(dirlist_tape_reader reader)
{
    tape_reader = reader;
}

void image_set_tap_creator(image_tap_creator creator)
{
    tap_creator = creator;
}

dir_listing *dirlist_read_tape(const char *file)
{
    return tape_reader != nullptr && file != nullptr ? tape_reader(file) : nullptr;
}

dir_listing *dirlist_read(int kind, const char *file, unsigned unit)
{
    switch (kind) {
    case DIRLIST_KIND_DISK:
        return dirlist_read_disk(file, unit);
    case DIRLIST_KIND_TAPE:
        return dirlist_read_tape(file);
    case DIRLIST_KIND_AUTO: {
        dir_listing *listing = dirlist_read_disk(file, unit);
        // Only a null listing leads on to the tape reader; a readable disk without files is
        // already an answer.
        return listing != nullptr ? listing : dirlist_read_tape(file);
    }
    default:
        return nullptr;
    }
}

dir_listing *dirlist_read_disk(const char *file, unsigned unit)
{
    if (unit != 0 && (unit < 8 || unit > 11)) {
        return nullptr;
    }
    // For a real drive the file name is not used, so it may be null.
    if (unit != 0 && serial_device_kind(unit) == SERIAL_DEVICE_REAL) {
        return read_real_drive(unit);
    }
    if (file == nullptr) {
        return nullptr;
    }
    virtual_drive *vd = vdrive_internal_open(file, static_cast<int>(unit), 1);
    if (vd == nullptr) {
        return nullptr;
    }
    // From here on every way out must close the drive that was opened for this reading.
    if (vd->image == nullptr || vdrive_bam_read(vd) != 0) {
        vdrive_internal_close(vd);
        return nullptr;
    }
    auto *listing = dirlist_new();
    listing->name.assign(reinterpret_cast<const char *>(vd->bam.data() + vd->name_offset), 16);
    listing->id.assign(reinterpret_cast<const char *>(vd->bam.data() + vd->id_offset), 5);
    listing->blocks_free = vdrive_bam_free_blocks(vd);

    // One mark per block of the disk. A chain that comes back to a block stops there, so the walk
    // ends after at most as many steps as the disk has blocks.
    std::vector<bool> seen(static_cast<size_t>(vdrive_block_count(vd)), false);
    int track = vd->dir_track;
    int sector = vd->dir_sector;
    uint8_t block[256];
    while (track != 0) {
        int index = vdrive_block_index(vd, track, sector);
        // A negative index means that the link points to a track or sector the disk does not have.
        if (index < 0 || seen[static_cast<size_t>(index)]) {
            break;
        }
        seen[static_cast<size_t>(index)] = true;
        if (diskimage_read_block(vd->image, block, static_cast<unsigned>(track), static_cast<unsigned>(sector)) <
            0) {
            break;
        }
        // A block holds eight slots of 32 bytes; a type byte of 0 marks an unused one.
        for (unsigned k = 0; k < 8; k++) {
            const uint8_t *e = block + 32 * k;
            uint8_t type = e[SLOT_TYPE_OFFSET];
            if (type == 0) {
                continue;
            }
            dir_listing_entry entry;
            entry.blocks = e[SLOT_NR_BLOCKS] | e[SLOT_NR_BLOCKS + 1] << 8;
            entry.name.assign(reinterpret_cast<const char *>(e + SLOT_NAME_OFFSET), 16);
            // Bit 7 marks a properly closed file and bit 6 a locked one: 0x82 gives " PRG ", 0xC2
            // " PRG<" and 0x02 "*PRG ". The low three bits cannot exceed 7, so they stay within
            // the eight type names.
            entry.type_text = (type & 0x80) ? " " : "*";
            entry.type_text += type_names[type & 7];
            entry.type_text += (type & 0x40) ? "<" : " ";
            listing->entries.push_back(std::move(entry));
        }
        // The first two bytes of the block link to the next one, and track 0 ends the chain.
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

std::string dirlist_to_text(const dir_listing &listing, bool host_text)
{
    std::string text = "0 \"";
    text += listing.name.substr(0, listing.name.find('\0'));
    text += "\" ";
    text += listing.id.substr(0, listing.id.find('\0'));
    if (listing.entries.empty()) {
        text += host_text ? "\n(eMPTY IMAGE.)" : "\n(EMPTY IMAGE.)";
    }
    for (const dir_listing_entry &e : listing.entries) {
        // The name ends at the first $A0 fill byte or zero, whichever comes first; with neither,
        // the whole string is kept.
        std::string name = e.name.substr(0, std::min(e.name.find('\xA0'), e.name.find('\0')));
        if (name.size() > 16) {
            // Names from other sources may be longer than 16, and the padding count below is
            // unsigned and would wrap.
            name.resize(16);
        }
        char line[64];
        std::snprintf(line, sizeof line, "\n%-5d \"%s\" ", e.blocks, name.c_str());
        text += line;
        // The fill goes after the closing quote to line up the types: a name of 4 characters is
        // followed by 12 blanks.
        text += std::string(16 - name.size(), ' ');
        text += e.type_text;
    }
    // A negative count means that the source gave none, and the line is left out.
    if (listing.blocks_free >= 0) {
        char line[40];
        std::snprintf(line, sizeof line, host_text ? "\n%d blocks free." : "\n%d BLOCKS FREE.", listing.blocks_free);
        text += line;
    }
    text += "\n";
    if (host_text) {
        // The whole text is PETSCII until here; the conversion swaps the letters' case for the host.
        std::vector<char> buffer(text.begin(), text.end());
        // The conversion is given no length, so the copy needs a closing zero.
        buffer.push_back('\0');
        petscii_convert_string(buffer.data(), PETSCII_TO_HOST);
        text = buffer.data();
    }
    return text;
}

std::string dirlist_read_as_text(int kind, const char *file, unsigned unit, bool host_text)
{
    dir_listing *listing = dirlist_read(kind, file, unit);
    if (listing == nullptr) {
        return {};
    }
    std::string text = dirlist_to_text(*listing, host_text);
    dirlist_free(listing);
    return text;
}

int image_create_by_type(const char *file, unsigned type)
{
    if (file == nullptr) {
        return -1;
    }
    // The tape type is caught first, so diskimage_create never gets it.
    if (type == IMAGE_TYPE_TAP) {
        if (tap_creator == nullptr) {
            log_write_error(LOG_DEFAULT, "Tape images cannot be created in this build.");
            return -1;
        }
        return tap_creator(file);
    }
    return diskimage_create(file, type);
}

char *dirlist_file_name_by_number(int kind, const char *file, unsigned unit, unsigned n)
{
    // DIRLIST_KIND_AUTO is refused here; the caller has to say which kind it means.
    if ((kind != DIRLIST_KIND_DISK && kind != DIRLIST_KIND_TAPE) || n == 0) {
        return nullptr;
    }
    dir_listing *listing = dirlist_read(kind, file, unit);
    if (listing == nullptr) {
        return nullptr;
    }
    char *name = nullptr;
    if (n <= listing->entries.size()) {
        // The name is copied because the listing is freed before the return. The copy ends at the
        // first zero byte but keeps any $A0 fill.
        name = heap_copy_string(listing->entries[n - 1].name.c_str());
    }
    dirlist_free(listing);
    return name;
}

} // namespace ktr
