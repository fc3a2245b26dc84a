// Whether a scan's job types make it a snap-diff job.
#pragma once

#include <list>
#include <string>

// No job type is a snap-diff one on this platform: always false.
bool IdentifyScanJobTypeSnapDiff(const std::list<std::string>& jobTypes);
