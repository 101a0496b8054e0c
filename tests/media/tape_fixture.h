// Test fixture: a T64 writer and a TAP encoder of the Kernal's tape format (pilot, sync countdown, header and
// data blocks each recorded twice, PAL pulse lengths), independent of the emulator's own tape code.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace ktr::test {

struct t64_entry_spec {
    std::string name;
    std::uint16_t start;
    std::vector<std::uint8_t> data;  // the program without its load address
    std::uint8_t entry_type = 1;
    std::uint16_t end_override = 0;  // non-zero: the end address written instead of start + size
};

inline void put16(std::vector<std::uint8_t> &v, std::size_t at, unsigned value)
{
    v[at] = static_cast<std::uint8_t>(value);
    v[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void put32(std::vector<std::uint8_t> &v, std::size_t at, std::uint32_t value)
{
    put16(v, at, value & 0xFFFF);
    put16(v, at + 2, value >> 16);
}

// A T64 image: 64-byte header, max_entries directory records, then the files' data.
inline std::vector<std::uint8_t> make_t64(const std::vector<t64_entry_spec> &files, unsigned max_entries = 0,
                                          const std::string &tape_name = "KTR TEST TAPE")
{
    if (max_entries == 0) {
        max_entries = static_cast<unsigned>(files.size());
    }
    std::size_t dir_end = 64 + 32 * std::max<std::size_t>(max_entries, 1);
    std::vector<std::uint8_t> v(dir_end, 0);
    const std::string magic = "C64 tape image file";
    std::copy(magic.begin(), magic.end(), v.begin());
    put16(v, 32, 0x0101);
    put16(v, 34, max_entries);
    put16(v, 36, static_cast<unsigned>(files.size()));
    for (std::size_t i = 0; i < 24; i++) {
        v[40 + i] = i < tape_name.size() ? static_cast<std::uint8_t>(tape_name[i]) : 0x20;
    }
    for (std::size_t n = 0; n < files.size(); n++) {
        const t64_entry_spec &f = files[n];
        std::size_t e = 64 + 32 * n;
        v[e] = f.entry_type;
        v[e + 1] = 0x82;
        put16(v, e + 2, f.start);
        put16(v, e + 4, f.end_override ? f.end_override : (f.start + f.data.size()) & 0xFFFF);
        put32(v, e + 8, static_cast<std::uint32_t>(v.size()));
        for (std::size_t i = 0; i < 16; i++) {
            v[e + 16 + i] = i < f.name.size() ? static_cast<std::uint8_t>(f.name[i]) : 0x20;
        }
        v.insert(v.end(), f.data.begin(), f.data.end());
    }
    return v;
}

// Pulses in units of 8 cycles as the Kernal writes them on a PAL machine.
class kernal_tape_encoder {
public:
    static constexpr std::uint8_t SHORT = 0x30, MEDIUM = 0x42, LONG = 0x56;

    explicit kernal_tape_encoder(std::uint8_t version = 1) : version_(version) {}

    // Version 2 stores every pulse as two half-waves.
    void pulse(std::uint8_t units)
    {
        if (version_ == 2) {
            pulses_.push_back(static_cast<std::uint8_t>(units / 2));
            pulses_.push_back(static_cast<std::uint8_t>(units - units / 2));
        } else {
            pulses_.push_back(units);
        }
    }
    // A long silence: in versions 1 and 2 a zero marker with the length in cycles.
    void silence(std::uint32_t cycles)
    {
        for (int half = 0; half < (version_ == 2 ? 2 : 1); half++) {
            std::uint32_t c = version_ == 2 ? cycles / 2 : cycles;
            pulses_.push_back(0);
            if (version_ != 0) {
                pulses_.push_back(static_cast<std::uint8_t>(c));
                pulses_.push_back(static_cast<std::uint8_t>(c >> 8));
                pulses_.push_back(static_cast<std::uint8_t>(c >> 16));
            }
        }
    }
    void pilot(unsigned count)
    {
        for (unsigned i = 0; i < count; i++) {
            pulse(SHORT);
        }
    }
    void bit(int one)
    {
        pulse(one ? MEDIUM : SHORT);
        pulse(one ? SHORT : MEDIUM);
    }
    // Byte marker, eight bits from the least significant, and the check bit that makes the ones odd.
    void byte(std::uint8_t b, int flip_check = 0)
    {
        pulse(LONG);
        pulse(MEDIUM);
        int ones = 0;
        for (int i = 0; i < 8; i++) {
            int v = (b >> i) & 1;
            ones += v;
            bit(v);
        }
        bit(((ones & 1) ? 0 : 1) ^ flip_check);
    }
    void end_of_data()
    {
        pulse(LONG);
        pulse(SHORT);
    }
    // One copy: countdown, data, XOR checksum, end marker. Bytes at the bad positions get a wrong check bit.
    void copy(const std::vector<std::uint8_t> &data, bool repeat, std::uint8_t checksum_flip = 0,
              const std::vector<std::size_t> &bad = {})
    {
        for (std::uint8_t c = 9; c >= 1; c--) {
            byte(static_cast<std::uint8_t>(repeat ? c : c | 0x80));
        }
        std::uint8_t x = 0;
        for (std::size_t i = 0; i < data.size(); i++) {
            byte(data[i], std::find(bad.begin(), bad.end(), i) != bad.end() ? 1 : 0);
            x ^= data[i];
        }
        byte(static_cast<std::uint8_t>(x ^ checksum_flip));
        end_of_data();
    }
    void block(const std::vector<std::uint8_t> &data, unsigned lead_in, std::uint8_t checksum_flip = 0,
               const std::vector<std::size_t> &bad_first = {}, const std::vector<std::size_t> &bad_repeat = {})
    {
        pilot(lead_in);
        copy(data, false, checksum_flip, bad_first);
        pilot(79);
        copy(data, true, checksum_flip, bad_repeat);
        pilot(78);
    }
    // A program file: header block (type 3 or 1), then the data block.
    void program(const std::string &name, std::uint16_t start, const std::vector<std::uint8_t> &data,
                 std::uint8_t type = 3, std::uint8_t data_checksum_flip = 0,
                 const std::vector<std::size_t> &bad_first = {}, const std::vector<std::size_t> &bad_repeat = {})
    {
        std::vector<std::uint8_t> header(192, 0x20);
        header[0] = type;
        std::uint16_t end = static_cast<std::uint16_t>(start + data.size());
        header[1] = static_cast<std::uint8_t>(start);
        header[2] = static_cast<std::uint8_t>(start >> 8);
        header[3] = static_cast<std::uint8_t>(end);
        header[4] = static_cast<std::uint8_t>(end >> 8);
        for (std::size_t i = 0; i < 16 && i < name.size(); i++) {
            header[5 + i] = static_cast<std::uint8_t>(name[i]);
        }
        block(header, 0x6A00);
        silence(400000);
        block(data, 0x1A00, data_checksum_flip, bad_first, bad_repeat);
        silence(400000);
    }
    std::vector<std::uint8_t> image() const
    {
        std::vector<std::uint8_t> v(20 + pulses_.size(), 0);
        const std::string magic = "C64-TAPE-RAW";
        std::copy(magic.begin(), magic.end(), v.begin());
        v[12] = version_;
        put32(v, 16, static_cast<std::uint32_t>(pulses_.size()));
        std::copy(pulses_.begin(), pulses_.end(), v.begin() + 20);
        return v;
    }
    std::vector<std::uint8_t> &pulses() { return pulses_; }

private:
    std::uint8_t version_;
    std::vector<std::uint8_t> pulses_;
};

// A BASIC program of one line at $0801 without its load address: link, line number, text, end.
inline std::vector<std::uint8_t> basic_line_body(unsigned number, const std::string &text)
{
    unsigned next = 0x0801 + 4 + static_cast<unsigned>(text.size()) + 1;
    std::vector<std::uint8_t> p(4 + text.size() + 3, 0);
    p[0] = static_cast<std::uint8_t>(next & 0xFF);
    p[1] = static_cast<std::uint8_t>(next >> 8);
    p[2] = static_cast<std::uint8_t>(number & 0xFF);
    p[3] = static_cast<std::uint8_t>(number >> 8);
    std::copy(text.begin(), text.end(), p.begin() + 4);
    return p;
}

} // namespace ktr::test
