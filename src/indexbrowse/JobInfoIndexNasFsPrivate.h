// The list sink and the list compare of the NAS full-scan decision.
#pragma once

#include "appmanager/BackupContent.h"
#include "fssubclientcfg/FSSubclientConf.h"

#include <string>

// Appends every line the configuration writes to a list (borrowed).
class NasFsFilterCallback : public FSCallback {
public:
    explicit NasFsFilterCallback(BackupContent* content) : m_pContent(content) {}
    ~NasFsFilterCallback() override {}

    int putLine(const char* line) override { return putLine(std::string(line != nullptr ? line : "")); }
    int putLine(const std::string& line)
    {
        m_pContent->addToContent(line);
        return 0;
    }

private:
    BackupContent* m_pContent;
};

// True when the two lists hold the same entries: the same size, and every
// entry of the current list equal (case-sensitive) to one of the other's.
// Order does not matter; a repeated entry is matched by any equal one.
bool CheckContentChange(BackupContent& current, BackupContent& previousFull);
