// Transaction objects over the engine stand-in.
#include "platform/db/transaction.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <optional>

#include "platform/ascii.h"
#include "platform/blocking.h"
#include "platform/braces.h"
#include "platform/db/engine.h"
#include "platform/registry.h"

namespace pb {

namespace {

// Strips white space at both ends; a text of nothing but blanks gives an empty string. The casts
// matter because isspace is undefined for a negative char, which bytes above 127 can be.
std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// Compares without regard to case at a fixed position. The length test comes first, so a position
// near or past the end yields false instead of reading beyond the text.
bool iequal_at(std::string_view s, size_t pos, std::string_view w) {
  if (s.size() < pos + w.size()) return false;
  for (size_t i = 0; i < w.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[pos + i])) !=
        std::tolower(static_cast<unsigned char>(w[i])))
      return false;
  return true;
}

// Finds ";KEY=" (case-insensitive) at or after `from`; the last one when
// `last` is set. npos when absent.
size_t find_key(std::string_view s, std::string_view key, size_t from, bool last) {
  // The leading ";" is part of the needle, so a key counts only at the start of an item: "XPWD="
  // does not match "PWD".
  const std::string needle = ";" + std::string(key) + "=";
  size_t found = std::string_view::npos;
  for (size_t i = from; i + needle.size() <= s.size(); ++i) {
    if (iequal_at(s, i, needle)) {
      found = i;
      if (!last) break;
    }
  }
  return found;
}

// The usual form "DSN=d;UID=u;PWD=p;DBKey=k", read so that whatever the
// password and the key hold stays theirs: the data source ends at the first
// ";", the user at the first ";PWD=", the password at the last ";DBKey=".
// Values in braces are taken exactly.
bool parse_canonical(std::string_view body, ConnectParams& out) {
  // Returning false here only means that this reading does not fit; parse_dbparm then tries
  // parse_generic. By then `out` may be partly filled.
  if (!iequal_at(body, 0, "DSN=")) return false;
  size_t pos = 4;
  std::string v;
  size_t end = 0;
  // Reads the value at `pos` into `target` and moves `pos` past ";KEY=" of the next key, whose
  // length is the key plus 2: 5 for ";PWD=". An empty `next_key` marks the last value, which must
  // use up the text.
  auto field = [&](std::string& target, std::string_view next_key, bool last) -> bool {
    if (brace_value(body, pos, v, end)) {
      target = v;
      pos = end;
      // After a braced last value only the end of the text or a single closing ";" is accepted.
      if (next_key.empty()) return pos == body.size() || body.substr(pos) == std::string_view(";");
      if (!iequal_at(body, pos, ";" + std::string(next_key) + "=")) return false;
      pos += next_key.size() + 2;
      return true;
    }
    // Without braces the last value is the whole remainder, any ";" in it included.
    if (next_key.empty()) {
      target = std::string(body.substr(pos));
      pos = body.size();
      return true;
    }
    // With `last` set, "PWD=a;DBKey=b;DBKey=k" splits at the second ";DBKey=": the password is
    // "a;DBKey=b" and the key is "k".
    size_t k = find_key(body, next_key, pos, last);
    if (k == std::string_view::npos) return false;
    target = std::string(body.substr(pos, k - pos));
    pos = k + next_key.size() + 2;
    return true;
  };
  // The data source name never holds ";".
  if (body.size() > pos && body[pos] == '{') {
    if (!field(out.dsn, "UID", false)) return false;
  } else {
    // The first ";" has to begin ";UID=", so "DSN=d;PWD=p;UID=u" is refused here and left to
    // parse_generic.
    size_t semi = body.find(';', pos);
    if (semi == std::string_view::npos || !iequal_at(body, semi, ";UID=")) return false;
    out.dsn = std::string(body.substr(pos, semi - pos));
    pos = semi + 5;
  }
  // The order of the calls is the order of the items in the text, since each one starts where the
  // one before left `pos`. The && stops at the first that fails.
  return field(out.uid, "PWD", false) && field(out.pwd, "DBKey", true) && field(out.dbkey, "", false);
}

