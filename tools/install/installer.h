// The installation maker: lays out a complete installation of the host and
// its two local databases in a folder. See README.md beside this file for
// the layout.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vorel_install {

struct Options {
  std::filesystem::path dir;  // the installation folder (created if missing)

  // The community the demo rows belong to.
  std::string commno = "3201";
  std::string commname = "梅岭社区";
  std::string district = "梅岭区";
  std::string street = "梅岭街道";
  // The central synchronisation service, as TS_SysInit and the settings hold it.
  std::string centerip = "127.0.0.1";
  std::string centerport = "8080";
  // The synchronisation server that the subscriptions name at first.
  std::string sync_host = "127.0.0.1";
  std::string sync_port = "2439";
  // TS_SysInit.SystemVersion: the product version of this installation.
  std::string system_version = "1.0.0";

  // Role values under HKEY_LOCAL_MACHINE\SOFTWARE\meridax\vorel: "2" a
  // network client of that database, "1" a database that runs as a service,
  // anything else a plain server workstation.
  std::string vorel_net = "0";
  std::string vrres_net = "0";

  // Which databases get the MobiLink definition (user, publications and the
  // community's subscriptions). A database without it fails the console's
  // definition check.
  bool sync_definition_vorel = true;
  bool sync_definition_vorelres = true;
  // Whether TS_ResSysInit gets its community row.
  bool res_sysinit_row = true;

  // Synchronisation state of the community's subscriptions.
  long long progress = 0;
  std::string last_download_time;  // "yyyy-mm-dd hh:mm:ss"; empty: now

  // Credentials; an empty password or key is generated at random. They go
  // into the secrets file (mode 0600) only.
  std::string uid = "dba";
  std::string pwd;
  std::string dbkey;
  std::string userno = "0001";

  // Marks the installation for tests ([test] facilities = 1 in vorel.ini):
  // only in such an installation do the programs' test facilities act.
  bool test_facilities = false;

  // The stand-in MobiLink client to install as the application folder's
  // "dbmlsync.exe" (a symbolic link to it); empty: none.
  std::filesystem::path dbmlsync_program;
};

struct Result {
  bool ok = false;
  std::string error;
  std::filesystem::path app_dir;       // local path of the application folder
  std::string apppath;                 // its Windows form, gs_apppath
  std::filesystem::path settings_file; // vorel.ini
  std::filesystem::path registry_file;
  std::string pwd, dbkey;              // what was put in the secrets file
};

// Lays out the installation. Refuses a folder that already holds one
// (vorel.ini or the database files) so that nothing is overwritten. Every
// folder of it (the installation folder too) gets mode 0700 and every file
// 0600 (0700 for a program), whatever the umask.
Result install(const Options& options);

// The publications of each database, in publication_id order.
const std::vector<std::string>& business_publications();
const std::vector<std::string>& resource_publications();

}  // namespace vorel_install
