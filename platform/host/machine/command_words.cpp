/*
 * Checks the words in order and stops at the first that code page 437 cannot spell, so one message
 * at most is written; an empty list passes.
 */
#include "platform/host/machine/command_words.h"

#include <unistd.h>

#include <cstdint>
#include <span>

#include "platform/host/files/code_page_437.h"
#include "platform/host/process/waiting_write.h"

namespace scanpipe::host {

bool CommandWordsFitCodePage(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (FitsCp437(word)) continue;
    // Quotes the word in its original bytes, unconverted.
    const std::string message =
        "scanpipe: \"" + word + "\" holds a character that code page 437, in which DOS names are spelled, has not\n";
    WriteWaiting(STDERR_FILENO, std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
    return false;
  }
  return true;
}

}  // namespace scanpipe::host
