// Folder questions of the foundation.
#pragma once

#include <string>

class FXFolder {
public:
    // A folder exists at the path (links followed).
    static bool DoesFolderExist(const std::string& path);
};