// Any other order or subset: "key=value" items separated by ";", each key
// at most once (a repeated key makes the text invalid rather than letting a
// later item win).
bool parse_generic(std::string_view body, ConnectParams& out, std::map<std::string, bool>& seen) {
  // Keys are trimmed and lowered, values are kept to the letter: "UID = u" gives the key "uid" and
  // the value " u". `seen` tells the caller which values were given, even when they are empty.
  size_t pos = 0;
  while (pos < body.size()) {
    size_t eq = body.find('=', pos);
    // A remainder without "=" is accepted only if blank, as after a final ";".
    if (eq == std::string_view::npos) return trim(body.substr(pos)).empty();
    const std::string key = lower_ascii(trim(body.substr(pos, eq - pos)));
    std::string value;
    size_t next;
    size_t vpos = eq + 1;
    if (brace_value(body, vpos, value, next)) {
      if (next < body.size() && body[next] != ';') return false;
      // When the braced value ends the text this puts `pos` one past its size, which the loop
      // condition takes as the end.
      pos = next + 1;
    } else {
      size_t semi = body.find(';', vpos);
      value = std::string(body.substr(vpos, semi == std::string_view::npos ? std::string_view::npos
                                                                           : semi - vpos));
      pos = semi == std::string_view::npos ? body.size() : semi + 1;
    }
    std::string* target = nullptr;
    if (key == "dsn") target = &out.dsn;
    else if (key == "uid" || key == "userid") target = &out.uid;
    else if (key == "pwd" || key == "password") target = &out.pwd;
    else if (key == "dbkey" || key == "databasekey") target = &out.dbkey;
    if (!target) continue;  // options of the driver that the stand-in ignores
    // Both spellings of a key share one entry in `seen`, so "UID=a;UserID=b" counts as a repeated
    // key and is refused.
    const std::string canon = target == &out.dsn ? "dsn" : target == &out.uid ? "uid"
                              : target == &out.pwd ? "pwd" : "dbkey";
    if (seen[canon]) return false;
    seen[canon] = true;
    *target = value;
  }
  return true;
}

}  // namespace

bool parse_dbparm(const std::string& dbparm, ConnectParams& out) {
  const std::string text = trim(dbparm);
  if (!iequal_at(text, 0, "ConnectString")) return false;
  // 13 is the length of "ConnectString"; blanks are allowed on both sides of the "=" that has to
  // follow.
  size_t pos = 13;
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  if (pos >= text.size() || text[pos] != '=') return false;
  ++pos;
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  if (pos >= text.size() || text[pos] != '\'') return false;
  // The connect string runs to the last quotation mark, so a value holding
  // "'" stays inside it.
  const size_t close = text.rfind('\'');
  // The last quotation mark being the opening one means that the string is never closed.
  if (close == pos) return false;
  if (!trim(std::string_view(text).substr(close + 1)).empty()) return false;
  // A view into `text`, which has to outlive both parsers; they copy what they keep.
  const std::string_view body = std::string_view(text).substr(pos + 1, close - pos - 1);
  ConnectParams p;
  // The canonical reading goes first because parse_generic would cut a password at its first ";".
  // It requires all four items, so nothing is looked up in the registry on this path.
  if (parse_canonical(body, p)) {
    out = p;
    return !out.dsn.empty();
  }
  // The failed attempt may have left values behind. For "DSN=d;UID=u;DBKey=k;PWD=p" it stores
  // "u;DBKey=k" as the user before it gives up, so parsing starts again from empty fields.
  p = ConnectParams{};
  std::map<std::string, bool> seen;
  if (!parse_generic(body, p, seen) || !seen["dsn"] || p.dsn.empty()) return false;
  // What the connect string does not give comes from the data source.
  const String key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBC.INI\\" + p.dsn;
  // Fills one value from the registry unless the connect string named it; "PWD=" with nothing
  // after it counts as named and stays empty. A data source name with a backslash is not looked
  // up, as it would lead to a different registry key.
  auto from_dsn = [&](const char* name, const char* value_name, std::string& target) {
    if (seen[name]) return;
    String v;
    if (p.dsn.find('\\') == std::string::npos && RegistryGet(key, value_name, v) == 1 && !v.is_null())
      target = v.str();
  };
  from_dsn("uid", "UID", p.uid);
  from_dsn("pwd", "PWD", p.pwd);
  from_dsn("dbkey", "DatabaseKey", p.dbkey);
  out = p;
  return true;
}

// ------------------------------------------------------------ Transaction

Transaction::Transaction() = default;

Transaction::~Transaction() {
  // An orderly end keeps pending work (the engine commits on close).
  conn_.reset();
}

bool Transaction::connected() const { return conn_ != nullptr; }

void Transaction::set_ok(int64_t rows) {
  SQLCode = 0;
  SQLDBCode = 0;
  SQLErrText = "";
  SQLNRows = rows;
}

