// The value word that the collect-file writer keeps per special folder, and
// the two update rules that merge a new word into a stored one.
//
//   bits 0-1   surface value: 1 an ancestor of a content root (written only
//              as not counted), 2 the root above it (never written)
//   bits 16-23 affinity byte: bit 16 fabricated folder, bit 17 a folder whose
//              ancestors are to be made fabricated
#pragma once

#include <cstdint>

const unsigned int COLLECT_SURFACE_MASK = 0x3;
const unsigned int COLLECT_SURFACE_NOT_COUNTED = 1;
const unsigned int COLLECT_SURFACE_ROOT = 2;
const unsigned int COLLECT_AFFINITY_MASK = 0x00FF0000;
const unsigned int COLLECT_AFFINITY_FABRICATED = 0x10000;
const unsigned int COLLECT_AFFINITY_FABRICATE_ANCESTORS = 0x20000;

// A surface that reaches a folder replaces its surface value and keeps its
// affinity byte; a folder that holds affinity bits only keeps its word, so it
// does not become a surface ancestor.
struct KeepAffinity {
    static unsigned int OnExists(unsigned int& stored, const unsigned int& incoming)
    {
        if ((stored & ~COLLECT_AFFINITY_MASK) != 0) stored = incoming | (stored & COLLECT_AFFINITY_MASK);
        return stored;
    }
};

// Affinity bits are added; nothing else changes.
struct CombineAffinity {
    static unsigned int OnExists(unsigned int& stored, const unsigned int& incoming)
    {
        stored |= incoming & COLLECT_AFFINITY_MASK;
        return stored;
    }
};
