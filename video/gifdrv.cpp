// GIF screenshot driver through giflib, which is loaded at run time: version 87a, one global colour map of
// the palette, one image of palette indices.
#include "video/gifdrv.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "core/log.h"

#if __has_include(<gif_lib.h>)
#include <gif_lib.h>
#define KTR_HAVE_GIFLIB 1
#else
#define KTR_HAVE_GIFLIB 0
#endif

namespace ktr {

#if KTR_HAVE_GIFLIB

namespace {

// The library's name on this system, found by the dynamic loader's own search (never the current folder:
// the name has no '/').
constexpr const char *library_names[] = {"libgif.so.7"};

struct giflib_functions {
    void *handle = nullptr;
    decltype(&EGifOpenFileHandle) open_file_handle = nullptr;
    decltype(&GifMakeMapObject) make_map_object = nullptr;
    decltype(&EGifSetGifVersion) set_gif_version = nullptr;
    decltype(&EGifPutScreenDesc) put_screen_desc = nullptr;
    decltype(&EGifPutImageDesc) put_image_desc = nullptr;
    decltype(&EGifCloseFile) close_file = nullptr;
    decltype(&GifFreeMapObject) free_map_object = nullptr;
    decltype(&EGifPutLine) put_line = nullptr;
};
giflib_functions lib;

struct gif_data {
    GifFileType *gif = nullptr;
    ColorMapObject *map = nullptr;
    std::string name;
    bool created = false;
    unsigned line = 0;
    std::vector<uint8_t> line_buffer;
};

gif_data *data_of(screenshot_source *source)
{
    return static_cast<gif_data *>(source->gfxoutputdrv_data);
}

template <typename F>
bool resolve(void *handle, const char *name, F *slot)
{
    *slot = reinterpret_cast<F>(dlsym(handle, name));
    return *slot != nullptr;
}

// Closes the file and frees the map; 0 only when giflib wrote everything. A failed file of our own making
// is removed.
int finish(gif_data *data, bool ok)
{
    if (data->gif != nullptr) {
        int error = 0;
        if (lib.close_file(data->gif, &error) == GIF_ERROR) {
            ok = false;
        }
        data->gif = nullptr;
    }
    if (data->map != nullptr) {
        lib.free_map_object(data->map);
        data->map = nullptr;
    }
    if (!ok && data->created) {
        struct stat st;
        if (lstat(data->name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            std::remove(data->name.c_str());
        }
    }
    return ok ? 0 : -1;
}

gfxoutput_driver gif_driver = {
    "GIF", "GIF screenshot", "gif", gifdrv_open, gifdrv_close, gifdrv_write, gifdrv_save, nullptr, nullptr,
};

}  // namespace

int gifdrv_open(screenshot_source *source, const char *filename)
{
    const color_palette *p = source->palette;
    const unsigned count = p != nullptr ? p->count : 0;
    if (count > 256) {
        log_write_default("Max 256 colors supported.");
        return -1;
    }
    auto data = std::make_unique<gif_data>();
    data->name = gfxoutput_file_name(filename, gif_driver.default_extension);
    struct stat st;
    data->created = lstat(data->name.c_str(), &st) != 0;
    // Opened here rather than by giflib, which would make the file readable by its owner only: a GIF gets the
    // same mode as every other picture (0666 less the umask).
    const int fd = open(data->name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return -1;
    }
    int error = 0;
    data->gif = lib.open_file_handle(fd, &error);
    if (data->gif == nullptr) {
        close(fd);
        if (data->created) {
            std::remove(data->name.c_str());
        }
        return -1;
    }
    data->line_buffer.assign(source->width, 0);
    // giflib takes only colour maps of a power-of-two size; any other palette cannot be written.
    std::vector<GifColorType> colors(count);
    for (unsigned i = 0; i < count; ++i) {
        colors[i] = {p->entries[i].red, p->entries[i].green, p->entries[i].blue};
    }
    data->map = lib.make_map_object(static_cast<int>(count), colors.data());
    if (data->map == nullptr) {
        return finish(data.get(), false);
    }
    lib.set_gif_version(data->gif, false);
    if (lib.put_screen_desc(data->gif, static_cast<int>(source->width), static_cast<int>(source->height), 8, 0,
                            data->map) == GIF_ERROR ||
        lib.put_image_desc(data->gif, 0, 0, static_cast<int>(source->width), static_cast<int>(source->height), false,
                           nullptr) == GIF_ERROR) {
        return finish(data.get(), false);
    }
    source->gfxoutputdrv_data = data.release();
    return 0;
}

int gifdrv_write(screenshot_source *source)
{
    gif_data *data = data_of(source);
    if (data == nullptr || data->line >= source->height) {
        return -1;
    }
    source->convert_line(source, data->line_buffer.data(), static_cast<int>(data->line), SCREENSHOT_MODE_PALETTE);
    return lib.put_line(data->gif, data->line_buffer.data(), static_cast<int>(source->width)) == GIF_ERROR ? -1 : 0;
}

int gifdrv_close(screenshot_source *source)
{
    std::unique_ptr<gif_data> data(data_of(source));
    source->gfxoutputdrv_data = nullptr;
    if (data == nullptr) {
        return -1;
    }
    return finish(data.get(), true);
}

int gifdrv_save(screenshot_source *source, const char *filename)
{
    if (gifdrv_open(source, filename) < 0) {
        return -1;
    }
    gif_data *data = data_of(source);
    for (data->line = 0; data->line < source->height; ++data->line) {
        if (gifdrv_write(source) < 0) {
            std::unique_ptr<gif_data> owned(data);
            source->gfxoutputdrv_data = nullptr;
            return finish(owned.get(), false);
        }
    }
    return gifdrv_close(source);
}

void gifdrv_load_library()
{
    if (lib.handle == nullptr) {
        for (const char *name : library_names) {
            lib.handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (lib.handle != nullptr) {
                break;
            }
        }
        if (lib.handle == nullptr) {
            return;
        }
    }
    void *h = lib.handle;
    const bool all = resolve(h, "EGifOpenFileHandle", &lib.open_file_handle) &&
                     resolve(h, "GifMakeMapObject", &lib.make_map_object) &&
                     resolve(h, "EGifSetGifVersion", &lib.set_gif_version) &&
                     resolve(h, "EGifPutScreenDesc", &lib.put_screen_desc) &&
                     resolve(h, "EGifPutImageDesc", &lib.put_image_desc) &&
                     resolve(h, "EGifCloseFile", &lib.close_file) &&
                     resolve(h, "GifFreeMapObject", &lib.free_map_object) &&
                     resolve(h, "EGifPutLine", &lib.put_line);
    if (all) {
        gfxoutput_add_driver(&gif_driver);
    }
}

#else  // no giflib headers at build time: the driver never exists

int gifdrv_open(screenshot_source *, const char *)
{
    return -1;
}

int gifdrv_write(screenshot_source *)
{
    return -1;
}

int gifdrv_close(screenshot_source *)
{
    return -1;
}

int gifdrv_save(screenshot_source *, const char *)
{
    return -1;
}

void gifdrv_load_library() {}

#endif

}  // namespace ktr
