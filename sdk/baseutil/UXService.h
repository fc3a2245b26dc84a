// One running service of the machine: its name first, then the program it runs.
#pragma once

#include <list>
#include <string>

class UXService {
public:
    UXService(const std::string& name, const std::string& program) : m_name(name), m_program(program) {}
    ~UXService() {}

    std::string getName() const { return m_name; }
    const std::string& getProgram() const { return m_program; }

    // Appends the machine's running services whose names begin with the
    // filter (null: all of them), in the order they were started; 0 on
    // success. The stand-in's services are those that tests define through
    // CInstallationWorld::DefineRunningService (config/Installation.h).
    // A listing that fails answers its non-zero code and appends nothing.
    static int getAllServices(std::list<UXService>& services, const char* filter);
    static void AddRunningService(const UXService& service);
    static void ClearRunningServices();
    // Tests: every listing from now on fails with the code (0: none fails);
    // CInstallationWorld::FailServiceListing, cleared by its Reset.
    static void SetListingFailure(int code);

private:
    std::string m_name;
    std::string m_program;
};
