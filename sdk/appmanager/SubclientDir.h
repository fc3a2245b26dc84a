// The platform's lookup of a subclient's job-results folder.
#pragma once

// Writes the folder of the subclient (by application id) as a NUL-terminated
// text into a buffer of 1024 bytes: 0, or 1168 for a subclient the
// central-server world does not know (the buffer untouched). The deployment
// id and the client name are recorded in the world's requests.
int GetSubclientDir(unsigned int plexonId, unsigned int applicationId, char* buffer, const char* clientName);
