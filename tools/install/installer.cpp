/*
 * Lays out a complete installation under one folder: two seeded databases, a registry file,
 * settings, button pictures, a help page and optionally a sync client. install() drives the
 * helpers in a fixed order and stops at the first failure, passing its own error string down so
 * that the helper that failed supplies the message. The password and key settled at the start go
 * into both databases and the settings, so these agree. File modes are tightened last, once
 * everything they cover exists.
 */
#include "installer.h"

#include <sys/stat.h>

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QString>
#include <algorithm>
#include <cstring>
#include <fstream>

#include "host/settings.h"
#include "platform/datetime.h"
#include "platform/db/engine.h"
#include "platform/registry.h"
#include "platform/runtime.h"

namespace vorel_install {

namespace fs = std::filesystem;

namespace {

const char* kAppFolder = "Kestrin";  // C:\Kestrin

// make_database fills several of these tables with INSERT statements that list no columns, so
// column order and count matter. A column added to TS_SysInit, for example, needs a matching value
// in its insert.
const char* kBusinessSchema = R"SQL(
CREATE TABLE TS_SysInit (
  CommNo TEXT PRIMARY KEY,
  CommName TEXT,
  DistrictName TEXT,
  StreetName TEXT,
  CenterIp TEXT,
  CenterPort TEXT,
  SystemVersion TEXT,
  BackupFlag INTEGER);
CREATE TABLE TS_GlobalParm (
  ParmId INTEGER PRIMARY KEY,
  ParmName TEXT,
  ParmValue TEXT);
CREATE TABLE TS_Mobilink (
  CommNo TEXT PRIMARY KEY,
  DownFlag INTEGER);
CREATE TABLE TS_DataQuality (
  CommNo TEXT PRIMARY KEY,
  GainScore REAL);
CREATE TABLE ts_nettype (
  nettype TEXT PRIMARY KEY,
  netstatus TEXT);
CREATE TABLE ts_netcondition (
  commno TEXT PRIMARY KEY,
  nettype TEXT,
  monthhour INTEGER);
CREATE TABLE TS_SyncLog (
  LogTime TEXT NOT NULL, CommNo TEXT, Outcome TEXT NOT NULL, Duration TEXT NOT NULL,
  UserNo TEXT);
CREATE TABLE TS_Resident (
  ResidentId INTEGER PRIMARY KEY,
  CommNo TEXT,
  Name TEXT,
  Gender TEXT,
  BirthDate TEXT,
  Address TEXT);
)SQL";

// TS_ResSysInit and TS_ResMobiLink are also filled by position, so a change of their columns has
// to be carried into make_database.
const char* kResourceSchema = R"SQL(
CREATE TABLE TS_ResSysInit (
  CommNo TEXT PRIMARY KEY,
  ResDataVersion TEXT,
  DataBaseNote TEXT,
  BackupFlag INTEGER);
CREATE TABLE TS_ResMobiLink (
  CommNo TEXT PRIMARY KEY,
  DownFlag INTEGER);
CREATE TABLE TS_SyncLog (
  LogTime TEXT NOT NULL, CommNo TEXT, Outcome TEXT NOT NULL, Duration TEXT NOT NULL,
  UserNo TEXT);
CREATE TABLE TS_Photo (
  PhotoId INTEGER PRIMARY KEY,
  CommNo TEXT,
  ResidentId INTEGER,
  Photo BLOB);
)SQL";

// Direction option of each publication: upload only or download only.
struct Pub {
  const char* name;
  // Appended as it stands to the option string that add_sync_definition builds, so it has to be a
  // complete name=value pair.
  const char* direction;
};
// The position in the array decides the publication id: add_sync_definition numbers from 1, so
// pub_vorel gets 1 and pub_ts_mobilink gets 6. Inserting an entry in the middle shifts the ids
// after it.
const Pub kBusinessPubs[] = {
    {"pub_vorel", "uo=ON"},         {"pub_down", "ds=ON"},
    {"pub_report_upload", "uo=ON"}, {"pub_report_download", "ds=ON"},
    {"pub_vorelvote", "uo=ON"},     {"pub_ts_mobilink", "ds=ON"},
};
const Pub kResourcePubs[] = {
    {"pub_vorelres", "uo=ON"},
    {"pub_resdown", "ds=ON"},
    {"pub_res_mobilink", "ds=ON"},
};

