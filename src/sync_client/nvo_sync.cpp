/*
 * Builds the command line of a dbmlsync run, starts it and passes the run's events on to an
 * attached window. uf_set_parms stores the connection data, so it has to come before uf_runsync,
 * which puts the switches together from those fields. Events enter through dbmlsync_event, which
 * picks a ue_ method by name and argument count; that method calls relay, which triggers the event
 * of the same name on i_syncwindow. The class name generated for a run stays in
 * is_sync_class_name, and uf_cancelsync uses it to name the run to cancel. The password functions
 * and the registry search stand apart from this path.
 */
#include "sync_client/nvo_sync.h"

#include <random>
#include <string>
#include <vector>

#include "host/globals.h"
#include "platform/registry.h"

namespace {

// The text split into characters: each a whole UTF-8 sequence, or a single
// byte where the text is not valid UTF-8, so that scrambling and restoring
// work on any text.
std::vector<std::string> split_chars(const std::string& s) {
  // Joining the pieces gives the input back byte for byte, whether or not it is valid UTF-8.
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = 1;
    // The lead byte gives the length; C0, C1 and F5 upwards never begin a valid sequence and stay
    // single bytes.
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) n = 3;
    else if (c >= 0xF0 && c <= 0xF4) n = 4;
    // A sequence cut off by the end of the text fails here: a final E5 AE announces three bytes
    // but has two, so each becomes a piece of its own.
    bool ok = n > 1 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) {
      ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    }
    if (!ok) n = 1;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// Seeded once, on first use; later calls continue the same sequence.
std::mt19937& filler_random() {
  static std::mt19937 gen{std::random_device{}()};
  return gen;
}

}  // namespace

bool nvo_sync_environment_test(const pb::Environment& env) {
  // The operating-system types of the desktop workstations the module serves.
  return env.os_type == "Windows" || env.os_type == "Linux";
}

nvo_sync::nvo_sync() { constructor(); }

nvo_sync::~nvo_sync() = default;

// Asked once for each object; uf_runsync goes by this copy when it decides whether to write the
// connection switch.
void nvo_sync::constructor() { ienv = pb::GetEnvironment(); }

// ---------------------------------------------------------------- relay

int32_t nvo_sync::relay(const char* name, pb::Args args) {
  // A missing or closed window is no error: the event is answered with 0 and the run can go on
  // without a display.
  if (!pb::IsValid(i_syncwindow)) return 0;
  int32_t ignored = 0;
  std::optional<pb::RuntimeError> raised;
  pb::Window::Dispatch d = i_syncwindow->trigger_event(name, args, &ignored, &raised);
  if (d == pb::Window::Dispatch::Failed) {
    // The window event's own error goes on to the host as it was raised;
    // a call that failed without one is the runtime's failed call.
    if (raised) throw *raised;
    throw pb::RuntimeError(kFailedCallError,
                           std::string("Error calling event ") + name + " of the attached window");
  }
  // The handler's own result is dropped. An event the window does not define also ends here, so a
  // window needs to define only those it wants.
  return 0;
}

int32_t nvo_sync::ue_begin_sync(const pb::String& user_name, const pb::String& pub_names) {
  pb::String ls_user = user_name, ls_pubs = pub_names;
  // A null text arrives at the window as a null value, not as an empty string.
  return relay("ue_begin_sync", {pb::Value(ls_user), pb::Value(ls_pubs)});
}
int32_t nvo_sync::ue_begin_download() { return relay("ue_begin_download", {}); }
int32_t nvo_sync::ue_end_download(int32_t upsert_rows, int32_t delete_rows) {
  // Value keeps the counts as 64-bit integers, which is the type a handler finds in its arguments.
  return relay("ue_end_download", {pb::Value(upsert_rows), pb::Value(delete_rows)});
}
int32_t nvo_sync::ue_begin_upload() { return relay("ue_begin_upload", {}); }
int32_t nvo_sync::ue_begin_logscan(int32_t rescan_log) {
  return relay("ue_begin_logscan", {pb::Value(rescan_log)});
}
int32_t nvo_sync::ue_end_logscan() { return relay("ue_end_logscan", {}); }
int32_t nvo_sync::ue_connect_mobilink() { return relay("ue_connect_mobilink", {}); }
int32_t nvo_sync::ue_disconnect_mobilink() { return relay("ue_disconnect_mobilink", {}); }
int32_t nvo_sync::ue_end_sync(int32_t status_code) {
  return relay("ue_end_sync", {pb::Value(status_code)});
}
int32_t nvo_sync::ue_end_upload() { return relay("ue_end_upload", {}); }
int32_t nvo_sync::ue_progress_info(int32_t progress_index, int32_t progress_max) {
  return relay("ue_progress_info", {pb::Value(progress_index), pb::Value(progress_max)});
}
int32_t nvo_sync::ue_upload_ack(int32_t upload_status) {
  return relay("ue_upload_ack", {pb::Value(upload_status)});
}
int32_t nvo_sync::ue_wait_for_upload_ack() { return relay("ue_wait_for_upload_ack", {}); }
int32_t nvo_sync::ue_error_msg(const pb::String& error_msg) {
  pb::String ls_msg = error_msg;
  return relay("ue_error_msg", {pb::Value(ls_msg)});
}
int32_t nvo_sync::ue_warning_msg(const pb::String& warning_msg) {
  pb::String ls_msg = warning_msg;
  return relay("ue_warning_msg", {pb::Value(ls_msg)});
}
int32_t nvo_sync::ue_display_msg(const pb::String& display_msg) {
  pb::String ls_msg = display_msg;
  return relay("ue_display_msg", {pb::Value(ls_msg)});
}
int32_t nvo_sync::ue_file_msg(const pb::String& file_msg) {
  pb::String ls_msg = file_msg;
  return relay("ue_file_msg", {pb::Value(ls_msg)});
}

