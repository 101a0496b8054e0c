// CS8900a Ethernet controller: PacketPage registers with their read and write rules, the auto-incrementing
// PacketPage pointer, frame transmission and the receive filter (own address, broadcast, hash filter).
#include "cart/cs8900.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/util.h"
#include "host/rawnet.h"

namespace ktr {

namespace {

// Models the chip as a 4 KB register page, a transmit state machine and a one-frame receive
// buffer, all kept in cs. A register port becomes a page address in port_address(); reads then go
// through read_rule(), stores through put_rule() and, if accepted, write_effects(). Sending needs
// TxCMD, TxLength, a read of BusST's high byte with its ready bit set and then the data bytes, in
// that order. Receiving is driven by reads of RxEvent, which poll the host and leave one accepted
// frame for the data ports. cs8900_activate() must run before the ports respond, and
// cs8900_reset() then loads the register values.
constexpr int PP_SIZE = 0x1000;
// Both frame areas hold this length: a received frame from $0404 ends before $09F2, below the
// transmit area, and one to send from $0A00 ends before $0FEE, inside the page.
constexpr int MAX_FRAME = 1518;
constexpr int PP_ISQ = 0x0120;
constexpr int PP_RX_STATUS = 0x0400;
constexpr int PP_RX_LENGTH = 0x0402;
constexpr int PP_RX_FRAME = 0x0404;
constexpr int PP_TX_FRAME = 0x0A00;

constexpr std::uint16_t BUSST_TXBIDERR = 0x0080;
constexpr std::uint16_t BUSST_RDY4TXNOW = 0x0100;
constexpr std::uint16_t TXCMD_INHIBIT_CRC = 0x1000;

// RxEvent bits.
constexpr std::uint16_t RXEVENT_BASE = 0x0004;
constexpr std::uint16_t RXEVENT_HASHED = 0x0040;
constexpr std::uint16_t RXEVENT_RXOK = 0x0100;
constexpr std::uint16_t RXEVENT_MULTICAST = 0x0200;
constexpr std::uint16_t RXEVENT_INDIVIDUAL = 0x0400;
constexpr std::uint16_t RXEVENT_BROADCAST = 0x0800;
constexpr std::uint16_t RXEVENT_RUNT = 0x2000;
constexpr std::uint16_t RXEVENT_EXTRA = 0x4000;

// TX_COMMAND follows a TxCMD store, TX_LENGTH an accepted length, and TX_DATA the read that sees
// the ready bit. Data bytes are taken in TX_DATA alone.
enum tx_state : int { TX_IDLE = 0, TX_COMMAND = 1, TX_LENGTH = 2, TX_DATA = 3 };

struct reset_value {
    int address;
    std::uint16_t value;
};
constexpr reset_value reset_values[] = {
    {0x0000, 0x630E}, {0x0002, 0x0900}, {0x0020, 0x0300}, {0x0022, 0x0004}, {0x0024, 0x0003},
    {0x0102, 0x0003}, {0x0104, 0x0005}, {0x0106, 0x0007}, {0x0108, 0x0009}, {0x010A, 0x000B},
    {0x0112, 0x0013}, {0x0114, 0x0015}, {0x0116, 0x0017}, {0x0118, 0x0019}, {0x0120, 0x0000},
    {0x0124, 0x0004}, {0x0128, 0x0008}, {0x012C, 0x000C}, {0x0130, 0x0010}, {0x0132, 0x0012},
    {0x0134, 0x0014}, {0x0136, 0x0896}, {0x0138, 0x0018}, {0x013C, 0x001C}, {0x0144, 0x0009},
    {0x0146, 0x0000},
};

// An empty pp means the chip is not present. The MAC and the hash filter are kept apart from the
// page in the form the host layer is handed.
struct cs8900_state {
    // Holds the last word per port, because a store brings one byte and the register rules work on
    // whole words.
    std::vector<std::uint8_t> shadow;
    std::vector<std::uint8_t> pp;
    std::uint16_t pointer = 0;
    std::array<std::uint8_t, 6> mac{};
    std::array<std::uint32_t, 2> hash{};
    std::uint16_t last_rxctl = 0;
    int ia_hash = 0, promiscuous = 0, rx_ok = 0, multicast = 0, individual = 0, broadcast = 0;
    int rx_on = 0;
    int tx_on = 0;
    bool frame_available = false;
    int rx_pointer = 0;
    // Bytes read so far, including the four of status and length that come before the frame data.
    int rx_count = 0;
    int rx_length = 0;
    int poll_mask = 3;
    int tx_state = TX_IDLE;
    int tx_pointer = 0;
    int tx_count = 0;
    int tx_length = 0;
    log_handle log = LOG_DEFAULT;
};
cs8900_state cs;

// Words are little-endian. The mask drops bit 0 and wraps at 4 KB, so $0125 and $1124 both reach
// $0124.
std::uint16_t get_word(int address)
{
    address &= PP_SIZE - 2;
    return static_cast<std::uint16_t>(cs.pp[address] | cs.pp[address + 1] << 8);
}

void set_word(int address, std::uint16_t value)
{
    address &= PP_SIZE - 2;
    cs.pp[address] = static_cast<std::uint8_t>(value);
    cs.pp[address + 1] = static_cast<std::uint8_t>(value >> 8);
}

void set_busst(std::uint16_t bits, bool on)
{
    const std::uint16_t v = get_word(CS8900_PP_BUSST);
    set_word(CS8900_PP_BUSST, static_cast<std::uint16_t>(on ? v | bits : v & ~bits));
}

const char *on_off(int v)
{
    return v ? "on" : "off";
}

// Also used to abandon a frame in progress: even with an unchanged value the state goes back to
// idle and both bid bits are cleared.
void set_transmitter(int on)
{
    cs.tx_on = on;
    cs.tx_state = TX_IDLE;
    set_busst(BUSST_TXBIDERR | BUSST_RDY4TXNOW, false);
}

// Drops a frame not yet read and rearms poll_mask, so the next RxEvent read polls whichever byte
// it asks for.
void set_receiver(int on)
{
    cs.rx_on = on;
    cs.frame_available = false;
    cs.poll_mask = 3;
}

// The word a read of a PacketPage address shows: unused and write-only locations read as $0300, the
// frame buffers as 0.
std::uint16_t read_rule(int a)
{
    if (a < 0x0004 || (a >= 0x0020 && a < 0x0100)) {
        return get_word(a);
    }
    if (a < 0x0020) {
        return 0x0300;
    }
    if (a < 0x0120) {
        return (a == 0x0100 || a == 0x0110 || a > 0x0119) ? 0x0300 : get_word(a);
    }
    if (a < 0x0140) {
        switch (a) {
        case 0x0122: case 0x0126: case 0x012A: case 0x012E: case 0x013A: case 0x013E:
            return 0x0300;
        default:
            return get_word(a);
        }
    }
    if (a < 0x0150) {
        return (a == CS8900_PP_TXCMD || a == CS8900_PP_TXLENGTH) ? get_word(a) : 0x0300;
    }
    if (a < 0x015E) {
        return get_word(a);
    }
    return a < 0x0400 ? 0x0300 : 0;
}

// Puts a word by the write rules of the location; false when the location ignores writes.
bool put_rule(int a, std::uint16_t w)
{
    if (a < 0x0100) {
        const bool stored = (a >= 0x0020 && a <= 0x0025) || (a >= 0x002C && a <= 0x0037) ||
                            (a >= 0x0039 && a <= 0x0043);
        if (stored) {
            set_word(a, w);
        }
        return stored;
    }
    if (a < 0x0120) {
        // The low 6 bits always hold the register number.
        const int reg = (a - 0x0100) | 1;
        if (reg == 1 || reg == 17 || reg > 25) {
            return false;
        }
        // A store can't alter the register number: $0D00 written to $0104 is kept as $0D05.
        set_word(a, static_cast<std::uint16_t>((w & ~0x3F) | reg));
        return true;
    }
    if (a == CS8900_PP_TXCMD) {
        // Forces register number 9 and clears bits 10, 11, 14 and 15, so $FFFF is kept as $33C9.
        set_word(a, static_cast<std::uint16_t>(((w & ~0x3F) | 9) & 0x33FF));
        return true;
    }
    if (a == CS8900_PP_TXLENGTH) {
        set_word(a, static_cast<std::uint16_t>(w & 0x0FFF));
        return true;
    }
    if (a >= 0x0150 && a < 0x015E) {
        set_word(a, w);
        return true;
    }
    return false;
}

void log_setup_receiver()
{
    log_write_message(cs.log,
                      "setup receiver: broadcast=%s mac=%s multicast=%s correct=%s promiscuous=%s hashfilter=%s",
                      on_off(cs.broadcast), on_off(cs.individual), on_off(cs.multicast), on_off(cs.rx_ok),
                      on_off(cs.promiscuous), on_off(cs.ia_hash));
}

// Answers a send request through BusST. A length below 4 shows ready but stays idle, so data
// written after it is discarded. Without the inhibit-CRC bit four bytes are kept free for the
// checksum: 1514 is then the longest length taken, with it 1518.
void take_tx_length()
{
    const int length = get_word(CS8900_PP_TXLENGTH);
    const std::uint16_t command = get_word(0x0108);
    if (length < 4) {
        cs.tx_state = TX_IDLE;
        set_busst(BUSST_RDY4TXNOW, true);
    } else if (length > MAX_FRAME || (length > MAX_FRAME - 4 && (command & TXCMD_INHIBIT_CRC) == 0)) {
        cs.tx_state = TX_IDLE;
        set_busst(BUSST_TXBIDERR, true);
    } else {
        cs.tx_length = length;
        cs.tx_pointer = PP_TX_FRAME;
        cs.tx_count = 0;
        cs.tx_state = TX_LENGTH;
        set_busst(BUSST_RDY4TXNOW, true);
    }
}

// Runs after put_rule() has stored the word, once per byte stored, so a register whose action
// needs the complete word waits for the high byte.
void write_effects(int a, bool high)
{
    const std::uint16_t w = get_word(a);
    switch (a) {
    case CS8900_PP_RXCFG:
        // Bit 6 acts once: it abandons the current transmission without switching the transmitter,
        // then is taken out of the register again.
        if (w & 0x0040) {
            set_transmitter(cs.tx_on);
            set_word(a, static_cast<std::uint16_t>(w & ~0x0040));
        }
        return;
    case CS8900_PP_RXCTL:
        // The host layer is told of real changes only, since storing a word as two bytes comes
        // through here twice.
        if (w != cs.last_rxctl) {
            cs.last_rxctl = w;
            cs.ia_hash = (w >> 6) & 1;
            cs.promiscuous = (w >> 7) & 1;
            cs.rx_ok = (w >> 8) & 1;
            cs.multicast = (w >> 9) & 1;
            cs.individual = (w >> 10) & 1;
            cs.broadcast = (w >> 11) & 1;
            tfearch_recv_ctl(cs.broadcast, cs.individual, cs.multicast, cs.rx_ok, cs.promiscuous, cs.ia_hash);
            log_setup_receiver();
        }
        return;
    case CS8900_PP_LINECTL: {
        const int tx = (w >> 7) & 1;
        const int rx = (w >> 6) & 1;
        // A change of either bit sets up both halves again, so switching the receiver also
        // abandons a frame being sent.
        if (tx != cs.tx_on || rx != cs.rx_on) {
            tfearch_line_ctl(tx, rx);
            set_transmitter(tx);
            set_receiver(rx);
            log_write_message(cs.log, "line control: transmitter=%s receiver=%s", on_off(tx), on_off(rx));
        }
        return;
    }
    case CS8900_PP_SELFCTL:
        if (w & 0x0040) {
            cs8900_reset();
        }
        return;
    case CS8900_PP_TXCMD:
        // The command is copied to $0108, where take_tx_length() and stream_write() look it up. A
        // new command restarts the sequence from whatever state it was in.
        if (high) {
            set_word(0x0108, w);
            cs.tx_state = TX_COMMAND;
            set_busst(BUSST_TXBIDERR | BUSST_RDY4TXNOW, false);
        }
        return;
    case CS8900_PP_TXLENGTH:
        if (high && cs.tx_state == TX_COMMAND) {
            take_tx_length();
        }
        return;
    default:
        break;
    }
    const int byte_at = a + (high ? 1 : 0);
    if (a >= CS8900_PP_HASH && a < CS8900_PP_MAC) {
        const int index = byte_at - CS8900_PP_HASH;
        const int shift = (index & 3) * 8;
        std::uint32_t &part = cs.hash[static_cast<std::size_t>(index >> 2)];
        // Replaces one byte of the 64-bit filter, lowest address first: $0155 has index 5, so it
        // lands in hash[1] at bits 8 to 15.
        part = (part & ~(0xFFu << shift)) | static_cast<std::uint32_t>(cs.pp[byte_at]) << shift;
        tfearch_set_hashfilter(cs.hash.data());
        if (a == 0x0156 && high) {
            log_write_message(cs.log, "set hash filter: %02x:%02x:%02x:%02x:%02x:%02x", cs.pp[0x0150],
                              cs.pp[0x0151], cs.pp[0x0152], cs.pp[0x0153], cs.pp[0x0154], cs.pp[0x0155]);
        }
    } else if (a >= CS8900_PP_MAC && a < 0x015E) {
        cs.mac[static_cast<std::size_t>(byte_at - CS8900_PP_MAC)] = cs.pp[byte_at];
        tfearch_set_mac(cs.mac.data());
        if (a == 0x015C && high) {
            log_write_message(cs.log, "set MAC address: %02x:%02x:%02x:%02x:%02x:%02x", cs.mac[0], cs.mac[1],
                              cs.mac[2], cs.mac[3], cs.mac[4], cs.mac[5]);
        }
    }
}

// Decides whether the destination of a frame is taken; the RxEvent bits it adds, or -1 to drop it.
int filter(const std::uint8_t *frame, int length)
{
    // The tests below read six address bytes, so a shorter frame has to go first.
    if (length < 6) {
        return -1;
    }
    bool own = std::equal(cs.mac.begin(), cs.mac.end(), frame);
    if (own && (cs.individual || cs.promiscuous)) {
        return RXEVENT_INDIVIDUAL;
    }
    int marks = own ? RXEVENT_INDIVIDUAL : 0;
    if (std::all_of(frame, frame + 6, [](std::uint8_t b) { return b == 0xFF; })) {
        return (cs.broadcast || cs.promiscuous) ? marks | RXEVENT_BROADCAST : -1;
    }
    // The top six bits of the inverted CRC pick one of 64 filter bits: index 37 is bit 5 of
    // hash[1].
    const int index = static_cast<int>(~crc32_of_buffer(frame, 6) >> 26);
    const bool bit = ((cs.hash[static_cast<std::size_t>(index >> 5)] >> (index & 31)) & 1) != 0;
    if (!bit) {
        return cs.promiscuous ? marks : -1;
    }
    if (frame[0] & 1) {
        return (cs.multicast || cs.promiscuous) ? marks | RXEVENT_MULTICAST : -1;
    }
    return (cs.ia_hash || cs.promiscuous) ? RXEVENT_HASHED | index << 9 : -1;
}

// Takes host frames until one passes the filter or none is left, so rejected frames don't cost the
// program a poll. With no frame the event holds just its register number.
void poll_receive()
{
    std::uint16_t event = RXEVENT_BASE;
    std::array<std::uint8_t, MAX_FRAME> buffer{};
    for (;;) {
        int length = MAX_FRAME;
        int hashed = 0, hash_index = 0, rx_ok = 0, correct_mac = 0, broadcast = 0, crc_error = 0;
        if (!tfearch_receive(buffer.data(), &length, &hashed, &hash_index, &rx_ok, &correct_mac, &broadcast,
                             &crc_error)) {
            break;
        }
        const int marks = filter(buffer.data(), length);
        if (marks < 0) {
            continue;
        }
        event |= RXEVENT_RXOK;
        // A hashed frame carries its filter index in bits 9 to 14, which overlap the runt and
        // extra-data bits, so the length isn't marked. Index 37 gives marks of $4A40.
        if (marks & RXEVENT_HASHED) {
            event |= static_cast<std::uint16_t>(marks);
        } else {
            event |= static_cast<std::uint16_t>(marks);
            if (length <= 63) {
                event |= RXEVENT_RUNT;
            }
            if (length > MAX_FRAME) {
                event |= RXEVENT_EXTRA;
            }
        }
        // Clamped after the length tests, which need the reported value, and before the copy,
        // which must stay within the buffer.
        length = std::clamp(length, 0, MAX_FRAME);
        set_word(PP_RX_LENGTH, static_cast<std::uint16_t>(length));
        std::copy_n(buffer.begin(), length, cs.pp.begin() + PP_RX_FRAME);
        // An odd frame is read by words: its last word ends in 0, not in a byte of an earlier frame.
        if (length & 1) {
            cs.pp[static_cast<std::size_t>(PP_RX_FRAME + length)] = 0;
        }
        cs.frame_available = true;
        cs.rx_pointer = PP_RX_STATUS;
        cs.rx_count = 0;
        cs.rx_length = length;
        break;
    }
    set_word(PP_RX_STATUS, event);
    set_word(CS8900_PP_RXEVENT, event);
}

// Polls once per pair of byte reads. From mask 3 a low read polls and leaves 2; the high read then
// finds its bit clear, sets the mask back to 3 and returns. Reading the same byte twice polls
// twice.
void rxevent_read(bool high)
{
    const int x = high ? 1 : 2;
    if ((cs.poll_mask & x) == 0) {
        cs.poll_mask |= x;
        return;
    }
    cs.poll_mask = x;
    if (cs.rx_on) {
        poll_receive();
    }
}

// Status and length are read high byte first, the data low byte first, so the pointer moves at
// different moments in the two parts.
std::uint8_t stream_read(bool high)
{
    if (!cs.frame_available) {
        return 0;
    }
    std::uint8_t value = 0;
    if (cs.rx_count <= 3) {
        value = cs.pp[static_cast<std::size_t>((cs.rx_pointer + (high ? 1 : 0)) & (PP_SIZE - 1))];
        if (!high) {
            cs.rx_pointer += 2;
        }
    } else {
        // The first data word, counts 4 and 5, is already at the pointer; from count 6 each low
        // read steps to the next word before fetching.
        if (!high && cs.rx_count > 5) {
            cs.rx_pointer += 2;
        }
        value = cs.pp[static_cast<std::size_t>((cs.rx_pointer + (high ? 1 : 0)) & (PP_SIZE - 1))];
    }
    // The four extra bytes are status and length. After the last byte the ports read 0 until
    // another frame is accepted.
    if (++cs.rx_count >= cs.rx_length + 4) {
        cs.frame_available = false;
    }
    return value;
}

void stream_write(bool high, std::uint8_t byte)
{
    if (cs.tx_state != TX_DATA) {
        set_busst(BUSST_TXBIDERR | BUSST_RDY4TXNOW, false);
        return;
    }
    // The high byte moves the pointer on, so each word must be written low byte first.
    if (high) {
        cs.pp[static_cast<std::size_t>((cs.tx_pointer + 1) & (PP_SIZE - 1))] = byte;
        cs.tx_pointer += 2;
    } else {
        cs.pp[static_cast<std::size_t>(cs.tx_pointer & (PP_SIZE - 1))] = byte;
    }
    if (++cs.tx_count < cs.tx_length) {
        return;
    }
    // With the transmitter off the frame is dropped, yet the state still returns to idle, ready
    // for the next command.
    if (cs.tx_on) {
        const std::uint16_t command = get_word(0x0108);
        tfearch_transmit((command >> 8) & 1, (command >> 9) & 1, (command >> 12) & 1, (command >> 13) & 1,
                         cs.tx_length, cs.pp.data() + PP_TX_FRAME);
    }
    cs.tx_state = TX_IDLE;
    set_busst(BUSST_TXBIDERR | BUSST_RDY4TXNOW, false);
}

// The PacketPage address a port reaches; the data ports move an auto-incrementing pointer along.
int port_address(int port)
{
    switch (port) {
    case CS8900_PORT_TXCMD:
        return CS8900_PP_TXCMD;
    case CS8900_PORT_TXLENGTH:
        return CS8900_PP_TXLENGTH;
    case CS8900_PORT_ISQ:
        return PP_ISQ;
    default: {
        const int address = cs.pointer & (PP_SIZE - 2);
        // Each byte access adds one while bit 0 is masked from the address: pointers $B124 and
        // $B125 both give $0124, and the next access reaches $0126.
        if (cs.pointer & 0x8000) {
            cs.pointer = static_cast<std::uint16_t>((cs.pointer & 0xF000) + (cs.pointer & 0x0FFF) + 1);
        }
        return address;
    }
    }
}

void shadow_word(int port, std::uint16_t w)
{
    cs.shadow[static_cast<std::size_t>(port)] = static_cast<std::uint8_t>(w);
    cs.shadow[static_cast<std::size_t>(port + 1)] = static_cast<std::uint8_t>(w >> 8);
}

} // namespace

void cs8900_activate(log_handle log)
{
    cs.log = log;
    cs.shadow.assign(16, 0);
    cs.pp.assign(PP_SIZE, 0);
}

void cs8900_deactivate()
{
    cs.shadow.clear();
    cs.shadow.shrink_to_fit();
    cs.pp.clear();
    cs.pp.shrink_to_fit();
}

bool cs8900_present()
{
    return !cs.pp.empty();
}

void cs8900_reset()
{
    if (!cs8900_present()) {
        return;
    }
    tfearch_pre_reset();
    std::fill(cs.shadow.begin(), cs.shadow.end(), 0);
    std::fill(cs.pp.begin(), cs.pp.end(), 0);
    for (const reset_value &r : reset_values) {
        set_word(r.address, r.value);
    }
    cs.last_rxctl = 0x0005;
    // The page was just zeroed, so the address the program set earlier is put back for it to read.
    std::copy(cs.mac.begin(), cs.mac.end(), cs.pp.begin() + CS8900_PP_MAC);
    set_transmitter(0);
    set_receiver(0);
    tfearch_post_reset();
    log_write_message(cs.log, "CS8900a rev.D reset");
}

std::uint8_t cs8900_read(int offset)
{
    if (!cs8900_present()) {
        return 0;
    }
    offset &= 15;
    const bool high = (offset & 1) != 0;
    const int port = offset & ~1;
    if (port < CS8900_PORT_TXCMD) {
        return stream_read(high);
    }
    if (port == CS8900_PORT_PP_POINTER) {
        return static_cast<std::uint8_t>(high ? cs.pointer >> 8 : cs.pointer);
    }
    const int a = port_address(port);
    // Seeing the ready bit is what opens the data ports for writing; a program that skips this
    // read has its data discarded.
    if (a == CS8900_PP_BUSST && high && cs.tx_state == TX_LENGTH && (get_word(a) & BUSST_RDY4TXNOW)) {
        cs.tx_state = TX_DATA;
    } else if (a == CS8900_PP_RXEVENT) {
        // Must come before read_rule(), so that the value returned already describes the frame
        // just polled.
        rxevent_read(high);
    }
    const std::uint16_t w = read_rule(a);
    shadow_word(port, w);
    return static_cast<std::uint8_t>(high ? w >> 8 : w);
}

void cs8900_store(int offset, std::uint8_t byte)
{
    if (!cs8900_present()) {
        return;
    }
    offset &= 15;
    const bool high = (offset & 1) != 0;
    const int port = offset & ~1;
    if (port < CS8900_PORT_TXCMD) {
        stream_write(high, byte);
        return;
    }
    cs.shadow[static_cast<std::size_t>(offset)] = byte;
    // Joins the new byte with the port's other byte from the shadow, giving the rules a full word.
    const auto w = static_cast<std::uint16_t>(cs.shadow[static_cast<std::size_t>(port)] |
                                              cs.shadow[static_cast<std::size_t>(port + 1)] << 8);
    if (port == CS8900_PORT_PP_POINTER) {
        cs.pointer = static_cast<std::uint16_t>(w | 0x3000);
        return;
    }
    const int a = port_address(port);
    if (put_rule(a, w)) {
        write_effects(a, high);
    }
    // Takes back what the register really holds, after masking, a refused store or a reset, so the
    // next byte is combined with that.
    shadow_word(port, get_word(a));
}

} // namespace ktr
