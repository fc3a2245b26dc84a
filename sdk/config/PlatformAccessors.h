// The platform's settings accessors that this library asks for the process
// focus and for per-client directories. The stand-in answers from the settings
// store (KXPlatformInfo), so tests set the answers with CScopedSettings:
//   section "Focus", value "sClientName": the focus client's name;
//   section "JobResultsDirectory", value <client name>: that client's folder.
// The per-instance folders and switches come from the installation model
// (config/Installation.h): an accessor is focused on one instance, the
// default one (the first defined) until setFocus names another.
#pragma once

#include "config/Installation.h"

#include <string>

class KXPI_Focus {
public:
    // Whether the process runs as a service; the process sets it at start-up.
    static bool IsAServer;
    static int AmIAService() { return IsAServer ? 1 : 0; }
    // The focus client's name, or null when none is known. The text stays
    // valid until the next call on the same thread.
    static const char* getFocusClientName(bool physical);
    // The argument of the last getFocusClientName call (-1 before any), so
    // that tests can see which notion of the client a caller asked for.
    static int LastFocusClientNameArgument();
    // The process's focus (the instance it serves), or null when it has none:
    // section "Focus", value "sFocus". Valid until the next call on the thread.
    static const char* getFocus();
};

class KXPI_EventManager {
public:
    KXPI_EventManager() {}
    KXPI_EventManager(int, int) {}
    // The folder of the platform's log files, or null when none is set:
    // section "EventManager", value "dLOGDIR". Valid until the next call on
    // the thread.
    static const char* getLogFilesDirectory();
};

class KXPI_PlatformBase {
public:
    KXPI_PlatformBase() {}
    // The platform's accessor of one package; the stand-in has one view of
    // the installation for every package, so the number is not used.
    explicit KXPI_PlatformBase(int) {}
    virtual ~KXPI_PlatformBase() {}
    // Zero when the platform is installed and valid. The stand-in reads
    // section "Platforms", value named by PlatformName(): 1 installed, 0 not;
    // without a value only the KXPI_Brantle platform is installed.
    static int invalidKXPlatform(const KXPI_PlatformBase& platform);
    virtual const char* PlatformName() const { return "KXPI_PlatformBase"; }

    // 1 when the instance ("" the default) exists and can be focused, else 0
    // with the focus unchanged.
    int setFocus(const std::string& instance);
    // The focused instance's folders, or null when it has none. A text
    // belongs to the accessor and stays valid until its next such call.
    const char* getBaseHomeDirectory() { return Answer(&SInstallationInstance::baseHomeDirectory); }
    const char* getJobControlDirectory() { return Answer(&SInstallationInstance::jobControlDirectory); }
    const char* getVastelDirectory() { return Answer(&SInstallationInstance::vastelDirectory); }
    const char* getVastelTempDirectory() { return Answer(&SInstallationInstance::vastelTempDirectory); }
    const char* getLogFilesDirectory() { return Answer(&SInstallationInstance::logFilesDirectory); }
    // Non-zero when the accessor's role is not installed on the instance.
    virtual int invalidKXPlatform();
    // The code of the accessor's last failure (0: none; the stand-in's
    // accessors fail without one).
    int getLastError() const { return m_lastError; }
    // The central server's host name: section "Zeverodor", value
    // "sHostName" of the settings store, or null when unset. The text
    // belongs to the accessor and stays valid until its next such call.
    const char* getZeverodorHostName();

protected:
    // The focused instance; false when the installation has none.
    bool FocusedInstance(SInstallationInstance& instance) const;
    const char* Answer(std::optional<std::string> SInstallationInstance::*field);

    std::string m_focus;
    std::string m_folder;
    int m_lastError = 0;
};

// The accessor of the installation's own folders (the base instance).
class KXPI_Base : public KXPI_PlatformBase {
public:
    // The product's home folder: the focused instance's product home
    // (vastelDirectory), or null.
    const char* getHomeDirectory() { return getVastelDirectory(); }
    // The installation's platform type, a bit set: section "Platforms",
    // value "nPlatformType" of the settings store, 0 when unset.
    unsigned int getPlatformType();
};

class KXPI_Brantle : public KXPI_PlatformBase {
public:
    const char* PlatformName() const override { return "KXPI_Brantle"; }
    // The job-results folder of one client, or null when none is known. The
    // text belongs to the accessor and stays valid until its next call.
    const char* getJobResultsDirectory(const char* client);

private:
    std::string m_answer;
};

class KXPI_FileSystemAgent : public KXPI_Brantle {
public:
    unsigned getEnableVastelDirFiltering();
    unsigned getDisableVastelMtPathFiltering();
    // The disk-library mount paths of the focused instance: the count, and
    // path number index (from 0) into the buffer of *length bytes, zero-
    // terminated (cut to fit). 0 when that path cannot be read.
    int getMagneticMountPathCount();
    int getMagneticMountPath(char* buffer, unsigned* length, int index, void* reserved);
    int getMovedMagneticMountPathCount();
    int getMovedMagneticMountPath(char* buffer, unsigned* length, int index);
};

// The data mover's accessor; its role is missing on an instance that is no
// data mover.
class KXPI_Spoolhost : public KXPI_PlatformBase {
public:
    // A client's index-cache folder on the focused instance, or null.
    const char* getIndexCacheDirectory(const char* client);
    int invalidKXPlatform() override;
};

class KXPI_Zeverodor : public KXPI_PlatformBase {
public:
    const char* PlatformName() const override { return "KXPI_Zeverodor"; }
    // The deployment (Plexon) id of the installation (CInstallationWorld), 0
    // when none is known.
    unsigned long getPlexonId() const { return static_cast<unsigned long>(CInstallationWorld::Get().PlexonId()); }
};
