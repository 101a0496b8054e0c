// A stand-in for the host's serial-bus cable library, built by the tests as a shared object: it serves the
// bytes "OK" (end of data on the last) and counts driver opens. Built with KTR_FAKE_CABLE_PARTIAL it lacks
// cbm_reset, as a broken or older library would.
#include <cstddef>
#include <cstring>

namespace {
int opens = 0;
int resets = 0;
std::size_t pos = 0;
const char served[] = "OK";
char written[64];
std::size_t written_len = 0;
} // namespace

extern "C" {

__attribute__((visibility("default"))) int cbm_driver_open(int *f, int)
{
    ++opens;
    *f = 3;
    return 0;
}
__attribute__((visibility("default"))) void cbm_driver_close(int) {}
__attribute__((visibility("default"))) const char *cbm_get_driver_name(int)
{
    return "fakecable";
}
__attribute__((visibility("default"))) int cbm_listen(int, unsigned char, unsigned char)
{
    return 0;
}
__attribute__((visibility("default"))) int cbm_talk(int, unsigned char, unsigned char)
{
    return 0;
}
__attribute__((visibility("default"))) int cbm_open(int, unsigned char, unsigned char, const void *, std::size_t)
{
    pos = 0;
    return 0;
}
__attribute__((visibility("default"))) int cbm_close(int, unsigned char, unsigned char)
{
    return 0;
}
__attribute__((visibility("default"))) int cbm_raw_read(int, void *buffer, std::size_t count)
{
    if (count < 1 || pos >= 2) {
        return 0;
    }
    static_cast<char *>(buffer)[0] = served[pos++];
    return 1;
}
__attribute__((visibility("default"))) int cbm_raw_write(int, const void *buffer, std::size_t count)
{
    if (written_len + count > sizeof written) {
        return 0;
    }
    std::memcpy(written + written_len, buffer, count);
    written_len += count;
    return static_cast<int>(count);
}
__attribute__((visibility("default"))) int cbm_unlisten(int)
{
    return 0;
}
__attribute__((visibility("default"))) int cbm_untalk(int)
{
    return 0;
}
__attribute__((visibility("default"))) int cbm_get_eoi(int)
{
    return pos >= 2 ? 1 : 0;
}
#ifndef KTR_FAKE_CABLE_PARTIAL
__attribute__((visibility("default"))) int cbm_reset(int)
{
    ++resets;
    return 0;
}
#endif

// For the tests' checks.
__attribute__((visibility("default"))) int fake_cable_opens()
{
    return opens;
}
__attribute__((visibility("default"))) int fake_cable_resets()
{
    return resets;
}
__attribute__((visibility("default"))) std::size_t fake_cable_written(const char **bytes)
{
    *bytes = written;
    return written_len;
}
}
