// The host's transaction objects: sqlca, the photosqlca slot, and their
// connection at start.
#include "host/transactions.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/blocking.h"

namespace host {

namespace {

std::shared_ptr<pb::Transaction>& photo_slot() {
  static auto slot = std::make_shared<pb::Transaction>();
  return slot;
}

// Replaced objects. Kept (never freed while the host runs) so that a
// reference taken before a replacement never dangles; disconnected once no
// shared_ptr outside this list holds them.
std::vector<std::shared_ptr<pb::Transaction>>& retired() {
  static std::vector<std::shared_ptr<pb::Transaction>> list;
  return list;
}

std::string brace(const pb::String& s) {
  std::string out = "{";
  for (char c : s.str()) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

bool connect_one(pb::Transaction& t, const char* dsn, std::string* error) {
  if (t.connected()) return true;
  t.DBMS = "ODBC";
  t.DBParm = make_dbparm(dsn);
  t.Connect();
  if (t.SQLCode == 0) return true;
  if (error) *error = std::string("cannot connect to data source \"") + dsn + "\": " + t.SQLErrText.str();
  return false;
}

}  // namespace

pb::Transaction& sqlca() {
  static pb::Transaction t;
  return t;
}

pb::Transaction& photosqlca() { return *photo_slot(); }

std::shared_ptr<pb::Transaction> photosqlca_ptr() { return photo_slot(); }

void set_photosqlca(std::shared_ptr<pb::Transaction> t) {
  if (!t) t = std::make_shared<pb::Transaction>();
  if (t == photo_slot()) return;
  retired().push_back(std::move(photo_slot()));
  photo_slot() = std::move(t);
  // After the event that replaced it, nothing on the stack can still be
  // inside a statement of the old object.
  pb::after_blocking_call([] { reap_retired_transactions(); });
}

void reap_retired_transactions() {
  for (auto& t : retired())
    if (t.use_count() == 1 && t->connected()) t->Disconnect();
}

std::string make_dbparm(const std::string& dsn) {
  return "ConnectString='DSN=" + dsn + ";UID=" + brace(gs_uid) + ";PWD=" + brace(gs_pwd) +
         ";DBKey=" + brace(gs_dbkey) + "'";
}

bool connect_transactions(std::string* error) {
  // The two databases open side by side: each open spends nearly all its
  // time deriving the hashes of its password and key.
  std::string second;
  bool resource = false;
  std::thread other;
  try {
    other = std::thread([&] { resource = connect_one(photosqlca(), "vorelres", &second); });
  } catch (const std::system_error&) {
    resource = connect_one(photosqlca(), "vorelres", &second);
  }
  const bool business = connect_one(sqlca(), "vorel", error);
  if (other.joinable()) other.join();
  // The business database's failure is the one reported when both fail.
  if (business && !resource && error) *error = second;
  return business && resource;
}

void disconnect_transactions() {
  if (sqlca().connected()) sqlca().Disconnect();
  if (photosqlca().connected()) photosqlca().Disconnect();
  reap_retired_transactions();
}

}  // namespace host
