// "Run Job Now": asks the scheduler to start job `jobNumber`'s work item
// ("Keldra #N") at once. Nothing is saved first; failures go to the log.
#pragma once

#include <cstdint>

void RunJobTaskNow(int32_t jobNumber);
