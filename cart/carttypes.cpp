// The table that finds a cartridge type's handlers by its type number.
#include "cart/carttypes.h"

namespace ktr {

namespace {

const cart_type_ops *const all_types[] = {
    &cart_action_replay_ops, &cart_action_replay4_ops, &cart_action_replay3_ops, &cart_atomic_power_ops,
    &cart_kcs_power_ops,     &cart_super_snapshot4_ops, &cart_super_snapshot5_ops, &cart_retro_replay_ops,
    &cart_final_v1_ops,      &cart_final_v3_ops,       &cart_final_plus_ops,      &cart_expert_ops,
    &cart_ide64_ops,
};

} // namespace

const cart_type_ops *cart_type_ops_of(int type)
{
    for (const cart_type_ops *t : all_types) {
        if (t->type == type) {
            return t;
        }
    }
    return nullptr;
}

} // namespace ktr
