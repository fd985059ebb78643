// ErrorText: what a call throws, as text, for tests that compare failure messages.
#pragma once

#include <exception>
#include <string>

// What Call throws (its what()), or "(no error)" when it returns normally.
template <typename F> std::string ErrorText(F &&Call)
{
    try {
        Call();
    } catch (const std::exception &Error) {
        return Error.what();
    }
    return "(no error)";
}
