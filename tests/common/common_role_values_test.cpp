// The role values VorelNet and VrresNet as the registry stand-in holds them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/role_values.h"
#include "platform/registry.h"
#include "support/temp_dir.h"

namespace {

using common::RoleDatabase;

class RoleValues : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old path has to be read before the new one is set, or TearDown would have nothing to go
    // back to.
    previous_ = pb::registry_file();
    dir_ = test_support::fresh_temp_dir("vorel-role-");
    pb::set_registry_file(dir_ / "registry.json");
  }
  void TearDown() override {
    pb::set_registry_file(previous_);
    std::error_code ec;
    // The form with an error code doesn't throw, so a file that can't be removed doesn't fail the
    // test.
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path previous_, dir_;
};

// A value that isn't there reads as empty text, not as null, and empty text means neither client
// nor service.
TEST_F(RoleValues, MissingKeyReadsAsEmpty) {
  EXPECT_EQ(common::read_role_value(RoleDatabase::Business).str(), "");
  EXPECT_FALSE(common::read_role_value(RoleDatabase::Business).is_null());
  EXPECT_EQ(common::read_role_value_trimmed(RoleDatabase::Resource).str(), "");
  EXPECT_FALSE(common::is_network_client(common::read_role_value(RoleDatabase::Business)));
  EXPECT_FALSE(common::runs_as_service(common::read_role_value(RoleDatabase::Resource)));
}

struct RoleCase {
  const char* name;
  const char* stored;
  bool network_client;
  bool service;
};

class RoleValueTable : public RoleValues, public ::testing::WithParamInterface<RoleCase> {};

TEST_P(RoleValueTable, EachDatabaseReadsItsOwnValue) {
  const RoleCase& c = GetParam();
  ASSERT_EQ(pb::RegistrySet(common::kRoleKey, common::kVorelNet, c.stored), 1);
  // The other value is set to "0" so that reading the wrong one shows up in the rows that store
  // something else.
  ASSERT_EQ(pb::RegistrySet(common::kRoleKey, common::kVrresNet, "0"), 1);
  pb::String business = common::read_role_value(RoleDatabase::Business);
  // The plain read keeps blanks as stored; the role checks below are given that untrimmed text and
  // must ignore the blanks themselves.
  EXPECT_EQ(business.str(), c.stored);
  EXPECT_EQ(common::read_role_value_trimmed(RoleDatabase::Business).str(),
            pb::Trim(pb::String(c.stored)).str());
  EXPECT_EQ(common::is_network_client(business), c.network_client);
  EXPECT_EQ(common::runs_as_service(business), c.service);
  EXPECT_EQ(common::read_role_value(RoleDatabase::Resource).str(), "0");
}

// The whole text counts once blanks are gone: " 2 " is a client, but "21" is not, although it
// begins with 2.
INSTANTIATE_TEST_SUITE_P(Table, RoleValueTable,
                         ::testing::Values(RoleCase{"client", "2", true, false},
                                           RoleCase{"client_with_blanks", " 2 ", true, false},
                                           RoleCase{"service", "1", false, true},
                                           RoleCase{"service_with_blank", "1 ", false, true},
                                           RoleCase{"workstation", "0", false, false},
                                           RoleCase{"empty", "", false, false},
                                           RoleCase{"two_digits", "21", false, false},
                                           RoleCase{"word", "two", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only VrresNet is stored, so the business read finds nothing and must not fall back to the
// resource value.
TEST_F(RoleValues, ResourceValueIsVrresNet) {
  ASSERT_EQ(pb::RegistrySet(common::kRoleKey, common::kVrresNet, "2"), 1);
  EXPECT_TRUE(common::is_network_client(common::read_role_value(RoleDatabase::Resource)));
  EXPECT_FALSE(common::is_network_client(common::read_role_value(RoleDatabase::Business)));
}

// Needs no registry and so no fixture. It has a suite name of its own because gtest doesn't allow
// TEST and TEST_F to share one.
TEST(RoleValueTests, NullIsNeither) {
  EXPECT_FALSE(common::is_network_client(pb::null));
  EXPECT_FALSE(common::runs_as_service(pb::null));
}

}  // namespace
