// The host's two transaction objects and their connection at start.
//
// sqlca (business database, data source "vorel") lives for the whole run.
// photosqlca (resource database, data source "vorelres") is a replaceable
// slot: set_photosqlca() puts a new object in it; the object it held is
// disconnected once nothing uses it any more (no shared_ptr to it is left
// outside the slot's own bookkeeping), at the latest when the current event
// has finished. A retired object is never destroyed while the host runs, so
// a reference taken before the replacement stays valid; it is only
// disconnected, after which its statements fail with SQLCode -1.
#pragma once

#include <string>

#include "host/globals.h"

namespace host {

// The connect string for a data source with the settings' user, password
// and key. Values are written in braces so that whatever they hold is taken
// exactly. Never log or show the result.
std::string make_dbparm(const std::string& dsn);

// Sets DBMS "ODBC" and the DBParm of both transaction objects from the
// settings (gs_uid, gs_pwd, gs_dbkey) and connects them. Returns true when
// both are connected; otherwise false with a message in `error` that holds
// the failing data source and the engine's reason, never a secret. A
// transaction that is already connected is left as it is.
bool connect_transactions(std::string* error = nullptr);

// Disconnects both (the host's close processing). Pending work is committed.
void disconnect_transactions();

// Disconnects the replaced photosqlca objects that nothing uses any more.
// Runs on its own after every replacement; the host may call it too.
void reap_retired_transactions();

}  // namespace host
