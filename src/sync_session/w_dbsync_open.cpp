// The session window's opening checks: log files, please-wait box, version,
// server assignment (directly or through the queue window), re-pointing of
// the subscriptions and the offset check.
#include "host/globals.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "sync_session/w_dbsync.h"
#include "sync_session/w_msg.h"
#include "sync_session/w_syncsort.h"

bool w_dbsync::opening_checks() {
  using host::gs_centerip;
  using host::gs_centerport;

  // 1. The MobiLink client's log files of the last session.
  if (pb::FileExists("c:\\dbmlsync.txt")) pb::FileDelete("c:\\dbmlsync.txt");
  if (pb::FileExists("c:\\downsync.txt")) pb::FileDelete("c:\\downsync.txt");

  // 2. The please-wait box.
  sync_session::open_w_msg();
  gf_showmsg("Tollan版本校验......");

  // 3. The session's central-service client.
  invo_web = std::make_unique<nvo_webcon>();

  // 4. Version check: the stored version, compared as text, must not be
  //    lower than the one the service requires.
  pb::String ls_oldversion = "";
  host::sqlca().SelectInto("SELECT SystemVersion FROM TS_SysInit WHERE CommNo = ?",
                           {pb::Value(host::gs_commno)}, {&ls_oldversion});
  const pb::String ls_newversion = invo_web->ue_getvorelversion(gs_centerip, gs_centerport);
  if (ls_newversion.is_null()) {  // V1
    sync_session::close_w_msg();
    close_window();
    return false;
  }
  if (ls_oldversion < ls_newversion) {  // V2
    sync_session::close_w_msg();
    pb::MessageBox("信息提示", "本Kestrin的版本号为：" + pb::text_or_empty(ls_oldversion) +
                                   "\r\n版本号必须升级到：" + ls_newversion +
                                   "后才可以进行数据同步！");
    close_window();
    return false;
  }

  // 5. Server assignment.
  gf_showmsg("获取同步服务器地址......");
  pb::String ls_return = invo_web->ue_getsyncinfo(gs_centerip, gs_centerport);
  if (ls_return.is_null()) {  // S1
    sync_session::close_w_msg();
    close_window();
    return false;
  }
  if (!(pb::Left(ls_return, 1) == "@")) {
    // A queue ticket: wait in the queue window for a server.
    sync_session::close_w_msg();
    const pb::Parm value = pb::open_modal<w_syncsort>(pb::string_parm(ls_return));
    ls_return = value.has_value ? value.string_parm : pb::String(pb::null);
    if (ls_return.is_null() || pb::Trim(ls_return) == "") {  // S2
      close_window();
      return false;
    }
  }

  // 6. The assigned server's host and port.
  if (!sync_session::w_msg_is_open()) sync_session::open_w_msg();
  gf_showmsg("刷新同步服务器地址......");
  const int64_t ll_pos = pb::Pos(ls_return, "@").value_or(0);
  const int64_t ll_pos1 = pb::Pos(ls_return, ":").value_or(0);
  const int64_t host_length = ll_pos1 - ll_pos - 1;
  // A text without ":" after its "@" names no host.
  const pb::String ls_tempserver =
      host_length >= 1 ? pb::Mid(ls_return, ll_pos + 1, host_length) : pb::String("");
  const pb::String ls_tempport =
      pb::Right(ls_return, pb::Len(ls_return).value_or(0) - ll_pos1);

  // 7. Re-pointing of both databases' subscriptions.
  const int16_t ll_return = invo_web->ue_refreshdb(ls_tempserver, ls_tempport);
  if (ll_return == 0) {  // R1
    invo_web->ue_deletewebcon(gs_centerip, gs_centerport);
    sync_session::close_w_msg();
    close_window();
    return false;
  }

  // 8. Offset check: the central offset must not be above the local one
  //    (both compared whole, 64-bit).
  pb::LongLong ll_localoffset = int64_t{0};
  host::sqlca().SelectInto("SELECT max(progress) FROM syssync WHERE publication_id = 1", {},
                           {&ll_localoffset});
  const pb::LongLong ll_serveroffset = invo_web->ue_getsyncoffset(gs_centerip, gs_centerport);
  if (ll_serveroffset.is_null() || ll_serveroffset.value() == -1) {  // O1
    sync_session::close_w_msg();
    close_window();
    return false;
  }
  if (ll_serveroffset > ll_localoffset) {  // O2
    pb::MessageBox("", "本地数据库与同步服务器的同步偏移日志不一致，不允许同步，\r\n"
                       "请确认本地数据库为最后一次同步数据库。。。");
    sync_session::close_w_msg();
    close_window();
    return false;
  }
  // 9. The hand-over follows in the open event, which closes the box last.
  return true;
}
