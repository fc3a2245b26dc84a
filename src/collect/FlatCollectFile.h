// A flat collect file: one text line per item, written as the items arrive.
// The scan engine hands items to Process; callers that make their own lines
// write them with RawWriteItem or copy a whole file in with RawAppendFile.
// Every write that fails sends the collect-file event (0x11000027, with the
// file name) and returns an error; an Open that fails sends 0x0600001E.
#pragma once

#include "collect/ProxyItemConsumer.h"
#include "foundation/AutoOwners.h"
#include "foundation/FXLock.h"
#include "foundation/WorkFile.h"

#include <cstdint>
#include <string>

class CFlatCollectFile : public CProxyItemConsumer {
public:
    // Opens fileName at once with mode ("w" when empty) unless the name is
    // empty. A failed open is logged only; IsOpen then tells.
    CFlatCollectFile(int64_t consumerId, const std::string& fileName, const std::string& mode);
    // Closes a stream still open; a close error can only be logged and sent
    // as the collect-file event here.
    ~CFlatCollectFile() override;
    CFlatCollectFile(const CFlatCollectFile&) = delete;
    CFlatCollectFile& operator=(const CFlatCollectFile&) = delete;

    // Writes the item's source path unescaped as one line.
    CZuError Process(CItemPtr item) override;

    virtual bool IsOpen() const { return m_file.IsOpen(); }
    // Opens the file again (a stream still open is closed first). A mode not
    // beginning with "a" resets the item and byte counts; the folder count is
    // never reset.
    virtual CZuError Open(const std::string& mode);
    // Closes the stream, if any. The last buffered lines reach the file only
    // here, so a failed close is reported (event and errno error).
    virtual CZuError Close();
    // The write position, 0 when not open.
    virtual int64_t tellp();
    // Writes line and a line feed as one item of size bytes; nothing is
    // escaped or added. Each line reaches the stream whole, even when several
    // threads write at once.
    virtual CZuError RawWriteItem(const std::string& line, uint64_t size);
    // Appends every line of a text file, each without trailing carriage
    // returns, as one item. A file that cannot be read is an error.
    virtual CZuError RawAppendFile(const std::string& path);
    // Cuts the file back to length bytes (a position tellp gave), as an
    // attempt that is to be made again must leave it, and sets the item and
    // byte counts back to what they were there; the file is open for
    // appending afterwards. A failed write before is returned (the file is
    // then as that write left it); a failed cut sends the collect-file event.
    virtual CZuError CutBack(int64_t length, uint64_t items, uint64_t bytes);

    const std::string& GetFileName() const { return m_fileName; }
    void IncrementProcessedFolderCount() { ++m_processedFolders; }
    uint64_t GetProcessedBytes() const { return GetCounts().bytes; }
    int64_t GetProcessedFolderCount() const { return GetCounts().folders; }

protected:
    struct SCounts {
        uint64_t items;
        uint64_t bytes;
        int64_t folders;
    };
    // The counts of the lines in the stream, read at once: a class that
    // holds lines back to write them in batches writes them first, under its
    // lock.
    virtual SCounts GetCounts() const { return SCounts{m_processedItemsCount, m_processedBytes, m_processedFolders}; }

    // Sends the event id with this file's name through the process's sender.
    void SendFileEvent(uint32_t eventId) const;
    // The open test of every write: event 0x11000027 and Win32 6 when closed.
    CZuError CheckOpen(const FXCodeLocation& location);
    // Writes a line that already ends in its line feed, with the event and
    // error of any other write; neither counts nor checks the file open.
    CZuError WriteTerminatedLine(const char* data, size_t length);

    // No operation of this class takes a lock: a caller that shares one
    // object between threads serialises its calls (as the threaded Unix file
    // does), which then guard the counters, the stream and m_file.
    uint64_t m_processedBytes;
    int64_t m_processedFolders;
    const std::string m_fileName;
    FXWorkFile m_file; // written in place: readers open it while it grows
    FXMutex m_lock; // kept for derived classes; taken by no operation here

private:
    CZuError WriteLine(const char* data, size_t length);
    CZuError WriteFailed(const CZuError& cause);
};