// A random secret of 20 letters and digits.
std::string generate_secret() {
  // Leaves out l, o, I, O, 0 and 1, which are easily confused when read or typed by hand; 56
  // characters remain.
  static const char* chars = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  const int n = static_cast<int>(std::strlen(chars));
  std::string out;
  // bounded(n) yields 0 to n - 1, so the terminating null is never picked. system() draws from the
  // operating system's random source rather than a seeded sequence.
  for (int i = 0; i < 20; ++i) out += chars[QRandomGenerator::system()->bounded(n)];
  return out;
}

// Pairs a connection with the text of its last failed statement. The connection has to be open
// before run is called, since run uses it unchecked.
struct Db {
  std::unique_ptr<pb::db::DatabaseConnection> c;
  std::string error;
  bool run(const std::string& sql, const std::vector<pb::Value>& params = {}) {
    // With autocommit each statement stands by itself: when a later one fails, the rows already
    // inserted stay.
    auto o = c->execute(sql, params, /*autocommit*/ true);
    // Only -1 counts as failure; any other code passes as success, and error then keeps its
    // earlier content.
    if (o.sqlcode == -1) {
      error = o.text;
      return false;
    }
    return true;
  }
};

// Writes one SYSSYNC row for the site with no publication, then for each publication its name, a
// SYSSYNC row without a site, and one that joins publication and site and carries progress and
// times. The first failed statement ends the work, leaving its text in db.error.
bool add_sync_definition(Db& db, const Options& o, const Pub* pubs, size_t n) {
  const std::string address = "host=" + o.sync_host + ";port=" + o.sync_port;
  // Taken once before the loop, so all publications start with the same upload and download time.
  const std::string last = o.last_download_time.empty() ? pb::Now().to_string()
                                                        : o.last_download_time;
  bool ok = db.run(
      "INSERT INTO SYSSYNC (publication_id, site_name, server_conn_type, server_connect) "
      "VALUES (NULL, ?, 'TCPIP', ?)",
      {o.commno, address});
  for (size_t i = 0; ok && i < n; ++i) {
    const int64_t id = static_cast<int64_t>(i + 1);
    // For pub_down this gives "sv=ver1;sa=OFF;st=ON;ds=ON".
    const std::string option = std::string("sv=ver1;sa=OFF;st=ON;") + pubs[i].direction;
    ok = db.run("INSERT INTO SYSPUBLICATION (publication_id, publication_name) VALUES (?, ?)",
                {id, pubs[i].name}) &&
         db.run("INSERT INTO SYSSYNC (publication_id, site_name, server_conn_type, "
                "server_connect, option) VALUES (?, NULL, 'TCPIP', ?, ?)",
                {id, address, option}) &&
         db.run("INSERT INTO SYSSYNC (publication_id, site_name, progress, server_conn_type, "
                "server_connect, option, last_download_time, last_upload_time, created) "
                "VALUES (?, ?, ?, 'TCPIP', ?, ?, ?, ?, ?)",
                {id, o.commno, static_cast<int64_t>(o.progress), address, option, last, last,
                 static_cast<int64_t>(o.progress)});
  }
  return ok;
}

