// The output handler of one source volume of a stub scan: evaluates every
// item that the scanner hands it, counts the items evaluated and included,
// and adds both counts to the scan's shared options when it completes.
#pragma once

#include "foundation/FXLock.h"
#include "foundation/ZuError.h"
#include "scanengine/BasicScanner.h"
#include "scanengine/Item.h"
#include "trueup/TrueUpInspectOptions.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <string>

// Serializes the output writes of every handler of the process. It is taken
// inside OnItem, so the lock order is a handler's lock first, then this one.
extern FXCriticalSection g_csOutPut;

// The scanner may call OnItem from several of its workers at once; the
// handler lock makes them evaluate one item at a time. Every item evaluated
// reaches the options' counts exactly once: the first Complete adds what was
// counted so far (the destructor completes a handler that the scanner never
// completed), and an item evaluated after that is added as it is counted.
class CTrueUpInspectHandler : public COutputHandler {
public:
    CTrueUpInspectHandler();
    virtual ~CTrueUpInspectHandler();

    CZuError Initialize() override;
    CZuError Complete() override;
    CZuError OnItem(CItemPtr item) override;
    // Decides whether the item is included (include starts false) and why.
    virtual CZuError BasicEvaluation(CItemPtr item, bool& include, std::string& reason) = 0;

    void SetOptions(boost::shared_ptr<CTrueUpInspectOptions> options);

    long long GetItemsEvaluated() const;
    long long GetItemsIncluded() const;

protected:
    // Complete at the given log level. Without options there is nowhere to
    // add the counts: the handler stays uncompleted, so a Complete after
    // SetOptions still adds them.
    CZuError CompleteAt(int level);

private:
    mutable FXCriticalSection m_lock; // guards the counts and the options
    long long m_itemsEvaluated;
    long long m_itemsIncluded;
    boost::shared_ptr<CTrueUpInspectOptions> m_options;
    std::atomic<bool> m_completed;
};
typedef boost::shared_ptr<CTrueUpInspectHandler> CTrueUpInspectHandlerPtr;
