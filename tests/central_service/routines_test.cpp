// The scripted-mode routines: an nvo_webcon created, its events called by
// name with arguments, results handed back, the client destroyed.
#include <gtest/gtest.h>

#include <filesystem>

#include "central_fixture.h"
#include "central_service/routines.h"
#include "host/routines.h"

using namespace central_test;

namespace {

class CentralRoutines : public CentralFixture {
 protected:
  void SetUp() override {
    CentralFixture::SetUp();
    register_central_service_routines();
  }
  // An unknown name is recorded with ADD_FAILURE because fatal assertions need a void function;
  // the default value returned lets the test carry on.
  pb::Value call(const std::string& name, const pb::Args& args) {
    const host::Routine* r = host::find_routine(name);
    if (!r) {
      ADD_FAILURE() << "no routine " << name;
      return {};
    }
    return (*r)(args);
  }
};

TEST_F(CentralRoutines, EveryEventHasARoutine) {
  for (const char* e : {"create", "destroy", "ue_deletewebcon", "ue_getsyncinfo", "ue_refreshdb",
                        "ue_deletesortcon", "ue_getsortid", "ue_getsyncserver",
                        "ue_getvorelversion", "ue_refreshhostcon", "ue_getsyncoffset",
                        "ue_uploadsyserror", "ue_updatequality"})
    EXPECT_NE(host::find_routine(std::string("nvo_webcon.") + e), nullptr) << e;
}

TEST_F(CentralRoutines, CreateCallDestroy) {
  stub().set_servers({{"10.0.0.5", 2439}});
  // 4294967303 is 2^32 + 7, so an offset cut to 32 bits anywhere on the way would come back as 7.
  stub().set_offset("3101", 4294967303LL);
  pb::Value h = call("nvo_webcon.create", {});
  ASSERT_TRUE(h.is_int());
  pb::Value sp = pb::Value(port);
  EXPECT_EQ(call("nvo_webcon.ue_getsyncinfo", {h, ip, sp}).as_string(), "@10.0.0.5:2439");
  EXPECT_EQ(call("nvo_webcon.ue_getsyncoffset", {h, ip, sp}).as_longlong(),
            int64_t{4294967303LL});
  EXPECT_EQ(call("nvo_webcon.ue_uploadsyserror", {h, ip, sp, -1, "错误"}).as_longlong(),
            int64_t{1});
  EXPECT_EQ(call("nvo_webcon.ue_updatequality", {h, ip, sp, 98.5}).as_longlong(), int64_t{1});
  EXPECT_EQ(call("nvo_webcon.ue_deletewebcon", {h, ip, sp}).as_longlong(), int64_t{0});
  set_answer("GetSortId", "4");
  EXPECT_EQ(call("nvo_webcon.ue_getsortid", {h, ip, sp, 9}).as_longlong(), int64_t{4});
  set_answer("GetVorelVersion", std::nullopt);
  EXPECT_TRUE(call("nvo_webcon.ue_getvorelversion", {h, ip, sp}).is_null());
  EXPECT_EQ(call("nvo_webcon.destroy", {h}).as_longlong(), int64_t{1});
  // A second destroy answers 0 without raising, whereas an event called on the destroyed handle
  // throws.
  EXPECT_EQ(call("nvo_webcon.destroy", {h}).as_longlong(), int64_t{0});
  EXPECT_THROW(call("nvo_webcon.ue_getsyncinfo", {h, ip, sp}), pb::RuntimeError);

  auto errors = stub().error_reports();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, -1);
  auto q = stub().quality_reports();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].quality, 98.5);
  auto p = posts();
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p[1].fields[0].value, "3101");
}

TEST_F(CentralRoutines, HandleZeroMakesAClientForOneCall) {
  pb::Value sp = pb::Value(port);
  EXPECT_EQ(call("nvo_webcon.ue_refreshhostcon", {0, ip, sp}).as_longlong(), int64_t{1});
  // A null handle is taken like 0, and a port where nothing listens yields -1 instead of an
  // exception.
  EXPECT_EQ(call("nvo_webcon.ue_deletesortcon", {pb::Value(), ip, closed_ip_port()}).as_longlong(),
            int64_t{-1});
  // A refused host sends nothing; its box says so.
  expect_box("系统提示",
             "同步服务器地址不正确（主机：bad host，端口：2439），不能修改同步设置！\r\n"
             "本次数据同步结束，请与市社区服务中心联系。");
  EXPECT_EQ(call("nvo_webcon.ue_refreshdb", {0, "bad host", "2439"}).as_longlong(), int64_t{0});
}

}  // namespace
