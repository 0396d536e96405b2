#include "central_service/nvo_webcon.h"

#include <optional>

#include "host/globals.h"
#include "platform/runtime.h"
#include "platform/soap/soap.h"

using pb::String;

namespace {

const char* kPortName = "SyncServicessoap";

// Box texts.
const char* kTitleError = "错误";
const char* kTitleHint = "提示";
const char* kCannotConnect = "无法连接同步服务器服务！";
const char* kProxyFailed = "连接同步服务器服务时创建网络服务代理失败！";
const char* kCallFailedNetwork = "调用同步服务器服务时发生错误，请确认网络是否畅通！";
const char* kCallFailedNoSync = "调用同步服务器服务时发生错误，连接不到同步服务！";
const char* kServiceMarker = "调用同步服务器服务时发生错误，请与市社区服务中心联系！";
const char* kQueueNoConnection = "获得社区队列信息时发生错误，错误原因：不能创建连接服务！";
const char* kQueueCallFailed =
    "调用同步队列服务时发生错误，不能连接到中心队列服务，请保证网络畅通！";

void box(const char* title, const String& text) { pb::MessageBox(String(title), text); }

// The proxy of the current call. A creation result other than 0 that an
// event goes on after leaves no proxy: the call then fails like an exchange
// that failed.
pb::syncservicessoap& proxy(const std::unique_ptr<pb::syncservicessoap>& p) {
  if (!p) throw pb::soapexception("no service proxy");
  return *p;
}

}  // namespace

nvo_webcon::nvo_webcon() : conn(std::make_unique<pb::soapconnection>()) {}

nvo_webcon::nvo_webcon(std::unique_ptr<pb::soapconnection> connection)
    : conn(std::move(connection)) {}

nvo_webcon::~nvo_webcon() {
  p_ws.reset();
  conn.reset();
}

int32_t nvo_webcon::make_proxy(const String& as_serverip, const String& as_serverport) {
  // The address goes in exactly as the caller passed it. A null argument
  // makes the whole address null, which no service answers to.
  String address = String("http://") + as_serverip + ":" + as_serverport +
                   "/syncservice/syncservices.asmx?wsdl";
  if (address.is_null()) {
    p_ws.reset();
    return pb::soapconnection::kUnreachable;
  }
  return conn->CreateInstance(p_ws, kPortName, address.str());
}

// ------------------------------------------------------- release operations

pb::Long nvo_webcon::ue_deletewebcon(const String& as_serverip, const String& as_serverport) {
  if (make_proxy(as_serverip, as_serverport) != 0) return -1;
  try {
    proxy(p_ws).deletehostcon(host::gs_commno);
  } catch (const pb::soapexception&) {
    return -1;
  }
  return 0;
}

pb::Long nvo_webcon::ue_deletesortcon(const String& as_serverip, const String& as_serverport) {
  if (make_proxy(as_serverip, as_serverport) != 0) return -1;
  try {
    proxy(p_ws).deletesortcon(host::gs_commno);
  } catch (const pb::soapexception&) {
    return -1;
  }
  return 0;
}

bool nvo_webcon::ue_refreshhostcon(const String& as_serverip, const String& as_serverport) {
  if (make_proxy(as_serverip, as_serverport) != 0) return false;
  try {
    proxy(p_ws).refreshhostcon();
  } catch (const pb::soapexception&) {
    return false;
  }
  return true;
}

// ------------------------------------------------------- server assignment

namespace {

// The common start of the three events that answer a text: a proxy that
// could not be made (creation result `rc`) or a call that failed shows its
// box and gives no answer; a call failure shows `call_failed`. Any other
// creation result than 0 goes on to the call, which then fails.
template <class Call>
std::optional<String> text_answer(int32_t rc, const std::unique_ptr<pb::syncservicessoap>& p,
                                  const char* call_failed, Call call) {
  if (rc == pb::soapconnection::kUnreachable) {
    box(kTitleError, kCannotConnect);
    return std::nullopt;
  }
  if (rc == pb::soapconnection::kNoProxy) {
    box(kTitleError, kProxyFailed);
    return std::nullopt;
  }
  try {
    return call(proxy(p));
  } catch (const pb::soapexception&) {
    box(kTitleError, call_failed);
    return std::nullopt;
  }
}

// The common end of ue_getsyncinfo and ue_getsyncserver: an answer without
// "@" is an error text of the service, shown to the operator; a null answer
// is handed on without a box.
String assignment_answer(const String& answer) {
  if (answer.is_null()) return pb::null;
  if (answer.str().find('@') == std::string::npos) {
    box(kTitleHint, answer);
    return pb::null;
  }
  return answer;
}

}  // namespace

