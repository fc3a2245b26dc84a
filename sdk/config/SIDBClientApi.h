// The deduplication engine's client calls that this library asks: the folders
// of a client's single-instance databases, answered from the installation
// model (config/Installation.h).
#pragma once

#include <string>
#include <vector>

class CSIDBClientApi {
public:
    // Appends the client's database folders; 0 on success, 1168 when the
    // installation knows none for the client.
    static int GetSIDBFolders(const char* client, std::vector<std::string>& folders);
};