int32_t nvo_sync::dbmlsync_event(const std::string& name, const pb::Args& a) {
  auto text = [&](size_t i) { return a[i].as_string(); };
  // Null becomes 0, and so does text that is no number; the text "12" becomes 12.
  auto num = [&](size_t i) { return a[i].as_long().value_or(0); };
  const size_t n = a.size();
  // The count is tested along with the name because text() and num() index the arguments
  // unchecked.
  if (name == "ue_begin_sync" && n == 2) return ue_begin_sync(text(0), text(1));
  if (name == "ue_begin_download" && n == 0) return ue_begin_download();
  if (name == "ue_end_download" && n == 2) return ue_end_download(num(0), num(1));
  if (name == "ue_begin_upload" && n == 0) return ue_begin_upload();
  if (name == "ue_begin_logscan" && n == 1) return ue_begin_logscan(num(0));
  if (name == "ue_end_logscan" && n == 0) return ue_end_logscan();
  if (name == "ue_connect_mobilink" && n == 0) return ue_connect_mobilink();
  if (name == "ue_disconnect_mobilink" && n == 0) return ue_disconnect_mobilink();
  if (name == "ue_end_sync" && n == 1) return ue_end_sync(num(0));
  if (name == "ue_end_upload" && n == 0) return ue_end_upload();
  if (name == "ue_progress_info" && n == 2) return ue_progress_info(num(0), num(1));
  if (name == "ue_upload_ack" && n == 1) return ue_upload_ack(num(0));
  if (name == "ue_wait_for_upload_ack" && n == 0) return ue_wait_for_upload_ack();
  if (name == "ue_error_msg" && n == 1) return ue_error_msg(text(0));
  if (name == "ue_warning_msg" && n == 1) return ue_warning_msg(text(0));
  if (name == "ue_display_msg" && n == 1) return ue_display_msg(text(0));
  if (name == "ue_file_msg" && n == 1) return ue_file_msg(text(0));
  // An unknown name, or a known one with another number of arguments, is ignored rather than
  // raised.
  return 0;
}

// ---------------------------------------------------------------- runtime functions

pb::Long nvo_sync::pb_run_dbmlsync(const pb::String& a_exe_name,
                                   const pb::String& a_is_publication_name,
                                   const pb::String& a_mluser_name, const pb::String& a_mlpassword,
                                   const pb::String& a_connect_string,
                                   const pb::String& a_is_additional_args,
                                   const pb::String& a_window_class_name) {
  return pb::pb_run_dbmlsync(*this, a_exe_name, a_is_publication_name, a_mluser_name, a_mlpassword,
                             a_connect_string, a_is_additional_args, a_window_class_name);
}

pb::Long nvo_sync::pb_cancel_dbmlsync(const pb::String& a_window_class_name) {
  return pb::pb_cancel_dbmlsync(a_window_class_name);
}

// ---------------------------------------------------------------- functions

pb::Long nvo_sync::uf_cancelsync() { return pb_cancel_dbmlsync(is_sync_class_name); }