pb::String nvo_webcon::ue_getsyncinfo(const String& as_serverip, const String& as_serverport) {
  std::optional<String> answer =
      text_answer(make_proxy(as_serverip, as_serverport), p_ws, kCallFailedNetwork,
                  [](pb::syncservicessoap& ws) { return ws.getserverport(host::gs_commno); });
  if (!answer) return pb::null;
  return assignment_answer(*answer);
}

pb::String nvo_webcon::ue_getsyncserver(const String& as_serverip, const String& as_serverport) {
  std::optional<String> answer =
      text_answer(make_proxy(as_serverip, as_serverport), p_ws, kCallFailedNoSync,
                  [](pb::syncservicessoap& ws) { return ws.getsyncserver(host::gs_commno); });
  if (!answer) return pb::null;
  return assignment_answer(*answer);
}

// ------------------------------------------------ version and queue position

pb::String nvo_webcon::ue_getvorelversion(const String& as_serverip,
                                          const String& as_serverport) {
  std::optional<String> answer =
      text_answer(make_proxy(as_serverip, as_serverport), p_ws, kCallFailedNetwork,
                  [](pb::syncservicessoap& ws) { return ws.getvorelversion(); });
  if (!answer) return pb::null;
  // "@" alone is the service's own failure marker; compared whole, untrimmed.
  if (*answer == "@") {
    box(kTitleHint, kServiceMarker);
    return pb::null;
  }
  return *answer;
}

pb::Long nvo_webcon::ue_getsortid(const String& as_serverip, const String& as_serverport,
                                  const pb::Long& al_sortid) {
  if (make_proxy(as_serverip, as_serverport) != 0) {
    box(kTitleError, kQueueNoConnection);
    return -1;
  }
  String answer;
  try {
    answer = proxy(p_ws).getsortid(al_sortid);
  } catch (const pb::soapexception&) {
    box(kTitleError, kQueueCallFailed);
    return -1;
  }
  if (answer.is_null()) return pb::null;
  // Only an xsd:int counts (white space around it collapsed, as for every
  // number of the service). Any other answer is a failed call, never "your
  // turn": the operator is told as for a call that failed, since the queue
  // window closes on -1.
  std::optional<int32_t> v = pb::soapwire::parse_int(answer.str());
  if (!v) {
    box(kTitleError, kQueueCallFailed);
    return -1;
  }
  return *v;
}

// ------------------------------------------------- offset and outcome reports

pb::LongLong nvo_webcon::ue_getsyncoffset(const String& as_serverip,
                                          const String& as_serverport) {
  if (make_proxy(as_serverip, as_serverport) != 0) return int64_t{-1};
  try {
    return proxy(p_ws).getsyncoffset(host::gs_commno);
  } catch (const pb::soapexception&) {
    return int64_t{-1};
  }
}

bool nvo_webcon::ue_uploadsyserror(const String& as_serverip, const String& as_serverport,
                                   const pb::Long& code, const String& sycncerror) {
  if (make_proxy(as_serverip, as_serverport) != 0) return false;
  // The code is widened with its sign: -1 travels as -1.
  pb::LongLong wide = code.is_null() ? pb::LongLong(pb::null)
                                     : pb::LongLong(static_cast<int64_t>(code.value()));
  try {
    proxy(p_ws).uploadsysncerror(host::gs_commno, wide, sycncerror);
  } catch (const pb::soapexception&) {
    return false;
  }
  return true;
}

bool nvo_webcon::ue_updatequality(const String& as_serverip, const String& as_serverport,
                                  const pb::Double& ai_quality) {
  if (make_proxy(as_serverip, as_serverport) != 0) return false;
  try {
    proxy(p_ws).updatequality(host::gs_commno, ai_quality);  // the answer is not read
  } catch (const pb::soapexception&) {
    return false;
  }
  return true;
}
