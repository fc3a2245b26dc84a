// Console manipulators of the foundation; con_dev is the device they write to,
// which needs no set-up.
#pragma once

class ConsoleManip {
public:
    class con_dev {
    public:
        con_dev() {}
    };
};
