// The answer to a JAM: reset, hard reset, monitor, or stay jammed one cycle per iteration. A fragment
// of a processor loop, expanded where a loop includes it after it has put the clock back to the
// opcode; a `break` here leaves the loop. Shared by every processor built on the 6510 instruction set.
        EXPORT_REGISTERS();
        int answer = machine_report_jam("   Main CPU: JAM at $%04X   ", static_cast<unsigned>(reg_pc & 0xFFFF));
        if (answer == JAM_HARD_RESET) {
            if (mem_map.power_up_fill) {
                mem_map.power_up_fill();
            }
            DO_RESET();
        } else if (answer == JAM_RESET) {
            DO_RESET();
        } else if (answer == JAM_MONITOR) {
            mon_event_space = MON_SPACE_COMPUTER;
            mon_run_session();
            IMPORT_REGISTERS();
        } else {
            // Jammed: the processor stays on the opcode, one cycle per iteration (a DTV runs no blitter
            // or DMA step then), while alarms keep the machine running.
            CLK += 1;
        }
        if (loop_exit_requested) {
            break;
        }
