// The platform's settings accessors that this library asks for the process
// focus and for per-client directories. The stand-in answers from the settings
// store (KXPlatformInfo), so tests set the answers with CScopedSettings:
//   section "Focus", value "sClientName": the focus client's name;
//   section "JobResultsDirectory", value <client name>: that client's folder.
#pragma once

#include <string>

class KXPI_Focus {
public:
    // Whether the process runs as a service; the process sets it at start-up.
    static bool IsAServer;
    static int AmIAService() { return IsAServer ? 1 : 0; }
    // The focus client's name, or null when none is known. The text stays
    // valid until the next call on the same thread.
    static const char* getFocusClientName(bool physical);
    // The process's focus (the instance it serves), or null when it has none:
    // section "Focus", value "sFocus". Valid until the next call on the thread.
    static const char* getFocus();
};

class KXPI_EventManager {
public:
    // The folder of the platform's log files, or null when none is set:
    // section "EventManager", value "dLOGDIR". Valid until the next call on
    // the thread.
    static const char* getLogFilesDirectory();
};

class KXPI_PlatformBase {
public:
    virtual ~KXPI_PlatformBase() {}
    // Zero when the platform is installed and valid. The stand-in reads
    // section "Platforms", value named by PlatformName(): 1 installed, 0 not;
    // without a value only the KXPI_Brantle platform is installed.
    static int invalidKXPlatform(const KXPI_PlatformBase& platform);
    virtual const char* PlatformName() const { return "KXPI_PlatformBase"; }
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
};

class KXPI_Zeverodor : public KXPI_PlatformBase {
public:
    const char* PlatformName() const override { return "KXPI_Zeverodor"; }
};