// Creates the file, opens it again with the same user, password and key, and seeds it. The
// business flag selects the schema, the stored procedure and the rows. Errors are prefixed with
// the file name, because install() calls this twice and the message has to tell which database
// failed.
bool make_database(const fs::path& file, const Options& o, const std::string& pwd,
                   const std::string& key, bool business, std::string& error) {
  pb::db::CreateSpec spec;
  spec.db_file = file;
  spec.uid = o.uid;
  spec.pwd = pwd;
  spec.dbkey = key;
  spec.procedures = {business ? pb::db::kProcBackup : pb::db::kProcResBackup};
  spec.schema_sql = business ? kBusinessSchema : kResourceSchema;
  auto created = pb::db::create_database(spec);
  if (created.sqlcode != 0) {
    error = file.filename().string() + ": " + created.text;
    return false;
  }
  Db db;
  // open reports its reason through db.error, the same field that run uses, so both kinds of
  // failure are passed on alike.
  db.c = pb::db::DatabaseConnection::open(file, o.uid, pwd, key, db.error);
  if (!db.c) {
    error = file.filename().string() + ": " + db.error;
    return false;
  }
  const std::string apppath = std::string("C:\\") + kAppFolder;
  bool ok = true;
  if (business) {
    // The literal 0 at the end fills BackupFlag, the eighth column; the seven parameters fill the
    // others in the order of the schema.
    ok = db.run("INSERT INTO TS_SysInit VALUES (?, ?, ?, ?, ?, ?, ?, 0)",
                {o.commno, o.commname, o.district, o.street, o.centerip, o.centerport,
                 o.system_version}) &&
         db.run("INSERT INTO TS_GlobalParm VALUES (4, '默认备份路径', ?)",
                {apppath + "\\DBBak"}) &&
         db.run("INSERT INTO TS_Mobilink VALUES (?, 1)", {o.commno}) &&
         db.run("INSERT INTO TS_DataQuality VALUES (?, 98.5)", {o.commno}) &&
         db.run("INSERT INTO ts_nettype VALUES ('0', '未接入互联网'), ('1', 'ADSL宽带'), "
                "('2', '光纤专线'), ('3', '电话拨号'), ('4', '无线上网')") &&
         db.run("INSERT INTO ts_netcondition VALUES (?, '1', 0)", {o.commno});
    const char* names[] = {"张伟", "王芳", "李娜", "刘洋", "陈静"};
    // Sample rows computed from i: i = 0 gives 1960-01-15 and house number 10, i = 4 gives
    // 1988-05-15 and 14. The month is written as "0" plus one digit, so this pattern holds for at
    // most nine rows.
    for (int i = 0; ok && i < 5; ++i)
      ok = db.run("INSERT INTO TS_Resident (CommNo, Name, Gender, BirthDate, Address) "
                  "VALUES (?, ?, ?, ?, ?)",
                  {o.commno, names[i], i % 2 ? "女" : "男",
                   "19" + std::to_string(60 + 7 * i) + "-0" + std::to_string(1 + i) + "-15",
                   o.street + std::to_string(10 + i) + "号"});
    if (ok && o.sync_definition_vorel)
      ok = add_sync_definition(db, o, kBusinessPubs, std::size(kBusinessPubs));
  } else {
    // Optional: without this row the table stays empty, and ok is still true for the inserts that
    // follow.
    if (o.res_sysinit_row)
      ok = db.run("INSERT INTO TS_ResSysInit VALUES (?, '5.0.0', '当前资料库的版本', 0)",
                  {o.commno});
    ok = ok && db.run("INSERT INTO TS_ResMobiLink VALUES (?, 1)", {o.commno});
    // Filler photos of growing size: 256 bytes of 'b', 512 of 'c' and 768 of 'd'.
    for (int i = 1; ok && i <= 3; ++i)
      ok = db.run("INSERT INTO TS_Photo (CommNo, ResidentId, Photo) VALUES (?, ?, ?)",
                  {o.commno, i, std::string(256 * i, static_cast<char>('a' + i))});
    if (ok && o.sync_definition_vorelres)
      ok = add_sync_definition(db, o, kResourcePubs, std::size(kResourcePubs));
  }
  // ok turns false only through a failed run, and nothing runs after that, so db.error still
  // describes the first failure.
  if (!ok) error = file.filename().string() + ": " + db.error;
  return ok;
}

bool registry(const std::string& key, const std::string& name, const std::string& value,
              std::string& error) {
  // RegistrySet signals success with 1; everything else is turned into an error that names the
  // full key and value.
  if (pb::RegistrySet(key, name, value) != 1) {
    error = "cannot write the registry value " + key + "\\" + name;
    return false;
  }
  return true;
}

// Writes to whichever registry file is current, so the caller has to select it first; install()
// does so with RegistryFileScope.
bool write_registry(const Options& o, const std::string& apppath, std::string& error) {
  const std::string vorel = "HKEY_LOCAL_MACHINE\\SOFTWARE\\meridax\\vorel";
  const std::string odbc = "HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBC.INI\\";
  bool ok = registry(vorel, "VorelNet", o.vorel_net, error) &&
            registry(vorel, "VrresNet", o.vrres_net, error);
  // The name serves as data source key, engine name and database file name. For "vorel" the file
  // becomes C:\Kestrin\data\vorel.db, which has to match what make_database was given.
  for (const char* dsn : {"vorel", "vorelres"}) {
    const std::string key = odbc + dsn;
    // The password and the key are not kept in the data source: the host
    // hands them over in its connect string.
    const std::pair<const char*, std::string> values[] = {
        {"Driver", apppath + "\\dbodbc9.dll"},
        {"UID", o.uid},
        {"PWD", ""},
        {"DatabaseFile", apppath + "\\data\\" + dsn + ".db"},
        {"EngineName", dsn},
        {"AutoStop", "Yes"},
        {"Integrated", "No"},
        {"Debug", "No"},
        {"DisableMultiRowFetch", "No"},
        {"DatabaseKey", ""},
        {"Compress", "NO"},
    };
    // Once ok is false, && skips the remaining calls, so error keeps the message of the first
    // value that failed.
    for (const auto& [name, value] : values) ok = ok && registry(key, name, value, error);
    ok = ok && registry(odbc + "ODBC Data Sources", dsn, "Adaptive Server Anywhere 9.0", error);
  }
  ok = ok && registry("HKEY_LOCAL_MACHINE\\SOFTWARE\\Sybase\\Adaptive Server Anywhere\\9.0",
                      "Location", apppath, error);
  return ok;
}

