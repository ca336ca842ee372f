// vmrsh -w: the command line of a fan-out turned into its hosts and
// settings (host files read, lists checked, limits applied), then run.
#pragma once

#include "options.h"

int RunFanOutCommand(const Options& options);
