#include "platform/host/keys/wayland/wayland_connection.h"

#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host/keys/wayland/virtual_keyboard_protocol.h"
#include "platform/host/process/failure_cause.h"
#include "platform/host/process/stop_signals.h"

namespace scanpipe::host {

bool WaylandSessionNamed() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (name != nullptr && *name != '\0') return true;
  NoteFailureCause(
      "WAYLAND_DISPLAY is not set: there is no Wayland session here to type into (a system service cannot reach "
      "a user's display: run it as a user unit), or type with --keys=x11 or --keys=uinput");
  return false;
}

std::unique_ptr<WaylandConnection> WaylandConnection::Connect(std::unique_ptr<WaylandClientLibrary> library) {
  if (!WaylandSessionNamed()) return nullptr;
  const char* name = std::getenv("WAYLAND_DISPLAY");
  std::string where = std::string("WAYLAND_DISPLAY=").append(name);
  errno = 0;
  wl_display* display = library->display_connect(nullptr);
  if (display == nullptr) {
    NoteFailureCause(std::string("no Wayland compositor answers at ").append(where), errno);
    return nullptr;
  }
  return std::unique_ptr<WaylandConnection>(new WaylandConnection(std::move(library), display, std::move(where)));
}

WaylandConnection::WaylandConnection(std::unique_ptr<WaylandClientLibrary> library, wl_display* display,
                                     std::string where)
    : library_(std::move(library)), display_(display), fd_(library_->display_get_fd(display)), where_(std::move(where)) {}

WaylandConnection::~WaylandConnection() { library_->display_disconnect(display_); }

bool WaylandConnection::Lost(const char* what) {
  if (!lost_) {
    const int error = library_->display_get_error(display_);
    NoteFailureCause(std::string("the Wayland compositor at ").append(where_).append(" ").append(what),
                     error != 0 ? error : ECONNRESET);
  }
  lost_ = true;
  flushPending_ = false;
  return false;
}

short WaylandConnection::Wait(short events, Clock::time_point deadline) const {
  for (;;) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec timeout{static_cast<time_t>(nanoseconds / 1'000'000'000), static_cast<long>(nanoseconds % 1'000'000'000)};
    pollfd watched{fd_, events, 0};
    const int ready = SleepInPoll(&watched, 1, &timeout);
    if (ready > 0) return watched.revents;
    if (ready < 0 && errno != EINTR) return POLLERR;
  }
}

// libwayland's read protocol: whatever is queued handled first, then one read of the socket
// (or none, when it is not readable), then the events that brought.
bool WaylandConnection::ReadAndDispatch(bool readable) {
  while (library_->display_prepare_read(display_) != 0) {
    if (library_->display_dispatch_pending(display_) < 0) return Lost("ended the connection");
  }
  if (readable) {
    if (library_->display_read_events(display_) < 0) return Lost("ended the connection");
  } else {
    library_->display_cancel_read(display_);
  }
  if (library_->display_dispatch_pending(display_) < 0) return Lost("ended the connection");
  return true;
}

bool WaylandConnection::Serve(short revents) {
  if (lost_) return false;
  if (!ReadAndDispatch((revents & (POLLIN | POLLHUP | POLLERR)) != 0)) return false;
  if (flushPending_ && (revents & POLLOUT) != 0) {
    if (library_->display_flush(display_) >= 0) {
      flushPending_ = false;
    } else if (errno != EAGAIN) {
      return Lost("stopped taking requests");
    }
  }
  return true;
}

bool WaylandConnection::Flush() {
  if (lost_) return false;
  auto deadline = Clock::now() + kAnswerWithin;
  for (;;) {
    if (library_->display_flush(display_) >= 0) {
      flushPending_ = false;
      return true;
    }
    if (errno != EAGAIN) return Lost("stopped taking requests");
    flushPending_ = true;
    // The compositor reads on, only slower than the keys come: the wait starts again with each
    // answer it sends, and a compositor that takes nothing for the whole time fails the field.
    const short ready = Wait(POLLOUT | POLLIN, deadline);
    if (ready == 0) return Lost("took no request for 5 s");
    if ((ready & (POLLERR | POLLHUP | POLLNVAL)) != 0) return Lost("ended the connection");
    if ((ready & POLLIN) != 0 && !ReadAndDispatch(true)) return false;
    if ((ready & POLLOUT) != 0) deadline = Clock::now() + kAnswerWithin;
  }
}

namespace {

struct CallbackListener {
  void (*done)(void* data, wl_proxy* callback, std::uint32_t serial);
};

void Answered(void* data, wl_proxy*, std::uint32_t) { *static_cast<bool*>(data) = true; }
const CallbackListener kRoundTripListener{Answered};

}  // namespace

bool WaylandConnection::RoundTrip() {
  if (lost_) return false;
  wl_proxy* callback =
      library_->proxy_marshal_flags(display(), wayland::kDisplaySync, library_->callback_interface, 1, 0, nullptr);
  if (callback == nullptr) return Lost("could not be asked for a round trip");
  bool answered = false;
  library_->proxy_add_listener(callback, reinterpret_cast<WaylandClientLibrary::Listener*>(
                                             const_cast<CallbackListener*>(&kRoundTripListener)),
                               &answered);
  struct Destroy {
    const WaylandClientLibrary& library;
    wl_proxy* callback;
    ~Destroy() { library.proxy_destroy(callback); }
  } destroy{*library_, callback};
  if (!Flush()) return false;
  const auto deadline = Clock::now() + kAnswerWithin;
  // Every read here and in the flush is followed by the handling of what it brought: an answer
  // already in has been seen.
  while (!answered) {
    const short ready = Wait(POLLIN, deadline);
    if (ready == 0) return Lost("did not answer a round trip within 5 s");
    if (!ReadAndDispatch((ready & (POLLIN | POLLHUP | POLLERR)) != 0)) return false;
    if (!answered && (ready & (POLLHUP | POLLERR | POLLNVAL)) != 0) return Lost("ended the connection");
  }
  return true;
}

}  // namespace scanpipe::host
