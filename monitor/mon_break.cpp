// Monitor checkpoints: creation into ordered per-space lists, the hit tests, conditions and the
// commands that list, change and delete checkpoints.
#include "monitor/mon_break.h"

#include <map>
#include <vector>

#include "core/interrupt.h"
#include "core/log.h"
#include "core/maincpu.h"
#include "monitor/mon_cpu.h"
#include "monitor/mon_lang.h"

namespace ktr {

// A link in one of the per-space lists. It owns the node after it but only borrows the checkpoint,
// which the number map owns, so a node has to be unlinked before its record is erased.
struct mon_checkpoint_node {
    mon_checkpoint *checkpoint = nullptr;
    std::unique_ptr<mon_checkpoint_node> next;
};

namespace {

// The records by number; the lists only point at them.
std::map<int, std::unique_ptr<mon_checkpoint>> checkpoints;
// Numbers only rise and a deleted one is not handed out again until mon_checkpoints_reset, so a
// stale number finds nothing rather than a different checkpoint.
int next_number = 1;

enum { LIST_BREAK = 0, LIST_LOAD = 1, LIST_STORE = 2 };
// List heads by kind and space. A checkpoint that watches both loads and stores has a node in two
// of them.
std::unique_ptr<mon_checkpoint_node> lists[3][MON_NUM_SPACES];

// Addresses remembered per space and kind between two tests; note() drops further ones.
constexpr int MAX_WATCHED = 9;
struct remembered {
    std::uint16_t addresses[MAX_WATCHED] = {};
    int count = 0;
};
remembered loads[MON_NUM_SPACES], stores[MON_NUM_SPACES];
// Each flag covers all spaces, so a test with nothing remembered costs two checks instead of a
// walk through the tables.
bool loads_pending = false, stores_pending = false;

// The published pointer is a raw copy of the break list's head. It must be refreshed whenever that
// head may have changed, or it would point at a freed node.
void publish(int space)
{
    mon_breakpoint_lists[space] = lists[LIST_BREAK][space].get();
}

// The new node goes in front of the first one that starts beyond the new range's end. With nodes
// at $1000, $2000 and $3000, a range $1800-$2000 lands between $2000 and $3000. Starts therefore
// need not ascend, and a search cannot stop early on them.
void insert_sorted(int which, int space, mon_checkpoint *cp)
{
    std::unique_ptr<mon_checkpoint_node> *link = &lists[which][space];
    while (*link && mon_addr_location((*link)->checkpoint->start) <= mon_addr_location(cp->end)) {
        link = &(*link)->next;
    }
    auto node = std::make_unique<mon_checkpoint_node>();
    node->checkpoint = cp;
    // The rest of the list moves into the new node before the link is overwritten; the other order
    // would free it.
    node->next = std::move(*link);
    *link = std::move(node);
    publish(space);
}

void unlink(int which, int space, const mon_checkpoint *cp)
{
    // Walking the owning pointers instead of the nodes makes removing the head the same operation
    // as removing a later node.
    std::unique_ptr<mon_checkpoint_node> *link = &lists[which][space];
    while (*link && (*link)->checkpoint != cp) {
        link = &(*link)->next;
    }
    if (!*link) {
        log_write_error(LOG_DEFAULT, "Invalid checkpoint entry!");
        return;
    }
    *link = std::move((*link)->next);
    publish(space);
}

bool covers(const mon_checkpoint *cp, unsigned address)
{
    return mon_addr_in_range(cp->start, cp->end, address) != 0;
}

void raise_request(int space)
{
    monitor_binding *b = mon_binding_of(space);
    if (b && b->int_status) {
        interrupt_request_monitor(b->int_status);
    }
}

// Switched on with the first watchpoint of a space and off when its last one goes; a space without
// the callback is left alone.
void switch_watching(int space, int on)
{
    monitor_binding *b = mon_binding_of(space);
    if (b && b->toggle_watchpoints) {
        b->toggle_watchpoints(on, b->context);
    }
}

void not_valid(int number)
{
    mon_print("#%d not a valid breakpoint\n", number);
}

// Indexed by the register id, 0 to 4, as held in the low half of a condition's reg.
const char *const register_names[] = {"A", "X", "Y", "PC", "SP"};

// Tests the remembered addresses of one space, newest first, and returns 1 if one of them calls
// for a stop. It does not end at the first hit, so the later addresses still get their hit counts,
// trace lines and commands.
int watch_test(remembered *table, int which, int space)
{
    const int n = table[space].count;
    table[space].count = 0;
    int result = 0;
    for (int i = n - 1; i >= 0; --i) {
        if (mon_test_checkpoints_impl(space, table[space].addresses[i], lists[which][space].get())) {
            result = 1;
        }
    }
    return result;
}

// A space gets one session however many of its addresses hit. Hits on trace checkpoints alone
// print their lines and start none.
void run_watch_sessions(remembered *table, int which)
{
    for (int space = MON_SPACE_COMPUTER; space <= MON_SPACE_DISK11; ++space) {
        if (table[space].count > 0 && watch_test(table, which, space)) {
            mon_event_space = space;
            mon_run_session_now();
        }
    }
}

// Accesses made while mon_state.running is set are not remembered, so the monitor's own reads and
// writes during a session do not count as hits. Spaces outside the computer and drive range are
// ignored too, which keeps the table index valid.
void note(remembered *table, bool *pending, std::uint16_t address, mon_memspace space)
{
    if (mon_state.running || space < MON_SPACE_COMPUTER || space > MON_SPACE_DISK11) {
        return;
    }
    remembered &r = table[space];
    if (r.count < MAX_WATCHED) {
        r.addresses[r.count++] = address;
        *pending = true;
    }
}

} // namespace

void mon_checkpoints_reset()
{
    for (auto &kind : lists) {
        for (auto &head : kind) {
            head.reset();
        }
    }
    // Publishing again after the heads are freed leaves no old node visible through
    // mon_breakpoint_lists.
    for (int s = 0; s < MON_NUM_SPACES; ++s) {
        publish(s);
        loads[s].count = stores[s].count = 0;
    }
    checkpoints.clear();
    next_number = 1;
    loads_pending = stores_pending = false;
}

// Files a new checkpoint under the next number and returns that number. With load or store set it
// becomes a watchpoint, otherwise it goes into the break list.
int mon_build_checkpoint(mon_addr start, mon_addr end, int trace, int load, int store, int temporary, bool print)
{
    mon_evaluate_address_range(&start, &end, false, 0);
    auto record = std::make_unique<mon_checkpoint>();
    mon_checkpoint *cp = record.get();
    cp->number = next_number++;
    cp->start = start;
    cp->end = end;
    cp->trace = trace;
    cp->watch_load = load;
    cp->watch_store = store;
    cp->temporary = temporary;
    // The map takes over the record, but the object itself does not move, so cp stays good for the
    // list nodes.
    checkpoints[cp->number] = std::move(record);
    // Read after the range evaluation, which is given pointers to both addresses and may change
    // them.
    const int s = mon_addr_space(start);
    if (load || store) {
        // Has to be checked before the inserts: only while both lists are empty is this the
        // space's first watchpoint, which needs the request bit and the watching switched on.
        if (!lists[LIST_LOAD][s] && !lists[LIST_STORE][s]) {
            mon_set_request_bit(s, MON_MASK_WATCHPOINTS);
            switch_watching(s, 1);
            raise_request(s);
        }
        if (load) {
            insert_sorted(LIST_LOAD, s, cp);
        }
        if (store) {
            insert_sorted(LIST_STORE, s, cp);
        }
    } else {
        if (!lists[LIST_BREAK][s]) {
            mon_set_request_bit(s, MON_MASK_BREAKPOINTS);
            raise_request(s);
        }
        insert_sorted(LIST_BREAK, s, cp);
    }
    // A temporary checkpoint also asks the session to end, so that the machine can run on to it.
    if (temporary) {
        mon_state.exit_request = 1;
    }
    const int number = cp->number;
    if (print) {
        mon_print_checkpoint(cp);
    }
    return number;
}

int mon_create_checkpoint(mon_addr start, mon_addr end, int trace, int load, int store, int temporary)
{
    return mon_build_checkpoint(start, end, trace, load, store, temporary, true);
}

mon_checkpoint *mon_find_checkpoint_by_number(int number)
{
    auto it = checkpoints.find(number);
    return it == checkpoints.end() ? nullptr : it->second.get();
}

// Returns 1 when at least one checkpoint that is not a trace was hit. A checkpoint must be
// enabled, then meet its condition, then have used up its ignore count. With an ignore count of 2,
// the first two crossings lower it to 1 and 0, and the third is the first to raise hit_count.
int mon_test_checkpoints_impl(int space, std::uint16_t address, mon_checkpoint_node *list)
{
    // Every checkpoint whose range holds the address is examined, overlapping ones included; they
    // are taken by number, so a command that deletes checkpoints cannot pull a node from under us.
    std::vector<int> candidates;
    // The list is walked only here, before any command runs; afterwards its nodes may be gone.
    for (mon_checkpoint_node *n = list; n; n = n->next.get()) {
        if (covers(n->checkpoint, address)) {
            candidates.push_back(n->checkpoint->number);
        }
    }
    int result = 0;
    for (int number : candidates) {
        // Looked up afresh each time, because the command of #1 may have deleted or disabled #2
        // after both were collected.
        mon_checkpoint *cp = mon_find_checkpoint_by_number(number);
        if (!cp || cp->enabled != 1) {
            continue;
        }
        // Comes before the ignore count, so a crossing with a false condition does not use one up.
        if (cp->condition && !mon_evaluate_condition(cp->condition.get())) {
            continue;
        }
        if (cp->ignore_count != 0) {
            cp->ignore_count--;
            continue;
        }
        cp->hit_count++;
        // For a watchpoint the tested address is the data accessed, so the line to show is taken
        // from the processor's PC instead.
        const unsigned pc = mon_get_pc(space);
        const char *kind = "Break";
        if (cp->trace) {
            kind = "Trace";
        } else {
            result = 1;
            kind = cp->watch_load ? "Watch-load" : cp->watch_store ? "Watch-store" : "Break";
        }
        mon_print("#%d (%s) ", cp->number, kind);
        mon_disassemble_line(mon_make_addr(space, pc));
        if (cp->has_command) {
            // Copied first, since the command may delete this very checkpoint and its text with
            // it.
            const std::string command = cp->command;
            mon_print("Executing: %s\n", command.c_str());
            mon_run_command_line(command.c_str());
        }
        // From here cp may dangle after the command, hence the new lookups. A temporary checkpoint
        // goes at its first counted hit.
        if (mon_find_checkpoint_by_number(number) && mon_find_checkpoint_by_number(number)->temporary) {
            mon_delete_checkpoint(number);
        }
    }
    return result;
}

// The label takes the first match of trace, watch and temporary, so a temporary trace is listed as
// TRACE.
void mon_print_checkpoint(const mon_checkpoint *cp)
{
    const char *kind = cp->trace                             ? "TRACE: "
                       : (cp->watch_load || cp->watch_store) ? "WATCH: "
                       : cp->temporary                       ? "UNTIL: "
                                                             : "BREAK: ";
    mon_print("%s%d %s:$%04x", kind, cp->number, mon_space_short_name(mon_addr_space(cp->start)),
              mon_addr_location(cp->start));
    // An open end or one equal to the start prints a single address: $1000 to $1010 gives
    // "$1000-$1010", $1000 to $1000 just "$1000".
    if (mon_addr_is_valid(cp->end) && cp->end != cp->start) {
        mon_print("-$%04x", mon_addr_location(cp->end));
    }
    if (cp->watch_load) {
        mon_print(" load");
    }
    if (cp->watch_store) {
        mon_print(" store");
    }
    mon_print("   %s\n", cp->enabled == 1 ? "enabled" : "disabled");
    if (cp->condition) {
        mon_print("\tCondition: ");
        mon_print_condition(cp->condition.get());
        mon_print("\n");
    }
    if (cp->has_command) {
        mon_print("\tCommand: %s\n", cp->command.c_str());
    }
}

// The map is ordered by key, so the listing runs by ascending number, whatever the space or kind.
void mon_list_checkpoints()
{
    if (checkpoints.empty()) {
        mon_print("No breakpoints are set\n");
        return;
    }
    for (const auto &entry : checkpoints) {
        mon_print_checkpoint(entry.second.get());
    }
}

// Number -1 stands for all checkpoints. Otherwise the record is taken out of its lists first and
// erased last.
void mon_delete_checkpoint(int number)
{
    if (number == -1) {
        mon_print("Deleting all breakpoints\n");
        // Numbers may have gaps from earlier deletions, so each is looked up before the recursive
        // call, which would otherwise report it as not valid.
        const int last = next_number - 1;
        for (int n = 1; n <= last; ++n) {
            if (mon_find_checkpoint_by_number(n)) {
                mon_delete_checkpoint(n);
            }
        }
        return;
    }
    mon_checkpoint *cp = mon_find_checkpoint_by_number(number);
    if (!cp) {
        not_valid(number);
        return;
    }
    const int s = mon_addr_space(cp->start);
    if (cp->watch_load || cp->watch_store) {
        if (cp->watch_load) {
            unlink(LIST_LOAD, s, cp);
        }
        if (cp->watch_store) {
            unlink(LIST_STORE, s, cp);
        }
        // Checked after both unlinks. If the last load watchpoint goes while a store one remains
        // in the space, watching stays on.
        if (!lists[LIST_LOAD][s] && !lists[LIST_STORE][s]) {
            mon_clear_request_bit(s, MON_MASK_WATCHPOINTS);
            switch_watching(s, 0);
        }
    } else {
        unlink(LIST_BREAK, s, cp);
        if (!lists[LIST_BREAK][s]) {
            mon_clear_request_bit(s, MON_MASK_BREAKPOINTS);
        }
    }
    // Destroys the record with its condition and command; cp must not be used after this.
    checkpoints.erase(number);
}

// Only state 1 counts as enabled in the hit test and the listings. The hit and ignore counts are
// kept.
void mon_set_checkpoint_state(int state, int number)
{
    mon_checkpoint *cp = mon_find_checkpoint_by_number(number);
    if (!cp) {
        not_valid(number);
        return;
    }
    cp->enabled = state;
    mon_print("Set breakpoint #%d to state: %s\n", number, state == 1 ? "enabled" : "disabled");
}

// Replaces what is left of an earlier count; 0 lets the next crossing count at once.
void mon_set_ignore_count(int number, int count)
{
    mon_checkpoint *cp = mon_find_checkpoint_by_number(number);
    if (!cp) {
        not_valid(number);
        return;
    }
    cp->ignore_count = count;
    mon_print("Ignoring the next %d crossings of breakpoint #%d\n", count, number);
}

// Takes ownership of the tree and frees the previous one; with an unknown number the new tree is
// freed on return. The tree must not be null, as it is printed straight away.
void mon_set_condition(int number, std::unique_ptr<mon_condition_node> tree)
{
    mon_checkpoint *cp = mon_find_checkpoint_by_number(number);
    if (!cp) {
        not_valid(number);
        return;
    }
    cp->condition = std::move(tree);
    mon_print("Setting breakpoint %d condition to: ", number);
    mon_print_condition(cp->condition.get());
    mon_print("\n");
}

// The text is copied, so the caller keeps its own. It must not be null, and an empty text still
// marks the checkpoint as having a command.
void mon_set_command(int number, const char *text)
{
    mon_checkpoint *cp = mon_find_checkpoint_by_number(number);
    if (!cp) {
        not_valid(number);
        return;
    }
    cp->command = text;
    cp->has_command = true;
    mon_print("Setting breakpoint %d command to: %s\n", number, text);
}

// Evaluates the tree from the leaves up and keeps each result in its node. Comparisons and logic
// give 1 or 0. A malformed node is logged and gives 0.
int mon_evaluate_condition(mon_condition_node *t)
{
    if (t->op == MON_COND_OPERAND) {
        if (t->is_reg && mon_cpu.get_register) {
            // The upper half of reg is the first argument and the lower half the register id:
            // 0x00010003 splits into 1 and 3, and id 3 is PC.
            t->value = static_cast<int>(mon_cpu.get_register(static_cast<int>(t->reg >> 16), t->reg & 0xFFFF));
        }
        return t->value;
    }
    if (!t->left || !t->right) {
        log_write_error(LOG_DEFAULT, "No conditional!");
        return 0;
    }
    // Both sides are evaluated before the operator is looked at, so && and || do not skip the
    // right side.
    const int l = mon_evaluate_condition(t->left.get());
    const int r = mon_evaluate_condition(t->right.get());
    int v = 0;
    switch (t->op) {
    case MON_COND_EQ: v = l == r; break;
    case MON_COND_NE: v = l != r; break;
    case MON_COND_GT: v = l > r; break;
    case MON_COND_LT: v = l < r; break;
    case MON_COND_GE: v = l >= r; break;
    case MON_COND_LE: v = l <= r; break;
    case MON_COND_AND: v = l && r; break;
    case MON_COND_OR: v = l || r; break;
    default:
        log_write_error(LOG_DEFAULT, "Unexpected conditional operator: %d\n", t->op);
        return 0;
    }
    t->value = v;
    return v;
}

void mon_print_condition(const mon_condition_node *t)
{
    // Indexed by the operator's value, so the order must match the MON_COND constants; the check
    // for 1 to 8 below guards the access.
    static const char *const ops[] = {"", "==", "!=", ">", "<", ">=", "<=", "&&", "||"};
    if (t->parenthesised) {
        mon_print("( ");
    }
    if (t->op != MON_COND_OPERAND) {
        if (!t->left || !t->right || t->op < 1 || t->op > 8) {
            log_write_error(LOG_DEFAULT, "No conditional!");
        } else {
            mon_print_condition(t->left.get());
            mon_print(" %s ", ops[t->op]);
            mon_print_condition(t->right.get());
        }
    } else if (t->is_reg) {
        const unsigned id = t->reg & 0xFFFF;
        if (id < 5) {
            mon_print(".%s", register_names[id]);
        } else if (id >= 18 && id <= 30) {
            // Ids 18 to 30 print as R3 to R15.
            mon_print(".R%u", id - 15);
        } else {
            mon_print(".%s", id == 31 ? "ACM" : id == 32 ? "XYM" : "?");
        }
    } else {
        mon_print("%d", t->value);
    }
    if (t->parenthesised) {
        mon_print(" )");
    }
}

namespace {

// Finds the first break-list entry whose range holds the address, disabled ones included.
// Watchpoints are not considered.
mon_checkpoint *breakpoint_at(mon_addr address)
{
    const int s = mon_addr_space(address);
    for (mon_checkpoint_node *n = lists[LIST_BREAK][s].get(); n; n = n->next.get()) {
        if (covers(n->checkpoint, mon_addr_offset(address))) {
            return n->checkpoint;
        }
    }
    return nullptr;
}

} // namespace

// Returns 0 for no breakpoint, 1 for a disabled one and 2 for an enabled one.
int mon_breakpoint_state_at(mon_addr address)
{
    const mon_checkpoint *cp = breakpoint_at(address);
    return !cp ? 0 : cp->enabled == 1 ? 2 : 1;
}

// An existing breakpoint that covers the address is enabled again instead of gaining a duplicate.
// A new one is made without printing.
void mon_set_breakpoint_at(mon_addr address)
{
    if (mon_checkpoint *cp = breakpoint_at(address)) {
        cp->enabled = 1;
        return;
    }
    mon_build_checkpoint(address, mon_no_address(), 0, 0, 0, 0, false);
}

// Removes the whole checkpoint, not just one address: asking for $1050 deletes a breakpoint on
// $1000-$10FF.
void mon_unset_breakpoint_at(mon_addr address)
{
    if (mon_checkpoint *cp = breakpoint_at(address)) {
        mon_delete_checkpoint(cp->number);
    }
}

void mon_enable_breakpoint_at(mon_addr address)
{
    if (mon_checkpoint *cp = breakpoint_at(address)) {
        cp->enabled = 1;
    }
}

// Like deletion, this acts on the full range of the breakpoint found, but the record stays and can
// be enabled again.
void mon_disable_breakpoint_at(mon_addr address)
{
    if (mon_checkpoint *cp = breakpoint_at(address)) {
        cp->enabled = 0;
    }
}

// Only remembers the address; conditions, commands and sessions wait for mon_test_watch_hits_impl.
void mon_note_load_access(std::uint16_t address, mon_memspace space)
{
    note(loads, &loads_pending, address, space);
}

void mon_note_store_access(std::uint16_t address, mon_memspace space)
{
    note(stores, &stores_pending, address, space);
}

// Loads are dealt with before stores, so when watched addresses were both read and written since
// the last test, two sessions can follow, the load's first.
void mon_test_watch_hits_impl(std::uint16_t)
{
    if (loads_pending) {
        run_watch_sessions(loads, LIST_LOAD);
        loads_pending = false;
    }
    if (stores_pending) {
        run_watch_sessions(stores, LIST_STORE);
        stores_pending = false;
    }
}

} // namespace ktr
