#pragma once
// The printers behind INT 17h on the host: SCANPIPE_LPT1 to SCANPIPE_LPT3 name a printer device
// or a file that printed bytes are appended to.

#include <array>
#include <cstdint>
#include <string>

namespace scanpipe::host {

class HostPrinters {
 public:
  HostPrinters();  // reads the mapping from the environment
  ~HostPrinters();
  HostPrinters(const HostPrinters&) = delete;
  HostPrinters& operator=(const HostPrinters&) = delete;

  // One character to printer 0 to 2; gives the INT 17h status byte.
  std::uint8_t PrintCharacter(std::uint8_t printer, std::uint8_t character);

 private:
  struct Printer {
    std::string path;  // empty: no printer mapped
    int fd = -1;       // opened at the first character, so that an unused mapping costs nothing
    bool device = false;
  };
  // `number` 0 to 2 names it in the cause of a failure.
  bool Attach(Printer& printer, std::size_t number);
  std::uint8_t Send(Printer& printer, std::uint8_t character);

  std::array<Printer, 3> printers_;
};

}  // namespace scanpipe::host
