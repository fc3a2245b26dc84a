// Puts a file of the test's own (normally a script) in place of a program's
// path for KxProcess::system and KxProcess::ProgramPath, and takes it away
// again at the end of the scope.
#pragma once

#include "baseutil/KxProcess.h"

namespace zutest {

class CScopedProgram {
public:
    CScopedProgram(const std::string& program, const std::string& replacement) : m_program(program)
    {
        KxProcess::SetProgramPath(program, replacement);
    }
    ~CScopedProgram() { KxProcess::ClearProgramPath(m_program); }
    CScopedProgram(const CScopedProgram&) = delete;
    CScopedProgram& operator=(const CScopedProgram&) = delete;

private:
    std::string m_program;
};

} // namespace zutest
