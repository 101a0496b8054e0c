// PPM screenshot driver: the plain-text "P3" form, one pixel a line.
#include "video/ppmdrv.h"

#include <memory>
#include <vector>

namespace ktr {

namespace {

// Prints a picture as decimal text: a header with the size and the maximum value 255, then one
// line of text per pixel. Screenshots go through ppmdrv_open, ppmdrv_write for each line and
// ppmdrv_close, sharing a ppm_data held in source->gfxoutputdrv_data; ppmdrv_save runs that
// sequence and advances the line number, which ppmdrv_write only reads. ppmdrv_save_native needs
// no source: it renders the canvas once and converts the result row by row. Both routes print
// through print_pixels.
struct ppm_data {
    gfxoutput_file file;
    unsigned line = 0;
    std::vector<uint8_t> line_buffer;
};

ppm_data *data_of(screenshot_source *source)
{
    return static_cast<ppm_data *>(source->gfxoutputdrv_data);
}

// Expects three bytes per pixel in the order red, green, blue, and stops at the first failed
// print.
int print_pixels(gfxoutput_file *file, const uint8_t *rgb, unsigned width)
{
    for (unsigned i = 0; i < width; ++i) {
        // Numbers are padded to three places, so each pixel takes 12 characters with its newline:
        // 5, 128, 255 prints as "  5 128 255".
        if (gfxoutput_file_printf(file, "%3d %3d %3d\n", rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]) < 0) {
            return -1;
        }
    }
    return 0;
}

gfxoutput_driver ppm_driver = {
    "PPM", "PPM screenshot", "ppm", ppmdrv_open, ppmdrv_close, ppmdrv_write, ppmdrv_save, nullptr, ppmdrv_save_native,
};

}  // namespace

int ppmdrv_open(screenshot_source *source, const char *filename)
{
    auto data = std::make_unique<ppm_data>();
    const std::string name = gfxoutput_file_name(filename, ppm_driver.default_extension);
    if (gfxoutput_file_create(&data->file, name.c_str()) < 0) {
        return -1;
    }
    // The size goes out before any pixel, so the source's width and height must not change until
    // the last line is written.
    if (gfxoutput_file_printf(&data->file, "P3\n# ZELK generated PPM screenshot\n%d %d\n255\n",
                              static_cast<int>(source->width), static_cast<int>(source->height)) < 0) {
        return gfxoutput_file_abandon(&data->file);
    }
    // Three bytes per pixel, matching the RGB24 mode that ppmdrv_write asks for.
    data->line_buffer.assign(static_cast<std::size_t>(source->width) * 3, 0);
    source->gfxoutputdrv_data = data.release();
    return 0;
}

int ppmdrv_write(screenshot_source *source)
{
    ppm_data *data = data_of(source);
    // Refuses to run without a successful open or past the last line, before the source is asked
    // to convert anything.
    if (data == nullptr || data->line >= source->height) {
        return -1;
    }
    source->convert_line(source, data->line_buffer.data(), static_cast<int>(data->line), SCREENSHOT_MODE_RGB24);
    return print_pixels(&data->file, data->line_buffer.data(), source->width);
}

int ppmdrv_close(screenshot_source *source)
{
    // The state is freed on return whatever closing the file gives, and the cleared pointer makes
    // a second close return -1.
    std::unique_ptr<ppm_data> data(data_of(source));
    source->gfxoutputdrv_data = nullptr;
    if (data == nullptr) {
        return -1;
    }
    return gfxoutput_file_close(&data->file);
}

int ppmdrv_save(screenshot_source *source, const char *filename)
{
    if (ppmdrv_open(source, filename) < 0) {
        return -1;
    }
    for (data_of(source)->line = 0; data_of(source)->line < source->height; ++data_of(source)->line) {
        if (ppmdrv_write(source) < 0) {
            // Detaches the state first, then abandons the file; data lives until the return, so
            // the file record is still valid during the call.
            std::unique_ptr<ppm_data> data(data_of(source));
            source->gfxoutputdrv_data = nullptr;
            return gfxoutput_file_abandon(&data->file);
        }
    }
    return ppmdrv_close(source);
}

int ppmdrv_save_native(const char *filename, display_canvas *canvas)
{
    gfxoutput_native_picture pic;
    // Rendering comes before the file is created, so a canvas that cannot be rendered leaves no
    // file behind.
    if (gfxoutput_render_native(canvas, &pic) < 0) {
        return -1;
    }
    gfxoutput_file file;
    const std::string name = gfxoutput_file_name(filename, ppm_driver.default_extension);
    if (gfxoutput_file_create(&file, name.c_str()) < 0) {
        return -1;
    }
    gfxoutput_file_printf(&file, "P3\n# ZELKplus generated PPM screenshot\n%d %d\n255\n", static_cast<int>(pic.width),
                          static_cast<int>(pic.height));
    // Holds one converted row and is reused for each, so only the rendered picture is kept whole
    // in memory.
    std::vector<uint8_t> rgb(static_cast<std::size_t>(pic.width) * 3);
    for (unsigned y = 0; y < pic.height; ++y) {
        // Row y starts y * pitch bytes into the rendered pixels; the pitch, not the width,
        // separates rows. The height of 1 limits the call to that row.
        if (gfxoutput_convert_rgb(pic.pixels.data() + static_cast<std::size_t>(y) * pic.pitch, rgb.data(), pic.width,
                                  1, pic.depth, pic.kind, pic.palette) < 0) {
            return gfxoutput_file_abandon(&file);
        }
        if (print_pixels(&file, rgb.data(), pic.width) < 0) {
            break;
        }
    }
    return gfxoutput_file_close(&file);
}

int ppmdrv_register()
{
    return gfxoutput_add_driver(&ppm_driver);
}

}  // namespace ktr
