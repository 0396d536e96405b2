#include "platform/services.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <mutex>
#include <thread>

#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/runtime.h"

extern char** environ;

namespace pb {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// ------------------------------------------------------------ command lines

namespace {

// Appends the arguments of line[i..] to args: 2n backslashes before a quote
// give n backslashes and the quote opens or closes a quoted part; 2n+1 give n
// backslashes and a literal quote; "" inside a quoted part is a literal
// quote; other backslashes are plain characters.
void append_arguments(const std::string& line, size_t i, std::vector<std::string>& args) {
  const size_t n = line.size();
  for (;;) {
    while (i < n && is_blank(line[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      const char c = line[i];
      if (c == '\\') {
        size_t k = 0;
        while (i < n && line[i] == '\\') {
          ++k;
          ++i;
        }
        if (i < n && line[i] == '"') {
          arg.append(k / 2, '\\');
          if (k % 2 == 1) {
            arg += '"';
            ++i;
          }
          // an even count leaves the quote to the next round
        } else {
          arg.append(k, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && is_blank(c)) break;
      arg += c;
      ++i;
    }
    args.push_back(arg);
  }
}

}  // namespace

std::vector<std::string> split_arguments(const std::string& text) {
  std::vector<std::string> args;
  append_arguments(text, 0, args);
  return args;
}

std::vector<std::string> split_command_line(const std::string& line) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = line.size();
  while (i < n && is_blank(line[i])) ++i;
  if (i >= n) return args;

  // The program name: quotes delimit it, backslashes are plain characters.
  {
    std::string prog;
    if (line[i] == '"') {
      ++i;
      while (i < n && line[i] != '"') prog += line[i++];
      if (i < n) ++i;  // the closing quote
      // anything glued to the closing quote still belongs to the name
      while (i < n && !is_blank(line[i])) prog += line[i++];
    } else {
      while (i < n && !is_blank(line[i])) prog += line[i++];
    }
    args.push_back(prog);
  }
  append_arguments(line, i, args);
  return args;
}

// ------------------------------------------------------------ services

bool ServiceManager::handle(const std::vector<std::string>& argv) {
  if (argv.size() != 3) return false;
  std::string prog = lower_ascii(argv[0]);
  if (auto p = prog.find_last_of("\\/"); p != std::string::npos) prog = prog.substr(p + 1);
  if (prog != "net" && prog != "net.exe") return false;
  const std::string verb = lower_ascii(argv[1]);
  if (verb != "stop" && verb != "start") return false;
  ServiceCommand cmd{verb, argv[2]};
  commands_.push_back(cmd);
  set_running(cmd.service, verb == "start");
  transcript().record("service", {{"verb", cmd.verb}, {"service", cmd.service}});
  if (on_command) on_command(cmd);
  return true;
}

bool ServiceManager::is_running(const std::string& service) const {
  for (const auto& [name, running] : state_)
    if (lower_ascii(name) == lower_ascii(service)) return running;
  return false;
}

void ServiceManager::set_running(const std::string& service, bool running) {
  for (auto& [name, r] : state_) {
    if (lower_ascii(name) == lower_ascii(service)) {
      r = running;
      return;
    }
  }
  state_.emplace_back(service, running);
}

ServiceManager& service_manager() {
  static ServiceManager m;
  return m;
}

// ------------------------------------------------------------ Run

namespace {

bool looks_windows(const std::string& p) {
  return p.find('\\') != std::string::npos ||
         (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':');
}

}  // namespace

int Run(const String& command_line) {
  if (is_null_or_empty(command_line)) return -1;
  std::vector<std::string> argv = split_command_line(command_line.str());
  if (argv.empty()) return -1;
  if (service_manager().handle(argv)) return 1;

  std::string program = argv[0];
  if (looks_windows(program)) {
    const auto local = to_local(String(program));
    if (local.empty()) return -1;
    program = local.string();
  } else if (program.find('/') == std::string::npos) {
    // As on Windows, a bare name is looked for in the current folder first.
    const auto local = to_local(String(program));
    std::error_code ec;
    if (!local.empty() && std::filesystem::is_regular_file(local, ec)) program = local.string();
  }
  std::vector<char*> cargv;
  cargv.push_back(program.data());
  for (size_t i = 1; i < argv.size(); ++i) cargv.push_back(argv[i].data());
  cargv.push_back(nullptr);

  pid_t pid = 0;
  const bool has_slash = program.find('/') != std::string::npos;
  const int rc = has_slash ? posix_spawn(&pid, program.c_str(), nullptr, nullptr, cargv.data(), environ)
                           : posix_spawnp(&pid, program.c_str(), nullptr, nullptr, cargv.data(), environ);
  transcript().record("run", {{"program", argv[0]}, {"started", rc == 0 ? 1 : 0}});
  if (rc != 0) return -1;
  // Nobody waits for the program; a reaper keeps it from lingering as a zombie.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 1;
}

}  // namespace pb
