// Scripted-mode routines of the central-service client: create an
// nvo_webcon, call its events by name, destroy it.
//
//   nvo_webcon.create                 -> handle (1, 2, ...)
//   nvo_webcon.<event> handle, args   -> the event's result
//   nvo_webcon.destroy handle         -> 1 when the handle was known, else 0
//
// <event> is any of the eleven events (ue_getsyncinfo, ue_refreshdb, ...);
// the arguments follow the event's own list (server address and port first).
// A handle of 0 or null makes a client for that one call. Boolean results
// are written as 1 / 0.
#pragma once

void register_central_service_routines();
