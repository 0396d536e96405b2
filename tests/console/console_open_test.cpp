// The console's window and its opening: the address boxes, the refusals of
// network clients and of databases without a synchronisation definition, the
// community settings and the resource database's seed row.
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <sqlite3.h>
#include <algorithm>

#include "console_fixture.h"
#include "host/uo_button.h"
#include "platform/db/engine.h"

namespace console_test {
namespace {

using console::w_halvoryhro;

class ConsoleOpen : public ConsoleFixture {
 public:
  void set_address(const pb::String& ip, const pb::String& port) {
    exec(host::sqlca(), "UPDATE TS_SysInit SET CenterIp = ?, CenterPort = ?",
         {pb::Value(ip), pb::Value(port)});
  }
  static std::vector<std::string> octets(const w_halvoryhro& w) {
    return {w.em_1->text().toStdString(), w.em_2->text().toStdString(),
            w.em_3->text().toStdString(), w.em_4->text().toStdString()};
  }
};

TEST_F(ConsoleOpen, WindowControlsAndTheirStateAtOpening) {
  auto w = open_console();
  ASSERT_FALSE(w->is_closed());
  EXPECT_EQ(w->windowTitle().toStdString(), "数据同步");
  EXPECT_FALSE(w->windowFlags() & Qt::WindowCloseButtonHint) << "no control menu, no close box";
  EXPECT_EQ(w->size(), QSize(pb::Window::ux(1998), pb::Window::uy(968)));

  // Every control, by name and in the window's control order.
  const auto& names = w_halvoryhro::control_names();
  ASSERT_EQ(names.size(), 23u);
  for (const auto& n : names) EXPECT_NE(w->control<QWidget>(n), nullptr) << n;

  // Locked address rows; the change button is the only one of them enabled.
  for (QWidget* c : std::initializer_list<QWidget*>{w->em_1, w->em_2, w->em_3, w->em_4, w->em_5,
                                                    w->st_7, w->cb_save})
    EXPECT_FALSE(c->isEnabled()) << c->objectName().toStdString();
  EXPECT_TRUE(w->cb_modify->isEnabled());
  for (host::uo_button* b : {w->cb_netcondition, w->p_halvoryro, w->cb_help, w->p_close}) {
    EXPECT_TRUE(b->isEnabled());
    EXPECT_FALSE(b->isHidden());
    // The installation's picture, whole on the button's face.
    EXPECT_TRUE(b->picture_loaded());
    EXPECT_FALSE(b->original_size());
    EXPECT_TRUE(b->rect().adjusted(2, 2, -2, -2).contains(b->picture_rect()));
  }
  // The hidden upload choice: rb_all checked.
  EXPECT_TRUE(w->rb_all->isChecked());
  EXPECT_FALSE(w->rb_vote->isChecked());
  EXPECT_FALSE(w->rb_photo->isChecked());
  for (QWidget* c : std::initializer_list<QWidget*>{w->rb_all, w->rb_vote, w->rb_photo, w->gb_1,
                                                    w->st_5})
    EXPECT_TRUE(c->isHidden()) << c->objectName().toStdString();

  // Texts, tips and pictures.
  EXPECT_EQ(w->st_7->text().toStdString(), "   .   .   .   ");
  EXPECT_EQ(w->cb_save->text().toStdString(), "保存设置(&S)");
  EXPECT_EQ(w->cb_modify->text().toStdString(), "修改设置(&M)");
  EXPECT_EQ(w->st_1->text().toStdString(), "服务器IP地址：");
  EXPECT_EQ(w->st_3->text().toStdString(), "服务器端口号：");
  EXPECT_EQ(w->gb_2->title().toStdString(), "同步参数设置：");
  EXPECT_EQ(w->gb_1->title().toStdString(), "同步范围选择：");
  EXPECT_EQ(w->p_halvoryro->toolTip().toStdString(), "开始数据同步");
  EXPECT_EQ(w->cb_help->toolTip().toStdString(), "查看帮助");
  EXPECT_EQ(w->p_close->toolTip().toStdString(), "关闭窗口");
  EXPECT_EQ(w->p_halvoryro->picture(), "BMP\\cb_sync.bmp");
  EXPECT_TRUE(w->p_halvoryro->picture_loaded()) << "the installation's picture is found";
  EXPECT_TRUE(w->st_msg->text().isEmpty());
  EXPECT_TRUE(w->st_6->text().isEmpty());
  EXPECT_TRUE(w->st_4->text().isEmpty());

  // Geometry in layout units, a few controls.
  EXPECT_EQ(w->em_1->geometry(), QRect(pb::Window::ux(645), pb::Window::uy(124),
                                       pb::Window::ux(110), pb::Window::uy(68)));
  EXPECT_EQ(w->cb_netcondition->geometry(), QRect(pb::Window::ux(279), pb::Window::uy(692),
                                                  pb::Window::ux(398), pb::Window::uy(96)));
  // The masks: three digits per octet, four for the port.
  EXPECT_EQ(w->em_1->maxLength(), 3);
  EXPECT_EQ(w->em_5->maxLength(), 4);
  // The octet boxes lie on their frame.
  QWidget* parent = w.get();
  const auto kids = parent->children();
  EXPECT_GT(kids.indexOf(w->em_1), kids.indexOf(w->st_7)) << "stacked above the frame";
  w->close_window();
}

TEST_F(ConsoleOpen, TabOrderOfTheControls) {
  auto w = open_console();
  ASSERT_FALSE(w->is_closed());
  struct Tab {
    const char* control;
    int order;
  };
  // Which of the two controls at 80 comes first is open; the test sorts
  // them by name before comparing.
  const std::vector<Tab> chain = {{"em_1", 10},      {"em_2", 20},           {"em_3", 30},
                                  {"em_4", 40},      {"em_5", 50},           {"cb_modify", 60},
                                  {"cb_save", 70},   {"cb_netcondition", 80}, {"p_halvoryro", 80},
                                  {"cb_help", 90},   {"p_close", 100}};
  std::vector<std::string> expected;
  for (const Tab& t : chain) {
    QWidget* c = w->control<QWidget>(t.control);
    ASSERT_NE(c, nullptr) << t.control;
    EXPECT_EQ(c->property("tab_order").toInt(), t.order) << t.control;
    EXPECT_TRUE(c->focusPolicy() & Qt::TabFocus) << t.control;
    expected.push_back(t.control);
  }
  // The Tab key's chain, from the first octet box round to it again.
  std::vector<std::string> walked;
  QWidget* c = w->em_1;
  do {
    if (c->property("tab_order").toInt() > 0) walked.push_back(c->objectName().toStdString());
    c = c->nextInFocusChain();
  } while (c && c != w->em_1 && walked.size() <= expected.size());
  ASSERT_EQ(walked.size(), expected.size());
  std::sort(walked.begin() + 7, walked.begin() + 9);
  std::sort(expected.begin() + 7, expected.begin() + 9);
  EXPECT_EQ(walked, expected);
  // Controls without a tab position are not reached by Tab.
  for (const char* name : {"rb_photo", "rb_vote", "rb_all", "st_msg", "st_6", "st_5", "st_3",
                           "st_1", "st_7", "gb_1", "st_4", "gb_2"})
    EXPECT_FALSE(w->control<QWidget>(name)->focusPolicy() & Qt::TabFocus) << name;
  w->close_window();
}

struct AddressCase {
  const char* name;
  pb::String ip, port;
  std::vector<std::string> octets;
  std::string port_box;
};

TEST_F(ConsoleOpen, AddressBoxesFromTheStoredAddress) {
  const std::vector<AddressCase> cases = {
      {"four pieces", "192.168.1.10", "8080", {"192", "168", "1", "10"}, "8080"},
      {"three pieces", "192.168.1", "8080", {"", "", "", ""}, "8080"},
      {"five pieces", "192.168.1.10.5", "8080", {"192", "168", "1", "10"}, "8080"},
      {"empty second", "10..1.2", "80", {"10", "", "1", "2"}, "80"},
      {"empty fourth", "1.2.3.", "80", {"1", "2", "3", ""}, "80"},
      {"null address, null port", pb::null, pb::null, {"", "", "", ""}, ""},
      {"empty address, empty port", "", "", {"", "", "", ""}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_address(c.ip, c.port);
    host::gs_commno = kCommno;
    auto w = open_console();
    ASSERT_FALSE(w->is_closed());
    EXPECT_EQ(octets(*w), c.octets);
    EXPECT_EQ(w->em_5->text().toStdString(), c.port_box);
    // The settings hold what was read, null included.
    EXPECT_EQ(host::gs_centerip.is_null(), c.ip.is_null());
    EXPECT_EQ(host::gs_centerip.str(), c.ip.str());
    EXPECT_EQ(host::gs_centerport.str(), c.port.str());
    // Text put in by the opening is no operator's change: nothing checks.
    EXPECT_FALSE(w->em_1->change_pending());
    EXPECT_FALSE(w->cb_save->isEnabled());
    w->close_window();
  }
  EXPECT_TRUE(boxes().empty());
}

struct RoleCase {
  const char* name;
  pb::String vorel_net, vrres_net;
  bool refused;
};

TEST_F(ConsoleOpen, NetworkClientRefusals) {
  const std::vector<RoleCase> cases = {
      {"business 2 with blanks", " 2 ", "0", true},
      {"resource 2", "0", "2", true},
      {"both 2: one message", "2", "2", true},
      {"22", "22", "0", false},
      {"1", "1", "1", false},
      {"0", "0", "0", false},
      {"empty", "", "", false},
      {"missing", pb::null, pb::null, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_role("VorelNet", c.vorel_net);
    set_role("VrresNet", c.vrres_net);
    host::gs_commno = kCommno;
    host::gs_commname = "before";
    const size_t seen = responder_->seen().size();
    if (c.refused) expect_box("提示", console::kNetworkClientText);
    auto w = open_console();
    EXPECT_EQ(w->is_closed(), c.refused);
    EXPECT_EQ(responder_->seen().size() - seen, c.refused ? 1u : 0u);
    // A refused console has loaded the address, not the community settings.
    EXPECT_EQ(host::gs_centerip.str(), "192.168.1.10");
    EXPECT_EQ(host::gs_commname.str(), c.refused ? "before" : "梅岭社区");
    if (!w->is_closed()) w->close_window();
  }
}

TEST_F(ConsoleOpen, RefusedConsoleKeepsTheAddressItRead) {
  set_role("VorelNet", "2");
  set_address("10.0.0.1", "9090");
  host::gs_centerip = "old";
  host::gs_centerport = "1";
  expect_box("提示", console::kNetworkClientText);
  auto w = open_console();
  EXPECT_TRUE(w->is_closed());
  EXPECT_EQ(host::gs_centerip.str(), "10.0.0.1");
  EXPECT_EQ(host::gs_centerport.str(), "9090");
  EXPECT_EQ(w->em_1->text().toStdString(), "10") << "the boxes were filled before the refusal";
}

struct DefinitionCase {
  const char* name;
  const char* database;  // "vorel" or "vorelres"
  std::vector<std::string> statements;
  bool refused;
};

TEST_F(ConsoleOpen, SynchronisationDefinitionChecks) {
  const std::vector<DefinitionCase> cases = {
      {"complete", "vorel", {}, false},
      {"two users", "vorel",
       {"INSERT INTO SYSSYNC (publication_id, site_name) VALUES (NULL, 'other')"}, true},
      {"no user", "vorel", {"DELETE FROM SYSSYNC WHERE publication_id IS NULL"}, true},
      {"no publication", "vorel",
       {"DELETE FROM SYSSYNC WHERE publication_id IS NOT NULL", "DELETE FROM SYSPUBLICATION"},
       true},
      {"a subscription missing", "vorel",
       {"DELETE FROM SYSSYNC WHERE publication_id = 2 AND site_name IS NOT NULL"}, true},
      {"a subscription too many", "vorel",
       {"INSERT INTO SYSSYNC (publication_id, site_name) VALUES (1, 'other')"}, true},
      {"definition rows without site do not count", "vorel",
       {"DELETE FROM SYSSYNC WHERE publication_id IS NOT NULL AND site_name IS NULL"}, false},
      {"resource: two users", "vorelres",
       {"INSERT INTO SYSSYNC (publication_id, site_name) VALUES (NULL, 'other')"}, true},
      {"resource: a subscription missing", "vorelres",
       {"DELETE FROM SYSSYNC WHERE publication_id = 3 AND site_name IS NOT NULL"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh installation for each case.
    TearDown();
    SetUp();
    pb::Transaction& t = std::string(c.database) == "vorel" ? host::sqlca() : host::photosqlca();
    for (const auto& s : c.statements) exec(t, s);
    host::gs_commname = "before";
    if (c.refused) expect_box("错误信息", console::kNoDefinitionText);
    auto w = open_console();
    EXPECT_EQ(w->is_closed(), c.refused);
    EXPECT_EQ(responder_->pending(), 0u);
    EXPECT_EQ(host::gs_commname.str(), c.refused ? "before" : "梅岭社区");
    if (!w->is_closed()) w->close_window();
  }
}

class ConsoleOpenNoResourceDefinition : public ConsoleOpen {
 public:
  bool install_in_setup() const override { return false; }
};

TEST_F(ConsoleOpenNoResourceDefinition, ResourceDatabaseWithoutDefinitionRefuses) {
  options.sync_definition_vorelres = false;
  install();
  expect_box("错误信息", console::kNoDefinitionText);
  auto w = open_console();
  EXPECT_TRUE(w->is_closed());
  EXPECT_EQ(boxes().size(), 1u);
}

TEST_F(ConsoleOpen, CatalogErrorRefuses) {
  // A database whose catalog cannot be read counts as one without a
  // definition (a negative SQL code). The engine refuses to drop its own
  // catalog table from SQL: the test lifts the guard from the raw handle.
  sqlite3* h = host::photosqlca().connection()->handle();
  sqlite3_set_authorizer(h, nullptr, nullptr);
  ASSERT_EQ(sqlite3_exec(h, "DROP TABLE SYSPUBLICATION", nullptr, nullptr, nullptr), SQLITE_OK);
  expect_box("错误信息", console::kNoDefinitionText);
  auto w = open_console();
  EXPECT_TRUE(w->is_closed());
}

TEST_F(ConsoleOpen, CommunitySettingsReloadedFromTheTable) {
  host::gs_commno = kCommno;
  host::gs_commname = host::gs_district = host::gs_street = "stale";
  auto w = open_console();
  ASSERT_FALSE(w->is_closed());
  EXPECT_EQ(host::gs_commno.str(), kCommno);
  EXPECT_EQ(host::gs_commname.str(), "梅岭社区");
  EXPECT_EQ(host::gs_district.str(), "梅岭区");
  EXPECT_EQ(host::gs_street.str(), "梅岭街道");
  w->close_window();
}

class ConsoleSeedRow : public ConsoleOpen {
 public:
  bool install_in_setup() const override { return false; }
};

TEST_F(ConsoleSeedRow, EmptyResourceSystemTableGetsTheCommunityRow) {
  options.res_sysinit_row = false;
  install();
  // The address read uses the settings' number; the seed row takes the one
  // that the reload has just read from the table.
  host::gs_commno = "9999";
  host::gs_centerip = "untouched";
  auto w = open_console();
  ASSERT_FALSE(w->is_closed());
  EXPECT_EQ(host::gs_centerip.str(), "untouched") << "no TS_SysInit row for 9999";
  EXPECT_EQ(count(host::photosqlca(), "SELECT count(*) FROM TS_ResSysInit"), 1);
  EXPECT_EQ(text(host::photosqlca(), "SELECT CommNo FROM TS_ResSysInit").str(), kCommno);
  EXPECT_EQ(text(host::photosqlca(), "SELECT ResDataVersion FROM TS_ResSysInit").str(), "5.0.0");
  EXPECT_EQ(text(host::photosqlca(), "SELECT DataBaseNote FROM TS_ResSysInit").str(),
            "当前资料库的版本");
  EXPECT_EQ(text(host::photosqlca(), "SELECT BackupFlag FROM TS_ResSysInit").str(), "0");
  // Committed: another connection sees it.
  pb::Transaction other;
  connect(other, "vorelres");
  EXPECT_EQ(count(other, "SELECT count(*) FROM TS_ResSysInit"), 1);
  w->close_window();
}

TEST_F(ConsoleOpen, ExistingResourceRowsAreLeftAlone) {
  exec(host::photosqlca(),
       "INSERT INTO TS_ResSysInit VALUES ('other', '4.0.0', 'note', 3)");
  // A write of the resource connection still open when the console opens:
  // a table that holds rows is neither written nor committed, so the write
  // stays open and a rollback takes it back.
  host::photosqlca().Execute("UPDATE TS_ResSysInit SET DataBaseNote = 'pending' WHERE CommNo = 'other'");
  ASSERT_EQ(host::photosqlca().SQLCode, 0) << host::photosqlca().SQLErrText;
  auto w = open_console();
  ASSERT_FALSE(w->is_closed());
  EXPECT_EQ(count(host::photosqlca(), "SELECT count(*) FROM TS_ResSysInit"), 2);
  host::photosqlca().Rollback();
  EXPECT_EQ(text(host::photosqlca(), "SELECT DataBaseNote FROM TS_ResSysInit WHERE CommNo = 'other'")
                .str(),
            "note")
      << "nothing was committed";
  w->close_window();
}

TEST_F(ConsoleSeedRow, FailedSeedInsertIsRolledBackAndRefuses) {
  options.res_sysinit_row = false;
  install();
  exec(host::photosqlca(),
       "CREATE TRIGGER refuse_seed BEFORE INSERT ON TS_ResSysInit "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  host::gs_commname = "before";
  // A write of the resource connection still open when the console opens
  // goes with the rollback, and the rollback comes before the message.
  host::photosqlca().Execute("CREATE TABLE pending_probe (x INTEGER)");
  ASSERT_EQ(host::photosqlca().SQLCode, 0) << host::photosqlca().SQLErrText;
  ASSERT_TRUE(host::photosqlca().connection()->in_transaction());
  struct Observer : pb::BoxResponder {
    std::shared_ptr<pb::ScriptedResponder> inner;
    std::vector<bool> open_transaction;
    int answer(const pb::BoxRequest& box) override {
      open_transaction.push_back(host::photosqlca().connection()->in_transaction());
      return inner->answer(box);
    }
  };
  auto observer = std::make_shared<Observer>();
  observer->inner = responder_;
  pb::set_box_responder(observer);
  expect_box("错误信息", console::kSeedFailedText);
  auto w = open_console();
  EXPECT_TRUE(w->is_closed());
  EXPECT_EQ(responder_->pending(), 0u);
  EXPECT_EQ(observer->open_transaction, std::vector<bool>{false}) << "rolled back first";
  EXPECT_EQ(count(host::photosqlca(), "SELECT count(*) FROM TS_ResSysInit"), 0);
  EXPECT_EQ(count(host::photosqlca(),
                  "SELECT count(*) FROM sqlite_master WHERE name = 'pending_probe'"),
            0);
  EXPECT_EQ(host::gs_commname.str(), "梅岭社区") << "reloaded before the seed row";
}

}  // namespace
}  // namespace console_test
