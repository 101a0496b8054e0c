// Ethernet host packet layer over libpcap, whose entry points are looked up with dlopen/dlsym so that the
// program runs (without Ethernet) where the library is not installed.
#include "host/rawnet.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/time.h>

#include "host/hostlog.h"

namespace ktr {

namespace {

// The parts of libpcap's records this layer reads; their layout is the library's stable interface.
struct pcap_handle;
// A node of the linked list that findalldevs builds. The library owns the nodes and their strings,
// so the list goes back through freealldevs and nothing may point into it afterwards.
struct pcap_adapter {
    pcap_adapter *next;
    char *name;
    char *description;
    void *addresses;
    std::uint32_t flags;
};
// caplen counts the bytes captured and present in memory, len the frame's length on the wire.
// Copying must go by caplen, which is smaller for a frame cut at the snapshot length.
struct pcap_packet_header {
    timeval ts;
    std::uint32_t caplen;
    std::uint32_t len;
};
using pcap_handler_fn = void (*)(unsigned char *user, const pcap_packet_header *header, const unsigned char *bytes);

// libpcap writes its messages into a buffer the caller supplies and expects room for 256 bytes; a
// smaller one could be overrun.
constexpr int PCAP_ERROR_TEXT_SIZE = 256;
constexpr int DATALINK_ETHERNET = 1;
// Upper limit on the bytes captured per frame; a full-sized Ethernet frame of 1514 bytes without
// its CRC fits whole.
constexpr int SNAPSHOT_LENGTH = 1700;
constexpr int READ_TIMEOUT_MS = 20;
// Shortest frame on the wire without its CRC; the adapter pads shorter ones.
constexpr int MIN_FRAME = 60;

// A non-null handle marks the library as loaded. After a successful load each pointer except close
// is set, so the other functions call them without checking.
struct pcap_library {
    void *handle = nullptr;
    pcap_handle *(*open_live)(const char *, int, int, int, char *) = nullptr;
    int (*dispatch)(pcap_handle *, int, pcap_handler_fn, unsigned char *) = nullptr;
    int (*setnonblock)(pcap_handle *, int, char *) = nullptr;
    int (*findalldevs)(pcap_adapter **, char *) = nullptr;
    void (*freealldevs)(pcap_adapter *) = nullptr;
    int (*sendpacket)(pcap_handle *, const unsigned char *, int) = nullptr;
    int (*datalink)(pcap_handle *) = nullptr;
    // Not needed to work: without it an adapter stays open until the program ends.
    void (*close)(pcap_handle *) = nullptr;
};

// State shared by the libpcap functions below. cursor points into the adapters list, so the two
// are cleared together; capture is independent of the list and outlives it.
struct pcap_state {
    pcap_library lib;
    std::string library_override;
    pcap_adapter *adapters = nullptr;
    pcap_adapter *cursor = nullptr;
    pcap_handle *capture = nullptr;
    char error_text[PCAP_ERROR_TEXT_SIZE] = {};
};
pcap_state pc;

// F is deduced as the function type of the slot, so the result of dlsym is cast to exactly the
// signature declared in pcap_library.
template <typename F>
bool look_up(F *&slot, const char *name)
{
    slot = reinterpret_cast<F *>(dlsym(pc.lib.handle, name));
    if (slot == nullptr) {
        hostlog_write("TFEARCH: dlsym %s failed!", name);
        return false;
    }
    return true;
}

void unload_library()
{
    if (pc.lib.handle != nullptr && dlclose(pc.lib.handle) != 0) {
        hostlog_write("TFEARCH: dlclose libpcap failed!");
    }
    // Resetting the whole record drops the function pointers together with the handle, so none is
    // left pointing into an unloaded library and the next load starts afresh.
    pc.lib = pcap_library{};
}

bool load_library()
{
    if (pc.lib.handle != nullptr) {
        return true;
    }
    // A library set by name is the only one tried: if it cannot be loaded, the system's names are
    // not used instead.
    if (!pc.library_override.empty()) {
        pc.lib.handle = dlopen(pc.library_override.c_str(), RTLD_NOW | RTLD_LOCAL);
    } else {
        for (const char *name : {"libpcap.so.0.8", "libpcap.so"}) {
            pc.lib.handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (pc.lib.handle != nullptr) {
                break;
            }
        }
    }
    if (pc.lib.handle == nullptr) {
        hostlog_write("TFEARCH: dlopen libpcap failed!");
        return false;
    }
    // The chain stops at the first missing function, so only that one is logged. A partly filled
    // table is never kept: unloading clears the pointers already found.
    const bool all = look_up(pc.lib.open_live, "pcap_open_live") && look_up(pc.lib.dispatch, "pcap_dispatch") &&
                     look_up(pc.lib.setnonblock, "pcap_setnonblock") &&
                     look_up(pc.lib.findalldevs, "pcap_findalldevs") &&
                     look_up(pc.lib.freealldevs, "pcap_freealldevs") &&
                     look_up(pc.lib.sendpacket, "pcap_sendpacket") && look_up(pc.lib.datalink, "pcap_datalink");
    if (!all) {
        unload_library();
        return false;
    }
    // Looked up directly and not through look_up, so its absence is neither logged nor a reason to
    // refuse the library.
    pc.lib.close = reinterpret_cast<void (*)(pcap_handle *)>(dlsym(pc.lib.handle, "pcap_close"));
    return true;
}

void free_list()
{
    if (pc.adapters != nullptr && pc.lib.freealldevs != nullptr) {
        pc.lib.freealldevs(pc.adapters);
    }
    pc.adapters = nullptr;
    pc.cursor = nullptr;
}

int pcap_init()
{
    return load_library() ? 1 : 0;
}

int pcap_enum_open()
{
    if (!load_library()) {
        return 0;
    }
    // A listing still open is released first, since findalldevs overwrites the only pointer to it.
    // This must follow load_library, which provides the functions.
    free_list();
    if (pc.lib.findalldevs(&pc.adapters, pc.error_text) == -1) {
        pc.adapters = nullptr;
        hostlog_write("TFEARCH: ERROR in TfeEnumAdapterOpen: pcap_findalldevs: '%s'", pc.error_text);
        return 0;
    }
    if (pc.adapters == nullptr) {
        hostlog_write("TFEARCH: ERROR in TfeEnumAdapterOpen, finding all pcap devices - Do we have the "
                      "necessary privilege rights?");
        return 0;
    }
    pc.cursor = pc.adapters;
    return 1;
}

int pcap_next_adapter(char **name, char **description)
{
    // True after the last adapter and also when no listing is open, because free_list clears the
    // cursor.
    if (pc.cursor == nullptr) {
        return 0;
    }
    *name = hostlog_copy_text(pc.cursor->name != nullptr ? pc.cursor->name : "");
    *description = hostlog_copy_text(pc.cursor->description != nullptr ? pc.cursor->description : "");
    pc.cursor = pc.cursor->next;
    return 1;
}

int pcap_enum_close()
{
    free_list();
    return 1;
}

void pcap_close_adapter()
{
    if (pc.capture != nullptr && pc.lib.close != nullptr) {
        pc.lib.close(pc.capture);
    }
    pc.capture = nullptr;
}

// Opening makes a listing of its own, so it ends any enumeration in progress. Every path out
// releases that list.
int pcap_open(const char *name)
{
    if (!pcap_enum_open()) {
        return 0;
    }
    pcap_adapter *chosen = pc.adapters;
    if (name != nullptr && name[0] != '\0') {
        chosen = nullptr;
        for (pcap_adapter *a = pc.adapters; a != nullptr; a = a->next) {
            if (a->name != nullptr && std::strcmp(a->name, name) == 0) {
                chosen = a;
                break;
            }
        }
        // Capturing promiscuously on a network the user did not name is never a fallback.
        if (chosen == nullptr) {
            std::string found;
            for (pcap_adapter *a = pc.adapters; a != nullptr; a = a->next) {
                found += found.empty() ? "" : ", ";
                found += a->name != nullptr ? a->name : "";
            }
            hostlog_write("TFEARCH: ERROR: no adapter named '%s'; adapters found: %s", name, found.c_str());
            free_list();
            return 0;
        }
    }
    // The earlier capture is closed only once an adapter has been chosen: an unknown name leaves
    // it running, while a failure from here on leaves no adapter open.
    pcap_close_adapter();
    // chosen points into the adapter list, so the list must stay until this call is over. The
    // third argument, 1, asks for promiscuous mode.
    pc.capture = pc.lib.open_live(chosen->name, SNAPSHOT_LENGTH, 1, READ_TIMEOUT_MS, pc.error_text);
    if (pc.capture == nullptr) {
        hostlog_write("TFEARCH: ERROR opening adapter: '%s'", pc.error_text);
        free_list();
        return 0;
    }
    if (pc.lib.setnonblock(pc.capture, 1, pc.error_text) < 0) {
        hostlog_write("TFEARCH: WARNING: Setting PCAP to non-blocking failed: '%s'", pc.error_text);
    }
    if (pc.lib.datalink(pc.capture) != DATALINK_ETHERNET) {
        hostlog_write("TFEARCH: ERROR: TFE works only on Ethernet networks.");
        pcap_close_adapter();
        free_list();
        return 0;
    }
    free_list();
    return 1;
}

struct receive_target {
    std::uint8_t *buffer;
    int capacity;
    int length;
};

// Called by dispatch while pcap_receive waits for it, so the target may live on that function's
// stack. The copy is cut to the capacity given.
void copy_packet(unsigned char *user, const pcap_packet_header *header, const unsigned char *bytes)
{
    auto *t = reinterpret_cast<receive_target *>(user);
    t->length = std::min(static_cast<int>(header->caplen), t->capacity);
    std::memcpy(t->buffer, bytes, static_cast<std::size_t>(t->length));
}

int pcap_receive(std::uint8_t *buffer, int *len, int *hashed, int *hash_index, int *rx_ok, int *correct_mac,
                 int *broadcast, int *crc_error)
{
    // An even capacity guarantees room for the padding byte below: with 1518, a frame of 61 bytes
    // gets buffer[61] = 0 and length 62, and a longer frame is cut to 1518, which needs no
    // padding.
    if (pc.capture == nullptr || (*len & 1) != 0) {
        return 0;
    }
    receive_target t{buffer, *len, 0};
    // Takes at most one frame per call. No frame waiting (0) and an error (negative) look the same
    // to the caller.
    if (pc.lib.dispatch(pc.capture, 1, copy_packet, reinterpret_cast<unsigned char *>(&t)) <= 0) {
        return 0;
    }
    // The chip reads frames by words: an odd frame gets a zero byte, never what an earlier frame left.
    if ((t.length & 1) != 0) {
        buffer[t.length++] = 0;
    }
    *len = t.length;
    *hashed = 0;
    *hash_index = 0;
    *rx_ok = 1;
    *correct_mac = 0;
    *broadcast = 0;
    *crc_error = 0;
    return 1;
}

void pcap_transmit(int, int, int, int tx_pad_dis, int len, const std::uint8_t *frame)
{
    if (pc.capture == nullptr || len <= 0) {
        return;
    }
    // Without pad-disable the chip pads a short frame with zeros, as the wire needs.
    std::uint8_t padded[MIN_FRAME] = {};
    const unsigned char *out = frame;
    // A 42-byte frame goes out as 60 bytes, the last 18 zero. The copy keeps the caller's frame
    // unchanged and avoids reading past its end.
    if (!tx_pad_dis && len < MIN_FRAME) {
        std::memcpy(padded, frame, static_cast<std::size_t>(len));
        out = padded;
        len = MIN_FRAME;
    }
    if (pc.lib.sendpacket(pc.capture, out, len) == -1) {
        hostlog_write("TFEARCH: WARNING! Could not send packet!");
    }
}

// The entries are matched by position to tfearch_backend; several share a signature, so swapped
// ones would still compile.
const tfearch_backend pcap_backend = {
    pcap_init, pcap_enum_open, pcap_next_adapter, pcap_enum_close, pcap_open, pcap_close_adapter,
    pcap_receive, pcap_transmit,
};

const tfearch_backend *backend = &pcap_backend;

} // namespace

void tfearch_set_backend(const tfearch_backend *b)
{
    // backend is never null, which is why the forwarding functions below call through it
    // unchecked.
    backend = b != nullptr ? b : &pcap_backend;
}

void tfearch_set_library_name(const char *name)
{
    // The capture and the list must go first, as releasing them needs functions of the library
    // about to be unloaded. The new name takes effect at the next load.
    pcap_close_adapter();
    free_list();
    unload_library();
    pc.library_override = name != nullptr ? name : "";
}

int tfearch_init()
{
    return backend->init();
}

int TfeEnumAdapterOpen()
{
    return backend->enum_open();
}

int tfearch_next_adapter(char **name, char **description)
{
    return backend->next_adapter(name, description);
}

int tfearch_close_adapter_list()
{
    return backend->enum_close();
}

int tfearch_open_adapter(const char *name)
{
    return backend->open_adapter(name);
}

void tfearch_close_adapter()
{
    backend->close_adapter();
}

int tfearch_receive(std::uint8_t *buffer, int *len, int *hashed, int *hash_index, int *rx_ok, int *correct_mac,
                    int *broadcast, int *crc_error)
{
    return backend->receive(buffer, len, hashed, hash_index, rx_ok, correct_mac, broadcast, crc_error);
}

void tfearch_transmit(int force, int onecoll, int inhibit_crc, int tx_pad_dis, int len, const std::uint8_t *frame)
{
    backend->transmit(force, onecoll, inhibit_crc, tx_pad_dis, len, frame);
}

// These notifications do not pass through the backend table, so a replacement back end does not
// receive them either.
void tfearch_pre_reset() {}
void tfearch_post_reset() {}
void tfearch_set_mac(const std::uint8_t *) {}
void tfearch_set_hashfilter(const std::uint32_t *) {}
void tfearch_recv_ctl(int, int, int, int, int, int) {}
void tfearch_line_ctl(int, int) {}

} // namespace ktr
