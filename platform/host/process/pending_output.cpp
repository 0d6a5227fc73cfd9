/*
 * Holds one process-wide callback, which a later SetPendingOutput replaces; showing does nothing
 * while it is empty.
 */
#include "platform/host/process/pending_output.h"

#include <utility>

namespace scanpipe::host {

namespace {
std::function<void()>& Shower() {
  static std::function<void()> show;
  return show;
}
}  // namespace

void SetPendingOutput(std::function<void()> show) { Shower() = std::move(show); }

void ShowPendingOutput() {
  if (const std::function<void()>& show = Shower()) show();
}

}  // namespace scanpipe::host
