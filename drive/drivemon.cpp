// The drives' monitor bindings: memory reads that leave the chips' registers as they are, writes through the
// drive's own page tables, the I/O areas by drive type, and the drive reset the monitor asks for.
#include "drive/drivemon.h"

#include <string_view>

#include "chips/cia.h"
#include "chips/via.h"
#include "core/maincpu.h"
#include "core/monitor_hooks.h"
#include "drive/drive.h"
#include "drive/drivecia.h"
#include "drive/drivecpu.h"
#include "drive/drivevia.h"
#include "drive/via2031.h"
#include "drive/wd1770.h"

namespace ktr {

namespace {

monitor_binding bindings[DRIVE_NUM];

const char *bank_list[] = {"default", nullptr};

const char **bank_names()
{
    return bank_list;
}

int bank_from_name(const char *name)
{
    return name && std::string_view(name) == "default" ? 0 : -1;
}

// The chip a page of the unit's map holds, read without its side effects (flags stay, no data byte is taken).
bool peek_chip(drive_context *ctx, std::uint16_t a, std::uint8_t *out)
{
    const drive_read_func r = ctx->cpu_data.read_table[a >> 8];
    if (r == wd1770_read) {
        *out = wd1770_peek(ctx, a);
    } else if (r == cia1571_read) {
        *out = cia1571_peek(ctx, a);
    } else if (r == cia1581_read) {
        *out = cia1581_peek(ctx, a);
    } else if (r == via1d_read) {
        *out = via_register_peek(ctx->via1, a & 15);
    } else if (r == via2d_read) {
        *out = via_register_peek(ctx->via2, a & 15);
    } else if (r == via2031_read) {
        *out = via_register_peek(ctx->via1_ieee, a & 15);
    } else {
        return false;
    }
    return true;
}

template <int Unit>
std::uint8_t bank_read(int, std::uint16_t a)
{
    drive_context *ctx = drive_contexts[Unit];
    std::uint8_t v = 0;
    if (!ctx) {
        return 0;
    }
    if (peek_chip(ctx, a, &v)) {
        return v;
    }
    return ctx->cpu_data.read_table[a >> 8](ctx, a);
}

template <int Unit>
void bank_write(int, std::uint16_t a, std::uint8_t v)
{
    if (drive_context *ctx = drive_contexts[Unit]) {
        ctx->cpu_data.store_table[a >> 8](ctx, a, v);
        drivecpu_refresh_fetch(ctx);
    }
}

template <int Unit>
monitor_io_area_list io_areas()
{
    const drive_context *ctx = drive_contexts[Unit];
    const int type = ctx ? ctx->record.type : DRIVE_TYPE_NONE;
    if (drive_type_is_serial_gcr(type) || type == DRIVE_TYPE_2031) {
        return {{"VIA1", 0x1800, 0x180F}, {"VIA2", 0x1C00, 0x1C0F}};
    }
    if (drive_type_is_1571(type)) {
        return {{"VIA1", 0x1800, 0x180F}, {"VIA2", 0x1C00, 0x1C0F}, {"WD1770", 0x2000, 0x2003}, {"CIA", 0x4000, 0x400F}};
    }
    if (type == DRIVE_TYPE_1581) {
        return {{"CIA", 0x4000, 0x400F}, {"WD1770", 0x6000, 0x6003}};
    }
    return {};
}

constexpr std::uint8_t (*reads[DRIVE_NUM])(int, std::uint16_t) = {bank_read<0>, bank_read<1>, bank_read<2>,
                                                                 bank_read<3>};
constexpr void (*writes[DRIVE_NUM])(int, std::uint16_t, std::uint8_t) = {bank_write<0>, bank_write<1>,
                                                                        bank_write<2>, bank_write<3>};
constexpr monitor_io_area_list (*areas[DRIVE_NUM])() = {io_areas<0>, io_areas<1>, io_areas<2>, io_areas<3>};

} // namespace

void drivemon_register_all()
{
    for (int u = 0; u < DRIVE_NUM; ++u) {
        drive_context *ctx = drive_contexts[u];
        if (!ctx) {
            continue;
        }
        monitor_binding &b = bindings[u];
        b = monitor_binding{};
        b.registers = &ctx->cpu.registers;
        b.int_status = ctx->cpu.interrupts;
        b.clk = ctx->clock;
        b.bank_names = bank_names;
        b.bank_from_name = bank_from_name;
        b.mem_bank_read = reads[u];
        b.mem_bank_peek = reads[u];
        b.mem_bank_write = writes[u];
        b.io_areas = areas[u];
        b.refresh_fetch = [](void *c) { drivecpu_refresh_fetch(static_cast<drive_context *>(c)); };
        b.context = ctx;
        mon_register_drive_binding(u, &b);
    }
    mon_drive_reset_hook = [](int drive_index) {
        if (drive_index >= 0 && drive_index < DRIVE_NUM && drive_contexts[drive_index]) {
            drivecpu_reset(drive_contexts[drive_index]);
        }
    };
}

void drivemon_unregister_all()
{
    for (int u = 0; u < DRIVE_NUM; ++u) {
        mon_register_drive_binding(u, nullptr);
    }
    mon_drive_reset_hook = nullptr;
}

} // namespace ktr
