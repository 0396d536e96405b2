// ALTER SYNCHRONIZATION: the engine's statements that change the MobiLink
// definitions kept in SYSSYNC.
//
//   ALTER SYNCHRONIZATION USER name clauses
//   ALTER SYNCHRONIZATION SUBSCRIPTION TO publication [FOR name] clauses
//   clauses: any of TYPE type, ADDRESS 'text', OPTION name=value[, ...]
//
// Names are identifiers or "quoted identifiers" (with "" for a quotation
// mark); texts are 'strings' (with '' for an apostrophe). A statement that
// does not have this form, or names a publication, user or subscription that
// the catalog does not hold, fails with -1 and changes nothing.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/engine.h"
#include "platform/db/engine_internal.h"

namespace pb::db {

namespace {

// Turns the text of one ALTER SYNCHRONIZATION statement into a change to a single SYSSYNC row. The
// text is cut into tokens, the tokens are parsed into a plain structure in which an unset optional
// means the clause was not written, and only then is the catalog consulted. The target row is
// looked up by publication and user, new options are merged into the stored text, and one UPDATE
// writes the result. Parsing and lookups come before the write transaction is begun, so a refused
// statement does not open one.
struct Token {
  enum Kind { Word, QuotedName, Text, Punct, End } kind = End;
  std::string text;
};

// Holds a view, not a copy, so the statement text must outlive the lexer. End of input is reported
// as success with a token of kind End; a false return means bad text, and the caller must stop
// there.
class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}
  // False on an unterminated quote or a character that no token starts with.
  bool next(Token& t) {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    // Resetting the token sets its kind to End, which is what the caller sees when only white
    // space was left.
    t = Token{};
    if (i_ >= s_.size()) return true;
    const char c = s_[i_];
    if (c == '"' || c == '\'') {
      t.kind = c == '"' ? Token::QuotedName : Token::Text;
      ++i_;
      for (;;) {
        if (i_ >= s_.size()) return false;
        if (s_[i_] == c) {
          // Two quote characters in a row stand for one and do not close the token: 'it''s' yields
          // the text it's. The other kind of quote needs no doubling.
          if (i_ + 1 < s_.size() && s_[i_ + 1] == c) {
            t.text += c;
            i_ += 2;
            continue;
          }
          ++i_;
          return true;
        }
        t.text += s_[i_++];
      }
    }
    if (c == ',' || c == '=' || c == ';') {
      t.kind = Token::Punct;
      t.text = std::string(1, c);
      ++i_;
      return true;
    }
    // Digits and dots count as word characters, so 300 or 1.5 is one Word. Bytes from 0x80 up are
    // accepted so that UTF-8 names stay whole; the casts keep negative char values out of isalnum,
    // where they would be undefined.
    auto word_char = [](char ch) {
      return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '$' || ch == '.' ||
             static_cast<unsigned char>(ch) >= 0x80;
    };
    // A character such as '-' or '(' fails the whole statement here; a value containing one has to
    // be written as a quoted text.
    if (!word_char(c)) return false;
    t.kind = Token::Word;
    while (i_ < s_.size() && word_char(s_[i_])) t.text += s_[i_++];
    return true;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

// Keywords match without regard to ASCII case, and only as bare words: a quoted "USER" is a name,
// not the keyword.
bool is_word(const Token& t, const char* w) {
  return t.kind == Token::Word && sqlite3_stricmp(t.text.c_str(), w) == 0;
}

struct AlterStatement {
  bool user_form = false;
  std::string publication;           // SUBSCRIPTION TO ...
  std::optional<std::string> user;   // USER name, or FOR name
  std::optional<std::string> type;
  std::optional<std::string> address;
  std::optional<std::vector<std::pair<std::string, std::string>>> options;
};

// Returns an error text, or empty when `out` holds the parsed statement.
std::string parse(std::string_view sql, AlterStatement& out) {
  std::vector<Token> toks;
  Lexer lex(sql);
  for (;;) {
    Token t;
    if (!lex.next(t)) return "Syntax error in ALTER SYNCHRONIZATION";
    if (t.kind == Token::End) break;
    toks.push_back(std::move(t));
  }
  // Trailing semicolons are dropped; one anywhere else stays in the list and ends as a syntax
  // error.
  while (!toks.empty() && toks.back().kind == Token::Punct && toks.back().text == ";")
    toks.pop_back();
  size_t i = 0;
  auto peek = [&]() -> const Token* { return i < toks.size() ? &toks[i] : nullptr; };
  // Takes the next token as a name and advances only on success. Bare keywords are accepted too,
  // because position decides: in USER type TYPE tcpip the first "type" is the user.
  auto name = [&](std::string& n) {
    const Token* t = peek();
    if (!t || (t->kind != Token::Word && t->kind != Token::QuotedName) || t->text.empty())
      return false;
    n = t->text;
    ++i;
    return true;
  };
  const std::string syntax = "Syntax error in ALTER SYNCHRONIZATION";
  if (!(peek() && is_word(*peek(), "ALTER"))) return syntax;
  ++i;
  if (!(peek() && is_word(*peek(), "SYNCHRONIZATION"))) return syntax;
  ++i;
  if (peek() && is_word(*peek(), "USER")) {
    ++i;
    out.user_form = true;
    std::string u;
    if (!name(u)) return syntax;
    out.user = u;
  } else if (peek() && is_word(*peek(), "SUBSCRIPTION")) {
    ++i;
    if (!(peek() && is_word(*peek(), "TO"))) return syntax;
    ++i;
    if (!name(out.publication)) return syntax;
    if (peek() && is_word(*peek(), "FOR")) {
      ++i;
      std::string u;
      if (!name(u)) return syntax;
      out.user = u;
    }
  } else {
    return syntax;
  }
  bool any = false;
  // Clauses may come in any order but each at most once: the test for an unset field sends a
  // repeated clause to the syntax error.
  while (const Token* t = peek()) {
    if (is_word(*t, "TYPE") && !out.type) {
      ++i;
      const Token* v = peek();
      if (!v || (v->kind != Token::Text && v->kind != Token::Word)) return syntax;
      std::string type = v->text;
      // The stored type is upper case, so tcpip is kept as TCPIP, while the error text below
      // quotes the spelling that was given.
      for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (type != "TCPIP" && type != "HTTP" && type != "HTTPS" && type != "TLS")
        return "Unknown communication type '" + v->text + "'";
      out.type = type;
      ++i;
    } else if (is_word(*t, "ADDRESS") && !out.address) {
      ++i;
      const Token* v = peek();
      // An address must be quoted, since the '=' and ';' inside it would otherwise be split into
      // separate tokens.
      if (!v || v->kind != Token::Text) return syntax;
      out.address = v->text;
      ++i;
    } else if (is_word(*t, "OPTION") && !out.options) {
      ++i;
      std::vector<std::pair<std::string, std::string>> opts;
      for (;;) {
        std::string n;
        const Token* k = peek();
        if (!k || k->kind != Token::Word) return syntax;
        n = k->text;
        ++i;
        const Token* eq = peek();
        if (!eq || eq->kind != Token::Punct || eq->text != "=") return syntax;
        ++i;
        const Token* v = peek();
        if (!v || (v->kind != Token::Text && v->kind != Token::Word)) return syntax;
        // These two characters are the separators of the stored option text; a value holding ';'
        // would be read back as two options at the next merge.
        if (v->text.find_first_of(";=") != std::string::npos)
          return "Option value may not hold ';' or '='";
        opts.emplace_back(n, v->text);
        ++i;
        const Token* sep = peek();
        // A comma promises another name=value pair. Without one the option list ends and the next
        // word is read as a clause keyword, as in OPTION a=1 TYPE http.
        if (sep && sep->kind == Token::Punct && sep->text == ",") {
          ++i;
          continue;
        }
        break;
      }
      out.options = std::move(opts);
    } else {
      return syntax;
    }
    any = true;
  }
  // A statement that names its target but has no clause is refused.
  if (!any) return syntax;
  return {};
}

// "a=b;c=d" with `changes` applied: a named option is replaced in place or
// appended; an empty value removes it. Names compare case-insensitively.
std::string merge_options(const std::string& stored,
                          const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::pair<std::string, std::string>> list;
  size_t pos = 0;
  // A trailing ';' leaves pos equal to the size, which substr still allows; the empty item it
  // gives is skipped. For an empty stored text the loop does not run.
  while (pos <= stored.size() && !stored.empty()) {
    size_t semi = stored.find(';', pos);
    std::string item = stored.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
    size_t eq = item.find('=');
    if (!item.empty()) {
      if (eq == std::string::npos)
        list.emplace_back(item, "");
      else
        list.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    }
    if (semi == std::string::npos) break;
    pos = semi + 1;
  }
  // Changes apply in order, so the last of two for one name wins. A replaced option keeps its
  // place and stored spelling: "a=1;b=2" with B=3 and c=4 becomes "a=1;b=3;c=4".
  for (const auto& [n, v] : changes) {
    const std::string& name = n;  // clang 14 cannot capture a structured binding in a lambda
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) {
      return sqlite3_stricmp(p.first.c_str(), name.c_str()) == 0;
    });
    if (v.empty()) {
      if (it != list.end()) list.erase(it);
    } else if (it != list.end()) {
      it->second = v;
    } else {
      list.emplace_back(n, v);
    }
  }
  std::string out;
  for (const auto& [n, v] : list) out += (out.empty() ? "" : ";") + n + "=" + v;
  return out;
}

