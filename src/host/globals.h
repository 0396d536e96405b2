// The host application's globals that the module uses: settings, the two
// transaction objects and the global functions.
#pragma once

#include <memory>
#include <string>

#include "platform/datetime.h"
#include "platform/nullable.h"
#include "platform/db/transaction.h"

namespace host {

// Settings, loaded from the installation's settings file at start. The
// secrets (gs_pwd, gs_dbkey) come from a file readable only by its owner and
// are never logged, shown or written elsewhere.
inline pb::String gs_commno, gs_commname, gs_district, gs_street, gs_centerip, gs_centerport,
    gs_apppath, gs_dbbakpath, gs_uid, gs_pwd, gs_dbkey, gs_userno;
// The administrator's user number (the setting gs_adminno): only the
// logged-in user whose lower-cased number equals it may restore the business
// database alone.
inline pb::String gs_adminno = pb::String("qorvu");

// sqlca: the business database; photosqlca: the resource database, a global
// slot whose object can be replaced (the old one is disconnected once
// nothing uses it any more).
pb::Transaction& sqlca();
pb::Transaction& photosqlca();
std::shared_ptr<pb::Transaction> photosqlca_ptr();
void set_photosqlca(std::shared_ptr<pb::Transaction> t);

// Every occurrence of `old_text` replaced by `new_text`, left to right; the
// inserted text is not searched again. Null in, null out.
pb::String gf_replaceall(const pb::String& source, const pb::String& old_text,
                         const pb::String& new_text);

// Records the outcome of one synchronisation session ("1"/"0"), its duration
// (a date-time of today whose time of day is the duration) and the
// transaction of the database synchronised. Returns 1 when recorded.
int gf_synclog(const pb::String& outcome, const pb::DateTime& duration, pb::Transaction& trans);

// Called once by the restore of both databases; nothing relies on it.
int gf_backupdb();

}  // namespace host
