#pragma once
// The Linux host's options, GNU style, before the COMn[,destination] word: the first word that is
// not an option ends them, as "--" does; the words after them are the program's command tail.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/machine/host_keystrokes.h"
#include "platform/host/serial/flow_control.h"

namespace scanpipe::app {

struct CommandOptions {
  bool help = false;
  bool version = false;
  bool list = false;
  std::map<int, std::string> portDevices;  // -p COMn=DEVICE: port 1 to 4 and its device
  std::optional<std::string> settings;     // -s: the port option text
  host::FlowControl flow = host::FlowControl::kNone;  // -f
  std::optional<double> timeoutSeconds;    // -t
  std::optional<std::uint32_t> count;      // -n; 0: until SIGINT or SIGTERM
  bool append = false;                     // -a
  bool wholeLine = false;                  // -w
  bool lineFeedEnds = false;               // --lf
  bool timestamp = false;                  // --timestamp
  std::optional<std::string> send;         // --send: the bytes, escapes resolved
  bool reconnect = false;                  // -r
  bool quiet = false;                      // -q: no status lines on a terminal
  bool keys = false;                       // -k, --keys: KYB types into the focused application
  host::KeystrokeSettings keystrokes;      // --keys=KIND and the --key-* options, --layout
  std::string keyOptionGiven;              // the first --key-* or --layout, refused without --keys
  std::optional<std::string> publish;      // --publish: the broker URL, checked; else SCANPIPE_PUBLISH
  std::optional<std::string> spool;        // --spool: the spool's folder
  std::optional<std::string> passwordFile; // --password-file: the broker password's file
  std::optional<std::string> caFile;       // --cafile: the CA bundle for an mqtts:// broker
  bool flush = false;                      // --flush: send what the spool holds and end
  std::optional<std::string> metrics;      // --metrics: the Prometheus text file kept up to date
  std::vector<std::string> commandWords;   // what follows the options

  // True when an option shapes the transfer itself, so the capture runs instead of the plain
  // one-field program.
  bool ShapesTransfer() const {
    return settings || timeoutSeconds || count || append || wholeLine || lineFeedEnds || timestamp || send || reconnect;
  }
};

struct ParsedOptions {
  CommandOptions options;
  std::string error;  // empty: the words were good; otherwise a line for standard error
};

ParsedOptions ParseCommandOptions(const std::vector<std::string>& words);

}  // namespace scanpipe::app
