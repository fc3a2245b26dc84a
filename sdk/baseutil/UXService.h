// One running service of the machine: its name first, then the program it runs.
#pragma once

#include <string>

class UXService {
public:
    UXService(const std::string& name, const std::string& program) : m_name(name), m_program(program) {}
    ~UXService() {}

    std::string getName() const { return m_name; }
    const std::string& getProgram() const { return m_program; }

private:
    std::string m_name;
    std::string m_program;
};