void Transaction::set_error(int32_t code, std::string text) {
  SQLCode = code;
  SQLErrText = std::move(text);
  SQLNRows = 0;
}

namespace {
// Copies an engine outcome into the public status fields. The text is dropped only for code 0, so
// an outcome of 100 keeps its own.
void apply(Transaction& t, const db::Outcome& o) {
  t.SQLCode = o.sqlcode;
  t.SQLDBCode = o.dbcode;
  t.SQLErrText = o.sqlcode == 0 ? std::string() : o.text;
  t.SQLNRows = o.rows;
}
}  // namespace

void Transaction::Connect() {
  // A second Connect reports an error but leaves the existing connection open and usable.
  if (conn_) {
    set_error(-1, "Transaction already connected");
    return;
  }
  if (lower_ascii(trim(DBMS.str())) != "odbc") {
    set_error(-1, "Database interface '" + DBMS.str() + "' is not supported");
    return;
  }
  ConnectParams p;
  if (DBParm.is_null() || !parse_dbparm(DBParm.str(), p)) {
    set_error(-1, "Invalid connect string");
    return;
  }
  std::string error;
  auto file = db::resolve_data_source(p.dsn, error);
  if (file.empty()) {
    set_error(-1, error);
    return;
  }
  auto c = db::DatabaseConnection::open(file, p.uid, p.pwd, p.dbkey, error);
  if (!c) {
    set_error(-1, error);
    return;
  }
  // The connection is stored only after every step has succeeded, so a failed Connect leaves the
  // object unconnected and ready for another try.
  conn_ = std::move(c);
  // A name the caller has already set is kept; otherwise the data source name stands in for it.
  if (is_null_or_empty(Database)) Database = p.dsn;
  set_ok();
}

void Transaction::Disconnect() {
  if (!conn_) {
    set_error(-1, "Transaction not connected");
    return;
  }
  // As on the original platform, a disconnect commits what is pending.
  db::Outcome o = conn_->commit();
  if (o.sqlcode != 0) conn_->rollback();
  conn_.reset();
  set_ok();
}

void Transaction::SetAutoCommit(bool on) {
  // Switching autocommit on commits the open transaction (ODBC). Setting the
  // property leaves SQLCode alone: callers test the statement before it.
  if (on && !autocommit_ && conn_ && conn_->in_transaction()) conn_->commit();
  autocommit_ = on;
}

void Transaction::Commit() {
  if (!conn_) return set_error(-1, "Transaction not connected");
  apply(*this, conn_->commit());
}

void Transaction::Rollback() {
  if (!conn_) return set_error(-1, "Transaction not connected");
  apply(*this, conn_->rollback());
}

void Transaction::Execute(std::string_view sql, const std::vector<Value>& params) {
  if (!conn_) return set_error(-1, "Transaction not connected");
  // Autocommit is handed over with each statement, so a change through SetAutoCommit applies from
  // the next Execute on.
  apply(*this, conn_->execute(sql, params, autocommit_));
}

namespace {

std::string number_text(double d) {
  // Whole numbers below 1e15 print without exponent or decimals, so 3.0 becomes "3". Everything
  // else gets up to 15 significant digits: 0.1 stays "0.1", and 1e15 itself becomes "1e+15".
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", d);
    return buf;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", d);
  return buf;
}

// Converts one column for its target; false when it cannot be converted.
struct Assign {
  // Both members are references to elements owned by SelectInto. An operator writes nothing to its
  // target; it stores the write in `commit`, with the converted value captured by copy because the
  // locals are gone when it runs.
  const Value& v;
  std::function<void()>& commit;

