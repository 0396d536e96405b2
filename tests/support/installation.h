// An installation laid out by the installation maker, with the host's two
// transactions connected to it the way the application connects them.
// Needs the installer library and the host library in the test's links.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/globals.h"
#include "host/settings.h"
#include "installer.h"
#include "platform/db/transaction.h"

namespace test_support {

// Connects `t` to the installed data source `dsn` with the installation's
// user, password and key; autocommit off. Fails the test when it cannot.
inline void connect_installed(pb::Transaction& t, const std::string& dsn,
                              const vorel_install::Options& options,
                              const vorel_install::Result& installed) {
  if (t.connected()) t.Disconnect();
  t.DBMS = "ODBC";
  t.DBParm = "ConnectString='DSN=" + dsn + ";UID=" + options.uid + ";PWD=" + installed.pwd +
             ";DBKey=" + installed.dbkey + "'";
  t.Connect();
  ASSERT_EQ(t.SQLCode, 0) << t.SQLErrText;
  t.SetAutoCommit(false);
}

// Lays out the installation of `options`, loads its settings into the host
// and connects sqlca to "vorel" and a new photosqlca to "vorelres".
inline void install_and_connect(const vorel_install::Options& options,
                                vorel_install::Result& installed) {
  installed = vorel_install::install(options);
  ASSERT_TRUE(installed.ok) << installed.error;
  std::string error;
  ASSERT_TRUE(host::load_installation(options.dir, error)) << error;
  connect_installed(host::sqlca(), "vorel", options, installed);
  host::set_photosqlca(std::make_shared<pb::Transaction>());
  connect_installed(host::photosqlca(), "vorelres", options, installed);
}

}  // namespace test_support
