#pragma once
// The Linux host's options, GNU style, before the COMn[,destination] word: the first word that is
// not an option ends them, as "--" does; the words after them are the program's command tail.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/machine/host_keystrokes.h"
#include "platform/host/spool/field_text.h"
#include "platform/host/serial/flow_control.h"
#include "rules/field_rules.h"
#include "wedge/timestamp_text.h"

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
  TimestampForm timestampForm = TimestampForm::kLocal;  // --timestamp=FORM
  std::optional<std::string> send;         // --send: the bytes, escapes resolved
  bool reconnect = false;                  // -r
  std::optional<double> pollSeconds;       // --poll: --send every this many seconds
  std::uint32_t stableAnswers = 0;         // --stable N
  bool changedOnly = false;                // --changed
  bool quiet = false;                      // -q: no status lines on a terminal
  bool keys = false;                       // -k, --keys: KYB types into the focused application
  host::KeystrokeSettings keystrokes;      // --keys=KIND and the --key-* options, --layout
  std::string keyOptionGiven;              // the first --key-* or --layout, refused without --keys
  std::optional<std::string> publish;      // --publish: the broker URL, checked; else SCANPIPE_PUBLISH
  std::optional<std::string> spool;        // --spool: the spool's folder
  std::optional<std::string> passwordFile; // --password-file: the broker password's file
  std::optional<std::string> caFile;       // --cafile: the CA bundle for an mqtts:// broker
  bool flush = false;                      // --flush: send what the spool holds and end
  std::optional<host::FieldCharset> charset;  // --charset: what a published field's bytes are
  std::optional<bool> rawPayload;          // --publish-format: raw (the field's bytes, no JSON) or json
  std::vector<rules::FieldRuleOption> fieldRules;  // --match, --replace, ... in the order given
  std::optional<rules::Gs1Format> gs1Format;       // --gs1-format
  bool deviceForm = false;                 // the command began with a device's path or URL
  std::optional<std::string> metrics;      // --metrics: the Prometheus text file kept up to date
  std::vector<std::string> commandWords;   // what follows the options
  // The device form's destination as typed, and the DOS name the program is given for it;
  // empty: the destination is the DOS form's (or a whole-word device name such as CON).
  std::string deviceWord;  // the device form's DEVICE as typed; empty: the COMn form
  std::string typedDestination;
  std::string typedDestinationDosName;

  // True when an option shapes the transfer itself, so the capture runs instead of the plain
  // one-field program.
  bool ShapesTransfer() const {
    return settings || timeoutSeconds || count || append || wholeLine || lineFeedEnds || timestamp || send || reconnect ||
           pollSeconds || stableAnswers != 0 || changedOnly;
  }
};

struct ParsedOptions {
  CommandOptions options;
  std::string error;  // empty: the words were good; otherwise a line for standard error
};

ParsedOptions ParseCommandOptions(const std::vector<std::string>& words);

}  // namespace scanpipe::app
