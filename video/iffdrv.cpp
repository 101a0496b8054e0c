// IFF (ILBM) screenshot driver: 8 uncompressed bit planes per line, a 256-entry colour map.
#include "video/iffdrv.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/log.h"

namespace ktr {

namespace {

// Builds an ILBM file front to back: iffdrv_open writes a header whose sizes follow from the
// picture's width and height, iffdrv_write appends the planes of one line, and iffdrv_close closes
// the file. Between calls the state is an iff_data that hangs on source->gfxoutputdrv_data from a
// successful open until close. iffdrv_write takes the line number from that state without
// advancing it; iffdrv_save does the counting. The 836 header bytes are 12 for FORM and ILBM, 28
// for BMHD, 776 for CMAP, 12 for CAMG and 8 for the start of BODY.
constexpr unsigned header_size = 836;

struct iff_data {
    gfxoutput_file file;
    unsigned line = 0;
    unsigned row_bytes = 0;  // bytes of one plane of one line
    std::vector<uint8_t> line_buffer;
    std::vector<uint8_t> planes;
};

iff_data *data_of(screenshot_source *source)
{
    return static_cast<iff_data *>(source->gfxoutputdrv_data);
}

// Copies exactly four characters without a terminator, so the tag must be at least four long.
void put_tag(uint8_t *p, const char *tag)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(tag[i]);
    }
}

gfxoutput_driver iff_driver = {
    "IFF", "IFF screenshot", "iff", iffdrv_open, iffdrv_close, iffdrv_write, iffdrv_save, nullptr, nullptr,
};

}  // namespace

// The state is attached to the source only after the header is written; on an earlier failure
// gfxoutputdrv_data keeps its old value and the unique_ptr frees the new state.
int iffdrv_open(screenshot_source *source, const char *filename)
{
    if (source->palette != nullptr && source->palette->count > 256) {
        log_write_default("Max 256 colors supported.");
        return -1;
    }
    auto data = std::make_unique<iff_data>();
    const std::string name = gfxoutput_file_name(filename, iff_driver.default_extension);
    if (gfxoutput_file_create(&data->file, name.c_str()) < 0) {
        return -1;
    }
    // Each plane row is padded to whole 16-bit words: width 320 gives 40 bytes, width 321 gives
    // 42.
    data->row_bytes = (source->width + 15) / 16 * 2;
    const uint32_t body = data->row_bytes * source->height * 8;
    std::vector<uint8_t> h(header_size, 0);
    put_tag(&h[0], "FORM");
    // The FORM size leaves out its own tag and size field, 8 of the 836 header bytes. For 320 by
    // 200 the body is 40 * 200 * 8 = 64000, so 64828 is stored.
    gfxoutput_put_be32(&h[4], 828 + body);
    put_tag(&h[8], "ILBM");
    put_tag(&h[12], "BMHD");
    gfxoutput_put_be32(&h[16], 20);
    gfxoutput_put_be16(&h[20], source->width);
    gfxoutput_put_be16(&h[22], source->height);
    // Eight planes; the masking and compression bytes that follow stay 0, which means none of
    // either.
    h[28] = 8;
    gfxoutput_put_be16(&h[36], source->width);
    gfxoutput_put_be16(&h[38], source->height);
    put_tag(&h[40], "CMAP");
    gfxoutput_put_be32(&h[44], 768);
    const color_palette *p = source->palette;
    // Entries the palette does not supply stay black, because the header started zeroed.
    for (unsigned i = 0; p != nullptr && i < p->count && i < 256; ++i) {
        h[48 + 3 * i] = p->entries[i].red;
        h[49 + 3 * i] = p->entries[i].green;
        h[50 + 3 * i] = p->entries[i].blue;
    }
    put_tag(&h[816], "CAMG");
    gfxoutput_put_be32(&h[820], 4);
    put_tag(&h[828], "BODY");
    gfxoutput_put_be32(&h[832], body);
    if (gfxoutput_file_write(&data->file, h.data(), h.size()) < 0) {
        return gfxoutput_file_abandon(&data->file);
    }
    // Pixels beyond the width count as index 0.
    data->line_buffer.assign(static_cast<std::size_t>(data->row_bytes) * 8, 0);
    data->planes.assign(static_cast<std::size_t>(data->row_bytes) * 8, 0);
    source->gfxoutputdrv_data = data.release();
    return 0;
}

int iffdrv_write(screenshot_source *source)
{
    iff_data *data = data_of(source);
    if (data == nullptr || data->line >= source->height) {
        return -1;
    }
    source->convert_line(source, data->line_buffer.data(), static_cast<int>(data->line), SCREENSHOT_MODE_PALETTE);
    // The loop below only sets bits, so those of the previous line have to be cleared first.
    std::fill(data->planes.begin(), data->planes.end(), 0);
    const unsigned pixels = data->row_bytes * 8;
    for (unsigned plane = 0; plane < 8; ++plane) {
        uint8_t *out = data->planes.data() + static_cast<std::size_t>(plane) * data->row_bytes;
        for (unsigned i = 0; i < pixels; ++i) {
            // Plane 0 takes the lowest bit of the index, and the leftmost pixel is the top bit of
            // its byte. Index 5 at pixel 10 sets 0x20 in byte 1 of planes 0 and 2.
            if ((data->line_buffer[i] >> plane) & 1) {
                out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
            }
        }
    }
    return gfxoutput_file_write(&data->file, data->planes.data(), data->planes.size());
}

int iffdrv_close(screenshot_source *source)
{
    // Takes ownership back and clears the source's pointer, so a second close finds null and
    // returns -1.
    std::unique_ptr<iff_data> data(data_of(source));
    source->gfxoutputdrv_data = nullptr;
    if (data == nullptr) {
        return -1;
    }
    return gfxoutput_file_close(&data->file);
}

int iffdrv_save(screenshot_source *source, const char *filename)
{
    if (iffdrv_open(source, filename) < 0) {
        return -1;
    }
    for (data_of(source)->line = 0; data_of(source)->line < source->height; ++data_of(source)->line) {
        if (iffdrv_write(source) < 0) {
            // A failed line gives up the whole file: the state is detached as in iffdrv_close, but
            // the file is abandoned instead of closed normally.
            std::unique_ptr<iff_data> data(data_of(source));
            source->gfxoutputdrv_data = nullptr;
            return gfxoutput_file_abandon(&data->file);
        }
    }
    return iffdrv_close(source);
}

int iffdrv_register()
{
    return gfxoutput_add_driver(&iff_driver);
}

}  // namespace ktr
