// CS8900a Ethernet controller (revision D): the 4 KB PacketPage reached through eight 16-bit I/O ports, the
// transmitter that hands frames to the host packet layer and the receiver that filters the frames it polls.
//
// Ports (byte offsets; even the low byte, odd the high byte of a 16-bit port):
//   0-1, 2-3    receive / transmit frame data
//   4-5         TxCMD            6-7   TxLength
//   8-9         interrupt status queue
//   10-11       PacketPage pointer (bit 15: the data ports move it on)
//   12-13, 14-15  PacketPage data at the pointer
#pragma once

#include <cstdint>

#include "core/log.h"

namespace ktr {

// Ports by byte offset (even: low byte, odd: high byte).
enum : int {
    CS8900_PORT_RXTX_DATA = 0,
    CS8900_PORT_RXTX_DATA2 = 2,
    CS8900_PORT_TXCMD = 4,
    CS8900_PORT_TXLENGTH = 6,
    CS8900_PORT_ISQ = 8,
    CS8900_PORT_PP_POINTER = 10,
    CS8900_PORT_PP_DATA = 12,
    CS8900_PORT_PP_DATA2 = 14,
};

// PacketPage addresses a program (and a test) reaches.
enum : int {
    CS8900_PP_RXCFG = 0x0102,
    CS8900_PP_RXCTL = 0x0104,
    CS8900_PP_LINECTL = 0x0112,
    CS8900_PP_SELFCTL = 0x0114,
    CS8900_PP_RXEVENT = 0x0124,
    CS8900_PP_BUSST = 0x0138,
    CS8900_PP_TXCMD = 0x0144,
    CS8900_PP_TXLENGTH = 0x0146,
    CS8900_PP_HASH = 0x0150,
    CS8900_PP_MAC = 0x0158,
};

// Allocates the PacketPage and the port shadow (zeroed) and frees them. The chip answers only while present.
void cs8900_activate(log_handle log);
void cs8900_deactivate();
bool cs8900_present();

// Chip reset: reset values, the MAC copied in, receiver and transmitter off. Nothing while not present.
void cs8900_reset();

// Port access by byte offset 0-15.
std::uint8_t cs8900_read(int offset);
void cs8900_store(int offset, std::uint8_t byte);

} // namespace ktr
