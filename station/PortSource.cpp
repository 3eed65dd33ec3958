#include "station/PortSource.h"

PortSource::~PortSource() = default;
