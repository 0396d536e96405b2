// gf_synclog: the host's record of each synchronisation session, kept in the
// table TS_SyncLog of the database that was synchronised.
#include <cstdio>

#include "host/globals.h"
#include "platform/runtime.h"

namespace host {

namespace {
const char* kCreate =
    "CREATE TABLE IF NOT EXISTS TS_SyncLog ("
    "LogTime TEXT NOT NULL, CommNo TEXT, Outcome TEXT NOT NULL, Duration TEXT NOT NULL, "
    "UserNo TEXT)";
const char* kInsert =
    "INSERT INTO TS_SyncLog (LogTime, CommNo, Outcome, Duration, UserNo) VALUES (?, ?, ?, ?, ?)";
}  // namespace

int gf_synclog(const pb::String& outcome, const pb::DateTime& duration, pb::Transaction& trans) {
  char dur[16];
  std::snprintf(dur, sizeof dur, "%02d:%02d:%02d", duration.time.hour, duration.time.minute,
                duration.time.second);
  // Only "1" (success) and "0" (failure) are outcomes; anything else is kept
  // as a failure so that the log never claims a success nobody reported.
  std::string result = outcome == "1" ? "1" : "0";
  pb::transcript().record("synclog", {{"outcome", result},
                                      {"duration", std::string(dur)},
                                      {"database", trans.Database}});
  if (!trans.connected()) return -1;
  trans.Execute(kCreate);
  if (trans.SQLCode != 0) return -1;
  trans.Execute(kInsert, {pb::Value(pb::Now().to_string()), pb::Value(gs_commno),
                          pb::Value(result), pb::Value(std::string(dur)), pb::Value(gs_userno)});
  if (trans.SQLCode != 0) return -1;
  trans.Commit();
  return trans.SQLCode == 0 ? 1 : -1;
}

}  // namespace host

#include "host/host_routines.h"
#include "host/routines.h"

namespace host {

void register_synclog_routine() {
  // gf_synclog(outcome, duration "hh:mm:ss", "sqlca" or "photosqlca")
  register_routine("gf_synclog", [](const pb::Args& a) {
    pb::String outcome = a.size() > 0 ? a[0].as_string() : pb::String(pb::null);
    pb::DateTime d;
    d.date = pb::Today();
    if (a.size() > 1) {
      auto t = pb::DateTime::parse("2000-01-01 " + a[1].as_string().str());
      if (t) d.time = t->time;
    }
    bool photo = a.size() > 2 && a[2].as_string() == "photosqlca";
    return pb::Value(gf_synclog(outcome, d, photo ? photosqlca() : sqlca()));
  });
}

}  // namespace host
