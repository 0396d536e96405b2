// The host's part of the runtime: how a runtime error is reported, and the
// close processing that the orderly end of the application runs.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/runtime.h"

namespace host {

// The text of the box that reports a runtime error (title "错误").
std::string runtime_error_text(const pb::RuntimeError& e);

// Sets the runtime-error handler (a stop box titled "错误" naming the error's
// number and text, also recorded in the transcript) and the close processing
// (the close hooks, newest first, then the please-wait box closed).
void install_host_handlers();

// Something to do when the application ends (disconnecting the
// transactions, for example). Hooks run newest first; a failing hook does
// not keep the others from running.
void add_close_hook(std::function<void()> hook);
void run_close_hooks();

// Something to do at the host's start, once its settings are loaded and
// before it connects to the databases (finishing an interrupted database
// replacement, starting the database services). Hooks run in the order
// they were added.
void add_start_hook(std::function<void()> hook);
void run_start_hooks();

// One host per set of databases: takes a lock (flock) on the data folder
// that the host opens its databases from, held until the process ends (the
// system lets go of it however the process ends). Two installation folders
// that map to the same data folder share the lock. False with `error`:
// kAlreadyRunning when another host holds it, otherwise what failed
// (kDataFolderUnusable, the folder and the system's reason).
bool lock_data_folder(const std::filesystem::path& data_folder, std::string& error);
// What a second host says before it ends.
inline constexpr const char* kAlreadyRunning = "本系统已经在运行，不能同时运行两个本系统！";
// The start of what a host says when it cannot lock its data folder.
inline constexpr const char* kDataFolderUnusable = "本系统不能启动：不能打开数据库目录";

// Ends the application in an orderly way from the outermost level (where
// nothing is left to unwind): the close processing runs and every window
// closes. Unlike pb::Halt() it returns.
void end_application();

}  // namespace host
