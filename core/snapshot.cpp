// Snapshot files: header, module framing and the typed little-endian fields inside modules.
#include "core/snapshot.h"

#include "core/lib.h"
#include "core/log.h"
#include "core/zfile.h"

#include <cstring>

namespace ktr {

namespace {

// Writes and reads snapshot files as a fixed header followed by modules chained only by their
// stored sizes. When saving, a module is begun with a zero size field, typed writes append at the
// stream position and add to the size in memory, and ending the module patches that field. When
// loading, a module is searched by name from the first one, and its stored size bounds the typed
// reads. File and module handles share one stream and its position, so a module must be ended
// before the next is begun, and the file closed last.
const char snapshot_magic[19] = {'Z', 'E', 'L', 'K', ' ', 'S', 'n', 'a', 'p', 's',
                                 'h', 'o', 't', ' ', 'F', 'i', 'l', 'e', 0x1A};

// Reading goes through the compressed-file layer, so packed snapshots read like plain ones.
std::FILE *open_for_reading(const char *path)
{
    return zfile_open(path, "rb");
}

int close_read_stream(std::FILE *stream)
{
    return zfile_close(stream);
}

// The stored name matches when its first strlen(name) bytes equal the name and it either fills
// all 16 bytes or has a zero right after.
bool name_matches(const std::uint8_t stored[16], const char *name)
{
    std::size_t n = std::strlen(name);
    // The length test comes first so the compare never runs past the 16 stored bytes.
    if (n > 16 || std::memcmp(stored, name, n) != 0) {
        return false;
    }
    // Without this test a prefix would match: "CPU" must not find a stored "CPU2", whose byte 3 is
    // '2' instead of zero.
    return n == 16 || stored[n] == 0;
}

// Whether count more bytes can be read from the module without passing its end.
bool fits(snapshot_module *m, std::size_t count)
{
    long here = std::ftell(m->stream);
    if (here < 0) {
        return false;
    }
    // Summed as long long so that start plus size cannot wrap where long has 32 bits. A module at
    // 37 with size 30 ends at 67: from position 65 a word still fits (67), a dword does not (69).
    long long end = static_cast<long long>(m->start) + m->size;
    return static_cast<long long>(here) + static_cast<long long>(count) <= end;
}

int write_raw(std::FILE *f, const std::uint8_t *bytes, std::size_t n)
{
    // A count of zero succeeds without touching the buffer or the stream.
    return (n == 0 || std::fwrite(bytes, 1, n, f) == n) ? 0 : -1;
}

int read_raw(std::FILE *f, std::uint8_t *bytes, std::size_t n)
{
    return (n == 0 || std::fread(bytes, 1, n, f) == n) ? 0 : -1;
}

// Adds n to a module's size after a successful write.
int grew(snapshot_module *m, int rc, std::size_t n)
{
    // A failed value adds nothing, so the size covers only values written whole.
    if (rc == 0) {
        m->size += static_cast<std::uint32_t>(n);
    }
    return rc;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Stream level.

int snapshot_fput_u8(std::FILE *f, std::uint8_t value)
{
    return std::fputc(value, f) == EOF ? -1 : 0;
}

int snapshot_fput_u16(std::FILE *f, std::uint16_t value)
{
    // Splitting by shifts puts the low byte first on any host: 0x1234 is stored as 34 12.
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
    return write_raw(f, bytes, 2);
}

int snapshot_fput_u32(std::FILE *f, std::uint32_t value)
{
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return write_raw(f, bytes, 4);
}

int snapshot_fput_padded(std::FILE *f, const char *text, std::uint8_t pad, int width)
{
    // Null text counts as empty, so the whole field becomes pad bytes.
    const char *t = text != nullptr ? text : "";
    for (int i = 0; i < width; i++) {
        // The pointer stops on the terminator, so every later byte is padding: "AB" with pad 0 and
        // width 4 gives 41 42 00 00. Text that fills the width gets no terminator, which
        // name_matches accepts.
        std::uint8_t byte = *t != '\0' ? static_cast<std::uint8_t>(*t++) : pad;
        if (snapshot_fput_u8(f, byte) != 0) {
            return -1;
        }
    }
    return 0;
}

int snapshot_fget_u8(std::FILE *f, std::uint8_t *value)
{
    int c = std::fgetc(f);
    // The target is assigned only after a successful read, so a caller's preset value survives a
    // failure.
    if (c == EOF) {
        return -1;
    }
    *value = static_cast<std::uint8_t>(c);
    return 0;
}

int snapshot_fget_u16(std::FILE *f, std::uint16_t *value)
{
    std::uint8_t bytes[2];
    if (read_raw(f, bytes, 2) != 0) {
        return -1;
    }
    *value = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    return 0;
}

int snapshot_fget_u32(std::FILE *f, std::uint32_t *value)
{
    // Each byte is widened to 32 unsigned bits before its shift; as a plain int, a top byte of
    // 0x80 or more would be shifted into the sign bit.
    std::uint8_t bytes[4];
    if (read_raw(f, bytes, 4) != 0) {
        return -1;
    }
    *value = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
             (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    return 0;
}

int snapshot_fget_bytes(std::FILE *f, std::uint8_t *data, std::size_t count)
{
    return read_raw(f, data, count);
}

// ---------------------------------------------------------------------------------------------
// File level.

snapshot_file *snapshot_file_new(const char *path, std::uint8_t major, std::uint8_t minor, const char *machine_name)
{
    if (path == nullptr) {
        return nullptr;
    }
    // New files are written uncompressed through plain stdio, so they are closed with fclose and
    // not through the compressed-file layer.
    std::FILE *stream = std::fopen(path, "wb");
    if (stream == nullptr) {
        return nullptr;
    }
    // The flush is part of the test so that a full disk shows up here, before a handle is handed
    // out.
    if (write_raw(stream, reinterpret_cast<const std::uint8_t *>(snapshot_magic), sizeof snapshot_magic) != 0 ||
        snapshot_fput_u8(stream, major) != 0 || snapshot_fput_u8(stream, minor) != 0 ||
        snapshot_fput_padded(stream, machine_name, 0, SNAPSHOT_MACHINE_NAME_LEN) != 0 || std::fflush(stream) != 0) {
        std::fclose(stream);
        // A file with an incomplete header is removed, not left behind.
        std::remove(path);
        return nullptr;
    }
    auto *file = static_cast<snapshot_file *>(heap_alloc_zeroed(1, sizeof(snapshot_file)));
    file->stream = stream;
    // The position is now 19 + 2 + 16 = 37, where the first module goes.
    file->first_module_offset = static_cast<std::uint32_t>(std::ftell(stream));
    file->writing = 1;
    return file;
}

snapshot_file *snapshot_file_open(const char *path, std::uint8_t *major, std::uint8_t *minor,
                                  const char *machine_name)
{
    if (path == nullptr || machine_name == nullptr) {
        return nullptr;
    }
    std::FILE *stream = open_for_reading(path);
    if (stream == nullptr) {
        return nullptr;
    }
    std::uint8_t magic[sizeof snapshot_magic];
    std::uint8_t name[SNAPSHOT_MACHINE_NAME_LEN];
    // The checks run in file order and stop at the first failure. Both version bytes are stored
    // directly through the caller's pointers, which must not be null, and they may already be set
    // when null is returned.
    if (read_raw(stream, magic, sizeof magic) != 0 || std::memcmp(magic, snapshot_magic, sizeof magic) != 0 ||
        snapshot_fget_u8(stream, major) != 0 || snapshot_fget_u8(stream, minor) != 0 ||
        read_raw(stream, name, sizeof name) != 0) {
        close_read_stream(stream);
        return nullptr;
    }
    if (!name_matches(name, machine_name)) {
        log_write_error(LOG_DEFAULT, "SNAPSHOT: Wrong machine type.");
        close_read_stream(stream);
        return nullptr;
    }
    auto *file = static_cast<snapshot_file *>(heap_alloc_zeroed(1, sizeof(snapshot_file)));
    file->stream = stream;
    file->first_module_offset = static_cast<std::uint32_t>(std::ftell(stream));
    file->writing = 0;
    // Loading takes host time: frame synchronisation is to restart its speed evaluation here.
    return file;
}

int snapshot_file_close(snapshot_file *file)
{
    if (file == nullptr) {
        return -1;
    }
    // The stream must be closed by the layer that opened it. For a written file, fclose also
    // flushes what is still buffered, so its result decides whether the save succeeded.
    int rc = file->writing != 0 ? std::fclose(file->stream) : close_read_stream(file->stream);
    // The handle is released even when closing fails, so it must not be used or closed again.
    heap_release(file);
    return rc == 0 ? 0 : -1;
}

// ---------------------------------------------------------------------------------------------
// Module level.

snapshot_module *snapshot_begin_module(snapshot_file *file, const char *name, std::uint8_t major,
                                       std::uint8_t minor)
{
    if (file == nullptr || name == nullptr) {
        return nullptr;
    }
    long start = std::ftell(file->stream);
    if (start < 0) {
        return nullptr;
    }
    if (snapshot_fput_padded(file->stream, name, 0, SNAPSHOT_MODULE_NAME_LEN) != 0 ||
        snapshot_fput_u8(file->stream, major) != 0 || snapshot_fput_u8(file->stream, minor) != 0) {
        return nullptr;
    }
    // The final size is unknown until the module ends, so a zero holds its place at start + 18 and
    // this position is kept for the patch.
    long size_field_pos = std::ftell(file->stream);
    if (size_field_pos < 0 || snapshot_fput_u32(file->stream, 0) != 0) {
        return nullptr;
    }
    auto *m = static_cast<snapshot_module *>(heap_alloc_zeroed(1, sizeof(snapshot_module)));
    m->stream = file->stream;
    m->writing = 1;
    // The header counts towards the size, so a module holding a single word ends up as 22 + 2 =
    // 24.
    m->size = SNAPSHOT_MODULE_HEADER_SIZE;
    m->start = start;
    m->size_field_pos = size_field_pos;
    return m;
}

snapshot_module *snapshot_find_module(snapshot_file *file, const char *name, std::uint8_t *major,
                                      std::uint8_t *minor)
{
    if (file == nullptr || name == nullptr) {
        return nullptr;
    }
    std::FILE *f = file->stream;
    // Each search starts at the first module, so modules can be looked up in any order, whatever
    // was read before.
    long start = file->first_module_offset;
    if (std::fseek(f, start, SEEK_SET) != 0) {
        return nullptr;
    }
    for (;;) {
        std::uint8_t stored[SNAPSHOT_MODULE_NAME_LEN];
        std::uint8_t mod_major = 0;
        std::uint8_t mod_minor = 0;
        std::uint32_t size = 0;
        // A size below the header's own cannot be real (0 would never move on): the list ends there.
        if (read_raw(f, stored, sizeof stored) != 0 || snapshot_fget_u8(f, &mod_major) != 0 ||
            snapshot_fget_u8(f, &mod_minor) != 0 || snapshot_fget_u32(f, &size) != 0 ||
            size < SNAPSHOT_MODULE_HEADER_SIZE) {
            // Reading past the last module is the normal way to find nothing; the seek also clears
            // the end-of-file state that this left on the stream.
            std::fseek(f, file->first_module_offset, SEEK_SET);
            return nullptr;
        }
        if (name_matches(stored, name)) {
            auto *m = static_cast<snapshot_module *>(heap_alloc_zeroed(1, sizeof(snapshot_module)));
            m->stream = f;
            m->writing = 0;
            m->size = size;
            m->start = start;
            // The stream stands just after the 22-byte header, whose last 4 bytes are the size
            // field.
            m->size_field_pos = std::ftell(f) - 4;
            if (major != nullptr) {
                *major = mod_major;
            }
            if (minor != nullptr) {
                *minor = mod_minor;
            }
            return m;
        }
        // Sizes include the header, so adding one to the module's start gives the next header: 37
        // + 30 = 67.
        start += static_cast<long>(size);
        if (std::fseek(f, start, SEEK_SET) != 0) {
            std::fseek(f, file->first_module_offset, SEEK_SET);
            return nullptr;
        }
    }
}

int snapshot_end_module(snapshot_module *m)
{
    if (m == nullptr) {
        return -1;
    }
    int rc = 0;
    if (m->writing != 0) {
        // Only a written module is patched; one being read already has its size in the file.
        if (std::fseek(m->stream, m->size_field_pos, SEEK_SET) != 0 || snapshot_fput_u32(m->stream, m->size) != 0) {
            rc = -1;
        }
    }
    // After a patch the stream stands inside the header, so it has to move to the module's end
    // before another module is begun. When reading, this skips the fields the owner did not read.
    if (std::fseek(m->stream, m->start + static_cast<long>(m->size), SEEK_SET) != 0) {
        rc = -1;
    }
    // The handle is released on failure too, so the caller must drop it whatever the result.
    heap_release(m);
    return rc;
}

// ---------------------------------------------------------------------------------------------
// Typed writes.

int snapshot_put_u8(snapshot_module *m, std::uint8_t value)
{
    return grew(m, snapshot_fput_u8(m->stream, value), 1);
}

int snapshot_put_u16(snapshot_module *m, std::uint16_t value)
{
    return grew(m, snapshot_fput_u16(m->stream, value), 2);
}

int snapshot_put_u32(snapshot_module *m, std::uint32_t value)
{
    return grew(m, snapshot_fput_u32(m->stream, value), 4);
}

int snapshot_put_padded(snapshot_module *m, const char *text, std::uint8_t pad, int width)
{
    // A negative width would turn into a huge count when cast for the size.
    if (width < 0) {
        return -1;
    }
    return grew(m, snapshot_fput_padded(m->stream, text, pad, width), static_cast<std::size_t>(width));
}

int snapshot_put_bytes(snapshot_module *m, const std::uint8_t *data, std::size_t count)
{
    return grew(m, write_raw(m->stream, data, count), count);
}

int snapshot_put_u16_array(snapshot_module *m, const std::uint16_t *values, std::size_t count)
{
    // Elements go one by one to keep the file's byte order. If one fails, those before it remain
    // written and counted in the size.
    for (std::size_t i = 0; i < count; i++) {
        if (snapshot_put_u16(m, values[i]) != 0) {
            return -1;
        }
    }
    return 0;
}

int snapshot_put_u32_array(snapshot_module *m, const std::uint32_t *values, std::size_t count)
{
    for (std::size_t i = 0; i < count; i++) {
        if (snapshot_put_u32(m, values[i]) != 0) {
            return -1;
        }
    }
    return 0;
}

int snapshot_put_text(snapshot_module *m, const char *text)
{
    // Null stores only the length word 0, while an empty text stores length 1 and its terminator,
    // so a reader can tell them apart.
    if (text == nullptr) {
        return snapshot_put_u16(m, 0);
    }
    // The terminator is counted: "AB" is stored as 03 00 41 42 00. The longest text that fits has
    // 65534 characters.
    std::size_t n = std::strlen(text) + 1;
    if (n > 0xFFFF) {
        return -1; // the length word cannot hold it
    }
    if (snapshot_put_u16(m, static_cast<std::uint16_t>(n)) != 0) {
        return -1;
    }
    return snapshot_put_bytes(m, reinterpret_cast<const std::uint8_t *>(text), n);
}

// ---------------------------------------------------------------------------------------------
// Typed reads.

int snapshot_get_u8(snapshot_module *m, std::uint8_t *value)
{
    // The bound is tested before the read, so a short module never yields bytes of the one after
    // it.
    return fits(m, 1) ? snapshot_fget_u8(m->stream, value) : -1;
}

int snapshot_get_u16(snapshot_module *m, std::uint16_t *value)
{
    return fits(m, 2) ? snapshot_fget_u16(m->stream, value) : -1;
}

int snapshot_get_u32(snapshot_module *m, std::uint32_t *value)
{
    return fits(m, 4) ? snapshot_fget_u32(m->stream, value) : -1;
}

int snapshot_get_bytes(snapshot_module *m, std::uint8_t *data, std::size_t count)
{
    return fits(m, count) ? read_raw(m->stream, data, count) : -1;
}

int snapshot_get_u16_array(snapshot_module *m, std::uint16_t *values, std::size_t count)
{
    // The limit keeps 2 * count within 32 bits (at most 0xFFFFFFFE). The whole array is checked up
    // front, so one that does not fit leaves the values untouched.
    if (count > 0x7FFFFFFF || !fits(m, 2 * count)) {
        return -1;
    }
    for (std::size_t i = 0; i < count; i++) {
        if (snapshot_fget_u16(m->stream, &values[i]) != 0) {
            return -1;
        }
    }
    return 0;
}

int snapshot_get_u32_array(snapshot_module *m, std::uint32_t *values, std::size_t count)
{
    // Here the limit keeps 4 * count at or below 0xFFFFFFFC, for the same reason as in the word
    // array.
    if (count > 0x3FFFFFFF || !fits(m, 4 * count)) {
        return -1;
    }
    for (std::size_t i = 0; i < count; i++) {
        if (snapshot_fget_u32(m->stream, &values[i]) != 0) {
            return -1;
        }
    }
    return 0;
}

int snapshot_get_text(snapshot_module *m, char **text)
{
    std::uint16_t length = 0;
    if (snapshot_get_u16(m, &length) != 0) {
        return -1;
    }
    // The text must lie inside the module too; otherwise fail without having moved.
    if (!fits(m, length)) {
        // Steps back over the length word just read, so the position is the same as before the
        // call.
        std::fseek(m->stream, -2, SEEK_CUR);
        return -1;
    }
    // The old text is given up only once the new length has passed its check; until then a failure
    // leaves the caller's text in place.
    heap_release(*text);
    *text = nullptr;
    if (length == 0) {
        return 0;
    }
    auto *s = static_cast<char *>(heap_alloc(length));
    *text = s;
    if (read_raw(m->stream, reinterpret_cast<std::uint8_t *>(s), length) != 0) {
        // The caller already owns this buffer, so after a short read it is left as a valid empty
        // text.
        s[0] = '\0';
        return -1;
    }
    // The last byte is overwritten with the terminator, so the result ends inside its buffer
    // whatever the file held there.
    s[length - 1] = '\0';
    return 0;
}

int snapshot_get_u8_int(snapshot_module *m, int *value)
{
    // Reading into a local of the stored width leaves the caller's int unchanged on failure.
    std::uint8_t v = 0;
    if (snapshot_get_u8(m, &v) != 0) {
        return -1;
    }
    *value = v;
    return 0;
}

int snapshot_get_u16_int(snapshot_module *m, int *value)
{
    std::uint16_t v = 0;
    if (snapshot_get_u16(m, &v) != 0) {
        return -1;
    }
    *value = v;
    return 0;
}

int snapshot_get_u32_int(snapshot_module *m, int *value)
{
    // The 32 bits are reinterpreted as signed, so a stored 0xFFFFFFFF comes back as -1.
    std::uint32_t v = 0;
    if (snapshot_get_u32(m, &v) != 0) {
        return -1;
    }
    *value = static_cast<int>(v);
    return 0;
}

int snapshot_get_u32_long(snapshot_module *m, long *value)
{
    // Going through a signed 32-bit value matters where long has 64 bits: 0xFFFFFFFF becomes -1
    // there and not 4294967295.
    std::uint32_t v = 0;
    if (snapshot_get_u32(m, &v) != 0) {
        return -1;
    }
    // A long of the writing side held 32 bits: keep negative values negative.
    *value = static_cast<long>(static_cast<std::int32_t>(v));
    return 0;
}

int snapshot_get_u32_uint(snapshot_module *m, unsigned int *value)
{
    std::uint32_t v = 0;
    if (snapshot_get_u32(m, &v) != 0) {
        return -1;
    }
    *value = v;
    return 0;
}

} // namespace ktr
