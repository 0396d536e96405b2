#include "sync_session/gf_configure_sync.h"

#include "platform/runtime.h"
#include "platform/window.h"
#include "sync_session/w_dbsync.h"

struc_sync_parms sync_request_parms(const pb::String& as_pubname, const pb::String& as_mlcontent) {
  struc_sync_parms s_opt;
  s_opt.a_mluser = "";
  s_opt.a_mlpass = "";
  s_opt.a_dbuser = "";
  s_opt.a_dbpass = "";
  s_opt.a_pubname = as_pubname;
  s_opt.a_mlcontent = as_mlcontent;
  // A list that names no resource publication serves the business database;
  // a null list gives the search no result, which counts as found.
  if (pb::Pos(as_pubname, "res") == 0) {
    s_opt.a_dsn = "vorel";
  } else {
    s_opt.a_dsn = "vorelres";
  }
  return s_opt;
}

void gf_configure_sync(const pb::String& as_pubname, const pb::String& as_mlcontent) {
  // A null label shows as nothing between the brackets, not as an empty box.
  const pb::String question =
      pb::String(" 确认要【") + pb::text_or_empty(as_mlcontent) + "】吗？";
  if (pb::MessageBox("提示", question, pb::Icon::Question, pb::Buttons::YesNo, 2) == 2) return;

  const struc_sync_parms s_opt = sync_request_parms(as_pubname, as_mlcontent);
  pb::open_modal<w_dbsync>(pb::object_parm(s_opt));
}
