// nvo_webcon::ue_refreshdb: re-points the MobiLink definitions of both local
// databases at an assigned synchronisation server. Kept apart from the
// service calls because it needs the host's transaction objects.
#include "central_service/nvo_webcon.h"
#include "central_service/repoint.h"
#include "host/globals.h"
#include "platform/runtime.h"

using pb::String;

namespace {
const char* kTitleSystem = "系统提示";
const char* kRepointBusinessFailed = "修改失败（业务库）!";
const char* kRepointResourceFailed = "修改失败（资料库）!";
void box(const char* title, const char* text) { pb::MessageBox(String(title), String(text)); }

// The box for an assigned server that the re-pointing refuses: it names the
// host and the port exactly as they were handed over, so that an empty host
// or a port that holds the whole server text can be told apart.
String refused_address_text(const String& host, const String& port) {
  return String("同步服务器地址不正确（主机：") + pb::text_or_empty(host) + "，端口：" +
         pb::text_or_empty(port) + "），不能修改同步设置！\r\n本次数据同步结束，请与市社区服务中心联系。";
}
}  // namespace

int16_t nvo_webcon::ue_refreshdb(const String& as_serverip, const String& as_serverport) {
  // The statements cannot take host variables: refuse anything that is not
  // plainly a host and a port before a statement text is built. The session
  // ends on 0 with nothing of its own to say, so the refusal is told here.
  if (!central_service::valid_sync_host(as_serverip) ||
      !central_service::valid_sync_port(as_serverport)) {
    pb::MessageBox(String(kTitleSystem), refused_address_text(as_serverip, as_serverport));
    return 0;
  }
  if (host::gs_commno.is_null()) return 0;
  const std::string& host_text = as_serverip.str();
  const std::string& port_text = as_serverport.str();
  const std::string commno = host::gs_commno.str();

  // Business database. Autocommit is on for the batch, so each statement
  // takes effect as it completes; the code of the last one decides.
  pb::Transaction& sqlca = host::sqlca();
  auto business = central_service::business_repoint_statements(host_text, port_text, commno);
  sqlca.SetAutoCommit(true);
  for (const auto& sql : business) sqlca.Execute(sql);
  const int32_t business_code = sqlca.SQLCode;
  sqlca.SetAutoCommit(false);
  pb::SetPointer(pb::Pointer::Arrow);
  if (business_code != 0) {
    sqlca.Rollback();
    box(kTitleSystem, kRepointBusinessFailed);
    return 0;
  }

  // Resource database.
  pb::Transaction& photosqlca = host::photosqlca();
  auto resource = central_service::resource_repoint_statements(host_text, port_text, commno);
  photosqlca.SetAutoCommit(true);
  for (const auto& sql : resource) photosqlca.Execute(sql);
  const int32_t resource_code = photosqlca.SQLCode;
  photosqlca.SetAutoCommit(false);
  pb::SetPointer(pb::Pointer::Arrow);
  if (resource_code != 0) {
    photosqlca.Rollback();
    box(kTitleSystem, kRepointResourceFailed);
    return 0;
  }

  sqlca.Commit();
  photosqlca.Commit();
  return 1;
}
