/*
 * Runs one external command to its end or its time limit and reports the result in an SResult. Run
 * looks up the limit for the kind, starts the child and waits; the command then either could not
 * start, timed out, was stopped for another reason, or ended with an exit status. Ended() tells
 * whether status holds an answer, and Reason() gives one line for messages.
 */
#include "platform/Unix/PlatformCommand.h"

#include "baseutil/KxProcess.h"
#include "config/PlatformInfo.h"
#include "foundation/FXString.h"
#include "logging/LogWriter.h"

#include <cstdint>

namespace {

struct SLimit {
    const char* name;
    int seconds;
};

SLimit LimitOf(CPlatformCommand::EKind kind)
{
    switch (kind) {
    case CPlatformCommand::KIND_MOUNT: return {"nMountCommandTimeout", 150};
    case CPlatformCommand::KIND_UMOUNT: return {"nUmountCommandTimeout", 60};
    case CPlatformCommand::KIND_CCONTROL: return {"nCcontrolCommandTimeout", 60};
    case CPlatformCommand::KIND_CSESSION: break;
    }
    return {"nCsessionCommandTimeout", 300};
}

} // namespace

int CPlatformCommand::TimeLimit(EKind kind)
{
    SLimit limit = LimitOf(kind);
    uint64_t value = 0;
    if (KXPlatformInfo::getNumber("FileSystemAgent", limit.name, &value) == 0) return limit.seconds;
    if (value < 1) return 1;
    // Compared at full width before the cast, so a huge setting is capped at one day instead of
    // wrapping: 100000 gives 86400.
    return value > 86400 ? 86400 : static_cast<int>(value);
}

std::string CPlatformCommand::FirstLine(const std::string& text)
{
    // Leading line breaks are skipped, so an answer that opens with a blank line still yields its
    // first line with text.
    size_t start = text.find_first_not_of("\r\n");
    if (start == std::string::npos) return std::string();
    size_t end = text.find_first_of("\r\n", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string CPlatformCommand::SResult::Reason() const
{
    std::string line = FirstLine(errorOutput);
    return line.empty() ? FirstLine(failure) : line;
}

CPlatformCommand::SResult CPlatformCommand::Run(EKind kind, const std::vector<std::string>& argv,
                                                const std::string* standardInput)
{
    SResult result;
    result.limitSeconds = TimeLimit(kind);
    KxProcess process;
    process.SetCaptureOutput(true);
    process.SetEnvironment("LC_ALL", "C");
    if (standardInput != nullptr) process.SetStandardInput(*standardInput);
    std::string text;
    if (!process.StartProcess(argv, text)) {
        // As the runners answer a program that cannot be run.
        result.status = 127;
        result.errorOutput = text;
        // failure stays empty here, so Ended() is true with status 127; started is what tells this
        // apart from a program that itself exited with 127.
        return result;
    }
    result.started = true;
    int exitCode = -1;
    bool ended = process.WaitForProcessToEnd(exitCode, text, result.limitSeconds);
    if (!ended && text == "timedout") {
        result.timedOut = true;
        result.failure = FXString::Format("the command did not end within %d seconds and was killed", result.limitSeconds);
        if (!process.KillChild(1000))
            KXLOG(0, "Command [%s] (pid %d) did not die at once, it is reaped later", argv[0].c_str(),
                  process.GetChildPid());
    } else if (!ended) {
        result.overLimit = process.OutputLimitExceeded();
        result.failure = text;
        process.KillChild(1000);
    } else {
        result.status = exitCode;
    }
    // Read after a kill too, so a command that was cut off still shows the output captured until
    // then.
    result.output = process.GetOutput();
    result.errorOutput = process.GetErrorOutput();
    return result;
}
