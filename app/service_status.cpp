#include "app/service_status.h"

#include <cstdio>
#include <utility>

namespace scanpipe::app {

namespace {

// While fields wait in the spool their count changes as the broker acknowledges them, which
// the run hears of nowhere else: looked at this often until none is left and that was said.
constexpr std::chrono::seconds kSpoolLook{1};

std::string ClockText(const platform::LocalTime& time) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", time.hour % 100, time.minute % 100, time.second % 100);
  return text;
}

}  // namespace

ServiceStatus::ServiceStatus(const host::ServiceNotice& notice, std::string device, std::function<std::size_t()> spooled)
    : notice_(notice),
      device_(std::move(device)),
      spooled_(std::move(spooled)),
      pingInterval_(host::ServiceNotice::WatchdogInterval()),
      nextPing_(Clock::now()) {}

void ServiceStatus::PassOn(CaptureProgress* progress, CaptureJournal* journal) {
  progress_ = progress;
  journal_ = journal;
}

void ServiceStatus::Waiting(RunTime& runTime) {
  if (progress_ != nullptr) progress_->Waiting(runTime);
  ready_ = true;
  said_ = Text();
  nextLook_ = Clock::now() + kSpoolLook;
  notice_.Send("READY=1\nSTATUS=" + said_);
}

void ServiceStatus::Ended(RunTime& runTime, std::uint32_t records, const scanpipe::Text& destination) {
  if (progress_ != nullptr) progress_->Ended(runTime, records, destination);
}

std::uint8_t ServiceStatus::Keep(const scanpipe::Text& field, const platform::LocalTime& completed) {
  if (journal_ != nullptr) {
    if (const std::uint8_t refused = journal_->Keep(field, completed); refused != 0) return refused;
  }
  lastField_ = completed;
  SayIfChanged();
  return 0;
}

host::PollSource::Watch ServiceStatus::WhatToWatch() const {
  Watch watch;
  if (pingInterval_) watch.deadline = nextPing_;
  if (ready_ && spooled_ && (spooled_() != 0 || saidSpooled_ != 0) && (!watch.deadline || nextLook_ < *watch.deadline)) watch.deadline = nextLook_;
  return watch;
}

void ServiceStatus::Serve(short) {
  const Clock::time_point now = Clock::now();
  if (pingInterval_ && now >= nextPing_) {
    notice_.Send("WATCHDOG=1");
    nextPing_ = now + *pingInterval_;
  }
  if (ready_ && now >= nextLook_) SayIfChanged();
}

void ServiceStatus::Stopping() { notice_.Send("STOPPING=1"); }

std::string ServiceStatus::Text() const {
  std::string text = "waiting for fields on " + device_;
  if (spooled_) text += "; " + std::to_string(spooled_()) + " in the spool";
  text += lastField_ ? "; last field " + ClockText(*lastField_) : std::string("; no field yet");
  return text;
}

void ServiceStatus::SayIfChanged() {
  nextLook_ = Clock::now() + kSpoolLook;
  std::string text = Text();
  if (text == said_) return;
  said_ = std::move(text);
  saidSpooled_ = spooled_ ? spooled_() : 0;
  notice_.Send("STATUS=" + said_);
}

}  // namespace scanpipe::app
