// CBM DOS status texts, file-name parser, name patterns and type names.
#include "media/cbmdos.h"

#include <cstring>

namespace ktr {

namespace {

// Serves CBM DOS conventions from constant tables and plain byte scans, keeping no state between
// calls. An open goes through cbmdos_parse_name, which fills the caller's request from its text
// and secondary address. A parsed name can then be padded to a 16-byte field by
// cbmdos_name_pattern and compared with a directory-style field by cbmdos_name_match. Both sides
// of that comparison must be padded with 0xA0, because the padding marks where a name ends.
struct status_row {
    int code;
    const char *text;
};

// The row with the null text ends the search, so 255 itself gets the unknown text, as does a code
// without a row, such as 4.
constexpr status_row status_texts[] = {
    {0, " OK"},
    {1, "FILES SCRATCHED"},
    {2, "SELECTED PARTITION"},
    {3, "UNIMPLEMENTED"},
    {20, "READ ERROR"},
    {21, "READ ERROR"},
    {22, "READ ERROR"},
    {23, "READ ERROR"},
    {24, "READ ERROR"},
    {25, "WRITE ERROR"},
    {26, "WRITE PROTECT ON"},
    {27, "READ ERROR"},
    {28, "WRITE ERROR"},
    {29, "DISK ID MISMATCH"},
    {30, "SYNTAX ERROR"},
    {31, "SYNTAX ERROR"},
    {32, "SYNTAX ERROR"},
    {33, "SYNTAX ERROR"},
    {34, "SYNTAX ERROR"},
    {39, "SYNTAX ERROR"},
    {50, "RECORD NOT RESENT"},
    {51, "OVERFLOW IN RECORD"},
    {52, "FILE TOO LARGE"},
    {60, "WRITE FILE OPEN"},
    {61, "FILE NOT OPEN"},
    {62, "FILE NOT FOUND"},
    {63, "FILE EXISTS"},
    {64, "FILE TYPE MISMATCH"},
    {65, "NO BLOCK"},
    {66, "ILLEGAL TRACK OR SECTOR"},
    {67, "ILLEGAL SYSTEM T OR S"},
    {70, "NO CHANNEL"},
    {72, "DISK FULL"},
    {73, "VIRTUAL DRIVE EMULATION V2.2"},
    {74, "DRIVE NOT READY"},
    {77, "SELECTED PARTITION ILLEGAL"},
    {80, "DIRECTORY NOT EMPTY"},
    {81, "PERMISSION DENIED"},
    {255, nullptr},
};

// Indexed by cbmdos_file_type, so the order must follow that enum.
constexpr const char *type_names[] = {"DEL", "SEQ", "PRG", "USR", "REL", "CBM"};

} // namespace

const char *cbmdos_status_text(int code)
{
    for (const status_row &row : status_texts) {
        if (row.text == nullptr) {
            break;
        }
        if (row.code == code) {
            return row.text;
        }
    }
    return "UNKNOWN ERROR NUMBER";
}

int cbmdos_parse_name(cbmdos_open_request *request)
{
    request->access = request->secondary == 1 ? 1 : 0;
    request->file_type = 0;
    request->record_length = 0;
    request->name.clear();
    request->name_length = 0;
    if (request->text == nullptr || request->text_length == 0) {
        return CBMDOS_IPE_NO_NAME;
    }
    const uint8_t *text = request->text;
    const unsigned n = request->text_length;

    // The drive prefix goes up to the first colon: "0:GAME,S,R" gives start 2 and end 6, so the
    // name is GAME and the loop below sees S and R.
    const void *colon = std::memchr(text, ':', n);
    unsigned start = colon != nullptr ? static_cast<unsigned>(static_cast<const uint8_t *>(colon) - text) + 1 : 0;
    unsigned end = start;
    while (end < n && text[end] != ',') {
        end++;
    }
    // A directory request without a colon keeps an empty name, while "$0:A*" yields A*.
    if (colon != nullptr || text[0] != '$') {
        request->name.assign(reinterpret_cast<const char *>(text + start), end - start);
    }  // else "$" or "$0": no name
    request->name_length = static_cast<unsigned>(request->name.size());

    unsigned p = end;
    while (p < n) {  // text[p] == ','
        p++;
        if (p >= n) {
            return CBMDOS_IPE_INVAL;
        }
        // One letter decides and the rest up to the next comma is skipped, so ",SEQ" equals ",S".
        switch (text[p]) {
        case 'A':
            request->access = 2;
            break;
        case 'L':
            request->file_type = CBMDOS_FT_REL;
            if (p + 1 < n && text[p + 1] == ',') {
                if (p + 2 >= n) {
                    return CBMDOS_IPE_OVERFLOW;
                }
                int length = text[p + 2];
                if (length < 2 || length > 254) {
                    return CBMDOS_IPE_OVERFLOW;
                }
                // The length is a raw byte, not digits. Stepping onto it here keeps a length of
                // 44, which is also the comma, from being taken as a separator.
                request->record_length = length;
                p += 2;
            }
            break;
        case 'P':
            request->file_type = CBMDOS_FT_PRG;
            break;
        case 'R':
            request->access = 0;
            break;
        case 'S':
            request->file_type = CBMDOS_FT_SEQ;
            break;
        case 'U':
            request->file_type = CBMDOS_FT_USR;
            break;
        case 'W':
            request->access = 1;
            break;
        default:
            if (request->access == 2) {
                return CBMDOS_IPE_INVAL;
            }
            break;
        }
        p++;
        while (p < n && text[p] != ',') {
            p++;
        }
    }

    // Secondary addresses 0 and 1 override the letters: "X,W" on secondary 0 still reads.
    if (request->secondary == 0) {
        request->access = 0;
    } else if (request->secondary == 1) {
        request->access = 1;
    }
    // A write without a type becomes PRG on secondary 1 and SEQ on higher ones; reads and appends
    // keep 0, any type.
    if (request->access == 1 && request->file_type == 0) {
        request->file_type = request->secondary <= 1 ? CBMDOS_FT_PRG : CBMDOS_FT_SEQ;
    }
    return 0;
}

std::array<uint8_t, 16> cbmdos_name_pattern(const uint8_t *text, unsigned length)
{
    std::array<uint8_t, 16> field;
    field.fill(0xa0);
    unsigned n = length < 16 ? length : 16;
    if (text != nullptr) {
        std::memcpy(field.data(), text, n);
    }
    return field;
}

int cbmdos_name_match(const uint8_t *pattern, const uint8_t *name)
{
    for (unsigned i = 0; i < 16; i++) {
        uint8_t p = pattern[i];
        if (p == '*') {
            return 1;
        }
        if (p != '?' && p != name[i]) {
            return 0;
        }
        // Both fields are padding here, so both names ended together. Pattern AB thus rejects ABC
        // at its third byte, while AB? also accepts AB, since '?' matches padding too.
        if (p == 0xa0) {
            return 1;
        }
    }
    return 1;
}

int cbmdos_has_wildcards(const uint8_t *text, unsigned length)
{
    for (unsigned i = 0; i < length; i++) {
        if (text[i] == '*' || text[i] == '?') {
            return 1;
        }
    }
    return 0;
}

const char *cbmdos_file_type_name(int type)
{
    if (type < 0 || type > 5) {
        return nullptr;
    }
    return type_names[type];
}

} // namespace ktr
