#pragma once
// The connection to the compositor named by WAYLAND_DISPLAY, on the program's one thread: its
// events are read when the halt finds the socket readable, and every wait on it (a request the
// socket cannot take yet, an answer to a round trip) is bounded and lets the stop signals
// through, so a compositor that hangs fails the field instead of the run.

#include <chrono>
#include <memory>
#include <string>

#include "platform/host/keys/wayland/wayland_client_library.h"

namespace scanpipe::host {

// True when WAYLAND_DISPLAY names a session; else false, with the cause noted. Looked at before
// the library is loaded: with no session, that is what the user needs to hear.
bool WaylandSessionNamed();

class WaylandConnection {
 public:
  using Clock = std::chrono::steady_clock;
  // How long the compositor may take to take a request or to answer a round trip.
  static constexpr Clock::duration kAnswerWithin = std::chrono::seconds(5);

  // Null, with the cause noted, where WAYLAND_DISPLAY is unset or no compositor answers there.
  static std::unique_ptr<WaylandConnection> Connect(std::unique_ptr<WaylandClientLibrary> library);
  ~WaylandConnection();
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;

  const WaylandClientLibrary& library() const { return *library_; }
  wl_proxy* display() const { return reinterpret_cast<wl_proxy*>(display_); }
  int descriptor() const { return fd_; }
  // "WAYLAND_DISPLAY=wayland-1", for cause lines.
  const std::string& where() const { return where_; }

  // The compositor closed the connection or raised a protocol error; nothing more goes out.
  bool lost() const { return lost_; }
  // Requests queued that the socket has not taken yet.
  bool flushPending() const { return flushPending_; }

  // What came in, read and handled; what waits to go out, sent as far as the socket takes it.
  // False, with the cause noted, once the connection is lost.
  bool Serve(short revents);
  // Every queued request out, waiting for the socket as long as the compositor reads on.
  [[nodiscard]] bool Flush();
  // Every request sent before it handled by the compositor, its answers and events read.
  [[nodiscard]] bool RoundTrip();

 private:
  WaylandConnection(std::unique_ptr<WaylandClientLibrary> library, wl_display* display, std::string where);
  // One poll for `events` until `deadline`, the stop signals let through; 0 when it passed.
  short Wait(short events, Clock::time_point deadline) const;
  bool ReadAndDispatch(bool readable);
  bool Lost(const char* what);

  std::unique_ptr<WaylandClientLibrary> library_;
  wl_display* display_;
  int fd_;
  std::string where_;
  bool lost_ = false;
  bool flushPending_ = false;
};

}  // namespace scanpipe::host
