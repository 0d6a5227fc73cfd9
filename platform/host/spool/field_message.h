#pragma once
// The message published for one spooled field: one JSON object, its keys always in this order:
//   {"id":"HOST/COM1/SPOOLID/SEQ","seq":SEQ,"time":"2026-12-24T10:15:03.123+01:00",
//    "port":"COM1","device":"/dev/ttyUSB0","field":"..."}
// The id names the host, the port, the spool and the entry, so it is the same on every re-send
// and no other field has it. The field's bytes are decoded as the source's charset says.

#include <string>
#include <string_view>

#include "platform/host/spool/field_text.h"
#include "platform/host/spool/spool_entry.h"

namespace scanpipe::host {

struct MessageSource {
  std::string host;     // the machine's name
  std::string port;     // "COM1"
  std::string device;   // the path or URL the port is
  std::string spoolId;
  FieldCharset charset = FieldCharset::kAuto;  // what the field's bytes are read as
};

std::string FieldMessageId(const MessageSource& source, std::uint64_t seq);
// The entry's id: of its own host and port when its record has them.
std::string FieldMessageId(const MessageSource& run, const SpoolEntry& entry);
// The host, port and device are the entry's own, as its record has them; `run`'s only for an
// entry of a spool written before records held them. `gs1Object`, when not empty, is the field's
// GS1 parts as a JSON object, the "gs1" member after "field".
std::string FieldMessage(const MessageSource& run, const SpoolEntry& entry, std::string_view gs1Object = {});

}  // namespace scanpipe::host
