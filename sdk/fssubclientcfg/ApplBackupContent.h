// The file-system subclient configuration's view of a subclient's backup
// content. The entries come from the central-server world
// (appmanager/CentralServerWorld.h) by subclient id, as the real class
// fetches them from the central management server.
#pragma once

class BackupContent;

class ApplBackupContent {
public:
    explicit ApplBackupContent(unsigned long subclientId) : m_subclientId(subclientId) {}
    virtual ~ApplBackupContent() {}

    unsigned long getSubclientId() const { return m_subclientId; }

    // Appends the subclient's file content entries in their configured
    // order: 0, or the server's failure. The flag is accepted and not used
    // by this stand-in.
    virtual int getFiles(BackupContent& content, void* context, bool flag);

private:
    unsigned long m_subclientId;
};