// Runs a one-value read; nullopt when no row, "" text for null.
std::optional<std::string> scalar(sqlite3* db, const char* sql,
                                  const std::vector<std::optional<std::string>>& params,
                                  bool& failed) {
  failed = false;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
    failed = true;
    return std::nullopt;
  }
  for (size_t k = 0; k < params.size(); ++k) {
    // SQLite numbers parameters from 1, hence k + 1. An unset element is bound as NULL, which
    // matches nothing in an "=" comparison.
    if (params[k])
      sqlite3_bind_text(st, static_cast<int>(k + 1), params[k]->c_str(), -1, SQLITE_TRANSIENT);
    else
      sqlite3_bind_null(st, static_cast<int>(k + 1));
  }
  std::optional<std::string> out;
  int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) {
    auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    // The text belongs to the statement and is gone after sqlite3_finalize, so it is copied into
    // the result first.
    out = t ? t : "";
  } else if (rc != SQLITE_DONE) {
    failed = true;
  }
  sqlite3_finalize(st);
  return out;
}

}  // namespace

// Lookups run from the general to the specific, so the error names what is absent: first the
// publication, then the user, then the subscription joining them.
Outcome DatabaseConnection::alter_synchronization(std::string_view sql, bool autocommit) {
  AlterStatement a;
  if (std::string err = parse(sql, a); !err.empty()) return Outcome::error(err);

  bool failed = false;
  std::optional<std::string> pub_id;
  if (!a.user_form) {
    pub_id = scalar(db_, "SELECT publication_id FROM SYSPUBLICATION WHERE publication_name = ? COLLATE NOCASE",
                    {a.publication}, failed);
    if (failed) return Outcome::error(sqlite3_errmsg(db_));
    if (!pub_id) return Outcome::error("Publication '" + a.publication + "' not found");
  }
  if (a.user) {
    auto u = scalar(db_, "SELECT sync_id FROM SYSSYNC WHERE publication_id IS NULL AND site_name = ?",
                    {a.user}, failed);
    if (failed) return Outcome::error(sqlite3_errmsg(db_));
    if (!u) return Outcome::error("Synchronization user '" + *a.user + "' not found");
  }
  std::optional<std::string> sync_id;
  if (a.user_form) {
    sync_id = scalar(db_, "SELECT sync_id FROM SYSSYNC WHERE publication_id IS NULL AND site_name = ?",
                     {a.user}, failed);
  } else if (a.user) {
    sync_id = scalar(db_, "SELECT sync_id FROM SYSSYNC WHERE publication_id = ? AND site_name = ?",
                     {pub_id, a.user}, failed);
  } else {
    // The publication's own definition has a NULL site_name, which "= ?" could not find, so this
    // case needs its own query with IS NULL.
    sync_id = scalar(db_, "SELECT sync_id FROM SYSSYNC WHERE publication_id = ? AND site_name IS NULL",
                     {pub_id}, failed);
  }
  if (failed) return Outcome::error(sqlite3_errmsg(db_));
  if (!sync_id) return Outcome::error("Synchronization subscription not found");

  std::optional<std::string> options;
  if (a.options) {
    auto stored = scalar(db_, "SELECT option FROM SYSSYNC WHERE sync_id = ?", {sync_id}, failed);
    if (failed) return Outcome::error(sqlite3_errmsg(db_));
    // A NULL option column merges as empty text. If the changes remove the last option, the result
    // is an empty string rather than an unset value, so the UPDATE does clear the column.
    options = merge_options(stored.value_or(""), *a.options);
  }

  Outcome b = begin_if_needed(autocommit);
  if (b.sqlcode != 0) return b;
  sqlite3_stmt* st = nullptr;
  // An absent clause is bound as NULL, and coalesce then keeps the column's present value. With
  // only TYPE given, server_connect and option are written back unchanged.
  if (sqlite3_prepare_v2(db_,
                         "UPDATE SYSSYNC SET server_conn_type = coalesce(?1, server_conn_type), "
                         "server_connect = coalesce(?2, server_connect), "
                         "option = coalesce(?3, option) WHERE sync_id = ?4",
                         -1, &st, nullptr) != SQLITE_OK)
    return Outcome::error(sqlite3_errmsg(db_));
  auto bind_opt = [&](int k, const std::optional<std::string>& v) {
    if (v)
      sqlite3_bind_text(st, k, v->c_str(), -1, SQLITE_TRANSIENT);
    else
      sqlite3_bind_null(st, k);
  };
  bind_opt(1, a.type);
  bind_opt(2, a.address);
  bind_opt(3, options);
  bind_opt(4, sync_id);
  int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) return Outcome::error(sqlite3_errmsg(db_), rc);
  // Success reports 0 rows; the count of updated rows is not passed on.
  return Outcome::ok(0);
}

}  // namespace pb::db
