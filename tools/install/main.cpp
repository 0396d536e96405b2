// vorel-install DIR [options]: lays out an installation of the host and its
// two local databases in DIR.
#include <termios.h>
#include <unistd.h>

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/settings.h"
#include "installer.h"
#include "platform/guard.h"

namespace {

// Goes to stdout for --help and to stderr after a wrong command line, so that an error text never
// mixes with normal output. The defaults named here are plain text that repeats the initialisers
// of Options (3201 is Options::commno, for example); whoever changes one has to change the other.
void usage(FILE* out) {
  std::fputs(
      "usage: vorel-install DIR [options]\n"
      "Lays out a complete installation in DIR: drive C: is DIR/c, the application\n"
      "folder C:\\Kestrin with data\\vorel.db, vorel.log, vorelres.db, vorelres.log,\n"
      "bmp\\, Kestrin.chm, the registry file DIR/registry.dat and the host's\n"
      "settings DIR/vorel.ini with its secrets DIR/secrets.ini (mode 0600).\n"
      "\n"
      "options:\n"
      "  --commno N            community number (default 3201)\n"
      "  --commname TEXT       community name\n"
      "  --center HOST:PORT    central synchronisation service (default 127.0.0.1:8080)\n"
      "  --sync-server HOST:PORT  server the subscriptions name (default 127.0.0.1:2439)\n"
      "  --version V           product version in TS_SysInit (default 1.0.0)\n"
      "  --network-client      both role values \"2\" (a network-client workstation)\n"
      "  --service             both role values \"1\" (databases run as services)\n"
      "  --vorelnet V          the business role value VorelNet\n"
      "  --vrresnet V          the resource role value VrresNet\n"
      "  --no-sync-definition [vorel|vorelres|both]\n"
      "                        leave the MobiLink definition out (default both)\n"
      "  --no-res-sysinit      leave TS_ResSysInit empty\n"
      "  --progress N          synchronisation offset of the subscriptions (default 0)\n"
      "  --last-download T     last download time \"yyyy-mm-dd hh:mm:ss\" (default now)\n"
      "  --uid U               the database user (default dba)\n"
      "  --secrets-file FILE   take the database password and key from FILE, written as\n"
      "                        the secrets file is (\"[secrets]\", \"gs_pwd = P\",\n"
      "                        \"gs_dbkey = K\"); FILE must be a regular file of yours that\n"
      "                        nobody else can read or write (mode 0600)\n"
      "  --secrets-stdin       read the password (first line) and the key (second line)\n"
      "                        from standard input; on a terminal they are asked for\n"
      "                        without echo\n"
      "                        Without either the password and key are random ones (so\n"
      "                        is a value left empty or out); they are written to the\n"
      "                        installation's secrets file only.\n"
      "  --pwd P --dbkey K     the password and key on the command line, for scripts\n"
      "                        that cannot do otherwise. WARNING: a command line can be\n"
      "                        read by every user of this machine while the program\n"
      "                        runs and stays in the shell's history; use\n"
      "                        --secrets-file or --secrets-stdin instead\n"
      "  --test-facilities     mark the installation for tests: the test behaviours of\n"
      "                        the programs (the MobiLink client's vorel_* options, the\n"
      "                        file functions' VOREL_TEST_FILE_FAULTS) act in it and in\n"
      "                        no other installation\n"
      "  --userno N            the logged-in user's number (default 0001)\n"
      "  --dbmlsync PATH       the stand-in MobiLink client, linked as C:\\Kestrin\\dbmlsync.exe\n"
      "                        (default: the dbmlsync built beside vorel-install, if any)\n"
      "  --no-dbmlsync         install no MobiLink client\n"
      "  --help                this text\n",
      out);
}

// One line of standard input (without its line end), at most `max` bytes;
// false at the end of the input.
bool read_input_line(std::string& out, size_t max) {
  // Bytes past `max` are dropped, but the line is still read up to its line end, so the next call
  // starts at the next line and not in the middle of an overlong one. A carriage return before the
  // line end goes too, which lets input with CR LF line ends give the same value.
  out.clear();
  for (int c; (c = std::fgetc(stdin)) != EOF;) {
    if (c == '\n') {
      if (!out.empty() && out.back() == '\r') out.pop_back();
      return true;
    }
    if (out.size() < max) out += static_cast<char>(c);
  }
  // A last line without a line end still counts if it holds at least one byte. An empty line that
  // is ended properly has already returned true above, so the caller can tell "left empty" from
  // "no more input".
  return !out.empty();
}

// The password and the key from standard input: asked for without echo on
// a terminal, two lines otherwise. An empty line leaves the value random.
bool secrets_from_stdin(std::string& pwd, std::string& dbkey, std::string& error) {
  // Two separate conditions: `terminal` decides whether to prompt, `quiet` whether the echo was
  // switched off and so has to be restored. If the terminal's settings cannot be read, the prompts
  // still appear and the settings are left alone.
  const bool terminal = ::isatty(STDIN_FILENO) == 1;
  termios saved{};
  const bool quiet = terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (quiet) {
    termios silent = saved;
    silent.c_lflag &= static_cast<tcflag_t>(~ECHO);
    // With ECHO off the Enter key would show nothing either; ECHONL still echoes the line end, so
    // the second prompt starts on its own line. TCSAFLUSH also discards what was typed before the
    // switch.
    silent.c_lflag |= ECHONL;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
  }
  bool ok = true;
  // The order is the input format: the password first, then the key.
  const std::pair<const char*, std::string*> asked[] = {{"database password", &pwd},
                                                        {"database key", &dbkey}};
  // Both lines must be there, even if empty. "P\n\n" sets the password and leaves the key random;
  // "P\n" alone fails at the key with "standard input ended before the database key". Prompts go
  // to stderr, which leaves stdout to the final report.
  for (const auto& [name, target] : asked) {
    if (terminal) std::fprintf(stderr, "%s (empty: a random one): ", name);
    std::fflush(stderr);
    if (!read_input_line(*target, 4096)) {
      error = std::string("standard input ended before the ") + name;
      ok = false;
      // Leaves the loop and does not return, because the terminal's echo still has to be restored
      // below.
      break;
    }
  }
  if (quiet) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  return ok;
}

bool split_host_port(const std::string& v, std::string& host, std::string& port) {
  auto c = v.rfind(':');
  if (c == std::string::npos || c == 0 || c + 1 == v.size()) return false;
  host = v.substr(0, c);
  port = v.substr(c + 1);
  return true;
}

}  // namespace

