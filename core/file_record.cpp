/*
 * Searches the chain from its head; the returned pointer is borrowed, since the links own the
 * records.
 */
#include "core/file_record.h"

#include "core/run_time.h"

namespace scanpipe {

FileRecord* FindFile(RunTime& runTime, std::uint16_t fileNumber) {
  for (FileRecord* record = runTime.files.openFiles.get(); record != nullptr; record = record->link.get()) {
    if (record->fileNumber == fileNumber) return record;
  }
  return nullptr;
}

}  // namespace scanpipe
