// The job-state document: a file that loads saves and reloads to the same
// structure (element names, attributes, texts, in document order), saves
// again to the same bytes, and the state manager tells the same last
// successful job of each recorded type from the file and from its copy.
#include "FuzzSupport.h"

#include "jobstate/StateDoc.h"
#include "jobstate/StateManager.h"

#include <set>
#include <utility>
#include <vector>

namespace {

// One line per element, pre-order, without recursion (the parser may hand
// over documents nested far deeper than a stack allows).
std::string Structure(const CZuXDocument& doc)
{
    std::string text;
    std::vector<std::pair<CZuXNode, size_t>> stack;
    stack.emplace_back(doc.GetRoot(), 0);
    while (!stack.empty()) {
        const CZuXNode node = stack.back().first;
        const size_t depth = stack.back().second;
        stack.pop_back();
        if (!node.Exists()) continue;
        text.append(depth, ' ').append(node.GetName());
        for (CZuXAttribute a = node.GetFirstAttribute(); a.Exists(); a.MoveNext().IgnoreError()) // 259 ends the walk
            text.append(" ").append(a.Name()).append("=[").append(a.Value()).append("]");
        text.append(" {").append(node.GetText()).append("}\n");
        // Children go on the stack last first, so that the first comes off next.
        std::vector<CZuXNode> children;
        for (CZuXNode child(node.GetFirstChild()); child.Exists(); child.MoveNextSibling().IgnoreError()) // 259 ends
            children.push_back(CZuXNode(child.GetPrivate()));
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(*it, depth + 1);
    }
    return text;
}

// The last successful job id of each type the file records, as the state
// manager answers it (0 for none).
std::vector<LONGLONG> LastSuccessful(const std::string& path, const std::set<int>& types)
{
    CStateManager manager(path);
    std::vector<LONGLONG> ids;
    for (int type : types) {
        LONGLONG id = 0;
        manager.GetLastSuccessfulJobByJobType(type, id).IgnoreError(); // 1168 with 0 is an answer too
        ids.push_back(id);
    }
    return ids;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string file = fuzzsupport::WorkFile("JobState.xml");
    const std::string copy = fuzzsupport::WorkFile("JobStateCopy.xml");
    fuzzsupport::WriteBytes(file, data, size);
    XStateDoc loaded;
    CZuError e = loaded.LoadFromFile(file);
    if (e.IsError()) {
        e.IgnoreError(); // refused input: only what loads is checked
        return 0;
    }
    FUZZ_CHECK(!loaded.SaveToFile(copy).IsError());
    const std::string saved = fuzzsupport::ReadBytes(copy);
    XStateDoc reloaded;
    FUZZ_CHECK(!reloaded.LoadFromFile(copy).IsError());
    FUZZ_CHECK(Structure(reloaded) == Structure(loaded));
    FUZZ_CHECK(!reloaded.SaveToFile(copy).IsError());
    FUZZ_CHECK(fuzzsupport::ReadBytes(copy) == saved);

    std::set<int> types;
    XLastSuccessfulJobsPtr last = loaded.Get_LastSuccessfulJobs();
    if (last->Exists())
        for (XJobRefPtr ref = last->Get_JobRef(); ref->Exists(); ref = ref->Next()) types.insert(ref->get_JobType());
    FUZZ_CHECK(LastSuccessful(file, types) == LastSuccessful(copy, types));
    return 0;
}
