#include "platform/host/spool/field_message.h"

#include "platform/host/spool/json_text.h"
#include "platform/local_time_text.h"

namespace scanpipe::host {

std::string FieldMessageId(const MessageSource& source, std::uint64_t seq) {
  return std::string(source.host).append("/").append(source.port).append("/").append(source.spoolId).append("/")
      .append(std::to_string(seq));
}

namespace {

// A record holds where its field came from as it was read; one from before records did gets
// this run's.
MessageSource SourceOf(const MessageSource& run, const SpoolEntry& entry) {
  if (entry.port.empty()) return run;
  return {entry.host, entry.port, entry.device, run.spoolId, run.charset};
}

}  // namespace

std::string FieldMessageId(const MessageSource& run, const SpoolEntry& entry) {
  return FieldMessageId(SourceOf(run, entry), entry.seq);
}

std::string FieldMessage(const MessageSource& run, const SpoolEntry& entry, std::string_view gs1Object) {
  const MessageSource source = SourceOf(run, entry);
  return std::string("{\"id\":")
      .append(JsonString(FieldMessageId(source, entry.seq)))
      .append(",\"seq\":")
      .append(std::to_string(entry.seq))
      .append(",\"time\":")
      .append(JsonString(platform::LocalTimeText(entry.completed)))
      .append(",\"port\":")
      .append(JsonString(source.port))
      .append(",\"device\":")
      .append(JsonString(source.device))
      .append(",\"field\":")
      .append(JsonString(FieldTextUtf8(entry.field, source.charset)))
      .append(gs1Object.empty() ? std::string() : std::string(",\"gs1\":").append(gs1Object))
      .append("}");
}

}  // namespace scanpipe::host
