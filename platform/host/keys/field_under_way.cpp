#include "platform/host/keys/field_under_way.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <string_view>

#include "platform/host/process/emergency_notice.h"
#include "platform/host/process/journal_priority.h"

namespace scanpipe::host {

namespace {

std::atomic<std::size_t> fieldCharacters{0};
std::atomic<std::size_t> fieldSent{0};
// Looked up outside the handler: the lookup itself is not safe in one.
std::string_view linePrefix;

static_assert(std::atomic<std::size_t>::is_always_lock_free, "read from a signal handler");

// Digits written backwards from `end`; the start of the number.
char* Decimal(std::size_t value, char* end) {
  do {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return end;
}

void SayHowFarTheFieldGot() {
  const std::size_t characters = fieldCharacters.load(std::memory_order_acquire);
  const std::size_t sent = fieldSent.load(std::memory_order_acquire);
  const std::size_t typed = sent < characters ? sent : characters;
  std::array<char, 160> line{};
  std::size_t size = 0;
  const auto append = [&](std::string_view text) {
    for (const char c : text) {
      if (size < line.size()) line[size++] = c;
    }
  };
  std::array<char, 24> digits{};
  append(linePrefix);
  append("scanpipe: the run was ended while a field was typed: ");
  append({Decimal(typed, digits.data() + digits.size()), digits.data() + digits.size()});
  append(" of its ");
  append({Decimal(characters, digits.data() + digits.size()), digits.data() + digits.size()});
  append(" characters were typed, the rest was not\n");
  // Standard error may be a pipe nobody reads: the line is said only if it can be at once.
  pollfd ready{STDERR_FILENO, POLLOUT, 0};
  if (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0) {
    [[maybe_unused]] const ssize_t said = ::write(STDERR_FILENO, line.data(), size);
  }
}

}  // namespace

FieldUnderWay::FieldUnderWay(std::size_t characters) {
  linePrefix = PriorityPrefix(Priority::kWarning);
  fieldSent.store(0, std::memory_order_release);
  fieldCharacters.store(characters, std::memory_order_release);
  SetEmergencyNotice(SayHowFarTheFieldGot);
}

FieldUnderWay::~FieldUnderWay() { SetEmergencyNotice(nullptr); }

void FieldUnderWay::Sent(std::size_t keys) { fieldSent.store(keys, std::memory_order_release); }

}  // namespace scanpipe::host
