#include "station/StationRecord.h"

StationRecord::~StationRecord() = default;
