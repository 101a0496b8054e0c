// Host services on Linux: program path and folder, our own files, temporary files, debug output,
// external programs.
#include "host/winhost.h"

#include "host/hostlog.h"
#include "host/hostui.h"

#include <cerrno>
#include <memory>
#include <dirent.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawnp, so started programs get this process's environment.
extern char **environ;

namespace ktr {

namespace {

// Many functions here return c_str() of these strings. Such a pointer holds only until its string
// is next assigned or cleared, so callers that keep a path must copy it.
struct HostState {
    std::string program_path;      // argv[0]
    std::string start_folder;      // current folder at start-up
    std::string program_name;      // computed once
    std::string program_folder;    // computed once
    std::string folder_override;   // tests
    std::string user_folder;       // computed per program folder
    std::string data_folder;       // computed per call (the environment decides)
    std::string sysfile_path;      // computed once
    bool have_program_name = false;
    bool have_program_folder = false;
    bool have_sysfile_path = false;
    winhost_debug_sink debug_sink = nullptr;
    void *debug_context = nullptr;
};

// Built on the first call, so it does not depend on the order in which static objects are
// initialised.
HostState &host()
{
    static HostState state;
    return state;
}

// getcwd reports ERANGE when the buffer is too small, and the buffer then doubles: 256, 512, 1024
// and so on. Any other error, such as a deleted current folder, gives ".".
std::string current_folder()
{
    std::string buffer(256, '\0');
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr) {
            // Cuts off the unused zero bytes, which would otherwise count as part of the string.
            buffer.resize(std::strlen(buffer.c_str()));
            return buffer;
        }
        if (errno != ERANGE) {
            return ".";
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string folder_of_executable()
{
    std::string buffer(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n > 0) {
        // readlink writes no terminator; its result is the only sign of the length.
        buffer.resize(static_cast<std::size_t>(n));
        auto slash = buffer.rfind('/');
        if (slash != std::string::npos) {
            // For a program directly under the root, the part before the slash is empty, so "/" is
            // returned itself.
            return slash == 0 ? std::string("/") : buffer.substr(0, slash);
        }
    }
    return current_folder();
}

// Creates every missing folder of the path (mode 0700 for our own config folder).
bool make_folders(const std::string &path)
{
    // Each prefix that ends before a slash, and then the whole path, is created in turn: "/a/b"
    // gives "/a", then "/a/b". Starting at 1 skips the leading slash.
    for (std::size_t pos = 1; pos <= path.size(); pos++) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            // EEXIST is the usual case for the upper folders and not a failure.
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    return true;
}

// The result is the caller's and is released with std::free, as uistr_free_system does.
char *copy_text(const std::string &text)
{
    return hostlog_copy_text(text.c_str());
}

std::string temp_folder()
{
    const char *dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    if (dir != nullptr && *dir != '\0') {
        return dir;
    }
    return "/tmp";
}

// mkstemp in the temporary folder; the descriptor, or -1. The name goes to *name.
int make_temp_file(std::string *name)
{
    // mkstemp overwrites the X's in place, so it needs a writable string of its own. It also
    // creates and opens the file, so no other process can take the name in between.
    std::string tmpl = temp_folder() + "/ktr-XXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd >= 0) {
        *name = tmpl;
    }
    return fd;
}

} // namespace

int winhost_startup(int *argc, char **argv)
{
    HostState &h = host();
    h.program_path = (argc != nullptr && *argc > 0 && argv != nullptr && argv[0] != nullptr) ? argv[0] : "";
    h.start_folder = current_folder();
    return 0;
}

// Dropping the have_ flags makes the next calls compute their values again. The folder override
// and the debug sink are left in place. Pointers returned earlier must not be used after this.
void winhost_shutdown()
{
    HostState &h = host();
    h.program_path.clear();
    h.start_folder.clear();
    h.program_name.clear();
    h.program_folder.clear();
    h.user_folder.clear();
    h.sysfile_path.clear();
    h.data_folder.clear();
    h.have_program_name = false;
    h.have_program_folder = false;
    h.have_sysfile_path = false;
}

const char *winhost_program_name()
{
    HostState &h = host();
    if (!h.have_program_name) {
        std::string path = h.program_path;
        if (path.empty()) {
            // Not started through winhost_startup: ask the kernel for the executable.
            std::string exe(4096, '\0');
            ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
            path = n > 0 ? exe.substr(0, static_cast<std::size_t>(n)) : std::string("ktr");
        }
        auto slash = path.rfind('/');
        std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
        // Cuts at the first dot, not the last: "/usr/bin/ktr.test.bin" gives "ktr".
        auto dot = file.find('.');
        h.program_name = dot == std::string::npos ? file : file.substr(0, dot);
        h.have_program_name = true;
    }
    return h.program_name.c_str();
}

const char *winhost_program_folder()
{
    HostState &h = host();
    // The override is kept apart from the computed folder, so setting it back to null or empty
    // brings the real one back.
    if (!h.folder_override.empty()) {
        return h.folder_override.c_str();
    }
    if (!h.have_program_folder) {
        h.program_folder = folder_of_executable();
        h.have_program_folder = true;
    }
    return h.program_folder.c_str();
}

void winhost_set_program_folder(const char *folder)
{
    HostState &h = host();
    h.folder_override = folder != nullptr ? folder : "";
    // Callers append "/" and a name, so trailing slashes go: "/opt/ktr//" becomes "/opt/ktr". A
    // lone "/" stays.
    while (h.folder_override.size() > 1 && h.folder_override.back() == '/') {
        h.folder_override.pop_back();
    }
    // The system file path contains the program folder and must be built again. The user folder
    // needs no flag, as it is worked out at every call.
    h.have_sysfile_path = false;
}

namespace {

// $XDG_<kind>_HOME (an absolute path), else ~/<fallback>; then "/ktr".
std::string xdg_folder(const char *variable, const char *fallback)
{
    const char *xdg = std::getenv(variable);
    // A relative value is ignored, as it would name a different place whenever the current folder
    // changes.
    if (xdg != nullptr && *xdg == '/') {
        return std::string(xdg) + "/ktr";
    }
    const char *home = std::getenv("HOME");
    // Without a usable HOME the result is relative to the current folder.
    return std::string(home != nullptr && *home != '\0' ? home : ".") + "/" + fallback + "/ktr";
}

} // namespace

const char *winhost_user_file_folder()
{
    HostState &h = host();
    // A settings file beside the program keeps the whole installation in one folder (a copy on a
    // stick); otherwise the user's own files live apart from the program, so a rebuild never
    // touches them.
    const std::string folder = winhost_program_folder();
    struct stat st {};
    // Checked at every call, so a zelk.ini that appears or goes away switches the folder for later
    // calls. A directory of that name does not count.
    if (stat((folder + "/zelk.ini").c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        h.user_folder = folder;
        return h.user_folder.c_str();
    }
    h.user_folder = xdg_folder("XDG_CONFIG_HOME", ".config");
    // The result is not needed here: if the folder cannot be made, opening a file in it fails and
    // the caller sees that.
    make_folders(h.user_folder);
    return h.user_folder.c_str();
}

// Unlike the settings folder, this one is only named, not created. The environment is read each
// time, and the pointer holds until the next call.
const char *winhost_user_data_folder()
{
    HostState &h = host();
    h.data_folder = xdg_folder("XDG_DATA_HOME", ".local/share");
    return h.data_folder.c_str();
}

char *winhost_default_settings_path()
{
    return copy_text(std::string(winhost_user_file_folder()) + "/zelk.ini");
}

std::FILE *winhost_open_default_log()
{
    std::string name = std::string(winhost_user_file_folder()) + "/zelk.log";
    // Mode "w" empties the log of the previous run. The result is null when the file cannot be
    // opened.
    return std::fopen(name.c_str(), "w");
}

char *winhost_default_fliplist_name(const char *machine_name)
{
    // A machine name "C64" gives "fliplist-C64.zfl"; null gives "fliplist-.zfl".
    return copy_text(std::string(winhost_user_file_folder()) + "/fliplist-" + (machine_name ? machine_name : "") +
                     ".zfl");
}

int winhost_copy_path(char **slot, const char *path)
{
    *slot = copy_text(path != nullptr ? path : "");
    return 0;
}

int winhost_is_real_drive_name(const char *name)
{
    return name != nullptr && std::strcmp(name, "/dev/cbm") == 0 ? 1 : 0;
}

void winhost_after_compressed_write() {}

int winhost_release_free_memory()
{
#if defined(__GLIBC__)
    // malloc_trim returns 1 when it gave memory back to the system and 0 when there was none to
    // give; other C libraries get 0 below.
    return malloc_trim(0);
#else
    return 0;
#endif
}

// entry points into name, so a returned entry is valid only until the next winhost_readdir or
// winhost_closedir on the same listing.
struct winhost_dir {
    DIR *handle = nullptr;
    std::string name;
    winhost_dir_entry entry{};
};

winhost_dir *winhost_opendir(const char *folder)
{
    // Null becomes an empty path, which opendir refuses, so the caller gets null as for a missing
    // folder.
    DIR *d = opendir(folder != nullptr ? folder : "");
    if (d == nullptr) {
        return nullptr;
    }
    auto listing = std::make_unique<winhost_dir>();
    listing->handle = d;
    return listing.release();
}

const winhost_dir_entry *winhost_readdir(winhost_dir *listing)
{
    if (listing == nullptr) {
        return nullptr;
    }
    dirent *e = readdir(listing->handle);
    // The end of the folder and a read error both give null. "." and ".." are not filtered out.
    if (e == nullptr) {
        return nullptr;
    }
    // The name is copied first because the entry then takes its address and length, and readdir
    // may reuse its own buffer.
    listing->name = e->d_name;
    listing->entry = {listing->name.c_str(), listing->name.size()};
    return &listing->entry;
}

void winhost_closedir(winhost_dir *listing)
{
    std::unique_ptr<winhost_dir> owned(listing);
    if (owned) {
        closedir(owned->handle);
    }
}

// No conversion takes place, but a copy is still made so that the caller can free the result
// without asking whether it changed.
char *uistr_to_system(const char *text)
{
    return text != nullptr ? copy_text(text) : nullptr;
}

char *uistr_from_system(const char *text)
{
    return text != nullptr ? copy_text(text) : nullptr;
}

void uistr_free_system(char *text)
{
    std::free(text);
}

void uistr_free_from_system(char *text)
{
    std::free(text);
}

std::size_t uistr_copy_n(char *destination, const char *source, std::size_t n)
{
    std::strncpy(destination, source != nullptr ? source : "", n);
    // When the source has n or more characters, strncpy writes no terminator: "abcdef" with n 4
    // leaves "abcd" and returns 4. strnlen therefore stops at n. A result equal to n tells the
    // caller that the text is not terminated.
    return strnlen(destination, n);
}

std::size_t uistr_copy_n_to_system(char *destination, const char *source, std::size_t n)
{
    return uistr_copy_n(destination, source, n);
}

const char *winhost_default_sysfile_path(const char *machine_name)
{
    HostState &h = host();
    // The machine name matters only when the path is built. Later calls return the same path
    // whatever name they pass, until winhost_set_program_folder or winhost_shutdown drops it.
    if (!h.have_sysfile_path) {
        const std::string machine = machine_name != nullptr ? machine_name : "";
        h.sysfile_path.clear();
        // The program's own folders first, then the user's: ROMs a user adds survive a rebuild.
        for (const std::string &folder : {std::string(winhost_program_folder()), std::string(winhost_user_data_folder())}) {
            if (!h.sysfile_path.empty()) {
                h.sysfile_path += ';';
            }
            // For the folder "/opt/ktr" and the machine "C64" this adds
            // "/opt/ktr/C64;/opt/ktr/DRIVES;/opt/ktr/PRINTER". The order is the search order.
            h.sysfile_path += folder + "/" + machine + ";" + folder + "/DRIVES;" + folder + "/PRINTER";
        }
        h.have_sysfile_path = true;
    }
    return h.sysfile_path.c_str();
}

char *winhost_backup_name(const char *name)
{
    char *copy = hostlog_copy_text(name);
    std::size_t n = std::strlen(copy);
    if (n > 0) {
        // The last character is replaced, not added to, so the copy needs no extra room:
        // "disk.d64" becomes "disk.d6~". An empty name stays empty.
        copy[n - 1] = '~';
    }
    return copy;
}

int winhost_path_is_relative(const char *name)
{
    // Null counts as not relative, so 0 does not prove that there is a path.
    if (name == nullptr || name[0] == '/') {
        return 0;
    }
    return 1;
}

int winhost_is_gzip_name(const char *name)
{
    if (name == nullptr) {
        return 0;
    }
    std::size_t n = std::strlen(name);
    // Handles ASCII letters only, so the result does not depend on the locale.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (n >= 3 && name[n - 3] == '.' && lower(name[n - 2]) == 'g' && lower(name[n - 1]) == 'z') {
        return 1;
    }
    if (n >= 2 && name[n - 2] == '.' && lower(name[n - 1]) == 'z') {
        return 1;
    }
    // Any three-character extension ending in z counts as well, such as ".tgz" or ".d6z". The
    // length tests come first so that no index falls before the start of the name.
    if (n >= 4 && name[n - 4] == '.' && lower(name[n - 1]) == 'z') {
        return 1;
    }
    return 0;
}

char *winhost_temp_name()
{
    std::string name;
    int fd = make_temp_file(&name);
    if (fd < 0) {
        return nullptr;
    }
    // Only the name is wanted, but the empty file stays on disk to reserve it; removing it is up
    // to the caller.
    close(fd);
    return copy_text(name);
}

std::FILE *winhost_open_temp_file(char **name, const char *mode)
{
    std::string temp;
    int fd = make_temp_file(&temp);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE *f = fdopen(fd, mode);
    // On success the stream owns the descriptor. On failure it is still ours, so both the
    // descriptor and the new file are cleaned up here.
    if (f == nullptr) {
        close(fd);
        unlink(temp.c_str());
        return nullptr;
    }
    if (name != nullptr) {
        *name = copy_text(temp);
    }
    return f;
}

// A plain copy is enough: winhost_run_redirected hands its arguments over as an array with no
// shell between, so spaces and quotes need no escaping.
char *winhost_quote(const char *text)
{
    return hostlog_copy_text(text);
}

char *winhost_quote_path(const char *path)
{
    return winhost_quote(path);
}

// Waits for the program to end and returns its exit code, 0 to 255, or -1 when it could not be
// started or a signal ended it. args must end with a null pointer. A null output_name leaves
// standard output alone; one that points to null or an empty string asks for a temporary file,
// whose name is passed back through it.
int winhost_run_redirected(const char *program, const char *const *args, char **output_name,
                           const char *error_file)
{
    if (program == nullptr || args == nullptr) {
        return -1;
    }
    int out_fd = -1;
    int err_fd = -1;
    std::string out_name;
    bool made_temp = false;

    if (output_name != nullptr) {
        if (*output_name == nullptr || **output_name == '\0') {
            out_fd = make_temp_file(&out_name);
            made_temp = true;
        } else {
            out_name = *output_name;
            // The child needs only the copies made by dup2, which do not carry the close-on-exec
            // flag; this descriptor itself closes when the program starts.
            out_fd = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        }
        if (out_fd < 0) {
            hostlog_write("open(\"%s\") failed: %s.", out_name.empty() ? "<temporary>" : out_name.c_str(),
                              std::strerror(errno));
            return -1;
        }
    }
    if (error_file != nullptr) {
        err_fd = open(error_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (err_fd < 0) {
            hostlog_write("open(\"%s\") failed: %s.", error_file, std::strerror(errno));
            if (out_fd >= 0) {
                close(out_fd);
                // Only a file made here is removed; one the caller named stays.
                if (made_temp) {
                    unlink(out_name.c_str());
                }
            }
            return -1;
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    }
    if (err_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    }
    pid_t pid = 0;
    // posix_spawnp wants char *const *; it does not change the strings.
    int rc = posix_spawnp(&pid, program, &actions, nullptr, const_cast<char *const *>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies by now, so ours are closed whether or not the start succeeded.
    if (out_fd >= 0) {
        close(out_fd);
    }
    if (err_fd >= 0) {
        close(err_fd);
    }
    // Done before rc is looked at: even when the program did not start, the caller learns the name
    // and can remove the file. The old value is freed, so it must be null or come from malloc.
    if (made_temp && output_name != nullptr) {
        std::free(*output_name);
        *output_name = copy_text(out_name);
    }
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    // A signal can interrupt the wait. Giving up then would lose the exit code and leave the child
    // unreaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return -1;
}

int winhost_debug_output(const char *prefix, const char *text)
{
    // Prefix "VDC" and text "ready" give "*** VDC ready" and a line end. The sink gets the line
    // end too, and must copy the text if it keeps it.
    std::string line = "*** ";
    line += prefix != nullptr ? prefix : "";
    line += ' ';
    line += text != nullptr ? text : "";
    line += '\n';
    HostState &h = host();
    if (h.debug_sink != nullptr) {
        h.debug_sink(line.c_str(), h.debug_context);
    } else {
        std::fputs(line.c_str(), stderr);
    }
    return 0;
}

// A null sink sends the output back to stderr.
void winhost_set_debug_sink(winhost_debug_sink sink, void *context)
{
    HostState &h = host();
    h.debug_sink = sink;
    h.debug_context = context;
}

namespace {
// These two stand outside HostState, so winhost_shutdown does not reset them.
void (*error_box)(const char *text) = nullptr;
const char *(*text_translator)(const char *text) = nullptr;
} // namespace

void winhost_set_text_translator(const char *(*translate)(const char *text))
{
    text_translator = translate;
}

const char *winhost_translate(const char *text)
{
    return text != nullptr && text_translator != nullptr ? text_translator(text) : text;
}

void winhost_set_error_box(void (*show)(const char *text))
{
    error_box = show;
}

void winhost_startup_error(const char *format, ...)
{
    // The arguments are read according to the translated format, so a translation must keep the
    // same conversions in the same order.
    const char *shown = winhost_translate(format);
    std::va_list args;
    va_start(args, format);
    // The first pass only measures. It uses up the argument list, so va_start runs again before
    // the second pass writes.
    const int n = std::vsnprintf(nullptr, 0, shown, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) {
        va_start(args, format);
        // The extra byte is for the terminator, which lands on the string's own closing zero.
        std::vsnprintf(text.data(), text.size() + 1, shown, args);
        va_end(args);
    }
    if (error_box != nullptr) {
        // The box writes the text to the default log as well.
        error_box(text.c_str());
    } else {
        // No window system yet: the default log (and with it the debug output) is what the user sees.
        hostlog_write("%s", text.c_str());
    }
}

} // namespace ktr
