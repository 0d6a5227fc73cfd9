#include "platform/host/spool/field_message.h"

#include "platform/host/files/code_page_437.h"
#include "platform/host/spool/json_text.h"
#include "platform/local_time_text.h"

namespace scanpipe::host {

std::string FieldMessageId(const MessageSource& source, std::uint64_t seq) {
  return std::string(source.host).append("/").append(source.port).append("/").append(source.spoolId).append("/")
      .append(std::to_string(seq));
}

std::string FieldMessage(const MessageSource& source, const SpoolEntry& entry, std::string_view gs1Object) {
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
      .append(JsonString(Cp437ToUtf8(entry.field)))
      .append(gs1Object.empty() ? std::string() : std::string(",\"gs1\":").append(gs1Object))
      .append("}");
}

}  // namespace scanpipe::host