// A button picture: a raised face with its caption (when a font system is
// there to draw text).
bool draw_picture(const fs::path& file, const QString& caption, QColor face, int width,
                  int height, const char* format) {
  QImage img(width, height, QImage::Format_RGB32);
  img.fill(face);
  {
    // The enclosing block ends the painter's life before the image is saved, so that painting is
    // finished by then.
    QPainter p(&img);
    // Light top and left edges with dark bottom and right ones make the face look raised.
    p.setPen(face.lighter(150));
    p.drawLine(0, 0, width - 1, 0);
    p.drawLine(0, 0, 0, height - 1);
    p.setPen(face.darker(160));
    p.drawLine(0, height - 1, width - 1, height - 1);
    p.drawLine(width - 1, 0, width - 1, height - 1);
    // Drawing text needs a QGuiApplication. Under a plain QCoreApplication, with no application
    // object, or for an empty caption, a rounded block is drawn instead.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && !caption.isEmpty()) {
      QFont f("WenQuanYi Zen Hei");
      // The text is six pixels lower than the picture but kept between 8 and 12: a height of 18
      // gives 12, a height of 12 gives 8.
      f.setPixelSize(std::max(8, std::min(12, height - 6)));
      p.setFont(f);
      p.setPen(Qt::black);
      p.drawText(img.rect(), Qt::AlignCenter, caption);
    } else {
      p.setBrush(face.darker(130));
      p.setPen(Qt::NoPen);
      p.drawRoundedRect(width / 4, height / 3, width / 2, height / 3, 3, 3);
    }
  }
  const QString path = QString::fromStdString(file.string());
  if (img.save(path, format)) return true;
  return img.save(path, "PNG");  // a format Qt cannot write: PNG content
}

bool write_pictures(const fs::path& app, std::string& error) {
  const fs::path bmp = app / "bmp";
  fs::create_directories(bmp);
  struct P {
    const char* file;
    const char* caption;
    int w, h;
  };
  // The faces of the module's picture buttons are 61 x 24 pixels (87 x 24
  // for the network survey's); each picture leaves the button two pixels of
  // its own bevel all round, so that the button can show hover, press and
  // focus around it.
  const P buttons[] = {
      {"cb_ok.bmp", "确定", 55, 18},        {"cb_cancel.bmp", "取消", 55, 18},
      {"cb_close.bmp", "关闭", 55, 18},     {"cb_exit.bmp", "退出", 55, 18},
      {"cb_help.bmp", "帮助", 55, 18},      {"cb_save.bmp", "保存", 55, 18},
      {"cb_roll.bmp", "恢复", 55, 18},      {"cb_sync.bmp", "开始同步", 55, 18},
      {"cb_netcondition.bmp", "网络状况调查", 81, 18},
  };
  for (const auto& b : buttons) {
    if (!draw_picture(bmp / b.file, QString::fromUtf8(b.caption), QColor(212, 208, 200), b.w, b.h,
                      "BMP")) {
      error = std::string("cannot draw ") + b.file;
      return false;
    }
  }
  // These have no caption, so draw_picture gives them the rounded block in place of text.
  bool ok = draw_picture(bmp / "coffee01.gif", QString(), QColor(150, 100, 60), 32, 32, "GIF") &&
            draw_picture(bmp / "dbbackup.jpg", QString(), QColor(60, 110, 170), 120, 160, "JPG") &&
            draw_picture(app / "logo.ico", QString(), QColor(30, 90, 160), 32, 32, "ICO");
  if (!ok) error = "cannot draw the pictures";
  return ok;
}

