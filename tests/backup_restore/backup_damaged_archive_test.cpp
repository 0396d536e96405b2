// Damaged archives through the backup window's two restores: the business
// database alone (shl_3) and both databases (shl_6, with either archive of
// the pair damaged). Each damage of the table is refused with the restore's
// own box for an archive that does not restore, the live databases keep
// running untouched, and nothing restored is left in the staging folder.
#include "backup_operations_fixture.h"
#include "support/archive_damage.h"

using namespace backup_test;

namespace {

const char* kBusinessOnlyFailed =
    "数据库恢复失败，失败原因有可能是：\r\n1. 所选择的数据文件无效或者数据文件已经被损坏！。"
    "\r\n2. 系统所在硬盘空间不足！\r\n请检查后重新操作。";
const char* kPairBusinessFailed =
    "系统业务库恢复失败，失败原因有可能是：\r\n1. 所选择的备份文件无效或者备份文件已经被损坏！。\r\n"
    "2. 系统所在硬盘空间不足！\r\n请检查后重新操作。";
const char* kPairResourceFailed =
    "数据库恢复失败，失败原因有可能是：\r\n1. 所选择的数据文件无效或者数据文件已经被损坏！。\r\n"
    "2. 系统所在硬盘空间不足！\r\n请检查后重新操作。";

// Which restore meets the damaged archive.
enum class Road { BusinessOnly, PairBusinessDamaged, PairResourceDamaged };

struct DamageCase {
  Road road;
  test_support::ArchiveDamage damage;
};

std::string road_name(Road r) {
  switch (r) {
    case Road::BusinessOnly: return "business_only";
    case Road::PairBusinessDamaged: return "pair_business";
    case Road::PairResourceDamaged: return "pair_resource";
  }
  return "?";
}

std::vector<DamageCase> all_cases() {
  std::vector<DamageCase> out;
  for (Road r : {Road::BusinessOnly, Road::PairBusinessDamaged, Road::PairResourceDamaged})
    for (const auto& d : test_support::archive_damages()) out.push_back({r, d});
  return out;
}

class DamagedArchive : public OperationsFixture, public ::testing::WithParamInterface<DamageCase> {
 public:
  void SetUp() override {
    OperationsFixture::SetUp();
    host::gs_userno = "qorvu";  // the administrator, for the business-only restore
  }
  static pb::String business_name() {
    pb::String v = pb::null;
    host::sqlca().SelectInto("SELECT CommName FROM TS_SysInit WHERE CommNo = ?",
                             {pb::Value(kCommno)}, {&v});
    return v;
  }
  static pb::String resource_note() {
    pb::String v = pb::null;
    host::photosqlca().SelectInto("SELECT DataBaseNote FROM TS_ResSysInit", {}, {&v});
    return v;
  }
  std::vector<std::string> staging_names() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(local(apppath() + "\\backup"), ec))
      names.push_back(e.path().filename().string());
    return names;
  }
};

TEST_P(DamagedArchive, IsRefusedWithTheRestoresBoxAndTheLiveDatabasesStay) {
  const auto& c = GetParam();
  const auto pair = write_pair(bak_folder());
  // The live databases move on after the backup, so that a restore would show.
  exec(host::sqlca(), "UPDATE TS_SysInit SET CommName = ?", {pb::Value("备份之后")});
  exec(host::photosqlca(), "UPDATE TS_ResSysInit SET DataBaseNote = ?", {pb::Value("after")});
  c.damage.apply(local(c.road == Road::PairResourceDamaged ? pair.resource.str()
                                                            : pair.business.str()));

  choose_archive(pair.business.str());
  expect_box("提示", kRestoreQuestion);
  w_dbbackup w;
  switch (c.road) {
    case Road::BusinessOnly:
      expect_box("错误", kBusinessOnlyFailed);
      click(w.shl_3);
      break;
    case Road::PairBusinessDamaged:
      expect_box("错误", kPairBusinessFailed);
      w.shl_6_clicked();
      break;
    case Road::PairResourceDamaged:
      expect_box("错误", kPairResourceFailed);
      w.shl_6_clicked();
      break;
  }
  EXPECT_EQ(responder_->pending(), 0u);
  ASSERT_EQ(recorder_->seen.size(), 2u) << "the question and the refusal, no success";
  EXPECT_FALSE(recorder_->seen[1].wait_box_open);
  EXPECT_EQ(recorder_->seen[1].pointer, pb::Pointer::Arrow);
  EXPECT_EQ(logins_, 0);
  EXPECT_FALSE(w.is_closed());

  // The live databases still run, with what they held before the restore.
  ASSERT_TRUE(host::sqlca().connected());
  ASSERT_TRUE(host::photosqlca().connected());
  EXPECT_EQ(business_name(), pb::String("备份之后"));
  EXPECT_EQ(resource_note(), pb::String("after"));
  for (const char* f : {"vorel.db", "vorel.log", "vorelres.db", "vorelres.log"}) {
    EXPECT_TRUE(exists(data(f))) << f;
    EXPECT_FALSE(exists(aside(f))) << f;
  }
  // Only the business copy of a pair whose resource archive was damaged
  // was restored; nothing of the damaged archive is there.
  const std::vector<std::string> expected =
      c.road == Road::PairResourceDamaged ? std::vector<std::string>{"vorel.db", "vorel.log"}
                                          : std::vector<std::string>{};
  auto names = staging_names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedArchive, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) {
                           return road_name(info.param.road) + "_" + info.param.damage.name;
                         });

}  // namespace
