// Routines of the MobiLink client driver for the host's scripted mode.
#pragma once

// Registers the "nvo_sync.*" routines with host::register_routine.
void register_sync_client_routines();
