// gf_configure_sync: the entry of a synchronisation session.
//
// Asks the operator to confirm the request (default No), fills the session's
// parameters, chooses the local data source ("vorelres" when the list
// contains "res", "vorel" otherwise) and opens w_dbsync modally with a copy
// of them; returns when that window has closed.
#pragma once

#include "common/struc_sync_parms.h"
#include "platform/nullable.h"

void gf_configure_sync(const pb::String& as_pubname, const pb::String& as_mlcontent);

// The parameters that gf_configure_sync hands to the window for a list and
// its label (the confirmation aside).
struc_sync_parms sync_request_parms(const pb::String& as_pubname, const pb::String& as_mlcontent);
