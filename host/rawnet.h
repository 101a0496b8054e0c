// Ethernet host packet layer: lists the host's network adapters, opens one for promiscuous, non-blocking
// capture through libpcap (loaded at run time) and passes whole frames to and from the Ethernet cartridge.
#pragma once

#include <cstdint>

namespace ktr {

// The operations the Ethernet chip reaches the network through. The libpcap back end is the default; a
// test installs its own table in its place.
struct tfearch_backend {
    int (*init)();
    // Starts an adapter listing; 1 or 0.
    int (*enum_open)();
    // Heap copies (heap_release) of the next adapter's name and description; 1, or 0 at the end.
    int (*next_adapter)(char **name, char **description);
    int (*enum_close)();
    // Opens the named adapter (empty: the first one); 1 or 0.
    int (*open_adapter)(const char *name);
    // Lets the open adapter go (the cartridge stopped).
    void (*close_adapter)();
    // At most *len bytes (an even capacity) into the buffer; *len becomes the frame length. 1 when a frame was
    // delivered, 0 when none was waiting. The flags are what the adapter knows of the frame.
    int (*receive)(std::uint8_t *buffer, int *len, int *hashed, int *hash_index, int *rx_ok, int *correct_mac,
                   int *broadcast, int *crc_error);
    void (*transmit)(int force, int onecoll, int inhibit_crc, int tx_pad_dis, int len, const std::uint8_t *frame);
};

// Null puts the libpcap back end back.
void tfearch_set_backend(const tfearch_backend *backend);
// The file the libpcap back end loads instead of the system's library (null: the system's); for tests.
void tfearch_set_library_name(const char *name);

// 1 when the layer can be used (the library loaded), else 0.
int tfearch_init();
int TfeEnumAdapterOpen();
int tfearch_next_adapter(char **name, char **description);
int tfearch_close_adapter_list();
int tfearch_open_adapter(const char *name);
void tfearch_close_adapter();
int tfearch_receive(std::uint8_t *buffer, int *len, int *hashed, int *hash_index, int *rx_ok, int *correct_mac,
                    int *broadcast, int *crc_error);
void tfearch_transmit(int force, int onecoll, int inhibit_crc, int tx_pad_dis, int len, const std::uint8_t *frame);

// What the chip tells the adapter. The adapter captures everything and the chip filters, so these change
// nothing; they exist so that an adapter that could filter would hear of every change.
void tfearch_pre_reset();
void tfearch_post_reset();
void tfearch_set_mac(const std::uint8_t *mac);
void tfearch_set_hashfilter(const std::uint32_t *hash_mask);
void tfearch_recv_ctl(int broadcast, int ia, int multicast, int correct, int promiscuous, int iahash);
void tfearch_line_ctl(int enable_tx, int enable_rx);

} // namespace ktr
