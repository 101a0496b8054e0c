// Run-time loading of the FFmpeg libraries by their system names.
#include "video/ffmpeglib.h"

#include <dlfcn.h>

#include "core/log.h"
#include "video/gfxoutput.h"

namespace ktr {

#if KTR_HAVE_FFMPEG

ffmpeglib_functions ffmpeglib;

namespace {

#define KTR_STR2(x) #x
#define KTR_STR(x) KTR_STR2(x)

// Names without a '/': the dynamic loader's normal search finds them, never the current folder. Unloading
// only forgets them: their dependencies start threads and keep allocations that must not be unmapped
// under them, so the code stays mapped until the process ends.
struct library {
    const char *name;
    unsigned major;  // the version the driver was built against
    void *handle;
};
library avcodec_lib{"libavcodec.so." KTR_STR(LIBAVCODEC_VERSION_MAJOR), LIBAVCODEC_VERSION_MAJOR, nullptr};
library avformat_lib{"libavformat.so." KTR_STR(LIBAVFORMAT_VERSION_MAJOR), LIBAVFORMAT_VERSION_MAJOR, nullptr};
library avutil_lib{"libavutil.so." KTR_STR(LIBAVUTIL_VERSION_MAJOR), LIBAVUTIL_VERSION_MAJOR, nullptr};
library swscale_lib{"libswscale.so." KTR_STR(LIBSWSCALE_VERSION_MAJOR), LIBSWSCALE_VERSION_MAJOR, nullptr};

// The dynamic loader's account of its last failure, or the given words when it has none.
const char *reason(const char *otherwise)
{
    const char *why = dlerror();
    return why != nullptr ? why : otherwise;
}

bool load(library &lib)
{
    if (lib.handle != nullptr) {
        return true;
    }
    lib.handle = dlopen(lib.name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (lib.handle == nullptr) {
        log_write_default("Cannot load library %s: %s", lib.name, reason("not found"));
        return false;
    }
    return true;
}

void unload(library &lib)
{
    if (lib.handle != nullptr && dlclose(lib.handle) != 0) {
        log_write_default("Cannot unload library %s: %s", lib.name, reason("unknown error"));
    }
    lib.handle = nullptr;
}

template <typename F>
bool resolve(library &lib, const char *name, F *slot)
{
    dlerror();  // a null symbol is told from a missing one by the error
    *slot = reinterpret_cast<F>(dlsym(lib.handle, name));
    if (*slot == nullptr) {
        log_write_default("Cannot find symbol %s in %s: %s", name, lib.name, reason("the symbol is null"));
        return false;
    }
    return true;
}

}  // namespace

int ffmpeglib_load()
{
    if (!load(avcodec_lib) || !load(avformat_lib) || !load(avutil_lib) || !load(swscale_lib)) {
        ffmpeglib_unload();
        return -1;
    }
    bool all = true;
#define KTR_FFMPEG_RESOLVE(lib, fn) all = all && resolve(lib##_lib, #fn, &ffmpeglib.p_##fn);
    KTR_FFMPEG_FUNCTIONS(KTR_FFMPEG_RESOLVE)
#undef KTR_FFMPEG_RESOLVE
    if (!all) {
        ffmpeglib_unload();
        return -1;
    }
    // The structures the driver fills are those of the major versions it was built against.
    if (ffmpeglib.p_avcodec_version() >> 16 != avcodec_lib.major ||
        ffmpeglib.p_avformat_version() >> 16 != avformat_lib.major ||
        ffmpeglib.p_avutil_version() >> 16 != avutil_lib.major ||
        ffmpeglib.p_swscale_version() >> 16 != swscale_lib.major) {
        gfxoutput_error_box("The FFmpeg libraries found are not the version this program was built for.");
        ffmpeglib_unload();
        return -1;
    }
    return 0;
}

void ffmpeglib_unload()
{
    unload(swscale_lib);
    unload(avutil_lib);
    unload(avformat_lib);
    unload(avcodec_lib);
    ffmpeglib = ffmpeglib_functions{};
}

void ffmpeglib_release()
{
    ffmpeglib_unload();
}

#else

int ffmpeglib_load()
{
    return -1;
}

void ffmpeglib_unload() {}

void ffmpeglib_release() {}

#endif

}  // namespace ktr
