// BMP screenshot driver: 1, 4, 8 or 24 bits per pixel by palette size, rows stored bottom-up.
#include "video/bmpdrv.h"

#include <memory>
#include <vector>

namespace ktr {

namespace {

// The 14-byte file header plus the 40-byte info header. The palette starts at this offset, or the
// pixels do when there is no palette.
constexpr unsigned header_size = 54;

// State of one screenshot, kept in the source's gfxoutputdrv_data between calls. Open fills it and
// writes the headers, each write encodes one line into picture, and close writes picture out in
// one go. The pixels wait in memory because lines arrive top-down while the file wants the bottom
// row first.
struct bmp_data {
    gfxoutput_file file;
    unsigned bits = 0;
    unsigned row_size = 0;
    // Next source line, counted from the top.
    unsigned line = 0;
    std::vector<uint8_t> line_buffer;
    // Starts zeroed, which encode_row relies on, and which leaves the padding at the end of each
    // row zero.
    std::vector<uint8_t> picture;
};

// Picks the smallest depth whose indexes cover the palette: 16 entries fit in 4 bits, 17 need 8,
// and more than 256 go to 24-bit colour without a palette.
unsigned bits_for(const color_palette *palette)
{
    const unsigned count = palette != nullptr ? palette->count : 0;
    if (count <= 2) {
        return 1;
    }
    if (count <= 16) {
        return 4;
    }
    if (count <= 256) {
        return 8;
    }
    return 24;
}

// Rounds the bits up to whole bytes, then the bytes up to a multiple of 4, as BMP rows require. At
// 24 bits a width of 5 gives 15 bytes, padded to 16; at 1 bit a width of 10 gives 2, padded to 4.
unsigned row_size_for(unsigned width, unsigned bits)
{
    return ((width * bits + 7) / 8 + 3) & ~3u;
}

// Both headers and, below 24 bits, the palette.
std::vector<uint8_t> headers(unsigned width, unsigned height, unsigned bits, unsigned row_size, uint32_t ppm_x,
                             uint32_t ppm_y, const color_palette *palette)
{
    const unsigned count = bits == 24 || palette == nullptr ? 0 : palette->count;
    const unsigned palette_bytes = 4 * count;
    // Zero filling supplies the fields not set below, among them compression (0 means
    // uncompressed) and the fourth, reserved byte of each palette entry.
    std::vector<uint8_t> h(header_size + palette_bytes, 0);
    h[0] = 'B';
    h[1] = 'M';
    gfxoutput_put_le32(&h[2], header_size + palette_bytes + row_size * height);
    gfxoutput_put_le32(&h[10], header_size + palette_bytes);
    gfxoutput_put_le32(&h[14], 40);
    gfxoutput_put_le32(&h[18], width);
    // A positive height declares bottom-up rows, so callers must store the top line last.
    gfxoutput_put_le32(&h[22], height);
    gfxoutput_put_le16(&h[26], 1);
    gfxoutput_put_le16(&h[28], bits);
    gfxoutput_put_le32(&h[38], ppm_x);
    gfxoutput_put_le32(&h[42], ppm_y);
    gfxoutput_put_le32(&h[46], count);
    gfxoutput_put_le32(&h[50], count);
    for (unsigned i = 0; i < count; ++i) {
        const color_palette_entry &e = palette->entries[i];
        h[header_size + 4 * i] = e.blue;
        h[header_size + 4 * i + 1] = e.green;
        h[header_size + 4 * i + 2] = e.red;
    }
    return h;
}

uint32_t pixels_per_metre(unsigned dpi)
{
    // An inch is 0.0254 m, so this is dpi * 10000 / 254 with the divisor split in two. Multiplying
    // first keeps the precision: 96 dpi gives 960000, 480000, then 3779.
    return dpi * 10000 / 2 / 127;
}

// Input is one palette index per byte below 24 bits and RGB triples at 24. The output row must be
// zeroed beforehand, because the 1-bit and 4-bit cases only OR bits in.
void encode_row(const uint8_t *in, uint8_t *out, unsigned width, unsigned bits)
{
    switch (bits) {
    case 1:
        for (unsigned i = 0; i < width; ++i) {
            if (in[i] != 0) {
                // The leftmost pixel is the top bit: pixel 10 sets 0x20 in byte 1.
                out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
            }
        }
        break;
    case 4:
        for (unsigned i = 0; i < width; ++i) {
            // Even pixels take the high nibble, so indexes 3 and 10 pack into 0x3A.
            out[i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? (in[i] & 15) << 4 : in[i] & 15);
        }
        break;
    case 8:
        for (unsigned i = 0; i < width; ++i) {
            out[i] = in[i];
        }
        break;
    default:
        for (unsigned i = 0; i < width; ++i) {
            // BMP stores blue first, so red and blue swap places.
            out[3 * i] = in[3 * i + 2];
            out[3 * i + 1] = in[3 * i + 1];
            out[3 * i + 2] = in[3 * i];
        }
        break;
    }
}

bmp_data *data_of(screenshot_source *source)
{
    return static_cast<bmp_data *>(source->gfxoutputdrv_data);
}

gfxoutput_driver bmp_driver = {
    "BMP", "BMP screenshot", "bmp", bmpdrv_open, bmpdrv_close, bmpdrv_write, bmpdrv_save, nullptr, bmpdrv_save_native,
};

}  // namespace

int bmpdrv_open(screenshot_source *source, const char *filename)
{
    // Held by a unique_ptr until the headers are written, so a failed open frees the state and
    // leaves the source's pointer untouched.
    auto data = std::make_unique<bmp_data>();
    const std::string name = gfxoutput_file_name(filename, bmp_driver.default_extension);
    if (gfxoutput_file_create(&data->file, name.c_str()) < 0) {
        return -1;
    }
    data->bits = bits_for(source->palette);
    data->row_size = row_size_for(source->width, data->bits);
    const std::vector<uint8_t> h =
        headers(source->width, source->height, data->bits, data->row_size, pixels_per_metre(source->dpi_x),
                pixels_per_metre(source->dpi_y), source->palette);
    if (gfxoutput_file_write(&data->file, h.data(), h.size()) < 0) {
        return gfxoutput_file_abandon(&data->file);
    }
    // Three bytes per pixel is enough for either conversion mode.
    data->line_buffer.assign(static_cast<std::size_t>(source->width) * 3, 0);
    data->picture.assign(static_cast<std::size_t>(data->row_size) * source->height, 0);
    // Ownership moves to the source here; close, or the error path of bmpdrv_save, takes it back.
    source->gfxoutputdrv_data = data.release();
    return 0;
}

int bmpdrv_write(screenshot_source *source)
{
    bmp_data *data = data_of(source);
    // Refuses a call without an open screenshot and any line past the height, which would land
    // outside picture.
    if (data == nullptr || data->line >= source->height) {
        return -1;
    }
    // The mode has to match what encode_row expects for this depth.
    source->convert_line(source, data->line_buffer.data(), static_cast<int>(data->line),
                         data->bits == 24 ? SCREENSHOT_MODE_RGB24 : SCREENSHOT_MODE_PALETTE);
    uint8_t *row = data->picture.data() + static_cast<std::size_t>(source->height - 1 - data->line) * data->row_size;
    encode_row(data->line_buffer.data(), row, source->width, data->bits);
    ++data->line;
    return 0;
}

int bmpdrv_close(screenshot_source *source)
{
    // Taking ownership frees the state on every return, and clearing the source's pointer makes a
    // second close return -1 instead of freeing twice.
    std::unique_ptr<bmp_data> data(data_of(source));
    source->gfxoutputdrv_data = nullptr;
    if (data == nullptr) {
        return -1;
    }
    // Picture always has its full size, so lines that were never written come out as zero pixels.
    gfxoutput_file_write(&data->file, data->picture.data(), data->picture.size());
    return gfxoutput_file_close(&data->file);
}

int bmpdrv_save(screenshot_source *source, const char *filename)
{
    if (bmpdrv_open(source, filename) < 0) {
        return -1;
    }
    for (unsigned i = 0; i < source->height; ++i) {
        if (bmpdrv_write(source) < 0) {
            // Takes the state back and abandons the file; going through bmpdrv_close would write
            // out the partial picture.
            std::unique_ptr<bmp_data> data(data_of(source));
            source->gfxoutputdrv_data = nullptr;
            return gfxoutput_file_abandon(&data->file);
        }
    }
    return bmpdrv_close(source);
}

// Works from a canvas instead of a screenshot source, so it keeps all its state in locals and
// always writes 24-bit colour.
int bmpdrv_save_native(const char *filename, display_canvas *canvas)
{
    gfxoutput_native_picture pic;
    // Rendering comes before the file is created, so a failure here leaves no file behind.
    if (gfxoutput_render_native(canvas, &pic) < 0) {
        return -1;
    }
    gfxoutput_file file;
    const std::string name = gfxoutput_file_name(filename, bmp_driver.default_extension);
    if (gfxoutput_file_create(&file, name.c_str()) < 0) {
        return -1;
    }
    const unsigned row_size = row_size_for(pic.width, 24);
    // 3937 pixels per metre is what pixels_per_metre returns for 100 dpi.
    const std::vector<uint8_t> h = headers(pic.width, pic.height, 24, row_size, 3937, 3937, nullptr);
    if (gfxoutput_file_write(&file, h.data(), h.size()) < 0) {
        return gfxoutput_file_abandon(&file);
    }
    std::vector<uint8_t> rgb(static_cast<std::size_t>(pic.width) * 3);
    std::vector<uint8_t> picture(static_cast<std::size_t>(row_size) * pic.height, 0);
    for (unsigned y = 0; y < pic.height; ++y) {
        // Source rows are pitch apart, not width; the result is RGB, which encode_row turns into
        // BGR in the flipped row.
        if (gfxoutput_convert_rgb(pic.pixels.data() + static_cast<std::size_t>(y) * pic.pitch, rgb.data(), pic.width,
                                  1, pic.depth, pic.kind, pic.palette) < 0) {
            return gfxoutput_file_abandon(&file);
        }
        encode_row(rgb.data(), picture.data() + static_cast<std::size_t>(pic.height - 1 - y) * row_size, pic.width,
                   24);
    }
    gfxoutput_file_write(&file, picture.data(), picture.size());
    return gfxoutput_file_close(&file);
}

int bmpdrv_register()
{
    return gfxoutput_add_driver(&bmp_driver);
}

}  // namespace ktr
