// Where the post-session backup goes: the stored default backup folder when
// it exists, else the application folder's DBBak, created when missing (also
// when no backup follows).

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "sync_session_driver_fixture.h"

namespace driver_test {
namespace {

// The states the stored folder can be in: a text, an empty text, NULL, or no row at all. The last
// three must all lead to the fallback folder.
enum class Stored { Value, Empty, Null, NoRow };

struct FolderCase {
  const char* name;
  Stored stored;
  // Read for Stored::Value alone; the other states ignore it.
  const char* value;        // the stored ParmValue
  const char* make;         // a folder under C:\ to create first ("" none)
  // Makes the session's single run fail, so that no backup follows.
  bool run_fails;
  const char* archives_in;  // the folder the archives go to, under C:\ ("" none)
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

// DriverSite already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class SyncSessionDriverFolder : public DriverSite,
                                public ::testing::WithParamInterface<FolderCase> {};

TEST_P(SyncSessionDriverFolder, SettlesTheBackupFolder) {
  const FolderCase& c = GetParam();
  // Removed first, so that finding the folder afterwards proves that the session created it.
  fs::remove_all(app("DBBak"));
  // The folder that drive C: is mapped to; C:\bak is therefore c_drive / "bak".
  const fs::path c_drive = install_.app_dir.parent_path();
  if (*c.make) fs::create_directories(c_drive / c.make);
  switch (c.stored) {
    case Stored::Value:
      exec("vorel", "UPDATE TS_GlobalParm SET ParmValue = ? WHERE ParmId = 4",
           {pb::Value(c.value)});
      break;
    case Stored::Empty: exec("vorel", "UPDATE TS_GlobalParm SET ParmValue = '' WHERE ParmId = 4"); break;
    case Stored::Null: exec("vorel", "UPDATE TS_GlobalParm SET ParmValue = NULL WHERE ParmId = 4"); break;
    case Stored::NoRow: exec("vorel", "DELETE FROM TS_GlobalParm WHERE ParmId = 4"); break;
  }
  if (c.run_fails) {
    // Without this subscription the one publication in the list cannot be synchronised.
    exec("vorel",
         "DELETE FROM SYSSYNC WHERE site_name = '3201' AND publication_id = "
         "(SELECT publication_id FROM SYSPUBLICATION WHERE publication_name = 'pub_vorelvote')");
  } else {
    // A backup ends with a message box. Its wording is not checked here, since the log below shows
    // the path.
    boxes_->expect_any();
  }
  auto w = make_window("pub_vorelvote", "上传换届选举数据");
  run_driver(*w);
  SCOPED_TRACE(w->mle_status->text());
  // The fallback folder exists afterwards whenever it was chosen.
  const bool fallback = std::string(c.archives_in) == "Kestrin\\DBBak" || c.run_fails;
  // Nothing is claimed about DBBak when the stored folder is used.
  if (fallback) {
    EXPECT_TRUE(fs::is_directory(app("DBBak")));
  }
  if (*c.archives_in) {
    std::string dir = c.archives_in;
    // archives_in is written with backslashes, as the log shows it, while the host's file system
    // needs "/": Kestrin\DBBak becomes Kestrin/DBBak.
    for (char& ch : dir) {
      if (ch == '\\') ch = '/';
    }
    int n = 0;
    for (const auto& e : fs::directory_iterator(c_drive / dir)) {
      const std::string f = e.path().filename().string();
      // rfind at position 0 is a prefix test, and each matching name adds 1: one business and one
      // resource archive make 2.
      n += f.rfind("mbak_3201_", 0) == 0 || f.rfind("rbak_3201_", 0) == 0;
    }
    EXPECT_EQ(n, 2);
    EXPECT_NE(w->mle_status->text().find("业务库数据备份文件为：C:\\" + std::string(c.archives_in) +
                                         "\\mbak_3201_"),
              std::string::npos);
  } else {
    EXPECT_EQ(w->mle_status->text().find("正在备份数据"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SyncSessionDriverFolder,
    ::testing::Values(
        FolderCase{"stored_folder", Stored::Value, "C:\\bak", "bak", false, "bak"},
        FolderCase{"stored_folder_with_backslash", Stored::Value, "C:\\bak\\", "bak", false, "bak"},
        FolderCase{"stored_folder_missing", Stored::Value, "C:\\nothere", "", false,
                   "Kestrin\\DBBak"},
        FolderCase{"stored_empty", Stored::Empty, "", "", false, "Kestrin\\DBBak"},
        FolderCase{"stored_null", Stored::Null, "", "", false, "Kestrin\\DBBak"},
        FolderCase{"no_row", Stored::NoRow, "", "", false, "Kestrin\\DBBak"},
        FolderCase{"created_also_without_backup", Stored::NoRow, "", "", true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace driver_test

