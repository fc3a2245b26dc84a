// The faults a test has armed on the calls of a seam: each fails the nth call
// of its kind on a file whose path contains a text (empty: any), once. The
// list takes no lock: its owner guards it, with whatever else it keeps beside
// it, and keeps its own flag of whether anything is armed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

template <typename Kind>
class CNthCallFaultsT {
public:
    // nth 1 is the next matching call; a fault with nth below 1 is not armed.
    void Add(Kind call, int64_t nth, int err, const std::string& pathPart)
    {
        if (nth >= 1) m_faults.push_back(SFault{call, nth - 1, err, pathPart});
    }
    // Counts this call against every fault it matches until one is due:
    // true (and err set) when this call is to fail; that fault is gone.
    bool Take(Kind call, const std::string& path, int& err)
    {
        for (size_t i = 0; i < m_faults.size(); ++i) {
            SFault& f = m_faults[i];
            if (f.call != call || (!f.pathPart.empty() && path.find(f.pathPart) == std::string::npos)) continue;
            if (f.left-- > 0) continue;
            err = f.err;
            m_faults.erase(m_faults.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
        return false;
    }
    bool Empty() const { return m_faults.empty(); }
    void Clear() { m_faults.clear(); }

private:
    struct SFault {
        Kind call;
        int64_t left; // matching calls still to pass before the one that fails
        int err;
        std::string pathPart;
    };
    std::vector<SFault> m_faults;
};
