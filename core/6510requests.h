// Serving the processor's pending requests (NMI, IRQ, traps, reset, monitor, DMA) between two
// instructions. A fragment of a processor loop, expanded where a loop includes it: the loop provides
// cs, queue, reg_pc, reg_p, CLK, loop_exit_requested and the register macros (DO_INTERRUPT, DO_RESET,
// EXPORT_REGISTERS, IMPORT_REGISTERS), and a `break` here leaves the loop. REQUEST_MON_SPACE is the
// monitor's space of the processor (the computer's unless the loop says otherwise), and
// REQUEST_MONITOR_ENTRY() what the loop does before the monitor looks at a register change (nothing
// unless it says otherwise). Shared by every processor built on the 6510 instruction set.
#ifndef REQUEST_MON_SPACE
#define REQUEST_MON_SPACE MON_SPACE_COMPUTER
#define REQUEST_MON_SPACE_DEFAULTED
#endif
#ifndef REQUEST_MONITOR_ENTRY
#define REQUEST_MONITOR_ENTRY() \
    do {                        \
    } while (0)
#define REQUEST_MONITOR_ENTRY_DEFAULTED
#endif
            std::uint32_t requests = cs->global_pending_int & 0xFF;

            if (requests & (INT_REQ_NMI | INT_REQ_IRQ)) {
                if ((requests & INT_REQ_NMI) && interrupt_nmi_due(cs, CLK)) {
                    if (mon_request_mask[REQUEST_MON_SPACE] & MON_MASK_STEPPING) {
                        mon_count_interrupt_entry();
                    }
                    cs->global_pending_int &= ~INT_REQ_NMI;
                    if (cs->nmi_trap_func) {
                        cs->nmi_trap_func();
                    }
                    DO_INTERRUPT(0xFFFA);
                } else if ((requests & INT_REQ_IRQ) && interrupt_irq_due(cs, CLK, (reg_p & P_INTERRUPT) != 0)) {
                    if (mon_request_mask[REQUEST_MON_SPACE] & MON_MASK_STEPPING) {
                        mon_count_interrupt_entry();
                    }
                    DO_INTERRUPT(0xFFFE);
                }
            }
            if (requests & INT_REQ_TRAP) {
                EXPORT_REGISTERS();
                interrupt_run_trap(cs, static_cast<std::uint16_t>(reg_pc));
                IMPORT_REGISTERS();
                if (cs->global_pending_int & INT_REQ_RESET) {
                    requests |= INT_REQ_RESET;
                }
            }
            if (requests & INT_REQ_RESET) {
                DO_RESET();
            }
            if (requests & INT_REQ_MONITOR) {
                mon_event_space = REQUEST_MON_SPACE;
                REQUEST_MONITOR_ENTRY();
                if (mon_take_register_change(REQUEST_MON_SPACE)) {
                    IMPORT_REGISTERS();
                }
                int mask = mon_request_mask[REQUEST_MON_SPACE];
                if (mask) {
                    EXPORT_REGISTERS();
                }
                if (mask & MON_MASK_BREAKPOINTS) {
                    if (mon_test_checkpoints(REQUEST_MON_SPACE, static_cast<std::uint16_t>(reg_pc),
                                             mon_breakpoint_lists[REQUEST_MON_SPACE])) {
                        mon_run_session();
                        IMPORT_REGISTERS();
                    }
                    mask = mon_request_mask[REQUEST_MON_SPACE];
                }
                if (mask & MON_MASK_STEPPING) {
                    mon_count_step(static_cast<std::uint16_t>(reg_pc));
                    IMPORT_REGISTERS();
                    mask = mon_request_mask[REQUEST_MON_SPACE];
                }
                if (mask & MON_MASK_WATCHPOINTS) {
                    mon_test_watch_hits(static_cast<std::uint16_t>(reg_pc));
                    IMPORT_REGISTERS();
                }
            }
            if (requests & INT_REQ_DMA) {
                EXPORT_REGISTERS();
                interrupt_clear_dma_request(cs);
                IMPORT_REGISTERS();
            }
            alarm_dispatch_due(queue, &CLK);
            if (loop_exit_requested) {
                break;
            }
#ifdef REQUEST_MON_SPACE_DEFAULTED
#undef REQUEST_MON_SPACE
#undef REQUEST_MON_SPACE_DEFAULTED
#endif
#ifdef REQUEST_MONITOR_ENTRY_DEFAULTED
#undef REQUEST_MONITOR_ENTRY
#undef REQUEST_MONITOR_ENTRY_DEFAULTED
#endif