bool write_help(const fs::path& file, std::string& error) {
  // HTML under the help file's name: the host's help viewer shows it, each
  // topic at the anchor that the module's keyword names.
  std::ofstream out(file, std::ios::binary);
  out << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Kestrin 帮助</title></head>\n"
         "<body><h1>Kestrin 帮助</h1>\n"
         "<h2><a name=\"数据上传\">数据同步</a></h2>\n"
         "<p>在数据同步窗口中核对服务器IP地址和端口号，按“开始数据同步”。需要修改时先按“修改设置”，"
         "改好后按“保存设置”。</p>\n"
         "<p>同步结束后系统自动备份业务库和资料库，并告诉您两个备份文件的位置。</p>\n"
         "<h2><a name=\"备份和恢复\">数据备份与恢复</a></h2>\n"
         "<p>备份系统数据库会同时备份业务库和资料库；"
         "恢复时请选择同一次备份的两个文件之一。</p>\n"
         "<p>两个备份文件的文件名除前四个字母外都相同，移动时请把两个文件放在同一目录下。</p>\n"
         "</body></html>\n";
  // A file that did not open leaves the stream in a failed state, so this one test after the
  // writing covers that case too.
  if (!out) {
    error = "cannot write the help file";
    return false;
  }
  return true;
}

// Folders the operator's alone, files readable and writable by the operator
// alone (a program also runnable), whatever the umask was: `paths` and, for
// a folder among them, everything below it; links are left as they are.
bool make_private(const std::vector<fs::path>& paths, std::string& error) {
  std::error_code ec;
  // Shares ec with the loops below, so that a failed change of mode is still visible there after
  // the inner loop breaks off.
  auto set = [&](const fs::path& p, const fs::file_status& st) {
    // Links are skipped because fs::permissions would follow them and change the target, such as a
    // client program outside the installation. Missing paths count as done, so the caller may list
    // files that were perhaps never made.
    if (fs::is_symlink(st) || !fs::exists(st)) return true;
    fs::perms mode = fs::perms::owner_read | fs::perms::owner_write;
    // Any execute bit marks a program: 0755 becomes 0700 and 0644 becomes 0600. Folders need the
    // execute bit to be entered at all.
    if (fs::is_directory(st) ||
        (st.permissions() & (fs::perms::owner_exec | fs::perms::group_exec |
                             fs::perms::others_exec)) != fs::perms::none)
      mode |= fs::perms::owner_exec;
    fs::permissions(p, mode, fs::perm_options::replace, ec);
    if (ec) error = "cannot set the mode of " + p.string() + ": " + ec.message();
    return !ec;
  };
  for (const fs::path& top : paths) {
    const fs::file_status st = fs::symlink_status(top, ec);
    if (!set(top, st)) return false;
    if (!fs::is_directory(st)) continue;
    // The iterator does not descend into linked folders by default, so the walk stays inside top.
    // The folder itself was set first and keeps full owner rights, which the walk needs.
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      const fs::file_status sub = it->symlink_status(ec);
      if (ec || !set(it->path(), sub)) break;
    }
    if (ec) {
      // set may already have written a message naming the exact path; the general one is used only
      // when the walk itself failed.
      if (error.empty()) error = "cannot set the modes under " + top.string() + ": " + ec.message();
      return false;
    }
  }
  return true;
}

// Points the process-wide registry file at another file for as long as the object lives. The old
// path is read before the new one is set, and the destructor puts it back on early returns as
// well.
class RegistryFileScope {
 public:
  explicit RegistryFileScope(const fs::path& file) : previous_(pb::registry_file()) {
    pb::set_registry_file(file);
  }
  ~RegistryFileScope() { pb::set_registry_file(previous_); }

 private:
  fs::path previous_;
};

}  // namespace

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// The names come in the order of their publication ids.
const std::vector<std::string>& business_publications() {
  static const std::vector<std::string> v = [] {
    std::vector<std::string> out;
    for (const auto& p : kBusinessPubs) out.push_back(p.name);
    return out;
  }();
  return v;
}

const std::vector<std::string>& resource_publications() {
  static const std::vector<std::string> v = [] {
    std::vector<std::string> out;
    for (const auto& p : kResourcePubs) out.push_back(p.name);
    return out;
  }();
  return v;
}

