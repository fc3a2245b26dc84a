// The kinds of archive stubs a stub scan can look for. The platform numbers
// them; this library only passes the value on.
#pragma once

enum StubType {
    StubTypeNone = 0,
    StubTypeHarrow = 1,
};