pb::Long nvo_sync::uf_runsync_with_window(QPointer<pb::Window> a_syncwindow) {
  if (pb::IsValid(a_syncwindow)) {
    // Attached before the run starts, so that its first events already reach the window. It stays
    // attached: a later plain uf_runsync relays to it as long as it is open.
    i_syncwindow = a_syncwindow;
    return uf_runsync();
  }
  pb::MessageBox("警告", "用法错误：请传入你希望使用的窗口的名字！");
  // Nothing has been started in this case, and a window attached earlier stays attached.
  return pb::Long(-1);
}

bool nvo_sync::uf_get_app_window_setting() {
  // Upper-cased first, so "yes" and "Yes" count as well.
  pb::String ls_setting = pb::Upper(is_app_window);
  return ls_setting == "YES";
}

// Joins the first publication and the user: "pub_a,pub_b" with user "u1" gives "pub_a_u1_sync",
// and two nulls give "Defaultpub_Defaultuser_sync". Runs with the same first publication and user
// therefore share a class name.
bool nvo_sync::uf_generate_sync_class_name() {
  pb::String ls_pub, ls_user;
  if (pb::is_null(is_publication_name)) {
    ls_pub = "Defaultpub_";
  } else {
    // Positions count from 1, with 0 for no comma. In "pub_a,pub_b" it is 6, and the 5 characters
    // before it are kept.
    int32_t li_comma = pb::Pos(is_publication_name, ",", 1).value_or(0);
    if (li_comma > 0) {
      ls_pub = pb::Left(is_publication_name, li_comma - 1) + "_";
    } else {
      ls_pub = is_publication_name + "_";
    }
  }
  if (pb::is_null(is_mluser)) {
    ls_user = "Defaultuser_sync";
  } else {
    ls_user = is_mluser + "_sync";
  }
  is_sync_class_name = ls_pub + ls_user;
  return true;
}

// Undoes uf_encrypt_pw in place by taking every second character from the end backwards. For
// "xbya", m is 4 and h is 2: in[3] is "a" and in[1] is "b", which gives "ab". A null stays null.
bool nvo_sync::uf_decrypt_pw(pb::String& as_regpass) {
  if (pb::is_null(as_regpass)) return true;
  std::vector<std::string> in = split_chars(as_regpass.str());
  const size_t m = in.size();
  const size_t h = m / 2;
  std::string out;
  for (size_t k = 1; k <= h; ++k) out += in[m - 2 * (k - 1) - 1];
  as_regpass = pb::String(out);
  return true;
}

// Writes the characters in reverse order, each behind a random letter, so the text doubles its
// number of characters: "ab" becomes "?b?a", with a letter for each "?". The argument itself is
// replaced; null stays null.
bool nvo_sync::uf_encrypt_pw(pb::String& as_pw) {
  if (pb::is_null(as_pw)) return true;
  std::vector<std::string> in = split_chars(as_pw.str());
  const size_t n = in.size();
  std::uniform_int_distribution<int> letter(1, 26);
  std::string out;
  for (size_t k = 1; k <= n; ++k) {
    // 1 to 26 plus 96 is 97 to 122, "a" to "z". These single-byte letters keep neighbouring pieces
    // apart, so split_chars finds the same pieces again when restoring.
    out += static_cast<char>(letter(filler_random()) + 96);
    out += in[n - k];
  }
  as_pw = pb::String(out);
  return true;
}

// Adds the server address to the extended arguments: host "h1" and port "5000" give
// adr='host=h1;port=5000'. uf_runsync does not call this, so it has to run before it. Each call
// appends again.
int32_t nvo_sync::uf_host_port_settings() {
  pb::String ls_adr = "";
  if (!pb::is_null_or_empty(is_host)) ls_adr = "adr='host=" + is_host;
  if (!pb::is_null_or_empty(is_port)) {
    // Without a host, the port has to open the quoted address itself.
    if (ls_adr.empty()) {
      ls_adr = "adr='port=" + is_port;
    } else {
      ls_adr += ";port=" + is_port;
    }
  }
  if (!ls_adr.empty()) ls_adr += "'";
  if (is_extended_args.empty()) {
    is_extended_args = ls_adr;
  } else {
    is_extended_args += ";" + ls_adr;
  }
  return 0;
}

