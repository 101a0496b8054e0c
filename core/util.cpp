// Utility library: files, lines, byte order, paths and extensions, path-list search, CRC-32.
#include "core/util.h"

#include "core/hostfs.h"
#include "core/lib.h"
#include "host/winhost.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

namespace ktr {

namespace {

// Owns a stdio stream for the length of a function.
struct FileCloser {
    void operator()(std::FILE *f) const
    {
        if (f != nullptr) {
            std::fclose(f);
        }
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ends_with_ignoring_case(const char *text, std::size_t text_len, const char *suffix, std::size_t suffix_len)
{
    if (suffix_len > text_len) {
        return false;
    }
    const char *tail = text + text_len - suffix_len;
    for (std::size_t i = 0; i < suffix_len; i++) {
        if (lower(tail[i]) != lower(suffix[i])) {
            return false;
        }
    }
    return true;
}

// Whether the name needs ".extension" appended.
bool needs_extension(const char *name, const char *extension)
{
    std::size_t n = std::strlen(name);
    std::size_t e = std::strlen(extension);
    return !(n > e + 1 && ends_with_ignoring_case(name, n, extension, e));
}

// Collapses runs of '/', drops "/./" and lets ".." remove the part before it (never past the start).
std::string clean_slashes(const std::string &path)
{
    bool absolute = !path.empty() && path[0] == '/';
    bool trailing = path.size() > 1 && path.back() == '/';
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t next = path.find('/', pos);
        if (next == std::string::npos) {
            next = path.size();
        }
        std::string part = path.substr(pos, next - pos);
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back(part);
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = next + 1;
    }
    std::string result = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); i++) {
        if (i > 0) {
            result += '/';
        }
        result += parts[i];
    }
    if (trailing && !result.empty() && result.back() != '/') {
        result += '/';
    }
    return result;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Files.

int load_file(const char *name, void *buffer, std::size_t size, int flags)
{
    if (util_is_empty_name(name) != 0) {
        return -1;
    }
    FilePtr file(std::fopen(name, "rb"));
    if (!file) {
        return -1;
    }
    long length = util_file_length(file.get());
    if (length < 0) {
        return -1;
    }
    auto data_length = static_cast<std::size_t>(length);
    if ((flags & LOAD_FILE_SKIP_ADDRESS) != 0 && (data_length & 2) != 0) {
        if (std::fseek(file.get(), 2, SEEK_SET) != 0) {
            return -1;
        }
        data_length -= 2;
    }
    if ((flags & LOAD_FILE_REPEAT) != 0) {
        // An empty file cannot fill anything; refusing it also keeps the repeat from spinning.
        if (data_length == 0 || data_length > size) {
            return -1;
        }
    } else if (data_length != size) {
        return -1;
    }
    auto *bytes = static_cast<std::uint8_t *>(buffer);
    if (size != 0 && std::fread(bytes, 1, data_length, file.get()) != data_length) {
        return -1;
    }
    // Whole copies only: a partial last copy is not written.
    for (std::size_t at = data_length; data_length != 0 && at + data_length <= size; at += data_length) {
        std::memcpy(bytes + at, bytes, data_length);
    }
    return 0;
}

int save_file(const char *name, const void *data, std::size_t size)
{
    // Size 0 is refused before the file is touched, so an existing file is not emptied.
    if (util_is_empty_name(name) != 0 || size == 0 || data == nullptr) {
        return -1;
    }
    std::FILE *file = std::fopen(name, "wb");
    if (file == nullptr) {
        return -1;
    }
    bool ok = std::fwrite(data, size, 1, file) == 1;
    if (std::fclose(file) != 0) {
        ok = false;
    }
    return ok ? 0 : -1;
}

long util_file_length(std::FILE *file)
{
    long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) {
        return -1;
    }
    long length = std::ftell(file);
    std::fseek(file, here, SEEK_SET);
    return length;
}

int util_file_readable(const char *name)
{
    if (name == nullptr) {
        return 0;
    }
    std::FILE *file = std::fopen(name, "rb");
    if (file == nullptr) {
        return 0;
    }
    std::fclose(file);
    return 1;
}

int util_probe_file_creatable(const char *name)
{
    if (util_is_empty_name(name) != 0) {
        return -1;
    }
    if (hostfs_access(name, 0) == 0) {
        return 0;
    }
    std::FILE *file = std::fopen(name, "wb");
    if (file == nullptr) {
        return -1;
    }
    std::fclose(file);
    hostfs_unlink(name);
    return 0;
}

int util_read_line(char *buffer, std::size_t size, std::FILE *file)
{
    if (size == 0 || size > 0x7fffffff || std::fgets(buffer, static_cast<int>(size), file) == nullptr) {
        return -1;
    }
    std::size_t n = std::strlen(buffer);
    while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n')) {
        n--;
    }
    while (n > 0 && buffer[n - 1] == ' ') {
        n--;
    }
    buffer[n] = '\0';
    std::size_t lead = 0;
    while (lead < n && buffer[lead] == ' ') {
        lead++;
    }
    if (lead > 0) {
        std::memmove(buffer, buffer + lead, n - lead + 1);
        n -= lead;
    }
    return static_cast<int>(n);
}

int util_read_u32_array(std::FILE *file, std::uint32_t *values, std::size_t n)
{
    std::uint8_t quad[4];
    for (std::size_t i = 0; i < n / 4; i++) {
        if (std::fread(quad, 4, 1, file) != 1) {
            return -1;
        }
        values[i] = util_get_u32_le(quad);
    }
    return 0;
}

