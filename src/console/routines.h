// The console's window classes and routines for the host (menu entries) and
// its scripted mode.
#pragma once

// Registers the window classes "w_halvoryhro" (the console) and
// "w_netcondition" (the survey form), and with host::register_routine:
//   w_halvoryhro.wf_dbbackup      the single backup on the open console
//                                 (0 or -1; null when no console is open)
//   w_netcondition.describe(p)    Describe of the open form's dw_1
//   w_netcondition.item(row, col) a field's stored value as text
//   w_netcondition.modified       how many rows hold unsaved changes
void register_console_routines();
