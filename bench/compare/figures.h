#pragma once
// The figures of the report, each measured side by side with its anchor and added to the table.

#include "bench/compare/setting.h"
#include "bench/compare/table.h"

namespace bench {

void MeasureLatency(const Setting& setting, Table& table);
void MeasureWaitCpu(const Setting& setting, Table& table);
void MeasureLongField(const Setting& setting, Table& table);
void MeasureStartUp(const Setting& setting, Table& table);
void MeasurePeakMemory(const Setting& setting, Table& table);
void MeasureLargeFolder(const Setting& setting, Table& table);
void MeasureNetworkLatency(const Setting& setting, Table& table);
void MeasureCaptureRate(const Setting& setting, Table& table);
void MeasureSpoolRate(const Setting& setting, Table& table);
void MeasurePublishRate(const Setting& setting, Table& table);
void MeasureCollectRate(const Setting& setting, Table& table);
void MeasureBrokerKills(const Setting& setting, Table& table);

}  // namespace bench