int util_write_u32_array(std::FILE *file, const std::uint32_t *values, std::size_t n)
{
    std::uint8_t quad[4];
    for (std::size_t i = 0; i < n / 4; i++) {
        util_put_u32_le(quad, values[i]);
        if (std::fwrite(quad, 4, 1, file) != 1) {
            return -1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Byte order.

void util_put_u32_le(std::uint8_t *bytes, std::uint32_t value)
{
    bytes[0] = static_cast<std::uint8_t>(value);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
    bytes[2] = static_cast<std::uint8_t>(value >> 16);
    bytes[3] = static_cast<std::uint8_t>(value >> 24);
}

void util_put_u32_be(std::uint8_t *bytes, std::uint32_t value)
{
    bytes[0] = static_cast<std::uint8_t>(value >> 24);
    bytes[1] = static_cast<std::uint8_t>(value >> 16);
    bytes[2] = static_cast<std::uint8_t>(value >> 8);
    bytes[3] = static_cast<std::uint8_t>(value);
}

void util_put_u16_le(std::uint8_t *bytes, std::uint16_t value)
{
    bytes[0] = static_cast<std::uint8_t>(value);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

void util_put_u16_be(std::uint8_t *bytes, std::uint16_t value)
{
    bytes[0] = static_cast<std::uint8_t>(value >> 8);
    bytes[1] = static_cast<std::uint8_t>(value);
}

std::uint32_t util_get_u32_le(const std::uint8_t *bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

std::uint16_t util_get_u16_le(const std::uint8_t *bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

// ---------------------------------------------------------------------------------------------
// Paths and names.

void util_split_path(const char *path, char **folder, char **file)
{
    char *folder_part = nullptr;
    char *file_part = nullptr;
    if (path != nullptr) {
        const char *slash = std::strrchr(path, '/');
        if (slash != nullptr) {
            std::size_t n = static_cast<std::size_t>(slash - path);
            folder_part = static_cast<char *>(heap_alloc(n + 1));
            std::memcpy(folder_part, path, n);
            folder_part[n] = '\0';
            file_part = heap_copy_string(slash + 1);
        } else {
            file_part = heap_copy_string(path);
        }
    }
    if (folder != nullptr) {
        *folder = folder_part;
    } else {
        heap_release(folder_part);
    }
    if (file != nullptr) {
        *file = file_part;
    } else {
        heap_release(file_part);
    }
}

int util_ensure_extension(char **name, const char *extension)
{
    if (extension == nullptr || *extension == '\0' || name == nullptr || *name == nullptr) {
        return 0;
    }
    if (needs_extension(*name, extension)) {
        char *joined = util_join_strings(*name, ".", extension, nullptr);
        heap_release(*name);
        *name = joined;
    }
    return 0;
}

char *util_with_extension(const char *name, const char *extension)
{
    char *copy = heap_copy_string(name);
    util_ensure_extension(&copy, extension);
    return copy;
}

int util_ensure_extension_fixed(char *buffer, const char *extension, std::size_t size)
{
    if (extension == nullptr || *extension == '\0' || buffer == nullptr) {
        return 0;
    }
    if (!needs_extension(buffer, extension)) {
        return 0;
    }
    std::size_t n = std::strlen(buffer);
    std::size_t e = std::strlen(extension);
    std::size_t needed = n + 1 + e + 1;
    if (needed > size) {
        return static_cast<int>(needed);
    }
    buffer[n] = '.';
    std::memcpy(buffer + n + 1, extension, e + 1);
    return 0;
}

char *util_find_path(const char *name, const char *path_list, int mode)
{
    if (name == nullptr) {
        return nullptr;
    }
    // Results must leave room for the host's terminator and a little slack.
    const std::size_t longest = static_cast<std::size_t>(hostfs_path_limit()) - 5;

    if (std::strchr(name, '/') != nullptr) {
        std::string full;
        if (winhost_path_is_relative(name) != 0) {
            char *cwd = hostfs_getcwd();
            if (cwd == nullptr) {
                return nullptr;
            }
            full = std::string(cwd) + "/" + name;
            heap_release(cwd);
        } else {
            full = name;
        }
        full = clean_slashes(full);
        if (full.size() > longest) {
            return nullptr;
        }
        return heap_copy_string(full.c_str());
    }

    if (path_list == nullptr) {
        return nullptr;
    }
    const char *entry = path_list;
    for (;;) {
        const char *end = std::strchr(entry, ';');
        std::size_t len = end != nullptr ? static_cast<std::size_t>(end - entry) : std::strlen(entry);
        std::string candidate(entry, len);
        if (candidate.empty() || candidate.back() != '/') {
            candidate += '/';
        }
        candidate += name;
        if (candidate.size() <= longest && hostfs_access(candidate.c_str(), mode) == 0) {
            return heap_copy_string(candidate.c_str());
        }
        if (end == nullptr) {
            break;
        }
        entry = end + 1;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// CRC-32.

std::uint32_t crc32_of_buffer(const std::uint8_t *bytes, std::size_t n)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; i++) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; k++) {
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; i++) {
        crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

int util_parse_io_address(const char *text, int *value)
{
    if (text == nullptr) {
        return -1;
    }
    std::string t(text);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) {
        t.pop_back();
    }
    std::size_t start = 0;
    while (start < t.size() && std::isspace(static_cast<unsigned char>(t[start]))) {
        ++start;
    }
    t.erase(0, start);
    bool hex = false;
    if (!t.empty() && t[0] == '$') {
        hex = true;
        t.erase(0, 1);
    } else if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        hex = true;
        t.erase(0, 2);
    }
    if (t.empty() || t.size() > 5) {
        return -1;
    }
    for (char c : t) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return -1;
        }
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            hex = true;
        }
    }
    const long v = std::strtol(t.c_str(), nullptr, hex ? 16 : 10);
    if (v < 0 || v > 0xFFFF) {
        return -1;
    }
    *value = static_cast<int>(v);
    return 0;
}

} // namespace ktr
