// The state-manager callback that gives a successful job's directory-change
// file its final name. The job's "DirChange" node, stored under its "Job" by
// the process that ran it, says where the file lies and which name it must
// get:
//
//   DirChange SubclientFolder="folder" TempFileName="name as written"
//             FinalFileName="name the next job loads"
//
// "TempFileName" is present while the rename is scheduled and removed once it
// is done, so the rename is never done twice. Both names must stay inside the
// folder: a name that is empty, absolute or has a ".." component is refused
// and nothing is moved (the document is a file that others can write).
// Every other decision keeps the base class's behaviour.
#pragma once

#include "jobstate/StateManagerCallback.h"
#include "xmldoc/ZuXNode.h"

#include <boost/shared_ptr.hpp>

#include <string>

class CJobCleanupCallbackPrivate;

class XDirChange : public CZuXNode {
public:
    static const char* const ElementName;        // "DirChange"
    static const char* const SubclientFolderName; // "SubclientFolder"
    static const char* const TempFileNameName;    // "TempFileName"
    static const char* const FinalFileNameName;   // "FinalFileName"

    explicit XDirChange(const CZuXNodePrivatePtr& node) : CZuXNode(node) {}
    virtual ~XDirChange() {}

    std::string get_SubclientFolder() const { return AttributeAsString(SubclientFolderName); }
    std::string get_TempFileName() const { return AttributeAsString(TempFileNameName); }
    std::string get_FinalFileName() const { return AttributeAsString(FinalFileNameName); }
    CZuError Remove_TempFileName() { return RemoveAttribute(TempFileNameName); }
};
typedef boost::shared_ptr<XDirChange> XDirChangePtr;

class CJobCleanupCallback : public CStateManagerCallback {
public:
    CJobCleanupCallback();
    ~CJobCleanupCallback() override;

    // Renames the job's directory-change file; a failure is logged, leaves
    // "TempFileName" in the node, and the result is success in every case,
    // so the job is still settled as successful.
    CZuError PendingJobWasSuccessful(const XJobRefPtr& jobRef, const XJobPtr& job) override;

private:
    boost::shared_ptr<CJobCleanupCallbackPrivate> m_private;
};
