// nvo_webcon: the client of the central synchronisation web service
// SyncServices, and the re-pointing of the local MobiLink subscriptions at an
// assigned synchronisation server.
//
// One object holds one SOAP connection for its whole life and makes a new
// service proxy for every call (the previous proxy is released then). Every
// event takes the server's address and port as two texts, exactly as the
// caller passes them (the session passes host::gs_centerip and
// host::gs_centerport; ue_refreshdb gets the assigned synchronisation
// server). Every event runs on the caller's thread and blocks until the
// service answered or the call failed; it never runs the event loop, so no
// timer tick or click is delivered inside a call.
//
// Failure is reported by a sentinel result:
//   -1     ue_deletewebcon, ue_deletesortcon, ue_getsortid, ue_getsyncoffset
//   null   ue_getsyncinfo, ue_getsyncserver, ue_getvorelversion
//   false  ue_refreshhostcon, ue_uploadsyserror, ue_updatequality
//   0      ue_refreshdb
// ue_getvorelversion, ue_getsyncinfo, ue_getsyncserver, ue_getsortid and
// ue_refreshdb show their own message box (title and text) before they
// return a failure; the other events fail silently.
//
// The central offset is 64-bit end to end: ue_getsyncoffset hands the
// service's 64-bit answer on whole (-1 on failure, null for a null answer).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/nullable.h"

namespace pb {
class soapconnection;
class syncservicessoap;
}  // namespace pb

class nvo_webcon {
 public:
  // constructor event: makes the SOAP connection; sends nothing.
  nvo_webcon();
  // For tests: use this connection instead of a new one.
  explicit nvo_webcon(std::unique_ptr<pb::soapconnection> connection);
  // destructor event: releases the last proxy (if any), then the connection.
  // Sends nothing: a server assignment or a queue place is not given back.
  ~nvo_webcon();
  nvo_webcon(const nvo_webcon&) = delete;
  nvo_webcon& operator=(const nvo_webcon&) = delete;

  // 1. DeleteHostCon(commno = gs_commno): the office gives its synchronisation
  //    server back. 0 done, -1 failed. No box.
  pb::Long ue_deletewebcon(const pb::String& as_serverip, const pb::String& as_serverport);

  // 2. GetServerPort(commno): the server-assignment text ("@host:port") or a
  //    queue ticket ("ticket@ahead"), unchanged, when the answer holds "@".
  //    Null on failure (after its box); an answer without "@" is shown under
  //    "提示" and gives null; a null answer gives null without a box.
  pb::String ue_getsyncinfo(const pb::String& as_serverip, const pb::String& as_serverport);

  // 3. Re-points the MobiLink subscriptions and the community's MobiLink user
  //    of both local databases (host::sqlca(), then host::photosqlca()) at
  //    the synchronisation server as_serverip:as_serverport. Calls no service
  //    operation. 1 done, 0 failed, after its box (a refused host or port
  //    sends nothing; its box names them and says that the session ends).
  int16_t ue_refreshdb(const pb::String& as_serverip, const pb::String& as_serverport);

  // 4. DeleteSortCon(commno): the office leaves the central queue. 0 done,
  //    -1 failed. No box.
  pb::Long ue_deletesortcon(const pb::String& as_serverip, const pb::String& as_serverport);

  // 5. GetSortId(sort_id = al_sortid): the number of offices ahead of the
  //    ticket (0: the office's turn). -1 on failure and for an answer that
  //    is not an xsd:int (white space collapsed), both after its box; an
  //    answer "-1" gives -1 without a box; null for a null answer.
  pb::Long ue_getsortid(const pb::String& as_serverip, const pb::String& as_serverport,
                        const pb::Long& al_sortid);

  // 6. GetSyncServer(commno): as ue_getsyncinfo ("@" alone, blanks allowed,
  //    means no server yet and is returned unchanged).
  pb::String ue_getsyncserver(const pb::String& as_serverip, const pb::String& as_serverport);

  // 7. GetVorelVersion(): the required product version exactly as answered.
  //    Null on failure (after its box) and for the answer "@" (after a box);
  //    a null answer gives null without a box.
  pb::String ue_getvorelversion(const pb::String& as_serverip, const pb::String& as_serverport);

  // 8. RefreshHostCon(): true done, false failed. No box.
  bool ue_refreshhostcon(const pb::String& as_serverip, const pb::String& as_serverport);

  // 9. GetSyncOffset(commno): the central offset, 64-bit, -1 on failure, null
  //    when the service answers without a value. No box.
  pb::LongLong ue_getsyncoffset(const pb::String& as_serverip, const pb::String& as_serverport);

  // 10. uploadSysncError(commno, code widened to 64 bits, is_syncerror =
  //     sycncerror): true sent, false failed. No box.
  bool ue_uploadsyserror(const pb::String& as_serverip, const pb::String& as_serverport,
                         const pb::Long& code, const pb::String& sycncerror);

  // 11. UpdateQuality(commno, quality = ai_quality); the answer is dropped.
  //     true sent, false failed. No box.
  bool ue_updatequality(const pb::String& as_serverip, const pb::String& as_serverport,
                        const pb::Double& ai_quality);

 private:
  // Builds the service address and makes a new proxy in p_ws; returns the
  // CreateInstance result.
  int32_t make_proxy(const pb::String& as_serverip, const pb::String& as_serverport);

  std::unique_ptr<pb::syncservicessoap> p_ws;
  std::unique_ptr<pb::soapconnection> conn;
};
