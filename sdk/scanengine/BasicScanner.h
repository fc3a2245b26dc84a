// The scan engine's walker: walks the content it is given over the real file
// system (getdents64 and lstat), and hands one item per entry to the output
// handler that its callback names for each content root, a folder's entries
// at once. A folder or entry
// that cannot be read is reported to the callback per item; the walk goes on.
//
// Order: within a folder the entries are sorted by name (byte order); the
// folder's own item comes first, then its files, then its sub-folders, each
// with everything below it. With more than one worker ("MaxWorkers" in the
// configuration bag) sub-folders are walked in parallel and the handler is
// called from several threads at once (a folder's items always from one
// thread, in the order above).
#pragma once

#include "foundation/ZuError.h"
#include "logging/LogWriter.h"
#include "scanengine/Bag.h"
#include "scanengine/Item.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class COutputHandler {
public:
    virtual ~COutputHandler() {}
    virtual CZuError Initialize() { return CZuError::Success(); }
    virtual CZuError OnItem(CItemPtr item) = 0;
    // The items of one folder walk (its files, then its sub-folders, in the
    // order above), handed over at once, so that a handler shared by the
    // workers can take its locks once for them all. On an error, handled is
    // the index of the item that failed. By default each goes to OnItem.
    virtual CZuError OnItems(const std::vector<CItemPtr>& items, size_t& handled)
    {
        for (handled = 0; handled < items.size(); ++handled) {
            CZuError e = OnItem(items[handled]);
            if (e.IsError()) return e;
        }
        return CZuError::Success();
    }
    virtual CZuError OnDeletedItem(CItemPtr) { return CZuError::Success(); }
    // Called once, after the last item of the handler's content root.
    virtual CZuError Complete() { return CZuError::Success(); }
    virtual uint64_t getProcessedItemsCount() const { return 0; }
};
typedef boost::shared_ptr<COutputHandler> COutputHandlerPtr;

class CScannerCallback {
public:
    virtual ~CScannerCallback() {}
    // Polled between folders; true stops the walk (the scan then ends with
    // Win32 995 "Interrupted by Job Manager").
    virtual bool IsAborted() { return false; }
    virtual std::string AsString() const { return "CScannerCallback"; }
    // The handler of one content root (its "source volume").
    virtual CZuError GetOutputHandler(const std::string& sourceVolume, COutputHandlerPtr& handler) = 0;
    // An entry that could not be read. Not fatal: the walk goes on.
    virtual void OnScannerError(const std::string& path, const CZuError& error) { (void)path; (void)error; }
};
typedef boost::shared_ptr<CScannerCallback> CScannerCallbackPtr;

// Configuration bag keys of the scanner.
class SXScannerConfigurationBagId {
public:
    static constexpr const char* idMaxWorkers = "MaxWorkers";
    static constexpr const char* idUseChangeJournal = "ChangeJournal:Scanner";
    static constexpr const char* idUseDataClassification = "DataClassification:Scanner";
};

class CBasicScannerPrivate;

// What a scanner was configured with when it was last started in this
// process, for tests to read back (the engine itself keeps no such record).
struct SBasicScannerStart {
    int flags = 0;
    std::string name;
    std::vector<std::string> content; // in the order added
    CBagPtr bag;                      // the configuration bag given, or null
    bool logWriterSet = false;        // a non-null log writer was given
    bool diagnosticWriterSet = false; // a non-null diagnostic writer was given
    uint64_t workers = 0;             // the worker threads the walk used
};

class CBasicScanner {
public:
    CBasicScanner(int flags, const std::string& name, const CScannerCallbackPtr& callback);
    ~CBasicScanner();
    CBasicScanner(const CBasicScanner&) = delete;
    CBasicScanner& operator=(const CBasicScanner&) = delete;

    CZuError SetLogWriter(const CLogWriterInterfacePtr& writer);
    CZuError SetConfigurationBag(const CBagPtr& bag);
    CZuError SetDiagnosticWriter(const CLineWriterPtr& writer);
    // A folder or file to walk. Win32 87 for an empty path; the path must
    // exist (errno of lstat otherwise).
    CZuError AddLocalContentItem(const std::string& path);
    // Starts the walk on worker threads. With no content added there is
    // nothing to walk (the engine's local volumes are not part of this
    // stand-in): the scan ends at once, with success, and no handler is asked
    // for. Win32 87 without a callback.
    CZuError Start();
    // Waits for the end of the walk: the first handler error, 995 when
    // aborted, else success.
    CZuError WaitForScanToComplete();

    uint64_t GetItemCount() const;
    uint64_t GetFolderCount() const;
    uint64_t GetErrorCount() const;

    // The configuration of the scanner started last in this process; a
    // default record when none was started since the last Forget.
    static SBasicScannerStart LastStart();
    static void ForgetLastStart();

private:
    boost::shared_ptr<CBasicScannerPrivate> m_private;
};
