// PCX screenshot driver: version 5, 8 bits per pixel, one plane, each line run-length encoded, the
// 256-entry palette after the picture.
#include "video/pcxdrv.h"

#include <memory>
#include <vector>

#include "core/log.h"

namespace ktr {

namespace {

// Writes a PCX file in three stages: pcxdrv_open puts out the 128-byte header, pcxdrv_write
// converts one line to palette indices and appends its run-length code, and pcxdrv_close adds the
// palette and closes the file. The stages share a pcx_data held in source->gfxoutputdrv_data,
// which close frees. pcxdrv_write encodes the line that the state names and leaves the number
// alone, so pcxdrv_save steps it. The source's palette is read at close and has to stay valid
// until then.
struct pcx_data {
    gfxoutput_file file;
    unsigned line = 0;
    std::vector<uint8_t> line_buffer;
    std::vector<uint8_t> packed;
};

pcx_data *data_of(screenshot_source *source)
{
    return static_cast<pcx_data *>(source->gfxoutputdrv_data);
}

// Takes runs of 0 to 63. Zero writes nothing, which covers the start of a line and the pixel after
// a full run.
void put_run(std::vector<uint8_t> &out, uint8_t value, unsigned run)
{
    if (run >= 2) {
        out.push_back(static_cast<uint8_t>(0xC0 | run));
        out.push_back(value);
    } else if (run == 1) {
        // A byte with both top bits set reads as a count, so a single pixel of that value needs a
        // count of one before it: 05 05 05 C8 becomes C3 05 C1 C8.
        if (value >= 0xC0) {
            out.push_back(0xC1);
        }
        out.push_back(value);
    }
}

gfxoutput_driver pcx_driver = {
    "PCX", "PCX screenshot", "pcx", pcxdrv_open, pcxdrv_close, pcxdrv_write, pcxdrv_save, nullptr, nullptr,
};

}  // namespace

// Runs never cross lines; a run reaching 63 is written at once and counting starts again.
void pcxdrv_encode_line(const uint8_t *line, unsigned width, std::vector<uint8_t> &out)
{
    uint8_t current = 0;
    unsigned run = 0;
    for (unsigned i = 0; i < width; ++i) {
        const uint8_t b = line[i];
        if (run > 0 && b == current) {
            ++run;
            // 63 is the largest count that fits in the six low bits, and 0xFF is 0xC0 with that
            // count. A line of 65 pixels of value 7 becomes FF 07 C2 07.
            if (run == 63) {
                out.push_back(0xFF);
                out.push_back(current);
                run = 0;
            }
            continue;
        }
        put_run(out, current, run);
        current = b;
        run = 1;
    }
    // The last run is still pending when the loop ends.
    put_run(out, current, run);
}

int pcxdrv_open(screenshot_source *source, const char *filename)
{
    if (source->palette != nullptr && source->palette->count > 256) {
        log_write_default("Max 256 colors supported.");
        return -1;
    }
    auto data = std::make_unique<pcx_data>();
    const std::string name = gfxoutput_file_name(filename, pcx_driver.default_extension);
    if (gfxoutput_file_create(&data->file, name.c_str()) < 0) {
        return -1;
    }
    uint8_t h[128] = {};
    h[0] = 0x0A;
    h[1] = 5;
    h[2] = 1;
    h[3] = 8;
    // The header holds the last column and row, not the size: 320 by 200 is stored as 319 and 199,
    // with the first column and row left 0.
    gfxoutput_put_le16(&h[8], source->width - 1);
    gfxoutput_put_le16(&h[10], source->height - 1);
    gfxoutput_put_le16(&h[12], source->dpi_x);
    gfxoutput_put_le16(&h[14], source->dpi_x);
    h[65] = 1;
    // Bytes per line of the single plane; at 8 bits per pixel this equals the width.
    gfxoutput_put_le16(&h[66], source->width);
    if (gfxoutput_file_write(&data->file, h, sizeof h) < 0) {
        return gfxoutput_file_abandon(&data->file);
    }
    data->line_buffer.assign(source->width, 0);
    // Two bytes per pixel is the worst case, a line of single pixels of 0xC0 and above, so
    // encoding does not have to grow the buffer.
    data->packed.reserve(static_cast<std::size_t>(source->width) * 2);
    source->gfxoutputdrv_data = data.release();
    return 0;
}

int pcxdrv_write(screenshot_source *source)
{
    pcx_data *data = data_of(source);
    if (data == nullptr || data->line >= source->height) {
        return -1;
    }
    source->convert_line(source, data->line_buffer.data(), static_cast<int>(data->line), SCREENSHOT_MODE_PALETTE);
    // Drops the previous line's code but keeps the reserved memory.
    data->packed.clear();
    pcxdrv_encode_line(data->line_buffer.data(), source->width, data->packed);
    return gfxoutput_file_write(&data->file, data->packed.data(), data->packed.size());
}

int pcxdrv_close(screenshot_source *source)
{
    std::unique_ptr<pcx_data> data(data_of(source));
    source->gfxoutputdrv_data = nullptr;
    if (data == nullptr) {
        return -1;
    }
    // The marker 0x0C and 768 colour bytes must be the last 769 bytes of the file, since readers
    // look for the palette from the end. Entries the source lacks stay black.
    uint8_t tail[1 + 768] = {};
    tail[0] = 0x0C;
    const color_palette *p = source->palette;
    for (unsigned i = 0; p != nullptr && i < p->count && i < 256; ++i) {
        tail[1 + 3 * i] = p->entries[i].red;
        tail[2 + 3 * i] = p->entries[i].green;
        tail[3 + 3 * i] = p->entries[i].blue;
    }
    gfxoutput_file_write(&data->file, tail, sizeof tail);
    return gfxoutput_file_close(&data->file);
}

int pcxdrv_save(screenshot_source *source, const char *filename)
{
    if (pcxdrv_open(source, filename) < 0) {
        return -1;
    }
    for (data_of(source)->line = 0; data_of(source)->line < source->height; ++data_of(source)->line) {
        if (pcxdrv_write(source) < 0) {
            // After a failed line no palette is written; the state is detached and the file
            // abandoned.
            std::unique_ptr<pcx_data> data(data_of(source));
            source->gfxoutputdrv_data = nullptr;
            return gfxoutput_file_abandon(&data->file);
        }
    }
    return pcxdrv_close(source);
}

int pcxdrv_register()
{
    return gfxoutput_add_driver(&pcx_driver);
}

}  // namespace ktr
