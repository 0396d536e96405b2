#include "host/host_runtime.h"

#include <cstring>
#include <vector>

#include "host/w_mesg.h"
#include "platform/files.h"

namespace host {

namespace {
std::vector<std::function<void()>>& hooks() {
  static std::vector<std::function<void()>> v;
  return v;
}
std::vector<std::function<void()>>& start_hooks() {
  static std::vector<std::function<void()>> v;
  return v;
}
}  // namespace

std::string runtime_error_text(const pb::RuntimeError& e) {
  return "系统运行时发生错误！\r\n错误号：" + std::to_string(e.number()) + "\r\n错误信息：" +
         e.text();
}

void add_close_hook(std::function<void()> hook) { hooks().push_back(std::move(hook)); }

void run_close_hooks() {
  auto& v = hooks();
  for (auto it = v.rbegin(); it != v.rend(); ++it) {
    try {
      (*it)();
    } catch (const pb::HaltApplication&) {
    } catch (const pb::RuntimeError& e) {
      pb::report_runtime_error(e);
    } catch (const std::exception& e) {
      pb::report_runtime_error(pb::RuntimeError(0, e.what()));
    }
  }
  if (w_mesg_is_open()) close_w_mesg();
}

void add_start_hook(std::function<void()> hook) { start_hooks().push_back(std::move(hook)); }

void run_start_hooks() {
  for (const auto& hook : start_hooks()) hook();
}

bool lock_data_folder(const std::filesystem::path& data_folder, std::string& error) {
  // The folder itself is locked, not a file in it: opening a folder for
  // reading needs neither write access nor room on the disk, and every
  // path that reaches the folder (another installation folder mapping the
  // same drive, a link, a bind mount) reaches the same lock.
  int err = 0;
  switch (pb::lock_folder_for_process(data_folder, err)) {
    case pb::FolderLock::kHeld:
      return true;
    case pb::FolderLock::kTaken:
      error = kAlreadyRunning;
      return false;
    case pb::FolderLock::kFailed:
      break;
  }
  error = std::string(kDataFolderUnusable) + data_folder.string() + "（" + std::strerror(err) + "）";
  return false;
}

void install_host_handlers() {
  pb::set_runtime_error_handler([](const pb::RuntimeError& e) {
    pb::transcript().record("runtime_error", {{"number", e.number()}, {"text", e.text()}});
    pb::MessageBox("错误", runtime_error_text(e), pb::Icon::StopSign);
  });
  pb::set_close_processing([] { run_close_hooks(); });
}

void end_application() {
  try {
    pb::Halt();
  } catch (const pb::HaltApplication&) {
  }
}

}  // namespace host