Result install(const Options& o) {
  Result r;
  if (o.dir.empty()) {
    r.error = "no installation folder given";
    return r;
  }
  // An empty option asks for a generated secret. The value really used is kept in the result, the
  // caller's means of learning it.
  r.pwd = o.pwd.empty() ? generate_secret() : o.pwd;
  r.dbkey = o.dbkey.empty() ? generate_secret() : o.dbkey;
  // Refused before anything is laid out, so that a refusal leaves no
  // half-made installation behind.
  if (!host::secret_fits_settings("the database password", pb::String(r.pwd), r.error) ||
      !host::secret_fits_settings("the database key", pb::String(r.dbkey), r.error))
    return r;
  std::error_code ec;
  const fs::path dir = fs::absolute(o.dir).lexically_normal();
  // Has to be determined before the folder is created. It decides here and again at the end
  // whether the folder itself may be given private modes. symlink_status makes an existing link
  // count as already there.
  const bool dir_is_new = !fs::exists(fs::symlink_status(dir, ec));
  fs::create_directories(dir, ec);
  // Checking the outcome instead of ec covers both a failed creation and a path that is taken by
  // an ordinary file.
  if (!fs::is_directory(dir)) {
    r.error = "cannot create the installation folder " + dir.string();
    return r;
  }
  // Private from the start when it is made here (a folder that was there is
  // the caller's: what is made in it is private all the same).
  if (dir_is_new) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  const fs::path app = dir / "c" / kAppFolder;
  // Any one of these files is enough to refuse, so an existing database or settings file is not
  // overwritten.
  if (fs::exists(dir / "vorel.ini") || fs::exists(app / "data" / "vorel.db") ||
      fs::exists(app / "data" / "vorelres.db")) {
    r.error = "the folder already holds an installation: " + dir.string();
    return r;
  }
  for (const char* sub : {"data", "backup", "DBBak", "bmp"}) {
    fs::create_directories(app / sub, ec);
    for (fs::path p = app / sub; p != dir && p.has_relative_path(); p = p.parent_path())
      fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  r.app_dir = app;
  // The same folder as app_dir, in the form that goes into the registry and the settings.
  r.apppath = std::string("C:\\") + kAppFolder;

  if (!make_database(app / "data" / "vorel.db", o, r.pwd, r.dbkey, true, r.error) ||
      !make_database(app / "data" / "vorelres.db", o, r.pwd, r.dbkey, false, r.error))
    return r;

  r.registry_file = dir / "registry.dat";
  {
    // The block limits the redirection to write_registry; the previous registry file is current
    // again before the settings are written.
    RegistryFileScope scope(r.registry_file);
    if (!write_registry(o, r.apppath, r.error)) return r;
  }

  host::Settings s;
  s.commno = o.commno;
  s.commname = o.commname;
  s.district = o.district;
  s.street = o.street;
  s.centerip = o.centerip;
  s.centerport = o.centerport;
  s.apppath = r.apppath;
  s.dbbakpath = r.apppath + "\\DBBak";
  s.uid = o.uid;
  s.userno = o.userno;
  s.pwd = r.pwd;
  s.dbkey = r.dbkey;
  s.drives['c'] = "c";
  s.registry_file = "registry.dat";
  s.secrets_file = "secrets.ini";
  s.test_facilities = o.test_facilities;
  if (!host::write_installation_settings(dir, s, r.error)) return r;
  r.settings_file = dir / "vorel.ini";

  if (!write_pictures(app, r.error) || !write_help(app / "Kestrin.chm", r.error)) return r;

  if (!o.dbmlsync_program.empty()) {
    // Made absolute because a relative link target would be resolved from the folder that holds
    // the link, not from the current one.
    const fs::path target = fs::absolute(o.dbmlsync_program);
    if (!fs::is_regular_file(target)) {
      r.error = "the MobiLink client program does not exist: " + target.string();
      return r;
    }
    fs::create_symlink(target, app / "dbmlsync.exe", ec);
    // The copy is the fallback when no link can be made. It overwrites ec, so the test below sees
    // the result of whichever step ran last.
    if (ec) fs::copy_file(target, app / "dbmlsync.exe", ec);
    if (ec) {
      r.error = "cannot install the MobiLink client: " + ec.message();
      return r;
    }
  }
  // The lock file may not exist, which make_private accepts. In a folder that was already there
  // only these entries are restricted; a new folder is added as a whole.
  std::vector<fs::path> made = {dir / "c", dir / "vorel.ini", dir / "secrets.ini",
                                r.registry_file, r.registry_file.string() + ".lock"};
  if (dir_is_new) made.push_back(dir);
  if (!make_private(made, r.error)) return r;
  // Set only here, after every step has succeeded; each earlier return leaves ok untouched and the
  // reason in error.
  r.ok = true;
  return r;
}

}  // namespace vorel_install
