// Blocking calls that keep the screen alive.
//
// A central-service call, a long file operation or a pause keeps its caller
// waiting, as the module expects: the call returns only when the work is
// done, and nothing of the module runs in the meantime. The screen must not
// freeze for it: run_blocking() paints every window that is on screen before
// the work starts, runs the work on a worker thread and, until it is done,
// keeps the user-interface thread in a local event loop that repaints the
// windows.
//
// The operator's input during a call is dropped, not kept for later: mouse
// clicks, the wheel, keys (with the shortcuts and menus they would reach)
// and the close box given while the call runs, and any of them still waiting
// when it starts, have no effect, then or after the call. A box or a window
// follows every wait, and the operator acts on what it shows.
//
// The module's own events are held back instead: window timers, posted
// events and the scripted mode's steps are delivered, in the order they
// came, once the call has returned.
//
// What the work may touch. It runs on another thread while the interface
// thread repaints, so it may use only what is its own or locked for any
// thread: its captured arguments and result, the file layer (files.h), the
// database engine and the central service's client. It may not touch a
// window or a control, show a message box, record in the transcript, nor
// read or change module state that window timers or posted events read (a
// window's members, the session's globals): those belong to the interface
// thread, and what the work has to tell them goes back in its result. The
// windows, the boxes and the transcript check their thread
// (assert_interface_thread in runtime.h) and end the process when the work
// reaches them.
//
// The windows shown since the previous call are waited for (up to 300 ms)
// until the window system has mapped them, so that they are painted before
// the work starts; without a window shown since, the work starts at once.
#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace pb {

// True while a blocking call runs on behalf of the user-interface thread.
bool in_blocking_call();

// Runs `fn` after the blocking call in progress has returned (queued on the
// user-interface thread, behind the events already waiting); without a call
// in progress it is queued at once. Used by the runtime's event delivery.
void after_blocking_call(std::function<void()> fn);

// Runs `work` as a blocking call of the user-interface thread (see above).
// Off that thread, inside another blocking call or without a graphical
// application it simply runs `work`. An exception thrown by `work` reaches
// the caller.
void run_blocking_call(const std::function<void()>& work);

// The same for work with a result.
template <class F>
auto blocking(F&& work) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    run_blocking_call([&] { work(); });
  } else {
    std::optional<R> result;
    run_blocking_call([&] { result.emplace(work()); });
    return std::move(*result);
  }
}

}  // namespace pb
