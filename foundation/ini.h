#pragma once
// clIniFile turns the text of an INI file into named sections, each a map
// from key to value, and one unnamed global section for the keys that stand
// before any section header. Names and keys are ordered and compared byte by
// byte; with lower-casing on, the parser stores section names and keys in
// lower case. Values are stored trimmed, never lower-cased.
//
// Callers read mapSections, the sections' mapKeys and the global mapKeys
// directly. No lock: an object belongs to the thread that parses and reads it.
#include <map>

#include "foundation/alloc.h"
#include "foundation/text.h"

class clIniSection {
public:
    virtual ~clIniSection() {}

    std::map<clString, clString> mapKeys;
};

class clIniFile : public clIniSection {
public:
    ~clIniFile() override {}

    // Replaces the contents by those of the text in Buffer, which is split in
    // place (its line-break bytes are overwritten). Lines are trimmed; empty
    // lines and lines starting with ';' or '#' are skipped; "[name]" starts a
    // section (the name not trimmed); "key=value" with the '=' after the first
    // byte stores a pair in the current section, the last occurrence of a key
    // winning; every other line is ignored. A header without keys after it
    // makes no section. Malformed lines are not reported.
    void Parse(clAlloc &Buffer, bool lowerCase);

    std::map<clString, clIniSection> mapSections;
};
