/*
 * Answers false for every list, even an empty one, without reading it.
 */
#include "jobstate/ScanJobSnapDiff.h"

bool IdentifyScanJobTypeSnapDiff(const std::list<std::string>&) { return false; }
