/*
 * Lets scripts drive nvo_webcon objects through named routines that take and return pb::Value. A
 * created client stays in one process-wide table under its handle until it is destroyed, so
 * whatever it holds carries over from call to call. An event routine first has its client looked
 * up or made, then reads its own arguments by position, the handle being argument 0. The
 * registration function has to run before a script can call any of these names.
 */
#include "central_service/routines.h"

#include <map>
#include <memory>
#include <string>

#include "central_service/nvo_webcon.h"
#include "host/routines.h"
#include "platform/runtime.h"

namespace {

// The table owns the clients: erasing an entry deletes its object. Being a local static, it is
// built on first use and does not depend on the order in which other globals are initialised.
std::map<int64_t, std::unique_ptr<nvo_webcon>>& clients() {
  static std::map<int64_t, std::unique_ptr<nvo_webcon>> table;
  return table;
}
// Starts at 1 because 0 means "a client for this call only" in with_client. Numbers are not reused
// after a destroy, so an old handle cannot reach a newer client.
int64_t next_handle = 1;

// A missing argument becomes a default-constructed value instead of a read past the end of the
// list, so scripts may leave out trailing arguments.
pb::Value arg(const pb::Args& a, size_t i) { return i < a.size() ? a[i] : pb::Value(); }

using Event = std::function<pb::Value(nvo_webcon&, const pb::Args&)>;

// Runs `event` on the client named by the first argument (or on a client
// made for this call when the handle is 0 or null).
pb::Value with_client(const std::string& name, const pb::Args& a, const Event& event) {
  pb::LongLong handle = arg(a, 0).as_longlong();
  if (handle.is_null() || handle.value() == 0) {
    // Lives only until the event returns; nothing it holds reaches the next call.
    nvo_webcon temporary;
    return event(temporary, a);
  }
  auto it = clients().find(handle.value());
  if (it == clients().end())
    throw pb::RuntimeError(-1, name + ": no nvo_webcon with handle " +
                                   std::to_string(handle.value()));
  return event(*it->second, a);
}

pb::Value from_bool(bool b) { return pb::Value(b ? 1 : 0); }

}  // namespace

void register_central_service_routines() {
  host::register_routine("nvo_webcon.create", [](const pb::Args&) {
    int64_t h = next_handle++;
    clients()[h] = std::make_unique<nvo_webcon>();
    return pb::Value(h);
  });
  host::register_routine("nvo_webcon.destroy", [](const pb::Args& a) {
    pb::LongLong h = arg(a, 0).as_longlong();
    if (h.is_null()) return pb::Value(0);
    // erase reports how many entries went, 0 or 1, so destroying the same handle twice gives 1 and
    // then 0.
    return pb::Value(clients().erase(h.value()) ? 1 : 0);
  });

  // Events whose arguments are only the server address and port.
  struct Plain {
    const char* name;
    std::function<pb::Value(nvo_webcon&, const pb::String&, const pb::String&)> call;
  };
  // Adding an event with this signature takes one more entry here; events with further arguments
  // are registered one by one below.
  const Plain plain[] = {
      {"ue_deletewebcon",
       [](nvo_webcon& w, const pb::String& ip, const pb::String& port) {
         return pb::Value(w.ue_deletewebcon(ip, port));
       }},
      {"ue_getsyncinfo",
       [](nvo_webcon& w, const pb::String& ip, const pb::String& port) {
         return pb::Value(w.ue_getsyncinfo(ip, port));
       }},
      {"ue_refreshdb",
       [](nvo_webcon& w, const pb::String& ip, const pb::String& port) {
         return pb::Value(w.ue_refreshdb(ip, port));
       }},
      {"ue_deletesortcon",
       [](nvo_webcon& w, const pb::String& ip, const pb::String& port) {
         return pb::Value(w.ue_deletesortcon(ip, port));
       }},
      {"ue_getsyncserver",
       [](nvo_webcon& w, const pb::String& ip, const pb::String& port) {
         return pb::Value(w.ue_getsyncserver(ip, port));
       }},
      {"ue_getvorelversion",
       [](nvo_webcon& w, const pb::String& ip, const pb::String& port) {
         return pb::Value(w.ue_getvorelversion(ip, port));
       }},
      {"ue_refreshhostcon",
       [](nvo_webcon& w, const pb::String& ip, const pb::String& port) {
         return from_bool(w.ue_refreshhostcon(ip, port));
       }},
      {"ue_getsyncoffset",
       [](nvo_webcon& w, const pb::String& ip, const pb::String& port) {
         return pb::Value(w.ue_getsyncoffset(ip, port));
       }},
  };
  for (const auto& p : plain) {
    std::string name = std::string("nvo_webcon.") + p.name;
    // The routine outlives the local array, so it keeps its own copies of the name and the
    // function. The inner lambda may capture by reference because with_client runs it before
    // returning.
    auto call = p.call;
    host::register_routine(name, [name, call](const pb::Args& a) {
      return with_client(name, a, [&](nvo_webcon& w, const pb::Args& args) {
        return call(w, arg(args, 1).as_string(), arg(args, 2).as_string());
      });
    });
  }

  // These three events take more than address and port, so their extra arguments start at index 3.
  host::register_routine("nvo_webcon.ue_getsortid", [](const pb::Args& a) {
    return with_client("nvo_webcon.ue_getsortid", a, [](nvo_webcon& w, const pb::Args& args) {
      return pb::Value(
          w.ue_getsortid(arg(args, 1).as_string(), arg(args, 2).as_string(), arg(args, 3).as_long()));
    });
  });
  host::register_routine("nvo_webcon.ue_uploadsyserror", [](const pb::Args& a) {
    return with_client("nvo_webcon.ue_uploadsyserror", a, [](nvo_webcon& w, const pb::Args& args) {
      return from_bool(w.ue_uploadsyserror(arg(args, 1).as_string(), arg(args, 2).as_string(),
                                           arg(args, 3).as_long(), arg(args, 4).as_string()));
    });
  });
  host::register_routine("nvo_webcon.ue_updatequality", [](const pb::Args& a) {
    return with_client("nvo_webcon.ue_updatequality", a, [](nvo_webcon& w, const pb::Args& args) {
      return from_bool(w.ue_updatequality(arg(args, 1).as_string(), arg(args, 2).as_string(),
                                          arg(args, 3).as_double()));
    });
  });
}
