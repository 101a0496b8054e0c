// PNG screenshot driver through libpng: 8-bit RGBA rows, the fourth byte of each pixel stored inverted as
// alpha (0 is opaque), compression level 9.
#include "video/pngdrv.h"

#include <png.h>

#include <csetjmp>
#include <memory>
#include <vector>

namespace ktr {

namespace {

// Feeds RGBA rows to libpng and routes its output into a gfxoutput_file. begin sets up libpng and
// the file, write_row adds a row, and finish ends or abandons the image and releases both; the
// line-by-line driver and pngdrv_save_native share these three. libpng reports errors by jumping
// to the latest setjmp, so each helper that can meet one sets its own jump point before calling
// in. libpng keeps a pointer to the png_data, which must therefore stay at the same address from
// begin to finish.
struct png_data {
    gfxoutput_file file;
    png_structp png = nullptr;
    png_infop info = nullptr;
    unsigned line = 0;
    std::vector<uint8_t> line_buffer;
};

png_data *data_of(screenshot_source *source)
{
    return static_cast<png_data *>(source->gfxoutputdrv_data);
}

// Writes go through the checked file; a failed one ends the libpng call that made it.
void write_bytes(png_structp png, png_bytep bytes, png_size_t size)
{
    auto *data = static_cast<png_data *>(png_get_io_ptr(png));
    if (gfxoutput_file_write(&data->file, bytes, size) < 0) {
        // png_error does not return: it jumps back to the setjmp of the helper that is running.
        png_error(png, "Write Error");
    }
}

void flush_bytes(png_structp png)
{
    auto *data = static_cast<png_data *>(png_get_io_ptr(png));
    if (data->file.fp != nullptr && std::fflush(data->file.fp) != 0) {
        // Only marks the file here; pngdrv_close looks at the mark and then abandons the image.
        data->file.failed = true;
    }
}

// Works on a half-built state too: info may still be null when its creation failed. Clearing both
// pointers makes a second call harmless.
void destroy_structs(png_data *data)
{
    if (data->png != nullptr) {
        png_destroy_write_struct(&data->png, &data->info);
    }
    data->png = nullptr;
    data->info = nullptr;
}

// Creates the structures and the file and writes the header; on failure everything is released.
int begin(png_data *data, const char *name, unsigned width, unsigned height)
{
    data->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (data->png == nullptr) {
        return -1;
    }
    data->info = png_create_info_struct(data->png);
    if (data->info == nullptr) {
        destroy_structs(data);
        return -1;
    }
    // The file is created after the libpng structures, so running out of memory for those leaves
    // no file behind.
    if (gfxoutput_file_create(&data->file, name) < 0) {
        destroy_structs(data);
        return -1;
    }
    png_structp png = data->png;
    png_infop info = data->info;
    // An error in the calls below lands here. png, info and data are not changed after setjmp, so
    // their values are still defined after the jump.
    if (setjmp(png_jmpbuf(png))) {
        destroy_structs(data);
        return gfxoutput_file_abandon(&data->file);
    }
    // Four bytes per pixel; both callers convert each of their rows into this buffer.
    data->line_buffer.assign(static_cast<std::size_t>(width) * 4, 0);
    png_set_write_fn(png, data, write_bytes, flush_bytes);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Applies to the rows that follow, so it must be set before the first one: a fourth byte of 0
    // is stored as alpha 255.
    png_set_invert_alpha(png);
    return 0;
}

int write_row(png_data *data, uint8_t *row)
{
    png_structp png = data->png;
    // The jump point from begin is dead once begin has returned, so a new one is needed for each
    // row. On failure the structures are left for finish to release.
    if (setjmp(png_jmpbuf(png))) {
        return -1;
    }
    png_write_row(png, row);
    return 0;
}

// Ends the image and closes the file; 0 only when every byte reached the file.
int finish(png_data *data, bool ok)
{
    png_structp png = data->png;
    png_infop info = data->info;
    // png_write_end still sends data through write_bytes, so it has to run while the file is open.
    // After an earlier error it is skipped.
    if (ok) {
        if (setjmp(png_jmpbuf(png))) {
            destroy_structs(data);
            return gfxoutput_file_abandon(&data->file);
        }
        png_write_end(png, info);
    }
    destroy_structs(data);
    if (!ok) {
        return gfxoutput_file_abandon(&data->file);
    }
    return gfxoutput_file_close(&data->file);
}

gfxoutput_driver png_driver = {
    "PNG", "PNG screenshot", "png", pngdrv_open, pngdrv_close, pngdrv_write, pngdrv_save, nullptr, pngdrv_save_native,
};

}  // namespace

int pngdrv_open(screenshot_source *source, const char *filename)
{
    auto data = std::make_unique<png_data>();
    const std::string name = gfxoutput_file_name(filename, png_driver.default_extension);
    // begin has already released libpng and the file when it fails; only the state itself is left,
    // and the unique_ptr frees it.
    if (begin(data.get(), name.c_str(), source->width, source->height) < 0) {
        return -1;
    }
    source->gfxoutputdrv_data = data.release();
    return 0;
}

int pngdrv_write(screenshot_source *source)
{
    png_data *data = data_of(source);
    if (data == nullptr || data->line >= source->height) {
        return -1;
    }
    source->convert_line(source, data->line_buffer.data(), static_cast<int>(data->line), SCREENSHOT_MODE_RGB32);
    return write_row(data, data->line_buffer.data());
}

int pngdrv_close(screenshot_source *source)
{
    std::unique_ptr<png_data> data(data_of(source));
    source->gfxoutputdrv_data = nullptr;
    if (data == nullptr) {
        return -1;
    }
    // finish gets the mark as its ok flag, so a file already marked as failed is abandoned without
    // trying to end the image.
    return finish(data.get(), !data->file.failed);
}

int pngdrv_save(screenshot_source *source, const char *filename)
{
    if (pngdrv_open(source, filename) < 0) {
        return -1;
    }
    png_data *data = data_of(source);
    for (data->line = 0; data->line < source->height; ++data->line) {
        if (pngdrv_write(source) < 0) {
            // Ownership moves here before finish runs, so the source is not left pointing at freed
            // state.
            std::unique_ptr<png_data> owned(data);
            source->gfxoutputdrv_data = nullptr;
            return finish(owned.get(), false);
        }
    }
    return pngdrv_close(source);
}

int pngdrv_save_native(const char *filename, display_canvas *canvas)
{
    gfxoutput_native_picture pic;
    if (gfxoutput_render_native(canvas, &pic) < 0) {
        return -1;
    }
    png_data data;
    const std::string name = gfxoutput_file_name(filename, png_driver.default_extension);
    if (begin(&data, name.c_str(), pic.width, pic.height) < 0) {
        return -1;
    }
    for (unsigned y = 0; y < pic.height; ++y) {
        // Rows start pitch bytes apart, which need not equal the bytes of the visible pixels. One
        // row is converted at a time, and a failed conversion skips write_row.
        if (gfxoutput_convert_rgba(pic.pixels.data() + static_cast<std::size_t>(y) * pic.pitch,
                                   data.line_buffer.data(), pic.width, 1, pic.depth, pic.kind, pic.palette) < 0 ||
            write_row(&data, data.line_buffer.data()) < 0) {
            return finish(&data, false);
        }
    }
    return finish(&data, true);
}

int pngdrv_register()
{
    return gfxoutput_add_driver(&png_driver);
}

}  // namespace ktr
