// The scan-error file of a job-results folder: whatever it holds, reading it
// folds to one of the three job statuses or is an error, never a crash, and
// reading leaves the file as it was.
#include "FuzzSupport.h"

#include "jobstate/ScanErrorFileHandler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string file = fuzzsupport::WorkFile("ScanError.kxf");
    fuzzsupport::WriteBytes(file, data, size);
    {
        CScanErrorFileHandler handler(fuzzsupport::WorkDir());
        CZuError e = handler.OpenFile(true);
        if (!e.IsError()) {
            UINT status = 0;
            e = handler.GetJobStatus(status);
            if (!e.IsError()) FUZZ_CHECK(status == 1 || status == 3 || status == 14);
            // Either answer is fine here; only a crash or a changed file is not.
            handler.CloseFile().IgnoreError();
        }
        e.IgnoreError(); // refused input: only the read is checked
    }
    FUZZ_CHECK(fuzzsupport::ReadBytes(file) == std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
