// Archive names, the free-number search, the path forms and the names the
// restores accept.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/archive.h"
#include "common_test_support.h"
#include "platform/runtime.h"

namespace {

using common::ArchiveKind;
using pb::Date;
using pb::String;

// A fixed day keeps the expected names literal. Tests that hand it to the search get 20261220 in
// each name, whatever the clock of the machine says.
const Date kDay{2026, 12, 20};

// ---------------------------------------------------------------- folder rule

struct FolderCase {
  // Becomes the last part of the test's name, so within its table it must be unique and made of
  // letters, digits and underscores; gtest refuses other characters such as blanks.
  const char* name;
  String in;
  String out;
};

class ArchiveFolderRule : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ArchiveFolderRule, AppendsOneBackslashOnlyWhenMissing) {
  const FolderCase& c = GetParam();
  String got = common::archive_folder(c.in);
  // Null is compared apart from the text because the table treats null and empty differently: an
  // empty folder becomes a lone backslash, a null one has to stay null.
  EXPECT_EQ(got.is_null(), c.out.is_null());
  EXPECT_EQ(got.str(), c.out.str());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveFolderRule,
    ::testing::Values(FolderCase{"plain", "D:\\bak", "D:\\bak\\"},
                      FolderCase{"ends_in_backslash", "D:\\bak\\", "D:\\bak\\"},
                      FolderCase{"drive_root", "D:\\", "D:\\"},
                      FolderCase{"bare_drive", "D:", "D:\\"},
                      FolderCase{"leading_blank_kept", " D:\\bak", " D:\\bak\\"},
                      FolderCase{"trailing_blank_gets_backslash_after_it", "D:\\bak ", "D:\\bak \\"},
                      FolderCase{"backslash_before_trailing_blank", "D:\\bak\\ ", "D:\\bak\\ "},
                      FolderCase{"network", "\\\\srv\\share", "\\\\srv\\share\\"},
                      FolderCase{"empty", "", "\\"},
                      FolderCase{"null", pb::null, pb::null}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- names

TEST(ArchiveNames, SequenceTextHasAtLeastTwoDigits) {
  // Two digits are a minimum, not a fixed width: 9 is padded to "09", 100 is written as it is.
  // Names therefore stop sorting by number past 99, as text ending in 100 sorts before text ending
  // in 11.
  const std::vector<std::pair<int64_t, std::string>> table = {
      {1, "01"}, {9, "09"}, {10, "10"}, {11, "11"}, {99, "99"}, {100, "100"}, {101, "101"},
      {999, "999"}, {1000, "1000"}};
  for (const auto& [n, text] : table) EXPECT_EQ(common::sequence_text(n), text) << n;
}

// The order is folder, prefix, community number, underscore, date, number, tag and ".1". Nothing
// is put between folder and prefix or between prefix and community number, so the folder must
// bring its backslash and the prefix its underscore.
TEST(ArchiveNames, NameIsTheConcatenationOfItsParts) {
  EXPECT_EQ(common::archive_name("D:\\bak\\", common::kBusinessPrefix, "3201", kDay, "01").str(),
            "D:\\bak\\mbak_3201_2026122001.1");
  EXPECT_EQ(common::archive_name("D:\\bak\\", common::kResourcePrefix, "3201", kDay, "01").str(),
            "D:\\bak\\rbak_3201_2026122001.1");
  // Month and day are padded to two digits, so 5 March 2010 gives 20100305. The tag goes after the
  // number and before the ending.
  EXPECT_EQ(common::archive_name("D:\\DBBak\\", common::kBusinessPrefix, "001", Date{2010, 3, 5},
                                 "01", common::kSyncTag)
                .str(),
            "D:\\DBBak\\mbak_001_2010030501同步后.1");
  // A third digit simply lengthens the name: 20261220 followed by 100 gives 20261220100.
  EXPECT_EQ(common::archive_name("D:\\bak\\", common::kConsolePrefix, "3201", kDay, "100").str(),
            "D:\\bak\\dbk_3201_20261220100.1");
  // The community number is taken unaltered, blanks and all.
  EXPECT_EQ(common::archive_name("D:\\", common::kBusinessPrefix, " 07", kDay, "02").str(),
            "D:\\mbak_ 07_2026122002.1");
  // A null folder or community number makes the whole name null, so no half-built path comes out.
  EXPECT_TRUE(common::archive_name(pb::null, common::kBusinessPrefix, "1", kDay, "01").is_null());
  EXPECT_TRUE(common::archive_name("D:\\", common::kBusinessPrefix, pb::null, kDay, "01").is_null());
}

// ---------------------------------------------------------------- free-number search

enum class Kind { Pair, PairTagged, SingleBusiness, SingleResource, SingleConsole };

// One search: the files already there, the way of searching and the number expected. The kind
// decides whether two names have to be free together or just one, and which prefix or tag they
// carry.
struct SearchCase {
  const char* name;
  std::vector<std::string> existing;  // file names in D:\bak\ (dated kDay unless they say)
  Kind kind;
  std::string sequence;  // expected
};

std::string bak(const std::string& file) { return "D:\\bak\\" + file; }

// MappedDrive is already a gtest Test, so the parameter comes in through WithParamInterface.
// TestWithParam would add a second Test base and make the class ambiguous.
class ArchiveFreeNumberSearch : public MappedDrive,
                                public ::testing::WithParamInterface<SearchCase> {};

TEST_P(ArchiveFreeNumberSearch, TakesTheFirstFreeNumber) {
  const SearchCase& c = GetParam();
  // The folder is made even when the case lists no files, so that the empty-folder cases search a
  // folder that exists. The missing folder has a test of its own below.
  make_folder("D:\\bak");
  for (const std::string& f : c.existing) touch(bak(f));
  const String folder = "D:\\bak\\";
  switch (c.kind) {
    case Kind::Pair:
    case Kind::PairTagged: {
      std::string tag = c.kind == Kind::PairTagged ? common::kSyncTag : "";
      common::ArchivePair p = common::find_free_pair(folder, "3201", tag, kDay);
      EXPECT_EQ(p.sequence, c.sequence);
      // The expected names are put together by hand and not with archive_name, so a mistake in the
      // name builder can't hide in both sides of the comparison.
      EXPECT_EQ(p.business.str(), bak("mbak_3201_20261220" + c.sequence + tag + ".1"));
      EXPECT_EQ(p.resource.str(), bak("rbak_3201_20261220" + c.sequence + tag + ".1"));
      // Asks the disk again, independently of the search: neither half of the pair may be there
      // yet, or a backup would meet an existing archive.
      EXPECT_FALSE(pb::FileExists(p.business));
      EXPECT_FALSE(pb::FileExists(p.resource));
      break;
    }
    case Kind::SingleBusiness:
    case Kind::SingleResource:
    case Kind::SingleConsole: {
      std::string prefix = c.kind == Kind::SingleBusiness   ? common::kBusinessPrefix
                           : c.kind == Kind::SingleResource ? common::kResourcePrefix
                                                            : common::kConsolePrefix;
      String name = common::find_free_single(folder, prefix, "3201", "", kDay);
      EXPECT_EQ(name.str(), bak(prefix + "3201_20261220" + c.sequence + ".1"));
      EXPECT_FALSE(pb::FileExists(name));
      break;
    }
  }
}

// Both bounds are included, and each number gives a business and a resource file: 1 to 2 makes
// four names. Community and date are written out here and must agree with the "3201" and kDay that
// the search test uses.
std::vector<std::string> pairs_from_to(int from, int to, const std::string& tag = "") {
  std::vector<std::string> v;
  for (int i = from; i <= to; ++i) {
    v.push_back("mbak_3201_20261220" + common::sequence_text(i) + tag + ".1");
    v.push_back("rbak_3201_20261220" + common::sequence_text(i) + tag + ".1");
  }
  return v;
}

// The number sought is the lowest free one, not the highest plus one: with 01 and 03 taken the
// answer is 02. Only a whole name that matches blocks a number, so another day, prefix, tag,
// community (32011 against 3201) or ending leaves it free. For a pair, one existing half is enough
// to block the number.
std::vector<SearchCase> search_cases() {
  return {
      {"empty_folder_pair", {}, Kind::Pair, "01"},
      {"empty_folder_single", {}, Kind::SingleBusiness, "01"},
      {"second_pair_of_the_day", pairs_from_to(1, 1), Kind::Pair, "02"},
      {"second_single_of_the_day", {"mbak_3201_2026122001.1"}, Kind::SingleBusiness, "02"},
      {"pair_blocked_by_resource_archive_alone", {"rbak_3201_2026122001.1"}, Kind::Pair, "02"},
      {"pair_blocked_by_business_archive_alone", {"mbak_3201_2026122001.1"}, Kind::Pair, "02"},
      {"business_single_ignores_resource_archive", {"rbak_3201_2026122001.1"},
       Kind::SingleBusiness, "01"},
      {"resource_single_ignores_business_archive", {"mbak_3201_2026122001.1"},
       Kind::SingleResource, "01"},
      {"gap_in_pairs_is_taken_again",
       {"mbak_3201_2026122001.1", "rbak_3201_2026122001.1", "mbak_3201_2026122003.1",
        "rbak_3201_2026122003.1"},
       Kind::Pair, "02"},
      {"gap_in_singles_is_taken_again", {"mbak_3201_2026122001.1", "mbak_3201_2026122003.1"},
       Kind::SingleBusiness, "02"},
      {"nine_taken_gives_ten", pairs_from_to(1, 9), Kind::Pair, "10"},
      {"ninety_nine_taken_gives_one_hundred", pairs_from_to(1, 99), Kind::Pair, "100"},
      {"new_day_starts_at_one",
       {"mbak_3201_2026121901.1", "rbak_3201_2026121901.1", "mbak_3201_2026121902.1"},
       Kind::Pair, "01"},
      {"other_community_never_counts", {"mbak_3202_2026122001.1", "rbak_32011_2026122001.1"},
       Kind::Pair, "01"},
      {"tagged_archives_do_not_block_untagged", pairs_from_to(1, 2, common::kSyncTag), Kind::Pair,
       "01"},
      {"untagged_archives_do_not_block_tagged", pairs_from_to(1, 2), Kind::PairTagged, "01"},
      {"tagged_archives_block_tagged", pairs_from_to(1, 2, common::kSyncTag), Kind::PairTagged,
       "03"},
      {"only_one_tagged_file_blocks_the_tagged_pair", {"mbak_3201_2026122001同步后.1"},
       Kind::PairTagged, "02"},
      {"console_archives_do_not_block_business", {"dbk_3201_2026122001.1"}, Kind::SingleBusiness,
       "01"},
      {"console_archives_block_console", {"dbk_3201_2026122001.1"}, Kind::SingleConsole, "02"},
      {"business_archives_do_not_block_console", {"mbak_3201_2026122001.1"}, Kind::SingleConsole,
       "01"},
      {"file_without_ending_does_not_count", {"mbak_3201_2026122001", "rbak_3201_2026122001.2"},
       Kind::Pair, "01"},
  };
}

INSTANTIATE_TEST_SUITE_P(Table, ArchiveFreeNumberSearch, ::testing::ValuesIn(search_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

using ArchiveSearchEdges = MappedDrive;

// Nothing creates the folder here. A name in a folder that doesn't exist counts as free, so the
// first number is taken and the search reports no error about the folder.
TEST_F(ArchiveSearchEdges, MissingFolderEndsTheSearchAtOne) {
  common::ArchivePair p = common::find_free_pair("D:\\nowhere\\", "3201", "", kDay);
  EXPECT_EQ(p.sequence, "01");
  EXPECT_EQ(p.business.str(), "D:\\nowhere\\mbak_3201_2026122001.1");
}

// The fixture maps only the letter D, in both cases, so Q leads to no local folder. The search has
// to end at the first number here and not run on.
TEST_F(ArchiveSearchEdges, UnmappedDriveCountsAsFree) {
  common::ArchivePair p = common::find_free_pair("Q:\\bak\\", "3201", "", kDay);
  EXPECT_EQ(p.sequence, "01");
}

TEST_F(ArchiveSearchEdges, TrimmedSearchTestsTheTrimmedName) {
  // The backup window's backups trim each name as it is built: a folder
  // given with a leading blank loses it, and the search tests that name.
  touch("D:\\bak\\mbak_3201_2026122001.1");
  String name = common::find_free_single(" D:\\bak\\", common::kBusinessPrefix, "3201", "", kDay,
                                         /*trim_names=*/true);
  // The 02 shows that the existing 01 was found in spite of the blank before the folder, and the
  // name returned has lost that blank too.
  EXPECT_EQ(name.str(), "D:\\bak\\mbak_3201_2026122002.1");
}

// The prefixes are given with resource first, the reverse of the usual pair, so a fixed order
// inside the search would show. The one resource file blocks 01 for both names.
TEST_F(ArchiveSearchEdges, GeneralSearchReturnsNamesInPrefixOrder) {
  touch("D:\\bak\\rbak_3201_2026122001.1");
  common::ArchiveSearch s{"D:\\bak\\", "3201", {common::kResourcePrefix, common::kBusinessPrefix},
                          "", false};
  common::ArchiveNames n = common::find_free_archive_names(s, kDay);
  // Has to be an ASSERT: with fewer than two names the test must stop before the indexing below
  // reads past the end.
  ASSERT_EQ(n.names.size(), 2u);
  EXPECT_EQ(n.sequence, "02");
  EXPECT_EQ(n.names[0].str(), "D:\\bak\\rbak_3201_2026122002.1");
  EXPECT_EQ(n.names[1].str(), "D:\\bak\\mbak_3201_2026122002.1");
}

// A clock that moves one second on every reading, starting just before
// midnight: a search that read the date once per name would give the two
// archives of a pair different dates.
class SteppingClock : public pb::Clock {
 public:
  explicit SteppingClock(pb::DateTime start) : ms_(start.to_millis()) {}
  // Returns the time first and moves on afterwards, so the first reading is exactly the start time
  // and the second is one second later.
  pb::DateTime now() override {
    pb::DateTime t = pb::DateTime::from_millis(ms_);
    ms_ += 1000;
    ++readings;
    return t;
  }
  // Sleeping leaves the time where it is; only readings move this clock, which keeps the dates in
  // the test predictable.
  void sleep(double) override {}
  int64_t cpu_millis() override { return 0; }
  bool set_system_time_utc(const pb::DateTime&) override { return false; }
  int readings = 0;

 private:
  int64_t ms_;
};

// The first reading is 23:59:59.500 on the 20th, the next 00:00:00.500 on the 21st. The tagged 01
// forces a second round, so a date read again for that round or for the second name would put
// 20261221 into a name.
TEST_F(ArchiveSearchEdges, OneBackupTakesTheDateOnceAcrossMidnight) {
  // The test keeps its own share of the clock, because it still looks at the count of readings
  // after the clock has been taken out again.
  auto clock = std::make_shared<SteppingClock>(pb::DateTime{{2026, 12, 20}, {23, 59, 59, 500}});
  pb::set_clock(clock);
  touch("D:\\bak\\mbak_3201_2026122001同步后.1");
  common::ArchiveSearch s{"D:\\bak\\", "3201", {common::kBusinessPrefix, common::kResourcePrefix},
                          common::kSyncTag, false};
  // Without a date argument the search takes the day from the clock that was just set.
  common::ArchiveNames n = common::find_free_archive_names(s);
  // Done before the first ASSERT, which leaves the test when it fails and would otherwise leave
  // the stepping clock in place for the tests that follow.
  pb::set_clock(nullptr);
  ASSERT_EQ(n.names.size(), 2u);
  EXPECT_EQ(n.names[0].str(), "D:\\bak\\mbak_3201_2026122002同步后.1");
  EXPECT_EQ(n.names[1].str(), "D:\\bak\\rbak_3201_2026122002同步后.1");
  // Shows that the date came from this clock at all. The names above already prove that later
  // readings, if there are any, had no influence.
  EXPECT_GE(clock->readings, 1);
}

// ---------------------------------------------------------------- forms

struct FormCase {
  const char* name;
  String archive;     // the full name, ".1" included
  String root;        // without ".1"
  String procedure;   // every "\" doubled
};

class ArchiveForms : public ::testing::TestWithParam<FormCase> {};

// Both root forms take the full archive name, drop ".1" and double the backslashes. display_form
// undoes only the doubling, so it leads back to the root and not to the archive's full name.
TEST_P(ArchiveForms, RootProcedureAndDisplayForms) {
  const FormCase& c = GetParam();
  EXPECT_EQ(common::archive_root(c.archive).str(), c.root.str());
  EXPECT_EQ(common::root_procedure_form(c.archive).str(), c.procedure.str());
  EXPECT_EQ(common::restore_root_procedure_form(c.archive).str(), c.procedure.str());
  EXPECT_EQ(common::display_form(c.procedure).str(), c.root.str());
  // procedure_form cuts nothing, so it is given the root here; doubling and then undoing it must
  // return the same text, including the two backslashes that open a network path.
  EXPECT_EQ(common::display_form(common::procedure_form(c.root)).str(), c.root.str());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveForms,
    ::testing::Values(
        FormCase{"local", "D:\\bak\\mbak_3201_2026122001.1", "D:\\bak\\mbak_3201_2026122001",
                 "D:\\\\bak\\\\mbak_3201_2026122001"},
        FormCase{"drive_root", "D:\\rbak_3201_2026122001.1", "D:\\rbak_3201_2026122001",
                 "D:\\\\rbak_3201_2026122001"},
        FormCase{"tagged", "C:\\app\\DBBak\\mbak_001_2010030501同步后.1",
                 "C:\\app\\DBBak\\mbak_001_2010030501同步后",
                 "C:\\\\app\\\\DBBak\\\\mbak_001_2010030501同步后"},
        FormCase{"network", "\\\\srv\\share\\mbak_3201_2026122001.1",
                 "\\\\srv\\share\\mbak_3201_2026122001",
                 "\\\\\\\\srv\\\\share\\\\mbak_3201_2026122001"},
        FormCase{"three_digit_number", "D:\\bak\\dbk_3201_20261220100.1",
                 "D:\\bak\\dbk_3201_20261220100", "D:\\\\bak\\\\dbk_3201_20261220100"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike the root forms, this one keeps the ending: ".db" is still there and only the backslashes
// change. Text without a backslash passes through as it is.
TEST(ArchiveFormsEdges, DatabaseFileOfARestoreIsDoubledWhole) {
  EXPECT_EQ(common::procedure_form("C:\\vorel\\backup\\vorel.db").str(),
            "C:\\\\vorel\\\\backup\\\\vorel.db");
  EXPECT_EQ(common::procedure_form("no backslash").str(), "no backslash");
}

TEST(ArchiveFormsEdges, NullStaysNull) {
  EXPECT_TRUE(common::archive_root(pb::null).is_null());
  EXPECT_TRUE(common::procedure_form(pb::null).is_null());
  EXPECT_TRUE(common::display_form(pb::null).is_null());
  EXPECT_TRUE(common::restore_root_procedure_form(pb::null).is_null());
}

// The cut takes two characters by count, and text shorter than that gives an empty, valid result
// instead of an error.
TEST(ArchiveFormsEdges, ShortTextLosesWhatItHas) {
  EXPECT_EQ(common::archive_root(".1").str(), "");
  EXPECT_EQ(common::archive_root("1").str(), "");
}

// ---------------------------------------------------------------- restores

struct AcceptCase {
  const char* name;
  // The name alone, without a folder: the kind is read from the start of the text, so a full path
  // would be judged by its drive letter.
  String file_name;
  ArchiveKind kind;
  bool business_restore;
};

class ArchiveAcceptance : public ::testing::TestWithParam<AcceptCase> {};

// The comparison is exact about case and position, and four characters are enough: "mbak" alone
// counts as business, while "MBAK", " mbak" and "xmbak" have no kind. A resource archive has a
// kind, yet the business restore refuses it.
TEST_P(ArchiveAcceptance, KindByTheFirstFourCharacters) {
  const AcceptCase& c = GetParam();
  EXPECT_EQ(common::archive_kind(c.file_name), c.kind);
  EXPECT_EQ(common::accepted_by_business_restore(c.file_name), c.business_restore);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveAcceptance,
    ::testing::Values(
        AcceptCase{"business", "mbak_3201_2026122001.1", ArchiveKind::Business, true},
        AcceptCase{"business_tagged", "mbak_3201_2026122001同步后.1", ArchiveKind::Business, true},
        AcceptCase{"resource", "rbak_3201_2026122001.1", ArchiveKind::Resource, false},
        AcceptCase{"resource_tagged", "rbak_3201_2026122001同步后.1", ArchiveKind::Resource, false},
        AcceptCase{"console", "dbk_3201_2026122001.1", ArchiveKind::None, false},
        AcceptCase{"upper_case", "MBAK_3201_2026122001.1", ArchiveKind::None, false},
        AcceptCase{"mixed_case", "Rbak_3201_2026122001.1", ArchiveKind::None, false},
        AcceptCase{"prefix_alone", "mbak", ArchiveKind::Business, true},
        AcceptCase{"too_short", "mba", ArchiveKind::None, false},
        AcceptCase{"not_at_start", "xmbak_3201.1", ArchiveKind::None, false},
        AcceptCase{"leading_blank", " mbak_3201.1", ArchiveKind::None, false},
        AcceptCase{"empty", "", ArchiveKind::None, false},
        AcceptCase{"null", pb::null, ArchiveKind::None, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The swap works both ways, and the number, tag and folder stay as they were, so the partner of a
// partner is the path one began with.
TEST(ArchivePartner, SwapsThePrefixInTheSameFolder) {
  const std::vector<std::pair<String, String>> table = {
      {"D:\\bak\\mbak_3201_2026122001.1", "D:\\bak\\rbak_3201_2026122001.1"},
      {"D:\\bak\\rbak_3201_2026122001.1", "D:\\bak\\mbak_3201_2026122001.1"},
      {"D:\\bak\\mbak_3201_2026122001同步后.1", "D:\\bak\\rbak_3201_2026122001同步后.1"},
      {"\\\\srv\\share\\rbak_1_2026122003.1", "\\\\srv\\share\\mbak_1_2026122003.1"},
      {"mbak_3201_2026122001.1", "rbak_3201_2026122001.1"},
      // The swap looks at four characters only: a folder called mbak is not
      // part of the name.
      {"D:\\mbak\\rbak_x.1", "D:\\mbak\\mbak_x.1"},
  };
  for (const auto& [in, out] : table) EXPECT_EQ(common::partner_archive_path(in).str(), out.str()) << in;
}

// Null is the answer for "no partner", so callers have to test for it before using the path.
// "D:\mbak_dir\" ends in a backslash and has an empty file name; the mbak in its folder doesn't
// count.
TEST(ArchivePartner, NoPartnerForNamesNotAccepted) {
  EXPECT_TRUE(common::partner_archive_path("D:\\bak\\dbk_3201_2026122001.1").is_null());
  EXPECT_TRUE(common::partner_archive_path("D:\\bak\\MBAK_3201_2026122001.1").is_null());
  EXPECT_TRUE(common::partner_archive_path("D:\\mbak_dir\\").is_null());
  EXPECT_TRUE(common::partner_archive_path(pb::null).is_null());
}

// The cut is made after the last backslash, which stays with the folder, so folder and name joined
// give the path again. Without a backslash the folder is empty and the whole text is the name.
TEST(ArchivePartner, FolderAndNameOfAPath) {
  EXPECT_EQ(common::folder_of("D:\\bak\\mbak_1.1").str(), "D:\\bak\\");
  EXPECT_EQ(common::file_name_of("D:\\bak\\mbak_1.1").str(), "mbak_1.1");
  EXPECT_EQ(common::folder_of("mbak_1.1").str(), "");
  EXPECT_EQ(common::file_name_of("mbak_1.1").str(), "mbak_1.1");
  EXPECT_EQ(common::file_name_of("D:\\bak\\").str(), "");
}

}  // namespace
