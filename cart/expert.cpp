// The Expert: 8 KB of RAM (ROML bank 0) behind a three-position switch (off, prg, on). In the "on"
// position an NMI maps the RAM in Ultimax mode, so its code answers at $E000; a reset starts there once.
#include "cart/carttypes.h"

#include <cstring>

#include "core/interrupt.h"
#include "core/maincpu.h"

namespace ktr {

namespace {

enum : int { SWITCH_OFF = 0, SWITCH_PRG = 1, SWITCH_ON = 2 };

bool ultimax_at_reset = false;

// prg shows the RAM at $8000-$9FFF; off and on hide it until an NMI.
void apply_switch(int position)
{
    if (position == SWITCH_PRG) {
        cartridge_set_config(CARTRIDGE_MODE_8KGAME);
    } else if (position == SWITCH_OFF || position == SWITCH_ON) {
        cartridge_set_config(CARTRIDGE_MODE_RAM);
    }
}

void on_nmi()
{
    if (cart_expert_mode() == SWITCH_ON) {
        cartridge_set_config(CARTRIDGE_MODE_ULTIMAX);
    }
}

void on_reset(interrupt_status *)
{
    if (cart_expert_mode() == SWITCH_ON) {
        ultimax_at_reset = true;
    }
}

void expert_setup(const std::uint8_t *image)
{
    std::memcpy(cartridge_roml, image, CART_BANK_SIZE);
    ultimax_at_reset = false;
    apply_switch(cart_expert_mode());
}

// The processor reset clears both hooks, so every reset installs them again.
void expert_init_config()
{
    interrupt_set_nmi_hook(maincpu_interrupt_status, on_nmi);
    interrupt_set_reset_hook(maincpu_interrupt_status, on_reset);
    if (ultimax_at_reset) {
        ultimax_at_reset = false;
        cartridge_set_config(CARTRIDGE_MODE_ULTIMAX);
        return;
    }
    apply_switch(cart_expert_mode());
}

void expert_detach()
{
    interrupt_set_nmi_hook(maincpu_interrupt_status, nullptr);
    interrupt_set_reset_hook(maincpu_interrupt_status, nullptr);
    ultimax_at_reset = false;
}

bool always()
{
    return true;
}

// The button is a push: the NMI edge is made and the line let go again, so the next push works too.
void expert_freeze()
{
    cartridge_release_freeze_nmi();
}

std::uint8_t expert_read_io1(std::uint16_t)
{
    if (cart_expert_mode() == SWITCH_ON) {
        cartridge_set_config(CARTRIDGE_MODE_RAM);
    }
    cart_drive_io(IO_SOURCE_EXPERT);
    return 0;
}

void expert_write_io1(std::uint16_t, std::uint8_t)
{
    if (cart_expert_mode() == SWITCH_ON) {
        cartridge_set_config(CARTRIDGE_MODE_RAM, CARTRIDGE_MODE_RAM, 1);
    }
}

std::uint8_t expert_read_ram(std::uint16_t addr)
{
    return cartridge_roml[addr & 0x1FFF];
}

void expert_store_ram(std::uint16_t addr, std::uint8_t value)
{
    cartridge_roml[addr & 0x1FFF] = value;
}

constexpr expport_claim_record claim_expert{"Expert", 1, 1};

} // namespace

void cart_expert_mode_changed(int mode)
{
    apply_switch(mode);
}

const cart_type_ops cart_expert_ops{
    .type = CARTRIDGE_EXPERT,
    .claim = &claim_expert,
    .setup = expert_setup,
    .init_config = expert_init_config,
    .detach = expert_detach,
    .freeze_allowed = always,
    .apply_freeze = expert_freeze,
    .read_io1 = expert_read_io1,
    .write_io1 = expert_write_io1,
    .read_roml = expert_read_ram,
    .store_roml = expert_store_ram,
    .read_romh = expert_read_ram,
};

} // namespace ktr
