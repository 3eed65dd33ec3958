#include "station/RunLauncher.h"

RunLauncher::~RunLauncher() = default;
