// The -s text: a reason or none, never a crash; a text taken has a UART rate to run at.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/settings_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 300) return 0;  // the run time's texts are at most 255 characters
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string problem = scanpipe::app::SettingsProblem(text);
  const auto fields = scanpipe::app::SettingsFields(text);
  if (fields.empty()) std::abort();
  if (problem.empty() && scanpipe::app::UartBaseRateFor(text) == 0) std::abort();
  return 0;
}