  bool operator()(String* t) {
    String s;
    const auto& st = v.storage();
    if (v.is_null()) s.set_null();
    else if (auto* i = std::get_if<int64_t>(&st)) s = std::to_string(*i);
    else if (auto* d = std::get_if<double>(&st)) s = number_text(*d);
    else if (auto* x = std::get_if<std::string>(&st)) s = *x;
    else s = std::get<DateTime>(st).to_string();
    commit = [t, s] { *t = s; };
    return true;
  }
  template <class N>
  bool integral(N* t) {
    using T = std::decay_t<decltype(t->value())>;
    // Shared by the three integer targets, with T as the value type of the wrapper. A null column
    // is a success that makes the target null.
    N n;
    const auto& st = v.storage();
    std::optional<int64_t> x;
    if (v.is_null()) {
      n.set_null();
      commit = [t, n] { *t = n; };
      return true;
    }
    if (auto* i = std::get_if<int64_t>(&st)) x = *i;
    else if (auto* d = std::get_if<double>(&st)) {
      if (!std::isfinite(*d)) return false;
      // The cast drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
      x = static_cast<int64_t>(*d);
    } else if (auto* s = std::get_if<std::string>(&st)) {
      // Whole-number text is read as an integer first, because a double cannot hold every integer
      // above 2^53 exactly. Text such as "12.7" then goes through the double and gives 12.
      x = parse_int64_strict(trim(*s));
      if (!x) {
        auto dd = parse_double_strict(trim(*s));
        if (dd && std::isfinite(*dd)) x = static_cast<int64_t>(*dd);
      }
    }
    // Still empty for text that is no number and for a date and time value, which has no integer
    // form here.
    if (!x) return false;
    // The check is made in 64 bits before narrowing, so a value too large for the target fails the
    // read instead of wrapping around.
    if (*x < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        *x > static_cast<int64_t>(std::numeric_limits<T>::max()))
      return false;
    n = N(static_cast<T>(*x));
    commit = [t, n] { *t = n; };
    return true;
  }
  bool operator()(Integer* t) { return integral(t); }
  bool operator()(Long* t) { return integral(t); }
  bool operator()(LongLong* t) { return integral(t); }
  bool operator()(Double* t) {
    Double n;
    const auto& st = v.storage();
    if (v.is_null()) n.set_null();
    else if (auto* i = std::get_if<int64_t>(&st)) n = static_cast<double>(*i);
    else if (auto* d = std::get_if<double>(&st)) n = *d;
    else if (auto* s = std::get_if<std::string>(&st)) {
      auto dd = parse_double_strict(trim(*s));
      if (!dd) return false;
      n = *dd;
    } else return false;
    commit = [t, n] { *t = n; };
    return true;
  }
  // Accepts a date and time value or text that parses as one; numbers are refused.
  bool operator()(NullableDateTime* t) {
    NullableDateTime n;
    const auto& st = v.storage();
    if (v.is_null()) n.set_null();
    else if (auto* s = std::get_if<std::string>(&st)) {
      auto p = DateTime::parse(trim(*s));
      if (!p) return false;
      n = *p;
    } else if (auto* d = std::get_if<DateTime>(&st)) n = *d;
    else return false;
    commit = [t, n] { *t = n; };
    return true;
  }
};

}  // namespace

void Transaction::SelectInto(std::string_view sql, const std::vector<Value>& params,
                             const std::vector<Target>& targets) {
  if (!conn_) return set_error(-1, "Transaction not connected");
  std::vector<Value> row;
  db::Outcome o = conn_->select_row(sql, params, row);
  // This also covers 100 for no row: the outcome is passed on before any target is looked at.
  if (o.sqlcode != 0) return apply(*this, o);
  // Targets match columns by position. Surplus columns are ignored, but surplus targets are an
  // error, since row[i] below would run past the end.
  if (row.size() < targets.size()) return set_error(-1, "More targets than result columns");
  // Every column is converted first; the targets change only when all of
  // them can, so a failed read leaves each of them as it was.
  std::vector<std::function<void()>> commits(targets.size());
  for (size_t i = 0; i < targets.size(); ++i) {
    // Columns are numbered from 1 in the message, so a failure at i = 0 names column 1.
    if (!std::visit(Assign{row[i], commits[i]}, targets[i]))
      return set_error(-1, "Cannot convert result column " + std::to_string(i + 1));
  }
  for (auto& c : commits) c();
  set_ok(1);
}

void Transaction::SelectRows(std::string_view sql, const std::vector<Value>& params,
                             std::vector<std::vector<Value>>& rows,
                             std::vector<std::string>* columns) {
  if (!conn_) return set_error(-1, "Transaction not connected");
  // The rows go straight into the caller's vector as engine values; unlike in SelectInto nothing
  // is converted.
  db::Outcome o = conn_->select_rows(sql, params, rows, columns);
  apply(*this, o);
}

void Transaction::CallProcedure(std::string_view procedure, const std::vector<NamedArg>& args) {
  if (!conn_) return set_error(-1, "Transaction not connected");
  // The archive procedures read and write whole database files: a blocking
  // call, with the windows kept painted.
  db::DatabaseConnection* conn = conn_.get();
  // The lambda holds a plain pointer and refers to the caller's arguments, so the connection must
  // not be closed until the call returns. The status fields are set afterwards, from the outcome
  // that blocking hands back.
  apply(*this, blocking([&] { return conn->call_procedure(procedure, args); }));
}

}  // namespace pb