pb::Long nvo_sync::uf_runsync() {
  pb::String exe_name, connect_string = "", other_arguments;

  // 1. the connection switch
  if (nvo_sync_environment_test(ienv)) {
    // A value that holds ";" or begins with "{" is written in braces, so
    // that the runtime reads every value back exactly and no character of
    // a password can end its parameter or the switch.
    connect_string = " -c \"dsn=" + pb::dbmlsync_connect_value(is_desktop_dsn);
    // Empty parts are left out whole: DSN "d" and user "u" alone give -c "dsn=d;UID=u". On any
    // other system the switch is not written at all and the run starts with an empty connect
    // string.
    if (!pb::is_null_or_empty(is_dbuser))
      connect_string += ";UID=" + pb::dbmlsync_connect_value(is_dbuser);
    if (!pb::is_null_or_empty(is_dbpass))
      connect_string += ";PWD=" + pb::dbmlsync_connect_value(is_dbpass);
    // Added as it stands, since it is already a name with its value; uf_set_parms has put the
    // value into connect form.
    if (!pb::is_null_or_empty(is_dbadd)) connect_string += ";" + is_dbadd;
    connect_string += "\"";
  }

  // 2. the client program in the application folder
  exe_name = host::gs_apppath + "\\dbmlsync.exe";

  // 3. the class name of the run
  uf_generate_sync_class_name();

  // 4. the other switches
  auto has_text = [](const pb::String& s) { return !pb::is_null(s) && pb::Len(s).value_or(0) > 0; };
  // Null and empty count alike as not set, so an unset switch leaves no trace in the command line.
  if (has_text(is_quiet)) {
    other_arguments = " " + is_quiet;
  } else {
    other_arguments = "";
  }
  // This one publication has its own logging switch. Neither logging text gets a blank in front of
  // it here, so a leading one must be part of the text.
  if (is_publication_name == "pub_down") {
    if (has_text(is_loggingdown)) other_arguments += is_loggingdown;
  } else {
    if (has_text(is_logging)) other_arguments += is_logging;
  }
  // The blank at the end separates the additional arguments that may follow directly.
  other_arguments += " -k ";
  if (has_text(is_additional_args)) other_arguments += is_additional_args;
  // Quoted as a whole, so that blanks within the options do not split the argument.
  if (has_text(is_extended_args)) other_arguments += " -e \"" + is_extended_args + "\"";

  // 5. the run
  return pb_run_dbmlsync(exe_name, is_publication_name, is_mluser, is_mlpassword, connect_string,
                         other_arguments, is_sync_class_name);
}

int16_t nvo_sync::determine_asa_regpath() {
  static const char* const kKeys[] = {
      "HKEY_LOCAL_MACHINE\\Software\\Sybase\\Adaptive Server Anywhere\\9.0",
      "HKEY_LOCAL_MACHINE\\Software\\Sybase\\Adaptive Server Anywhere\\8.0",
  };
  // The order is the preference: with both versions installed, 9.0 is taken. When neither key has
  // a Location, asa_regpath keeps its old value and the result is -1.
  for (const char* key : kKeys) {
    pb::String ls_location;
    if (pb::RegistryGet(key, "Location", ls_location) == 1) {
      asa_regpath = key;
      return 1;
    }
  }
  return -1;
}

int32_t nvo_sync::uf_set_parms(const struc_sync_parms& a_syncparms) {
  const struc_sync_parms lstr_parms = a_syncparms;  // our own copy
  // A null or empty field keeps the value set before, so a caller can pass just what changes; it
  // cannot clear a field this way.
  if (!pb::is_null_or_empty(lstr_parms.a_mluser)) is_mluser = lstr_parms.a_mluser;
  if (!pb::is_null_or_empty(lstr_parms.a_mlpass)) is_mlpassword = lstr_parms.a_mlpass;
  if (!pb::is_null_or_empty(lstr_parms.a_dbuser)) is_dbuser = lstr_parms.a_dbuser;
  if (!pb::is_null_or_empty(lstr_parms.a_dsn)) is_desktop_dsn = lstr_parms.a_dsn;
  if (!pb::is_null_or_empty(lstr_parms.a_pubname)) is_publication_name = lstr_parms.a_pubname;
  // The database password and key come from the host's globals and not from the structure; unlike
  // the fields above, they are replaced on every call, even by empty values.
  is_dbpass = host::gs_pwd;
  is_dbadd = "DBKEY=" + pb::dbmlsync_connect_value(host::gs_dbkey);
  return 0;
}

int32_t nvo_sync::uf_set_parms(const std::any& a_syncparms) {
  // The pointer form gives null instead of throwing when the type differs or nothing is held; the
  // type must match exactly. The check below turns that into a runtime error before any field is
  // changed.
  const auto* parms = std::any_cast<struc_sync_parms>(&a_syncparms);
  if (parms == nullptr) {
    throw pb::RuntimeError(kBadParmsError,
                           "uf_set_parms: the argument does not hold a struc_sync_parms");
  }
  return uf_set_parms(*parms);
}