// Exit codes: 0 for a finished installation or --help, 2 for a wrong command line or unusable
// secrets, 1 when install() itself fails. Everything that ends in 2 is found before install() is
// called.
int main(int argc, char** argv) {
  // Before anything else: the secrets stay out of core files and out of
  // other processes' reach, and the installation is private whatever the
  // umask.
  pb::guard_process();
  // Lets QGuiApplication start on a machine without a display. It must be set before the
  // application object is built; a platform that the caller chose in the environment is kept.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  vorel_install::Options o;
  bool no_dbmlsync = false;
  std::string secrets_file;
  bool secrets_stdin = false, secrets_argv = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument whatever it looks like, so a value may begin with a dash: "--pwd -x"
    // sets the password to "-x". It moves the loop's own `i` forward, so the value is not read
    // again as an option or a folder.
    auto value = [&](std::string& target) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "vorel-install: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      target = argv[++i];
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else if (a == "--commno") {
      value(o.commno);
    } else if (a == "--commname") {
      value(o.commname);
    } else if (a == "--center") {
      value(v);
      if (!split_host_port(v, o.centerip, o.centerport)) {
        std::fprintf(stderr, "vorel-install: --center wants HOST:PORT\n");
        return 2;
      }
    } else if (a == "--sync-server") {
      value(v);
      if (!split_host_port(v, o.sync_host, o.sync_port)) {
        std::fprintf(stderr, "vorel-install: --sync-server wants HOST:PORT\n");
        return 2;
      }
    } else if (a == "--version") {
      value(o.system_version);
    } else if (a == "--network-client") {
      // Options act in the order given, and the last one wins. "--service --vorelnet 2" ends with
      // "2" for the business database and "1" for the resource one; the other way round both end
      // as "1".
      o.vorel_net = o.vrres_net = "2";
    } else if (a == "--service") {
      o.vorel_net = o.vrres_net = "1";
    } else if (a == "--vorelnet") {
      value(o.vorel_net);
    } else if (a == "--vrresnet") {
      value(o.vrres_net);
    } else if (a == "--no-sync-definition") {
      std::string which = "both";
      // The value is optional here, so the next argument is taken only if it is one of the three
      // known words. In "--no-sync-definition /srv/x" the path is left for the next round, which
      // takes it as the folder.
      if (i + 1 < argc && argv[i + 1][0] != '-' && std::strlen(argv[i + 1]) > 0 &&
          (std::string(argv[i + 1]) == "vorel" || std::string(argv[i + 1]) == "vorelres" ||
           std::string(argv[i + 1]) == "both"))
        which = argv[++i];
      // Each test names the other database: "vorel" passes only the first and switches off only
      // the business definition, "vorelres" passes only the second, and "both" passes the two of
      // them.
      if (which != "vorelres") o.sync_definition_vorel = false;
      if (which != "vorel") o.sync_definition_vorelres = false;
    } else if (a == "--no-res-sysinit") {
      o.res_sysinit_row = false;
    } else if (a == "--progress") {
      value(v);
      o.progress = std::atoll(v.c_str());
    } else if (a == "--last-download") {
      value(o.last_download_time);
    } else if (a == "--uid") {
      value(o.uid);
    } else if (a == "--pwd") {
      value(o.pwd);
      // Remembered apart from the value, because an empty value on the command line still counts
      // as a way of giving the secrets.
      secrets_argv = true;
    } else if (a == "--dbkey") {
      value(o.dbkey);
      secrets_argv = true;
    } else if (a == "--secrets-file") {
      value(secrets_file);
    } else if (a == "--secrets-stdin") {
      secrets_stdin = true;
    } else if (a == "--test-facilities") {
      o.test_facilities = true;
    } else if (a == "--userno") {
      value(o.userno);
    } else if (a == "--no-dbmlsync") {
      no_dbmlsync = true;
    } else if (a == "--dbmlsync") {
      value(v);
      o.dbmlsync_program = v;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "vorel-install: unknown option %s\n", a.c_str());
      usage(stderr);
      return 2;
    } else if (o.dir.empty()) {
      o.dir = a;
    } else {
      std::fprintf(stderr, "vorel-install: more than one folder given\n");
      return 2;
    }
  }
  if (o.dir.empty()) {
    usage(stderr);
    return 2;
  }
  // Counts the ways used, not the options: --pwd with --dbkey is one way and passes, --pwd with
  // --secrets-stdin makes two and is refused. This comes before the file is opened or a prompt
  // appears.
  if ((secrets_argv ? 1 : 0) + (secrets_file.empty() ? 0 : 1) + (secrets_stdin ? 1 : 0) > 1) {
    std::fprintf(stderr,
                 "vorel-install: give the password and key one way only: --secrets-file, "
                 "--secrets-stdin or --pwd/--dbkey\n");
    return 2;
  }
  if (!secrets_file.empty()) {
    // Checked as the host checks its own secrets file: a regular file of
    // this user that nobody else can read, examined on the opened file.
    pb::String pwd, dbkey;
    std::string error;
    if (!host::read_secrets(secrets_file, pwd, dbkey, error)) {
      std::fprintf(stderr, "vorel-install: %s\n", error.c_str());
      return 2;
    }
    o.pwd = pb::text_or_empty(pwd);
    o.dbkey = pb::text_or_empty(dbkey);
  } else if (secrets_stdin) {
    std::string error;
    if (!secrets_from_stdin(o.pwd, o.dbkey, error)) {
      std::fprintf(stderr, "vorel-install: %s\n", error.c_str());
      return 2;
    }
  }
  // By default the stand-in MobiLink client built beside this program is
  // installed as the application folder's client.
  if (o.dbmlsync_program.empty() && !no_dbmlsync) {
    // /proc/self/exe links to the running program, so the neighbour is found whatever the current
    // folder or the name used to start it. If the link cannot be read or no such file lies there,
    // the path stays empty, which means no client.
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && std::filesystem::is_regular_file(self.parent_path() / "dbmlsync"))
      o.dbmlsync_program = self.parent_path() / "dbmlsync";
  }
  // Built after the options are read, so --help and usage errors return without starting Qt. Qt's
  // own switches, such as -platform, never get this far: the loop above refuses them as unknown,
  // which leaves the environment variable to choose the platform.
  QGuiApplication app(argc, argv);
  auto r = vorel_install::install(o);
  if (!r.ok) {
    std::fprintf(stderr, "vorel-install: %s\n", r.error.c_str());
    return 1;
  }
  std::printf("installation laid out in %s\n  application folder %s (%s)\n  settings %s\n",
              std::filesystem::absolute(o.dir).string().c_str(), r.apppath.c_str(),
              r.app_dir.string().c_str(), r.settings_file.string().c_str());
  return 0;
}
