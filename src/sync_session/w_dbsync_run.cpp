// One MobiLink run of the session and its outcome (wf_runsync).
#include <string>

#include "host/globals.h"
#include "platform/runtime.h"
#include "sync_session/w_dbsync.h"

namespace {

// Cause lines of a failed run whose code names its cause.
const char* cause_line(int32_t rc, const pb::String& error_text) {
  switch (rc) {
    case 1:
      if (pb::Pos(error_text, "TCPIP") > 0) return "同步失败，原因是无法连接到同步服务器，网络不通。。\r\n";
      if (pb::Pos(error_text, "[Oracle]ORA-00001: unique constraint") > 0)
        return "同步失败，原因是同步的数据表有主键冲突。。\r\n";
      if (pb::Pos(error_text, "SQLCode = -102") > 0) return "同步失败，原因是无法连接到远程数据库。。\r\n";
      return "";
    case 6:
      return "同步失败，原因是同步过程中网络中断。。\r\n";
    case 256:
      return "同步失败，原因是本地数据库日志文件丢失或是错误。。\r\n";
    case 248:
      return "同步失败，原因是同步用户不存在或用户名密码错误。。\r\n";
    default:
      return nullptr;  // the offset diagnosis decides
  }
}

}  // namespace

int16_t w_dbsync::wf_runsync() {
  // A failed cancel is closing the window: no further run is started.
  if (close_pending_ || !i_uosync) return -1;
  BusyScope busy(*this);

  i_uosync->uf_set_parms(is_opt);
  is_syncerror = "";
  pb::Long rc = i_uosync->uf_runsync_with_window(QPointer<pb::Window>(this));

  if (!invo_web) invo_web = std::make_unique<nvo_webcon>();

  if (!rc.is_null() && rc.value() != 0 && !is_null_or_empty(is_syncerror)) {
    invo_web->ue_uploadsyserror(host::gs_centerip, host::gs_centerport, rc, is_syncerror);
  }

  const std::string label = pb::text_or_empty(is_opt.a_mlcontent);
  log(pb::text_or_empty(is_syncerror));
  log("\r\n【" + label + "】\r\n");

  if (rc == -1) {
    log(label + "启动数据同步错误！\r\n\r\n");
  } else if (rc == 0) {
    if (pb::Pos(is_opt.a_pubname, "mobilink") > 0) {
      log("完成……\r\n\r\n");
    } else if (is_opt.a_pubname == "pub_down" || is_opt.a_pubname == "pub_resdown") {
      log("完成……\r\n\r\n");
    } else {
      log("完成。\r\n\r\n");
    }
    // The score is kept in the business database, whichever database the
    // session serves.
    pb::Double ld_quality = 0.0;
    host::sqlca().SelectInto("SELECT GainScore FROM TS_DataQuality", {}, {&ld_quality});
    invo_web->ue_updatequality(host::gs_centerip, host::gs_centerport, ld_quality);
  } else if (rc.is_null()) {
    log("同步失败 - 返回了错误信息。\r\n\r\n");
    rc = -1;
  } else {
    const char* cause = cause_line(rc.value(), is_syncerror);
    if (cause) {
      log(cause);
    } else {
      // Offsets are compared whole (64-bit): the central one as the service
      // answers it, the local one as the catalog holds it.
      const pb::LongLong ll_central =
          invo_web->ue_getsyncoffset(host::gs_centerip, host::gs_centerport);
      pb::LongLong ll_local = int64_t{0};
      host::sqlca().SelectInto("SELECT max(progress) FROM syssync WHERE publication_id = 1", {},
                               {&ll_local});
      if (!ll_central.is_null() && ll_central.value() != -1 && !ll_local.is_null() &&
          ll_central.value() != ll_local.value()) {
        log("同步失败，中心数据库与本地数据的同步偏移不一致。。\r\n");
      } else {
        log("同步失败，不明同步错误，请与社区中心联系。。\r\n");
      }
    }
    log("同步失败 - 返回值" + std::to_string(rc.value()) + "。\r\n\r\n");
    rc = -1;
  }

  pb::Sleep(1);
  return rc == 0 ? 0 : -1;
}
